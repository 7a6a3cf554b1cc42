/*
 * Builds and delivers exception reports: routine, message, throw place and recorded backtraces,
 * with addresses named from a map file beside the executable. Backtraces are walked with the
 * unwinder into two shared buffers under a spin flag, and each report reads them and then empties
 * them. A report goes to the registered presenter, posted when it is raised on another thread, or
 * else to the log. InstallExceptionHooks also sets a terminate hook and handlers for four fault
 * signals; these write a report into fixed buffers without allocating, then end the process with
 * the same signal.
 */
#include "shared/ExceptionReporting.h"

#include "platform/Clock.h"
#include "platform/Descriptor.h"
#include "platform/PickedFile.h"
#include "shared/LogOutput.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <typeinfo>

// The last walk taken; each new walk first copies this into PreviousBacktrace, and a report
// empties both.
TBacktrace CurrentBacktrace;
TBacktrace PreviousBacktrace;
// Held while a walk, or a read of the two traces, is under way.
std::atomic<bool> BacktraceBusy{false};
// A map offset plus this value gives the run-time address. 0 means not yet found, and
// MapLookupInto then works it out.
std::atomic<uintptr_t> MapLoadOffset{0};
// The run-time address of the anchor entry. While it is 0, the program's load bias is used
// instead.
std::atomic<uintptr_t> ReportFormCreateAddress{0};
const char MapAnchorName[] = "TExceptionReportForm.FormCreate";

namespace {

// ---- text without allocation (the fault handler uses these too)

// Appends to a fixed buffer, dropping what does not fit; always NUL-ended.
class TFixedText {
public:
    TFixedText(char* buffer, size_t capacity) : buffer(buffer), capacity(capacity) { Clear(); }
    void Clear() {
        length = 0;
        if (capacity > 0) buffer[0] = 0;
    }
    void Add(const char* text, size_t count) {
        if (capacity == 0) return;
        // One byte is always kept for the NUL: with capacity 4 and length 2, adding five bytes
        // copies only one.
        count = std::min(count, capacity - 1 - length);
        std::memcpy(buffer + length, text, count);
        length += count;
        buffer[length] = 0;
    }
    void Add(const char* text) { Add(text, std::strlen(text)); }
    // Upper-case hexadecimal, at least minDigits digits.
    void AddHex(uintptr_t value, int minDigits) {
        // Digits come out lowest first and are then reversed; 0x1A with minDigits 8 gives
        // 0000001A.
        char digits[2 * sizeof value];
        int count = 0;
        do {
            digits[count++] = "0123456789ABCDEF"[value & 15];
            value >>= 4;
        } while (value != 0 || count < minDigits);
        char text[sizeof digits];
        for (int i = 0; i < count; ++i)
            text[i] = digits[count - 1 - i];
        Add(text, count);
    }
    void AddDecimal2(unsigned value) {
        // Only the last two decimal digits are kept: 7 gives 07, and 123 gives 23.
        const char text[2] = {char('0' + value / 10 % 10), char('0' + value % 10)};
        Add(text, 2);
    }
    void AddDecimal3(unsigned value) {
        const char text[3] = {char('0' + value / 100 % 10), char('0' + value / 10 % 10),
                              char('0' + value % 10)};
        Add(text, 3);
    }
    const char* Data() const { return buffer; }
    size_t Length() const { return length; }

private:
    char* buffer;
    size_t capacity;
    size_t length = 0;
};

// At least eight upper-case hex digits, and more when the value needs them.
std::string Hex8(uintptr_t value) {
    char buffer[2 * sizeof value + 1];
    TFixedText text(buffer, sizeof buffer);
    text.AddHex(value, 8);
    return buffer;
}

// ---- the map text

constexpr int MaxMapLines = 20000;
constexpr size_t NameColumn = 21; // " 0001:" + 8 digits + 7 blanks
// The hex offset starts after the six-character prefix that the NameColumn comment counts.
constexpr size_t HexColumn = 6;

// Takes exactly eight digits in either case. Any other character fails the parse, leaving value
// with the digits read so far.
bool ParseHex8(const char* text, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        value = value << 4 | uint32_t(digit);
    }
    return true;
}

// The start of the line after the one at line: past its CR LF, or the end.
const char* NextLine(const char* line, const char* end) {
    // Only CR LF counts as a line end; a bare LF does not split a line.
    for (const char* p = line; p + 1 < end; ++p)
        if (p[0] == '\r' && p[1] == '\n') return p + 2;
    return end;
}

// The main program's load address; PIE offsets in the map are relative to it.
uintptr_t FindProgramLoadBias() {
    uintptr_t bias = 0;
    // dl_iterate_phdr visits the main program first, and its dlpi_addr is that program's load
    // bias, which is 0 for an executable that is not position-independent.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<uintptr_t*>(data) = info->dlpi_addr;
            return 1; // the first object is the program itself
        },
        &bias);
    return bias;
}
// Found before main, so the fault handler never has to ask the loader.
const uintptr_t ProgramLoadBias = FindProgramLoadBias();

// The anchor's offset, from its exact entry line.
bool FindAnchorOffset(const char* text, size_t length, uint32_t& offset) {
    // The needle is seven blanks, the anchor name, then CR LF, so only a whole entry matches, not
    // a longer name that begins with the same text.
    char pattern[64];
    TFixedText needle(pattern, sizeof pattern);
    needle.Add("       ");
    needle.Add(MapAnchorName);
    needle.Add("\r\n");
    const void* found = memmem(text, length, needle.Data(), needle.Length());
    if (found == nullptr) return false;
    // found points at the blanks. The eight hex digits sit directly before those seven blanks, so
    // they start 15 bytes before the name.
    const size_t at = static_cast<const char*>(found) - text + 7; // the name
    return at >= 15 && ParseHex8(text + at - 15, offset);
}

uintptr_t LoadOffsetFor(const char* text, size_t length) {
    const uintptr_t anchor = ReportFormCreateAddress.load();
    uint32_t offset;
    // The check anchor >= offset + 8 keeps the subtraction from wrapping. For example, an anchor
    // at 0x55550001234 with a map offset of 0x1000 gives 0x5555000022C.
    if (anchor != 0 && FindAnchorOffset(text, length, offset) && anchor >= offset + 8u)
        return anchor - offset - 8;
    // Programs without the report window, and faults before it exists.
    return ProgramLoadBias;
}

struct TMapHit {
    const char* Name = nullptr;
    size_t NameLength = 0;
    uintptr_t Distance = 0;
};

// Scans the entries in file order, which are taken to be in ascending order, and keeps the last
// one whose offset is not above relative. For entries A at 0x100 and B at 0x200, relative 0x180
// gives A with Distance 0x80. Relative 0x50, or anything past the last entry, gives no hit.
bool FindInMap(const char* text, size_t length, uintptr_t relative, TMapHit& hit) {
    const char* end = text + length;
    const char* line = text;
    bool havePrevious = false;
    TMapHit previous;
    uint32_t previousOffset = 0;
    for (int n = 0; n < MaxMapLines && line < end; ++n) {
        const char* next = NextLine(line, end);
        const size_t lineLength = next - line;
        // A line shorter than eight bytes, such as an empty CR LF line, ends the search with no
        // hit.
        if (lineLength < 8) return false;
        uint32_t offset;
        // A line without a valid offset at the hex column is skipped and does not end the search.
        if (lineLength >= HexColumn + 8 && ParseHex8(line + HexColumn, offset)) {
            if (offset > relative) {
                if (!havePrevious) return false; // before the first entry
                hit = previous;
                hit.Distance = relative - previousOffset;
                return true;
            }
            size_t content = lineLength;
            if (content >= 2 && line[content - 2] == '\r' && line[content - 1] == '\n')
                content -= 2;
            // The name is the rest of the line after column 21, without its CR LF; a shorter line
            // gives an empty name.
            previous.Name = line + std::min(NameColumn, content);
            previous.NameLength = content > NameColumn ? content - NameColumn : 0;
            previousOffset = offset;
            havePrevious = true;
        }
        line = next;
    }
    return false;
}

// ---- backtraces from the unwinder

struct TWalk {
    TBacktracePair* Pairs;
    int Count = 0;
    bool FromSignal = false; // start at the frame the signal interrupted
    bool Started = false;
    uintptr_t Frame = 0; // of the frame before
    uintptr_t FaultAddress = 0;
};

// Each pair is a frame and the return address kept in it, which is where
// the next outer frame goes on.
_Unwind_Reason_Code WalkStep(_Unwind_Context* context, void* data) {
    TWalk& walk = *static_cast<TWalk*>(data);
    int beforeInstruction = 0;
    const uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    const uintptr_t frame = _Unwind_GetCFA(context);
    if (!walk.Started) {
        // _Unwind_GetIPInfo marks the signal frame as before-instruction. Frames above it belong
        // to the handler and the unwinder, and are dropped.
        if (walk.FromSignal && !beforeInstruction) return _URC_NO_REASON; // handler frames
        // The first kept frame adds only its CFA, plus the faulting ip after a signal, so a plain
        // walk leaves out the function that started it.
        walk.Started = true;
        walk.Frame = frame;
        if (walk.FromSignal) walk.FaultAddress = ip;
        return _URC_NO_REASON;
    }
    // Stops at a zero ip or frame, or once MaxBacktrace pairs are stored.
    if (ip == 0 || walk.Frame == 0 || walk.Count >= MaxBacktrace) return _URC_END_OF_STACK;
    // Pairs the inner frame's CFA with the return address found in the next outer frame.
    walk.Pairs[walk.Count++] = {walk.Frame, ip};
    walk.Frame = frame;
    return _URC_NO_REASON;
}

// ---- the thrown exception's place, per thread

struct TThrowSite {
    // The noted exception object. Matching is by identity, so a different exception object never
    // gets this address.
    std::exception_ptr Thrown;
    uintptr_t Address = 0;
};
// Per thread, so a throw on one thread never gives its place to another thread's report.
thread_local TThrowSite LastThrowSite;

// Waits for a walk on another thread; walks take microseconds.
class TBacktraceGuard {
public:
    TBacktraceGuard() {
        // Spins until it takes the flag. The acquire here pairs with the release stores that give
        // the flag back.
        while (BacktraceBusy.exchange(true, std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~TBacktraceGuard() { BacktraceBusy.store(false, std::memory_order_release); }
};

void AddBacktraceLines(std::string& text, TBacktrace& trace, const std::string& map) {
    for (int i = 0; i < trace.Count; ++i)
        text += Hex8(trace.Pairs[i].Frame) + " " + Hex8(trace.Pairs[i].Return) +
                MapLookup(map, trace.Pairs[i].Return) + "\r\n";
    // Emptied once printed, so a later report does not repeat the same trace.
    trace.Count = 0;
}

std::string BacktraceText(const std::string& map) {
    std::string text;
    if (CurrentBacktrace.Count > 0) {
        text += "Last backtrace recorded \r\n";
        AddBacktraceLines(text, CurrentBacktrace, map);
    }
    if (PreviousBacktrace.Count > 0) {
        text += "\r\nPrevious backtrace recorded \r\n";
        AddBacktraceLines(text, PreviousBacktrace, map);
    }
    return text;
}

// Month, day and four-digit year, then hours, minutes, seconds and milliseconds, all in local
// time.
std::string ReportStamp(std::chrono::system_clock::time_point now) {
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now - std::chrono::system_clock::from_time_t(seconds))
                            .count();
    tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    // Milliseconds are clamped to 0..999 so that field always stays three digits.
    snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d.%03d", local.tm_mon + 1,
             local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
             int(std::clamp<long long>(millis, 0, 999)));
    return text;
}

TExceptionReport BuildReport(const std::string& routine, const std::string& message,
                             const std::exception* exception, uint8_t mode, uintptr_t place) {
    TExceptionReport report;
    report.Mode = mode;
    // The map file is read again for every report.
    const std::string map = ReadMapText(MapFilePath());
    {
        // The guard covers both the read and the emptying of the two shared traces.
        TBacktraceGuard guard;
        report.BacktraceText = BacktraceText(map);
    }
    report.RoutineText = "Exception in routine " + routine;
    // When the throw site is unknown (0), the report has no place line.
    if (place != 0) report.PlaceText = " at " + Hex8(place) + MapLookup(map, place);
    report.Stamp = ReportStamp(GetClock().Wall());
    report.Message = message;
    if (exception != nullptr) {
        report.HasException = true;
        report.ExceptionMessage = exception->what();
    }
    return report;
}

// ---- the presenter

std::mutex PresenterLock;
TExceptionPresenter* Presenter = nullptr;
std::thread::id PresenterThread;

void DeliverReport(TExceptionReport report) {
    std::unique_lock lock(PresenterLock);
    // With no presenter, the report is written to the log after the lock is released.
    if (Presenter == nullptr) {
        lock.unlock();
        WriteReportToLog(report);
    } else if (std::this_thread::get_id() != PresenterThread) {
        // From another thread, the report is posted while the lock is held, so
        // ClearExceptionPresenter cannot remove the presenter during the post.
        Presenter->PostReport(std::move(report));
    } else {
        TExceptionPresenter* presenter = Presenter;
        // Unlocked before presenting, so a presenter that raises a report, or sets or clears
        // itself, does not block on this non-recursive mutex.
        lock.unlock();
        presenter->PresentReport(report);
    }
}

// ---- the application's exception event

std::mutex EventLock;
TExceptionEvent ApplicationExceptionEvent;
// Created on first use by GetExceptionReporting.
std::unique_ptr<TExceptionReporting> Reporting;
std::mutex ReportingLock;

std::string DemangledName(const char* name) {
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, which the unique_ptr frees. If demangling fails,
    // the mangled name is returned.
    std::unique_ptr<char, decltype(&std::free)> plain(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && plain ? plain.get() : name;
}

// The type of the exception being handled, inside a catch (...).
std::string CurrentExceptionTypeName() {
    // Null when no exception is being handled, which gives "unknown".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? DemangledName(type->name()) : "unknown";
}

// ---- the fault handler

struct TFaultSignal {
    int Number;
    const char* Name;
    const char* Text;
};
// The handlers, their mask and their removal all follow this table.
constexpr TFaultSignal FaultSignals[] = {
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},
    {SIGBUS, "SIGBUS", "Bus error"},
    {SIGFPE, "SIGFPE", "Floating point exception"},
    {SIGILL, "SIGILL", "Illegal instruction"},
};
constexpr int FaultSignalCount = int(std::size(FaultSignals));

// Holds whether the hooks are installed and what was in place before them. Lock serialises install
// and remove.
struct THooks {
    std::mutex Lock;
    bool Installed = false;
    std::terminate_handler FormerTerminate = nullptr;
    struct sigaction FormerActions[FaultSignalCount];
    stack_t FormerStack{};
    void* Stack = nullptr;
    size_t StackSize = 0;
};
THooks Hooks;

// Read by the fault handler; replaced only outside it, old values kept.
std::atomic<const std::string*> FaultMap{nullptr};
std::atomic<const char*> FaultLogPath{nullptr};
std::atomic<int> FaultLogFd{-1};
std::atomic<long> FaultUtcOffset{0};
// The kernel thread id of the thread writing a fault report; 0 while no thread is.
std::atomic<long> FaultThread{0};
// Only the first terminate writes a report.
std::atomic<bool> InUnhandled{false};

// Seconds east of UTC, taken ahead of time because the fault handler cannot call localtime_r. It
// is refreshed only on install and attach, so a later offset change is missed.
long LocalUtcOffset() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

// dd.hh:mm:ss.zzz in local time, from the offset taken in advance.
void AddLogStamp(TFixedText& text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long local = now.tv_sec + FaultUtcOffset.load();
    long long days = local / 86400;
    long long second = local % 86400;
    // Makes the division round down: a local time of -1 s gives second 86399 on day -1.
    if (second < 0) {
        second += 86400;
        days -= 1;
    }
    // Day of the month from days since 1970-01-01 (proleptic Gregorian).
    const long long z = days + 719468;
    // Converts days to a civil date with years starting in March. Day 0 gives z 719468, era 4,
    // dayOfEra 135080, yearOfEra 369, dayOfYear 306, monthIndex 10 and day 1.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = unsigned(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    text.AddDecimal2(day);
    text.Add(".");
    text.AddDecimal2(unsigned(second / 3600));
    text.Add(":");
    text.AddDecimal2(unsigned(second / 60 % 60));
    text.Add(":");
    text.AddDecimal2(unsigned(second % 60));
    text.Add(".");
    text.AddDecimal3(unsigned(now.tv_nsec / 1000000));
}

void AddLookup(TFixedText& text, uintptr_t address) {
    char name[128];
    // Uses the map loaded at install, and adds nothing without one. The 128-byte buffer cuts long
    // names.
    const std::string* map = FaultMap.load();
    if (map == nullptr) return;
    if (MapLookupInto(map->data(), map->size(), address, name, sizeof name) > 0) text.Add(name);
}

void AddFaultBacktrace(TFixedText& text, const TBacktrace& trace) {
    for (int i = 0; i < trace.Count; ++i) {
        text.AddHex(trace.Pairs[i].Frame, 8);
        text.Add(" ");
        text.AddHex(trace.Pairs[i].Return, 8);
        AddLookup(text, trace.Pairs[i].Return);
        text.Add("\r\n");
    }
}

// One stamped log line per part, as the log itself writes them.
void AddLogPart(TFixedText& text, const char* part, size_t length) {
    // Trailing CR and LF are trimmed; line breaks inside the part stay under a single stamp.
    while (length > 0 && (part[length - 1] == '\r' || part[length - 1] == '\n'))
        --length;
    AddLogStamp(text);
    text.Add(":");
    text.Add(part, length);
    text.Add("\r\n");
}

// Static, so the handler needs neither the heap nor much of the alternate stack. Text beyond these
// sizes is dropped.
char FaultLogText[24 * 1024];
char FaultPart[12 * 1024];
TBacktrace FaultWalk;

void WriteFaultReport(const TFaultSignal& fault, const siginfo_t* info) {
    // Walks into a buffer of its own, so the shared traces, which may be in use, are not touched.
    TWalk walk{FaultWalk.Pairs};
    walk.FromSignal = true;
    _Unwind_Backtrace(WalkStep, &walk);
    FaultWalk.Count = walk.Count;

    TFixedText text(FaultLogText, sizeof FaultLogText);
    TFixedText part(FaultPart, sizeof FaultPart);
    const char routine[] = "Exception in routine ExceptHandler";
    AddLogPart(text, routine, sizeof routine - 1);

    part.Add("Unhandled exception ");
    part.Add(fault.Name);
    part.Add(" (");
    part.Add(fault.Text);
    part.Add("), fault address ");
    part.AddHex(reinterpret_cast<uintptr_t>(info->si_addr), 8);
    AddLogPart(text, part.Data(), part.Length());

    // Zero when the walk never reached a signal frame.
    if (walk.FaultAddress != 0) {
        part.Clear();
        part.Add(" at ");
        part.AddHex(walk.FaultAddress, 8);
        AddLookup(part, walk.FaultAddress);
        AddLogPart(text, part.Data(), part.Length());
    }

    part.Clear();
    if (FaultWalk.Count > 0) {
        part.Add("Last backtrace recorded \r\n");
        AddFaultBacktrace(part, FaultWalk);
    }
    // The throw site before the fault, unless this thread faulted inside a walk.
    if (!BacktraceBusy.exchange(true, std::memory_order_acquire)) {
        if (CurrentBacktrace.Count > 0) {
            // The shared trace is labelled Previous here, because this report's own walk is the
            // last one.
            part.Add("\r\nPrevious backtrace recorded \r\n");
            AddFaultBacktrace(part, CurrentBacktrace);
        }
        BacktraceBusy.store(false, std::memory_order_release);
    }
    if (part.Length() > 0) AddLogPart(text, part.Data(), part.Length());

    int fd = -1;
    // The path is opened afresh for each fault. If that open fails, the descriptor kept by
    // AttachFaultLog is used instead, and only a freshly opened descriptor is closed.
    if (const char* path = FaultLogPath.load()) fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool opened = fd >= 0;
    if (!opened) fd = FaultLogFd.load();
    if (fd >= 0) WriteAll(fd, {text.Data(), text.Length()});
    if (opened) close(fd);
    // The report goes to stderr as well, even when no log is written.
    WriteAll(STDERR_FILENO, {text.Data(), text.Length()});
}

// The report is the last act: continuing after a fault is undefined here.
void EndWithSignal(int number) {
    struct sigaction action {};
    // The default action is restored first, so the raised signal ends the process instead of
    // entering the handler again. The signal stays blocked until the handler returns.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    raise(number);
}

void FaultHandler(int number, siginfo_t* info, void*) {
    const long self = syscall(SYS_gettid);
    long owner = 0;
    // The first faulting thread claims the report; when the claim fails, owner holds the
    // claimant's id.
    if (!FaultThread.compare_exchange_strong(owner, self)) {
        // Another thread is writing its report, which ends the process; a
        // fault inside our own report ends it at once.
        for (int i = 0; owner != self && i < 200; ++i) {
            const timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        EndWithSignal(number);
        return;
    }
    // A report is written only for a signal listed in the table.
    for (const TFaultSignal& fault : FaultSignals)
        if (fault.Number == number) WriteFaultReport(fault, info);
    EndWithSignal(number);
}

[[noreturn]] void TerminateHook() {
    // Only the first terminate builds a report; a later one goes straight to the former handler.
    if (!InUnhandled.exchange(true)) {
        const std::exception_ptr exception = std::current_exception();
        // The place is known only if this thread noted the throw site for this same exception
        // object.
        UnhandledExceptionHandler(exception, CurrentExceptionAddress());
    }
    std::terminate_handler former = Hooks.FormerTerminate;
    // The former handler is skipped when it is this hook, so the call cannot recurse. abort runs
    // in case the former handler returns.
    if (former != nullptr && former != TerminateHook) former();
    std::abort();
}

void InstallFaultHandlers() {
    // At least 64 KiB of alternate stack, so the handler can still run after the faulting thread's
    // own stack is exhausted.
    Hooks.StackSize = std::max<size_t>(SIGSTKSZ, 64 * 1024);
    void* stack =
        mmap(nullptr, Hooks.StackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
        stack_t alternate{};
        alternate.ss_sp = stack;
        alternate.ss_size = Hooks.StackSize;
        // The stack is kept only if sigaltstack accepts it. Otherwise it is unmapped, and the
        // handler runs on the faulting thread's stack.
        if (sigaltstack(&alternate, &Hooks.FormerStack) == 0)
            Hooks.Stack = stack;
        else
            munmap(stack, Hooks.StackSize);
    }
    struct sigaction action {};
    action.sa_sigaction = FaultHandler;
    // SA_SIGINFO supplies si_addr for the report, and SA_ONSTACK switches to the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const TFaultSignal& fault : FaultSignals)
        sigaddset(&action.sa_mask, fault.Number);
    for (int i = 0; i < FaultSignalCount; ++i)
        sigaction(FaultSignals[i].Number, &action, &Hooks.FormerActions[i]);
}

void RemoveFaultHandlers() {
    for (int i = 0; i < FaultSignalCount; ++i)
        sigaction(FaultSignals[i].Number, &Hooks.FormerActions[i], nullptr);
    if (Hooks.Stack != nullptr) {
        // The former alternate stack is restored before this one is unmapped.
        sigaltstack(&Hooks.FormerStack, nullptr);
        munmap(Hooks.Stack, Hooks.StackSize);
        Hooks.Stack = nullptr;
    }
}

} // namespace

// ---- backtraces

[[gnu::noinline]] void RecordBacktrace() {
    // When another walk or read is under way, this call records nothing.
    if (BacktraceBusy.exchange(true, std::memory_order_acquire)) return;
    // The last trace moves to Previous before the walk overwrites Current.
    PreviousBacktrace = CurrentBacktrace;
    TWalk walk{CurrentBacktrace.Pairs};
    // Being noinline keeps this function's frame, the one WalkStep skips first, separate from its
    // caller's frame.
    _Unwind_Backtrace(WalkStep, &walk);
    CurrentBacktrace.Count = walk.Count;
    BacktraceBusy.store(false, std::memory_order_release);
}

[[gnu::noinline]] uintptr_t RecordThrowSite() {
    RecordBacktrace();
    // Being noinline keeps this a real call, so the return address lies in the function that
    // called RecordThrowSite.
    return reinterpret_cast<uintptr_t>(__builtin_return_address(0));
}

void NoteThrowSite(const std::exception_ptr& thrown, uintptr_t address) {
    // One site per thread: each new note replaces the last.
    LastThrowSite.Thrown = thrown;
    LastThrowSite.Address = address;
}

uintptr_t CurrentExceptionAddress() {
    const std::exception_ptr current = std::current_exception();
    // If site A was noted for exception E, a catch of E gets A. Inside a catch of any other
    // exception, or outside a catch, the result is 0.
    return current && current == LastThrowSite.Thrown ? LastThrowSite.Address : 0;
}

// ---- the map file

std::string MapFilePath() {
    char path[4096];
    // readlink does not add a NUL, so the length it returns bounds the copy; a longer path comes
    // back cut to 4095 bytes.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    return std::string(path, size_t(length)) + ".map";
}

namespace {

// A map larger than this is no map of ours.
constexpr size_t MapFileLimit = 64 * 1024 * 1024;

// The whole regular file at path; nullopt for anything else or a failed read.
std::optional<std::string> ReadRegularFile(const std::string& path) {
    std::string text;
    if (ReadPickedFile(path, MapFileLimit, text)) return std::nullopt;
    return text;
}

} // namespace

std::string ReadMapText(const std::string& path) noexcept try {
    const auto read = ReadRegularFile(path);
    if (!read) return "";
    const std::string& text = *read;
    // Only the body of the table under the "Publics by Value" heading is kept. It ends where the
    // text "0002:00000000" starts, or at the file's end.
    const size_t heading = text.find("Publics by Value");
    if (heading == std::string::npos) return "";
    std::string rest = text.substr(std::min(text.size(), heading + 20));
    const size_t second = rest.find("0002:00000000");
    if (second != std::string::npos) rest.erase(second);
    const size_t firstCr = rest.find('\r');
    // Every failure gives an empty map, which lookups treat as no map.
    if (firstCr == std::string::npos) return "";
    // The rest of the heading's line is skipped, through its CR and the byte after it.
    return rest.substr(std::min(rest.size(), firstCr + 2));
} catch (...) {
    // Out of memory: no map, as for a missing one.
    return "";
}

size_t MapLookupInto(const char* mapText, size_t length, uintptr_t address, char* out,
                     size_t capacity) {
    // out is cleared first, so it reads empty on every return of 0.
    TFixedText text(out, capacity);
    if (mapText == nullptr || length == 0) return 0;
    uintptr_t offset = MapLoadOffset.load();
    // The offset is cached only when nonzero; a computed 0 is worked out again on the next lookup.
    if (offset == 0) {
        offset = LoadOffsetFor(mapText, length);
        MapLoadOffset.store(offset);
    }
    // Addresses below the offset get no name.
    if (address < offset) return 0;
    TMapHit hit;
    if (!FindInMap(mapText, length, address - offset, hit)) return 0;
    // Gives four blanks, the name, " + $", then the distance in hex, as in "    Name + $1C".
    text.Add("    ");
    text.Add(hit.Name, hit.NameLength);
    text.Add(" + $");
    text.AddHex(hit.Distance, 1);
    return text.Length();
}

std::string MapLookup(const std::string& mapText, uintptr_t address) {
    char buffer[512];
    const size_t length =
        MapLookupInto(mapText.data(), mapText.size(), address, buffer, sizeof buffer);
    return std::string(buffer, length);
}

// ---- reports

std::vector<std::pair<std::string, bool>> ReportParts(const TExceptionReport& report) {
    // The routine always comes first, then each non-empty part in this order. The flag is true
    // only for the routine and the message.
    std::vector<std::pair<std::string, bool>> parts{{report.RoutineText, true}};
    if (!report.Message.empty()) parts.emplace_back(report.Message, true);
    if (!report.PlaceText.empty()) parts.emplace_back(report.PlaceText, false);
    if (report.HasException) parts.emplace_back(report.ExceptionMessage, false);
    if (!report.BacktraceText.empty()) parts.emplace_back(report.BacktraceText, false);
    return parts;
}

TExceptionReport BuildExceptionReport(const std::string& routine, const std::string& message,
                                      const std::exception* exception, uint8_t mode) {
    return BuildReport(routine, message, exception, mode, CurrentExceptionAddress());
}

void SetExceptionPresenter(TExceptionPresenter* presenter) {
    std::lock_guard lock(PresenterLock);
    Presenter = presenter;
    // The calling thread becomes the presenter thread, and reports raised on it are presented
    // directly.
    PresenterThread = std::this_thread::get_id();
}

void ClearExceptionPresenter(TExceptionPresenter* presenter) {
    std::lock_guard lock(PresenterLock);
    // Clears only when the given presenter is the current one, so an old presenter's clear cannot
    // remove a newer one.
    if (Presenter == presenter) Presenter = nullptr;
}

void ReportException(const std::string& routine, const std::string& message,
                     const std::exception* exception, uint8_t mode) noexcept {
    try {
        DeliverReport(BuildExceptionReport(routine, message, exception, mode));
    } catch (...) {
        // A report never raises.
    }
}

void WriteReportToLog(const TExceptionReport& report) {
    // Every part goes to the log whatever its flag, and the log is flushed after the last.
    for (const auto& [text, toUser] : ReportParts(report))
        GetLog()->Write(text, true, true);
    GetLog()->Flush();
}

// ---- hooks

void SetApplicationExceptionEvent(TExceptionEvent event) {
    std::lock_guard lock(EventLock);
    ApplicationExceptionEvent = std::move(event);
}

bool HasApplicationExceptionEvent() {
    std::lock_guard lock(EventLock);
    return bool(ApplicationExceptionEvent);
}

void HandleApplicationException(void* sender) noexcept {
    try {
        const std::exception_ptr current = std::current_exception();
        if (!current) return;
        TExceptionEvent event;
        {
            std::lock_guard lock(EventLock);
            // Copied under the lock and called outside it, so the event may itself set or clear
            // the event.
            event = ApplicationExceptionEvent;
        }
        auto dispatch = [&](const std::exception& exception) {
            if (event)
                event(sender, exception);
            else
                ReportException("TExceptionReporting.AppException", exception.what(), nullptr, 0);
        };
        try {
            // Rethrown to reach the object. A std::exception is passed as it is; anything else
            // becomes a runtime_error that names its type.
            std::rethrow_exception(current);
        } catch (const std::exception& exception) {
            dispatch(exception);
        } catch (...) {
            dispatch(std::runtime_error("exception of type '" + CurrentExceptionTypeName() + "'"));
        }
    } catch (...) {
        // The event loop goes on whatever the handler did.
    }
}

TExceptionReporting::TExceptionReporting() {
    SetApplicationExceptionEvent(
        [this](void* sender, const std::exception& exception) { AppException(sender, exception); });
}

TExceptionReporting::~TExceptionReporting() {
    // Clears whatever event is installed at that time, including one set after this object was
    // made.
    SetApplicationExceptionEvent(nullptr);
}

void TExceptionReporting::AppException(void*, const std::exception& exception) {
    ReportException("TExceptionReporting.AppException", exception.what(), nullptr, 0);
}

TExceptionReporting& GetExceptionReporting() {
    std::lock_guard lock(ReportingLock);
    // Kept until RemoveExceptionHooks resets it.
    if (!Reporting) Reporting = std::make_unique<TExceptionReporting>();
    return *Reporting;
}

std::string UnhandledExceptionText(const std::exception_ptr& exception) {
    std::string text;
    if (!exception) {
        text = " (terminate called without an active exception)";
    } else {
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception& error) {
            text = " '" + DemangledName(typeid(error).name()) + "': " + error.what();
        } catch (...) {
            text = " '" + CurrentExceptionTypeName() + "'";
        }
    }
    // Capped at 1024 characters.
    if (text.size() > 1024) text.resize(1024);
    return text;
}

void UnhandledExceptionHandler(const std::exception_ptr& exception, uintptr_t address) {
    try {
        // Goes straight to the log, never to the presenter, with the place the caller gives.
        WriteReportToLog(BuildReport("ExceptHandler",
                                     "Unhandled exception" + UnhandledExceptionText(exception),
                                     nullptr, 0, address));
    } catch (...) {
        // The program ends anyway.
    }
}

void InstallExceptionHooks() {
    std::lock_guard lock(Hooks.Lock);
    // A second install does nothing.
    if (Hooks.Installed) return;
    {
        TBacktraceGuard guard;
        // Traces recorded before install are dropped.
        CurrentBacktrace.Count = 0;
        PreviousBacktrace.Count = 0;
    }
    FaultUtcOffset.store(LocalUtcOffset());
    // Kept for the rest of the run: the fault handler may read it at any time.
    FaultMap.store(new std::string(ReadMapText(MapFilePath())));
    // A first walk, so the unwinder has set itself up before any fault.
    TBacktracePair warmUp[MaxBacktrace];
    TWalk walk{warmUp};
    _Unwind_Backtrace(WalkStep, &walk);
    // The former handler is kept for TerminateHook to chain to and for RemoveExceptionHooks to
    // restore.
    Hooks.FormerTerminate = std::set_terminate(TerminateHook);
    InstallFaultHandlers();
    // Creating the reporting object installs its application exception event.
    GetExceptionReporting();
    Hooks.Installed = true;
}

void RemoveExceptionHooks() {
    std::lock_guard lock(Hooks.Lock);
    if (!Hooks.Installed) return;
    // Undone in roughly the reverse order of install. The map kept for the fault handler stays
    // allocated.
    RemoveFaultHandlers();
    std::set_terminate(Hooks.FormerTerminate);
    {
        std::lock_guard reportingLock(ReportingLock);
        Reporting.reset();
    }
    Hooks.Installed = false;
}

void AttachFaultLog(const std::string& path) {
    FaultUtcOffset.store(LocalUtcOffset());
    // The old text stays allocated, since a handler may still read it, and
    // stays reachable, so a program that attaches again loses nothing.
    static auto* retired = new std::vector<const char*>; // never destroyed: kept to the end
    if (const char* old = FaultLogPath.exchange(strdup(path.c_str()))) retired->push_back(old);
    // Also opened here as the fallback the handler uses when opening the path at fault time fails;
    // this is -1 if this open fails too.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int old = FaultLogFd.exchange(fd);
    // The old descriptor is closed only after the new one has replaced it.
    if (old >= 0) close(old);
}
