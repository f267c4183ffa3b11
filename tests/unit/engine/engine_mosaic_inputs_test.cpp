// The frame inputs' handlers lend a player's channel to the encoder instead
// of copying it, with the same stamps and the same choice of channel as the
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

class EngineMosaicLending : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string base = "EL" + std::to_string(getpid()) + "_";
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
        for (auto& f : frames)
            if (f)
                f->UnlinkSharedFileMapping();
        for (auto& a : sound)
            a->UnlinkSharedFileMapping();
    }
    std::vector<std::shared_ptr<TShareFileMap>> frames;
    std::vector<std::shared_ptr<TAudioShare>> sound;
};

TEST_F(EngineMosaicLending, LendsTheSlotsChannelWithTheReadsStamps)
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

TEST_F(EngineMosaicLending, DeclinesWhatTheCopyingReadMustHandle)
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
