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

// Why a picked file was not read, and the message that says so.
struct TReadFault {
    enum TKind {
        Missing,  // "Cannot read FILE: No such file or directory"
        NotAFile, // "FILE is not a file the panel can read"
        TooLarge, // "FILE is larger than LIMIT bytes"
        Failed,   // "Cannot read FILE: REASON"
    };
    TKind kind;
    std::string message;
};

class TPickedFile {
public:
    TPickedFile() = default;
    ~TPickedFile();
    TPickedFile(const TPickedFile&) = delete;
    TPickedFile& operator=(const TPickedFile&) = delete;

    std::optional<TReadFault> Open(const std::string& path);
    // The size when opened.
    uint64_t Size() const { return size; }
    // Up to `most` bytes from where the last piece ended; empty at the end.
    std::optional<TReadFault> Read(size_t most, std::string& piece);
    // The next piece starts at the first byte again.
    std::optional<TReadFault> Rewind();

private:
    TReadFault Failure(int error) const;

    int fd = -1;
    std::string path;
    uint64_t size = 0;
};

// The whole file when it holds at most `limit` bytes.
std::optional<TReadFault> ReadPickedFile(const std::string& path, size_t limit, std::string& bytes);
