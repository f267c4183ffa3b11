/*
 * Turns the labels of a parsed graph's open inputs into task input indices. A label is rejected
 * when it names no index, names one at or past the input count, or names an input already bound.
 */
#include "media/GraphInputs.h"

#include <set>

namespace tv::media {

namespace {
// More digits than this name no input anyone has.
constexpr std::size_t kMaxIndexDigits = 6;
}

int graphInputIndex(const std::string& label)
{
    // "2:v" ends its digits at 1 with rest ":v" and gives 2. "v" has no digits and "1234567" has
    // too many, so both give -1; the digit cap keeps stoi from overflowing.
    const std::size_t digits = label.find_first_not_of("0123456789");
    const std::size_t end = digits == std::string::npos ? label.size() : digits;
    if (end == 0 || end > kMaxIndexDigits)
        return -1;
    const std::string rest = label.substr(end);
    if (!rest.empty() && rest != ":v")
        return -1;
    return std::stoi(label.substr(0, end));
}

Result<std::vector<GraphInput>> bindGraphInputs(AVFilterInOut* ins, int inputCount)
{
    std::vector<GraphInput> bound;
    std::set<int> seen;
    for (AVFilterInOut* in = ins; in; in = in->next) {
        // A pad with no name counts as the empty label, which graphInputIndex rejects.
        const std::string label = in->name ? in->name : "";
        const int k = graphInputIndex(label);
        if (k < 0)
            return fail("filter graph input [" + label + "] is not bound to an input (use [k:v])");
        if (k >= inputCount)
            return fail("filter graph input [" + label + "] names input " + std::to_string(k) + ", but there are only " +
                        std::to_string(inputCount));
        // "[0]" and "[0:v]" both name input 0, so the second one fails here.
        if (!seen.insert(k).second)
            return fail("filter graph input [" + label + "] is used twice");
        bound.push_back(GraphInput{k, in, label});
    }
    return bound;
}

} // namespace tv::media
