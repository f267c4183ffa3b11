#pragma once
// The settings file "TConfig.ini" (UTF-8 with mark) and the one value it
// holds: the log level, a position in the console's level list. Where it
// lies is the install layout's (platform/InstallLayout.h): in the program
// folder, or, installed, in the user's configuration folder, read from the
// shipped default until the first save. Any thread; the image belongs to
// the caller.

#include "common/TMemIniFile.h"
#include "platform/InstallLayout.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

inline constexpr std::string_view kSettingsFileName = platform::InstallLayout::kSettingsFileName;
inline constexpr std::string_view kSettingsSection = "Settings";
inline constexpr std::string_view kLogLevelKey = "LogLevel";
inline constexpr std::int32_t kDefaultLogLevel = 1;

// programFolder (with its trailing "/") + "TConfig.ini".
std::string settingsFileName(std::string_view programFolder);

// The settings of a program laid out as `layout`: the image of its settings
// file, or of the shipped default while that file does not exist (the image
// is then saved as the settings file). A missing file reads as empty.
TMemIniFile openSettingsFile(const platform::InstallLayout& layout = platform::InstallLayout::current());

// Writes the image to its file, making the file's folder first.
Status saveSettingsFile(const TMemIniFile& settings);

std::int32_t readLogLevel(const TMemIniFile& settings);
void writeLogLevel(TMemIniFile& settings, std::int32_t level);

} // namespace tv
