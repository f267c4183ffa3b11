#pragma once
// The run-time check of the FFmpeg libraries: the libraries the process runs
// with must answer with the major versions it was built against (a mismatch
// is the load failure). Any thread.

#include "platform/Result.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

// What a media component is, for LoadLibAV.
enum class MediaComponent { Player, FXPlayer, Encoder, Decoder, Other };

struct LibraryVersion {
    std::string_view name;
    unsigned builtMajor;
    unsigned runningMajor;
};

// The six libraries with the major version built against and the one the
// linked library reports.
std::vector<LibraryVersion> linkedLibraryVersions();

// Ok when every running major version equals the built one; else an error
// naming each library that differs.
Status checkLibraryVersions(std::span<const LibraryVersion> versions);

// Checks the libraries for a component. Players, effects players and decoders
// log a failure to the event log (no window shows it here); the encoder only
// returns it. Floating-point exceptions are masked (for the encoder whatever
// the result; for the others on success). Other components: nothing checked,
// true. lastErrMsg, when given, receives the failure text.
bool LoadLibAV(MediaComponent component, std::string* lastErrMsg = nullptr);

} // namespace tv
