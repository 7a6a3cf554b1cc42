/*
 * Writes a file so that readers see either the old contents or the new, never a mix. The writer
 * creates a uniquely named hidden temporary beside the target and gathers appended bytes in
 * memory. On Commit it flushes them, gives the temporary the old file's owner, mode and access
 * list (or a mode from the umask), syncs it and renames it over the target. Calls go Open or
 * OpenAt, then Append, SetMode or SetModified, then Commit. Commit and the destructor both
 * discard, so the temporary never outlives the writer unless the rename happened.
 */
#include "platform/AtomicFile.h"

#include "platform/Descriptor.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Shared by every thread; with the pid it keeps the temporary names of one process apart.
std::atomic<unsigned> tempCounter{0};

// Appended pieces gather in memory and go to the file in blocks this large.
constexpr size_t BlockSize = 64 * 1024;

// The permission bits of the regular file at name, if there is one.
std::optional<mode_t> OldMode(int dirfd, const std::string& name) {
    struct stat st;
    // A symlink or a missing file gives nullopt, so the temporary starts as 0600.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return st.st_mode & 0777;
}

// The process's file mode creation mask, read without changing it (umask()
// would, for a moment, for every thread).
mode_t CreationMask() {
    TFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    char text[4096];
    const ssize_t n = status ? ::read(status.get(), text, sizeof text - 1) : -1;
    if (n > 0) {
        text[n] = '\0';
        // The 8 skips "\nUmask:\t"; a line "Umask:\t0027" gives 027, and a status without that
        // line falls back to 022.
        if (const char* at = std::strstr(text, "\nUmask:\t"))
            return mode_t(std::strtoul(at + 8, nullptr, 8) & 0777);
    }
    return 022;
}

// The owner, mode and access list of the old file onto the new one; false
// when there is no old file.
bool CopyRights(int dirfd, const std::string& name, int to) {
    // O_NOFOLLOW makes a symlink fail, and O_NONBLOCK keeps a FIFO from blocking the open before
    // S_ISREG rejects it.
    TFd from(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!from || ::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Without the right to give files away the writer keeps them, but the
    // group is still kept where the writer belongs to it.
    if (::fchown(to, st.st_uid, st.st_gid) != 0) (void)::fchown(to, uid_t(-1), st.st_gid);
    ::fchmod(to, st.st_mode & 07777);
    // The value is 1 only when the list holds more than the mode bits, which fchmod has already
    // copied.
    if (::acl_extended_fd(from.get()) != 1) return true;
    if (acl_t acl = ::acl_get_fd(from.get())) {
        ::acl_set_fd(to, acl);
        ::acl_free(acl);
    }
    return true;
}

// Always false, with errno set to code, so callers can return it directly.
bool Fail(std::string* error, const std::string& what, int code) {
    if (error) *error = what + ": " + std::strerror(code);
    errno = code;
    return false;
}

void RemoveDeadTemporaries(int dirfd, const std::string& name) {
    const std::string prefix = "." + name + ".tmp-";
    // A separate descriptor, because closedir closes the one given to fdopendir while dirfd must
    // stay open.
    const int copy = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return;
    }
    std::vector<std::string> dead;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view entry = e->d_name;
        if (entry.starts_with(prefix) && NamesDeadWriter(entry.substr(prefix.size())))
            dead.emplace_back(entry);
    }
    ::closedir(dir);
    // Removal waits until the directory listing is closed.
    for (const auto& entry : dead)
        ::unlinkat(dirfd, entry.c_str(), 0);
}

} // namespace

// For "4242-7" the pid is 4242 and the count 7. Trailing text, a missing dash or a pid of zero
// gives false. Only ESRCH (no such process) counts as dead, so a live process owned by another
// user keeps its temporary.
bool NamesDeadWriter(std::string_view pidAndCount) {
    const char* const end = pidAndCount.data() + pidAndCount.size();
    pid_t pid = 0;
    auto [at, ec] = std::from_chars(pidAndCount.data(), end, pid);
    if (ec != std::errc() || pid <= 0 || at == end || *at != '-') return false;
    unsigned count = 0;
    auto [last, ec2] = std::from_chars(at + 1, end, count);
    if (ec2 != std::errc() || last != end) return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// ---- the writer

TAtomicFileWriter::~TAtomicFileWriter() {
    Discard();
}

bool TAtomicFileWriter::Open(const std::string& path, std::string* error) {
    // "a/b.txt" gives folder "a/" and file "b.txt", "b.txt" gives folder ".", and "dir/" leaves
    // the file empty, which fails with EINVAL.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    Discard();
    if (file.empty()) return Fail(error, "no file name in " + path, EINVAL);
    const TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return Fail(error, "cannot create " + path, errno);
    return Create(dir.get(), file, path, error);
}

bool TAtomicFileWriter::OpenAt(int folder, const std::string& file, std::string* error) {
    Discard();
    return Create(folder, file, file, error);
}

bool TAtomicFileWriter::Create(int folder, const std::string& file, const std::string& shown,
                               std::string* error) {
    // The writer keeps its own handle: the caller's may close before Commit.
    dirfd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (dirfd < 0) return Fail(error, "cannot create " + shown, errno);
    RemoveDeadTemporaries(dirfd, file);
    const mode_t mode = OldMode(dirfd, file).value_or(0600);
    // fd is -1 after Discard. Up to 100 names are tried, and only EEXIST moves on to the next.
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temp = "." + file + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(tempCounter.fetch_add(1));
        fd = ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int code = errno;
        // Also closes the duplicated folder handle.
        Close();
        return Fail(error, "cannot create " + shown, code);
    }
    name = file;
    shownName = shown;
    writeError = 0;
    modeGiven = false;
    modified.reset();
    return true;
}

void TAtomicFileWriter::SetMode(mode_t mode) {
    if (fd < 0) return;
    modeGiven = true;
    // The first failure becomes writeError, which later makes Commit fail.
    if (::fchmod(fd, mode) != 0 && !writeError) writeError = errno;
}

void TAtomicFileWriter::SetModified(const timespec& when) {
    modified = when;
}

void TAtomicFileWriter::Append(std::string_view bytes) {
    if (fd < 0 || writeError) return;
    // With 60 KiB buffered, a 3 KiB piece stays in memory; a 5 KiB piece first flushes the 60 KiB
    // and is then buffered alone.
    if (buffer.size() + bytes.size() < BlockSize) {
        buffer.append(bytes);
        return;
    }
    if (!Flush()) return;
    // A large piece goes out as it is, without a copy.
    if (bytes.size() >= BlockSize) {
        if (!WriteAll(fd, bytes)) writeError = errno ? errno : EIO;
    } else {
        buffer.append(bytes);
    }
}

bool TAtomicFileWriter::Flush() {
    // The buffer is emptied even on failure; once writeError is set, every later Append is
    // dropped.
    if (!writeError && !buffer.empty() && !WriteAll(fd, buffer)) writeError = errno ? errno : EIO;
    buffer.clear();
    return !writeError;
}

bool TAtomicFileWriter::Commit(std::string* error) {
    if (fd < 0) return Fail(error, "nothing to commit", EBADF);
    std::string what = "cannot write ";
    int code = 0;
    // Contents and rights reach the disk before the rename, so the target never names unsynced
    // data. The folder sync after it makes the rename itself durable.
    if (!Flush()) {
        code = writeError;
    } else if (!FinishRights() || ::fsync(fd) != 0) {
        code = errno;
    } else if (::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) {
        code = errno;
        what = "cannot replace ";
    } else {
        ::fsync(dirfd);
        temp.clear();
    }
    const std::string shown = shownName;
    Discard();
    return code == 0 || Fail(error, what + shown, code);
}

bool TAtomicFileWriter::FinishRights() {
    // A mode from SetMode wins; otherwise the old file's rights, and with no old file 0666 minus
    // the umask, so umask 022 gives 0644.
    if (!modeGiven && !CopyRights(dirfd, name, fd) && ::fchmod(fd, 0666 & ~CreationMask()) != 0)
        return false;
    if (!modified) return true;
    // UTIME_OMIT leaves the access time as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, *modified};
    return ::futimens(fd, times) == 0;
}

void TAtomicFileWriter::Discard() {
    // After a successful rename temp is empty, so the new file is not removed.
    if (fd >= 0 && !temp.empty()) ::unlinkat(dirfd, temp.c_str(), 0);
    Close();
}

void TAtomicFileWriter::Close() {
    if (fd >= 0) ::close(fd);
    if (dirfd >= 0) ::close(dirfd);
    fd = dirfd = -1;
    temp.clear();
    buffer.clear();
}

// ---- whole files

bool ReplaceFileAt(int dirfd, const std::string& name, std::string_view bytes, std::string* error) {
    // The folder handle is duplicated inside, so the caller keeps its own.
    TAtomicFileWriter file;
    if (!file.OpenAt(dirfd, name, error)) return false;
    file.Append(bytes);
    return file.Commit(error);
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
    TAtomicFileWriter file;
    if (!file.Open(path, error)) return false;
    file.Append(bytes);
    return file.Commit(error);
}
