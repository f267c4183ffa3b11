// Fuzz target: the profile reader. The bytes are a profile file, read as
// UTF-16LE (the profile encoding, with or without its mark, falling back to
// UTF-8 for text saved by a UTF-8 editor) and as UTF-8 (the settings files).
// Every key is read as text, integer and boolean, the engine's reading of a
// whole profile runs over it, and the image the writer makes must read back
// as the same image.
#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void readEverything(const tv::TMemIniFile& ini)
{
    for (const std::string& section : ini.ReadSections()) {
        for (const std::string& key : ini.ReadSection(section)) {
            (void)ini.ReadString(section, key, "");
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadBool(section, key, false);
            (void)ini.ValueExists(section, key);
        }
    }
    const tv::ProfileSettings settings = tv::readProfile(ini);
    (void)tv::checkRunnable(settings);
    for (std::size_t i = 0; i < settings.players.size(); ++i)
        (void)settings.playerGeometry(i);
    for (int k = 1; k <= 3; ++k)
        (void)tv::readSource(ini, k);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (tv::IniEncoding encoding : {tv::IniEncoding::Utf16Le, tv::IniEncoding::Utf8}) {
        const tv::TMemIniFile ini = tv::TMemIniFile::FromBytes(bytes, encoding);
        readEverything(ini);
        const std::string once = ini.ToBytes();
        const std::string twice = tv::TMemIniFile::FromBytes(once, encoding).ToBytes();
        if (once != twice) {
            std::fprintf(stderr, "the saved image reads back differently (%zu bytes, then %zu)\n", once.size(),
                         twice.size());
            std::abort();
        }
    }
    return 0;
}
