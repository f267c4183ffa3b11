// HLS on the stream server: which request gets which file of the window,
// what the answer says, and the window staying bounded while the muxer
// keeps handing over segments and playlists.

#include "httpserver/HlsWindow.h"
#include "httpserver/THttpStreamer.h"
#include "unit/httpserver/FakeClientSocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using tv::HlsWindow;
using tv::SharedChunk;
using tv::THttpStreamer;
using tv::test::connectFake;

namespace {

SharedChunk chunk(const std::string& text)
{
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// A live playlist of segments first..last, as the muxer writes it.
std::string playlist(int first, int last)
{
    std::string p = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" +
                    std::to_string(first) + "\n";
    for (int i = first; i <= last; ++i)
        p += "#EXTINF:2.000000,\nindex" + std::to_string(i) + ".ts\n";
    return p;
}

std::string segment(int i) { return "segment " + std::to_string(i); }

} // namespace

// findHlsFile matches a request path against the routes; the route "/hls/index.m3u8" makes "/hls/"
// the folder its window serves.
TEST(HlsWindow, RequestPathsFindOnlyPlainNamesOfTheFolder)
{
    auto window = std::make_shared<HlsWindow>("index.m3u8");
    const std::vector<tv::HlsRoute> routes{tv::HlsRoute::at("/hls/index.m3u8", window)};
    // inFolder says whether the path lies under the route's folder; name is what the window would
    // be asked for.
    struct Case {
        const char* path;
        bool inFolder;
        const char* name; // "" : not found
    };
    // The table's rule: inside "/hls/", a name is refused if it starts with a dot, holds a slash
    // or a percent escape, or has an extension other than the ones shown (.m3u8, .ts, .mp4, .m4s).
    // "/hls" without its slash and "/hlsx/" are not in the folder at all.
    const Case cases[] = {
        {"/hls/index.m3u8", true, "index.m3u8"},
        {"/hls/index1765000000.ts", true, "index1765000000.ts"},
        {"/hls/init.mp4", true, "init.mp4"},
        {"/hls/seg-1_a.m4s", true, "seg-1_a.m4s"},
        {"/hls/../etc/passwd", true, ""},
        {"/hls/..", true, ""},
        {"/hls/.hidden.ts", true, ""},
        {"/hls/a/b.ts", true, ""},
        {"/hls/%2e%2e%2fx.ts", true, ""},
        {"/hls/index.m3u8.tmp", true, ""},
        {"/hls/notes.txt", true, ""},
        {"/hls/", true, ""},
        {"/hls", false, ""},
        {"/hlsx/index.m3u8", false, ""},
        {"/", false, ""},
        {"/live.ts", false, ""},
    };
    for (const Case& c : cases) {
        const tv::HlsFile f = tv::findHlsFile(c.path, routes);
        EXPECT_EQ(f.inFolder, c.inFolder) << c.path;
        // A window comes back exactly when a name is expected, so a refused name never reaches a
        // window.
        EXPECT_EQ(f.window != nullptr, *c.name != '\0') << c.path;
        EXPECT_EQ(f.name, c.name) << c.path;
    }
    // contentType is static and goes by the extension; cacheControl is asked of the window, which
    // gives the playlist "no-cache" and segments "max-age=60".
    EXPECT_EQ(HlsWindow::contentType("index.m3u8"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(HlsWindow::contentType("index7.ts"), "video/mp2t");
    EXPECT_EQ(window->cacheControl("index.m3u8"), "no-cache");
    EXPECT_EQ(window->cacheControl("index7.ts"), "max-age=60");
}

TEST(HlsWindow, KeepsWhatThePlaylistListsAndAFewMoreNeverMore)
{
    HlsWindow window("index.m3u8");
    // The playlist lists the last five segments, as a muxer with a list size of five would write
    // it.
    constexpr int kListed = 5;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(window.put("index" + std::to_string(i) + ".ts", chunk(segment(i))));
        // Each segment is put before the playlist that lists it; at i=2 the playlist lists 0..2,
        // at i=10 it lists 6..10.
        ASSERT_TRUE(window.put("index.m3u8", chunk(playlist(std::max(0, i - kListed + 1), i))));
        // The bound counts the five listed segments, kKeptUnlisted segments no longer listed, and
        // the playlist itself.
        EXPECT_LE(window.files(), kListed + HlsWindow::kKeptUnlisted + 1) << "after segment " << i;
    }
    // Every segment the playlist lists is there; the one just dropped from
    // it too, for a player that read the previous playlist.
    for (int i = 200 - kListed - 1; i < 200; ++i)
        ASSERT_TRUE(window.find("index" + std::to_string(i) + ".ts")) << i;
    // find returns the stored chunk, so the contents compare equal to what was put.
    EXPECT_EQ(*window.find("index199.ts"), *chunk(segment(199)));
    // Segment 100 fell out of the playlist long ago and has been dropped.
    EXPECT_FALSE(window.find("index100.ts"));
    // The last playlist put, listing 195..199, is the one kept.
    EXPECT_EQ(*window.find("index.m3u8"), *chunk(playlist(195, 199)));

    // Segments without playlists (a muxer that never writes one) are bounded too.
    for (int i = 1000; i < 1100; ++i)
        ASSERT_TRUE(window.put("index" + std::to_string(i) + ".ts", chunk(segment(i))));
    // With no new playlist, the unlisted segments alone must not push the window past the same
    // bound.
    EXPECT_LE(window.files(), kListed + HlsWindow::kKeptUnlisted + 1);
}

TEST(HlsWindow, ALivePlaylistIsServedOnceItListsThreeSegments)
{
    HlsWindow window("index.m3u8");
    // With one or two segments listed, find gives no playlist; with three (i == 2) it does.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(window.put("index" + std::to_string(i) + ".ts", chunk(segment(i))));
        ASSERT_TRUE(window.put("index.m3u8", chunk(playlist(0, i))));
        EXPECT_EQ(bool(window.find("index.m3u8")), i == 2) << i;
    }
    // A playlist that has ended is served as it is.
    ASSERT_TRUE(window.put("index.m3u8", chunk(playlist(2, 2) + "#EXT-X-ENDLIST\n")));
    // This ended playlist lists only segment 2, yet it is served.
    EXPECT_TRUE(window.find("index.m3u8"));
}

TEST(HlsWindow, RefusesWhatWouldGrowOrCannotBeServed)
{
    HlsWindow window("index.m3u8");
    // playlist(0, n) lists n+1 segments, so this one lists kMaxListed+2 and is refused, while the
    // next lists exactly kMaxListed and is kept.
    EXPECT_FALSE(window.put("index.m3u8", chunk(playlist(0, HlsWindow::kMaxListed + 1))));
    EXPECT_TRUE(window.put("index.m3u8", chunk(playlist(0, HlsWindow::kMaxListed - 1))));
    // One byte over kMaxFileBytes; zero-filled, since only the size matters.
    const auto big = std::make_shared<const std::vector<std::uint8_t>>(HlsWindow::kMaxFileBytes + 1);
    EXPECT_FALSE(window.put("index1.ts", big));
    // put refuses the same kinds of name that findHlsFile refuses, so nothing stored is out of a
    // request's reach.
    EXPECT_FALSE(window.put("../index1.ts", chunk("x")));
    EXPECT_FALSE(window.put("index.m3u8.tmp", chunk("x")));
    // None of the refused puts left a file behind.
    EXPECT_FALSE(window.find("index1.ts"));
}

// What the server answers for each request on a port that serves the stream
// and an HLS output in /hls/.
struct HlsAnswerCase {
    const char* name;
    std::string request;
    bool stream; // the server serves the transport stream outside /hls/
    // The first line of the answer, compared without its CRLF.
    std::string statusLine;
    std::vector<std::string> lines; // also in the answer
    std::string body;               // the answer ends with it
};

class HlsAnswers : public ::testing::TestWithParam<HlsAnswerCase> {};

TEST_P(HlsAnswers, Answer)
{
    const HlsAnswerCase& c = GetParam();
    THttpStreamer server("Tilvaron");
    // Whether the stream is served outside /hls/ is set before the HLS folder is added.
    ASSERT_TRUE(server.serveStream(c.stream));
    auto window = std::make_shared<HlsWindow>("index.m3u8");
    // Segments 5..7 and a playlist listing all three, so the playlist is past the three-segment
    // threshold and is served.
    for (int i = 5; i <= 7; ++i)
        ASSERT_TRUE(window->put("index" + std::to_string(i) + ".ts", chunk(segment(i))));
    ASSERT_TRUE(window->put("index.m3u8", chunk(playlist(5, 7))));
    ASSERT_TRUE(server.serveHls("/hls/index.m3u8", window));
    auto client = connectFake(server, SIZE_MAX, c.request);

    EXPECT_EQ(client->received.substr(0, client->received.find("\r\n")), c.statusLine) << client->received;
    for (const std::string& line : c.lines)
        EXPECT_NE(client->received.find(line), std::string::npos) << line << " in " << client->received;
    EXPECT_TRUE(client->received.ends_with(c.body)) << client->received;
    // Only the stream answer keeps its client; file answers and errors close the connection.
    // front() is reached only for 200 cases, and each of them has at least one line.
    if (c.statusLine == "HTTP/1.1 200 OK" && c.lines.front() == THttpStreamer::kResponseHeader) {
        EXPECT_EQ(server.clientCount(), 1u);
    } else {
        EXPECT_EQ(server.clientCount(), 0u);
        EXPECT_TRUE(client->closed);
    }
}

// The last two cases differ only in the stream flag. The HEAD case expects the answer to end at
// the blank line after the headers.
INSTANTIATE_TEST_SUITE_P(
    Table, HlsAnswers,
    ::testing::Values(
        HlsAnswerCase{"Playlist", "GET /hls/index.m3u8 HTTP/1.1\r\nHost: a\r\n\r\n", true, "HTTP/1.1 200 OK",
                      {"\r\nContent-Type: application/vnd.apple.mpegurl\r\n", "\r\nCache-Control: no-cache\r\n",
                       "\r\nContent-Length: " + std::to_string(playlist(5, 7).size()) + "\r\n"},
                      playlist(5, 7)},
        HlsAnswerCase{"PlaylistWithAQuery", "GET /hls/index.m3u8?_=17 HTTP/1.1\r\n\r\n", true, "HTTP/1.1 200 OK",
                      {"application/vnd.apple.mpegurl"}, playlist(5, 7)},
        HlsAnswerCase{"Segment", "GET /hls/index7.ts HTTP/1.1\r\n\r\n", true, "HTTP/1.1 200 OK",
                      {"\r\nContent-Type: video/mp2t\r\n", "\r\nCache-Control: max-age=60\r\n"}, segment(7)},
        HlsAnswerCase{"HeadOfASegment", "HEAD /hls/index7.ts HTTP/1.1\r\n\r\n", true, "HTTP/1.1 200 OK",
                      {"\r\nContent-Length: " + std::to_string(segment(7).size()) + "\r\n"}, "\r\n\r\n"},
        HlsAnswerCase{"SegmentNoLongerThere", "GET /hls/index1.ts HTTP/1.1\r\n\r\n", true,
                      "HTTP/1.1 404 Not Found", {}, ""},
        HlsAnswerCase{"Traversal", "GET /hls/../../etc/passwd HTTP/1.1\r\n\r\n", true, "HTTP/1.1 404 Not Found",
                      {}, ""},
        HlsAnswerCase{"UnknownName", "GET /hls/secret.key HTTP/1.1\r\n\r\n", true, "HTTP/1.1 404 Not Found", {},
                      ""},
        HlsAnswerCase{"WrongMethod", "POST /hls/index.m3u8 HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true,
                      "HTTP/1.1 405 Method Not Allowed", {"Allow: GET, HEAD"}, ""},
        HlsAnswerCase{"OtherPathsStillGetTheStream", "GET /live HTTP/1.1\r\n\r\n", true, "HTTP/1.1 200 OK",
                      {THttpStreamer::kResponseHeader}, ""},
        HlsAnswerCase{"OtherPathsOfAnHlsOnlyServer", "GET /live HTTP/1.1\r\n\r\n", false, "HTTP/1.1 404 Not Found",
                      {}, ""}),
    [](const auto& info) { return info.param.name; });

TEST(HlsAnswers, FoldersAreNotShared)
{
    THttpStreamer server("Tilvaron");
    auto window = std::make_shared<HlsWindow>("index.m3u8");
    // While the stream is served, the root folder belongs to it, so HLS cannot be put there.
    EXPECT_FALSE(server.serveHls("/wall.m3u8", window)) << "the root folder is the stream's";
    EXPECT_TRUE(server.serveHls("/hls/index.m3u8", window));
    // A second window in a folder that already has one is refused.
    EXPECT_FALSE(server.serveHls("/hls/other.m3u8", std::make_shared<HlsWindow>("other.m3u8")));
    ASSERT_TRUE(server.serveStream(false));
    // With the stream turned off, the root folder is free for HLS.
    EXPECT_TRUE(server.serveHls("/wall.m3u8", std::make_shared<HlsWindow>("wall.m3u8")));
    // Once the root folder holds HLS, the stream cannot be turned back on.
    EXPECT_FALSE(server.serveStream(true));
}
