// The Player's status block: the engine creates it, a Player opens it and
// tells; a leftover says nothing about a new run; a block of another layout
// is refused; readers see whole values.

#include "channels/PlayerStatusBlock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace tv {
namespace {

std::string channelName(const char* tag) { return std::string("T") + tag + std::to_string(getpid() % 100000); }

struct Removed {
    std::string channel;
    ~Removed() { platform::SharedMemory::unlink(PlayerStatusBlock::blockName(channel)); }
};

TEST(ChannelsStatusBlock, EngineCreatesPlayerTellsEngineReads)
{
    const std::string name = channelName("s");
    Removed removed{name};
    EXPECT_EQ(PlayerStatusBlock::blockName(name), name + "Status");

    auto missing = PlayerStatusBlock::open(name);
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(missing.value()) << "no block: the Player tells nothing";

    auto engine = PlayerStatusBlock::create(name, PlayerStatusBlock::kDecodeSoundForMeter);
    ASSERT_TRUE(engine.ok()) << engine.error();
    auto player = PlayerStatusBlock::open(name);
    ASSERT_TRUE(player.ok()) << player.error();
    ASSERT_TRUE(player.value());
    PlayerStatusBlock& p = *player.value();
    EXPECT_EQ(p.engineFlags(), PlayerStatusBlock::kDecodeSoundForMeter);

    p.setWriter(4242);
    p.setSourceState(PlayerStatusBlock::SourceState::Playing);
    p.addOpen();
    p.addOpenFailure();
    p.addOpenFailure();
    p.addReceived(1000, 2);
    p.addReceived(500, 0);
    p.notePicture(1000);
    p.notePicture(1040);
    p.notePictureContent(true, false, 1040);
    p.noteSound(16384, 8192, true, 1152, 1050);
    p.noteSound(100, 32767, false, 1152, 1074);

    const PlayerStatusBlock::Reading r = engine.value()->read();
    EXPECT_EQ(r.writerPid, 4242);
    EXPECT_EQ(r.state, PlayerStatusBlock::SourceState::Playing);
    EXPECT_EQ(r.opens, 1u);
    EXPECT_EQ(r.openFailures, 2u);
    EXPECT_EQ(r.bytesReceived, 1500u);
    EXPECT_EQ(r.decodeErrors, 2u);
    EXPECT_EQ(r.pictures, 2u);
    EXPECT_EQ(r.lastPictureMs, 1040);
    EXPECT_EQ(r.lastChangeMs, 1040);
    EXPECT_EQ(r.lastLightMs, 0) << "a black picture leaves the last light one's time";
    EXPECT_EQ(r.lastSoundMs, 1074);
    EXPECT_EQ(r.lastLoudMs, 1050) << "quiet sound leaves the last loud time";
    EXPECT_EQ(r.level.left, 100);
    EXPECT_EQ(r.level.right, 32767);
    EXPECT_EQ(r.level.updates, 2u);
    EXPECT_EQ(r.soundFrames, 2304u);

    // The next run of the same channel starts from nothing.
    auto again = PlayerStatusBlock::create(name, 0);
    ASSERT_TRUE(again.ok());
    const PlayerStatusBlock::Reading fresh = again.value()->read();
    EXPECT_EQ(fresh.pictures, 0u);
    EXPECT_EQ(fresh.writerPid, 0);
    EXPECT_EQ(fresh.engineFlags, 0u);
    EXPECT_EQ(fresh.state, PlayerStatusBlock::SourceState::None);
}

TEST(ChannelsStatusBlock, OtherLayoutsAreRefused)
{
    const std::string name = channelName("v");
    Removed removed{name};
    auto block = platform::SharedMemory::createOrOpen(PlayerStatusBlock::blockName(name), PlayerStatusBlock::kBlockSize);
    ASSERT_TRUE(block.ok());
    std::uint8_t* header = block.value().data();

    // Zero bytes: no engine wrote it.
    auto refused = PlayerStatusBlock::open(name);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("not a status block"), std::string::npos) << refused.error();

    // The right magic, another version.
    const std::uint32_t other = PlayerStatusBlock::kVersion + 1;
    const std::uint64_t later = std::uint64_t{PlayerStatusBlock::kMagic} | (std::uint64_t{other} << 32);
    std::memcpy(header, &later, sizeof later);
    refused = PlayerStatusBlock::open(name);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("layout version " + std::to_string(other)), std::string::npos) << refused.error();
}

TEST(ChannelsStatusBlock, LevelsAndTimes)
{
    EXPECT_NEAR(PlayerStatusBlock::peakDbfs(16384), -6.02, 0.01);
    EXPECT_NEAR(PlayerStatusBlock::peakDbfs(32767), 0.0, 0.01);
    EXPECT_TRUE(std::isinf(PlayerStatusBlock::peakDbfs(0)));
    EXPECT_NEAR(PlayerStatusBlock::peakDbfs(PlayerStatusBlock::silencePeak()), PlayerStatusBlock::kSilenceDbfs, 0.3);
    // One clock for every process: the monotonic one, in milliseconds.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::int64_t mono = ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
    EXPECT_NEAR(static_cast<double>(PlayerStatusBlock::nowMs()), static_cast<double>(mono), 50.0);
}

TEST(ChannelsStatusBlock, ReadersNeverSeeHalfALevel)
{
    const std::string name = channelName("t");
    Removed removed{name};
    auto engine = PlayerStatusBlock::create(name, 0);
    auto player = PlayerStatusBlock::open(name);
    ASSERT_TRUE(engine.ok() && player.ok() && player.value());
    // The writer always writes left == right; a reader must never see them differ.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (std::uint16_t v = 0; !stop; v = static_cast<std::uint16_t>((v + 7) % 32768))
            player.value()->noteSound(v, v, true, 1, 1);
    });
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        const PlayerStatusBlock::Level l = engine.value()->level();
        torn += l.left != l.right;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
} // namespace tv
