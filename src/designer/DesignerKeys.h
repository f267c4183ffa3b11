#pragma once
// One key of the profile's key table as the designer's panels read and write
// it: a missing key shows the table's designer default, and a key is written
// in the spelling a new profile uses. Pure functions over the profile's
// image; the panels call them on the main thread.

#include "common/ProfileKeys.h"
#include "common/TMemIniFile.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

// `section` for the numbered sections ("Source3"); the key's own otherwise.
inline std::string shownText(const TMemIniFile& image, const profile::ProfileKey& k, std::string_view section = {})
{
    return image.ReadString(section.empty() ? k.section : section, k.name, k.designer);
}

inline std::int32_t shownNumber(const TMemIniFile& image, const profile::ProfileKey& k)
{
    return image.ReadInteger(k.section, k.name, profile::numberOf(k.designer));
}

inline bool shownFlag(const TMemIniFile& image, const profile::ProfileKey& k)
{
    return image.ReadBool(k.section, k.name, k.designer == "1");
}

inline void writeText(TMemIniFile& image, const profile::ProfileKey& k, std::string_view value,
                      std::string_view section = {})
{
    image.WriteString(section.empty() ? k.section : section, k.spelling(), value);
}

inline void writeNumber(TMemIniFile& image, const profile::ProfileKey& k, std::int32_t value)
{
    image.WriteInteger(k.section, k.spelling(), value);
}

inline void writeFlag(TMemIniFile& image, const profile::ProfileKey& k, bool value)
{
    image.WriteBool(k.section, k.spelling(), value);
}

} // namespace tv
