#pragma once
// The single-instance lock of a program title: an exclusive flock on the file
// "instance.<title>" in the user's private folder (PrivateFolder), where no
// other user can take or squat it. Held while the object lives (or until
// release()); the kernel releases it when the process ends, however it ends.
// The descriptor is close-on-exec, so children never hold it. The holder
// removes the file when it lets go.
//
// Not thread-safe; normally used once from the main thread at start-up.

#include "platform/Result.h"

#include <string>

namespace tv::platform {

class InstanceLock {
public:
    static constexpr const char* kFilePrefix = "instance.";

    // The lock file's path for a title.
    static std::string address(const std::string& title);

    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // true: this process holds the lock now. false: another live process
    // holds it. An error only when the lock could not be tried at all (the
    // private folder refused, a bad title).
    Result<bool> acquire(const std::string& title);
    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace tv::platform
