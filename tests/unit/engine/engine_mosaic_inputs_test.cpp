// The mosaic's frame and wave inputs over real channels: which player's
// channel a slot reads (also after the run control that rotated the slots
// has gone), the stamps, the dummy input and the sound.

#include "channels/PictureRing.h"
#include "channels/PlayerStatusBlock.h"
#include "channels/TAudioShare.h"
#include "channels/TShareFileMap.h"
#include "engine/CellReader.h"
#include "engine/MosaicInputs.h"
#include "engine/RunControl.h"
#include "engine/SlotTags.h"

#include "support/QtEventPump.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tv {
namespace {

class EngineMosaicInputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string base = "EI" + std::to_string(getpid()) + "_";
        for (int i = 0; i < 2; ++i) {
            auto mm = TShareFileMap::Create(base + std::to_string(i), true, 0);
            ASSERT_TRUE(mm.ok()) << mm.error();
            frames.push_back(std::shared_ptr<TShareFileMap>(std::move(mm.value())));
            auto a = TAudioShare::Create("A" + base + std::to_string(i), true, 0);
            ASSERT_TRUE(a.ok()) << a.error();
            sound.push_back(std::shared_ptr<TAudioShare>(std::move(a.value())));
        }
    }
    void TearDown() override
    {
        for (auto& f : frames) {
            f->CloseSharedFileMappnig();
            f->UnlinkSharedFileMapping();
        }
        for (auto& a : sound) {
            a->CloseSharedFileMappnig();
            a->UnlinkSharedFileMapping();
        }
    }
    std::vector<std::shared_ptr<TShareFileMap>> frames;
    std::vector<std::shared_ptr<TAudioShare>> sound;
};

TEST_F(EngineMosaicInputs, FrameHandlersCopyTheSlotsPlayer)
{
    auto tags = std::make_shared<SlotTags>(2);
    MosaicInputs in;
    in.showSlots(tags);
    in.addPlayer(frames[0], sound[0]);
    in.addPlayer(frames[1], sound[1]);
    ASSERT_EQ(in.players(), 2);
    EXPECT_EQ(in.FIA[1]->Tag.load(), 1);

    // A 356 x 284 slot asks for 151656 bytes; both players wrote a picture.
    TInputFrameInfo info;
    info.Width = 356;
    info.Height = 284;
    info.BytesPerFrame = static_cast<int32_t>(TShareFileMap::FrameSize(356, 284));
    ASSERT_EQ(info.BytesPerFrame, 151656);
    std::vector<uint8_t> p0(info.BytesPerFrame, 10), p1(info.BytesPerFrame, 20), out(info.BytesPerFrame, 0);
    ASSERT_TRUE(frames[0]->Write2SharedMem(p0.data(), info.BytesPerFrame));
    ASSERT_TRUE(frames[1]->Write2SharedMem(p1.data(), info.BytesPerFrame));

    in.FIAReadHeader(in.FIA[0].get());
    EXPECT_EQ(in.FIAReadFrameYUV(in.FIA[0].get(), out.data(), info), 151656);
    EXPECT_EQ(info.TimeStamp, 40000);
    EXPECT_EQ(info.FrameNumber, 1);
    EXPECT_EQ(out[0], 10);
    for (int n = 2; n <= 10; ++n) {
        info.LastTimeStamp = info.TimeStamp;
        in.FIAReadFrameYUV(in.FIA[0].get(), out.data(), info);
    }
    EXPECT_EQ(info.TimeStamp, 400000);

    // The changer moved player 1 into slot 0: slot 0 now copies its channel.
    tags->swap(0, 1);
    in.FIAReadFrameYUV(in.FIA[0].get(), out.data(), info);
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[info.BytesPerFrame - 1], 20);
}

TEST_F(EngineMosaicInputs, SlotsStayWhenTheRunControlIsResetFirst)
{
    // The circular mode moved player 1 into slot 0. Then the run control is
    // reset while the encoder's thread still reads slot 0: the slot goes on
    // showing player 1, whichever stop comes first.
    test::app();
    RunControl control{RunControlHooks{}};
    control.createPool(2, 2);
    control.startRotation(3, SourceChanger::Circular);
    control.TChangerTimer();
    ASSERT_EQ(control.slotTag(0), 1);

    MosaicInputs in;
    in.showSlots(control.slotTags());
    in.addPlayer(frames[0], sound[0]);
    in.addPlayer(frames[1], sound[1]);
    TInputFrameInfo info;
    info.Width = 16;
    info.Height = 16;
    info.BytesPerFrame = static_cast<int32_t>(TShareFileMap::FrameSize(16, 16));
    std::vector<uint8_t> p0(info.BytesPerFrame, 10), p1(info.BytesPerFrame, 20);
    ASSERT_TRUE(frames[0]->Write2SharedMem(p0.data(), info.BytesPerFrame));
    ASSERT_TRUE(frames[1]->Write2SharedMem(p1.data(), info.BytesPerFrame));

    std::atomic<bool> reset{false};
    std::atomic<int> wrong{0}, readsAfterReset{0};
    std::thread encoder([&] {
        std::vector<uint8_t> out(info.BytesPerFrame);
        TInputFrameInfo mine = info;
        while (readsAfterReset.load() < 50) {
            const bool after = reset.load();
            in.FIAReadFrameYUV(in.FIA[0].get(), out.data(), mine);
            if (out[0] != 20)
                ++wrong;
            if (after)
                ++readsAfterReset;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    control.reset();
    reset = true;
    encoder.join();
    EXPECT_EQ(wrong.load(), 0) << "slot 0 showed another player's picture";
    EXPECT_EQ(control.slotTag(0), -1) << "the reset run control has no slots of its own";
}

TEST_F(EngineMosaicInputs, DummyAndWaveHandlers)
{
    MosaicInputs in;
    in.addPlayer(frames[0], sound[0]);
    struct Size {
        int w, h, bytes;
    };
    for (const Size& s : {Size{1, 1, 3}, Size{360, 240, 129600}, Size{355, 283, 151017}, Size{720, 576, 622080}}) {
        TInputFrameInfo info;
        info.Width = s.w;
        info.Height = s.h;
        uint8_t guard = 0x5a;
        EXPECT_EQ(in.FIADummyReadFrameYUV(&in.FIADummy, &guard, info), s.bytes) << s.w << "x" << s.h;
        EXPECT_EQ(guard, 0x5a);
        EXPECT_EQ(info.TimeStamp, 0);
    }

    in.WIAReadHeader(in.WIA[0].get());
    EXPECT_EQ(in.WIA[0]->WaveInfo.FrameSize, 192000);
    std::vector<uint8_t> second(192000, 0xff);
    TInputWaveInfo& info = in.WIA[0]->WaveInfo;
    // Nothing published yet: a full second of silence.
    EXPECT_EQ(in.WIAReadWaveData(in.WIA[0].get(), second.data(), info), 192000);
    EXPECT_EQ(second[0], 0);
    EXPECT_EQ(second[191999], 0);
}

TEST_F(EngineMosaicInputs, SlotTakesThePlayersPicturesInTurnAndCountsThem)
{
    // Player 0 tells through its status block and writes into the ring.
    auto made = PlayerStatusBlock::create(frames[0]->SharedFileName, 0);
    ASSERT_TRUE(made.ok()) << made.error();
    std::shared_ptr<PlayerStatusBlock> status(std::move(made.value()));
    struct Unlinked {
        PlayerStatusBlock& b;
        ~Unlinked() { b.unlink(); }
    } unlinked{*status};
    MosaicInputs in;
    in.addPlayer(frames[0], sound[0], status);

    TInputFrameInfo info;
    info.Width = 32;
    info.Height = 16;
    info.BytesPerFrame = static_cast<int32_t>(TShareFileMap::FrameSize(32, 16));
    std::vector<uint8_t> out(info.BytesPerFrame);
    PictureRingWriter player;
    const auto write = [&](int n) {
        const std::vector<uint8_t> p(info.BytesPerFrame, static_cast<uint8_t>(n));
        const std::int64_t now = PlayerStatusBlock::nowUs();
        ASSERT_TRUE(player.write(*frames[0], status.get(), p.data(), p.size(), {(n - 1) * 40000, now, now, 0}));
    };
    const auto tick = [&] {
        in.FIAReadFrameYUV(in.FIA[0].get(), out.data(), info);
        info.LastTimeStamp = info.TimeStamp;
        return out[0];
    };

    write(1);
    EXPECT_EQ(tick(), 1);
    // Two pictures came in one tick (the Player woke late, then caught up):
    // the wall shows both, one per tick, and loses none.
    write(2);
    write(3);
    EXPECT_EQ(tick(), 2);
    EXPECT_EQ(tick(), 3);
    // Nothing new: the picture stays, a repeat because the next was due.
    EXPECT_EQ(tick(), 3);
    write(4);
    EXPECT_EQ(tick(), 4);
    EXPECT_EQ(out[info.BytesPerFrame - 1], 4);

    const CellPictures c = in.cells()[0]->counts();
    EXPECT_EQ(c.shown, 4u);
    EXPECT_EQ(c.repeated, 1u);
    EXPECT_EQ(c.late, 1u);
    EXPECT_EQ(c.skipped, 0u);
    EXPECT_EQ(c.overwritten, 0u);
    EXPECT_EQ(c.ageCount(), 5u) << "an age at every tick that showed a picture of the ring";

    // Slot 1's Player writes only at offset 0, without a block: read as ever.
    in.addPlayer(frames[1], sound[1]);
    const std::vector<uint8_t> p1(info.BytesPerFrame, 77);
    ASSERT_TRUE(frames[1]->Write2SharedMem(p1.data(), info.BytesPerFrame));
    in.FIAReadFrameYUV(in.FIA[1].get(), out.data(), info);
    EXPECT_EQ(out[0], 77);
}

} // namespace
} // namespace tv
