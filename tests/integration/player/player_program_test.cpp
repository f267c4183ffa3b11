// The real Player program: started as the engine starts it, reading a file
// and a live UDP stream, writing titled pictures and sound into channels
// made here, reopening a source that ends, obeying "Close", and refusing to
// start without its arguments, its channel or its mailbox.
#include "channels/TALMailSlot.h"
#include "channels/TAudioShare.h"
#include "channels/TShareFileMap.h"
#include "integration/player/PlayerTestSupport.h"
#include "support/LoopbackPorts.h"
#include "playerlink/RunPlayer.h"
#include "player/TitleFont.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

namespace tv {
namespace {

using namespace std::chrono;
using test::pumpUntil;

constexpr int kW = 160;
constexpr int kH = 120;

const std::string kPlayer = std::string(TILVARON_BIN_DIR) + "/Player";

bool looksBlue(test::Yuv p)
{
    return std::abs(p.y - 41) < 16 && std::abs(p.u - 240) < 16 && std::abs(p.v - 110) < 16;
}

// Channels of one player, made as the engine makes them, removed afterwards.
struct Channels {
    explicit Channels(std::string n) : name(std::move(n))
    {
        auto f = TShareFileMap::Create(name, true, 0);
        if (f)
            frames = std::move(f.value());
        auto a = TAudioShare::Create("A" + name, true, 0);
        if (a)
            sound = std::move(a.value());
    }
    ~Channels()
    {
        if (frames)
            frames->UnlinkSharedFileMapping();
        if (sound)
            sound->UnlinkSharedFileMapping();
    }
    std::vector<uint8_t> picture()
    {
        std::vector<uint8_t> p(TShareFileMap::FrameSize(kW, kH));
        frames->ReadFromSharedMem(p.data(), static_cast<int32_t>(p.size()));
        return p;
    }
    test::Yuv centre() { return test::sampleAt(picture().data(), kW, kH, kW / 2, kH / 2); }
    // Samples with neutral colour (the black box, the white letters) in the top-left corner.
    int titleSamples()
    {
        const std::vector<uint8_t> p = picture();
        int n = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 48; ++x) {
                const test::Yuv s = test::sampleAt(p.data(), kW, kH, x, y);
                if (std::abs(s.u - 128) < 20 && std::abs(s.v - 128) < 20)
                    ++n;
            }
        }
        return n;
    }

    std::string name;
    std::unique_ptr<TShareFileMap> frames;
    std::unique_ptr<TAudioShare> sound;
};

PlayerLaunch launchFor(const std::string& channel, const std::string& url, bool hasAudio)
{
    return test::playerLaunch(channel, url, hasAudio, kW, kH);
}

// The exit code once the child has ended, or nothing after timeoutMs.
std::optional<int> waitExit(pid_t pid, int timeoutMs)
{
    const auto end = steady_clock::now() + milliseconds(timeoutMs);
    while (steady_clock::now() < end) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(milliseconds(2));
    }
    return std::nullopt;
}

using test::Reaper;

class PlayerProgram : public test::GeneratedSourceTest<PlayerProgram> {
public:
    static constexpr const char* kFolder = "tv_player";
    static constexpr const char* kFile = "redblue.ts";
    // One second of red, then one of blue, with a tone.
    static QStringList sourceArguments(const QString& path)
    {
        return {"-f", "lavfi", "-i", "color=c=red:s=320x240:r=25:d=1", "-f", "lavfi", "-i",
                "color=c=blue:s=320x240:r=25:d=1", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=2", "-filter_complex",
                "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-map", "2:a", "-c:v", "libx264",
                "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "mp2", path};
    }

protected:
    const std::string& file_ = source_;
};

TEST_F(PlayerProgram, FileSourceIsTitledReopenedAndClosed)
{
    Channels ch(test::uniqueName('F'));
    ASSERT_TRUE(ch.frames && ch.sound);
    Result<pid_t> pid = RunPlayer(launchFor(ch.name, file_, false));
    ASSERT_TRUE(pid.ok()) << pid.error();
    Reaper reaper{pid.value()};

    ASSERT_TRUE(pumpUntil([&] { return test::looksRed(ch.centre()); }, 30000ms)) << "no red picture";
    EXPECT_GT(ch.titleSamples(), 100) << "the title box is missing";
    ASSERT_TRUE(pumpUntil([&] { return looksBlue(ch.centre()); }, 30000ms)) << "the second second never came";
    // The file ends after the blue second; the Player opens it again.
    ASSERT_TRUE(pumpUntil([&] { return test::looksRed(ch.centre()); }, 30000ms)) << "no reopen";
    EXPECT_GT(ch.titleSamples(), 100);

    TALMailSlot engine;
    const auto sent = steady_clock::now();
    engine.SendMessage(".", QString::fromStdString(ch.name), "Close");
    // The mailbox name is free again after about 100 ms.
    TALMailSlot successor;
    successor.SetMailBox(QString::fromStdString(ch.name));
    ASSERT_TRUE(pumpUntil([&] {
        successor.SetActive(true);
        return successor.Active();
    }, 10000ms));
    const auto freed = duration_cast<milliseconds>(steady_clock::now() - sent).count();
    std::optional<int> code = waitExit(pid.value(), 10000);
    const auto ended = duration_cast<milliseconds>(steady_clock::now() - sent).count();
    ASSERT_TRUE(code.has_value()) << "the Player did not end after Close";
    reaper.pid = 0;
    EXPECT_EQ(*code, 4);
    EXPECT_GE(freed, 50);
    // Two timer steps of 100 ms come first.
    EXPECT_GE(ended, 150);
    // The pictures written after "Close" carry no title.
    EXPECT_LT(ch.titleSamples(), 20);
}

TEST_F(PlayerProgram, LiveUdpStream)
{
    Channels ch(test::uniqueName('U'));
    const int port = test::freeUdpPort();
    const QString url = QString("udp://127.0.0.1:%1").arg(port);
    QProcess sender;
    sender.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                            "color=c=blue:s=320x240:r=25", "-t", "20", "-c:v", "mpeg2video", "-f", "mpegts",
                            url + "?pkt_size=1316"});
    Result<pid_t> pid = RunPlayer(launchFor(ch.name, url.toStdString(), false));
    ASSERT_TRUE(pid.ok()) << pid.error();
    Reaper reaper{pid.value()};
    ASSERT_TRUE(pumpUntil([&] { return looksBlue(ch.centre()); }, 30000ms)) << "no picture from the UDP stream";
    EXPECT_GT(ch.titleSamples(), 100);
    sender.kill();
    sender.waitForFinished(5000);
}

TEST_F(PlayerProgram, SoundIsPublishedOneSecondAtATime)
{
    Channels ch(test::uniqueName('A'));
    Result<pid_t> pid = RunPlayer(launchFor(ch.name, file_, true));
    ASSERT_TRUE(pid.ok()) << pid.error();
    Reaper reaper{pid.value()};
    ASSERT_TRUE(pumpUntil([&] { return !ch.sound->IsReaded(); }, 30000ms)) << "no second of sound published";
    std::vector<uint8_t> second(TAudioShare::kBlockSize);
    ASSERT_EQ(ch.sound->ReadFromSharedMemFixed(second.data()), static_cast<int32_t>(TAudioShare::kBlockSize));
    // The tone, not silence.
    int loud = 0;
    for (std::size_t i = 0; i + 1 < second.size(); i += 2) {
        const int16_t s = static_cast<int16_t>(second[i] | (second[i + 1] << 8));
        if (std::abs(s) > 1000)
            ++loud;
    }
    EXPECT_GT(loud, 10000);
    // With sound the pictures come through the delay line, and do come.
    ASSERT_TRUE(pumpUntil([&] { return test::looksRed(ch.centre()) || looksBlue(ch.centre()); }, 30000ms));
}

TEST_F(PlayerProgram, SecondPlayerOnABusyMailboxEndsAtOnce)
{
    Channels ch(test::uniqueName('B'));
    Result<pid_t> first = RunPlayer(launchFor(ch.name, file_, false));
    ASSERT_TRUE(first.ok());
    Reaper reaper{first.value()};
    ASSERT_TRUE(pumpUntil([&] { return test::looksRed(ch.centre()) || looksBlue(ch.centre()); }, 30000ms));

    QProcess second;
    Result<std::vector<std::string>> args = EncodePlayerArguments(launchFor(ch.name, file_, false));
    ASSERT_TRUE(args.ok());
    QStringList list;
    for (const std::string& a : args.value())
        list << QString::fromStdString(a);
    second.start(QString::fromStdString(kPlayer), list);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 4);
    EXPECT_TRUE(second.readAllStandardError().contains(("MailSlot not oppened : " + ch.name).c_str()));
    EXPECT_FALSE(waitExit(first.value(), 100).has_value()) << "the first Player keeps running";
}

TEST_F(PlayerProgram, StartUpRefusals)
{
    Channels ch(test::uniqueName('R'));
    Result<std::vector<std::string>> good = EncodePlayerArguments(launchFor(ch.name, file_, false));
    ASSERT_TRUE(good.ok());
    // Arguments given as (index from 0, value) over the good ones.
    auto with = [&](std::vector<std::pair<int, std::string>> set) {
        std::vector<std::string> args = good.value();
        for (const auto& [index, value] : set)
            args[index] = value;
        return args;
    };
    const std::string missing = test::uniqueName('N');
    struct Case {
        std::vector<std::string> args;
        std::string logged;
    };
    const Case cases[] = {
        {{}, "ParamCount:0"},
        {std::vector<std::string>(good.value().begin(), good.value().begin() + 14), "ParamCount:14"},
        {with({{0, "first"}}), "Argument 1 (player index): 'first' is not a valid integer value"},
        {with({{3, "7"}}), "Argument 4 (has-audio): '7' is not -1 or 0"},
        {with({{4, "0"}}), "Argument 5 (width): '0' is out of range (1 or more)"},
        {with({{5, "-120"}}), "Argument 6 (height): '-120' is out of range (1 or more)"},
        {with({{4, "100000"}, {5, "100000"}}), "Arguments 5 and 6 (width and height): 100000 x 100000 does not fit"},
        {with({{4, "2147483647"}}), "Arguments 5 and 6 (width and height): 2147483647 x 120 does not fit"},
        {with({{9, "0xZZZ"}}), "Argument 10 (title colour): '0xZZZ' is not a colour 0xRRGGBB"},
        {with({{10, "99"}}), "Argument 11 (title position): '99' is out of range (0 to 6)"},
        {with({{11, "-1"}}), "Argument 12 (title offset): '-1' is out of range (0 or more)"},
        {with({{14, "-4"}}), "Argument 15 (box opacity): '-4' is out of range (0 to 10)"},
        {with({{14, "x"}}), "Argument 15 (box opacity): 'x' is not a valid integer value"},
        {with({{2, missing}}), "Channel not found : " + missing},
    };
    for (const Case& c : cases) {
        QProcess p;
        QStringList list;
        for (const std::string& a : c.args)
            list << QString::fromStdString(a);
        p.start(QString::fromStdString(kPlayer), list);
        ASSERT_TRUE(p.waitForFinished(10000)) << c.logged;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.logged;
        EXPECT_EQ(p.exitCode(), 4) << c.logged;
        const std::string err = p.readAllStandardError().toStdString();
        EXPECT_NE(err.find("TilvaronPlayer: error: " + c.logged), std::string::npos) << c.logged << " / " << err;
        // One line: the refusal and nothing else.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// What a Player says about its source and its font, each case a Player of
// its own, all running side by side: a source that keeps failing is logged
// once per streak (without its password), its return once; a font that is
// nowhere is one line of information.
TEST_F(PlayerProgram, SourceAndFontMessages)
{
    if (!std::filesystem::exists(kFallbackFontFile))
        GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
    const int deadPort = test::freeTcpPort();
    const std::string deadHost = "127.0.0.1:" + std::to_string(deadPort);
    const std::string missing = dir_->file("missing.ts");
    const std::string later = dir_->file("later.ts");
    struct Case {
        std::string url;
        std::string font;
        std::vector<std::string> lines; // the whole standard error, line by line
        bool pictures;                  // the cell shows the source
    };
    const Case cases[] = {
        {missing, "DejaVu Sans", {"error: Cannot open " + missing + ": No such file or directory"}, false},
        {"http://user:secret@" + deadHost + "/live.ts", "DejaVu Sans",
         {"error: Cannot open http://" + deadHost + "/live.ts: Connection refused"}, false},
        {later, "DejaVu Sans",
         {"error: Cannot open " + later + ": No such file or directory",
          "information: Source opened again : " + later}, true},
        {file_, "No Such Font",
         {std::string("information: Font not found : nosuchfont.ttf, the title uses ") + kFallbackFontFile}, true},
    };
    struct Running {
        std::unique_ptr<Channels> channels;
        std::unique_ptr<QProcess> process;
        std::string err;
    };
    std::vector<Running> runs;
    for (const Case& c : cases) {
        Running r;
        r.channels = std::make_unique<Channels>(test::uniqueName('M'));
        ASSERT_TRUE(r.channels->frames);
        PlayerLaunch l = launchFor(r.channels->name, c.url, false);
        l.font = c.font;
        Result<std::vector<std::string>> args = EncodePlayerArguments(l);
        ASSERT_TRUE(args.ok());
        QStringList list;
        for (const std::string& a : args.value())
            list << QString::fromStdString(a);
        r.process = std::make_unique<QProcess>();
        r.process->start(QString::fromStdString(kPlayer), list);
        ASSERT_TRUE(r.process->waitForStarted(10000));
        runs.push_back(std::move(r));
    }
    auto readErr = [&] {
        for (Running& r : runs)
            r.err += r.process->readAllStandardError().toStdString();
    };
    // The late source appears once its absence has been logged.
    ASSERT_TRUE(pumpUntil([&] { readErr(); return runs[2].err.find("Cannot open") != std::string::npos; }, 30000ms))
        << runs[2].err;
    std::filesystem::copy_file(file_, later + ".part");
    std::filesystem::rename(later + ".part", later);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Channels& ch = *runs[i].channels;
        if (!cases[i].pictures)
            continue;
        ASSERT_TRUE(pumpUntil([&] { return test::looksRed(ch.centre()) || looksBlue(ch.centre()); }, 30000ms))
            << cases[i].url;
    }
    // Several more attempts (one every 500 ms) of the sources that stay away,
    // and a reopen of the files that end.
    test::pumpFor(3000ms);
    readErr();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i].process->kill();
        runs[i].process->waitForFinished(10000);
        runs[i].err += runs[i].process->readAllStandardError().toStdString();
        std::string expected;
        for (const std::string& line : cases[i].lines)
            expected += "TilvaronPlayer: " + line + "\n";
        EXPECT_EQ(runs[i].err, expected) << cases[i].url;
        EXPECT_EQ(runs[i].err.find("secret"), std::string::npos);
    }
}

// The whole file of /proc/<pid>/<what>, NULs kept; empty when unreadable.
std::string procFile(pid_t pid, const char* what)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PlayerProgram, CredentialsOfASourceNeverShowOnTheCommandLine)
{
    // An HTTP source with a user and password, served by the test: the
    // Player must ask with them, yet no other user may read them.
    std::uint16_t port = 0;
    const int server = test::listenOnFreePort(port);
    ASSERT_GE(server, 0);
    const std::string shown = "http://127.0.0.1:" + std::to_string(port) + "/live.ts";
    const std::string whole = "http://admin:s3cret@127.0.0.1:" + std::to_string(port) + "/live.ts";
    Channels ch(test::uniqueName('K'));
    ASSERT_TRUE(ch.frames);
    Result<pid_t> pid = RunPlayer(launchFor(ch.name, whole, false));
    ASSERT_TRUE(pid.ok()) << pid.error();
    Reaper reaper{pid.value()};

    // The first request has no credentials: the answer asks for them.
    const auto nextRequest = [server](std::string* request) {
        pollfd pfd{server, POLLIN, 0};
        if (poll(&pfd, 1, 30000) != 1)
            return -1;
        const int client = accept(server, nullptr, nullptr);
        char buffer[2048];
        while (client >= 0 && request->find("\r\n\r\n") == std::string::npos) {
            pollfd cp{client, POLLIN, 0};
            if (poll(&cp, 1, 10000) != 1)
                break;
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request->append(buffer, static_cast<std::size_t>(n));
        }
        return client;
    };
    std::string request;
    int client = nextRequest(&request);
    ASSERT_GE(client, 0) << "the Player never asked for its source";
    if (request.find("Authorization:") == std::string::npos) {
        const std::string ask = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"live\"\r\n"
                                "Content-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!write(client, ask.data(), ask.size());
        close(client);
        request.clear();
        client = nextRequest(&request);
        ASSERT_GE(client, 0) << "the Player did not ask again with its credentials";
    }
    close(client);
    close(server);
    // "admin:s3cret" in base 64.
    EXPECT_NE(request.find("Authorization: Basic YWRtaW46czNjcmV0"), std::string::npos) << request;

    std::string cmdline = procFile(pid.value(), "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_EQ(cmdline.find("s3cret"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("admin"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("'" + shown + "'"), std::string::npos) << "the described command line, without them: " << cmdline;

    // What another user sees of the Player's process: the command line only.
    if (getuid() == 0) {
        const pid_t target = pid.value();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(100);
            const std::string seen = procFile(target, "cmdline") + procFile(target, "environ");
            _exit(seen.empty() ? 2 : seen.find("s3cret") == std::string::npos ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) != 100) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "another user read the password (1) or nothing at all (2)";
        }
    }
}

TEST_F(PlayerProgram, PlayerEndsWithTheProcessThatStartedIt)
{
    Channels ch(test::uniqueName('P'));
    QProcess engine;
    engine.start(QString(TILVARON_BIN_DIR) + "/player_spawner",
                 {QString::fromStdString(ch.name), QString::fromStdString(file_)});
    ASSERT_TRUE(engine.waitForReadyRead(10000));
    const pid_t player = engine.readLine().trimmed().toInt();
    ASSERT_GT(player, 0);
    ASSERT_TRUE(pumpUntil([&] { return test::looksRed(ch.centre()) || looksBlue(ch.centre()); }, 30000ms))
        << "the Player never showed a picture";
    engine.kill();
    engine.waitForFinished(5000);
    // Reparented and killed: gone, or a zombie until its new parent reaps it.
    auto ended = [&] {
        QFile stat(QString("/proc/%1/stat").arg(player));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const int paren = line.lastIndexOf(')');
        return paren < 0 || line.mid(paren + 2, 1) == "Z";
    };
    EXPECT_TRUE(pumpUntil(ended, 10000ms)) << "the Player outlived its engine";
}

} // namespace
} // namespace tv
