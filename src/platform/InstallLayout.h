#pragma once
// InstallLayout: where the programs find what ships with them (the Player
// program, the title fonts, the default settings) and where they keep what
// they write (the settings file, the recordings). Two layouts:
//
// - a program folder that holds everything (the build tree, or the programs
//   copied into one folder): the Player, Fonts/, TConfig.ini and tmp/ beside
//   the program;
// - an installation under a prefix P (/usr): the programs in P/bin/, the
//   Player in P/lib/tilvaron/, the fonts and the default settings file in
//   P/share/tilvaron/. Nothing is written under P: the settings are the
//   user's ($XDG_CONFIG_HOME/tilvaron/TConfig.ini, read from the shipped
//   default until the first save) and recordings go to the state folder
//   ($STATE_DIRECTORY under systemd, else $XDG_STATE_HOME/tilvaron/).
//
// A program counts as installed when its folder is P/bin/ or P/lib/tilvaron/
// and P/share/tilvaron/ exists. The Player and Fonts/ are taken from beside
// the program whenever they are there, in either layout. A program folder
// that is not installed but cannot be written records in the state folder.
//
// A value object: build it once (current() does, for the running program)
// and read it from any thread.

#include <functional>
#include <optional>
#include <string>

namespace tv::platform {

// Reads an environment variable (nothing when unset).
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> processEnvironment(const char* name);

// Whether this process may create files in a folder.
using WritableCheck = std::function<bool(const std::string& folder)>;
bool folderWritable(const std::string& folder);

class InstallLayout {
public:
    static constexpr const char* kPlayerProgramName = "Player";
    static constexpr const char* kFontsFolder = "Fonts/";
    static constexpr const char* kSettingsFileName = "TConfig.ini";
    static constexpr const char* kRecordingFolder = "tmp/";
    // The folder under the XDG base folders (config and state).
    static constexpr const char* kXdgFolder = "tilvaron/";

    // The layout of a program in `programFolder` (with a trailing "/"), the
    // environment read through `env`.
    static InstallLayout forProgramFolder(const std::string& programFolder,
                                          const EnvironmentReader& env = processEnvironment,
                                          const WritableCheck& writable = folderWritable);
    // The layout of the running program (computed once).
    static const InstallLayout& current();

    const std::string& programFolder() const { return programFolder_; }
    // The installation prefix with a trailing "/", or empty when the program
    // is not installed.
    const std::string& prefix() const { return prefix_; }
    bool installed() const { return !prefix_.empty(); }

    // The Player program: beside the program, else P/lib/tilvaron/Player.
    std::string playerProgram() const;
    // The title fonts folder (with "/"): Fonts/ beside the program, else
    // P/share/tilvaron/Fonts/.
    std::string fontsFolder() const;
    // The settings file that is read and written.
    std::string settingsFile() const;
    // The file read instead while settingsFile() does not exist: the shipped
    // default when installed; empty otherwise.
    std::string defaultSettingsFile() const;
    // The recordings folder, with "/": tmp/ in the program folder when not
    // installed and writable, else tmp/ in the state folder.
    std::string recordingFolder() const;
    // $STATE_DIRECTORY (its first entry), else $XDG_STATE_HOME/tilvaron/,
    // else ~/.local/state/tilvaron/; with "/".
    const std::string& stateFolder() const { return stateFolder_; }
    // $XDG_CONFIG_HOME/tilvaron/ (default ~/.config/tilvaron/).
    const std::string& userConfigFolder() const { return configFolder_; }

private:
    std::string programFolder_;
    std::string prefix_;
    std::string stateFolder_;
    std::string configFolder_;
    bool programFolderWritable_ = false;
};

} // namespace tv::platform
