#pragma once
// Bench support: CPU time and memory of a process and of the processes it
// started, read from /proc, and the CPU time the whole machine spent, so that
// a benchmark can tell its own processes' load from the other users' of a
// shared machine. Header-only; any thread.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tv::bench {

struct ProcStat {
    bool valid = false;
    pid_t ppid = 0;
    double ownSeconds = 0;       // utime + stime
    double childrenSeconds = 0;  // cutime + cstime: children that have been reaped
};

inline ProcStat readProcStat(pid_t pid)
{
    ProcStat s;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The command name (field 2) may hold blanks and parentheses: fields
    // are counted after its last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return s;
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(rest)), {});
    // f[0] is field 3 (state); utime is field 14, so f[11].
    if (f.size() < 15)
        return s;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    s.valid = true;
    s.ppid = static_cast<pid_t>(std::stol(f[1]));
    s.ownSeconds = (std::stod(f[11]) + std::stod(f[12])) / tick;
    s.childrenSeconds = (std::stod(f[13]) + std::stod(f[14])) / tick;
    return s;
}

// The live processes whose parent is `parent`.
inline std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        const ProcStat s = readProcStat(pid);
        if (s.valid && s.ppid == parent)
            found.push_back(pid);
    }
    return found;
}

// Seconds of CPU the whole machine has spent busy (not idle, not waiting
// for I/O), summed over its processors.
inline double machineBusySeconds()
{
    std::ifstream in("/proc/stat");
    std::string cpu;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return (user + nice + system + irq + softirq + steal) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A value in kB from /proc/<pid>/status ("VmRSS") or smaps_rollup ("Pss").
inline long procKilobytes(pid_t pid, const std::string& file, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return 0;
}

// The CPU time of one process and of every process it started, between
// start() and stop(): its own time, the time of its children that were
// alive at either moment, and of those that ended in between (which the
// kernel adds to the parent once reaped).
class TreeCpu {
public:
    explicit TreeCpu(pid_t root = 0) : root_(root) {}

    void start()
    {
        start_ = snapshot();
    }

    // CPU seconds spent since start(); `rootSeconds` gets the part of the
    // root process itself.
    double stop(double* rootSeconds = nullptr) const
    {
        const Snapshot end = snapshot();
        if (rootSeconds)
            *rootSeconds = end.root.ownSeconds - start_.root.ownSeconds;
        double total = (end.root.ownSeconds - start_.root.ownSeconds) +
                       (end.root.childrenSeconds - start_.root.childrenSeconds);
        for (const auto& [pid, s] : start_.children) {
            auto it = end.children.find(pid);
            if (it != end.children.end())
                total += it->second.ownSeconds + it->second.childrenSeconds - s.ownSeconds - s.childrenSeconds;
            else
                total -= s.ownSeconds + s.childrenSeconds; // reaped: counted whole in the parent
        }
        for (const auto& [pid, s] : end.children)
            if (!start_.children.count(pid))
                total += s.ownSeconds + s.childrenSeconds;
        return total;
    }

    // The resident memory of the tree now: the sum of the resident sets
    // (shared pages counted in every process) and the proportional sum.
    struct Memory {
        long rssKb = 0;
        long pssKb = 0;
        int processes = 0;
    };
    Memory memory() const
    {
        Memory m;
        std::vector<pid_t> all = childrenOf(root_);
        all.push_back(root_);
        for (pid_t p : all) {
            m.rssKb += procKilobytes(p, "status", "VmRSS");
            m.pssKb += procKilobytes(p, "smaps_rollup", "Pss");
            ++m.processes;
        }
        return m;
    }

    int children() const { return static_cast<int>(childrenOf(root_).size()); }

private:
    struct Snapshot {
        ProcStat root;
        std::map<pid_t, ProcStat> children;
    };
    Snapshot snapshot() const
    {
        Snapshot s;
        s.root = readProcStat(root_);
        for (pid_t c : childrenOf(root_))
            if (ProcStat cs = readProcStat(c); cs.valid)
                s.children[c] = cs;
        return s;
    }

    pid_t root_;
    Snapshot start_;
};

} // namespace tv::bench
