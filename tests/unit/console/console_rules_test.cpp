// The console's rules without a window: instance names, names typed into
// New, the order of the profile list, the start line, the Exit box's place,
// and the profile listing.

#include "console/ConsoleRules.h"
#include "console/ProfileFolder.h"

#include "support/TempFolder.h"
#include "support/WholeFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace tv;

TEST(ConsoleRules, InstanceNamesAreLettersDigitsAndUnderscores)
{
    // The empty name is allowed. Only ASCII letters, digits and underscores pass, so the UTF-8
    // bytes of é are refused.
    const struct {
        const char* name;
        bool valid;
    } cases[] = {{"", true},      {"A", true},      {"news_2", true}, {"_", true},
                 {"a-b", false},  {"a b", false},   {"a/b", false},   {"caf\xc3\xa9", false},
                 {"x.y", false},  {"-h", false},    {"A;rm", false},  {"\t", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(isValidInstanceName(c.name), c.valid) << '"' << c.name << '"';
        if (!c.valid) {
            // The error message repeats the name it refused.
            EXPECT_NE(instanceNameError(c.name).find(c.name), std::string::npos);
        }
    }
}

TEST(ConsoleRules, NewProfileNamesStayInsideTheProfilesFolder)
{
    // Names that leave the folder, start with a dot or contain a slash are refused; 251 characters
    // pass and 300 do not.
    const struct {
        QString name;
        bool refused;
    } cases[] = {{"news", false},        {"Sport News", false}, {"a.b", false},         {"news.ini", false},
                 {"", true},             {"a/b", true},         {"../x", true},         {"/etc/passwd", true},
                 {".hidden", true},      {".", true},           {"..", true},           {QString(300, 'x'), true},
                 {QString(251, 'x'), false}};
    for (const auto& c : cases)
        EXPECT_EQ(newProfileNameError(c.name).has_value(), c.refused) << c.name.toStdString();
}

TEST(ConsoleRules, ProfilesAreListedByNameIgnoringCaseWithNumbersInTheirOrder)
{
    // Digit runs compare by value, so "2 walls" comes before "10 walls", even past 64-bit sizes.
    // Case is ignored, and "News" still comes before "news".
    QStringList names{"news10", "Zulu", "news2", "News1", "alpha", "news02b", "news", "News", "2 walls",
                      "10 walls", "news99999999999999999999", "news100000000000000000000"};
    std::sort(names.begin(), names.end(), profileNameLess);
    EXPECT_EQ(names, (QStringList{"2 walls", "10 walls", "alpha", "News", "news", "News1", "news2", "news02b",
                                  "news10", "news99999999999999999999", "news100000000000000000000", "Zulu"}));
    // A strict order: no name before itself, equal names in neither order.
    EXPECT_FALSE(profileNameLess("news", "news"));
    // "news2" and "news02" are equal by value, yet exactly one of them is less, so the tie is
    // broken and the order stays strict.
    EXPECT_NE(profileNameLess("news2", "news02"), profileNameLess("news02", "news2"));
}

TEST(ConsoleRules, StartLineAndExitBoxPlace)
{
    // Zero-padded year-month-day and 24-hour time.
    EXPECT_EQ(startedAtLine(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 2))), "Started at : 2024-03-07 09:05:02");
    // A third of width and height in, integer division.
    EXPECT_EQ(exitBoxTopLeft(QRect(100, 50, 492, 283)), QPoint(100 + 164, 50 + 94));
    // For the first case, 492/3 = 164 and 283/3 = 94; here 5/3 = 1 and 2/3 = 0 give (-9, 0).
    EXPECT_EQ(exitBoxTopLeft(QRect(-10, 0, 5, 2)), QPoint(-9, 0));
}

TEST(ProfileFolder, ListsEveryFileByItsNameWithoutTheLastExtension)
{
    test::TempFolder dir("tv_console_profiles");
    const std::string folder = profilesFolder(dir.folder());
    // profilesFolder adds "Profiles/" to the folder it is given.
    EXPECT_EQ(folder, dir.folder() + "Profiles/");
    std::filesystem::create_directory(folder);
    for (const char* f : {"news.ini", "sport.txt", "old.ini.bak", "plain"})
        test::writeBytes(folder + f, "[Output]\n");
    std::filesystem::create_directory(folder + "sub.ini");   // a folder is not a profile

    // Any file is listed, not only .ini files, with just its last extension dropped: "old.ini.bak"
    // becomes "old.ini" and "plain" stays as it is.
    auto names = listProfiles(folder);
    ASSERT_TRUE(names.ok()) << names.error();
    std::vector<std::string> got = names.value();
    std::sort(got.begin(), got.end());   // the listing's own order is the folder's
    EXPECT_EQ(got, (std::vector<std::string>{"news", "old.ini", "plain", "sport"}));

    auto missing = listProfiles(dir.folder() + "none/");
    // A missing folder is an error whose message names the folder.
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("none"), std::string::npos);
}
