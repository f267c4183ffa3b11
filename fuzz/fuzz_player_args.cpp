// Fuzz target: the Player's argument parser. The bytes are the Player's
// command line, arguments separated by zero bytes (as in /proc/<pid>/cmdline).
// Accepted arguments must lie in their ranges and give the filter texts; a
// refusal must be one line that names the argument.
#include "channels/TShareFileMap.h"
#include "playerlink/PlayerCommandLine.h"
#include "player/TitleFilter.h"
#include "player/TitleFont.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// More than the Player reads, so that extra arguments are exercised too.
constexpr std::size_t kMaxArguments = 20;

[[noreturn]] void fault(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

bool isColour(const std::string& c)
{
    if (c.size() != 8 || c.compare(0, 2, "0x") != 0)
        return false;
    for (std::size_t i = 2; i < c.size(); ++i) {
        if (!((c[i] >= '0' && c[i] <= '9') || (c[i] >= 'a' && c[i] <= 'f')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            args.back() += static_cast<char>(data[i]);
        } else if (args.size() < kMaxArguments) {
            args.emplace_back();
        }
    }
    const tv::Result<tv::TPlayerArguments> r = tv::ParsePlayerArguments(args);
    if (!r) {
        const std::string& e = r.error();
        if (e.empty() || e.find('\n') != std::string::npos || e.find('\r') != std::string::npos)
            fault("a refusal that is not one line", e);
        if (e.rfind("ParamCount:", 0) != 0 && e.rfind("Argument", 0) != 0)
            fault("a refusal that names no argument", e);
        return 0;
    }
    const tv::TPlayerArguments& a = r.value();
    if (a.PlayerIndex < 0 || a.OutWidth < 1 || a.OutHeight < 1 ||
        tv::TShareFileMap::FrameSize(a.OutWidth, a.OutHeight) > tv::TShareFileMap::kDefaultBlockSize)
        fault("a picture out of range", std::to_string(a.OutWidth) + "x" + std::to_string(a.OutHeight));
    if (a.TitlePos < 0 || a.TitlePos > 6 || a.TitleOffset < 0)
        fault("a title place out of range", std::to_string(a.TitlePos) + "/" + std::to_string(a.TitleOffset));
    if (!isColour(a.FontColor) || !isColour(a.Backcolor))
        fault("a colour out of form", a.FontColor + " " + a.Backcolor);
    const std::string text = tv::VideoFilterText(a, tv::kFallbackFontFile);
    if (text.rfind(tv::ScaleOnlyFilterText(a) + " ,drawtext=", 0) != 0)
        fault("a filter text out of form", text);
    return 0;
}
