// The programs' command lines as a user meets them: --help and --version
// answer and end, an option a program does not know is refused with a usage
// line and exit code 2 (never taken as a profile or an index), and
// tilvaron-run without a profile says what it needs.

#include "common/CommandLine.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
const std::string kBin = TILVARON_BIN_DIR;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readAll(const fs::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Outcome run(const std::string& program, const std::vector<std::string>& args, const tv::test::TempFolder& dir)
{
    std::string cmd = "cd " + quoted(dir.folder()) + " && exec " + quoted(kBin + "/" + program);
    for (const auto& a : args)
        cmd += " " + quoted(a);
    cmd += " >" + quoted(dir.file("out")) + " 2>" + quoted(dir.file("err")) + " </dev/null";
    const int status = std::system(cmd.c_str());
    Outcome o;
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = readAll(dir.file("out"));
    o.err = readAll(dir.file("err"));
    return o;
}

struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* out;   // what standard output holds ("" for nothing)
    const char* err;   // what standard error holds ("" for nothing)
};

void check(const std::string& program, const std::vector<Case>& cases)
{
    if (!fs::exists(kBin + "/" + program))
        GTEST_SKIP() << program << " is not built in " << kBin;
    tv::test::TempFolder dir("tv-cmdline");
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += " " + a;
        const Outcome o = run(program, c.args, dir);
        EXPECT_EQ(o.exitCode, c.exitCode) << program << shown << "\n" << o.err;
        if (*c.out)
            EXPECT_NE(o.out.find(c.out), std::string::npos) << program << shown << ": " << o.out;
        else
            EXPECT_EQ(o.out, "") << program << shown;
        if (*c.err)
            EXPECT_NE(o.err.find(c.err), std::string::npos) << program << shown << ": " << o.err;
        else
            EXPECT_EQ(o.err, "") << program << shown;
    }
}

TEST(EngineCommandLine, TilvaronRunOptions)
{
    const std::string version = tv::versionText("tilvaron-run");
    check("tilvaron-run",
          {
              {{"--help"}, 0, "Usage: tilvaron-run [--no-restart] [--monitor ADDR:PORT] PROFILE [INSTANCE]", ""},
              {{"-h"}, 0, "--no-restart", ""},
              {{"--help"}, 0, "      --monitor ADDR:PORT\n", ""},
              {{"--version"}, 0, version.c_str(), ""},
              {{"-V"}, 0, version.c_str(), ""},
              // Options are options wherever they stand, and answer before
              // anything is read.
              {{"nosuch.ini", "--version"}, 0, version.c_str(), ""},
              {{"--verbose", "news.ini"}, 2, "", "tilvaron-run: unknown option '--verbose'\nUsage: tilvaron-run"},
              {{"-x"}, 2, "", "unknown option '-x'"},
              {{}, 2, "", "tilvaron-run: no profile given\nUsage: tilvaron-run"},
              {{"--no-restart"}, 2, "", "no profile given"},
              {{"a.ini", "A", "extra"}, 2, "", "too many arguments"},
              {{"--monitor"}, 2, "", "--monitor needs ADDR:PORT"},
              {{"--monitor", "127.0.0.1:http", "a.ini"}, 2, "", "the port 'http' is not a number"},
              // After "--" a name that starts with "-" is a profile.
              {{"--", "-odd.ini"}, 78, "", "no profile file"},
              {{"missing.ini"}, 78, "", "no profile file"},
              {{"--check", "missing.ini"}, 78, "", "no profile file"},
          });
}

TEST(EngineCommandLine, PlayerOptions)
{
    const std::string version = tv::versionText("Player");
    check("Player",
          {
              {{"--help"}, 0, "Usage: Player INDEX 'URL' CHANNEL", ""},
              {{"--version"}, 0, version.c_str(), ""},
              {{"-V"}, 0, version.c_str(), ""},
              {{"--index=0"}, 2, "", "Player: unknown option '--index=0'\nUsage: Player"},
              // A number is an argument, checked against its range.
              {{"-1"}, 4, "", "ParamCount:1"},
              {{}, 4, "", "ParamCount:0"},
          });
}

// The operator's console takes an instance name as its only argument.
TEST(EngineCommandLine, ConsoleOptions)
{
    const std::string version = tv::versionText("Tilvaron");
    check("Tilvaron",
          {
              {{"--help"}, 0, "Usage: Tilvaron [INSTANCE]", ""},
              {{"--version"}, 0, version.c_str(), ""},
              // Only --help and --version: any other option is refused.
              {{"-V"}, 2, "", "Tilvaron: unknown option '-V'\nUsage: Tilvaron [INSTANCE]"},
              {{"--verbose"}, 2, "", "unknown option '--verbose'"},
              {{"news-1"}, 2, "", "may hold only letters, digits and underscores"},
          });
}

} // namespace
