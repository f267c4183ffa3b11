/*
 * Turns an output option text into an EncoderOutputSettings. parseOptionText splits the text into
 * name/value items, and each name is split from its stream specifier. A chain of comparisons then
 * sends each item to a typed field, to a container or track tag, or to privateOptions. The first
 * invalid value ends the parse with an error. Every item except the filter graph and the maps is
 * also appended to encodingKey. tagOutput later copies the collected tags onto a muxer context
 * once its streams exist.
 */
#include "media/EncoderOutputSettings.h"

extern "C" {
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include <charconv>

namespace tv::media {

namespace {

// Succeeds only when from_chars reports no error and consumed the whole text, so "", "12x" and
// out-of-range numbers fail. On "12x", out may already hold 12 when false is returned.
bool parseInt(const std::string& text, int& out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Only "v" and "v:0" count as video, so "-c:v:1 x" matches no codec branch and ends up in
// privateOptions.
bool isVideoSpec(const std::string& s) { return s == "v" || s == "v:0"; }
// rfind(..., 0) is a prefix test: "a", "a:0" and "a:1" all select the audio codec.
bool isAudioSpec(const std::string& s) { return s == "a" || s.rfind("a:", 0) == 0; }

} // namespace

Result<EncoderOutputSettings> EncoderOutputSettings::parse(std::string_view text)
{
    auto items = parseOptionText(text, outputFlagNames());
    if (!items)
        return fail(items.error());
    EncoderOutputSettings s;
    for (auto& o : items.value()) {
        const auto [name, spec] = splitStreamSpecifier(o.name);
        const std::string& v = o.value;
        // Each line is the item's name with its specifier, plus "=value" unless it is a flag. For
        // example, name "c:v" with value libx264 adds "c:v=libx264" and a newline. Options are
        // added in order, so the same options given in another order give a different key.
        if (name != "filter_complex" && name != "lavfi" && name != "map")
            s.encodingKey += o.name + (o.isFlag ? std::string() : "=" + v) + "\n";
        // Both names set the same graph; a later occurrence replaces an earlier one.
        if (name == "filter_complex" || name == "lavfi") {
            s.hasFilterComplex = true;
            s.filterComplex = v;
        } else if (name == "map") {
            // Only "k:a" with k a non-negative integer is taken: "1:a" appends 1, while "1:v",
            // "a", "-1:a" and "0:a:0" (its tail is "a:0") are rejected.
            int k = -1;
            auto colon = v.find(':');
            if (colon == std::string::npos || v.substr(colon + 1) != "a" || !parseInt(v.substr(0, colon), k) || k < 0)
                return fail("unsupported -map '" + v + "' (the form k:a is understood)");
            s.audioMaps.push_back(k);
        } else if ((name == "c" || name == "codec") && isVideoSpec(spec)) {
            s.videoCodec = v;
        } else if ((name == "c" || name == "codec") && isAudioSpec(spec)) {
            s.audioCodec = v;
        } else if ((name == "c" || name == "codec") && spec.empty()) {
            s.videoCodec = v;
            s.audioCodec = v;
        } else if (name == "vcodec") {
            s.videoCodec = v;
        } else if (name == "acodec") {
            s.audioCodec = v;
        } else if (name == "f") {
            s.format = v;
        } else if (name == "r") {
            // A rate that libav parses but whose numerator is not positive is rejected as well.
            if (av_parse_video_rate(&s.frameRate, v.c_str()) < 0 || s.frameRate.num <= 0)
                return fail("invalid frame rate '" + v + "' for -r");
        } else if (name == "s") {
            if (av_parse_video_size(&s.width, &s.height, v.c_str()) < 0)
                return fail("invalid picture size '" + v + "' for -s");
        } else if (name == "pix_fmt") {
            // av_get_pix_fmt returns AV_PIX_FMT_NONE for any name it does not know, which is
            // turned into the error.
            s.pixFmt = av_get_pix_fmt(v.c_str());
            if (s.pixFmt == AV_PIX_FMT_NONE)
                return fail("unknown pixel format '" + v + "' for -pix_fmt");
        } else if (name == "ar") {
            if (!parseInt(v, s.sampleRate) || s.sampleRate <= 0)
                return fail("invalid sample rate '" + v + "' for -ar");
        } else if (name == "ac") {
            if (!parseInt(v, s.channels) || s.channels <= 0)
                return fail("invalid channel count '" + v + "' for -ac");
        } else if (name == "metadata") {
            // eq == 0 rejects an empty key; an empty value after "=" is allowed.
            auto eq = v.find('=');
            if (eq == std::string::npos || eq == 0)
                return fail("invalid -metadata '" + v + "' (key=value expected)");
            int track = -1;
            // Only a specifier starting with "s:a:" makes a track tag: "s:a:2" tags sound track 2.
            // Any other specifier, such as "s:v:0", falls into the container metadata.
            if (spec.rfind("s:a:", 0) == 0) {
                if (!parseInt(spec.substr(4), track) || track < 0)
                    return fail("invalid -metadata:" + spec + " (s:a:N names sound track N)");
                s.trackTags.push_back({track, v.substr(0, eq), v.substr(eq + 1)});
            } else {
                s.metadata.emplace_back(v.substr(0, eq), v.substr(eq + 1));
            }
        } else if (name == "vn") {
            s.noVideo = true;
        } else if (name == "an") {
            s.noAudio = true;
        } else if (o.isFlag) {
            // -y, -n, -shortest, ...: nothing to do for a streaming output
        } else if (name == "b" && spec.empty()) {
            // the command line's -b is the video bit rate
            s.privateOptions.push_back(OptionItem{"b:v", v, false});
        } else {
            // Items are moved out of the parsed list, which is not used again after the loop.
            s.privateOptions.push_back(std::move(o));
        }
    }
    return s;
}

// Container tags are set first. Then the audio streams are collected in stream order, so track N
// is the Nth audio stream whatever video streams lie between: with streams video, audio, audio,
// track 1 is streams[2]. A tag for a track beyond the audio stream count is skipped. av_dict_set
// with flags 0 overwrites, so a later duplicate key wins.
void tagOutput(AVFormatContext* oc, const std::vector<std::pair<std::string, std::string>>& metadata,
               const std::vector<EncoderOutputSettings::TrackTag>& trackTags)
{
    for (const auto& [k, v] : metadata)
        av_dict_set(&oc->metadata, k.c_str(), v.c_str(), 0);
    std::vector<AVStream*> tracks;
    for (unsigned i = 0; i < oc->nb_streams; ++i)
        if (oc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            tracks.push_back(oc->streams[i]);
    for (const auto& t : trackTags)
        if (t.audioTrack < static_cast<int>(tracks.size()))
            av_dict_set(&tracks[t.audioTrack]->metadata, t.key.c_str(), t.value.c_str(), 0);
}

} // namespace tv::media
