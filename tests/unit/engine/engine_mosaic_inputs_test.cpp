// The mosaic's frame and wave inputs: which player's channel a slot reads,
// the stamps, the dummy input, and lending a player's channel to the encoder
// instead of copying it, with the same stamps and choice of channel as the
// copying read.

#include "channels/TAudioShare.h"
#include "channels/TShareFileMap.h"
#include "engine/MosaicInputs.h"
#include "engine/TileDecorator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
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
            if (!f)
                continue;   // let go by the test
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
    int tagOfSlot0 = -1;
    MosaicInputs in([&](int slot) { return slot == 0 ? tagOfSlot0 : -1; });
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
    tagOfSlot0 = 1;
    in.FIAReadFrameYUV(in.FIA[0].get(), out.data(), info);
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[info.BytesPerFrame - 1], 20);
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

TEST_F(EngineMosaicInputs, LendsTheSlotsChannelWithTheReadsStamps)
{
    int tagOfSlot0 = -1;
    MosaicInputs in([&](int slot) { return slot == 0 ? tagOfSlot0 : -1; });
    in.addPlayer(frames[0], sound[0]);
    in.addPlayer(frames[1], sound[1]);
    ASSERT_TRUE(in.FIA[0]->OnLendFrameYUV);

    TInputFrameInfo info;
    info.Width = 356;
    info.Height = 284;
    info.BytesPerFrame = static_cast<int32_t>(TShareFileMap::FrameSize(356, 284));
    in.FIAReadHeader(in.FIA[0].get());
    std::shared_ptr<const uint8_t> lent = in.FIALendFrameYUV(in.FIA[0].get(), info);
    ASSERT_TRUE(lent);
    EXPECT_EQ(lent.get(), frames[0]->SharedData);
    EXPECT_EQ(info.TimeStamp, 40000);
    EXPECT_EQ(info.FrameNumber, 1);
    // Lent and copied reads count on together.
    info.LastTimeStamp = info.TimeStamp;
    std::vector<uint8_t> copy(static_cast<size_t>(info.BytesPerFrame));
    in.FIAReadFrameYUV(in.FIA[0].get(), copy.data(), info);
    EXPECT_EQ(info.TimeStamp, 80000);
    EXPECT_EQ(info.FrameNumber, 2);

    // The changer moved player 1 into slot 0.
    tagOfSlot0 = 1;
    EXPECT_EQ(in.FIALendFrameYUV(in.FIA[0].get(), info).get(), frames[1]->SharedData);

    // The handle keeps the channel mapped after everyone else let it go.
    const uint8_t* view = frames[1]->SharedData;
    std::shared_ptr<const uint8_t> kept = in.FIALendFrameYUV(in.FIA[0].get(), info);
    std::weak_ptr<TShareFileMap> channel = frames[1];
    frames[1]->UnlinkSharedFileMapping();
    frames[1].reset();
    EXPECT_FALSE(channel.expired());
    EXPECT_EQ(kept.get(), view);
}

TEST_F(EngineMosaicInputs, DeclinesWhatTheCopyingReadMustHandle)
{
    MosaicInputs in;
    in.addPlayer(frames[0], sound[0]);
    TInputFrameInfo info;
    // Larger than the channel's block: the copying read refuses it.
    info.Width = 3840;
    info.Height = 2160;
    info.BytesPerFrame = static_cast<int32_t>(TShareFileMap::FrameSize(3840, 2160));
    EXPECT_FALSE(in.FIALendFrameYUV(in.FIA[0].get(), info));
    EXPECT_EQ(info.TimeStamp, 0);   // no stamp: the copying read stamps it
    // A slot without a player.
    in.FIA[0]->Tag = 7;
    info.BytesPerFrame = 3;
    EXPECT_FALSE(in.FIALendFrameYUV(in.FIA[0].get(), info));
    // A wall with alarms or meters paints on the picture: it must get a copy,
    // never the player's own channel.
    in.FIA[0]->Tag = 0;
    info.Width = 16;
    info.Height = 16;
    info.BytesPerFrame = static_cast<int32_t>(TShareFileMap::FrameSize(16, 16));
    ASSERT_TRUE(in.FIALendFrameYUV(in.FIA[0].get(), info));
    in.setDecorator(std::make_shared<TileDecorator>(TileDecorator::Options{true, true},
                                                    std::vector<std::shared_ptr<PlayerStatusBlock>>{nullptr}, 1));
    EXPECT_FALSE(in.FIALendFrameYUV(in.FIA[0].get(), info));
}

} // namespace
} // namespace tv
