#pragma once
// Test support: solid-colour sources, made with the ffmpeg command-line tool
// (lavfi "color"), whose pictures say at a glance which source a cell of the
// mosaic shows. Header-only; needs ffmpeg (see haveTool).

#include "support/MediaProbe.h"

#include <array>
#include <string>

namespace tv::test {

struct Colour {
    const char* name;          // an ffmpeg colour name
    std::array<int, 3> rgb;    // what a decoded picture shows
};

// An MPEG-2 transport stream of `seconds` of plain `colour`, width x height.
inline void makeColourClip(const Colour& colour, const std::string& path, int width = 320, int height = 240,
                           int seconds = 120)
{
    runCommand(std::string("ffmpeg -v error -y -f lavfi -i color=c=") + colour.name + ":size=" +
               std::to_string(width) + "x" + std::to_string(height) + ":rate=25:duration=" + std::to_string(seconds) +
               " -c:v mpeg2video -b:v 300k '" + path + "'");
}

} // namespace tv::test
