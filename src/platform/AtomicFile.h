#pragma once
// Writing a file so that it is, at every moment, either the old file or the
// whole new one: a temporary file in the same folder, flushed to disk, given
// the old file's owner, mode and access list, renamed over the old one.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <time.h>

// The temporary is made with the old file's mode, or 0600 when there is
// none, so that no byte of it is ever more open than the file it replaces;
// a new file ends with the mode a plain create would give it.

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
    // The new file takes these permission bits instead of the old file's
    // owner, mode and access list (a copy that gives its source's bits).
    // Set at once, so before the first byte when called before Append.
    void SetMode(mode_t mode);
    // The new file's modification time (a copy that keeps its source's).
    void SetModified(const timespec& when);
    // Buffered; a failed write is kept for Commit to report. Nothing while
    // no file is open.
    void Append(std::string_view bytes);
    // Writes what is buffered and puts the file in the target's place; a
    // link there is replaced, never written through. Closed afterwards,
    // whatever the result; on failure the old file stays, and errno and
    // the reason say why.
    bool Commit(std::string* error = nullptr);
    // Removes the temporary; the old file stays.
    void Discard();
    bool IsOpen() const { return fd >= 0; }

private:
    bool Create(int folder, const std::string& name, const std::string& shown, std::string* error);
    bool Flush();
    bool FinishRights();
    void Close();

    int dirfd = -1;
    int fd = -1;
    std::string name;
    std::string shownName; // as the caller gave it, for the reasons
    std::string temp;
    std::string buffer;
    int writeError = 0;
    bool modeGiven = false;
    std::optional<timespec> modified;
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
