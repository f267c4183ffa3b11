#include "engine/MosaicGraph.h"

#include "common/Common.h"
#include "common/PrintfText.h"

#include <sstream>

namespace tv {

MosaicGraph::MosaicGraph(int mainWidth, int mainHeight, int mainLeft, int mainTop)
    : scale_(mainWidth > 0 && mainHeight > 0
                 ? printfText("[0:v]  scale=%dx%d [player0];", mainWidth, mainHeight)
                 // The size syntax WxH refuses 0 and negatives; as width and
                 // height the scaler takes 0 for the input's own size and
                 // -1/-2 for keeping the aspect ratio.
                 : printfText("[0:v]  scale=%d:%d [player0];", mainWidth, mainHeight)),
      label_("tmp0")
{
    overlay_ = printfText("[base][player0]  overlay=shortest=1 :x=%d:y=%d [%s];", mainLeft, mainTop, label_.c_str());
}

void MosaicGraph::addPlayer(int k, int width, int height, int x, int y)
{
    const std::string next = printfText("tmp%d", k);
    scale_ += printfText("[%d:v]  scale=%dx%d [player%d];", k, width, height, k);
    overlay_ += printfText("[%s][player%d]  overlay=shortest=1 :x=%d:y=%d [%s];", label_.c_str(), k, x, y, next.c_str());
    label_ = next;
}

std::string MosaicGraph::graphText(int outWidth, int outHeight, const std::string& color) const
{
    std::string f = printfText("color=size=%dx%d:c=%s,format=rgb24 [base];", outWidth, outHeight, color.c_str()) +
                    scale_ + overlay_;
    // Only what precedes the last overlay's label stays: that output is the
    // graph's unlabeled output.
    return CutToken(f, "[" + label_ + "];");
}

std::string MosaicGraph::filterOption(const std::string& graphText)
{
    return "-filter_complex \"" + graphText + "\" ";
}

std::string MosaicGraph::audioCodecOf(const std::string& format)
{
    std::istringstream words(format);
    std::string word;
    std::string codec;
    while (words >> word) {
        const bool names = word == "-acodec" || word.rfind("-c:a", 0) == 0 || word.rfind("-codec:a", 0) == 0;
        // "-c:a" and "-c:a:0" name a codec; "-c:v" or "-c:a_x" do not.
        const std::string tail = word.substr(word.rfind(":a", std::string::npos) + 2);
        if (names && (word == "-acodec" || tail.empty() || tail[0] == ':')) {
            std::string value;
            if (words >> value)
                codec = value;
        }
    }
    return codec;
}

std::string MosaicGraph::audioMap(const std::vector<int>& soundInputs)
{
    std::string m;
    for (int k : soundInputs)
        m += printfText("-map %d:a ", k);
    return m;
}

std::string MosaicGraph::trackTags(const std::vector<int>& soundPlayers, const std::string& language)
{
    std::string t;
    for (std::size_t i = 0; i < soundPlayers.size(); ++i) {
        t += printfText(" -metadata:s:a:%d title=\"Player %d\"", static_cast<int>(i), soundPlayers[i] + 1);
        if (!language.empty())
            t += printfText(" -metadata:s:a:%d language=%s", static_cast<int>(i), language.c_str());
    }
    return t;
}

std::string MosaicGraph::outputOptions(const std::string& filterOption, const std::string& map,
                                       const std::string& formatText, int audioMode, const std::string& tags)
{
    std::string o = filterOption + map + formatText;
    // The operator's own sound codec stands (AAC for RTMP, say).
    const std::string own = audioCodecOf(formatText);
    if (audioMode > 0 && (own.empty() || own == "mp2"))
        o += kAudioCodecOption;
    o += std::string(" -metadata service_provider=\"") + kServiceProvider + "\"";
    o += tags;
    o += " -flush_packets 0";
    return o;
}

} // namespace tv
