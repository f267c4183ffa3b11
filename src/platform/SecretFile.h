#pragma once
// SecretFile: a secret kept in a file that only this user may read (the
// control API's token). loadOrCreateSecret reads the file when it is there
// and safe: a regular file (a symbolic link is not followed), owned by this
// user, with no rights for group or others, holding at least kMinSecretChars
// printable characters (surrounding blanks and line ends are not part of
// it). When there is no file it makes one: kNewSecretBytes random bytes as
// hexadecimal text, written to a private temporary file (0600, O_EXCL) in
// the same folder and linked into place, so that no reader ever sees a
// half-written secret and a file made meanwhile by another process is kept
// and read instead. Missing folders on the way are made 0700.
//
// Any thread. The error says why the secret cannot be used; nothing is then
// changed and the secret must not be used.

#include "platform/Result.h"

#include <string>

namespace tv::platform {

inline constexpr std::size_t kNewSecretBytes = 32;
inline constexpr std::size_t kMinSecretChars = 16;

Result<std::string> loadOrCreateSecret(const std::string& path);

} // namespace tv::platform
