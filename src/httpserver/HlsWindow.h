#pragma once
// HlsWindow: the playlist and the segments of one HLS output, in memory, as
// the built-in HTTP server serves them. The output's muxer hands over each
// file once it is whole (put); a request reads it (find) and gets the same
// bytes by reference, never a copy, even while newer files replace it. A
// file is therefore never served half written, and a playlist never names a
// segment that is not whole yet (the muxer closes a segment before it
// writes the playlist that lists it).
//
// Bounded: the window keeps the files its latest playlist names, plus the
// few newest that it does not (a segment just dropped from the list, for a
// player that read the previous playlist a moment ago; one not listed yet).
// A playlist that lists more than kMaxListed segments, a file over
// kMaxFileBytes and a name the server would not serve are refused. A live
// playlist that lists fewer than kMinListed segments (the first seconds of
// an output) is not served yet: players start three segments behind the
// end of a live playlist and give up on a shorter one.
//
// put() and find() may be called from any thread (the muxer's and the
// server's).
//
// HlsRoute and findHlsFile: which window and file a request's path names,
// pure functions.

#include "httpserver/ClientBacklog.h"
#include "platform/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

class HlsWindow {
public:
    static constexpr std::size_t kMinListed = 3;
    static constexpr std::size_t kMaxListed = 20;
    static constexpr std::size_t kKeptUnlisted = 3;
    static constexpr std::size_t kMaxFileBytes = std::size_t(32) << 20;
    static constexpr std::size_t kMaxNameBytes = 128;

    static constexpr std::string_view kPlaylistType = "application/vnd.apple.mpegurl";
    // The playlist changes with every segment: a player asks again each time.
    static constexpr std::string_view kPlaylistCache = "no-cache";
    // A segment never changes once whole (its name is never used again).
    static constexpr std::string_view kSegmentCache = "max-age=60";

    // `playlistName`: the playlist's file name ("index.m3u8").
    explicit HlsWindow(std::string playlistName);

    const std::string& playlistName() const { return playlistName_; }

    // A plain name of a file or folder: letters, digits, '.', '_' and '-',
    // not beginning with '.' (so never "." or ".."), at most kMaxNameBytes.
    static bool plainName(std::string_view name);
    // A name the window may hold: a plain name with an ending below.
    static bool validName(std::string_view name);
    // ".m3u8" the playlist type, ".ts" "video/mp2t", ".m4s"
    // "video/iso.segment", ".mp4" "video/mp4"; "" for any other ending.
    static std::string_view contentType(std::string_view name);
    // What a response for `name` says in Cache-Control.
    std::string_view cacheControl(std::string_view name) const;

    // A whole file of the muxer; the error says why it is not kept.
    Status put(const std::string& name, SharedChunk bytes);
    // put() in the shape a muxer writing to memory hands its files over in.
    using FileTaker = std::function<bool(const std::string& name, SharedChunk bytes, std::string& error)>;
    static FileTaker taker(std::shared_ptr<HlsWindow> window);
    // The file, or null.
    SharedChunk find(std::string_view name) const;

    std::size_t files() const;
    std::size_t bytes() const;

private:
    struct File {
        SharedChunk bytes;
        std::uint64_t order = 0; // when it was put
    };
    void prune();

    const std::string playlistName_;
    mutable std::mutex mutex_;
    std::map<std::string, File, std::less<>> files_;
    std::vector<std::string> listed_; // what the latest playlist names
    std::uint64_t next_ = 0;
};

// One HLS output of a server: the folder of its playlist's path ("/hls/")
// and its window.
struct HlsRoute {
    std::string folder;
    std::shared_ptr<const HlsWindow> window;

    // "/hls/index.m3u8" gives the folder "/hls/".
    static HlsRoute at(std::string_view playlistPath, std::shared_ptr<const HlsWindow> window);
};

struct HlsFile {
    bool inFolder = false;               // the path is in an HLS folder: never the stream
    const HlsWindow* window = nullptr;   // null: no such file (404)
    std::string name;
};

// The file a request's `path` (no query) names: in the first route whose
// folder holds it, a plain name of that folder; anything else (a name with
// '/', "..", '%', an unknown ending, a file not in the window) is not
// found.
HlsFile findHlsFile(std::string_view path, const std::vector<HlsRoute>& routes);

} // namespace tv
