// The profile's Monitor section and the listen addresses it and
// tilvaron-run --monitor take.

#include "common/ListenAddress.h"
#include "common/ProfileSettings.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TMemIniFile utf8Ini(const std::string& text) { return TMemIniFile::FromBytes(text, IniEncoding::Utf8); }

TEST(CommonMonitorSettings, ReadWithDefaultsAndRanges)
{
    // A profile without the section monitors nothing.
    EXPECT_EQ(readProfile(utf8Ini("[Players]\nCount=2\n")).monitor, MonitorSettings{});
    const MonitorSettings none;
    EXPECT_FALSE(none.alarms || none.meters || none.drawsOnWall());
    EXPECT_EQ(none.freezeSeconds, 10);
    EXPECT_EQ(none.blackSeconds, 10);
    EXPECT_EQ(none.silenceSeconds, 10);
    EXPECT_EQ(none.listen, "");

    const MonitorSettings m = readProfile(utf8Ini("[monitor]\nAlarms=1\nMeters=1\nFreezeSeconds=4\nBlackSeconds=0\n"
                                                  "SilenceSeconds=999999\nListen=127.0.0.1:9108\n"))
                                  .monitor;
    EXPECT_TRUE(m.alarms);
    EXPECT_TRUE(m.meters);
    EXPECT_TRUE(m.drawsOnWall());
    EXPECT_EQ(m.freezeSeconds, 4);
    EXPECT_EQ(m.blackSeconds, 1) << "a duration below a second is one second";
    EXPECT_EQ(m.silenceSeconds, MonitorSettings::kMaxSeconds);
    EXPECT_EQ(m.listen, "127.0.0.1:9108");

    const MonitorSettings words = readMonitorSettings(utf8Ini("[Monitor]\nAlarms=yes\nMeters=0\nFreezeSeconds=x\n"));
    EXPECT_FALSE(words.alarms) << "only numbers switch it on";
    EXPECT_FALSE(words.meters);
    EXPECT_EQ(words.freezeSeconds, 10);
}

TEST(CommonMonitorSettings, ListenAddresses)
{
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    const Case good[] = {
        {"127.0.0.1:9108", "127.0.0.1", 9108}, {"9108", "127.0.0.1", 9108},   {":9108", "127.0.0.1", 9108},
        {" 0.0.0.0:80 ", "0.0.0.0", 80},       {"[::1]:9108", "::1", 9108},   {"localhost:0", "localhost", 0},
        {"monitor.example:65535", "monitor.example", 65535},
    };
    for (const Case& c : good) {
        auto a = parseListenAddress(c.text);
        ASSERT_TRUE(a.ok()) << c.text << ": " << a.error();
        EXPECT_EQ(a.value().host, c.host) << c.text;
        EXPECT_EQ(a.value().port, c.port) << c.text;
    }
    EXPECT_EQ(parseListenAddress("[::1]:9108").value().text(), "[::1]:9108");
    EXPECT_EQ(parseListenAddress("9108").value().text(), "127.0.0.1:9108");

    const std::pair<const char*, const char*> bad[] = {
        {"", "no address"},
        {"127.0.0.1:", "no port"},
        {"127.0.0.1:http", "not a number"},
        {"127.0.0.1:70000", "out of range"},
        {"127.0.0.1:1234567", "out of range"},
        {"::1:9108", "[ADDRESS]:PORT"},
        {"[::1]9108", "[ADDRESS]:PORT"},
        {"-5", "not a number"},
    };
    for (const auto& [text, why] : bad) {
        auto a = parseListenAddress(text);
        ASSERT_FALSE(a.ok()) << text;
        EXPECT_NE(a.error().find(why), std::string::npos) << text << ": " << a.error();
    }
}

} // namespace
} // namespace tv
