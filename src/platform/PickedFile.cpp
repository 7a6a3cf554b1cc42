/*
 * Opens a path read-only and checks the opened descriptor itself with fstat and fstatfs, refusing
 * anything but a regular file outside proc and sysfs, then records its status. Read fills pieces
 * of a requested length and counts them in position, which Rewind resets to 0. ReadToTheEnd
 * compares that position with the size recorded at open to tell a file cut while read from a whole
 * one, and caps the bytes at a limit. ReadPickedFile is Open followed by ReadToTheEnd. Each
 * failure becomes a TReadFault whose kind and errno say why.
 */
#include "platform/PickedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Their files call themselves regular, yet their sizes say nothing and some
// never end.
bool PseudoFileSystem(int fd) {
    // When fstatfs fails the file is treated as ordinary, not refused.
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    return fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC;
}

} // namespace

TPickedFile::~TPickedFile() {
    if (fd >= 0) close(fd);
}

// ENOENT and ENOTDIR both mean nothing is at the path, so both count as Missing.
TReadFault TPickedFile::Failure(int error) const {
    const TReadFault::TKind kind =
        error == ENOENT || error == ENOTDIR ? TReadFault::Missing : TReadFault::Failed;
    return {kind, "Cannot read " + path + ": " + std::strerror(error), error};
}

// State is reset before opening, so after a failed open no descriptor is held, Size is 0 and Path
// is the new name.
std::optional<TReadFault> TPickedFile::Open(const std::string& name, TFollowLink follow) {
    if (fd >= 0) close(fd);
    fd = -1;
    path = name;
    status = {};
    position = 0;
    // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO; O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int flags =
        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow == TFollowLink::No ? O_NOFOLLOW : 0);
    const int opened = open(name.c_str(), flags);
    if (opened < 0) return Failure(errno);
    struct stat st {};
    if (fstat(opened, &st) != 0) {
        const int error = errno;
        close(opened);
        return Failure(error);
    }
    // The checks use the descriptor just opened, so the object checked is the one later read, even
    // if the path is changed meanwhile.
    if (!S_ISREG(st.st_mode) || PseudoFileSystem(opened)) {
        close(opened);
        return TReadFault{TReadFault::NotAFile, name + " is not a file the panel can read",
                          S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
    }
    // fd and status are set only after every check, so a refused file leaves the object closed.
    fd = opened;
    status = st;
    return std::nullopt;
}

// The loop keeps reading after short reads until most bytes arrive or the file ends; with no file
// open, read fails with EBADF and that is returned as Failed.
std::optional<TReadFault> TPickedFile::Read(size_t most, std::string& piece) {
    piece.resize(most);
    size_t got = 0;
    while (got < most) {
        const ssize_t n = read(fd, piece.data() + got, most - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            piece.clear();
            return Failure(errno);
        }
        // A zero read is the end; the piece is then shorter than most, or empty.
        if (n == 0) break;
        got += size_t(n);
    }
    // The piece is cut back to what arrived, so an empty piece means the end.
    piece.resize(got);
    position += got;
    return std::nullopt;
}

std::optional<TReadFault> TPickedFile::Rewind() {
    if (lseek(fd, 0, SEEK_SET) < 0) return Failure(errno);
    position = 0;
    return std::nullopt;
}

std::optional<TReadFault> ReadPickedFile(const std::string& path, size_t limit,
                                         std::string& bytes) {
    bytes.clear();
    TPickedFile file;
    if (auto fault = file.Open(path)) return fault;
    return ReadToTheEnd(file, limit, bytes);
}

// Example with limit 1 MiB: a file opened at 100 KiB but cut to 40 KiB gives one 40 KiB piece,
// then an empty one while Position is below Size: Changed. Position counts pieces read before this
// call too, while bytes holds only what this call reads.
std::optional<TReadFault> ReadToTheEnd(TPickedFile& file, size_t limit, std::string& bytes) {
    bytes.clear();
    const TReadFault tooLarge{TReadFault::TooLarge,
                              file.Path() + " is larger than " + std::to_string(limit) + " bytes",
                              EFBIG};
    // A file already over the limit is refused before any byte is read.
    if (file.Size() > limit) return tooLarge;
    // The reservation is safe to size by Size, which the check above bounds by limit.
    bytes.reserve(size_t(file.Size()));
    for (std::string piece;;) {
        if (auto fault = file.Read(64 * 1024, piece)) {
            bytes.clear();
            return fault;
        }
        if (piece.empty()) {
            // Reaching or passing the opened size is a normal end; a file that grew is read to its
            // new end.
            if (file.Position() >= file.Size()) break;
            bytes.clear();
            return TReadFault{TReadFault::Changed, file.Path() + " changed while it was read", EIO};
        }
        bytes += piece;
        // Growth after opening is capped here: every failure returns bytes empty.
        if (bytes.size() > limit) {
            bytes.clear();
            return tooLarge;
        }
    }
    return std::nullopt;
}
