#pragma once
// The process's one log file: time-stamped lines, two header lines a run,
// rotation by size and age into up to 15 numbered older files.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

class TLogOutput {
public:
    TLogOutput(const std::string& folder, const std::string& fileName);

    void SetFolder(const std::string& folder);
    void SetFileName(const std::string& name);
    void SetExtension(const std::string& extension);
    // Never throws. (text, true, true) is an ordinary log line;
    // (text, false, false) a raw piece held until a text with a CR arrives
    // or the held text reaches PendingLimit.
    void Write(const std::string& text, bool stamp, bool endLine);
    void Rotate();
    // While held by a thread, that thread's whole lines wait, and go out
    // in one write at the release or before any other thread's line: a
    // request's two echo lines cost one opening of the file.
    // Holds nest; a thread's hold while another thread holds does nothing.
    // No line waits longer than HoldLimit once the holder writes again, and
    // a wait for the cutter that goes a round without a byte flushes: the
    // log is read while a long request runs.
    bool Hold();
    void Release();
    // What a hold keeps goes out now: for a fault report, which may end the
    // process before the release.
    void Flush();

    std::string Folder; // always ends in "/"
    std::string Extension;
    int MaxSize = 3145728;
    std::string FileName;
    int MaxFiles = 15;
    int MaxAgeDays = 7;
    std::string FullPath;
    bool OpenedThisRun = false;
    double Created = 0; // days since 30 December 1899
    std::string Pending;
    bool RotateDue = false;
    // Held text reaching this length is written out as lines of this length.
    size_t PendingLimit = 65536;
    static constexpr std::chrono::milliseconds HoldLimit{50};

private:
    enum class TFileResult { Written, Created, Failed };
    std::string TakeHeldLines();
    TFileResult WriteFile(const std::string& text);
    TFileResult WriteFileOnce(const std::string& text);
    bool StartRun(int fd, bool created);
    bool CheckSizeAndSeekEnd(int fd);
    std::string NumberedPath(int number) const;
    bool HeldBy(std::thread::id thread) const;
    bool HeldTooLong() const;
    void Emit(std::string text);

    std::recursive_mutex lock;
    std::string Held;
    std::chrono::steady_clock::time_point HeldSince;
    int HoldDepth = 0;
    std::thread::id HoldOwner;
};

// Holds the log for the scope's thread (TLogOutput::Hold).
class TLogHold {
public:
    explicit TLogHold(TLogOutput& log_) : log(log_), held(log_.Hold()) {}
    ~TLogHold() {
        if (held) log.Release();
    }
    TLogHold(const TLogHold&) = delete;
    TLogHold& operator=(const TLogHold&) = delete;

private:
    TLogOutput& log;
    const bool held;
};

// The one log of the process; the first call creates it at the location of
// SetLogLocation (or the default under the user's data folder).
TLogOutput* GetLog();
// Has effect only before the first GetLog.
void SetLogLocation(const std::string& folder, const std::string& fileName);
