// The real Player telling the engine through its status block: pictures,
// their changes, the source's state and its bytes; the sound's level for the
// meter when the engine asks for it, even without has-audio, while the audio
// channel keeps carrying nothing; a source that cannot be opened; a Player
// without a block, or with one of another layout, works as before.

#include "channels/PlayerStatusBlock.h"
#include "channels/TAudioShare.h"
#include "channels/TShareFileMap.h"
#include "integration/player/PlayerTestSupport.h"
#include "playerlink/RunPlayer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tv {
namespace {

using namespace std::chrono;
using test::pumpUntil;
using Source = PlayerStatusBlock::SourceState;

constexpr int kW = 160, kH = 120;

struct Channels {
    Channels(std::string n, std::optional<std::uint64_t> statusFlags) : name(std::move(n))
    {
        frames = std::move(TShareFileMap::Create(name, true, 0).value());
        sound = std::move(TAudioShare::Create("A" + name, true, 0).value());
        if (statusFlags)
            status = std::move(PlayerStatusBlock::create(name, *statusFlags).value());
    }
    ~Channels()
    {
        frames->UnlinkSharedFileMapping();
        sound->UnlinkSharedFileMapping();
        if (status)
            status->unlink();
    }
    bool anyPicture()
    {
        std::vector<uint8_t> p(TShareFileMap::FrameSize(kW, kH));
        frames->ReadFromSharedMem(p.data(), static_cast<int32_t>(p.size()));
        return std::any_of(p.begin(), p.end(), [](uint8_t b) { return b != 0; });
    }
    bool audioUntouched()
    {
        std::vector<uint8_t> second(TAudioShare::kBlockSize);
        sound->ReadFromSharedMemFixed(second.data());
        return sound->IsReaded() && std::all_of(second.begin(), second.end(), [](uint8_t b) { return b == 0; });
    }
    std::string name;
    std::unique_ptr<TShareFileMap> frames;
    std::unique_ptr<TAudioShare> sound;
    std::unique_ptr<PlayerStatusBlock> status;
};

PlayerLaunch launchFor(const std::string& channel, const std::string& url, bool hasAudio)
{
    return test::playerLaunch(channel, url, hasAudio, kW, kH);
}

using test::Reaper;

class PlayerStatus : public test::GeneratedSourceTest<PlayerStatus> {
public:
    static constexpr const char* kFolder = "tv_player_status";
    static constexpr const char* kFile = "tone.ts";
    // Moving pictures with a 1 kHz tone at half of full scale (-6 dBFS).
    static QStringList sourceArguments(const QString& path)
    {
        return {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=20", "-f", "lavfi", "-i",
                "aevalsrc=0.5*sin(2*PI*1000*t):s=48000:c=stereo:d=20", "-c:v", "mpeg2video", "-c:a",
                "mp2", "-b:a", "192k", path};
    }

protected:
    const std::string& tone_ = source_;
};

TEST_F(PlayerStatus, MeterSoundWithoutHasAudioNeverReachesTheAudioChannel)
{
    Channels ch(test::uniqueName('M'), PlayerStatusBlock::kDecodeSoundForMeter);
    Result<pid_t> pid = RunPlayer(launchFor(ch.name, tone_, false));
    ASSERT_TRUE(pid.ok()) << pid.error();
    Reaper reaper{pid.value()};

    ASSERT_TRUE(pumpUntil([&] { return ch.status->read().soundFrames > 48000 * 2; }, 30000ms))
        << "two seconds of sound decoded for the meter";
    const PlayerStatusBlock::Reading r = ch.status->read();
    EXPECT_EQ(r.writerPid, pid.value());
    EXPECT_EQ(r.state, Source::Playing);
    EXPECT_GE(r.opens, 1u);
    EXPECT_GT(r.bytesReceived, 0u);
    EXPECT_GT(r.pictures, 25u);
    EXPECT_NEAR(PlayerStatusBlock::peakDbfs(r.level.left), -6.0, 1.5);
    EXPECT_NEAR(PlayerStatusBlock::peakDbfs(r.level.right), -6.0, 1.5);
    EXPECT_GT(r.lastLoudMs, 0);
    EXPECT_GT(r.lastChangeMs, 0) << "moving pictures change";
    EXPECT_GT(r.lastLightMs, 0);
    EXPECT_NEAR(static_cast<double>(r.lastPictureMs), static_cast<double>(PlayerStatusBlock::nowMs()), 1000.0);
    EXPECT_TRUE(ch.anyPicture());
    EXPECT_TRUE(ch.audioUntouched()) << "without has-audio the audio channel carries nothing";
}

TEST_F(PlayerStatus, WithoutTheMetersWishNoSoundIsDecoded)
{
    Channels ch(test::uniqueName('N'), 0);
    Result<pid_t> pid = RunPlayer(launchFor(ch.name, tone_, false));
    ASSERT_TRUE(pid.ok());
    Reaper reaper{pid.value()};
    ASSERT_TRUE(pumpUntil([&] { return ch.status->read().pictures > 50; }, 30000ms));
    EXPECT_EQ(ch.status->read().soundFrames, 0u);
    EXPECT_EQ(ch.status->read().lastSoundMs, 0);
    EXPECT_TRUE(ch.audioUntouched());
}

TEST_F(PlayerStatus, ASourceThatCannotBeOpened)
{
    Channels ch(test::uniqueName('X'), 0);
    Result<pid_t> pid = RunPlayer(launchFor(ch.name, dir_->file("missing.ts"), false));
    ASSERT_TRUE(pid.ok());
    Reaper reaper{pid.value()};
    ASSERT_TRUE(pumpUntil([&] { return ch.status->read().openFailures >= 3; }, 30000ms));
    const PlayerStatusBlock::Reading r = ch.status->read();
    EXPECT_EQ(r.state, Source::OpenFailed) << "it stays 'open failed' while it tries again";
    EXPECT_EQ(r.opens, 0u);
    EXPECT_EQ(r.pictures, 0u);
}

TEST_F(PlayerStatus, WithoutABlockOrWithAStrangeOneThePlayerWorksAsBefore)
{
    for (bool strange : {false, true}) {
        SCOPED_TRACE(strange ? "a block of another layout" : "no block");
        Channels ch(test::uniqueName('W'), std::nullopt);
        std::optional<platform::SharedMemory> odd;
        if (strange) {
            auto made = platform::SharedMemory::createOrOpen(PlayerStatusBlock::blockName(ch.name),
                                                             PlayerStatusBlock::kBlockSize);
            ASSERT_TRUE(made.ok());
            odd = std::move(made).value();
            std::memset(odd->data(), 0x5a, 64);
        }
        Result<pid_t> pid = RunPlayer(launchFor(ch.name, tone_, false));
        ASSERT_TRUE(pid.ok());
        Reaper reaper{pid.value()};
        EXPECT_TRUE(pumpUntil([&] { return ch.anyPicture(); }, 30000ms));
        if (odd) {
            EXPECT_EQ(odd->data()[16], 0x5a) << "a block of another layout is left alone";
            platform::SharedMemory::unlink(PlayerStatusBlock::blockName(ch.name));
        }
    }
}

} // namespace
} // namespace tv
