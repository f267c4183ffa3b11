#pragma once
// Shared pieces of the Player's integration tests, on top of tests/support
// (application object, event pump, free ports, tools, temporary folders):
// generated sources made with the ffmpeg command-line tool, short unique
// names, the colours of a picture, a Player's launch and its end.

#include "playerlink/PlayerCommandLine.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/QtEventPump.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tv::test {

// Runs ffmpeg with the given arguments (quiet); true on success.
inline bool ffmpeg(const QStringList& args, int timeoutMs = 120000)
{
    QProcess p;
    QStringList all{"-hide_banner", "-loglevel", "error", "-y"};
    all << args;
    p.start("ffmpeg", all);
    if (!p.waitForFinished(timeoutMs))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A channel/mailbox name of at most 8 characters, unique per process and call.
inline std::string uniqueName(char prefix)
{
    static std::atomic<int> n{0};
    const int k = n++;
    return std::string(1, prefix) + std::to_string(getpid() % 100000) + static_cast<char>('a' + k % 26);
}

// Y, U, V of the sample at (x, y) of a packed yuv420p picture.
struct Yuv {
    int y, u, v;
};
inline Yuv sampleAt(const uint8_t* picture, int w, int h, int x, int y)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* u = picture + w * h;
    const uint8_t* v = u + cw * ch;
    return {picture[y * w + x], u[(y / 2) * cw + x / 2], v[(y / 2) * cw + x / 2]};
}

// Pure red as the libraries turn it into limited-range yuv.
inline bool looksRed(Yuv p)
{
    return std::abs(p.y - 81) < 16 && std::abs(p.u - 90) < 16 && std::abs(p.v - 240) < 16;
}

// A Player of width x height with a boxed title at the top left in a font
// that does not exist (DejaVu Sans is taken).
inline PlayerLaunch playerLaunch(const std::string& channel, const std::string& url, bool hasAudio, int width,
                                 int height)
{
    PlayerLaunch l;
    l.index = 0;
    l.url = url;
    l.channelName = channel;
    l.hasAudio = hasAudio;
    l.width = width;
    l.height = height;
    l.title = "Test Title";
    l.font = "No Such Font";
    l.size = "3";
    l.colour = "clWhite";
    l.position = "0";
    l.offset = "0";
    l.transparent = "0";
    l.backColour = "clBlack";
    l.alpha = "10";
    return l;
}

// A test suite whose tests share one source, made by ffmpeg once for the
// suite in a temporary folder: Suite::kFolder names the folder, Suite::kFile
// the source, Suite::sourceArguments(path) gives ffmpeg's arguments. Without
// ffmpeg, or when it fails, every test of the suite is skipped.
template <typename Suite>
class GeneratedSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        app();
        if (!haveTool("ffmpeg"))
            return;
        dir_ = new TempFolder(Suite::kFolder);
        source_ = dir_->file(Suite::kFile);
        ok_ = ffmpeg(Suite::sourceArguments(QString::fromStdString(source_)));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (!ok_)
            GTEST_SKIP() << "ffmpeg could not make the test source";
    }
    static inline TempFolder* dir_ = nullptr;
    static inline std::string source_;
    static inline bool ok_ = false;
};

// Ends a Player the test still owns.
struct Reaper {
    pid_t pid = 0;
    ~Reaper()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace tv::test
