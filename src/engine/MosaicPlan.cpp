/*
 * Turns the profile's settings into the encoder's input numbering and option texts, and says
 * whether a profile can run. build numbers the main picture 0, the players 1 to P in profile order
 * and the sound inputs after them. Each player's geometry goes both into its own plan and into the
 * MosaicGraph whose text ends up in the output options. check returns the first problem it finds,
 * naming the key to change.
 */
#include "engine/MosaicPlan.h"

#include "common/PrintfText.h"
#include "common/ProfileKeys.h"
#include "engine/ChannelSet.h"
#include "engine/MosaicGraph.h"
#include "engine/OutputUrl.h"

namespace tv {

MosaicPlan MosaicPlan::build(const ProfileSettings& s, const std::string& borderColor)
{
    MosaicPlan plan;
    plan.hasMainUrl = !s.mainUrl.empty();
    // Without a main URL, input 0 is a dummy frame input of 1 x 1 at the composition's rate.
    if (!plan.hasMainUrl)
        plan.mainInputOptions = std::string(kDummyOptions) +
                                printfText(kDummyRateSize, MosaicGraph::kFramesPerSecond, kDummySize, kDummySize);

    MosaicGraph graph(s.mainWidth, s.mainHeight, s.mainLeft, s.mainTop);
    const int P = s.playersCount;
    const int audio = s.audio;
    // Input 0 is the main picture, so numbering starts at 1 and runs on into the sound inputs.
    int next = 1;
    for (int i = 0; i < P; ++i) {
        MosaicPlayerPlan p;
        const PlayerGeometry g = s.playerGeometry(static_cast<size_t>(i));
        p.input = next++;
        p.width = g.width;
        p.height = g.height;
        p.x = g.x;
        p.y = g.y;
        // Audio 1 gives sound only to the first player, audio 2 to every player; any other value
        // gives none.
        p.hasAudio = (audio == 1 && i == 0) || audio == 2;
        p.inputOptions = printfText(kPlayerOptions, p.width, p.height);
        graph.addPlayer(p.input, p.width, p.height, p.x, p.y);
        plan.players.push_back(std::move(p));
    }
    // The same rule as hasAudio, as a count. For example, P = 4 gives 1 for audio 1, 4 for audio 2
    // and 0 otherwise; with audio 2 and P = 3 the players take inputs 1 to 3 and the sounds 4, 5
    // and 6.
    const int soundCount = audio == 1 ? std::min(1, P) : audio == 2 ? P : 0;
    for (int i = 0; i < soundCount; ++i) {
        plan.soundPlayers.push_back(i);
        plan.soundInputs.push_back(next++);
    }
    plan.graphText = graph.graphText(s.outWidth, s.outHeight, borderColor);
    // A language that isLanguageCode rejects is passed as empty, so the track tags carry titles
    // only.
    plan.outputOptions =
        MosaicGraph::outputOptions(MosaicGraph::filterOption(plan.graphText), MosaicGraph::audioMap(plan.soundInputs),
                                   formatForOutput(outputUrlAsUsed(s.outputUrl), s.format), audio, MosaicGraph::trackTags(plan.soundPlayers, profile::isLanguageCode(s.audioLanguage) ? s.audioLanguage : ""));
    return plan;
}

std::vector<media::PictureSize> MosaicPlan::inputSizes(media::PictureSize main) const
{
    // The order follows the input numbering: main at 0, then player i at i + 1; sound inputs are
    // not listed.
    std::vector<media::PictureSize> sizes{main};
    for (const MosaicPlayerPlan& p : players)
        sizes.push_back({p.width, p.height});
    return sizes;
}

Status MosaicPlan::check(const ProfileSettings& s, const std::string& instanceName)
{
    // Tested first because the name check below uses playersCount - 1, which would be negative for
    // 0.
    if (s.playersCount < 1)
        return fail("The profile's Players Count must be at least 1, it is " + std::to_string(s.playersCount));
    if (auto ok = checkRunnable(s); !ok)
        return ok;
    // The highest player index has the most digits and so gives the longest name; for example, 10
    // players use index 9.
    const std::string longestName = ChannelSet::frameChannelName(instanceName, s.playersCount - 1);
    if (static_cast<int>(longestName.size()) > kMaxChannelName)
        return fail("Players Count " + std::to_string(s.playersCount) + " with the instance name \"" + instanceName +
                    "\" gives the channel name " + longestName +
                    ", longer than 8 characters: such a Player could not be closed");
    // A Player needs a picture of at least one pixel each way; say which
    // section is wrong rather than let the Player refuse it.
    for (int i = 0; i < s.playersCount; ++i) {
        const PlayerGeometry g = s.playerGeometry(static_cast<size_t>(i));
        if (g.width < 1 || g.height < 1)
            return fail("Player" + std::to_string(i + 1) + " is " + std::to_string(g.width) + " x " +
                        std::to_string(g.height) + " pixels: check its cells and the Output Border");
    }
    return {};
}

} // namespace tv
