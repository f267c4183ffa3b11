// The designer's layout files: what is saved reads back byte for byte, and
// files that are missing, damaged or of another kind are errors, never a
// half-applied layout.

#include "designer/DockLayoutFile.h"

#include "support/TempFolder.h"
#include "support/WholeFile.h"

#include <gtest/gtest.h>

using namespace tv;

// save wraps the bytes in an XML root carrying a version and a base64 State element, and load must
// return exactly the bytes saved, checked here with a binary state.
TEST(DesignerLayoutFile, SavedStateReadsBack)
{
    test::TempFolder dir("tv_layout");
    const QString path = QString::fromStdString(dir.file("current.xml"));
    QByteArray state;
    // Casting i times 7 to char wraps modulo 256, and because 7 is odd the first 256 steps give
    // every byte value once, so zero and high bytes go through the encoding too.
    for (int i = 0; i < 600; ++i)
        state.append(static_cast<char>(i * 7));
    ASSERT_TRUE(DockLayoutFile::save(path, state).ok());
    const std::string text = test::readBytes(dir.file("current.xml"));
    EXPECT_NE(text.find("<DockLayout version=\"1\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<State encoding=\"base64\">"), std::string::npos) << text;
    auto back = DockLayoutFile::load(path);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), state);

    // Written again over the old file.
    ASSERT_TRUE(DockLayoutFile::save(path, "x").ok());
    // The one-byte state reads back alone, so nothing of the 600 bytes saved before survives past
    // its end.
    EXPECT_EQ(DockLayoutFile::load(path).value(), "x");
}

TEST(DesignerLayoutFile, UnusableFilesAreErrors)
{
    test::TempFolder dir("tv_layout");
    const std::pair<const char*, const char*> cases[] = {
        {"not xml", "hello"},
        {"another root", "<Layout version=\"1\"><State encoding=\"base64\">eA==</State></Layout>"},
        {"another version", "<DockLayout version=\"2\"><State encoding=\"base64\">eA==</State></DockLayout>"},
        {"no state", "<DockLayout version=\"1\"></DockLayout>"},
        {"not base64", "<DockLayout version=\"1\"><State encoding=\"base64\">!!!</State></DockLayout>"},
        {"another encoding", "<DockLayout version=\"1\"><State encoding=\"hex\">78</State></DockLayout>"},
        {"cut short", "<DockLayout version=\"1\"><State encoding=\"base64\">eA=="},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        test::writeBytes(dir.file("l.xml"), bytes);
        auto r = DockLayoutFile::load(QString::fromStdString(dir.file("l.xml")));
        ASSERT_FALSE(r.ok());
        // Each rejected file yields an error that names it, so the message alone tells which
        // layout file was unusable.
        EXPECT_NE(r.error().find("l.xml"), std::string::npos) << r.error();
    }
    EXPECT_FALSE(DockLayoutFile::load(QString::fromStdString(dir.file("missing.xml"))).ok());
    // A save into a folder that does not exist fails rather than creating the folder.
    EXPECT_FALSE(DockLayoutFile::save(QString::fromStdString(dir.file("no/such/folder.xml")), "x").ok());
}
