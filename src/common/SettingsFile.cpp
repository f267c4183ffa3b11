/*
 * Finds, opens and saves the settings file, and reads and writes its log level. When the settings
 * file is absent, openSettingsFile loads the shipped default but gives the image the settings
 * path, so the first saveSettingsFile writes the user's own file and leaves the shipped copy
 * alone. Saving makes the folder first, then hands over to the image's own atomic update.
 */
#include "common/SettingsFile.h"

#include <filesystem>
#include <system_error>

namespace tv {

std::string settingsFileName(std::string_view programFolder)
{
    std::string path(programFolder);
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + std::string(kSettingsFileName);
}

TMemIniFile openSettingsFile(const platform::InstallLayout& layout)
{
    const std::string file = layout.settingsFile();
    const std::string shipped = layout.defaultSettingsFile();
    std::error_code ec;
    // A filesystem error in the exists check counts as absent, so the shipped copy is opened then.
    if (shipped.empty() || std::filesystem::exists(file, ec))
        return TMemIniFile(file, IniEncoding::Utf8);
    TMemIniFile settings(shipped, IniEncoding::Utf8);
    settings.SetFileName(file);
    return settings;
}

Status saveSettingsFile(const TMemIniFile& settings)
{
    const std::filesystem::path folder = std::filesystem::path(settings.FileName()).parent_path();
    std::error_code ec;
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    // An error code here can only come from create_directories, because ec starts clear and a
    // folder that already exists sets no error.
    if (ec)
        return fail("Cannot make the folder \"" + folder.string() + "\". " + ec.message());
    return settings.UpdateFile();
}

std::int32_t readLogLevel(const TMemIniFile& settings)
{
    // An absent or non-numeric LogLevel reads as kDefaultLogLevel; no range is checked.
    return settings.ReadInteger(kSettingsSection, kLogLevelKey, kDefaultLogLevel);
}

void writeLogLevel(TMemIniFile& settings, std::int32_t level)
{
    settings.WriteInteger(kSettingsSection, kLogLevelKey, level);
}

} // namespace tv
