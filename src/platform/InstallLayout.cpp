/*
 * Decides where a running copy finds its player program, fonts and settings, and where it keeps
 * recordings and state. forProgramFolder takes the program folder, an environment reader and a
 * writability check; it finds an install prefix, then resolves the state and config folders from
 * systemd and XDG variables with home-folder fallbacks. The accessors then choose per item between
 * the program folder and that prefix. current() builds one layout from the running program's
 * folder on first use and keeps it.
 */
#include "platform/InstallLayout.h"

#include "platform/Paths.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Folders of an installation relative to its prefix; the build passes the
// ones its install rules use.
#ifndef TILVARON_INSTALL_BINDIR
#define TILVARON_INSTALL_BINDIR "bin"
#endif
#ifndef TILVARON_INSTALL_PLAYERDIR
#define TILVARON_INSTALL_PLAYERDIR "lib/tilvaron"
#endif
#ifndef TILVARON_INSTALL_DATADIR
#define TILVARON_INSTALL_DATADIR "share/tilvaron"
#endif

namespace tv::platform {

namespace {

std::string withSlash(std::string folder)
{
    // An empty folder becomes "/".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string nonEmpty(const EnvironmentReader& env, const char* name)
{
    std::optional<std::string> value = env(name);
    // A variable that is set but empty also gives an empty string, so callers treat it like an
    // unset one.
    return value ? *value : std::string();
}

std::string homeFolder(const EnvironmentReader& env)
{
    std::string home = nonEmpty(env, "HOME");
    if (home.empty()) {
        const passwd* pw = ::getpwuid(::getuid());
        // Without HOME the user's password entry is used, and /tmp when that has no folder.
        home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
    }
    return withSlash(home);
}

// The prefix P when the program folder is P/bin/ or P/lib/tilvaron/ and
// P/share/tilvaron/ exists; empty otherwise.
std::string installPrefix(const std::string& programFolder)
{
    // For /usr/local/bin/ the tail "bin/" matches, the prefix is /usr/local/, and it counts only
    // if /usr/local/share/tilvaron exists; the leading "/" in the match keeps /opt/xbin/ from
    // matching.
    for (const std::string& tail : {withSlash(TILVARON_INSTALL_BINDIR), withSlash(TILVARON_INSTALL_PLAYERDIR)}) {
        if (!endsWith(programFolder, "/" + tail))
            continue;
        const std::string prefix = programFolder.substr(0, programFolder.size() - tail.size());
        if (!prefix.empty() && isDirectory(prefix + TILVARON_INSTALL_DATADIR))
            return prefix;
    }
    return {};
}

} // namespace

std::optional<std::string> processEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool folderWritable(const std::string& folder)
{
    return ::access(folder.c_str(), W_OK) == 0;
}

InstallLayout InstallLayout::forProgramFolder(const std::string& programFolder, const EnvironmentReader& env,
                                              const WritableCheck& writable)
{
    InstallLayout l;
    l.programFolder_ = withSlash(programFolder);
    l.prefix_ = installPrefix(l.programFolder_);
    l.programFolderWritable_ = writable(l.programFolder_);

    // systemd names the unit's state folders, separated by ":".
    std::string state = nonEmpty(env, "STATE_DIRECTORY");
    // Only the first of a list is kept: "/var/lib/a:/var/lib/b" gives /var/lib/a, and a value
    // without ":" stays whole.
    state = state.substr(0, state.find(':'));
    if (state.empty()) {
        std::string base = nonEmpty(env, "XDG_STATE_HOME");
        if (base.empty())
            base = homeFolder(env) + ".local/state";
        // The program's own subfolder is appended only on the XDG path; a folder named by
        // STATE_DIRECTORY is used as it is.
        state = withSlash(base) + kXdgFolder;
    }
    l.stateFolder_ = withSlash(state);

    std::string config = nonEmpty(env, "XDG_CONFIG_HOME");
    if (config.empty())
        config = homeFolder(env) + ".config";
    l.configFolder_ = withSlash(config) + kXdgFolder;
    return l;
}

const InstallLayout& InstallLayout::current()
{
    // A function-local static is initialised once, even when the first calls race, and later calls
    // return the same layout.
    static const InstallLayout layout = forProgramFolder(platform::programFolder());
    return layout;
}

std::string InstallLayout::playerProgram() const
{
    const std::string beside = programFolder_ + kPlayerProgramName;
    // An unpacked copy always uses the program beside it; an installed one does too when a regular
    // file is there, else it uses the prefix's player folder.
    if (!installed() || isRegularFile(beside))
        return beside;
    return prefix_ + withSlash(TILVARON_INSTALL_PLAYERDIR) + kPlayerProgramName;
}

std::string InstallLayout::fontsFolder() const
{
    const std::string beside = programFolder_ + kFontsFolder;
    if (!installed() || isDirectory(beside))
        return beside;
    return prefix_ + withSlash(TILVARON_INSTALL_DATADIR) + kFontsFolder;
}

std::string InstallLayout::settingsFile() const
{
    // An installed copy reads settings from the user's config folder, an unpacked one from its own
    // folder.
    return (installed() ? configFolder_ : programFolder_) + kSettingsFileName;
}

std::string InstallLayout::defaultSettingsFile() const
{
    // An unpacked copy has no defaults file and gets an empty path.
    if (!installed())
        return {};
    return prefix_ + withSlash(TILVARON_INSTALL_DATADIR) + kSettingsFileName;
}

std::string InstallLayout::recordingFolder() const
{
    // An unpacked copy in a writable folder records beside itself; every other case records under
    // the state folder.
    return (!installed() && programFolderWritable_ ? programFolder_ : stateFolder_) + kRecordingFolder;
}

} // namespace tv::platform
