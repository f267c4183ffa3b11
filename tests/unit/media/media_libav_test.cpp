// The run-time check of the linked FFmpeg libraries.

#include "media/LibAVLoader.h"

#include <gtest/gtest.h>

using namespace tv;

TEST(MediaLibAV, LibraryVersionsAreChecked)
{
    const auto linked = linkedLibraryVersions();
    ASSERT_EQ(linked.size(), 6u);
    EXPECT_TRUE(checkLibraryVersions(linked).ok());
    std::string error = "unset";
    EXPECT_TRUE(LoadLibAV(MediaComponent::Encoder, &error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(LoadLibAV(MediaComponent::Player, &error));
    EXPECT_TRUE(LoadLibAV(MediaComponent::Other));

    const LibraryVersion mismatch[] = {
        {"libavformat", 60, 60},
        {"libavcodec", 60, 61},
        {"libswscale", 7, 6},
    };
    const Status s = checkLibraryVersions(mismatch);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("libavcodec has major version 61, the program was built for 60"), std::string::npos);
    EXPECT_NE(s.error().find("libswscale"), std::string::npos);
    EXPECT_EQ(s.error().find("libavformat"), std::string::npos);
}
