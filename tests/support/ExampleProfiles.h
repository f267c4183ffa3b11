#pragma once
// Test support: the example profiles of examples/ made ready to run here:
// their sample clips taken from where this build (or an unpacked package)
// has them, their output sent to a free local port. Also a look at
// /proc/net for a listening TCP port, which does not connect to it (a server
// that takes one client, like ffmpeg -listen 1, would take the look for it).
// Header-only; any thread.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tv::test {

// Where the examples expect the sample clips: the installed package's folder.
inline constexpr const char* kInstalledSamples = "/usr/share/tilvaron/samples/";

inline std::string examplePath(const std::string& name)
{
    return std::string(TILVARON_SOURCE_DIR) + "/examples/" + name;
}

// The build's sample clips (build/samples/), with a trailing "/".
inline std::string buildSamples() { return std::string(TILVARON_BIN_DIR) + "/../samples/"; }

// The text of the profile `file` with the sample clips in `samplesFolder`
// and Output URL set to `outputUrl`; a monitoring endpoint on a free port.
inline std::string readyExample(const std::string& file, const std::string& samplesFolder,
                                const std::string& outputUrl)
{
    std::ifstream in(file);
    std::string text(std::istreambuf_iterator<char>(in), {});
    for (size_t at = text.find(kInstalledSamples); at != std::string::npos;
         at = text.find(kInstalledSamples, at + samplesFolder.size()))
        text.replace(at, std::string(kInstalledSamples).size(), samplesFolder);
    std::istringstream lines(text);
    std::string out, line, section;
    while (std::getline(lines, line)) {
        if (line.rfind('[', 0) == 0)
            section = line;
        if (section == "[Output]" && line.rfind("URL=", 0) == 0)
            line = "URL=" + outputUrl;
        // A port of its own, so that runs side by side never meet there.
        if (section == "[Monitor]" && line.rfind("Listen=", 0) == 0 && line != "Listen=")
            line = "Listen=127.0.0.1:0";
        out += line + "\n";
    }
    return out;
}

// A TCP socket listens on `port` (IPv4 or IPv6, any address).
inline bool isListening(int port)
{
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X ", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && (local + " ").find(wanted) != std::string::npos)
                return true;
        }
    }
    return false;
}

} // namespace tv::test
