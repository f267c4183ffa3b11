/*
 * Builds one picture through a filter graph and copies it out as packed yuv420p. The graph is a
 * colour source of the requested size, then one drawtext filter for each text in order, then a
 * conversion to yuv420p, then a buffersink. addFilter creates each filter, sets its options one at
 * a time and initialises it, so any failure comes back as a text naming the filter and the option.
 * The graph is held by an owning pointer and freed on every return, success or failure.
 */
#include "media/StillPicture.h"

#include "media/LibAV.h"

#include <cstdio>
#include <cstring>

namespace tv::media {

namespace {

// Only the low 24 bits are printed, as six hex digits: 0x12345678 gives "0x345678", which the
// colour options read as red, green, blue.
std::string colourText(std::uint32_t rgb)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06x", rgb & 0xffffffu);
    return buf;
}

// A filter of the graph with its options set one by one.
Result<AVFilterContext*> addFilter(AVFilterGraph* graph, const char* kind, const std::string& name,
                                   const std::vector<std::pair<const char*, std::string>>& options)
{
    const AVFilter* f = avfilter_get_by_name(kind);
    if (!f)
        return fail(std::string("the filter library has no ") + kind);
    AVFilterContext* ctx = avfilter_graph_alloc_filter(graph, f, name.c_str());
    if (!ctx)
        return fail("out of memory");
    for (const auto& [key, value] : options) {
        // AV_OPT_SEARCH_CHILDREN lets a key reach the filter's private options as well as the
        // generic ones; the first key the filter refuses ends the whole call.
        const int err = av_opt_set(ctx, key, value.c_str(), AV_OPT_SEARCH_CHILDREN);
        if (err < 0)
            return fail(std::string(kind) + " " + key + ": " + av::errorText(err));
    }
    // Initialisation comes only after every option is set, because the filter reads its options
    // when it is initialised.
    const int err = avfilter_init_str(ctx, nullptr);
    if (err < 0)
        return fail(std::string(kind) + ": " + av::errorText(err));
    return ctx;
}

} // namespace

Result<StillPicture> renderStill(int width, int height, std::uint32_t rgb, const std::vector<StillText>& texts)
{
    if (width <= 0 || height <= 0)
        return fail("no picture of " + std::to_string(width) + " x " + std::to_string(height));
    av::FilterGraphPtr graph(avfilter_graph_alloc());
    if (!graph)
        return fail("out of memory");
    // A rate of one frame per second is enough, since only one frame is ever pulled from the sink.
    auto source = addFilter(graph.get(), "color", "base",
                            {{"color", colourText(rgb)},
                             {"size", std::to_string(width) + "x" + std::to_string(height)},
                             {"rate", "1"}});
    if (!source)
        return fail(source.error());
    AVFilterContext* last = source.value();
    // Each drawtext is linked after the previous filter, so later texts are drawn over earlier
    // ones; the names text0, text1 and so on keep the instance names in the graph distinct.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const StillText& t = texts[i];
        auto text = addFilter(graph.get(), "drawtext", "text" + std::to_string(i),
                              {{"fontfile", t.fontFile},
                               {"text", t.text},
                               {"expansion", "none"},
                               {"text_shaping", "1"},
                               {"fontsize", std::to_string(t.fontSize)},
                               {"fontcolor", colourText(t.rgb)},
                               {"x", t.x},
                               {"y", t.y}});
        if (!text)
            return fail(text.error());
        if (const int err = avfilter_link(last, 0, text.value(), 0); err < 0)
            return fail("drawtext cannot be linked: " + av::errorText(err));
        last = text.value();
    }
    // Both filters are made before either is checked; when both fail, the format filter's error is
    // the one reported.
    auto format = addFilter(graph.get(), "format", "format", {{"pix_fmts", "yuv420p"}});
    auto sink = addFilter(graph.get(), "buffersink", "out", {});
    if (!format || !sink)
        return fail(format ? sink.error() : format.error());
    if (avfilter_link(last, 0, format.value(), 0) < 0 || avfilter_link(format.value(), 0, sink.value(), 0) < 0)
        return fail("the picture's filters cannot be linked");
    // Configuration negotiates formats and sizes along the links; a failure from any filter or
    // link shows up here.
    if (const int err = avfilter_graph_config(graph.get(), nullptr); err < 0)
        return fail("the picture's filters cannot be configured: " + av::errorText(err));

    av::FramePtr frame = av::makeFrame();
    if (!frame)
        return fail("out of memory");
    if (const int err = av_buffersink_get_frame(sink.value(), frame.get()); err < 0)
        return fail("no picture came out: " + av::errorText(err));
    // Guards the plane copy below, which assumes exactly this layout and size.
    if (frame->format != AV_PIX_FMT_YUV420P || frame->width != width || frame->height != height)
        return fail("the picture came out in another format");

    StillPicture out;
    out.width = width;
    out.height = height;
    // The chroma planes are half size, rounded up: width 5 and height 3 give cw 3 and ch 2, so the
    // buffer holds 15 + 2 × 6 = 27 bytes.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    out.yuv.resize(static_cast<std::size_t>(width) * height + 2 * static_cast<std::size_t>(cw) * ch);
    std::uint8_t* dst = out.yuv.data();
    const int rowBytes[3] = {width, cw, cw};
    const int rows[3] = {height, ch, ch};
    // Rows are copied one at a time because linesize may be wider than the visible row; the result
    // has no padding between rows.
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < rows[p]; ++r) {
            std::memcpy(dst, frame->data[p] + static_cast<std::ptrdiff_t>(r) * frame->linesize[p], rowBytes[p]);
            dst += rowBytes[p];
        }
    }
    return out;
}

} // namespace tv::media
