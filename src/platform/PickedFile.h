#pragma once
// Files the user picks (backups, calibration, eerom.dat, plotter files,
// firmware images) are read only when they are regular files, opened
// without blocking: a FIFO, device, folder or /proc file would hold the
// user-interface thread for good, or never end. Whole reads are bounded by
// the caller; long files are read in pieces.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

// Why a picked file was not read, and the message that says so.
struct TReadFault {
    enum TKind {
        Missing,  // "Cannot read FILE: No such file or directory"
        NotAFile, // "FILE is not a file the panel can read"
        TooLarge, // "FILE is larger than LIMIT bytes"
        Failed,   // "Cannot read FILE: REASON"
        Changed,  // "FILE changed while it was read": it ended short of its size
    };
    TKind kind;
    std::string message;
    // The system's error number for it: ENOENT, EISDIR or EINVAL for what is
    // no regular file, EFBIG for too large, EIO for changed, else the
    // failing call's.
    int error = 0;
};

enum class TFollowLink { Yes, No };

class TPickedFile {
public:
    TPickedFile() = default;
    ~TPickedFile();
    TPickedFile(const TPickedFile&) = delete;
    TPickedFile& operator=(const TPickedFile&) = delete;

    // With TFollowLink::No a link at path is refused (ELOOP), not read through.
    std::optional<TReadFault> Open(const std::string& path, TFollowLink follow = TFollowLink::Yes);
    const std::string& Path() const { return path; }
    // The size when opened.
    uint64_t Size() const { return uint64_t(status.st_size); }
    // Its mode, owner and times when opened.
    const struct stat& Status() const { return status; }
    // Up to `most` bytes from where the last piece ended; empty at the end.
    std::optional<TReadFault> Read(size_t most, std::string& piece);
    // The next piece starts at the first byte again.
    std::optional<TReadFault> Rewind();
    // The bytes read since the open or the last rewind.
    uint64_t Position() const { return position; }

private:
    TReadFault Failure(int error) const;

    int fd = -1;
    std::string path;
    struct stat status {};
    uint64_t position = 0;
};

// The whole file when it holds at most `limit` bytes.
std::optional<TReadFault> ReadPickedFile(const std::string& path, size_t limit, std::string& bytes);
// The rest of an opened file, in pieces to its end, when it comes to at most
// `limit` bytes: the file may have grown since it was opened. One that ends
// short of the size it had then was cut while it was read: refused.
std::optional<TReadFault> ReadToTheEnd(TPickedFile& file, size_t limit, std::string& bytes);
