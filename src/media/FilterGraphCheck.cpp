/*
 * Reads the composition text into a graph that is built only to be checked, binds its open inputs
 * with bindGraphInputs, feeds each one from a buffer source of that input's size, ends each open
 * output in a buffersink and configures the graph. The first failure is returned with libav's
 * reason. The graph and the parse's in/out lists are freed by their handles on every return.
 */
#include "media/FilterGraphCheck.h"

#include "media/GraphInputs.h"
#include "media/LibAV.h"

#include <cstdio>

namespace tv::media {

Status checkFilterGraph(const std::string& graphText, const std::vector<PictureSize>& inputs)
{
    av::FilterGraphPtr graph(avfilter_graph_alloc());
    if (!graph)
        return fail("out of memory");
    AVFilterInOut* ins = nullptr;
    AVFilterInOut* outs = nullptr;
    int err = avfilter_graph_parse2(graph.get(), graphText.c_str(), &ins, &outs);
    // The guards are taken before err is checked, so lists left by a failed parse are freed too.
    av::FilterInOutPtr insGuard(ins), outsGuard(outs);
    if (err < 0)
        return fail("the composition graph cannot be read: " + av::errorText(err));
    auto bound = bindGraphInputs(ins, static_cast<int>(inputs.size()));
    if (!bound)
        return fail(bound.error());
    for (const GraphInput& in : bound.value()) {
        const int k = in.input;
        char args[160];
        // Pictures are yuv420p at 25 per second, with timestamps counted in microseconds. 160
        // bytes fits the fixed text plus two int sizes and the format number.
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:frame_rate=25/1",
                      inputs[k].width, inputs[k].height, static_cast<int>(AV_PIX_FMT_YUV420P));
        AVFilterContext* src = nullptr;
        // Each source is named after its input, so [2:v] is fed by "in2".
        err = avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), ("in" + std::to_string(k)).c_str(),
                                           args, nullptr, graph.get());
        if (err < 0)
            return fail("input " + std::to_string(k) + " of " + std::to_string(inputs[k].width) + " x " +
                        std::to_string(inputs[k].height) + ": " + av::errorText(err));
        err = avfilter_link(src, 0, in.pad->filter_ctx, in.pad->pad_idx);
        if (err < 0)
            return fail("input " + std::to_string(k) + " cannot be linked: " + av::errorText(err));
    }
    int n = 0;
    for (AVFilterInOut* o = outs; o; o = o->next) {
        AVFilterContext* sink = nullptr;
        err = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"),
                                           ("out" + std::to_string(n++)).c_str(), nullptr, nullptr, graph.get());
        if (err < 0)
            return fail("buffersink: " + av::errorText(err));
        // Unlabelled outputs would leave pads open, which configuration refuses; each gets its own
        // sink named out0, out1 and so on.
        err = avfilter_link(o->filter_ctx, o->pad_idx, sink, 0);
        if (err < 0)
            return fail("the composition graph's output cannot be linked: " + av::errorText(err));
    }
    // Filters check the sizes and formats that reach them only here, so a scale the filters refuse
    // is reported at this step.
    err = avfilter_graph_config(graph.get(), nullptr);
    if (err < 0)
        return fail("the composition graph cannot be configured: " + av::errorText(err));
    return {};
}

} // namespace tv::media
