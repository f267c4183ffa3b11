// The Player's command line on both sides: what the engine writes and what
// the Player reads back.
#include "playerlink/PlayerCommandLine.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// There are fifteen arguments in a fixed order. The URL, title and font are single-quoted with
// blanks sent as %20. Has-audio is -1 for yes. The size and opacity are indexes, and the colours
// are hex.
std::vector<std::string> exampleArgs()
{
    return {"0", "'D:\\Video\\Sport%20News.ts'", "MFile0", "-1", "638", "358", "'Sport%20News'", "'tahoma'", "3",
            "0xFFFFFF", "1", "1", "0", "0x000000", "8"};
}

// Reading strips the quotes and decodes %20. It turns has-audio -1 into true, size index 3 into
// "20" and opacity 8 into "0.8", and lowercases the hex colours.
TEST(PlayerCommandLine, ExampleIsReadAsTheTableSays)
{
    Result<TPlayerArguments> r = ParsePlayerArguments(exampleArgs());
    ASSERT_TRUE(r.ok()) << r.error();
    const TPlayerArguments& a = r.value();
    EXPECT_EQ(a.PlayerIndex, 0);
    EXPECT_EQ(a.URL, "D:\\Video\\Sport News.ts");
    EXPECT_EQ(a.MFile, "MFile0");
    EXPECT_TRUE(a.HasAudio);
    EXPECT_EQ(a.OutWidth, 638);
    EXPECT_EQ(a.OutHeight, 358);
    EXPECT_EQ(a.TVTitle, "Sport News");
    EXPECT_EQ(a.FontName, "tahoma");
    EXPECT_EQ(a.FontSize, "20");
    EXPECT_EQ(a.FontColor, "0xffffff");
    EXPECT_EQ(a.TitlePos, 1);
    EXPECT_EQ(a.TitleOffset, 1);
    EXPECT_EQ(a.TitleTranspParent, "0");
    EXPECT_EQ(a.Backcolor, "0x000000");
    EXPECT_EQ(a.Alpha, "0.8");
}

// Each case changes one argument of the example and reads back one field. The title decodes %20
// once only, so %2520 stays as it is, and a lone quote gives an empty title. The font also loses
// its blanks and case. The size is 8+4*index (3 gives 20, -1 gives 4, 99 gives 404), and text or
// an empty value reads as "12". Opacity is counted in tenths.
TEST(PlayerCommandLine, SingleArgumentConversions)
{
    struct Case {
        int index; // argument position, from 0
        std::string value;
        std::string field;
        std::string expected;
    };
    const Case cases[] = {
        {6, "'A%20title%2520x'", "title", "A title%2520x"},
        {6, "'100%2025'", "title", "100 25"},
        {6, "''", "title", ""},
        {6, "'", "title", ""},
        {7, "'Times%20New%20Roman'", "font", "timesnewroman"},
        {7, "'DejaVu Sans'", "font", "dejavusans"},
        {8, "x", "size", "12"},
        {8, "0", "size", "8"},
        {8, "9", "size", "44"},
        {8, "", "size", "12"},
        {14, "1", "alpha", "0.1"},
        {14, "10", "alpha", "1"},
        {14, "5", "alpha", "0.5"},
        {14, "0", "alpha", "0"},
        {10, "0", "pos", "0"},
        {10, "6", "pos", "6"},
        {11, "0", "offset", "0"},
        {11, "10", "offset", "10"},
        {11, "11", "offset", "11"}, // drawn as 10
        {8, "99", "size", "404"},
        {8, "-1", "size", "4"}, // the designer's "no size chosen"
        {8, "12", "size", "56"},
        {3, "-1", "audio", "1"},
        {3, "0", "audio", "0"},
        {9, "0x00FF00", "colour", "0x00ff00"},
        {13, "0xABCDEF", "back", "0xabcdef"},
        {13, "0xabcdef", "back", "0xabcdef"},
        {4, "1", "width", "1"},
        {4, "3840", "width", "3840"}, // 3840 x 358 fits easily
        {1, "'udp://127.0.0.1:1234?pkt_size=1316'", "url", "udp://127.0.0.1:1234?pkt_size=1316"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = exampleArgs();
        args[c.index] = c.value;
        Result<TPlayerArguments> r = ParsePlayerArguments(args);
        ASSERT_TRUE(r.ok()) << c.value << ": " << r.error();
        const TPlayerArguments& a = r.value();
        std::string got;
        if (c.field == "title") got = a.TVTitle;
        else if (c.field == "font") got = a.FontName;
        else if (c.field == "size") got = a.FontSize;
        else if (c.field == "alpha") got = a.Alpha;
        else if (c.field == "pos") got = std::to_string(a.TitlePos);
        else if (c.field == "offset") got = std::to_string(a.TitleOffset);
        else if (c.field == "audio") got = a.HasAudio ? "1" : "0";
        else if (c.field == "colour") got = a.FontColor;
        else if (c.field == "back") got = a.Backcolor;
        else if (c.field == "url") got = a.URL;
        else if (c.field == "width") got = std::to_string(a.OutWidth);
        // Cases count arguments from 0, but messages count from 1, hence the +1.
        EXPECT_EQ(got, c.expected) << "argument " << c.index + 1 << " = " << c.value;
    }
}

// Each message names the argument from 1 and its role. Has-audio takes only -1 or 0. Width and
// height must be 1 or more, and too large for an int counts as not an integer. Their product must
// fit the frame block: 3840 x 358 fits but 3840 x 1738 does not. A size within the block can still
// be refused by the media libraries. Colours need "0x" and exactly six hex digits.
TEST(PlayerCommandLine, EachArgumentIsCheckedAgainstItsRange)
{
    struct Case {
        std::vector<std::pair<int, std::string>> set; // argument index (from 0), value
        std::string error;
    };
    const Case cases[] = {
        {{{0, "x"}}, "Argument 1 (player index): 'x' is not a valid integer value"},
        {{{0, "-1"}}, "Argument 1 (player index): '-1' is out of range (0 or more)"},
        {{{3, "7"}}, "Argument 4 (has-audio): '7' is not -1 or 0"},
        {{{3, "1"}}, "Argument 4 (has-audio): '1' is not -1 or 0"},
        {{{3, "true"}}, "Argument 4 (has-audio): 'true' is not -1 or 0"},
        {{{4, "0"}}, "Argument 5 (width): '0' is out of range (1 or more)"},
        {{{5, "-358"}}, "Argument 6 (height): '-358' is out of range (1 or more)"},
        {{{4, ""}}, "Argument 5 (width): '' is not a valid integer value"},
        {{{5, "12a"}}, "Argument 6 (height): '12a' is not a valid integer value"},
        {{{4, "2147483648"}}, "Argument 5 (width): '2147483648' is not a valid integer value"},
        {{{4, "2147483647"}},
         "Arguments 5 and 6 (width and height): 2147483647 x 358 does not fit the frame block of 10000000 bytes"},
        {{{4, "100000"}, {5, "100000"}},
         "Arguments 5 and 6 (width and height): 100000 x 100000 does not fit the frame block of 10000000 bytes"},
        {{{4, "3840"}, {5, "1738"}},
         "Arguments 5 and 6 (width and height): 3840 x 1738 does not fit the frame block of 10000000 bytes"},
        {{{4, "1"}, {5, "5000000"}},
         "Arguments 5 and 6 (width and height): 1 x 5000000 is not a picture size the media libraries take"},
        {{{8, "-2"}}, "Argument 9 (size index): '-2' is out of range (-1 to 99)"},
        {{{8, "2147483647"}}, "Argument 9 (size index): '2147483647' is out of range (-1 to 99)"},
        {{{9, "0xZZZ"}}, "Argument 10 (title colour): '0xZZZ' is not a colour 0xRRGGBB"},
        {{{9, "0xFFFFFF0"}}, "Argument 10 (title colour): '0xFFFFFF0' is not a colour 0xRRGGBB"},
        {{{9, "FFFFFF"}}, "Argument 10 (title colour): 'FFFFFF' is not a colour 0xRRGGBB"},
        {{{9, "clWhite"}}, "Argument 10 (title colour): 'clWhite' is not a colour 0xRRGGBB"},
        {{{13, "0x-12345"}}, "Argument 14 (box colour): '0x-12345' is not a colour 0xRRGGBB"},
        {{{10, "99"}}, "Argument 11 (title position): '99' is out of range (0 to 6)"},
        {{{10, "-1"}}, "Argument 11 (title position): '-1' is out of range (0 to 6)"},
        {{{10, "x"}}, "Argument 11 (title position): 'x' is not a valid integer value"},
        {{{11, "-1"}}, "Argument 12 (title offset): '-1' is out of range (0 or more)"},
        {{{11, ""}}, "Argument 12 (title offset): '' is not a valid integer value"},
        {{{14, "-4"}}, "Argument 15 (box opacity): '-4' is out of range (0 to 10)"},
        {{{14, "11"}}, "Argument 15 (box opacity): '11' is out of range (0 to 10)"},
        {{{14, "0.8"}}, "Argument 15 (box opacity): '0.8' is not a valid integer value"},
        // A value is shown on one line, and not at any length.
        {{{10, "1\nforged line"}}, "Argument 11 (title position): '1?forged line' is not a valid integer value"},
        {{{14, std::string(100, '9')}},
         "Argument 15 (box opacity): '" + std::string(80, '9') + "...' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = exampleArgs();
        for (const auto& [index, value] : c.set)
            args[index] = value;
        Result<TPlayerArguments> r = ParsePlayerArguments(args);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    // With fewer than fifteen arguments, the error is only "ParamCount:" and the count.
    std::vector<std::string> few = exampleArgs();
    few.pop_back();
    Result<TPlayerArguments> r = ParsePlayerArguments(few);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "ParamCount:14");
    EXPECT_EQ(ParsePlayerArguments({}).error(), "ParamCount:0");
    // Arguments after the fifteenth never refuse the start, whatever they hold.
    std::vector<std::string> more = exampleArgs();
    more.push_back("0xZZZ");
    more.push_back("-4");
    EXPECT_TRUE(ParsePlayerArguments(more).ok());
}

// The engine side turns the colour names clWhite and clBlack into 0xFFFFFF and 0x000000. It quotes
// the title with %20 for blanks, and passes the size, position, offset and opacity through. The
// result is exactly the example.
TEST(PlayerCommandLine, EngineWritesTheExampleAndThePlayerReadsItBack)
{
    PlayerLaunch l;
    l.index = 0;
    l.url = "D:\\Video\\Sport News.ts";
    l.channelName = "MFile0";
    l.hasAudio = true;
    l.width = 638;
    l.height = 358;
    l.title = "Sport News";
    l.font = "tahoma";
    l.size = "3";
    l.colour = "clWhite";
    l.position = "1";
    l.offset = "1";
    l.transparent = "0";
    l.backColour = "clBlack";
    l.alpha = "8";
    Result<std::vector<std::string>> args = EncodePlayerArguments(l);
    ASSERT_TRUE(args.ok()) << args.error();
    EXPECT_EQ(args.value(), exampleArgs());

    l.hasAudio = false;
    l.title = "Bob's  News";
    // "255" gives 0xFF0000, so a numeric colour's lowest byte is written as red. "$00FF0000" is
    // read the same way: its FF byte is the third from the right and lands as blue, 0x0000FF.
    l.colour = "255"; // a number: red in the lowest byte
    l.backColour = "$00FF0000";
    args = EncodePlayerArguments(l);
    ASSERT_TRUE(args.ok()) << args.error();
    EXPECT_EQ(args.value()[3], "0");
    // Each apostrophe inside the quotes is doubled, and each blank becomes its own %20.
    EXPECT_EQ(args.value()[6], "'Bob''s%20%20News'");
    EXPECT_EQ(args.value()[9], "0xFF0000");
    EXPECT_EQ(args.value()[13], "0x0000FF");
    Result<TPlayerArguments> back = ParsePlayerArguments(args.value());
    ASSERT_TRUE(back.ok());
    EXPECT_FALSE(back.value().HasAudio);
    // Reading back does not undouble the apostrophe.
    EXPECT_EQ(back.value().TVTitle, "Bob''s  News"); // only the outer quotes go

    l.colour = "not a colour";
    // A colour that can't be read fails the whole encoding.
    EXPECT_FALSE(EncodePlayerArguments(l).ok());
}

TEST(PlayerCommandLine, LightDecodingTravelsAsAnOptionalSixteenthArgument)
{
    PlayerLaunch l;
    l.url = "udp://@239.1.1.1:1234";
    l.channelName = "MFile0";
    l.width = 360;
    l.height = 288;
    l.colour = "clWhite";
    l.backColour = "clBlack";
    l.size = "1";
    l.position = "1";
    l.offset = "1";
    l.transparent = "1";
    l.alpha = "10";
    struct Case {
        std::int32_t percent;
        size_t arguments;
        std::int32_t readBack;
    };
    // A percent of 0 sends no sixteenth argument. A percent from 1 to 100 sends it. Anything
    // higher is sent as 100, so 250 reads back as 100.
    const Case cases[] = {{0, 15, 0}, {50, 16, 50}, {100, 16, 100}, {250, 16, 100}};
    for (const Case& c : cases) {
        l.lightDecoding = c.percent;
        auto args = EncodePlayerArguments(l);
        ASSERT_TRUE(args.ok()) << args.error();
        EXPECT_EQ(args.value().size(), c.arguments) << c.percent;
        auto back = ParsePlayerArguments(args.value());
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back.value().LightDecoding, c.readBack) << c.percent;
    }
    // A sixteenth that is no percent leaves the decoding full.
    for (const char* odd : {"-4", "101", "0xZZZ", ""}) {
        std::vector<std::string> args = exampleArgs();
        args.push_back(odd);
        auto back = ParsePlayerArguments(args);
        ASSERT_TRUE(back.ok()) << odd;
        EXPECT_EQ(back.value().LightDecoding, 0) << odd;
    }
}

} // namespace
} // namespace tv
