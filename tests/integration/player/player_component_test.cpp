// The media player component against generated sources: a file played at its
// own pace, a live UDP stream from ffmpeg that goes silent, filter texts that
// change while playing, sound in the audio hook, and stop.
#include "integration/player/PlayerTestSupport.h"
#include "media/TFFPlayer.h"
#include "player/TitleFilter.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

namespace tv {
namespace {

using namespace std::chrono;
using test::pumpUntil;

// Through the suite template, kFolder, kFile and sourceArguments make one red source that every
// test shares. The hooks set up in SetUp store each picture's size, format, centre colour and
// timing, and every play state and open verdict, so the tests can check them after pumping events.
class PlayerComponent : public test::GeneratedSourceTest<PlayerComponent> {
public:
    static constexpr const char* kFolder = "tv_player";
    static constexpr const char* kFile = "red.ts";
    // Two seconds of red at 25 pictures per second with a mono 44.1 kHz tone.
    static QStringList sourceArguments(const QString& path)
    {
        // "-t 2" comes after both inputs, so it cuts the two endless lavfi inputs to two seconds
        // each: 50 pictures at 25 per second, which bounds the frame counts checked below.
        return {"-f", "lavfi", "-i", "color=c=red:s=320x240:r=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v", "libx264", "-preset",
                "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1", path};
    }

protected:
    void SetUp() override
    {
        // The base skips when ffmpeg could not make the source; that skip only ends the base
        // SetUp, so IsSkipped stops the library load and hook setup from running.
        GeneratedSourceTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(player_.LoadAVLib(""));
        // The fields are written under mutex_ because frames() and the tests read them under the
        // same lock. In yuv420p the chroma planes are half size in each direction, so (h/4, w/4)
        // is their centre: at 160x120, luma is read at row 60, column 80 and chroma at row 30,
        // column 40.
        player_.SetFrameHookHandler([this](const TFFPicture& p, AVPixelFormat f, int w, int h, int64_t) {
            std::lock_guard lock(mutex_);
            ++frames_;
            width_ = w;
            height_ = h;
            format_ = f;
            centre_ = {p.data[0][(h / 2) * p.linesize[0] + w / 2], p.data[1][(h / 4) * p.linesize[1] + w / 4],
                       p.data[2][(h / 4) * p.linesize[2] + w / 4]};
            const auto now = steady_clock::now();
            // firstFrame_ is set only by the first picture and lastFrame_ by every one, so their
            // difference spans the whole playback for the pacing check.
            if (frames_ == 1)
                firstFrame_ = now;
            lastFrame_ = now;
        });
        player_.SetFrameHook(true);
        player_.OnState = [this](TPlayState s) { states_.push_back(s); };
        player_.OnFileOpen = [this](int64_t, int w, int h, int&, int&) {
            opened_ = true;
            openedWidth_ = w;
            openedHeight_ = h;
        };
        player_.OnOpenFailed = [this] { failed_ = true; };
    }
    int frames()
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool sawState(TPlayState s) const { return std::find(states_.begin(), states_.end(), s) != states_.end(); }

    // An alias of the suite's shared source path, read-only for the tests.
    const std::string& redFile_ = source_;

    TFFPlayer player_;
    std::mutex mutex_;
    int frames_ = 0;
    int width_ = 0, height_ = 0;
    AVPixelFormat format_ = AV_PIX_FMT_NONE;
    test::Yuv centre_{};
    steady_clock::time_point firstFrame_, lastFrame_;
    std::vector<TPlayState> states_;
    bool opened_ = false, failed_ = false;
    int openedWidth_ = 0, openedHeight_ = 0;
};

TEST_F(PlayerComponent, FilePlaysAtItsOwnPaceThroughTheFilterText)
{
    bool beforeOnMainThread = false;
    bool beforeCameFirst = false;
    // This callback records whether it ran on the application's thread and before OnFileOpen. It
    // also sets the filter before stream info is found, so even the first picture comes out at
    // 160x120.
    player_.OnBeforeFindStreamInfo = [&](AVFormatContext* c) {
        beforeOnMainThread = QThread::currentThread() == test::app().thread();
        beforeCameFirst = !opened_;
        // This value is in microseconds, so 2'500'000 allows 2.5 seconds of analysis.
        c->max_analyze_duration = 2'500'000;
        player_.SetVideoFilters("scale=w=160:h=120");
    };
    player_.SetDisableAudio(true);
    ASSERT_TRUE(player_.TryOpen(redFile_));
    // While the first open is under way, a second TryOpen returns false at once.
    EXPECT_FALSE(player_.TryOpen(redFile_)) << "a second open while one is under way is refused";
    ASSERT_TRUE(pumpUntil([&] { return sawState(TPlayState::End) || failed_; }, 60000ms));
    EXPECT_FALSE(failed_) << player_.LastErrMsg();
    EXPECT_TRUE(beforeOnMainThread);
    EXPECT_TRUE(beforeCameFirst);
    EXPECT_EQ(openedWidth_, 320);
    EXPECT_EQ(openedHeight_, 240);

    std::lock_guard lock(mutex_);
    // Late pictures may be dropped on a busy machine, never repeated.
    EXPECT_GE(frames_, 25);
    EXPECT_LE(frames_, 50);
    EXPECT_EQ(width_, 160);
    EXPECT_EQ(height_, 120);
    EXPECT_EQ(format_, AV_PIX_FMT_YUV420P);
    EXPECT_TRUE(test::looksRed(centre_)) << centre_.y << "," << centre_.u << "," << centre_.v;
    // Two seconds of pictures are not handed over in a burst.
    EXPECT_GT(duration_cast<milliseconds>(lastFrame_ - firstFrame_).count(), 1500);
}

TEST_F(PlayerComponent, OpenFailuresAndRefusals)
{
    // TryOpen only accepts the request. A missing file still returns true, and the verdict comes
    // later through OnOpenFailed while events are pumped.
    ASSERT_TRUE(player_.TryOpen(dir_->file("missing.ts")));
    ASSERT_TRUE(pumpUntil([&] { return failed_ || opened_; }, 30000ms));
    EXPECT_TRUE(failed_);
    EXPECT_FALSE(opened_);
    EXPECT_FALSE(player_.LastErrMsg().empty());

    // A file that is not media at all.
    failed_ = false;
    const std::string junk = dir_->file("junk.ts");
    FILE* f = fopen(junk.c_str(), "wb");
    fputs("not a video", f);
    fclose(f);
    ASSERT_TRUE(player_.TryOpen(junk));
    ASSERT_TRUE(pumpUntil([&] { return failed_ || opened_; }, 30000ms));
    EXPECT_TRUE(failed_);

    // Once the libraries are unloaded, TryOpen refuses on the spot, and 200 ms of pumping must
    // bring no OnOpenFailed.
    player_.UnloadAVLib();
    failed_ = false;
    EXPECT_FALSE(player_.TryOpen(redFile_)) << "refused without the libraries";
    test::pumpFor(200ms);
    EXPECT_FALSE(failed_) << "a refusal gives no verdict";
}

TEST_F(PlayerComponent, ChangedFilterTextTakesEffectWhilePlaying)
{
    player_.OnBeforeFindStreamInfo = [&](AVFormatContext*) { player_.SetVideoFilters("scale=w=160:h=120"); };
    player_.SetDisableAudio(true);
    ASSERT_TRUE(player_.TryOpen(redFile_));
    ASSERT_TRUE(pumpUntil([&] { return frames() >= 5; }, 30000ms));
    player_.SetVideoFilters("scale=w=80:h=60");
    // The wait also ends at End, so a file that finishes before the new filter applies fails the
    // expectations below rather than hanging.
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(mutex_);
        return width_ == 80 || sawState(TPlayState::End);
    }, 30000ms));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(width_, 80);
    EXPECT_EQ(height_, 60);
}

TEST_F(PlayerComponent, SoundReachesTheAudioHookAsS16Stereo48k)
{
    std::mutex m;
    int64_t bytes = 0;
    int rate = 0, channels = 0;
    player_.SetAudioHookHandler([&](int64_t, const uint8_t*, int size, int r, int c) {
        std::lock_guard lock(m);
        bytes += size;
        rate = r;
        channels = c;
    });
    player_.SetAudioHook(true);
    player_.OnBeforeFindStreamInfo = [&](AVFormatContext*) {
        player_.SetVideoFilters("scale=w=160:h=120");
        player_.SetAudioFilters(kAudioFilterText);
    };
    ASSERT_TRUE(player_.TryOpen(redFile_));
    ASSERT_TRUE(pumpUntil([&] { return sawState(TPlayState::End) || failed_; }, 60000ms));
    std::lock_guard lock(m);
    // The source is mono at 44.1 kHz, so 48000 and 2 show that the hook gets converted sound. Each
    // second is 48000 × 2 channels × 2 bytes = 192000 bytes, so the expectation is 384000 ± 38400.
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 2);
    // Two seconds of 16-bit stereo at 48 kHz, give or take the codec's edges.
    EXPECT_NEAR(static_cast<double>(bytes), 2 * 192000.0, 0.1 * 2 * 192000.0);

    // With sound disabled the hook stays quiet.
    bytes = 0;
    // States are cleared so that sawState(End) below refers to the second playback only.
    states_.clear();
    player_.SetDisableAudio(true);
    ASSERT_TRUE(player_.TryOpen(redFile_));
    {
        // pump without holding the lock the hook needs
        m.unlock();
        // The lock_guard still owns m, so m is locked again after pumping; its destructor then
        // unlocks a mutex that is held.
        ASSERT_TRUE(pumpUntil([&] { return sawState(TPlayState::End) || failed_; }, 60000ms));
        m.lock();
    }
    EXPECT_EQ(bytes, 0);
}

TEST_F(PlayerComponent, StopWaitsForItsThreadsAndNothingFollows)
{
    player_.OnBeforeFindStreamInfo = [&](AVFormatContext*) { player_.SetVideoFilters("scale=w=160:h=120"); };
    ASSERT_TRUE(player_.TryOpen(redFile_));
    ASSERT_TRUE(pumpUntil([&] { return frames() >= 3; }, 30000ms));
    // After Stop, 300 ms of pumping must add no pictures. states_ must also be empty, so no state
    // event reached the test during this playback.
    player_.Stop();
    const int after = frames();
    test::pumpFor(300ms);
    EXPECT_EQ(frames(), after);
    EXPECT_TRUE(states_.empty());
    EXPECT_FALSE(player_.Opening());
}

TEST_F(PlayerComponent, LiveUdpSourceThatFallsSilentCountsAsStopped)
{
    const int port = test::freeUdpPort();
    const QString url = QString("udp://127.0.0.1:%1").arg(port);
    player_.OnBeforeFindStreamInfo = [&](AVFormatContext* c) {
        c->max_analyze_duration = 2'500'000;
        player_.SetVideoFilters("scale=w=160:h=120");
    };
    // The player opens the UDP address before the sender starts, so the stream is received from
    // its start.
    ASSERT_TRUE(player_.TryOpen(url.toStdString()));
    QProcess sender;
    // "-re" sends four seconds in real time; pkt_size 1316 is seven 188-byte TS packets per
    // datagram.
    sender.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                            "color=c=red:s=320x240:r=25", "-t", "4", "-c:v", "mpeg2video", "-f", "mpegts",
                            url + "?pkt_size=1316"});
    ASSERT_TRUE(pumpUntil([&] { return opened_ || failed_; }, 30000ms));
    ASSERT_TRUE(opened_) << player_.LastErrMsg();
    ASSERT_TRUE(pumpUntil([&] { return frames() >= 10; }, 30000ms));
    {
        std::lock_guard lock(mutex_);
        EXPECT_TRUE(test::looksRed(centre_));
    }
    sender.waitForFinished(30000);
    // Counted from the sender's exit, Stop must take at least five seconds to come, and the wait
    // allows up to 40.
    const auto silentSince = steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return sawState(TPlayState::Stop); }, 40000ms))
        << "a silent source must end its playback; states " << states_.size() << " " << player_.LastErrMsg();
    EXPECT_GE(duration_cast<seconds>(steady_clock::now() - silentSince).count(), 5);
}

} // namespace
} // namespace tv
