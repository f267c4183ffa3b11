#pragma once
// Test support: the processes of this machine whose command line contains a
// text (a profile path, a channel name), and a bounded wait for a condition.
// Header-only; any thread.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tv::test {

// Processes but this one whose command line contains `needle`.
inline std::vector<pid_t> processesWith(const std::string& needle)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline");
        std::string cmdline(std::istreambuf_iterator<char>(in), {});
        for (char& c : cmdline)
            if (c == '\0')
                c = ' ';
        const pid_t pid = std::stoi(name);
        if (pid != ::getpid() && cmdline.find(needle) != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

// Polls `done` until it holds or `limit` has passed; returns done(). The
// limit only keeps a broken test alive.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace tv::test
