// The texts the station's monitoring reads: /metrics in the Prometheus text
// format (checked by promtool where it is installed) and /status as JSON,
// with every cell's series and no credentials.

#include "monitor/MonitorReport.h"

#include "support/MediaProbe.h"
#include "support/TempFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include <cmath>
#include <fstream>

namespace tv {
namespace {

// Checks the two texts the monitor builds from one MonitorSnapshot, plus the process figures read
// from /proc: prometheusText for /metrics and statusJson for /status. sample() fills a snapshot
// with two cells. The live cell has sound, picture-flow counts and an age histogram; the no-signal
// cell has none of these, so the tests can check both the full series and what is left out. The
// metrics test looks for exact lines inside the text and, when promtool is found, runs it on the
// text written to a file. The status test parses the JSON with Qt and reads fields back by name.
MonitorSnapshot sample()
{
    MonitorSnapshot s;
    s.profile = "news";
    s.instance = "b";
    s.unixMs = 1700000000123;
    CellReport live;
    live.cell = 1;
    live.player = 1;
    live.state = CellState::Live;
    live.sourceState = "playing";
    live.source = 3;
    // The title holds a double quote, a backslash and a newline. The metrics label must escape all
    // three, and the JSON must give the title back unchanged.
    live.title = "Sport \"One\" \\ News\nHD";
    live.url = "rtsp://cam.example/live";
    live.pid = 1234;
    live.picturesPerSecond = 25;
    live.pictures = 1000;
    live.restarts = 2;
    live.decodeErrors = 7;
    live.bytesReceived = 123456;
    live.sound = true;
    live.levelDbfs[0] = -6.02;
    // Minus infinity is digital silence on the right channel. /metrics prints it as -Inf, while
    // /status gives -96 so the JSON stays a number.
    live.levelDbfs[1] = -INFINITY;
    live.flow.shown = 900;
    live.flow.repeated = 100;
    live.flow.late = 4;
    live.flow.skipped = 3;
    live.flow.overwritten = 1;
    live.flow.playerDecoded = 1010;
    live.flow.playerLate = 2;
    live.flow.ageCounts[1] = 600;   // 20 to 40 ms
    live.flow.ageCounts[2] = 399;   // 40 to 60 ms
    live.flow.ageCounts.back() = 1; // beyond the last bound
    // Over the 1000 counted ages (0 + 600 + 399 + 1), this sum gives the mean 45.5 / 1000 = 0.0455
    // seconds that /status reports.
    live.flow.ageSumSeconds = 45.5;
    // The second cell leaves sound and every counter at their defaults. The tests expect no sound
    // series for it, an age count of 0 in /metrics and a null sound object in /status.
    CellReport dead;
    dead.cell = 2;
    dead.player = 2;
    dead.state = CellState::NoSignal;
    dead.sourceState = "open failed";
    dead.title = "Ünïcode ✓";
    s.cells = {live, dead};
    s.output.frames = 5000;
    s.output.framesPerSecond = 25;
    s.output.bytesWritten = 9000000;
    // Both texts give the rate in bytes: 3.2e6 bits / 8 = 400000 bytes per second.
    s.output.bitsPerSecond = 3.2e6;
    s.output.http = true;
    s.output.httpClients = 2;
    s.output.httpBytesSent = 8000000;
    s.output.watchdogSecondsLeft = 10;
    // The fields are read back as output number, scheme, state, bytes sent, reconnects and last
    // error. The second error text holds quotes that both texts must escape.
    s.output.destinations = {DestinationReport{1, "http", "running", 9000000, 0, ""},
                             DestinationReport{2, "srt", "failed", 4000, 3, "Connection \"refused\""}};
    // 12.5 percent appears in /metrics as the ratio 0.125 and in /status unchanged as cpuPercent.
    s.cpuPercent = 12.5;
    // Start time in seconds, resident bytes (52428800 = 50 MiB) and open descriptors, as printed
    // in the process_* series and the JSON process object.
    s.process = {1700000000.25, 52428800, 42};
    s.version = "1.2.3";
    return s;
}

TEST(EngineMonitorReport, MetricsHoldEveryCellsSeries)
{
    const std::string text = prometheusText(sample());
    // The age buckets are cumulative: 0 below 0.02 s, 600 by 0.04 s, and 600 + 399 = 999 from 0.06
    // s up to the last bound of 2.5 s. At +Inf the count is 1000, once the one age beyond every
    // bound is added. Output 2 gets one line per state, 1 for failed and 0 for running, and -6.02
    // dBFS is printed as -6.
    for (const char* line : {
             "tilvaron_cell_state{cell=\"1\",state=\"live\"} 1\n",
             "tilvaron_cell_state{cell=\"1\",state=\"frozen\"} 0\n",
             "tilvaron_cell_state{cell=\"2\",state=\"no_signal\"} 1\n",
             "tilvaron_cell_info{cell=\"1\",player=\"1\",source=\"3\",title=\"Sport \\\"One\\\" \\\\ News\\nHD\","
             "url=\"rtsp://cam.example/live\"} 1\n",
             "tilvaron_cell_pictures_per_second{cell=\"1\"} 25\n",
             "tilvaron_cell_restarts_total{cell=\"1\"} 2\n",
             "tilvaron_cell_decode_errors_total{cell=\"1\"} 7\n",
             "tilvaron_cell_sound_peak_dbfs{cell=\"1\",channel=\"left\"} -6\n",
             "tilvaron_cell_pictures_shown_total{cell=\"1\"} 900\n",
             "tilvaron_cell_pictures_repeated_total{cell=\"1\"} 100\n",
             "tilvaron_cell_pictures_late_total{cell=\"1\"} 4\n",
             "tilvaron_cell_pictures_skipped_total{cell=\"1\"} 3\n",
             "tilvaron_cell_pictures_overwritten_total{cell=\"1\"} 1\n",
             "tilvaron_cell_player_pictures_decoded_total{cell=\"1\"} 1010\n",
             "tilvaron_cell_player_pictures_late_total{cell=\"1\"} 2\n",
             "# TYPE tilvaron_cell_picture_age_seconds histogram\n",
             "tilvaron_cell_picture_age_seconds_bucket{cell=\"1\",le=\"0.02\"} 0\n",
             "tilvaron_cell_picture_age_seconds_bucket{cell=\"1\",le=\"0.04\"} 600\n",
             "tilvaron_cell_picture_age_seconds_bucket{cell=\"1\",le=\"0.06\"} 999\n",
             "tilvaron_cell_picture_age_seconds_bucket{cell=\"1\",le=\"2.5\"} 999\n",
             "tilvaron_cell_picture_age_seconds_bucket{cell=\"1\",le=\"+Inf\"} 1000\n",
             "tilvaron_cell_picture_age_seconds_sum{cell=\"1\"} 45.5\n",
             "tilvaron_cell_picture_age_seconds_count{cell=\"1\"} 1000\n",
             "tilvaron_cell_picture_age_seconds_count{cell=\"2\"} 0\n",
             "tilvaron_cell_sound_peak_dbfs{cell=\"1\",channel=\"right\"} -Inf\n",
             "tilvaron_output_frames_per_second 25\n",
             "tilvaron_output_bytes_per_second 400000\n",
             "tilvaron_http_clients 2\n",
             "tilvaron_http_sent_bytes_total 8000000\n",
             "tilvaron_watchdog_seconds_left 10\n",
             "tilvaron_output_state{output=\"1\",scheme=\"http\",state=\"running\"} 1\n",
             "tilvaron_output_state{output=\"2\",scheme=\"srt\",state=\"failed\"} 1\n",
             "tilvaron_output_state{output=\"2\",scheme=\"srt\",state=\"running\"} 0\n",
             "tilvaron_output_destination_bytes_total{output=\"2\",scheme=\"srt\"} 4000\n",
             "tilvaron_output_reconnects_total{output=\"2\",scheme=\"srt\"} 3\n",
             "tilvaron_process_cpu_ratio 0.125\n",
             "tilvaron_build_info{version=\"1.2.3\"} 1\n",
             "process_start_time_seconds 1700000000.25\n",
             "process_resident_memory_bytes 52428800\n",
             "process_open_fds 42\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    // Cell 2 has no sound, so no peak series may appear for it at all, not even -Inf.
    EXPECT_EQ(text.find("tilvaron_cell_sound_peak_dbfs{cell=\"2\""), std::string::npos) << "no sound, no series";

    // With HTTP off, the HTTP client series is left out of the text entirely.
    MonitorSnapshot udp = sample();
    udp.output.http = false;
    EXPECT_EQ(prometheusText(udp).find("tilvaron_http_clients"), std::string::npos);

    // Without promtool, the string checks above still count; only the format check is skipped.
    if (!test::haveTool("promtool"))
        GTEST_SKIP() << "promtool (Debian package prometheus) is not installed: the format is not checked";
    test::TempFolder dir("tv_metrics");
    const std::string file = dir.file("metrics.txt");
    std::ofstream(file) << text;
    // The shell appends the exit status to the captured output, so success is read there as
    // exit=0, next to anything promtool prints.
    const std::string out = test::runCommand("promtool check metrics < '" + file + "' 2>&1; echo \"exit=$?\"");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}

TEST(EngineMonitorReport, StatusIsJson)
{
    const std::string text = statusJson(sample());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    // ASSERT stops the test on a parse error, since every field read below would otherwise come
    // from an empty object.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
    const QJsonObject root = doc.object();
    EXPECT_EQ(root["profile"].toString(), "news");
    const QJsonArray cells = root["cells"].toArray();
    ASSERT_EQ(cells.size(), 2);
    const QJsonObject one = cells[0].toObject();
    EXPECT_EQ(one["state"].toString(), "live");
    EXPECT_EQ(one["title"].toString(), QString::fromStdString("Sport \"One\" \\ News\nHD"));
    EXPECT_EQ(one["source"].toInt(), 3);
    EXPECT_EQ(one["restarts"].toInt(), 2);
    EXPECT_DOUBLE_EQ(one["picturesPerSecond"].toDouble(), 25);
    // The left channel's -6.02 dBFS passes within 0.05 of -6. The right channel's minus infinity
    // is checked next as -96, since JSON has no infinity.
    EXPECT_NEAR(one["sound"].toObject()["leftDbfs"].toDouble(), -6.0, 0.05);
    EXPECT_DOUBLE_EQ(one["sound"].toObject()["rightDbfs"].toDouble(), -96) << "digital silence has a number";
    const QJsonObject flow = one["pictureFlow"].toObject();
    EXPECT_EQ(flow["shown"].toInt(), 900);
    EXPECT_EQ(flow["repeated"].toInt(), 100);
    EXPECT_EQ(flow["skipped"].toInt(), 3);
    EXPECT_EQ(flow["overwritten"].toInt(), 1);
    EXPECT_EQ(flow["playerLate"].toInt(), 2);
    EXPECT_EQ(flow["ageCount"].toInt(), 1000);
    // 45.5 seconds over 1000 ages, within 1e-4.
    EXPECT_NEAR(flow["ageMeanSeconds"].toDouble(), 0.0455, 1e-4);
    const QJsonObject two = cells[1].toObject();
    EXPECT_EQ(two["state"].toString(), "no_signal");
    EXPECT_EQ(two["sourceState"].toString(), "open failed");
    EXPECT_TRUE(two["sound"].isNull());
    EXPECT_EQ(two["title"].toString(), QString::fromUtf8("Ünïcode ✓"));
    const QJsonObject output = root["output"].toObject();
    EXPECT_EQ(output["framesPerSecond"].toDouble(), 25);
    EXPECT_EQ(output["http"].toObject()["clients"].toInt(), 2);
    EXPECT_EQ(output["watchdogSecondsLeft"].toInt(), 10);
    // Rates in bytes, as /metrics gives them.
    EXPECT_EQ(output["bytesPerSecond"].toDouble(), 400000);
    EXPECT_FALSE(output.contains("bitsPerSecond"));
    const QJsonArray outputs = output["outputs"].toArray();
    ASSERT_EQ(outputs.size(), 2);
    // Outputs keep the order of the snapshot's destinations, so index 1 is the srt output numbered
    // 2.
    EXPECT_EQ(outputs[1].toObject()["output"].toInt(), 2);
    EXPECT_EQ(outputs[1].toObject()["scheme"].toString(), "srt");
    EXPECT_EQ(outputs[1].toObject()["state"].toString(), "failed");
    EXPECT_EQ(outputs[1].toObject()["reconnects"].toInt(), 3);
    EXPECT_EQ(outputs[1].toObject()["lastError"].toString(), "Connection \"refused\"");
    EXPECT_EQ(outputs[0].toObject()["bytes"].toDouble(), 9000000);
    const QJsonObject process = root["process"].toObject();
    EXPECT_DOUBLE_EQ(process["cpuPercent"].toDouble(), 12.5);
    EXPECT_DOUBLE_EQ(process["startTime"].toDouble(), 1700000000.25);
    EXPECT_EQ(process["residentBytes"].toDouble(), 52428800);
    EXPECT_EQ(process["openFds"].toInt(), 42);
    EXPECT_EQ(root["version"].toString(), "1.2.3");
}

// This process as /proc tells it: started a moment ago, some memory, and
// one more descriptor when one is opened.
TEST(EngineMonitorReport, ProcessStatsAreThisProcesssOwn)
{
    // Read once before a descriptor is opened, so the later read can be compared with it.
    const platform::ProcessStats before = platform::currentProcessStats();
    // Wall-clock seconds since the epoch. The start time must lie within the last day and at most
    // one second ahead.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GT(before.startTimeSeconds, now - 24 * 3600.0);
    EXPECT_LE(before.startTimeSeconds, now + 1);
    // More than 1 MiB (1u << 20 = 1048576 bytes) must be resident.
    EXPECT_GT(before.residentBytes, 1u << 20);
    // dup of descriptor 0 adds exactly one open descriptor, which the second read must count; it
    // is closed again after the check.
    const int fd = ::dup(0);
    EXPECT_EQ(platform::currentProcessStats().openFds, before.openFds + 1);
    ::close(fd);
}

} // namespace
} // namespace tv
