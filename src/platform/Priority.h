#pragma once
// Raising the calling thread's scheduling priority (a lower nice value), as
// the operator's program asks for its main thread at start-up. Threads it
// starts afterwards inherit the value. Without the right to raise it (an
// ordinary user without a nice limit) nothing changes; the caller ignores
// that.

namespace tv::platform {

inline constexpr int kRaisedNice = -10;

// True when the priority was raised.
bool raisePriority(int nice = kRaisedNice);

} // namespace tv::platform
