#pragma once
// The MPEG transport stream the mosaic sends: what the encoder's writes and
// the HTTP server's fan-out cut the stream at.

#include <cstddef>

namespace tv {

inline constexpr std::size_t kTsPacketBytes = 188;

} // namespace tv
