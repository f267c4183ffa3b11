#pragma once
// The private folder of this user: where every object shared between the
// programs of one user lives (shared-memory blocks, mailbox sockets, instance
// locks), "/dev/shm/tilvaron.<uid>". It is made by us with mode 0700, so no
// other user can create, replace, read or remove a name inside it; an object
// found in it was made by a process of this user.
//
// A folder at that place that is a link, not a folder, not this user's or
// open to others is refused (never repaired or used): an error text names the
// folder, what is wrong with it and what to do.
//
// Any thread; nothing is cached, so a folder removed while we run is made
// again by the next call.

#include "platform/Result.h"

#include <string>

namespace tv::platform {

class PrivateFolder {
public:
    static constexpr const char* kParent = "/dev/shm";
    static constexpr const char* kPrefix = "tilvaron.";
    static constexpr unsigned kMode = 0700;

    // "/dev/shm/tilvaron.<uid>".
    static std::string path();
    // path() + "/" + name.
    static std::string pathOf(const std::string& name);
    // A name that is one plain entry of the folder: not empty, no '/', not
    // "." or "..".
    static bool validName(const std::string& name);

    // Makes the folder when missing, checks it and opens it (O_DIRECTORY,
    // close-on-exec); the caller owns the descriptor.
    static Result<int> open();
    // The same for any folder (tests).
    static Result<int> openAt(const std::string& folder);
};

} // namespace tv::platform
