/*
 * Keeps the latest HLS files in a mutex-guarded map keyed by name, each tagged with a rising put
 * counter. put() checks the name and size. For the playlist it parses the names it lists and may
 * hold it back until it is long enough. Every put ends with prune(), which keeps the listed files
 * plus the newest few unlisted ones. findHlsFile() maps a request path to a route's folder and a
 * plain file name.
 */
#include "httpserver/HlsWindow.h"

#include <algorithm>

namespace tv {

namespace {

bool endsWith(std::string_view text, std::string_view end)
{
    // The size check comes first so the substr offset cannot go negative.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The files a playlist names: its URI lines and the URI of an EXT-X-MAP (a
// fragmented MP4's initialisation segment).
std::vector<std::string> namedFiles(std::string_view text)
{
    static constexpr std::string_view kMap = "#EXT-X-MAP:";
    static constexpr std::string_view kUri = "URI=\"";
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The final line may have no newline, and it is still read.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // rfind at position 0 is a prefix test.
        if (line.rfind(kMap, 0) == 0) {
            const std::size_t at = line.find(kUri);
            if (at == std::string_view::npos)
                continue;
            const std::string_view uri = line.substr(at + kUri.size());
            // The URI runs to the next quote. If there is none, it runs to the end of the line.
            names.emplace_back(uri.substr(0, uri.find('"')));
        } else if (!line.empty() && line.front() != '#') {
            names.emplace_back(line);
        }
    }
    return names;
}

} // namespace

HlsWindow::HlsWindow(std::string playlistName) : playlistName_(std::move(playlistName)) {}

bool HlsWindow::plainName(std::string_view name)
{
    // The leading-dot rule shuts out "." and ".." without a separate check.
    if (name.empty() || name.size() > kMaxNameBytes || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

bool HlsWindow::validName(std::string_view name)
{
    return plainName(name) && !contentType(name).empty();
}

std::string_view HlsWindow::contentType(std::string_view name)
{
    if (endsWith(name, ".m3u8"))
        return kPlaylistType;
    if (endsWith(name, ".ts"))
        return "video/mp2t";
    if (endsWith(name, ".m4s"))
        return "video/iso.segment";
    if (endsWith(name, ".mp4"))
        return "video/mp4";
    return {};
}

std::string_view HlsWindow::cacheControl(std::string_view name) const
{
    // The configured playlist and any other .m3u8 file get the playlist cache rule.
    return name == playlistName_ || endsWith(name, ".m3u8") ? kPlaylistCache : kSegmentCache;
}

Status HlsWindow::put(const std::string& name, SharedChunk bytes)
{
    if (!validName(name))
        return fail("the HLS muxer wrote a file the server does not serve: \"" + name + "\"");
    // A null chunk is stored as an empty file, so find() callers and bytes() can always
    // dereference it.
    if (!bytes)
        bytes = std::make_shared<const std::vector<std::uint8_t>>();
    const std::size_t size = bytes->size();
    // Sizes are shown in whole MiB, rounded down: 40 MiB plus a few bytes reads as "40 MiB".
    if (size > kMaxFileBytes)
        return fail("an HLS file of " + std::to_string(size >> 20) + " MiB (at most " +
                    std::to_string(kMaxFileBytes >> 20) + "): give a lower bit rate or a shorter -hls_time");
    std::vector<std::string> listed;
    const bool playlist = name == playlistName_;
    if (playlist) {
        listed = namedFiles(std::string_view(reinterpret_cast<const char*>(bytes->data()), size));
        // With kMaxListed 20, up to 21 names pass (20 segments plus an initialisation segment),
        // and 22 are refused.
        if (listed.size() > kMaxListed + 1) // the segments, and an initialisation segment
            return fail("the HLS playlist lists " + std::to_string(listed.size()) + " files; give -hls_list_size " +
                        std::to_string(kMaxListed) + " or less");
    }
    // A live playlist is served once it lists kMinListed segments: players
    // start a few segments behind its end and refuse a shorter one.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), size);
    // Example: a live playlist naming init.mp4, s0.ts and s1.ts counts 2 segments, fewer than 3,
    // so it is held. A playlist with EXT-X-ENDLIST is never held.
    const bool held = playlist && text.find("#EXT-X-ENDLIST") == std::string_view::npos &&
                      std::count_if(listed.begin(), listed.end(), [](const std::string& n) {
                          return !n.ends_with(".mp4");
                      }) < static_cast<std::ptrdiff_t>(kMinListed);
    std::lock_guard lock(mutex_);
    if (held)
        files_.erase(name);
    else
        files_[name] = File{std::move(bytes), next_++};
    if (playlist)
        listed_ = std::move(listed);
    prune();
    return {};
}

HlsWindow::FileTaker HlsWindow::taker(std::shared_ptr<HlsWindow> window)
{
    return [window = std::move(window)](const std::string& name, SharedChunk bytes, std::string& error) {
        const Status put = window->put(name, std::move(bytes));
        if (!put)
            error = put.error();
        return bool(put);
    };
}

void HlsWindow::prune()
{
    // The newest files the playlist does not name, newest first.
    std::vector<std::pair<std::uint64_t, std::string>> unlisted;
    for (const auto& [name, file] : files_)
        if (name != playlistName_ && std::find(listed_.begin(), listed_.end(), name) == listed_.end())
            unlisted.emplace_back(file.order, name);
    // Sorting pairs in descending order puts the highest put counter, the newest file, first.
    // Files from index kKeptUnlisted on are dropped.
    std::sort(unlisted.begin(), unlisted.end(), std::greater<>());
    for (std::size_t i = kKeptUnlisted; i < unlisted.size(); ++i)
        files_.erase(unlisted[i].second);
}

SharedChunk HlsWindow::find(std::string_view name) const
{
    std::lock_guard lock(mutex_);
    const auto it = files_.find(name);
    // The shared chunk is returned, so a reader keeps its bytes even if a later put replaces or
    // prunes the file.
    return it == files_.end() ? SharedChunk() : it->second.bytes;
}

std::size_t HlsWindow::files() const
{
    std::lock_guard lock(mutex_);
    return files_.size();
}

std::size_t HlsWindow::bytes() const
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [name, file] : files_)
        n += file.bytes->size();
    return n;
}

HlsRoute HlsRoute::at(std::string_view playlistPath, std::shared_ptr<const HlsWindow> window)
{
    // "/hls/index.m3u8" gives "/hls/". A path with no '/' gives rfind npos plus 1, which is 0, so
    // the folder is empty and findHlsFile skips that route.
    return HlsRoute{std::string(playlistPath.substr(0, playlistPath.rfind('/') + 1)), std::move(window)};
}

HlsFile findHlsFile(std::string_view path, const std::vector<HlsRoute>& routes)
{
    for (const HlsRoute& route : routes) {
        // An empty folder would match every path, so it is skipped.
        if (route.folder.empty() || path.substr(0, route.folder.size()) != route.folder)
            continue;
        HlsFile file;
        file.inFolder = true;
        const std::string_view name = path.substr(route.folder.size());
        // A path inside an HLS folder stays inFolder even when its name is invalid, so it becomes
        // a 404 and is never treated as the stream. Any name containing '/' fails plainName.
        if (HlsWindow::validName(name)) {
            file.window = route.window.get();
            file.name = name;
        }
        // The first route whose folder matches decides the result, and later routes are not tried.
        return file;
    }
    return {};
}

} // namespace tv
