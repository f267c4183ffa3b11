// The Debian package as a user gets it: cpack makes it from this build, its
// control data names what it needs, and unpacked into a folder of its own
// (dpkg-deb -x) it works from there: the unpacked tilvaron-run answers
// --version and runs the HTTP example with the unpacked Player, recording in
// the user's state folder and writing nothing into the unpacked tree.

#include "common/CommandLine.h"
#include "platform/Process.h"

#include "support/ChildEnd.h"
#include "support/ExampleProfiles.h"
#include "support/InstanceName.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/Processes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

namespace tv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::Process;

const std::string kBuild = std::string(TILVARON_BIN_DIR) + "/..";

// Every file and link below `root`, as paths relative to it.
std::set<std::string> treeOf(const fs::path& root)
{
    std::set<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory() || e.is_symlink())
            all.insert(e.path().lexically_relative(root).string());
    return all;
}

class EnginePackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "file"})
            if (!test::haveTool(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/deps installs it): no package was made";
        if (!fs::exists(kBuild + "/CPackConfig.cmake"))
            GTEST_SKIP() << "no CPackConfig.cmake in " << kBuild;
        // Made apart from build/ so that it never meets a scripts/package run.
        const std::string log =
            test::runCommand("cd '" + kBuild + "' && cpack -G DEB -B '" + work_.folder() + "out' 2>&1");
        for (const auto& e : fs::directory_iterator(work_.path() / "out"))
            if (e.path().extension() == ".deb")
                deb_ = e.path().string();
        ASSERT_FALSE(deb_.empty()) << "cpack made no package:\n" << log;
        root_ = work_.file("root");
        test::runCommand("dpkg-deb -x '" + deb_ + "' '" + root_ + "'");
    }

    std::string field(const std::string& name) const
    {
        std::string v = test::runCommand("dpkg-deb -f '" + deb_ + "' " + name);
        while (!v.empty() && v.back() == '\n')
            v.pop_back();
        return v;
    }

    void checkContents();
    void checkUnpackedRun();

    test::TempFolder work_{"tv-package"};
    std::string deb_;
    std::string root_;
};

// One package, made once (cpack is the slow part), looked at in two ways.
TEST_F(EnginePackage, HoldsWhatItShipsAndRunsFromItsUnpackedTree)
{
    {
        SCOPED_TRACE("contents");
        checkContents();
    }
    SCOPED_TRACE("unpacked run");
    checkUnpackedRun();
}

void EnginePackage::checkContents()
{
    const std::string arch = test::runCommand("dpkg --print-architecture");
    EXPECT_EQ(fs::path(deb_).filename().string(),
              "tilvaron_" + std::string(buildVersion()) + "_" + arch.substr(0, arch.find('\n')) + ".deb");
    EXPECT_EQ(field("Package"), "tilvaron");
    EXPECT_EQ(field("Version"), std::string(buildVersion()));
    // The libraries the programs link (dpkg-shlibdeps), and the rest.
    const std::string depends = field("Depends");
    for (const char* need : {"libavcodec", "libavformat", "libavfilter", "libswscale", "libqt6core6", "libsystemd0", "libfontconfig1", "libc6", "adduser", "fonts-dejavu-core"})
        EXPECT_NE(depends.find(need), std::string::npos) << need << " missing from Depends: " << depends;

    const std::set<std::string> tree = treeOf(root_);
    for (const char* file :
         {"usr/bin/tilvaron-run", "usr/lib/tilvaron/Player", "usr/share/tilvaron/Fonts/dejavusans.ttf",
          "usr/share/tilvaron/TConfig.ini", "usr/share/tilvaron/samples/bars.ts",
          "usr/share/man/man1/tilvaron-run.1.gz", "usr/share/man/man1/Player.1.gz",
          "usr/lib/systemd/system/tilvaron@.service", "etc/tilvaron/demo.ini",
          "usr/share/doc/tilvaron/profiles.md", "usr/share/doc/tilvaron/README.md",
          "usr/share/doc/tilvaron/examples/wall-2x2-udp.ini", "usr/share/doc/tilvaron/examples/wall-3x3-http.ini",
          "usr/share/doc/tilvaron/examples/rtmp-h264.ini"})
        EXPECT_TRUE(tree.count(file)) << file << " is not in the package";
    // The operator's console, when this build has it.
    if (fs::exists(std::string(TILVARON_BIN_DIR) + "/Tilvaron")) {
        EXPECT_TRUE(tree.count("usr/bin/Tilvaron"));
        EXPECT_TRUE(tree.count("usr/share/man/man1/Tilvaron.1.gz"));
        EXPECT_NE(depends.find("libqt6widgets6"), std::string::npos) << depends;
    }
    for (const std::string& file : tree)
        EXPECT_TRUE(file.rfind("usr/", 0) == 0 || file.rfind("etc/tilvaron/", 0) == 0) << file;
    // The fonts are the font package's, linked.
    EXPECT_EQ(fs::read_symlink(root_ + "/usr/share/tilvaron/Fonts/dejavusans.ttf").string(),
              "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

    // The control data: the user made on installation, the profile kept.
    const std::string control = work_.file("control");
    test::runCommand("dpkg-deb -e '" + deb_ + "' '" + control + "'");
    std::ifstream conffiles(control + "/conffiles");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(conffiles), {}), "/etc/tilvaron/demo.ini\n");
    std::ifstream postinst(control + "/postinst");
    const std::string script(std::istreambuf_iterator<char>(postinst), {});
    EXPECT_NE(script.find("adduser --quiet --system --group --home /var/lib/tilvaron"), std::string::npos);
    EXPECT_TRUE(fs::status(control + "/postinst").permissions() == fs::perms(0755));

    // The manual pages are troff made from the programs' own --help.
    const std::string page = test::runCommand("zcat '" + root_ + "/usr/share/man/man1/tilvaron-run.1.gz'");
    EXPECT_NE(page.find(".TH TILVARON-RUN \"1\""), std::string::npos) << page.substr(0, 400);
    EXPECT_NE(page.find("\\-\\-no\\-restart"), std::string::npos);

    // The unit names the installed runner and the profiles in /etc.
    std::ifstream unit(root_ + "/usr/lib/systemd/system/tilvaron@.service");
    const std::string unitText(std::istreambuf_iterator<char>(unit), {});
    EXPECT_NE(unitText.find("ExecStart=/usr/bin/tilvaron-run --no-restart /etc/tilvaron/%i.ini $TILVARON_INSTANCE"),
              std::string::npos)
        << unitText;
    // systemd checks that the unit's programs exist: the packaged unit is
    // checked with its runner where it was unpacked.
    if (test::haveTool("systemd-analyze")) {
        std::string moved = unitText;
        moved.replace(moved.find("ExecStart=/usr/bin/"), 19, "ExecStart=" + root_ + "/usr/bin/");
        std::ofstream(work_.file("tilvaron@.service")) << moved;
        EXPECT_EQ(test::runCommand("systemd-analyze verify --man=no '" + work_.file("tilvaron@.service") +
                                   "' 2>&1; echo \"rc=$?\""),
                  "rc=0\n");
    }
}

void EnginePackage::checkUnpackedRun()
{
    const std::string run = root_ + "/usr/bin/tilvaron-run";
    EXPECT_EQ(test::runCommand("'" + run + "' --version"), versionText("tilvaron-run"));
    if (!test::haveTool("ffmpeg")) {
        std::cout << "[  SKIPPED ] the unpacked run: the ffmpeg command-line tool is not installed\n";
        return;
    }

    const std::set<std::string> before = treeOf(root_);
    test::TempFolder home("tv-home");
    const int port = test::freeTcpPort();
    const std::string profile = home.file("wall.ini");
    std::ofstream(profile) << test::readyExample(root_ + "/usr/share/doc/tilvaron/examples/wall-3x3-http.ini",
                                                 root_ + "/usr/share/tilvaron/samples/",
                                                 "http://127.0.0.1:" + std::to_string(port));
    const std::string instance = test::instanceName();
    const std::string log = home.file("run.log");
    auto runner = Process::spawn(
        "/bin/sh", {"-c", "cd '" + home.folder() + "' && exec env -u STATE_DIRECTORY HOME='" + home.folder() +
                              "' XDG_STATE_HOME='" + home.folder() + "state' '" + run + "' --no-restart '" + profile +
                              "' " + instance + " > '" + log + "' 2>&1"});
    ASSERT_TRUE(runner.ok());
    Process& p = runner.value();
    ASSERT_TRUE(test::waitUntil([&] { return test::isListening(port) || p.poll().has_value(); }, 60s))
        << test::runCommand("cat '" + log + "'");

    // The Players are the unpacked ones.
    const std::string player = root_ + "/usr/lib/tilvaron/Player";
    std::vector<pid_t> players = test::processesWith("MFile" + instance);
    EXPECT_FALSE(players.empty());
    for (pid_t pid : players) {
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string(), player);
    }
    const std::string capture = home.file("wall.ts");
    test::runCommand("timeout 60 ffmpeg -nostdin -v error -y -i http://127.0.0.1:" + std::to_string(port) +
                     "/ -t 4 -map 0:v -c copy '" + capture + "' 2>&1");
    EXPECT_EQ(test::probeStreams(capture, "codec_name,width,height"),
              std::vector<std::string>{"mpeg2video,1280,720"});

    // The recording is in the state folder, and only there.
    const fs::path ring = home.path() / "state" / "tilvaron" / "tmp" / instance / "0.mpg";
    EXPECT_TRUE(test::waitUntil([&] { return fs::exists(ring) && fs::file_size(ring) > 0; }, 30s)) << ring;
    ::kill(p.pid(), SIGTERM);
    const auto end = test::waitForEnd(p, 30s);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->exited && end->code == 0);
    EXPECT_EQ(treeOf(root_), before) << "the run wrote into the unpacked tree";
    EXPECT_TRUE(test::waitUntil([&] { return test::processesWith("MFile" + instance).empty(); }, 10s));
}

} // namespace
} // namespace tv
