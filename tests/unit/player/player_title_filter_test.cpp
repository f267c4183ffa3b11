// The Player's filter texts: byte for byte where the title is plain, and
// accepted by the real filter library whatever the title holds.
#include "media/FilterChain.h"
#include "player/TitleFilter.h"
#include "player/TitleFont.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tv {
namespace {

// The same values that ParsePlayerArguments yields for the example command line in the command
// line test. Size and opacity are already in their read-back forms, "20" and "0.8".
TPlayerArguments exampleArguments()
{
    TPlayerArguments a;
    a.OutWidth = 638;
    a.OutHeight = 358;
    a.TVTitle = "Sport News";
    a.FontName = "tahoma";
    a.FontSize = "20";
    a.FontColor = "0xffffff";
    a.TitlePos = 1;
    a.TitleOffset = 1;
    a.TitleTranspParent = "0";
    a.Backcolor = "0x000000";
    a.Alpha = "0.8";
    return a;
}

// The whole picture filter is a scale step, then one drawtext step. Position 1 with offset 1 gives
// x=h/11:y=h-text_h. A TitleTranspParent of "0" adds the box with colour@alpha. The border colour
// 2F4F4F comes from the title colour 0xffffff. The scale-only text is exactly the first step.
TEST(PlayerTitleFilter, ExampleByteForByte)
{
    EXPECT_EQ(VideoFilterText(exampleArguments(), "fonts/tahoma.ttf"),
              "scale=w=638:h=358 ,drawtext=text_shaping=1:fontfile='fonts/tahoma.ttf':fontsize=20:"
              "fontcolor=0xffffff:text='Sport News':x=h/11:y=h-text_h:box=1 :boxcolor=0x000000@0.8 "
              ":boxborderw=3:borderw=1:bordercolor=2F4F4F");
    EXPECT_EQ(ScaleOnlyFilterText(exampleArguments()), "scale=w=638:h=358");
    EXPECT_EQ(std::string(kAudioFilterText), "aformat=sample_fmts=s16:channel_layouts=stereo:sample_rates=48000");
}

// Even positions put the title at the top (y=0) and odd ones at the bottom. Positions 0 and 1 are
// at the left, 2 and 3 centred, and 4 and 5 at the right. Position 6 and anything else, such as 7
// or -1, is centred both ways. An offset replaces only an edge that would be 0, with
// h/(12-offset): offset 5 gives h/(12-5)=h/7. Offsets are held to the range 0 to 10.
TEST(PlayerTitleFilter, PositionsAndOffsets)
{
    struct Case {
        int pos, offset;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, ":x=0:y=0"},
        {1, 0, ":x=0:y=h-text_h"},
        {2, 0, ":x=(w-text_w)/2:y=0"},
        {3, 0, ":x=(w-text_w)/2:y=h-text_h"},
        {4, 0, ":x=(w-text_w):y=0"},
        {5, 0, ":x=(w-text_w):y=h-text_h"},
        {6, 0, ":x=(w-text_w)/2:y=(h-text_h)/2"},
        {7, 0, ":x=(w-text_w)/2:y=(h-text_h)/2"},
        {-1, 0, ":x=(w-text_w)/2:y=(h-text_h)/2"},
        {0, 1, ":x=h/11:y=h/11"},
        {0, 10, ":x=h/2:y=h/2"},
        {0, -3, ":x=0:y=0"},
        {0, 12, ":x=h/2:y=h/2"}, // beyond the profile's range: held at 10
        {1, 1, ":x=h/11:y=h-text_h"},
        {4, 5, ":x=(w-text_w):y=h/7"},
        {3, 5, ":x=(w-text_w)/2:y=h-text_h"},
        {6, 9, ":x=(w-text_w)/2:y=(h-text_h)/2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titlePositionText(c.pos, c.offset), c.text) << c.pos << "/" << c.offset;
}

// Only the text "1" leaves the box out; "0", "true" and an empty value all draw it. Border colours
// follow the cases: a title colour channel at ff becomes 2F for red and 4F for green and blue, and
// a channel at 00 stays 00. A colour that is not 0xRRGGBB, such as "white", gives 000000.
TEST(PlayerTitleFilter, BoxAndBorder)
{
    EXPECT_EQ(titleBoxText("1", "0x000000", "0.8"), "");
    EXPECT_EQ(titleBoxText("0", "0x112233", "1"), ":box=1 :boxcolor=0x112233@1 :boxborderw=3");
    EXPECT_EQ(titleBoxText("true", "0x000000", "0.5"), ":box=1 :boxcolor=0x000000@0.5 :boxborderw=3");
    EXPECT_EQ(titleBoxText("", "0x000000", "0.5"), ":box=1 :boxcolor=0x000000@0.5 :boxborderw=3");

    const std::pair<const char*, const char*> borders[] = {
        {"0xffffff", "2F4F4F"}, {"0x00ff00", "004F00"}, {"0xff0000", "2F0000"},
        {"0x000000", "000000"}, {"white", "000000"},
    };
    for (auto [colour, border] : borders)
        EXPECT_EQ(titleBorderColor(colour), border) << colour;
}

// Up to 254 bytes pass unchanged. A 255-byte title is cut to 254. A 300-byte title is dropped
// entirely rather than cut. A cut never splits a UTF-8 letter.
TEST(PlayerTitleFilter, TitleLengthLimit)
{
    EXPECT_EQ(limitTitleBytes(std::string(254, 'a')), std::string(254, 'a'));
    EXPECT_EQ(limitTitleBytes(std::string(255, 'a')), std::string(254, 'a'));
    EXPECT_EQ(limitTitleBytes(std::string(300, 'a')), "");
    // 253 ASCII bytes and one two-byte letter: the letter goes whole.
    EXPECT_EQ(limitTitleBytes(std::string(253, 'a') + "\xC3\xA9"), std::string(253, 'a'));
    TPlayerArguments a = exampleArguments();
    // The drawtext text becomes empty instead of the step being left out.
    EXPECT_NE(BuildTitleFilter(a, "f.ttf", std::string(300, 'a')).find(":text='':"), std::string::npos);
}

// Builds the picture graph for a title in the real filter library and runs
// one picture through it.
Status filterWithTitle(const std::string& title)
{
    TPlayerArguments a = exampleArguments();
    // The output is smaller than the 320x240 input, so the size check after the pull proves the
    // scale step ran.
    a.OutWidth = 160;
    a.OutHeight = 120;
    a.TVTitle = title;
    av::FramePtr frame = av::makeFrame();
    frame->width = 320;
    frame->height = 240;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->pts = 0;
    // The frame needs real planes before it can be pushed. A failure here is reported as its own
    // error, not as a graph fault.
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return fail("no picture buffer");
    media::FilterChain chain(media::FilterChain::Kind::Video);
    // The fallback font is used so the result does not depend on which fonts are installed. Frames
    // are timed at 1/25 s.
    Status st = chain.build(VideoFilterText(a, kFallbackFontFile), frame.get(), AVRational{1, 25});
    if (!st)
        return st;
    if (int err = chain.push(frame.get()); err < 0)
        return fail("push: " + av::errorText(err));
    av::FramePtr out = av::makeFrame();
    if (int err = chain.pull(out.get()); err < 0)
        return fail("pull: " + av::errorText(err));
    // A pulled frame of any other size means the graph ran but ignored the scale.
    if (out->width != 160 || out->height != 120)
        return fail("wrong size");
    return {};
}

// The titles hold quotes, colons, percent signs, backslashes, brackets, commas, semicolons and
// non-ASCII letters, all characters the filter graph or drawtext read specially. Each title must
// still build and run.
TEST(PlayerTitleFilter, AnyTitleGivesAGraphTheLibraryAccepts)
{
    if (!std::filesystem::exists(kFallbackFontFile))
        GTEST_SKIP() << "no " << kFallbackFontFile;
    for (const char* title : {"Sport News", "", "News: 24", "Bob's", "100% Hits", "a\\b", "[x],y;z", "«Канал» 1"}) {
        Status st = filterWithTitle(title);
        EXPECT_TRUE(st.ok()) << title << ": " << (st.ok() ? "" : st.error());
    }
}

TEST(PlayerTitleFilter, FontLookupOrderAndFallback)
{
    namespace fs = std::filesystem;
    const test::TempFolder folder("tv_player_fonts");
    const fs::path& dir = folder.path();
    // Both "fonts" and "Fonts" are created, so on a case-sensitive file system they are two
    // folders and the lookup order between them can be checked.
    fs::create_directories(dir / "fonts");
    fs::create_directories(dir / "Fonts");
    fs::create_directories(dir / "prog" / "Fonts");
    std::ofstream(dir / "fonts" / "a.ttf") << "x";
    std::ofstream(dir / "Fonts" / "a.ttf") << "x";
    std::ofstream(dir / "Fonts" / "b.ttf") << "x";
    std::ofstream(dir / "prog" / "Fonts" / "c.ttf") << "x";
    const fs::path before = fs::current_path();
    // The folder lookups are relative, so the current directory is moved into the temp folder. It
    // is restored after the cases.
    fs::current_path(dir);
    const std::string prog = (dir / "prog").string() + "/";
    std::ofstream(dir / "fonts" / "dejavuserif.ttf") << "x";
    // The cases for installed fonts only run when both the fallback file and an installed DejaVu
    // Sans can be found.
    const bool dejaVu = fs::exists(kFallbackFontFile) && installedFontFile("dejavusans").has_value();
    struct Case {
        std::string name;
        std::string path; // "*X": ends with X
        bool fallback;
    };
    // "a" exists in both "fonts" and "Fonts", and the lowercase folder wins. "b" is only in
    // "Fonts". "c" is only in the program folder that is passed as the second argument.
    const Case cases[] = {
        {"a", "fonts/a.ttf", false},
        {"b", "Fonts/b.ttf", false},
        {"c", prog + "Fonts/c.ttf", false},
        // A file of the folders comes before an installed font of that name.
        {"dejavuserif", "fonts/dejavuserif.ttf", false},
        // Installed fonts, by family or full name, blanks and case ignored.
        {"dejavusans", "*/DejaVuSans.ttf", false},
        {"dejavusansmono", "*/DejaVuSansMono.ttf", false},
        {"dejavusansbold", "*/DejaVuSans-Bold.ttf", false},
        {"nosuchfont", kFallbackFontFile, true},
        // A name that fontconfig would read as a pattern with properties.
        {"dejavusans:style=bold", kFallbackFontFile, true},
        {"", kFallbackFontFile, true},
    };
    for (const Case& c : cases) {
        if (!dejaVu && c.path.starts_with("*"))
            continue;
        const TitleFont font = findTitleFont(c.name, prog + "Fonts/");
        if (c.path.starts_with("*"))
            EXPECT_TRUE(font.path.ends_with(c.path.substr(1))) << c.name << " -> " << font.path;
        else
            EXPECT_EQ(font.path, c.path) << c.name;
        EXPECT_EQ(font.fallback, c.fallback) << c.name;
    }
    fs::current_path(before);
    // The skip is reported after the folder cases have run, so they are checked either way.
    if (!dejaVu)
        GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core): installed fonts were not looked up";
}

} // namespace
} // namespace tv
