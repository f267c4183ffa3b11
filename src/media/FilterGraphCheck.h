#pragma once
// Checks a composition graph text (the -filter_complex value) before anything
// runs on it: the graph is read and configured with one picture source of
// the given size per [k:v] label, the labels bound as the encoder binds them
// (GraphInputs), exactly as the encoder will build it, so whatever the
// filters accept (a scale of 0 or -1, say) passes and whatever they refuse
// is reported with the libraries' reason. Pure; any thread.

#include "platform/Result.h"

#include <string>
#include <vector>

namespace tv::media {

struct PictureSize {
    int width = 0;
    int height = 0;
};

// inputs[k] is the size of input k's pictures (yuv420p, 25 per second).
Status checkFilterGraph(const std::string& graphText, const std::vector<PictureSize>& inputs);

} // namespace tv::media
