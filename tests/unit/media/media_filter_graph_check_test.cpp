// The composition graph is checked as the encoder builds it: whatever the
// scale filter accepts passes (as width:height, 0 for the input's own size,
// -1/-2 to keep the aspect ratio), what it refuses comes back with the
// libraries' reason (the size syntax WxH takes neither 0 nor negatives).

#include "media/FilterGraphCheck.h"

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
