/*
 * Gathers the program's platform helpers: number and time texts with the locale's or a fixed
 * separator, folder lookups, logging of call results, a table-driven CRC with a self-test, and the
 * process and file routines the installer uses. Number formatting turns a value into significant
 * decimal digits and an exponent, rounds those digits as text, then lays them out, so no binary
 * rounding happens after the first conversion. The locale separators are shared state behind one
 * mutex, read from the environment on first use unless set before. Results are logged through
 * GetLog with errno kept as the caller left it.
 */
#include "shared/utils.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/PickedFile.h"
#include "shared/Dialogs.h"
#include "shared/LogOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <limits>
#include <locale.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

// Passed to posix_spawn, so children get this process's environment.
extern char** environ;

// Where the programs would be installed; only used when this program's
// own path cannot be read.
#ifndef GRV_INSTALL_PREFIX
#define GRV_INSTALL_PREFIX "/usr/local"
#endif

// ---- numbers and time texts

TExtendedPoint ExtendedPoint(long double X, long double Y) {
    return TExtendedPoint{X, Y};
}

// Constant-initialised, so other units' start-up code may read it.
const double OneSecond = 1.0 / 86400;

namespace {

// Guards separators; every read and write of it below takes this lock.
std::mutex separatorLock;
TLocaleSeparators separators;

// The first character of a locale text when it is one plain character.
char SingleChar(const char* text, char fallback) {
    // Empty, multi-character and non-ASCII texts give the fallback, so a locale whose separator is
    // a multi-byte character still yields one plain char.
    if (!text || !text[0] || text[1] || static_cast<unsigned char>(text[0]) >= 0x80)
        return fallback;
    return text[0];
}

// The environment's locale, not the process's: it does not matter whether
// setlocale() ran before the first use.
TLocaleSeparators ReadEnvironmentSeparators() {
    TLocaleSeparators result{'.', '-', true};
    // An empty locale name makes newlocale read the environment's locale variables; a failed
    // newlocale keeps the default character.
    if (locale_t numeric = newlocale(LC_NUMERIC_MASK, "", nullptr)) {
        result.Decimal = SingleChar(nl_langinfo_l(RADIXCHAR, numeric), '.');
        freelocale(numeric);
    }
    // POSIX keeps the negative sign with the monetary format only.
    if (locale_t monetary = newlocale(LC_MONETARY_MASK, "", nullptr)) {
        result.Negative = SingleChar(nl_langinfo_l(NEGATIVE_SIGN, monetary), '-');
        freelocale(monetary);
    }
    return result;
}

TLocaleSeparators LoadedSeparators() {
    std::lock_guard<std::mutex> guard(separatorLock);
    // Read once on first use; after SetLocaleSeparators or LoadLocaleSeparators the Loaded flag is
    // set and the stored values are kept.
    if (!separators.Loaded) separators = ReadEnvironmentSeparators();
    return separators;
}

} // namespace

TLocaleSeparators GetLocaleSeparators() {
    // Returns what is stored without loading it, so a value read before any load may not yet hold
    // the environment's separators.
    std::lock_guard<std::mutex> guard(separatorLock);
    return separators;
}

void SetLocaleSeparators(char decimal, char negative) {
    std::lock_guard<std::mutex> guard(separatorLock);
    separators = TLocaleSeparators{decimal, negative, true};
}

void LoadLocaleSeparators() {
    // Reads the environment outside the lock and always replaces the stored values, even ones set
    // by SetLocaleSeparators.
    TLocaleSeparators loaded = ReadEnvironmentSeparators();
    std::lock_guard<std::mutex> guard(separatorLock);
    separators = loaded;
}

namespace {

// A value as significant decimal digits: value = 0.digits * 10^(exponent+1),
// i.e. the first digit stands at 10^exponent. No digits means zero.
struct TDecimal {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

// The value is written in scientific notation with `significant` digits, the point dropped from
// the mantissa and the exponent read after the 'e'. Example: 12.5 with 3 significant digits gives
// "1.25e+01", digits "125", exponent 1. Zero returns with no digits and only its sign kept.
bool ToDecimal(long double value, int significant, TDecimal& out) {
    out = TDecimal{};
    out.negative = std::signbit(value);
    if (value == 0) return true;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                   std::chars_format::scientific, significant - 1);
    if (ec != std::errc()) return false;
    std::string_view text(buffer, end - buffer);
    size_t e = text.find('e');
    if (e == std::string_view::npos) return false;
    for (char c : text.substr(0, e))
        if (c != '.') out.digits += c;
    // The '+' is skipped because from_chars does not accept a leading plus sign.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), end, out.exponent);
    return true;
}

void DropTrailingZeros(TDecimal& d) {
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
}

// Keeps `keep` leading digits, halves away from zero.
void RoundDigits(TDecimal& d, int keep) {
    if (keep >= static_cast<int>(d.digits.size())) return;
    // In FormatFixed a negative keep means the value lies below a tenth of the last shown place,
    // so dropping every digit is the right rounding.
    if (keep < 0) {
        d.digits.clear();
        return;
    }
    // Carry example: 9.96 kept to two digits, as FormatFixed does for one decimal, turns "996"
    // into "100" with the exponent raised from 0 to 1, and trailing zeros then leave "1"; the
    // printed text is 10.0.
    bool up = d.digits[keep] >= '5';
    d.digits.resize(keep);
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9')
            d.digits[i--] = '0';
        if (i >= 0) {
            ++d.digits[i];
        } else {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        }
    }
    DropTrailingZeros(d);
}

// The digit standing at 10^power.
char DigitAt(const TDecimal& d, int power) {
    // Positions outside the stored digits are zeros, as 10^-1 for 12 or 10^3 for 0.5.
    int index = d.exponent - power;
    return index >= 0 && index < static_cast<int>(d.digits.size()) ? d.digits[index] : '0';
}

std::string IntegerPart(const TDecimal& d) {
    // Zero and values below one have the integer part "0".
    if (d.digits.empty() || d.exponent < 0) return "0";
    std::string text;
    for (int power = d.exponent; power >= 0; --power)
        text += DigitAt(d, power);
    return text;
}

long double ClampForText(long double value) {
    // Magnitudes below 1e-10 print as zero and anything past plus or minus 1e100 as that bound;
    // NaN fails the upper test and becomes 1e100.
    if (std::fabs(value) < 1e-10L) return 0;
    if (!(value <= 1e100L)) return 1e100L;
    if (value < -1e100L) return -1e100L;
    return value;
}

// What both formatters return when to_chars cannot write the value.
const std::string failedText = "****";

std::string FormatFixed(int decimals, long double value, char separator) {
    // Eighteen digits first, then rounding to the decimals: 1.005 shows as
    // 1.01, as a user who typed it expects.
    TDecimal d;
    if (!ToDecimal(ClampForText(value), 18, d)) return failedText;
    decimals = std::clamp(decimals, 0, 18);
    // keep counts the integer digits plus the decimals: 12.375 with 2 decimals has exponent 1, so
    // 4 digits stay and "12375" rounds to "1238", shown as 12.38.
    RoundDigits(d, d.exponent + 1 + decimals);
    // A value that rounds to nothing prints without a minus sign, so -0.001 with two decimals
    // gives 0.00.
    std::string text = (d.negative && !d.digits.empty()) ? "-" : "";
    text += IntegerPart(d);
    if (decimals > 0) {
        text += separator;
        for (int power = -1; power >= -decimals; --power)
            text += DigitAt(d, power);
    }
    return text;
}

std::string FormatGeneral(long double value, char separator) {
    TDecimal d;
    // Seventeen significant digits with trailing zeros dropped; zero, including -0, prints as "0".
    if (!ToDecimal(ClampForText(value), 17, d)) return failedText;
    DropTrailingZeros(d);
    if (d.digits.empty()) return "0";
    std::string text = d.negative ? "-" : "";
    // A value whose first digit stands at 10^-5 to 10^16 prints as plain digits; outside that it
    // prints one digit, the rest after the separator, then E and the exponent, as 1.5E20.
    if (d.exponent >= -5 && d.exponent <= 16) {
        text += IntegerPart(d);
        std::string fraction;
        // Fraction digits run from 10^-1 down to the last stored digit: 12.5 has digits "125" and
        // exponent 1, so only the 5 at 10^-1 follows the separator.
        for (int power = -1; power > d.exponent - static_cast<int>(d.digits.size()); --power)
            fraction += DigitAt(d, power);
        if (!fraction.empty()) text += separator + fraction;
        return text;
    }
    text += d.digits[0];
    if (d.digits.size() > 1) text += separator + d.digits.substr(1);
    return text + "E" + std::to_string(d.exponent);
}

} // namespace

std::string FloatToTextG(long double value) {
    // Uses the locale's decimal character, loaded on first use; the Dot variants below use '.'
    // whatever the locale.
    return FormatGeneral(value, LoadedSeparators().Decimal);
}

std::string FloatToTextF(int decimals, long double value) {
    return FormatFixed(decimals, value, LoadedSeparators().Decimal);
}

std::string FloatToTextGDot(long double value) {
    return FormatGeneral(value, '.');
}

std::string FloatToTextFDot(int decimals, long double value) {
    return FormatFixed(decimals, value, '.');
}

namespace {

// 10^0 .. 10^17, by the number of fraction characters. Dividing by an
// exact power of ten rounds once, so "0.0625" reads as exactly 1/16.
constexpr std::array<long double, 18> decimalPowers = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,
                                                       1e6L,  1e7L,  1e8L,  1e9L,  1e10L, 1e11L,
                                                       1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L};

long double DecimalPower(int length) {
    // Lengths of 18 and more use pow instead of the table.
    return length < static_cast<int>(decimalPowers.size()) ? decimalPowers[length]
                                                           : std::pow(10.0L, length);
}

// The digits of a whole text that reads as a number: leading blanks and one
// "+" allowed, then nothing but digits. Empty when it does not.
std::string_view NumberDigits(std::string_view text) {
    // " +42" gives "42"; "4 2", "-4" and a text of only blanks give nothing.
    size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    if (text[start] == '+') ++start;
    std::string_view digits = text.substr(start);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return {};
    return digits;
}

template <typename Int> Int ReadWholeNumber(std::string_view text) {
    std::string_view digits = NumberDigits(text);
    Int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Partial reads, values too large for Int and an empty view, on which from_chars fails, all
    // read as 0.
    return ec == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

long double FractionValue(const std::string& fraction) {
    std::string_view digits = NumberDigits(fraction);
    // The length counts every fraction character, leading zeros included, as the power of ten to
    // divide by: "0625" has length 4, the zero is stripped to "625", and 625 / 10^4 = 0.0625.
    int length = static_cast<int>(fraction.size());
    // Digits past the eighteenth significant one lie below the precision
    // and would overflow the 64-bit reading; they are dropped, not the
    // whole fraction.
    digits.remove_prefix(std::min(digits.size(), digits.find_first_not_of('0')));
    constexpr size_t maxDigits = 18;
    if (digits.size() > maxDigits) {
        // Dropping digits past the eighteenth shortens the divisor's power by the same count, so
        // the value keeps its scale.
        length -= static_cast<int>(digits.size() - maxDigits);
        digits = digits.substr(0, maxDigits);
    }
    int64_t value = 0;
    // A fraction that is not all digits leaves the view empty; from_chars then fails and value
    // stays 0.
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value / DecimalPower(length);
}

} // namespace

long double TextToFloat(const std::string& text) {
    const TLocaleSeparators locale = LoadedSeparators();
    int sign = 1;
    bool inFraction = false;
    std::string integerText, fractionText;
    // Any '-' or the locale's negative sign flips the sign wherever it stands; '.', ',' and the
    // locale's decimal character each start the fraction, and every other character goes to the
    // part being read. Example: "-3,25" gives sign -1, integer "3", fraction "25", so -3.25.
    for (char c : text) {
        if (c == '-' || c == locale.Negative)
            sign = -sign;
        else if (c == '.' || c == ',' || c == locale.Decimal)
            inFraction = true;
        else
            (inFraction ? fractionText : integerText) += c;
    }
    // The integer part is read as a 32-bit number; text that is not a plain whole number, or is
    // too large for 32 bits, counts as 0.
    long double integer = ReadWholeNumber<int32_t>(integerText);
    return (FractionValue(fractionText) + integer) * sign;
}

namespace {

// The leading digits of a time part (blanks and a sign allowed first),
// saturated to 32 bits; no digits read as 0.
long double LeadingNumber(std::string_view text) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return 0;
    int sign = 1;
    // A sign stays with its digits; saturating at the int32 maximum keeps a long run of digits
    // from growing without end.
    if (text[i] == '+' || text[i] == '-') sign = text[i++] == '-' ? -1 : 1;
    long double value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long double>(value * 10 + (text[i] - '0'),
                                      std::numeric_limits<int32_t>::max());
    return sign * value;
}

// The digits after the point as a decimal fraction: "3" 0.3, "25" and
// "250" 0.25, "2500" 0.25 as well.
long double FractionOfSecond(std::string_view text) {
    long double value = 0, scale = 0.1L;
    for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10)
        value += (text[i] - '0') * scale;
    return value;
}

} // namespace

double TimeTextToDays(const std::string& text) {
    // Hours stand before the first colon, minutes between the first and second, and seconds with
    // an optional fraction after the second; the sum in seconds divided by 86400 gives days.
    // Example: "01:30:15.5" gives 3600 + 1800 + 15 + 0.5 = 5415.5 seconds. A text with no colon is
    // 0 days.
    size_t first = text.find(':');
    if (first == std::string::npos) return 0;
    long double seconds = LeadingNumber(std::string_view(text).substr(0, first)) * 3600;
    size_t second = text.find(':', first + 1);
    if (second != std::string::npos) {
        std::string_view minutes = std::string_view(text).substr(first + 1, second - first - 1);
        std::string_view rest = std::string_view(text).substr(second + 1);
        size_t point = rest.find('.');
        seconds += LeadingNumber(minutes) * 60 + LeadingNumber(rest.substr(0, point));
        if (point != std::string_view::npos) seconds += FractionOfSecond(rest.substr(point + 1));
    }
    return static_cast<double>(seconds / 86400);
}

uint64_t ReadCpuTicks() {
#if defined(__x86_64__) || defined(__i386__)
    // On x86 the processor's time-stamp counter; elsewhere the steady clock's own ticks, whose
    // unit the library chooses.
    return __rdtsc();
#else
    return std::chrono::steady_clock::now().time_since_epoch().count();
#endif
}

uint64_t TicksPerSecond(const std::function<uint64_t()>& ticks,
                        const std::function<void()>& events) {
    using namespace std::chrono_literals;
    // Counts ticks over at least one second of the clock from GetClock, calling events every 10 ms
    // so pending work keeps running, then divides by the time that really passed: 3,030,000,000
    // ticks in 1.01 s give 3,000,000,000.
    const TClockSource& clock = GetClock();
    const auto start = clock.Steady();
    const uint64_t first = ticks();
    auto now = start;
    while (now - start < 1s) {
        events();
        clock.SleepFor(10ms);
        now = clock.Steady();
    }
    const uint64_t counted = ticks() - first;
    const long double seconds = std::chrono::duration<long double>(now - start).count();
    return seconds > 0 ? uint64_t(counted / seconds) : counted;
}

// ---- folders and the platform

namespace {

std::string EnvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string WithoutFinalSlash(std::string path) {
    // The root "/" is kept whole.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string HomeFolder() {
    // HOME first, then the password entry of the real user id; with neither the result is empty.
    std::string home = EnvOrEmpty("HOME");
    if (!home.empty()) return WithoutFinalSlash(home);
    passwd entry{}, *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return WithoutFinalSlash(found->pw_dir);
    return "";
}

// An XDG base folder: the variable when it holds an absolute path, else
// the default below the home folder.
std::string XdgFolder(const char* variable, const char* underHome) {
    std::string value = EnvOrEmpty(variable);
    // A relative value is ignored, as the XDG base directory rules ask.
    if (!value.empty() && value[0] == '/') return WithoutFinalSlash(value);
    return HomeFolder() + "/" + underHome;
}

struct TShellFolder {
    const char* name;
    const char* variable;
    const char* underHome;
};

// Both names map to the same XDG data folder; a name not listed falls to a folder of that name
// below home.
const TShellFolder shellFolders[] = {
    {"AppData", "XDG_DATA_HOME", ".local/share"},
    {"Local AppData", "XDG_DATA_HOME", ".local/share"},
};

} // namespace

std::string InstallPrefixOf(const std::string& programPath) {
    // The install prefix is two levels above the program: "/usr/local/bin/grv" gives "/usr/local".
    // A relative path or a program directly below the root gives empty, and so does "/bin/grv",
    // where nothing stands before the upper slash.
    const size_t slash = programPath.rfind('/');
    if (programPath.empty() || programPath[0] != '/' || slash == std::string::npos) return "";
    const size_t above = programPath.rfind('/', slash == 0 ? 0 : slash - 1);
    if (slash == 0 || above == std::string::npos) return "";
    return programPath.substr(0, above);
}

std::string GetInstallPrefix() {
    char path[4096];
    // readlink adds no terminating zero, so the text is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return WithoutFinalSlash(GRV_INSTALL_PREFIX);
    return InstallPrefixOf(std::string(path, size_t(length)));
}

std::string GetProgramFilesDir() {
    // GRV_PROGRAM_FILES overrides the default lib folder below the install prefix.
    std::string dir = EnvOrEmpty("GRV_PROGRAM_FILES");
    if (!dir.empty()) return WithoutFinalSlash(dir);
    return GetInstallPrefix() + "/lib";
}

std::string ExpandEnvVars(const std::string& text) {
    std::string result = text;
    size_t from = 0;
    for (;;) {
        // Each %NAME% is replaced by the variable's value, an unset one by nothing; a lone % with
        // no partner stays as it is.
        size_t open = result.find('%', from);
        if (open == std::string::npos) break;
        size_t close = result.find('%', open + 1);
        if (close == std::string::npos) break;
        std::string value = EnvOrEmpty(result.substr(open + 1, close - open - 1).c_str());
        result.replace(open, close - open + 1, value);
        // Go on after the value, so a value naming itself cannot loop.
        from = open + value.size();
    }
    return result;
}

std::string GetUserShellFolder(const std::string& name) {
    for (const TShellFolder& folder : shellFolders)
        if (name == folder.name) return XdgFolder(folder.variable, folder.underHome);
    return HomeFolder() + "/" + name;
}

void ForceFolders(const std::string& path) {
    // Each prefix that ends before a slash is made, so "/a/b/c" makes /a and /a/b but not c; a
    // final folder needs a trailing slash.
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (slash == 0) continue;
        // Existing folders and ones that cannot be made are the caller's
        // to find at its next file operation.
        mkdir(path.substr(0, slash).c_str(), 0777);
    }
}

TWindowsVersion GetWindowsVersion() {
    static std::once_flag logged;
    // Only the first call logs the kernel's uname details; every call returns the same fixed
    // value.
    std::call_once(logged, [] {
        utsname name{};
        if (LogBoolResult(uname(&name) == 0, "uname"))
            GetLog()->Write(std::string("uname ") + name.sysname + " " + name.release + " " +
                                name.version + " " + name.machine,
                            true, true);
    });
    return TWindowsVersion::WinXP;
}

// When set, successful results are logged too, not only failures.
std::atomic<bool> VerboseLog{false};

namespace {

// The system's text for an error number, trimmed like a message line.
std::string ErrorText(int code) {
    char buffer[256];
    std::string text = strerror_r(code, buffer, sizeof buffer);
    if (text.size() > 256) text.resize(256);
    // Cuts trailing blanks, control characters and full stops, so the text fits inside a longer
    // log line.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

void LogResult(const std::string& result, int error, const std::string& name) {
    GetLog()->Write("result " + result + " error code " + std::to_string(error) + ":" +
                        ErrorText(error) + " from " + name,
                    true, true);
}

} // namespace

bool LogBoolResult(bool ok, const std::string& name) {
    // errno is saved first and restored last because building and writing the log line may change
    // it; the caller still sees the value from its own call.
    int error = errno;
    if (!ok || VerboseLog) LogResult(ok ? "true" : "false", ok ? 0 : error, name);
    errno = error;
    return ok;
}

int LogErrorResult(int code, const std::string& name) {
    int error = errno;
    // Example: -1 logs the text of errno, while 13 and -13 both log the text of error 13.
    if (code != 0 || VerboseLog) {
        // The code is the error, except in the -1-and-errno convention.
        int shown = code == -1 ? error : std::abs(code);
        LogResult(std::to_string(code), shown, name);
    }
    errno = error;
    return code;
}

// ---- CRC-16/ARC

namespace {

const char selfTestText[] = "THE,QUICK,BROWN,FOX,0123456789";
constexpr uint16_t selfTestCrc = 47470;

std::mutex crcHookLock;
std::function<void(const std::string&)> crcFailureHook;

void ReportCrcFailure(const std::string& text) {
    // The log gets the text before anything else, so it is kept even when no hook or dialog can
    // show it.
    GetLog()->Write(text, true, true);
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> guard(crcHookLock);
        // The hook is copied under the lock and called outside it, so a hook may itself call
        // SetCrcFailureHook without deadlock.
        hook = crcFailureHook;
    }
    if (hook)
        hook(text);
    else
        GetDialogs().ShowMessage(text, TDialogKind::Error);
}

} // namespace

Tcrc::Tcrc() {
    for (unsigned i = 0; i < 256; ++i)
        Table[i] = static_cast<uint16_t>((Parity(i) ? 0xC001 : 0) ^ (i << 6) ^ (i << 7));
    CheckSelf();
}

bool Tcrc::CheckSelf() {
    uint16_t crc = 0;
    for (const char* p = selfTestText; *p; ++p)
        crc = UpdateByte(crc, static_cast<uint8_t>(*p));
    // SelfTest keeps the result whether or not it matched.
    SelfTest = crc;
    if (crc == selfTestCrc) return true;
    ReportCrcFailure("crc of test string incorrect");
    return false;
}

uint16_t Tcrc::Calculate(const void* buffer, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Every calculation starts from 0, and LastCrc holds the result of the latest one.
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i)
        crc = UpdateByte(crc, bytes[i]);
    LastCrc = crc;
    return crc;
}

uint16_t Tcrc::UpdateByte(uint16_t crc, uint8_t byte) const {
    // One table step per byte: the low byte of the running CRC mixed with the new byte picks the
    // entry, and the CRC shifted right by eight is folded into it.
    return static_cast<uint16_t>((crc >> 8) ^ Table[(crc ^ byte) & 0xFF]);
}

int Tcrc::Parity(unsigned value) {
    // Only the low eight bits count.
    return __builtin_parity(value & 0xFF);
}

Tcrc& GetCrc() {
    // Built on the first call, with its table and self-check, under the language's one-time
    // initialisation of local statics.
    static Tcrc crc;
    return crc;
}

void SetCrcFailureHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> guard(crcHookLock);
    crcFailureHook = std::move(hook);
}

// ---- installer-only routines

namespace {

std::string JoinBlank(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    // A name without a slash lies in ".", one directly below the root in "/".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> ReadLink(const std::string& path) {
    std::string buffer(4096, '\0');
    ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    // A result that fills the whole buffer may be cut short, so it counts as a failure too.
    if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // Only a regular file the user may execute counts; a folder with the execute bit does not.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Where CreateProcess would look: beside this program, here, then PATH.
std::string ResolveProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    // Search order: this program's folder, the working folder, then each PATH entry, an empty
    // entry meaning the working folder; without PATH only the first two are tried.
    std::vector<std::string> folders{FolderOf(ProgramFilePath()), "."};
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    for (size_t start = 0; path;) {
        auto colon = rest.find(':', start);
        std::string folder = rest.substr(start, colon - start);
        folders.push_back(folder.empty() ? "." : folder);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    for (const auto& folder : folders) {
        std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
}

int SpawnProgram(const std::vector<std::string>& commandLine, pid_t& pid, short flags = 0) {
    // Returns 0 or an error number, ENOENT when there is no program name or no executable is
    // found.
    if (commandLine.empty() || commandLine[0].empty()) return ENOENT;
    std::string program = ResolveProgram(commandLine[0]);
    if (program.empty()) return ENOENT;
    std::vector<char*> argv;
    for (const auto& arg : commandLine)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3); // no handle inheritance
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no blocked signals and every signal at its default action, whatever
    // this process has set.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | flags);
    int error = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

bool AsciiEqualNoCase(const std::string& a, const std::string& b) {
    // Only ASCII letters fold, so other bytes must match exactly.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The file name of a process's executable; a program file deleted while it
// runs still counts under its old name.
std::optional<std::string> ProcessProgramName(pid_t pid) {
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    auto target = ReadLink(exe);
    if (!target) return std::nullopt;
    static const std::string deleted = " (deleted)";
    struct stat st {};
    // The " (deleted)" suffix is stripped only when the executable really has no links left, so a
    // file whose name ends that way keeps it.
    if (target->ends_with(deleted) && stat(exe.c_str(), &st) == 0 && st.st_nlink == 0)
        target->resize(target->size() - deleted.size());
    return FileNameOf(*target);
}

std::optional<pid_t> PidOf(const char* entry) {
    pid_t pid = 0;
    for (const char* p = entry; *p; ++p) {
        // Only all-digit entries are process ids; the cap stops the sum before it can overflow
        // pid_t, and 0 is no process.
        if (*p < '0' || *p > '9' || pid > 100000000) return std::nullopt;
        pid = pid * 10 + (*p - '0');
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

void KillIfNamed(pid_t pid, const std::string& name) {
    auto found = ProcessProgramName(pid);
    // Only the executable's file name is compared, ignoring ASCII case.
    if (!found || !AsciiEqualNoCase(*found, name)) return;
    // Raw calls: this C library's pidfd header lacks C++ linkage.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return;
    // The id may have passed to another process before the pidfd was taken.
    found = ProcessProgramName(pid);
    if (found && AsciiEqualNoCase(*found, name))
        syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    close(fd);
}

std::mutex windowsDirLock;
std::string windowsDirOverride;

} // namespace

bool IsDeveloperProgram(const std::string& programPath) {
    return programPath.rfind(DeveloperFolder, 0) == 0;
}

std::string ProgramFilePath() {
    auto path = ReadLink("/proc/self/exe");
    return path ? *path : std::string();
}

// The minimized flag is ignored. A failed spawn is reported in an error dialog and gives false;
// otherwise the wait repeats after interruptions, and the result is true whatever the child's exit
// status.
bool RunAndWait(const std::vector<std::string>& commandLine, bool /*minimized*/) {
    pid_t pid = 0;
    int error = SpawnProgram(commandLine, pid);
    if (error != 0) {
        GetDialogs().ShowMessage("CreateProcess for " + JoinBlank(commandLine) + " failed." +
                                     ErrorText(error),
                                 TDialogKind::Error);
        return false;
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
}

namespace {

constexpr size_t CopyPieceSize = 64 * 1024;

// The copy keeps the source's permission bits that are in bits and its
// modification time; errno tells why it failed. A link at the source is
// not followed, one at the target is replaced.
bool CopyFileWithBits(const std::string& source, const std::string& target, mode_t bits) {
    TPickedFile from;
    if (const std::optional<TReadFault> fault = from.Open(source, TFollowLink::No)) {
        errno = fault->error;
        // What is there but is no regular file was found by its status.
        return LogBoolResult(false, fault->kind == TReadFault::NotAFile ? "fstat" : "open");
    }
    TAtomicFileWriter to;
    if (!LogBoolResult(to.Open(target), "open")) return false;
    to.SetMode(from.Status().st_mode & bits);
    to.SetModified(from.Status().st_mtim);
    // The source is read in 64 KiB pieces until an empty piece marks its end; a read fault sets
    // errno for the log and stops the copy.
    for (std::string piece;;) {
        if (const std::optional<TReadFault> fault = from.Read(CopyPieceSize, piece)) {
            errno = fault->error;
            return LogBoolResult(false, "read");
        }
        if (piece.empty()) break;
        to.Append(piece);
    }
    std::string reason;
    const bool ok = to.Commit(&reason);
    // The commit's reason text decides which call the log names: a failed replace is logged as
    // rename, any other failure as write.
    return LogBoolResult(ok, reason.starts_with("cannot replace") ? "rename" : "write");
}

} // namespace

void CopyFileNative(const std::string& source, const std::string& target) {
    // The result is not returned; a failure shows only in the log.
    CopyFileWithBits(source, target, 0777);
}

bool CopyFileKeepingOwnRights(const std::string& source, const std::string& target) {
    // 0755 keeps every bit but the group's and others' write bits.
    return CopyFileWithBits(source, target, 0755);
}

bool RunDetached(const std::vector<std::string>& commandLine) {
    pid_t pid = 0;
    // POSIX_SPAWN_SETSID puts the child in a new session, and it is never waited for.
    return SpawnProgram(commandLine, pid, POSIX_SPAWN_SETSID) == 0;
}

void KillProcessByName(const std::string& name) {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    const pid_t self = getpid();
    // Every numeric /proc entry except this process is checked by name.
    while (dirent* entry = readdir(proc)) {
        auto pid = PidOf(entry->d_name);
        if (pid && *pid != self) KillIfNamed(*pid, name);
    }
    closedir(proc);
}

std::string GetWindowsDir() {
    std::lock_guard<std::mutex> guard(windowsDirLock);
    // A folder set by SetWindowsDir wins; an empty one means the default below the install prefix.
    if (windowsDirOverride.empty()) return GetInstallPrefix() + "/share/grv-system";
    return WithoutFinalSlash(windowsDirOverride);
}

void SetWindowsDir(const std::string& folder) {
    std::lock_guard<std::mutex> guard(windowsDirLock);
    windowsDirOverride = folder;
}

int GetProcessorArchitecture() {
    // Computed once; a failed uname and any machine name not in the table give 0.
    static const int architecture = [] {
        static const struct {
            const char* Machine;
            int Value;
        } table[] = {{"x86_64", 1}, {"ia64", 2}};
        utsname name{};
        if (uname(&name) != 0) return 0;
        for (const auto& row : table)
            if (std::strcmp(name.machine, row.Machine) == 0) return row.Value;
        return 0;
    }();
    return architecture;
}
