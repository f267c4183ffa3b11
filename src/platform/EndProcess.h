#pragma once
// How a program ends itself: standard I/O flushed, then _exit with the code,
// with no destructors and no atexit handlers (other threads may still be
// inside the media libraries). Only the programs call it (apps/, console,
// runner); the libraries below them report and never end the process.

namespace tv::platform {

[[noreturn]] void endProcess(int code);

} // namespace tv::platform
