#pragma once
// The operator's program: start-up in its fixed order (the instance name
// checked before anything else; the process-wide helpers with the primed CPU
// sampler; the engine, which loads the media libraries; the main window with
// its single-instance check; the designer, hidden until New or Edit), then
// the event loop. The process always ends by ending itself
// (platform::endProcess): 4 after an exit, a restart or a stop signal, 0 for
// a rejected second copy and at the end of encoding, 2 for an unusable
// instance name (an option other than --help and --version among them, with
// a usage line).

namespace tv {

int runTilvaron(int argc, char** argv);

// The usage line, and the whole help text (--help).
const char* consoleUsageLine();
const char* consoleUsage();

} // namespace tv
