/*
 * Loads a token from a private file, creating the file first when the path does not exist. Only
 * ENOENT from lstat() leads to createSecret(). It makes missing parent folders with mode 0700,
 * writes a random hex secret to a uniquely named temporary file and hard-links it into place, so a
 * file another process linked first is kept and read. readSecret() accepts only a small regular
 * file owned by this user, closed to group and others, holding one printable word of at least
 * kMinSecretChars characters.
 */
#include "platform/SecretFile.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::platform {

namespace {

// A secret file is small; anything larger is not one.
constexpr std::size_t kMaxSecretFileBytes = 4096;

// Closes the descriptor on every return path of the functions below.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

Result<std::string> readSecret(const std::string& path)
{
    // O_NOFOLLOW refuses a link at the path; O_NONBLOCK keeps the open from hanging on a FIFO,
    // which the regular-file check then rejects.
    Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (f.fd < 0)
        return fail(path + ": " + systemErrorText(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return fail(path + ": " + systemErrorText(errno));
    if (!S_ISREG(st.st_mode))
        return fail(path + " is not a regular file");
    if (st.st_uid != ::geteuid())
        return fail(path + " belongs to another user");
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail(path + " may be read or written by others (chmod 600 it)");
    if (static_cast<std::size_t>(st.st_size) > kMaxSecretFileBytes)
        return fail(path + " is too large for a token");
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(f.fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(path + ": " + systemErrorText(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    // Only the ends are trimmed: "  abc\n" becomes "abc", while a blank inside the word fails the
    // check below.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return fail(path + " holds more than one word, or characters a header cannot carry");
    if (text.size() < kMinSecretChars)
        return fail(path + " holds fewer than " + std::to_string(kMinSecretChars) + " characters");
    return text;
}

// Each random byte becomes two lowercase hex digits, so 8 bytes give 16 characters. getrandom()
// may return fewer bytes than asked, hence the loop.
Result<std::string> randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(std::string("no random numbers: ") + systemErrorText(errno));
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : raw) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0xf];
    }
    return hex;
}

// Recurses on the parent first, so missing folders are made from the top down; an existing
// non-folder on the way is an error, and EEXIST from a concurrent mkdir counts as success.
Status makeFolders(const std::filesystem::path& folder)
{
    if (folder.empty())
        return {};
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? Status{} : fail(folder.string() + " is not a folder");
    if (auto up = makeFolders(folder.parent_path()); !up)
        return up;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(folder.string() + ": " + systemErrorText(errno));
    return {};
}

// Writes a new secret to a temporary file and links it to `path`; an
// existing file is left as it is.
Status createSecret(const std::string& path)
{
    const std::filesystem::path target(path);
    if (auto made = makeFolders(target.parent_path()); !made)
        return made;
    auto secret = randomHex(kNewSecretBytes);
    if (!secret)
        return fail(secret.error());
    auto suffix = randomHex(8);
    if (!suffix)
        return fail(suffix.error());
    const std::string temporary = path + ".new-" + suffix.value();
    Fd f{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (f.fd < 0)
        return fail(temporary + ": " + systemErrorText(errno));
    const std::string text = secret.value() + "\n";
    std::size_t put = 0;
    int error = 0;
    while (put < text.size()) {
        const ssize_t n = ::write(f.fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    // The data is synced before the name is linked, so the file only appears under its name with
    // its contents written.
    if (error == 0 && ::fsync(f.fd) != 0)
        error = errno;
    // EEXIST means another creator linked first: its secret is kept and ours dropped. The
    // temporary name is removed in every case.
    if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST)
        error = errno;
    ::unlink(temporary.c_str());
    if (error != 0)
        return fail(path + ": " + systemErrorText(error));
    return {};
}

} // namespace

Result<std::string> loadOrCreateSecret(const std::string& path)
{
    struct stat st {};
    // lstat() counts a link at the path as present, so readSecret() refuses it through O_NOFOLLOW
    // instead of a new secret being created.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return fail(path + ": " + systemErrorText(errno));
        if (auto made = createSecret(path); !made)
            return fail(made.error());
    }
    return readSecret(path);
}

} // namespace tv::platform
