#pragma once
// The inputs a composition graph text reads: each open input of a parsed
// graph is labelled [k:v] (or [k]) for the picture of the task's input k.
// The early check of a profile's graph and the encoder's real build bind the
// labels here, so that what one accepts the other accepts too. Pure; any
// thread.

#include "media/LibAV.h"
#include "platform/Result.h"

#include <string>
#include <vector>

namespace tv::media {

struct GraphInput {
    int input = -1;                 // the task's input index k
    AVFilterInOut* pad = nullptr;   // the graph's open input it feeds
    std::string label;              // as written, without brackets
};

// The input index a label names: "k" or "k:v" with k a decimal number;
// -1 for anything else.
int graphInputIndex(const std::string& label);

// Every open input of `ins` (as avfilter_graph_parse2 leaves them) bound to
// one of `inputCount` inputs; an unlabelled or unknown label, an index out of
// range or an input read twice is an error that names the label.
Result<std::vector<GraphInput>> bindGraphInputs(AVFilterInOut* ins, int inputCount);

} // namespace tv::media
