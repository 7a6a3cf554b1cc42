#pragma once
// Writing a file so that it is, at every moment, either the old file or the
// whole new one: a temporary file in the same folder, flushed to disk, given
// the old file's owner, mode and access list, renamed over the old one.
#include <string>
#include <string_view>

// A writer killed between making its temporary and renaming it leaves the
// temporary behind; the next write of the same name removes those of
// processes that no longer exist. Temporaries are "." + name + ".tmp-PID-N".

// A file written whole in pieces, for content that grows while it is made:
// nothing appears at the target until Commit, and a writer destroyed or
// discarded before that leaves the old file as it was. One thread at a time.
class TAtomicFileWriter {
public:
    TAtomicFileWriter() = default;
    // Discards what is not committed.
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

    // Makes the temporary beside path, whose folder must exist; an open one
    // is discarded first. False, with the reason, when it cannot be made.
    bool Open(const std::string& path, std::string* error = nullptr);
    // The same for the name inside the open folder dirfd; name holds no "/".
    bool OpenAt(int dirfd, const std::string& name, std::string* error = nullptr);
    // Buffered; a failed write is kept for Commit to report. Nothing while
    // no file is open.
    void Append(std::string_view bytes);
    // Writes what is buffered and puts the file in the target's place; a
    // link there is replaced, never written through. Closed afterwards,
    // whatever the result; on failure the old file stays.
    bool Commit(std::string* error = nullptr);
    // Removes the temporary; the old file stays.
    void Discard();
    bool IsOpen() const { return fd >= 0; }

private:
    bool Create(int folder, const std::string& name, const std::string& shown, std::string* error);
    bool Flush();
    void Close();

    int dirfd = -1;
    int fd = -1;
    std::string name;
    std::string shownName; // as the caller gave it, for the reasons
    std::string temp;
    std::string buffer;
    int writeError = 0;
};

// The file name inside the open folder dirfd; name holds no "/". A link
// at name is replaced, never written through.
bool ReplaceFileAt(int dirfd, const std::string& name, std::string_view bytes,
                   std::string* error = nullptr);
// The same for a path; its folder must exist.
bool WriteFileAtomically(const std::string& path, std::string_view bytes,
                         std::string* error = nullptr);

// Whether a name's tail "PID-N", as temporaries carry it, names a process
// that no longer exists (false for any other text).
bool NamesDeadWriter(std::string_view pidAndCount);
