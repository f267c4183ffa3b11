// Where the programs find the Player, the fonts and the settings, and where
// they record, in a folder that holds everything (the build tree) and in an
// installation under a prefix; trees made in a temporary folder.

#include "platform/InstallLayout.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using tv::platform::InstallLayout;

// Tests InstallLayout::forProgramFolder, which finds the Player, the fonts, the settings and the
// recordings from three inputs: a program folder, an environment lookup and a writability check.
// Env answers lookups from a map and gives nullopt for unset names; touch makes a file together
// with its parent folders. A folder holding everything counts as a build tree and keeps every file
// beside the program. A bin or lib/tilvaron folder under a prefix with share/tilvaron counts as an
// installation, whose settings and recordings go to the user's or the service's folders.
struct Env {
    std::map<std::string, std::string> vars;
    std::optional<std::string> operator()(const char* name) const
    {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

TEST(PlatformInstallLayout, BuildTreeKeepsEverythingBesideTheProgram)
{
    tv::test::TempFolder root("tv-layout");
    // build/bin/ with the programs and the fonts; build/ has no share/tilvaron.
    const fs::path bin = root.path() / "build" / "bin";
    touch(bin / "Player");
    fs::create_directories(bin / "Fonts");
    const Env env{{{"HOME", "/home/op"}, {"STATE_DIRECTORY", "/var/lib/tilvaron"}}};

    // The writability check says yes, so recordings stay beside the program in tmp/, and a build
    // tree has no default settings file.
    const auto l = InstallLayout::forProgramFolder(bin.string(), env, [](const std::string&) { return true; });
    const std::string b = bin.string() + "/";
    EXPECT_FALSE(l.installed());
    EXPECT_EQ(l.programFolder(), b);
    EXPECT_EQ(l.playerProgram(), b + "Player");
    EXPECT_EQ(l.fontsFolder(), b + "Fonts/");
    EXPECT_EQ(l.settingsFile(), b + "TConfig.ini");
    EXPECT_EQ(l.defaultSettingsFile(), "");
    EXPECT_EQ(l.recordingFolder(), b + "tmp/");

    // A program folder that cannot be written records in the state folder.
    const auto readOnly =
        InstallLayout::forProgramFolder(bin.string(), env, [](const std::string&) { return false; });
    // Recordings move to STATE_DIRECTORY/tmp/, while the settings file stays beside the program.
    EXPECT_EQ(readOnly.recordingFolder(), "/var/lib/tilvaron/tmp/");
    EXPECT_EQ(readOnly.settingsFile(), b + "TConfig.ini");
}

TEST(PlatformInstallLayout, InstalledProgramsFindTheirFilesUnderThePrefix)
{
    tv::test::TempFolder root("tv-layout");
    const fs::path usr = root.path() / "usr";
    touch(usr / "bin" / "tilvaron-run");
    touch(usr / "lib" / "tilvaron" / "Player");
    fs::create_directories(usr / "share" / "tilvaron" / "Fonts");
    const std::string p = usr.string() + "/";
    const auto writable = [](const std::string&) { return true; };

    struct Case {
        const char* what;
        std::string folder;
        Env env;
        std::string settings;
        std::string recordings;
    };
    // The cases cover several points. With more than one STATE_DIRECTORY entry, only the first is
    // used. XDG folders and HOME work with and without a trailing slash. An empty XDG_STATE_HOME
    // falls back to HOME/.local/state. The Player's own folder lib/tilvaron gives the same prefix,
    // and so does a bin folder written with a trailing slash.
    const Case cases[] = {
        {"a service", p + "bin", Env{{{"HOME", "/var/lib/tilvaron"}, {"STATE_DIRECTORY", "/var/lib/tilvaron:/x"}}},
         "/var/lib/tilvaron/.config/tilvaron/TConfig.ini", "/var/lib/tilvaron/tmp/"},
        {"a user with XDG folders", p + "bin/",
         Env{{{"HOME", "/home/op"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_STATE_HOME", "/st/"}}},
         "/cfg/tilvaron/TConfig.ini", "/st/tilvaron/tmp/"},
        {"a user without them", p + "bin", Env{{{"HOME", "/home/op/"}, {"XDG_STATE_HOME", ""}}},
         "/home/op/.config/tilvaron/TConfig.ini", "/home/op/.local/state/tilvaron/tmp/"},
        {"the Player itself", p + "lib/tilvaron", Env{{{"HOME", "/home/op"}}},
         "/home/op/.config/tilvaron/TConfig.ini", "/home/op/.local/state/tilvaron/tmp/"},
    };
    for (const Case& c : cases) {
        // Installed, the program folder is never written, writable or not.
        const auto l = InstallLayout::forProgramFolder(c.folder, c.env, writable);
        EXPECT_TRUE(l.installed()) << c.what;
        EXPECT_EQ(l.prefix(), p) << c.what;
        EXPECT_EQ(l.playerProgram(), p + "lib/tilvaron/Player") << c.what;
        EXPECT_EQ(l.fontsFolder(), p + "share/tilvaron/Fonts/") << c.what;
        EXPECT_EQ(l.settingsFile(), c.settings) << c.what;
        EXPECT_EQ(l.defaultSettingsFile(), p + "share/tilvaron/TConfig.ini") << c.what;
        EXPECT_EQ(l.recordingFolder(), c.recordings) << c.what;
    }

    // What sits beside an installed program is taken first.
    touch(usr / "bin" / "Player");
    fs::create_directories(usr / "bin" / "Fonts");
    const auto beside = InstallLayout::forProgramFolder(p + "bin", Env{{{"HOME", "/h"}}}, writable);
    EXPECT_EQ(beside.playerProgram(), p + "bin/Player");
    EXPECT_EQ(beside.fontsFolder(), p + "bin/Fonts/");
    // Recordings still go under the user's state folder, not beside the installed program.
    EXPECT_EQ(beside.recordingFolder(), "/h/.local/state/tilvaron/tmp/");
}

TEST(PlatformInstallLayout, OnlyTheProgramFoldersOfAnInstallationCount)
{
    tv::test::TempFolder root("tv-layout");
    fs::create_directories(root.path() / "usr" / "share" / "tilvaron");
    fs::create_directories(root.path() / "usr" / "sbin");
    fs::create_directories(root.path() / "opt" / "bin");
    const auto writable = [](const std::string&) { return true; };
    const Env env{{{"HOME", "/h"}}};
    // usr/sbin and the prefix itself are not program folders of the installation, and opt/bin has
    // no share/tilvaron beside it. So each is treated like a build tree, with the Player beside
    // it.
    for (const fs::path& folder : {root.path() / "usr" / "sbin", root.path() / "opt" / "bin", root.path() / "usr"}) {
        const auto l = InstallLayout::forProgramFolder(folder.string(), env, writable);
        EXPECT_FALSE(l.installed()) << folder;
        EXPECT_EQ(l.playerProgram(), folder.string() + "/Player") << folder;
    }
}

} // namespace
