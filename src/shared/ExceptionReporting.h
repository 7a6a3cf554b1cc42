#pragma once
// Exception reports: the report texts, the backtraces taken where our code
// throws, the names from the program's map file, and the process-wide hooks
// for what nothing else caught. No Qt here; the report window is in
// shared/ui/ExceptionReporting.h and reaches this core as its presenter.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// ---- backtraces

constexpr int MaxBacktrace = 31;

struct TBacktracePair {
    uintptr_t Frame;  // the frame's canonical address
    uintptr_t Return; // where the frame's code continues
};

struct TBacktrace {
    TBacktracePair Pairs[MaxBacktrace];
    int Count = 0;
};

extern TBacktrace CurrentBacktrace;
extern TBacktrace PreviousBacktrace;
// Set while a walk or a report reads or writes the two backtraces; taken and
// tested in one atomic step.
extern std::atomic<bool> BacktraceBusy;

// Moves the current backtrace to the previous one and records the call chain
// of its caller, from the unwinder. Returns at once while BacktraceBusy is set.
void RecordBacktrace();

// Records the backtrace and the code address of the caller, and returns that
// address. Used by ThrowWithBacktrace.
uintptr_t RecordThrowSite();
// Remembers for this thread which exception was thrown where.
void NoteThrowSite(const std::exception_ptr& thrown, uintptr_t address);
// The throw site of the exception being handled on this thread, or 0 when
// none is handled or it was not thrown by ThrowWithBacktrace.
uintptr_t CurrentExceptionAddress();

// Throws error with the backtrace and place of the throw site recorded, so a
// report of it names where it came from.
template <typename E> [[noreturn, gnu::always_inline]] inline void ThrowWithBacktrace(E&& error) {
    const uintptr_t site = RecordThrowSite();
    std::exception_ptr thrown = std::make_exception_ptr(std::forward<E>(error));
    NoteThrowSite(thrown, site);
    std::rethrow_exception(thrown);
}

// ---- the map file

// The run-time address of the program's code minus its offset in the map;
// 0 until a lookup computes it.
extern std::atomic<uintptr_t> MapLoadOffset;
// The entry address of TExceptionReportForm::FormCreate plus 8, set by the
// report window when it is created; 0 before.
extern std::atomic<uintptr_t> ReportFormCreateAddress;
// The map entry whose offset, with ReportFormCreateAddress, gives MapLoadOffset.
extern const char MapAnchorName[];

// The program's own path with ".map" appended.
std::string MapFilePath();
// The usable part of a map file: its "Publics by Value" lines up to the
// second segment. Empty when the file is missing, is no regular file,
// cannot be read or has no such table; never throws.
std::string ReadMapText(const std::string& path) noexcept;
// "    " + the name of the map entry at or before address + " + $" + the
// distance in hexadecimal; empty without a map or outside it.
std::string MapLookup(const std::string& mapText, uintptr_t address);
// The same into a caller's buffer, without allocating, for the fault handler;
// returns the length written (the buffer is always ended by a NUL).
size_t MapLookupInto(const char* mapText, size_t length, uintptr_t address, char* out,
                     size_t capacity);

// ---- reports

struct TExceptionReport {
    std::string RoutineText;   // "Exception in routine " + routine
    std::string Stamp;         // mm/dd/yyyy hh:mm:ss.zzz, local time
    std::string Message;       // for the user; may be empty
    std::string PlaceText;     // " at " + address + its map name, or empty
    bool HasException = false; // an exception object was given
    std::string ExceptionMessage;
    std::string BacktraceText; // "Last backtrace recorded " ... or empty
    uint8_t Mode = 0;          // as given; 0 is the window's default mode
};

// What OnLog receives, in order: (text, toUser).
std::vector<std::pair<std::string, bool>> ReportParts(const TExceptionReport& report);

// Builds one report and empties both backtraces. Reads the map file.
TExceptionReport BuildExceptionReport(const std::string& routine, const std::string& message,
                                      const std::exception* exception, uint8_t mode);

// The report window as the core sees it.
class TExceptionPresenter {
public:
    virtual ~TExceptionPresenter() = default;
    // Shows a report; called only on the presenter's own thread.
    virtual void PresentReport(const TExceptionReport& report) = 0;
    // From any thread: makes PresentReport run on the presenter's thread.
    virtual void PostReport(TExceptionReport report) = 0;
};

// Reports go to presenter from now on; the calling thread becomes the one it
// shows them on. Without a presenter reports go straight to the log.
void SetExceptionPresenter(TExceptionPresenter* presenter);
// Removes presenter if it is the one set.
void ClearExceptionPresenter(TExceptionPresenter* presenter);

// Builds a report of routine, message and, when given, exception, and hands
// it to the report window (on the window's thread) or, while there is none,
// to the log. Never throws.
void ReportException(const std::string& routine, const std::string& message,
                     const std::exception* exception, uint8_t mode) noexcept;
// Writes every part of a report to the log as a stamped line.
void WriteReportToLog(const TExceptionReport& report);

// ---- hooks

// The application's exception event: what the message loop calls with an
// exception that escaped an event handler.
using TExceptionEvent = std::function<void(void* sender, const std::exception& exception)>;
void SetApplicationExceptionEvent(TExceptionEvent event);
bool HasApplicationExceptionEvent();
// Call inside a catch block: hands the exception being handled to the
// application's exception event (or reports it as the event would).
void HandleApplicationException(void* sender) noexcept;

class TExceptionReporting {
public:
    // Makes AppException the application's exception event.
    TExceptionReporting();
    // Clears the application's exception event.
    ~TExceptionReporting();
    TExceptionReporting(const TExceptionReporting&) = delete;
    TExceptionReporting& operator=(const TExceptionReporting&) = delete;
    void AppException(void* sender, const std::exception& exception);
};

// Creates the one TExceptionReporting object on first use.
TExceptionReporting& GetExceptionReporting();

// The platform's text for an exception that ended the program, at most 1024
// characters: " 'type': message", or one for terminate without an exception.
std::string UnhandledExceptionText(const std::exception_ptr& exception);
// Reports "ExceptHandler" with "Unhandled exception" and the platform's text,
// straight to the log, since the program ends right after.
void UnhandledExceptionHandler(const std::exception_ptr& exception, uintptr_t address);

// Installs the hooks: std::set_terminate, the fault handlers for SIGSEGV,
// SIGBUS, SIGFPE and SIGILL on an alternate stack, and the application's
// exception event. Reads the map file once for the fault handler.
void InstallExceptionHooks();
// Gives every hook its former routine back and frees the TExceptionReporting.
void RemoveExceptionHooks();
// The log file the fault handler writes to. The file is opened now, when it
// exists, as a fallback for when it cannot be opened at the fault.
void AttachFaultLog(const std::string& path);
