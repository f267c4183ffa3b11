/*
 * Compares, at run time, the major version each FFmpeg library was compiled against with the one
 * the loaded library reports, and turns the outcome into a load result for a media component.
 * linkedLibraryVersions gathers the pairs, checkLibraryVersions joins every mismatch into one
 * error text, and LoadLibAV runs both, fills the optional message, logs or returns the failure and
 * masks floating-point exceptions depending on the component.
 */
#include "media/LibAVLoader.h"

#include "common/LogEvent.h"
#include "media/LibAV.h"

#include <cfenv>

namespace tv {
namespace {

// The libraries pack major, minor and micro into one integer with the major above bit 16, so (60
// << 16) | (3 << 8) | 100 gives 60.
unsigned majorOf(unsigned version) { return version >> 16; }

void maskFloatingPointExceptions()
{
    // Turns off the floating-point traps of the calling thread's environment, so an invalid
    // operation inside the codecs yields inf or NaN instead of a signal.
    fedisableexcept(FE_ALL_EXCEPT);
}

} // namespace

std::vector<LibraryVersion> linkedLibraryVersions()
{
    return {
        {"libavformat", LIBAVFORMAT_VERSION_MAJOR, majorOf(avformat_version())},
        {"libavcodec", LIBAVCODEC_VERSION_MAJOR, majorOf(avcodec_version())},
        {"libavfilter", LIBAVFILTER_VERSION_MAJOR, majorOf(avfilter_version())},
        {"libavutil", LIBAVUTIL_VERSION_MAJOR, majorOf(avutil_version())},
        {"libswscale", LIBSWSCALE_VERSION_MAJOR, majorOf(swscale_version())},
        {"libswresample", LIBSWRESAMPLE_VERSION_MAJOR, majorOf(swresample_version())},
    };
}

Status checkLibraryVersions(std::span<const LibraryVersion> versions)
{
    std::string text;
    for (const LibraryVersion& v : versions) {
        if (v.builtMajor == v.runningMajor)
            continue;
        if (!text.empty())
            text += "; ";
        // Two mismatches read "libavcodec has major version 61, the program was built for 60;
        // libavutil has major version ...".
        text += std::string(v.name) + " has major version " + std::to_string(v.runningMajor)
                + ", the program was built for " + std::to_string(v.builtMajor);
    }
    if (text.empty())
        return {};
    return fail("The FFmpeg libraries do not match: " + text);
}

bool LoadLibAV(MediaComponent component, std::string* lastErrMsg)
{
    if (component == MediaComponent::Other)
        return true;
    const auto versions = linkedLibraryVersions();
    const Status loaded = checkLibraryVersions(versions);
    if (lastErrMsg)
        *lastErrMsg = loaded ? std::string() : loaded.error();

    if (component == MediaComponent::Encoder) {
        maskFloatingPointExceptions();
        return loaded.ok();
    }
    if (loaded)
        maskFloatingPointExceptions();
    else
        WriteEventLog(loaded.error(), kEventLogError);
    return loaded.ok();
}

} // namespace tv
