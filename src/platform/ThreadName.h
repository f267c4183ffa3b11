#pragma once
// Names for the threads we start, as `top -H`, gdb and the sanitizers show
// them. The system keeps at most 15 characters; a longer name is cut.
// Called by the thread itself, first thing.

namespace tv::platform {

inline constexpr int kMaxThreadName = 15;

void setCurrentThreadName(const char* name);

} // namespace tv::platform
