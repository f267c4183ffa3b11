#pragma once
// OutputFiles: where a muxer that writes files of its own (HLS: a playlist
// and its segments) puts them when its destination is memory. Each file is
// handed over once, whole, when the muxer closes it: its plain name
// ("index.m3u8", "index1765000000.ts") and its bytes. A file refused (false
// with the reason in `error`) fails the destination. Called on the
// destination's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tv::media {

using OutputFileBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using OutputFiles = std::function<bool(const std::string& name, OutputFileBytes bytes, std::string& error)>;

} // namespace tv::media
