// The composition graph is checked as the encoder builds it: whatever the
// scale filter accepts passes (as width:height, 0 for the input's own size,
// -1/-2 to keep the aspect ratio), what it refuses comes back with the
// libraries' reason (the size syntax WxH takes neither 0 nor negatives).
// Its labels are bound as the encoder's build binds them: a graph the check
// passes is one the build takes, and the other way round.

#include "media/FilterGraphCheck.h"
#include "media/TFFEncoder.h"
#include "media/TFrameInputAdapter.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace tv::media;

TEST(MediaFilterGraphCheck, MainPictureSizesAsTheScalerTakesThem)
{
    struct Case {
        const char* scale;
        bool ok;
    };
    const Case cases[] = {
        {"360x288", true}, {"0:0", true},  {"-1:100", true},      {"100:-2", true}, {"0:-1", true},
        {"1x1", true},     {"0x0", false}, {"40000x40000", false}, {"-1x100", false},
    };
    for (const Case& c : cases) {
        const std::string graph = std::string("color=size=720x576:c=0x000000,format=rgb24 [base];[0:v]  scale=") +
                                  c.scale +
                                  " [player0];[1:v]  scale=356x284 [player1];[base][player0]  overlay=shortest=1 "
                                  ":x=0:y=0 [tmp0];[tmp0][player1]  overlay=shortest=1 :x=2:y=2 ";
        const auto st = checkFilterGraph(graph, {{1, 1}, {356, 284}});
        EXPECT_EQ(st.ok(), c.ok) << c.scale << ": " << (st.ok() ? "" : st.error());
    }
}

TEST(MediaFilterGraphCheck, GraphErrorsAreNamed)
{
    EXPECT_FALSE(checkFilterGraph("[0:v] nosuchfilter", {{8, 8}}).ok());
    const auto unknown = checkFilterGraph("[3:v] null", {{8, 8}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().find("[3:v]"), std::string::npos) << unknown.error();
}

TEST(MediaFilterGraphCheck, CheckAndBuildBindLabelsAlike)
{
    struct Case {
        const char* graph;
        bool ok;
    };
    const Case cases[] = {
        {"[0:v] null", true},          {"[0] null", true},          {"[0:vx] null", false},
        {"[0:a] null", false},         {"[0:v:0] null", false},     {"[v] null", false},
        {"[-1:v] null", false},        {"[1:v] null", false},       {"[0:v][0:v] overlay", false},
    };
    tv::test::TempFolder dir{"tv_graph_labels"};
    tv::TFrameInputAdapter pic;
    for (const Case& c : cases) {
        const auto checked = checkFilterGraph(c.graph, {{16, 16}});
        tv::TFFEncoder enc;
        ASSERT_EQ(enc.AddTask(pic.FileName(), {"-f frameinput -pix_fmt yuv420p -r 25 -s 16x16"}), 0)
            << enc.LastErrMsg();
        const int built = enc.SetOutput(0, (dir.path() / "x.ts").string(),
                                        {std::string("-filter_complex \"") + c.graph + "\" -c:v mpeg2video -f mpegts"});
        EXPECT_EQ(checked.ok(), c.ok) << c.graph << ": " << (checked.ok() ? "" : checked.error());
        EXPECT_EQ(built >= 0, c.ok) << c.graph << ": " << enc.LastErrMsg();
        if (!checked.ok())
            EXPECT_NE(enc.LastErrMsg().find(checked.error()), std::string::npos)
                << c.graph << ": the check said \"" << checked.error() << "\", the build \"" << enc.LastErrMsg() << "\"";
    }
}
