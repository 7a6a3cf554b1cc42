/*
 * Stores a registry of keys as folders under a per-hive root, each key's values in one text file
 * inside its folder, written with a header and an end line so a cut file is told from a whole one.
 * Key names become folder entries through EncodeKeyName and are found again case-insensitively;
 * TRegKey holds a descriptor of its folder, reached in OpenAt without following any link. Every
 * change runs in Update under an flock on the key's folder: read, edit, format, then
 * ReplaceFileAt. Reads take no lock and keep the last parsed content to skip reparsing and repeat
 * reports. Subkey deletes rename the folder to a dot name first and remove it after; the next lock
 * holder finishes those whose process died.
 */
#include "platform/Registry.h"

#include "platform/AtomicFile.h"
#include "platform/Descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <utility>

namespace {

// Both names start with ".", which DecodeKeyName refuses, so they are never taken for subkeys.
constexpr const char* ValuesFile = ".values";
constexpr const char* DamagedFile = ".values.damaged";
// A values file must start with Header and end with Footer exactly; a file without the end line
// was cut short and is read as damaged.
constexpr std::string_view Header = "# GRV registry values 1\n";
constexpr std::string_view Footer = "# end\n";

struct TTypeName {
    TRegType Type;
    std::string_view Name;
};
// FormatRegValues indexes this table by size_t(v.Type), so each row must sit at its type's value;
// ParseLine searches it by name.
constexpr TTypeName TypeNames[] = {
    {TRegType::String, "string"},
    {TRegType::DWord, "dword"},
    {TRegType::Binary, "binary"},
};

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Case-insensitive order for SubkeyNames: "alpha" sorts before "Beta", whatever the case.
bool LessName(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

const char HexDigits[] = "0123456789abcdef";
const char UpperHexDigits[] = "0123456789ABCDEF";

// Either case is read; -1 marks a byte that is no hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// ---- the text form

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    // Each byte maps to one form that Escape reads back: a byte 0x01 becomes \x01, a quote becomes
    // \", and bytes of 0x80 and above pass unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += HexDigits[c >> 4];
                out += HexDigits[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

// A reader over one line of a values file.
class TLineReader {
public:
    // Only spaces count as blanks between the parts of a line.
    explicit TLineReader(std::string_view line) : rest(line) {}

    void SkipBlanks() {
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
    }
    bool Expect(char c) {
        SkipBlanks();
        if (rest.empty() || rest.front() != c) return false;
        rest.remove_prefix(1);
        return true;
    }
    // Returns the text up to the next space, empty at the end of the line.
    std::string_view Word() {
        SkipBlanks();
        size_t n = 0;
        while (n < rest.size() && rest[n] != ' ')
            ++n;
        std::string_view w = rest.substr(0, n);
        rest.remove_prefix(n);
        return w;
    }
    // nullopt when the opening or closing quote is missing or an escape is unknown, so a cut line
    // is refused, not half read.
    std::optional<std::string> Quoted() {
        if (!Expect('"')) return std::nullopt;
        std::string out;
        while (!rest.empty()) {
            char c = rest.front();
            rest.remove_prefix(1);
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            auto escaped = Escape();
            if (!escaped) return std::nullopt;
            out += *escaped;
        }
        return std::nullopt;
    }
    bool AtEnd() {
        SkipBlanks();
        return rest.empty();
    }

private:
    // \x takes exactly two hex digits: "\x4" at the end of the line fails.
    std::optional<char> Escape() {
        if (rest.empty()) return std::nullopt;
        char c = rest.front();
        rest.remove_prefix(1);
        switch (c) {
        case '\\':
            return '\\';
        case '"':
            return '"';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'x': {
            if (rest.size() < 2) return std::nullopt;
            int hi = HexValue(rest[0]), lo = HexValue(rest[1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            rest.remove_prefix(2);
            return char(hi * 16 + lo);
        }
        default:
            return std::nullopt;
        }
    }

public:
    std::string_view rest;
};

// An odd count fails; "" gives an empty byte string, so a binary value may have no bytes.
std::optional<std::string> ParseHex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
    }
    return out;
}

// Reads one line such as dword "Count" = 42: a known type word, a quoted name, "=", then a quoted
// string or a single word; anything left after it refuses the line.
std::optional<TRegValue> ParseLine(std::string_view line) {
    TLineReader in(line);
    std::string_view typeWord = in.Word();
    auto type = std::find_if(std::begin(TypeNames), std::end(TypeNames),
                             [&](const TTypeName& t) { return t.Name == typeWord; });
    if (type == std::end(TypeNames)) return std::nullopt;
    auto name = in.Quoted();
    if (!name || !in.Expect('=')) return std::nullopt;
    TRegValue value;
    value.Name = *name;
    value.Type = type->Type;
    if (value.Type == TRegType::String) {
        auto text = in.Quoted();
        if (!text) return std::nullopt;
        value.Data = *text;
    } else {
        std::string_view word = in.Word();
        if (value.Type == TRegType::DWord) {
            // Parses straight into uint32_t: "-1", "+5" and "4294967296" all fail, as does an
            // empty word.
            auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value.Number);
            if (ec != std::errc() || end != word.data() + word.size() || word.empty())
                return std::nullopt;
        } else {
            auto bytes = ParseHex(word);
            if (!bytes) return std::nullopt;
            value.Data = *bytes;
        }
    }
    if (!in.AtEnd()) return std::nullopt;
    return value;
}

// ---- reports

std::mutex reportLock;
// Set by SetRegistryReportHook; while empty, reports go to stderr.
std::function<void(const std::string&)> reportHook;

// The hook is called with reportLock held, so a hook must not call Report or SetRegistryReportHook
// itself, or it waits for good.
void Report(const std::string& text) {
    std::lock_guard guard(reportLock);
    if (reportHook)
        reportHook(text);
    else
        std::fprintf(stderr, "registry: %s\n", text.c_str());
}

// ---- descriptors

// An exclusive lock on a key's folder, held for the scope.
class TFolderLock {
public:
    // Waits for the lock, retrying after a signal; ok is false on any other failure, and only a
    // held lock is released.
    explicit TFolderLock(int f) : fd(f) {
        while ((ok = ::flock(fd, LOCK_EX) == 0) == false && errno == EINTR) {
        }
    }
    ~TFolderLock() {
        if (ok) ::flock(fd, LOCK_UN);
    }
    bool ok = false;

private:
    int fd;
};

// A fresh descriptor of the same folder, with a position of its own for
// reading its entries.
TFd Reopen(int dirfd) {
    // fdopendir takes ownership and readdir moves the read position, so a separate descriptor
    // leaves the caller's own untouched.
    return TFd(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool IsFolder(int dirfd, const char* name) {
    struct stat st;
    // A link to a folder is not a folder here, so links are never walked into or taken for keys.
    return ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Calls visit(entry name, decoded key name) for every subkey folder.
template <typename F> void ForEachSubkey(int dirfd, F visit) {
    // visit returns false to stop the walk early.
    TFd copy = Reopen(dirfd);
    if (!copy) return;
    DIR* dir = ::fdopendir(copy.release());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        // Dot names are the store's own files, temporaries and pending deletes, never keys.
        if (e->d_name[0] == '.') continue;
        auto name = DecodeKeyName(e->d_name);
        if (!name) continue;
        // DT_UNKNOWN appears on file systems without types in their entries; fstatat decides then.
        if (e->d_type != DT_DIR && !(e->d_type == DT_UNKNOWN && IsFolder(dirfd, e->d_name)))
            continue;
        if (!visit(std::string(e->d_name), *name)) break;
    }
    ::closedir(dir);
}

// The folder entry of a subkey, matched without regard to case.
std::optional<std::string> FindSubkey(int dirfd, const std::string& name) {
    // The exact encoded name is tried first, costing one fstatat; only a miss scans the folder.
    // Among several case variants, the scan takes the first in readdir order.
    std::string exact = EncodeKeyName(name);
    if (IsFolder(dirfd, exact.c_str())) return exact;
    std::optional<std::string> found;
    ForEachSubkey(dirfd, [&](const std::string& entry, const std::string& key) {
        if (!SameRegName(key, name)) return true;
        found = entry;
        return false;
    });
    return found;
}

void FinishDeadDeletes(int dirfd);

// The search repeats under the lock, so two processes creating "Tool" and "TOOL" at once share one
// folder. nullopt leaves errno from flock or mkdirat.
std::optional<std::string> CreateSubkey(int dirfd, const std::string& name) {
    TFolderLock lock(dirfd);
    if (!lock.ok) return std::nullopt;
    FinishDeadDeletes(dirfd);
    if (auto found = FindSubkey(dirfd, name)) return found;
    std::string entry = EncodeKeyName(name);
    // 0777 is reduced by the process umask.
    if (::mkdirat(dirfd, entry.c_str(), 0777) != 0) return std::nullopt;
    return entry;
}

// Parts are split at backslashes, empty ones dropped: "\\A\\\\B\\" gives {"A", "B"}, and "" gives
// none, which OpenAt reads as the hive root itself.
std::vector<std::string> SplitKeyPath(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Appends to out; on a read error it returns false with the bytes read so far left in out.
bool ReadAll(int fd, std::string& out) {
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, size_t(n));
    }
}

// Removes a folder and everything in it, never following a link.
void RemoveTree(int parent, const std::string& name) {
    // All names are listed before anything is removed, so removal does not disturb the listing.
    // Failures are not reported: what cannot be removed stays.
    TFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir) {
        std::vector<std::pair<std::string, bool>> entries;
        if (DIR* d = ::fdopendir(Reopen(dir.get()).release())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                // A link is unlinked as itself, never descended into.
                entries.emplace_back(n, IsFolder(dir.get(), n.c_str()));
            }
            ::closedir(d);
        }
        for (auto& [n, isDir] : entries) {
            if (isDir)
                RemoveTree(dir.get(), n);
            else
                ::unlinkat(dir.get(), n.c_str(), 0);
        }
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Removes an entry, a folder with everything in it.
void RemoveEntry(int dirfd, const char* name) {
    if (IsFolder(dirfd, name))
        RemoveTree(dirfd, name);
    else
        ::unlinkat(dirfd, name, 0);
}

constexpr std::string_view DeletingPrefix = ".deleting-";

// A delete is renamed out of sight, then removed; one whose process was
// killed on the way is finished by whoever next holds the folder's lock.
void FinishDeadDeletes(int dirfd) {
    // The folder is listed first and removed after, as in RemoveTree; NamesDeadWriter reads the
    // "PID-N" tail after the prefix.
    std::vector<std::string> dead;
    TFd copy = Reopen(dirfd);
    if (!copy) return;
    DIR* dir = ::fdopendir(copy.release());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view entry = e->d_name;
        if (entry.starts_with(DeletingPrefix) &&
            NamesDeadWriter(entry.substr(DeletingPrefix.size())))
            dead.emplace_back(entry);
    }
    ::closedir(dir);
    for (const auto& entry : dead)
        RemoveTree(dirfd, entry);
}

// Combined with the process ID, gives names that differ across threads and processes alike.
std::atomic<unsigned> tempCounter{0};

// Example: a prefix ".deleting-" in process 1234 gives ".deleting-1234-0", then
// ".deleting-1234-1".
std::string UniqueName(std::string_view prefix) {
    return std::string(prefix) + std::to_string(::getpid()) + "-" +
           std::to_string(tempCounter.fetch_add(1));
}

// Missing reads as empty; Damaged is set aside on the next write; Unreadable refuses writes.
enum class TFileState { Missing, Ok, Damaged, Unreadable };

// Text holds the bytes read, compared by ReadValues with the cached text; File closes when the
// result goes.
struct TLoaded {
    TFileState State = TFileState::Missing;
    std::string Text;
    TRegValues Values;
    std::string Reason;
    TFd File;
};

// Kept aside rather than overwritten, so a hand-edited file is not lost. A
// folder in its place moves aside, else the key could never be written.
void KeepDamaged(int dirfd, const std::string& folder) {
    // An older damaged copy is removed first, since neither linkat nor a rename onto a folder
    // would replace it.
    RemoveEntry(dirfd, DamagedFile);
    // A hard link keeps the damaged bytes under the second name while ReplaceFileAt later swaps a
    // new file in; a folder cannot be linked, so it is renamed aside.
    const bool kept = IsFolder(dirfd, ValuesFile)
                          ? ::renameat(dirfd, ValuesFile, dirfd, DamagedFile) == 0
                          : ::linkat(dirfd, ValuesFile, dirfd, DamagedFile, 0) == 0;
    // errno is taken at once, before Report can change it.
    const int error = errno;
    if (kept)
        Report("the damaged values file of " + folder + " is kept as " + DamagedFile);
    else
        Report("the damaged values file of " + folder + " could not be kept as " + DamagedFile +
               " (" + std::strerror(error) + ")");
}

TLoaded Load(int dirfd) {
    TLoaded r;
    // O_NOFOLLOW makes a link at the name fail with ELOOP, read as damaged; O_NONBLOCK keeps a
    // FIFO from blocking the open.
    r.File = TFd(::openat(dirfd, ValuesFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!r.File) {
        int error = errno;
        if (error == ENOENT) return r;
        // A link is Damaged, so the next write replaces it; any other open error is Unreadable.
        r.State = error == ELOOP ? TFileState::Damaged : TFileState::Unreadable;
        r.Reason = std::strerror(error);
        return r;
    }
    struct stat st;
    // A folder at the name opens but is not regular, so it reads as damaged and KeepDamaged moves
    // it aside.
    if (::fstat(r.File.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        r.State = TFileState::Damaged;
        r.Reason = "not a regular file";
        return r;
    }
    if (!ReadAll(r.File.get(), r.Text)) {
        r.State = TFileState::Unreadable;
        r.Reason = std::strerror(errno);
        return r;
    }
    // The parse error lands in Reason; on failure Values stays empty.
    auto parsed = ParseRegValues(r.Text, &r.Reason);
    r.State = parsed ? TFileState::Ok : TFileState::Damaged;
    if (parsed) r.Values = std::move(*parsed);
    return r;
}

} // namespace

// ---- values

bool SameRegName(std::string_view a, std::string_view b) {
    // ASCII case only, and lengths must match: "Port" equals "PORT", not "Port ".
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

TRegValue TRegValue::String(std::string name, std::string text) {
    return {std::move(name), TRegType::String, std::move(text), 0};
}
TRegValue TRegValue::DWord(std::string name, uint32_t number) {
    return {std::move(name), TRegType::DWord, {}, number};
}
TRegValue TRegValue::Binary(std::string name, std::string bytes) {
    return {std::move(name), TRegType::Binary, std::move(bytes), 0};
}

const TRegValue* TRegValues::Find(std::string_view name) const {
    for (auto& v : items)
        if (SameRegName(v.Name, name)) return &v;
    return nullptr;
}

// A match keeps its stored spelling and position: setting "COUNT" over "Count" changes type and
// data, but the name stays "Count".
void TRegValues::Set(TRegValue value) {
    for (auto& v : items) {
        if (!SameRegName(v.Name, value.Name)) continue;
        value.Name = v.Name;
        v = std::move(value);
        return;
    }
    items.push_back(std::move(value));
}

// Removes only the first match; ParseRegValues refuses duplicate names, so there is at most one.
bool TRegValues::Remove(std::string_view name) {
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const TRegValue& v) { return SameRegName(v.Name, name); });
    if (it == items.end()) return false;
    items.erase(it);
    return true;
}

// Values go out in stored order, one per line, e.g. binary "Key" = 0aff; the output always parses
// back with ParseRegValues.
std::string FormatRegValues(const TRegValues& values) {
    std::string out(Header);
    for (auto& v : values.Items()) {
        out += TypeNames[size_t(v.Type)].Name;
        out += ' ';
        AppendQuoted(out, v.Name);
        out += " = ";
        switch (v.Type) {
        case TRegType::String:
            AppendQuoted(out, v.Data);
            break;
        case TRegType::DWord:
            out += std::to_string(v.Number);
            break;
        case TRegType::Binary:
            // Lowercase hex, two digits per byte.
            for (unsigned char c : v.Data) {
                out += HexDigits[c >> 4];
                out += HexDigits[c & 15];
            }
            break;
        }
        out += '\n';
    }
    out += Footer;
    return out;
}

// On failure the reason names the line, counted from 1 at the header, or says the header or end
// line is missing.
std::optional<TRegValues> ParseRegValues(std::string_view text, std::string* reason) {
    auto fail = [&](std::string why) -> std::optional<TRegValues> {
        if (reason) *reason = std::move(why);
        return std::nullopt;
    };
    // A file edited on a system with CR LF line ends reads as with LF.
    std::string lfText;
    // Only CR directly before LF is dropped; a lone CR stays and makes its line unreadable.
    if (text.find("\r\n") != std::string_view::npos) {
        lfText.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lfText += text[i];
        text = lfText;
    }
    if (!text.starts_with(Header)) return fail("no header line");
    // The length check keeps the body length below from going negative.
    if (!text.ends_with(Footer) || text.size() < Header.size() + Footer.size())
        return fail("cut short (no end line)");
    std::string_view body = text.substr(Header.size(), text.size() - Header.size() - Footer.size());
    TRegValues values;
    int lineNo = 1;
    while (!body.empty()) {
        ++lineNo;
        size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
        // Blank lines and lines starting with "#" are skipped as notes.
        if (line.empty() || line.front() == '#') continue;
        auto value = ParseLine(line);
        if (!value) return fail("line " + std::to_string(lineNo) + " unreadable");
        // Names differing only in case count as the same, and the file is refused rather than one
        // being silently dropped.
        if (values.Find(value->Name))
            return fail("line " + std::to_string(lineNo) + " repeats a value name");
        values.Set(std::move(*value));
    }
    return values;
}

// ---- names and roots

std::string EncodeKeyName(std::string_view name) {
    // Each escaped byte becomes "%" and two uppercase hex digits: "a/b" gives "a%2Fb", ".x" gives
    // "%2Ex", and "%" gives "%25", so DecodeKeyName returns the name unchanged.
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = name[i];
        // A leading "." would make ".", ".." or one of the store's own files.
        bool escape = c == '%' || c == '/' || c < 0x20 || c == 0x7f || (i == 0 && c == '.');
        if (!escape) {
            out += char(c);
            continue;
        }
        out += '%';
        out += UpperHexDigits[c >> 4];
        out += UpperHexDigits[c & 15];
    }
    return out;
}

std::optional<std::string> DecodeKeyName(std::string_view folderName) {
    // Dot names are refused so the store's own files and pending deletes never become keys.
    if (folderName.empty() || folderName.front() == '.') return std::nullopt;
    std::string out;
    for (size_t i = 0; i < folderName.size(); ++i) {
        if (folderName[i] != '%') {
            out += folderName[i];
            continue;
        }
        // "%" needs two more bytes: "a%2" fails while "a%2F" gives "a/"; lowercase hex is accepted
        // too.
        if (i + 2 >= folderName.size()) return std::nullopt;
        int hi = HexValue(folderName[i + 1]), lo = HexValue(folderName[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string HiveRoot(THive hive) {
    const bool user = hive == THive::CurrentUser;
    // The environment override covers both hives, each in its own subfolder.
    if (const char* root = std::getenv("GRV_REGISTRY_ROOT"); root && *root)
        return std::string(root) + (user ? "/user" : "/machine");
    if (!user) return "/etc/grv-registry";
    // Only an absolute config folder is used; a relative one falls back to the home folder.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/grv-registry";
    // HOME wins over the password entry; with neither, home stays empty and the path starts at the
    // root folder.
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h)
        home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()))
        home = pw->pw_dir;
    return home + "/.config/grv-registry";
}

void SetRegistryReportHook(std::function<void(const std::string&)> hook) {
    std::lock_guard guard(reportLock);
    reportHook = std::move(hook);
}

// ---- keys

TRegKey::~TRegKey() {
    Close();
}

TRegKey::TRegKey(TRegKey&& other) noexcept {
    *this = std::move(other);
}

// The moved-from key ends with no descriptor and an invalid cache, so its destructor closes
// nothing.
TRegKey& TRegKey::operator=(TRegKey&& other) noexcept {
    if (this == &other) return *this;
    Close();
    fd = std::exchange(other.fd, -1);
    readOnly = other.readOnly;
    folder = std::move(other.folder);
    lastError = std::move(other.lastError);
    // cacheValid is cleared on the source so its stale copy is never used.
    cacheValid = std::exchange(other.cacheValid, false);
    cachedState = other.cachedState;
    cachedText = std::move(other.cachedText);
    cached = std::move(other.cached);
    return *this;
}

// The cache is invalidated with the descriptor, so a reopened key never serves another folder's
// values.
void TRegKey::Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    folder.clear();
    cacheValid = false;
}

// Always false, so callers return it directly; usable from const methods.
bool TRegKey::Fail(const std::string& what, int error) const {
    lastError = what + ": " + std::strerror(error);
    return false;
}

bool TRegKey::Open(THive hive, const std::string& path, bool canCreate) {
    return OpenAt(hive, path, canCreate, false);
}

bool TRegKey::OpenReadOnly(THive hive, const std::string& path) {
    return OpenAt(hive, path, false, true);
}

// Opened without create, so nothing is made; the key closes on return.
bool TRegKey::KeyExists(THive hive, const std::string& path) {
    TRegKey key;
    return key.OpenReadOnly(hive, path);
}

// Closes first, so a failed open leaves the key closed. Example: "Software\\Tool" walks to the
// folders Software then Tool under the hive root, creating each when allowed.
bool TRegKey::OpenAt(THive hive, const std::string& path, bool canCreate, bool ro) {
    Close();
    std::string where = HiveRoot(hive);
    // A creation error is ignored here; the open below reports it.
    if (canCreate) {
        std::error_code ec;
        std::filesystem::create_directories(where, ec);
    }
    TFd cur(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cur) return Fail("cannot open the registry folder " + where, errno);
    for (const std::string& name : SplitKeyPath(path)) {
        auto entry = FindSubkey(cur.get(), name);
        // Creation happens only after a case-insensitive search misses, and CreateSubkey searches
        // again under the lock.
        if (!entry && canCreate) entry = CreateSubkey(cur.get(), name);
        // With creation allowed, errno is the one left by CreateSubkey's flock or mkdirat.
        if (!entry) return Fail("no key " + path, canCreate ? errno : ENOENT);
        // O_NOFOLLOW refuses a link at any step, so the walk stays inside the store.
        TFd next(
            ::openat(cur.get(), entry->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return Fail("cannot open key " + path, errno);
        cur = std::move(next);
        where += "/" + *entry;
    }
    fd = cur.release();
    // folder is built from the stored entry names, so it may differ in case from the path given.
    folder = where;
    readOnly = ro;
    return true;
}

std::string TRegKey::ValuesFilePath() const {
    return folder + "/" + ValuesFile;
}

// Loads the file on every call, unlocked; Missing returns empty without touching the cache, while
// Damaged and Unreadable read as empty.
TRegValues TRegKey::ReadValues() const {
    if (fd < 0) return {};
    TLoaded file = Load(fd);
    if (file.State == TFileState::Missing) return {};
    const int state = int(file.State);
    // Same state and same bytes as last time: the parsed values are reused and nothing is reported
    // again.
    if (cacheValid && state == cachedState && file.Text == cachedText) return cached;
    // Reported once per content, however often the caller reads.
    if (file.State == TFileState::Damaged)
        Report("the values file " + ValuesFilePath() + " is damaged (" + file.Reason +
               "); read as empty");
    if (file.State == TFileState::Unreadable)
        Report("cannot read " + ValuesFilePath() + " (" + file.Reason + "); read as empty");
    // Only a failed read sets lastError; a good one leaves the previous text.
    if (file.State != TFileState::Ok)
        lastError = "values of " + folder + " unreadable (" + file.Reason + ")";
    cacheValid = true;
    cachedState = state;
    cachedText = std::move(file.Text);
    cached = std::move(file.Values);
    return cached;
}

std::vector<std::string> TRegKey::ValueNames() const {
    std::vector<std::string> names;
    TRegValues values = ReadValues();
    for (auto& v : values.Items())
        names.push_back(v.Name);
    return names;
}

bool TRegKey::ValueExists(std::string_view name) const {
    return ReadValue(name).has_value();
}

std::optional<TRegValue> TRegKey::ReadValue(std::string_view name) const {
    TRegValues values = ReadValues();
    // A copy is returned, so later writes do not change it.
    if (const TRegValue* v = values.Find(name)) return *v;
    return std::nullopt;
}

std::optional<std::string> TRegKey::ReadString(std::string_view name) const {
    auto v = ReadValue(name);
    // A value of another type reads as absent here.
    if (!v || v->Type != TRegType::String) return std::nullopt;
    return v->Data;
}

std::optional<uint32_t> TRegKey::ReadDWord(std::string_view name) const {
    auto v = ReadValue(name);
    if (!v || v->Type != TRegType::DWord) return std::nullopt;
    return v->Number;
}

std::optional<std::string> TRegKey::ReadBinary(std::string_view name) const {
    auto v = ReadValue(name);
    if (!v || v->Type != TRegType::Binary) return std::nullopt;
    return v->Data;
}

bool TRegKey::WriteString(const std::string& name, const std::string& text) {
    return Update([&](TRegValues& v) { v.Set(TRegValue::String(name, text)); });
}

bool TRegKey::WriteDWord(const std::string& name, uint32_t number) {
    return Update([&](TRegValues& v) { v.Set(TRegValue::DWord(name, number)); });
}

bool TRegKey::WriteBinary(const std::string& name, const std::string& bytes) {
    return Update([&](TRegValues& v) { v.Set(TRegValue::Binary(name, bytes)); });
}

bool TRegKey::DeleteValue(std::string_view name) {
    bool found = false;
    // Update writes the file even when the name was absent; found alone decides the result.
    if (!Update([&](TRegValues& v) { found = v.Remove(name); })) return false;
    if (!found) lastError = "no value " + std::string(name);
    return found;
}

bool TRegKey::Update(const std::function<void(TRegValues&)>& edit) {
    // Checks come in order: no key, then read-only, then the lock.
    if (fd < 0) return Fail("no key open", EBADF);
    if (readOnly) return Fail("key " + folder + " is open for reading only", EACCES);
    TFolderLock lock(fd);
    if (!lock.ok) return Fail("cannot lock key " + folder, errno);
    // Run under the lock, so no other holder is removing the same entries.
    FinishDeadDeletes(fd);
    TLoaded old = Load(fd);
    // An unreadable file is refused, since writing only the edit would lose the values it still
    // holds.
    if (old.State == TFileState::Unreadable)
        return Fail("values of " + folder + " unreadable (" + old.Reason + ")", EIO);
    // A damaged or missing file starts the edit from an empty set.
    TRegValues values = old.Values;
    edit(values);
    std::string text = FormatRegValues(values);

    // Must come before the replace: the hard link needs the old file still under its name.
    if (old.State == TFileState::Damaged) KeepDamaged(fd, folder);
    std::string error;
    // The lock is still held here, so no writer under the same lock changes the file between Load
    // and this replace.
    if (!ReplaceFileAt(fd, ValuesFile, text, &error)) {
        lastError = "cannot write the values of " + folder + " (" + error + ")";
        return false;
    }
    // The cache takes the written text, so the next read of an unchanged file skips parsing.
    cacheValid = true;
    cachedState = int(TFileState::Ok);
    cachedText = std::move(text);
    cached = std::move(values);
    return true;
}

std::vector<std::string> TRegKey::SubkeyNames() const {
    std::vector<std::string> names;
    if (fd < 0) return names;
    // Every visit returns true, so all subkeys are listed.
    ForEachSubkey(fd, [&](const std::string&, const std::string& key) {
        names.push_back(key);
        return true;
    });
    // readdir order follows no rule, so names are sorted for a stable listing.
    std::sort(names.begin(), names.end(), LessName);
    return names;
}

bool TRegKey::DeleteSubkey(const std::string& path) {
    if (fd < 0) return Fail("no key open", EBADF);
    if (readOnly) return Fail("key " + folder + " is open for reading only", EACCES);
    std::vector<std::string> names = SplitKeyPath(path);
    if (names.empty()) return Fail("no subkey named", EINVAL);
    // A separate descriptor of the key's folder, walked down the path without a lock; only the
    // last step's parent is locked below.
    TFd parent = Reopen(fd);
    // The walk stops when an openat fails, and the check after the loop reports it with that
    // errno.
    for (size_t i = 0; parent && i + 1 < names.size(); ++i) {
        auto entry = FindSubkey(parent.get(), names[i]);
        if (!entry) return Fail("no key " + path, ENOENT);
        parent = TFd(::openat(parent.get(), entry->c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!parent) return Fail("cannot open key " + path, errno);
    // A dot name, so ForEachSubkey and DecodeKeyName skip it while it is removed.
    std::string doomed = UniqueName(DeletingPrefix);
    {
        // Under the parent's lock, CreateSubkey cannot find or make the key while it is being
        // moved.
        TFolderLock lock(parent.get());
        if (!lock.ok) return Fail("cannot lock key " + folder, errno);
        FinishDeadDeletes(parent.get());
        // Searched again under the lock, since it may have gone or been renamed since the walk.
        auto entry = FindSubkey(parent.get(), names.back());
        if (!entry) return Fail("no key " + path, ENOENT);
        // Out of sight first, so nobody opens a half-deleted key.
        if (::renameat(parent.get(), entry->c_str(), parent.get(), doomed.c_str()) != 0)
            return Fail("cannot delete key " + path, errno);
    }
    // Removal runs after the lock is released; if the process dies here, FinishDeadDeletes
    // completes it on the parent's next lock.
    RemoveTree(parent.get(), doomed);
    return true;
}
