#pragma once
// StillPicture: one picture drawn by the filter library: a plain colour of a
// given size with lines of text over it (drawtext with text shaping), as a
// packed yuv420p picture (Y, U, V planes without row padding). For pictures
// made once and shown many times, such as the wall's "NO SIGNAL" slate.
// Texts are handed to the filter as option values, never parsed as filter
// text, and drawtext's expansion is off: any title is drawn as it is.
//
// Pure function of its arguments; any thread. Errors (a font that cannot be
// read, a size the library refuses) are texts for the log.

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tv::media {

struct StillText {
    std::string text;       // UTF-8
    std::string fontFile;   // a TrueType file
    int fontSize = 16;      // pixels
    std::uint32_t rgb = 0xffffff;
    std::string x = "(w-text_w)/2";   // drawtext expressions
    std::string y = "(h-text_h)/2";
};

struct StillPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> yuv;   // packed yuv420p, width x height
};

Result<StillPicture> renderStill(int width, int height, std::uint32_t rgb, const std::vector<StillText>& texts);

} // namespace tv::media
