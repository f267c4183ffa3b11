#pragma once
// MosaicPlan: what a profile asks of the encoder, worked out before anything
// starts: the input options of the main picture, of every player slot and of
// every sound input, in the order the encoder numbers them (0 the main
// picture, 1 .. P the players, then the sound), each player's size, place and
// sound, and the output option text with the composition graph; and whether
// a profile can run at all. Pure functions of the profile's settings, the
// base colour and the instance name; any thread.

#include "common/ProfileSettings.h"
#include "platform/Result.h"
#include "media/FilterGraphCheck.h"

#include <string>
#include <vector>

namespace tv {

struct MosaicPlayerPlan {
    int input = 0;              // encoder input index of the player's slot
    int width = 0, height = 0;  // pixels
    int x = 0, y = 0;           // place on the wall
    bool hasAudio = false;
    std::string inputOptions;
};

struct MosaicPlan {
    static constexpr const char* kDummyOptions = "-re -f frameinput -input_type yuv -pix_fmt yuv420p ";
    static constexpr const char* kDummyRateSize = "-re  -r  %d -s %dx%d ";
    static constexpr int kDummySize = 1;
    static constexpr const char* kPlayerOptions = "-re  -f frameinput -input_type yuv -pix_fmt yuv420p -r 25 -s %dx%d";
    static constexpr const char* kWaveOptions = "-re -f waveinput -ar 48000 -ac 2  -sample_fmt s16 ";

    bool hasMainUrl = false;
    std::string mainInputOptions;        // for the dummy input when there is no main URL
    std::vector<MosaicPlayerPlan> players;
    std::vector<int> soundPlayers;       // player indexes whose sound is an input, in order
    std::vector<int> soundInputs;        // their encoder input indexes
    std::string graphText;               // the composition graph (the -filter_complex value)
    std::string outputOptions;

    // A frame channel name, and with it a Player's mailbox name, has at most
    // this many characters.
    static constexpr int kMaxChannelName = 8;

    // What a run needs before anything starts: at least one player, a grid
    // and sources to divide by, channel names that fit a mailbox, players of
    // at least one pixel each way. The main picture's size is the
    // composition graph's business (checkFilterGraph). The error names the
    // key to mend.
    static Status check(const ProfileSettings& settings, const std::string& instanceName);

    // borderColor: FFmpeg colour syntax ("0xffffff").
    static MosaicPlan build(const ProfileSettings& settings, const std::string& borderColor);

    // The picture size of every encoder input of the graph, the main
    // picture's (known once it is open) first.
    std::vector<media::PictureSize> inputSizes(media::PictureSize main) const;
};

} // namespace tv
