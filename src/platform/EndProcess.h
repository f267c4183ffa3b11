#pragma once
// How a program ends itself, or starts itself again in place: standard I/O flushed, then _exit with the code,
// with no destructors and no atexit handlers (other threads may still be
// inside the media libraries). Only the programs call it (apps/, console,
// runner); the libraries below them report and never end the process.

#include <string>
#include <vector>

namespace tv::platform {

[[noreturn]] void endProcess(int code);

// The program starts again in this process: same process id, process group,
// terminal and parent. Standard I/O is flushed, every descriptor but 0, 1
// and 2 is closed by the exec, the calling thread's signal mask becomes
// `held` (blocked, so that one of them arriving now waits, pending, for the
// new image's handlers; every other signal unblocked), then `program` (an
// absolute path) replaces this image with argv[0] = `name` and `arguments`.
// Returns only when the exec failed, with the reason (the mask then stays).
// Call it on the main thread once what the new image takes again (locks,
// mailboxes, ports, shared memory) is released.
std::string replaceProcess(const std::string& program, const std::string& name,
                           const std::vector<std::string>& arguments, const std::vector<int>& held = {});

} // namespace tv::platform
