// The option texts a profile gives the encoder, character for character, the
// output URL rules, and the frame and wave handlers over real channels.

#include "common/Colors.h"
#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "engine/MosaicPlan.h"
#include "engine/OutputUrl.h"

#include <gtest/gtest.h>


using namespace tv;
using tv::media::checkFilterGraph;

namespace {

// The reference profile: 720 x 576 in 2 x 2 cells, two players, no main URL.
std::string referenceProfile(int audio)
{
    // Lines end in CRLF throughout, and audio becomes the [Players] Audio key. Player1 covers the
    // cell at column 0, row 0. Player2 covers column 1 over rows 0 and 1. The main picture is 360
    // x 288 at 0, 0.
    return "[Output]\r\nWidth=720\r\nHeight=576\r\nColumns=2\r\nRows=2\r\nBorder=2\r\nBorderColor=clWhite\r\n"
           "Format=-vcodec mpeg2video -b:v 3000k -acodec mp2 -f mpegts\r\n"
           "[Main]\r\nURL=\r\nWidth=360\r\nHeight=288\r\nLeft=0\r\nTop=0\r\n"
           "[Players]\r\nCount=2\r\nAudio=" +
           std::to_string(audio) +
           "\r\n[Player1]\r\nLeft=0\r\nTop=0\r\nRight=0\r\nBottom=0\r\n"
           "[Player2]\r\nLeft=1\r\nTop=0\r\nRight=1\r\nBottom=1\r\n";
}

// Reads the profile from bytes, turns BorderColor into hex text and builds the plan. If the colour
// does not convert, the failure is reported and the plan is still built with an empty colour, so
// the test goes on.
MosaicPlan planOf(const std::string& profile)
{
    const ProfileSettings s = readProfile(TMemIniFile::FromBytes(profile, IniEncoding::Utf8));
    auto color = colorTextToHex(s.borderColor, true);
    EXPECT_TRUE(color.ok());
    return MosaicPlan::build(s, color.ok() ? color.value() : "");
}

// Cells are 720/2 x 576/2 = 360 x 288, and Border=2 comes off each side. Player1 is 356 x 284 at
// 0+2, 0+2. Player2 spans two rows: 356 x 576-4 = 572 at x = 360+2 = 362, y = 2. The main picture
// [0:v] keeps 360 x 288 at 0, 0 with no border. Each overlay feeds the next through tmp0 and tmp1.
// The double spaces and the trailing space are part of the exact text.
const std::string kGraph =
    "-filter_complex \"color=size=720x576:c=0xffffff,format=rgb24 [base];[0:v]  scale=360x288 [player0];"
    "[1:v]  scale=356x284 [player1];[2:v]  scale=356x572 [player2];[base][player0]  overlay=shortest=1 "
    ":x=0:y=0 [tmp0];[tmp0][player1]  overlay=shortest=1 :x=2:y=2 [tmp1];[tmp1][player2]  "
    "overlay=shortest=1 :x=362:y=2 \" ";
const std::string kTail = "-vcodec mpeg2video -b:v 3000k -acodec mp2 -f mpegts";
// Without sound, the flushing option follows the provider tag directly.
const std::string kMeta = " -metadata service_provider=\"VornCo\" -flush_packets 0";
// The same with the sound tracks' tags between the provider and the flushing.
std::string metaWith(const std::string& tags)
{
    return " -metadata service_provider=\"VornCo\"" + tags + " -flush_packets 0";
}
const std::string kPlayer1 = " -metadata:s:a:0 title=\"Player 1\"";

} // namespace

TEST(EngineMosaicPlan, ReferenceProfileGivesTheExactOutputOptions)
{
    struct Case {
        int audio;
        std::string options;
        std::vector<int> soundInputs;
    };
    // Inputs 0 to 2 are the main picture and the two players, so sound inputs are numbered from 3.
    // One track maps 3:a, and two tracks map 3:a and 4:a. Audio=0 adds no map, no -c:a and no
    // track tags.
    const Case cases[] = {
        {1, kGraph + "-map 3:a " + kTail + " -c:a mp2" + metaWith(kPlayer1), {3}},
        {0, kGraph + kTail + kMeta, {}},
        {2, kGraph + "-map 3:a -map 4:a " + kTail + " -c:a mp2" + metaWith(kPlayer1 + " -metadata:s:a:1 title=\"Player 2\""),
         {3, 4}},
    };
    for (const auto& c : cases) {
        const MosaicPlan plan = planOf(referenceProfile(c.audio));
        EXPECT_EQ(plan.outputOptions, c.options) << "audio " << c.audio;
        EXPECT_EQ(plan.soundInputs, c.soundInputs) << "audio " << c.audio;
    }
}

// Each sound track names its player, and the profile's language when it is
// a language code; anything else never reaches the option text.
TEST(EngineMosaicPlan, SoundTracksAreTaggedWithTheirPlayerAndLanguage)
{
    // Only the lower-case three-letter code is taken. An empty value, a value carrying a quote and
    // an option, and the upper-case DEU all leave just the title tags.
    const std::pair<std::string, std::string> cases[] = {
        {"deu", kPlayer1 + " -metadata:s:a:0 language=deu -metadata:s:a:1 title=\"Player 2\" -metadata:s:a:1 language=deu"},
        {"", kPlayer1 + " -metadata:s:a:1 title=\"Player 2\""},
        {"de\" -f null", kPlayer1 + " -metadata:s:a:1 title=\"Player 2\""},
        {"DEU", kPlayer1 + " -metadata:s:a:1 title=\"Player 2\""},
    };
    for (const auto& [language, tags] : cases) {
        std::string profile = referenceProfile(2);
        // The key goes in front of the first Audio= key, in [Players], with a bare newline among
        // the CRLF lines.
        profile.insert(profile.find("Audio="), "AudioLanguage=" + language + "\n");
        EXPECT_EQ(planOf(profile).outputOptions, kGraph + "-map 3:a -map 4:a " + kTail + " -c:a mp2" + metaWith(tags))
            << language;
    }
}

TEST(EngineMosaicPlan, ReferenceProfileInputs)
{
    const MosaicPlan plan = planOf(referenceProfile(1));
    EXPECT_FALSE(plan.hasMainUrl);
    // Without a main URL, the main input is a frame input of 1 x 1.
    EXPECT_EQ(plan.mainInputOptions, "-re -f frameinput -input_type yuv -pix_fmt yuv420p -re  -r  25 -s 1x1 ");
    ASSERT_EQ(plan.players.size(), 2u);
    const MosaicPlayerPlan& p1 = plan.players[0];
    const MosaicPlayerPlan& p2 = plan.players[1];
    EXPECT_EQ(p1.input, 1);
    EXPECT_EQ(std::make_tuple(p1.width, p1.height, p1.x, p1.y), std::make_tuple(356, 284, 2, 2));
    EXPECT_EQ(std::make_tuple(p2.width, p2.height, p2.x, p2.y), std::make_tuple(356, 572, 362, 2));
    // Each player input carries its own cell size, here 356 x 284 for Player1.
    EXPECT_EQ(p1.inputOptions, "-re  -f frameinput -input_type yuv -pix_fmt yuv420p -r 25 -s 356x284");
    EXPECT_TRUE(p1.hasAudio);
    EXPECT_FALSE(p2.hasAudio);
    // With Audio=1, only the first player has sound, so soundPlayers holds its index 0.
    EXPECT_EQ(plan.soundPlayers, std::vector<int>{0});
}

TEST(EngineMosaicPlan, MainSizeOfZeroOrBelowIsTheScalersWidthAndHeight)
{
    // A positive size is written WxH. A zero or negative width or height is passed on as w:h, for
    // the scaler to resolve.
    const std::pair<const char*, const char*> cases[] = {
        {"Width=360\r\nHeight=288", "scale=360x288 [player0]"},
        {"Width=0\r\nHeight=0", "scale=0:0 [player0]"},
        {"Width=-1\r\nHeight=100", "scale=-1:100 [player0]"},
        {"Width=200\r\nHeight=-2", "scale=200:-2 [player0]"},
    };
    for (const auto& [keys, scale] : cases) {
        std::string profile = referenceProfile(0);
        // The output size is 720 x 576, so the first match is the [Main] size.
        profile.replace(profile.find("Width=360\r\nHeight=288"), 22, keys);
        const MosaicPlan plan = planOf(profile);
        EXPECT_NE(plan.graphText.find(std::string("[0:v]  ") + scale), std::string::npos) << keys << "\n"
                                                                                          << plan.graphText;
        // The graph must also pass checkFilterGraph with the input sizes that plan.inputSizes({1,
        // 1}) gives.
        EXPECT_TRUE(checkFilterGraph(plan.graphText, plan.inputSizes({1, 1})).ok()) << keys;
    }
}

TEST(EngineMosaicPlan, PlayerWithoutSectionSitsOutsideThePicture)
{
    std::string profile = referenceProfile(0);
    // The first Count=2 is the [Players] one, and the profile has no [Player3] section.
    profile.replace(profile.find("Count=2"), 7, "Count=3");
    const MosaicPlan plan = planOf(profile);
    ASSERT_EQ(plan.players.size(), 3u);
    const MosaicPlayerPlan& p3 = plan.players[2];
    // One cell large, placed at column 100, row 100.
    EXPECT_EQ(std::make_tuple(p3.width, p3.height, p3.x, p3.y), std::make_tuple(356, 284, 36002, 28802));
    // The third player is overlaid last, onto tmp2.
    EXPECT_NE(plan.outputOptions.find("[tmp2][player3]  overlay=shortest=1 :x=36002:y=28802 \" "),
              std::string::npos);
}

// Only the scheme is lower-cased: paths, stream keys and passphrases keep
// their case.
TEST(EngineOutputUrl, SchemeLowerCasedRestAsTyped)
{
    // Upper-case schemes come back lower-case, with host, path and query untouched. A path without
    // a scheme and an empty URL come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"UDP://239.1.1.1:1234/Path?Key=AbC", "udp://239.1.1.1:1234/Path?Key=AbC"},
        {"RTMP://Host/Live/StreamKEY", "rtmp://Host/Live/StreamKEY"},
        {"srt://h:9000?passphrase=SeCrEt", "srt://h:9000?passphrase=SeCrEt"},
        {"/srv/Walls/Out.ts", "/srv/Walls/Out.ts"},
        {"HTTP://0.0.0.0:8080", "http://0.0.0.0:8080"},
        {"", ""},
    };
    for (const auto& [typed, used] : cases)
        EXPECT_EQ(outputUrlAsUsed(typed), used) << typed;
}

// " -c:a mp2" follows Format when there is sound, unless Format names an
// audio codec of its own other than mp2.
TEST(EngineMosaicPlan, TheOperatorsAudioCodecStands)
{
    struct Case {
        const char* format;
        bool appended;
    };
    // -acodec mp2 and -codec:a mp2 name mp2 itself, so the default is still appended. -acodec,
    // -c:a and -c:a:0 with another codec suppress it. -c:a_whatever is not read as an audio codec
    // option.
    const Case cases[] = {
        {"-vcodec mpeg2video -b:v 3000k -acodec mp2 -f mpegts", true},
        {"-vcodec mpeg2video -f mpegts", true},
        {"-vcodec libx264 -acodec aac -f flv", false},
        {"-c:v libx264 -c:a aac -f flv", false},
        {"-c:v libx264 -c:a:0 libmp3lame -f mpegts", false},
        {"-c:v libx264 -codec:a mp2 -f mpegts", true},
        {"-c:v libx264 -c:a_whatever aac", true},
    };
    for (const auto& c : cases) {
        std::string profile = referenceProfile(1);
        // The operator's Format replaces the reference one in place.
        profile.replace(profile.find(kTail), kTail.size(), c.format);
        const MosaicPlan plan = planOf(profile);
        const std::string expected =
            kGraph + "-map 3:a " + c.format + (c.appended ? " -c:a mp2" : "") + metaWith(kPlayer1);
        EXPECT_EQ(plan.outputOptions, expected) << c.format;
    }
    // Without sound nothing is appended whatever Format says.
    EXPECT_EQ(planOf(referenceProfile(0)).outputOptions, kGraph + kTail + kMeta);
}

TEST(EngineOutputUrl, HttpPort)
{
    struct Case {
        const char* url;
        bool http;
        const char* port;
        bool number;
        const char* host;
    };
    // The port text is what follows the host's colon up to any further colon, path included:
    // 8080/live is not a number, and host:1:2 gives 1. A bare number after the scheme is read as a
    // port with an empty host. Brackets are stripped from IPv6 hosts.
    const Case cases[] = {
        {"HTTP://0.0.0.0:8080", true, "8080", true, "0.0.0.0"},
        {"http://8080", true, "8080", true, ""},
        {"http://0.0.0.0:8080/live", true, "8080/live", false, "0.0.0.0"},
        {"http://host:1:2", true, "1", true, "host"},
        {"http://", true, "", false, ""},
        {"http://127.0.0.1:8090", true, "8090", true, "127.0.0.1"},
        {"http://LocalHost:8090", true, "8090", true, "LocalHost"}, // names resolve in any case
        {"http://[::1]:8090", true, "8090", true, "::1"},
        {"http://[::]:8090", true, "8090", true, "::"},
        {"http://[::1]", true, "", false, "::1"},
        {"udp://127.0.0.1:5000", false, "", false, ""},
    };
    for (const auto& c : cases) {
        const std::string url = outputUrlAsUsed(c.url);
        EXPECT_EQ(isHttpOutput(url), c.http) << c.url;
        if (!c.http)
            continue;
        EXPECT_EQ(httpHostText(url), c.host) << c.url;
        EXPECT_EQ(httpPortText(url), c.port) << c.url;
        EXPECT_EQ(parsePort(httpPortText(url)).has_value(), c.number) << c.url;
    }
    // parsePort also refuses 70000 and -1.
    EXPECT_FALSE(parsePort("70000").has_value());
    EXPECT_FALSE(parsePort("-1").has_value());
}

TEST(EngineOutputUrl, HlsPlaylist)
{
    struct Case {
        const char* url;
        bool hls;
        const char* path;
        const char* port;
        bool accepted; // checkHttpOutputUrl
    };
    // In these cases a URL is HLS only when it is http and its path ends in .m3u8.
    // checkHttpOutputUrl refuses a path with .., an empty segment, a percent escape or a bare
    // .m3u8 name. It also refuses a port that is not a number and an http path that is not a
    // playlist. Plain http with no path is accepted.
    const Case cases[] = {
        {"HTTP://0.0.0.0:8090/hls/index.m3u8", true, "/hls/index.m3u8", "8090", true},
        {"http://[::1]:8090/a/b/wall-1.m3u8", true, "/a/b/wall-1.m3u8", "8090", true},
        {"http://0.0.0.0:8090/wall.m3u8", true, "/wall.m3u8", "8090", true},
        {"http://0.0.0.0:8090/../x.m3u8", true, "/../x.m3u8", "8090", false},
        {"http://0.0.0.0:8090/hls//x.m3u8", true, "/hls//x.m3u8", "8090", false},
        {"http://0.0.0.0:8090/h%20s/x.m3u8", true, "/h%20s/x.m3u8", "8090", false},
        {"http://0.0.0.0:8090/.m3u8", true, "/.m3u8", "8090", false},
        {"http://0.0.0.0:port/x.m3u8", true, "/x.m3u8", "port", false},
        {"http://0.0.0.0:8090/live", false, "/live", "8090", false},
        {"http://0.0.0.0:8090", false, "", "8090", true},
        {"udp://127.0.0.1:5000/x.m3u8", false, "", "", true},
    };
    for (const auto& c : cases) {
        const std::string url = outputUrlAsUsed(c.url);
        EXPECT_EQ(isHlsOutput(url), c.hls) << c.url;
        // Path, port and acceptance are checked only for http URLs, so the udp case's accepted
        // value is never compared.
        if (!isHttpOutput(url))
            continue;
        EXPECT_EQ(hlsPlaylistPath(url), c.path) << c.url;
        EXPECT_EQ(hlsPortText(url), c.port) << c.url;
        EXPECT_EQ(bool(checkHttpOutputUrl(url)), c.accepted) << c.url;
    }
    // The operator's own options come after the defaults, so they win.
    EXPECT_EQ(formatForOutput("http://0.0.0.0:8090/hls/index.m3u8", "-c:v libx264 -g 25 -f hls"),
              std::string(kHlsFormatDefaults) + "-c:v libx264 -g 25 -f hls");
    EXPECT_EQ(formatForOutput("http://0.0.0.0:8090", "-f mpegts"), "-f mpegts");
}
