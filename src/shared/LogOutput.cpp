#include "shared/LogOutput.h"

#include "platform/Clock.h"
#include "platform/Descriptor.h"
#include "shared/security.h"
#include "shared/utils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

const char* const HeaderCreated = "File Created ";
const char* const HeaderOpened = "File Opened\r\n";
const off_t DateOffset = 13;
const size_t DateLength = 10;
const off_t MinHeaderSize = 23;
// Used when the user's short date form is longer than the header holds or
// does not read back to the same day.
const char* const FixedDateFormat = "%Y-%m-%d";

// ---- local calendar time as days since 30 December 1899

const std::chrono::sys_days DayZero = std::chrono::year{1899} / 12 / 30;

double TmToDays(const std::tm& tm, int milliseconds) {
    using namespace std::chrono;
    sys_days day = year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday;
    double seconds = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + milliseconds / 1000.0;
    return (day - DayZero).count() + seconds / 86400.0;
}

std::tm DaysToTm(double days) {
    using namespace std::chrono;
    const long whole = static_cast<long>(days < 0 ? days - 1 : days);
    year_month_day ymd{DayZero + std::chrono::days{whole}};
    std::tm tm{};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    return tm;
}

struct TLocalNow {
    std::tm tm{};
    int milliseconds = 0;
};

TLocalNow LocalNow() {
    using namespace std::chrono;
    const auto wall = GetClock().Wall();
    const auto secs = floor<seconds>(wall);
    TLocalNow now;
    now.milliseconds = static_cast<int>(duration_cast<milliseconds>(wall - secs).count());
    const std::time_t t = system_clock::to_time_t(secs);
    localtime_r(&t, &now.tm);
    return now;
}

double NowDays() {
    const TLocalNow now = LocalNow();
    return TmToDays(now.tm, now.milliseconds);
}

// ---- the user's date and time forms (LC_TIME of the environment, whatever
// the process locale is)

class TUserTimeLocale {
public:
    TUserTimeLocale() : loc(newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0))) {
        if (!loc) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }
    ~TUserTimeLocale() {
        if (loc) freelocale(loc);
    }
    TUserTimeLocale(const TUserTimeLocale&) = delete;
    TUserTimeLocale& operator=(const TUserTimeLocale&) = delete;

    std::string Item(nl_item item) const { return loc ? nl_langinfo_l(item, loc) : ""; }

    std::string Format(const std::tm& tm, const std::string& format) const {
        char buffer[128];
        const size_t n = loc ? strftime_l(buffer, sizeof buffer, format.c_str(), &tm, loc) : 0;
        return std::string(buffer, n);
    }

    // strptime has no locale argument; switch this thread's locale instead.
    std::optional<std::tm> Parse(const std::string& text, const std::string& format) const {
        if (!loc) return std::nullopt;
        std::tm tm{};
        const locale_t old = uselocale(loc);
        const char* end = strptime(text.c_str(), format.c_str(), &tm);
        uselocale(old);
        if (!end || *end != 0) return std::nullopt;
        return tm;
    }

private:
    locale_t loc;
};

// A date text counts only if it is exactly what the form gives for that
// day: this rejects 31 February and anything that does not round-trip.
std::optional<double> ParseDateExactly(const TUserTimeLocale& locale, const std::string& text,
                                       const std::string& format) {
    if (format.empty()) return std::nullopt;
    const auto tm = locale.Parse(text, format);
    if (!tm || tm->tm_mday < 1) return std::nullopt;
    const double days = TmToDays(*tm, 0);
    if (locale.Format(DaysToTm(days), format) != text) return std::nullopt;
    return days;
}

std::string FormatHeaderDate(double days) {
    const TUserTimeLocale locale;
    const std::tm tm = DaysToTm(days);
    const std::string userFormat = locale.Item(D_FMT);
    const std::string text = locale.Format(tm, userFormat);
    const bool fits = !text.empty() && text.size() <= DateLength &&
                      text.find('\r') == std::string::npos &&
                      ParseDateExactly(locale, text, userFormat).has_value();
    return fits ? text : locale.Format(tm, FixedDateFormat);
}

std::optional<double> ParseHeaderDate(const std::string& text) {
    const TUserTimeLocale locale;
    if (auto days = ParseDateExactly(locale, text, locale.Item(D_FMT))) return days;
    return ParseDateExactly(locale, text, FixedDateFormat);
}

// The character the user's time form puts between hours and minutes.
char UserTimeSeparator() {
    const std::string format = TUserTimeLocale().Item(T_FMT);
    for (size_t i = 0; i + 2 < format.size(); ++i) {
        const bool hours = format[i] == '%' && (format[i + 1] == 'H' || format[i + 1] == 'I');
        if (hours && format[i + 2] != '%') return format[i + 2];
    }
    return ':';
}

// The last digits of value, as many as the field holds.
void PutDigits(char* field, int count, int value) {
    for (int i = count - 1; i >= 0; --i, value /= 10)
        field[i] = char('0' + value % 10);
}

constexpr size_t StampLength = 15;

// "dd.hh:mm:ss.zzz" of the current local time.
std::string StampNow() {
    static const char separator = UserTimeSeparator();
    const TLocalNow now = LocalNow();
    std::string stamp = "dd.hh:mm:ss.zzz";
    stamp[5] = stamp[8] = separator;
    PutDigits(&stamp[0], 2, now.tm.tm_mday);
    PutDigits(&stamp[3], 2, now.tm.tm_hour);
    PutDigits(&stamp[6], 2, now.tm.tm_min);
    PutDigits(&stamp[9], 2, now.tm.tm_sec);
    PutDigits(&stamp[12], 3, now.milliseconds);
    return stamp;
}

bool LooksStamped(const std::string& text) {
    return text.size() >= 3 && text[0] >= '0' && text[0] <= '3' && text[2] == '.';
}

// ---- file steps

std::string ReadHeaderDate(int fd) {
    char buffer[DateLength];
    const ssize_t n = pread(fd, buffer, DateLength, DateOffset);
    std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    return text.substr(0, text.find('\r'));
}

bool FolderMissing(const std::string& folder) {
    struct stat st;
    return stat(folder.c_str(), &st) != 0 && errno == ENOENT;
}

struct TLocation {
    std::mutex lock;
    bool set = false;
    std::string folder;
    std::string fileName;
};

TLocation& Location() {
    static TLocation location;
    return location;
}

// The program's file name without an extension where it has one.
std::string ProgramBaseName() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path =
        n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(program_invocation_name);
    std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

void UseDefaultLocation(TLocation& location) {
    const std::string base = ProgramBaseName();
    std::string folder = GetUserShellFolder("AppData");
    if (folder.empty() || folder.back() != '/') folder += "/";
    location.folder = folder + base + "/";
    location.fileName = base;
    location.set = true;
    ForceFolders(location.folder);
}

} // namespace

TLogOutput::TLogOutput(const std::string& folder, const std::string& fileName) {
    SetFolder(folder);
    SetFileName(fileName);
    SetExtension("log");
}

void TLogOutput::SetFolder(const std::string& folder) {
    Folder = folder.empty() ? "./" : folder;
    if (Folder.back() != '/') Folder += "/";
    FullPath = Folder + FileName + "." + Extension;
}

void TLogOutput::SetFileName(const std::string& name) {
    FileName = name;
    FullPath = Folder + FileName + "." + Extension;
}

void TLogOutput::SetExtension(const std::string& extension) {
    Extension = extension;
    FullPath = Folder + FileName + "." + Extension;
}

void TLogOutput::Write(const std::string& text, bool stamp, bool endLine) {
    try {
        std::lock_guard guard(lock);
        std::string_view body = text;
        if (endLine)
            while (!body.empty() && (body.back() == '\r' || body.back() == '\n'))
                body.remove_suffix(1);
        // Built once, behind the held text (which never holds a CR).
        std::string line = std::exchange(Pending, {});
        const size_t held = line.size();
        line.reserve(held + StampLength + 1 + body.size() + 2);
        if (stamp && !LooksStamped(text)) line.append(StampNow()).append(1, ':');
        line.append(body);
        if (endLine) line.append("\r\n");
        if (line.find('\r', held) == std::string::npos) {
            Pending = std::move(line);
            if (Pending.size() < PendingLimit) return;
            line = TakeHeldLines();
        }
        if (HeldBy(std::this_thread::get_id()) && Held.size() + line.size() <= PendingLimit &&
            !HeldTooLong()) {
            if (Held.empty()) HeldSince = GetClock().Steady();
            Held += line;
            return;
        }
        Emit(std::move(line));
    } catch (...) {
        // A log write never fails its caller.
    }
}

bool TLogOutput::HeldBy(std::thread::id thread) const {
    return HoldDepth > 0 && HoldOwner == thread;
}

bool TLogOutput::HeldTooLong() const {
    return !Held.empty() && GetClock().Steady() - HeldSince >= HoldLimit;
}

// Lines still held go first: they were written before.
void TLogOutput::Emit(std::string text) {
    if (!Held.empty()) text.insert(0, std::exchange(Held, {}));
    if (WriteFile(text) == TFileResult::Created) SetPathSecurityNull(FullPath, true);
    if (RotateDue) Rotate();
}

bool TLogOutput::Hold() {
    std::lock_guard guard(lock);
    const auto me = std::this_thread::get_id();
    if (HoldDepth > 0 && HoldOwner != me) return false;
    HoldOwner = me;
    ++HoldDepth;
    return true;
}

void TLogOutput::Release() {
    std::lock_guard guard(lock);
    if (HoldDepth == 0 || --HoldDepth > 0) return;
    Flush();
}

void TLogOutput::Flush() {
    std::lock_guard guard(lock);
    if (Held.empty()) return;
    try {
        Emit({});
    } catch (...) {
    }
}

// Text that never meets a CR (a wrong baud rate, a line of NULs) would be
// held without end: it goes out in lines of the limit's length, cut where
// the limit falls, so the cut does not depend on how the text was handed over.
std::string TLogOutput::TakeHeldLines() {
    const size_t limit = std::max<size_t>(PendingLimit, 1);
    const size_t whole = Pending.size() / limit * limit;
    std::string lines;
    lines.reserve(whole + whole / limit * 2);
    for (size_t at = 0; at < whole; at += limit)
        lines.append(Pending, at, limit).append("\r\n");
    Pending.erase(0, whole);
    return lines;
}

TLogOutput::TFileResult TLogOutput::WriteFile(const std::string& text) {
    TFileResult result = WriteFileOnce(text);
    if (result != TFileResult::Failed) return result;
    const bool missing = FolderMissing(Folder);
    ForceFolders(Folder);
    // The folder was missing: now that it exists the line need not be lost.
    if (missing && !FolderMissing(Folder)) result = WriteFileOnce(text);
    return result;
}

TLogOutput::TFileResult TLogOutput::WriteFileOnce(const std::string& text) {
    TFileResult result = TFileResult::Written;
    const bool first = !OpenedThisRun;
    // Appending, so that the lines of another program writing the same file
    // are never overwritten; the first write of a run may have to write
    // over a short file from its start.
    TFd fd(open(FullPath.c_str(), O_RDWR | O_CLOEXEC | (first ? 0 : O_APPEND)));
    if (!fd && first && errno == ENOENT) {
        fd.reset(open(FullPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        result = TFileResult::Created;
    }
    if (!fd) {
        OpenedThisRun = false;
        return TFileResult::Failed;
    }
    if (first && !StartRun(fd.get(), result == TFileResult::Created)) return TFileResult::Failed;
    if (!first && !CheckSizeAndSeekEnd(fd.get())) {
        OpenedThisRun = false;
        return TFileResult::Failed;
    }
    if (!WriteAll(fd.get(), text)) return TFileResult::Failed;
    return result;
}

// One call both takes the size and puts the position at the end.
bool TLogOutput::CheckSizeAndSeekEnd(int fd) {
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0) return false;
    if (size > MaxSize) RotateDue = true;
    return true;
}

// The first write of a run: header lines, and the age and size rules.
bool TLogOutput::StartRun(int fd, bool created) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    const bool readHeader = !created && st.st_size >= MinHeaderSize;
    if (readHeader) {
        const double now = NowDays();
        const auto date = ParseHeaderDate(ReadHeaderDate(fd));
        Created = date.value_or(now);
        if (!date || now - Created > MaxAgeDays) RotateDue = true;
        if (fcntl(fd, F_SETFL, O_APPEND) != 0 || !CheckSizeAndSeekEnd(fd)) return false;
    } else {
        Created = NowDays();
        const std::string header = HeaderCreated + FormatHeaderDate(Created) + "\r\n";
        if (lseek(fd, 0, SEEK_SET) < 0 || !WriteAll(fd, header)) return false;
    }
    if (!WriteAll(fd, HeaderOpened)) return false;
    OpenedThisRun = true;
    return true;
}

std::string TLogOutput::NumberedPath(int number) const {
    return Folder + FileName + std::to_string(number) + "." + Extension;
}

void TLogOutput::Rotate() {
    std::lock_guard guard(lock);
    unlink(NumberedPath(MaxFiles).c_str());
    for (int n = MaxFiles - 1; n >= 1; --n)
        std::rename(NumberedPath(n).c_str(), NumberedPath(n + 1).c_str());
    std::rename(FullPath.c_str(), NumberedPath(1).c_str());
    OpenedThisRun = false;
    RotateDue = false;
}

TLogOutput* GetLog() {
    static TLogOutput* const log = [] {
        TLocation& location = Location();
        std::lock_guard guard(location.lock);
        if (!location.set) UseDefaultLocation(location);
        // Never freed: reader threads and static destructors may still log
        // while the program ends.
        return new TLogOutput(location.folder, location.fileName);
    }();
    return log;
}

void SetLogLocation(const std::string& folder, const std::string& fileName) {
    TLocation& location = Location();
    std::lock_guard guard(location.lock);
    location.folder = folder;
    location.fileName = fileName;
    location.set = true;
}
