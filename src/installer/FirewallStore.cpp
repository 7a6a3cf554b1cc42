/*
 * Keeps a list of authorized programs in a text file inside a folder under the system folder, with
 * one line per program. Reads open the folder by descriptor and read the file relative to it. A
 * read yields the header alone when the file is absent, and Parse turns that into an empty list.
 * Adding a program takes an exclusive lock on the folder, reads and parses the current list,
 * replaces or appends the record, and writes the whole formatted text back through ReplaceFileAt.
 * Format and Parse are inverses: escaping keeps every record on a single tab-separated line.
 */
#include "installer/FirewallStore.h"

#include "platform/AtomicFile.h"
#include "platform/Descriptor.h"
#include "shared/utils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char* const StoreFolder = "firewall";
const char* const StoreFile = "authorized-programs";
// Parse requires this exact first line, and ReadStore returns it for a missing file, so an absent
// store parses to no records.
const std::string Header = "# GRV authorized programs 1\n";
// Four escaped text fields plus the yes/no enabled flag.
const size_t FieldCount = 5;

// Appends the strerror text of the given errno to the message.
[[noreturn]] void Throw(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// Tabs and line ends inside a field are escaped, so one record is one line.
std::string Escape(const std::string& field) {
    std::string out;
    for (char c : field) {
        switch (c) {
        // The backslash is doubled, so literal text that looks like an escape survives. For
        // example, the two characters backslash and t become three characters and unescape back to
        // the original two.
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Inverse of Escape. It fails on a lone trailing backslash or on any code other than backslash, t,
// n or r, and the line is then treated as damaged.
bool Unescape(const std::string& text, std::string& out) {
    static const struct {
        char Code;
        char Byte;
    } escapes[] = {{'\\', '\\'}, {'t', '\t'}, {'n', '\n'}, {'r', '\r'}};
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Moves onto the code character. A backslash at the very end has no code to read.
        if (++i == text.size()) return false;
        bool known = false;
        for (const auto& e : escapes)
            if (text[i] == e.Code) {
                out += e.Byte;
                known = true;
            }
        if (!known) return false;
    }
    return true;
}

// Splits on every tab and keeps empty fields, so n tabs give n+1 fields. For example, "a\t\tb"
// gives three fields, and an empty line gives one empty field.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Every record ends in a newline, which keeps the store's text ending in one, as Parse demands.
std::string Format(const std::vector<TAuthorizedProgram>& programs) {
    std::string text = Header;
    for (const auto& p : programs)
        text += Escape(p.ProcessImageFileName) + "\t" + Escape(p.Name) + "\t" + Escape(p.Scope) +
                "\t" + Escape(p.IpVersion) + "\t" + (p.Enabled ? "yes" : "no") + "\n";
    return text;
}

bool ParseLine(const std::string& line, TAuthorizedProgram& p) {
    const auto fields = SplitTabs(line);
    // The flag must be exactly "yes" or "no", and the field count must be exact, so an extra or
    // missing tab rejects the line.
    if (fields.size() != FieldCount || (fields[4] != "yes" && fields[4] != "no")) return false;
    p.Enabled = fields[4] == "yes";
    return Unescape(fields[0], p.ProcessImageFileName) && Unescape(fields[1], p.Name) &&
           Unescape(fields[2], p.Scope) && Unescape(fields[3], p.IpVersion);
}

// Any bad line throws instead of being skipped, so a damaged store is never silently rewritten
// with fewer records.
std::vector<TAuthorizedProgram> Parse(const std::string& text, const std::string& path) {
    if (!text.starts_with(Header) || !text.ends_with("\n"))
        throw std::runtime_error("the store of authorized programs " + path + " is damaged");
    std::vector<TAuthorizedProgram> programs;
    for (size_t pos = Header.size(); pos < text.size();) {
        // Because the text is known to end in a newline, this search always finds one inside the
        // body.
        const size_t end = text.find('\n', pos);
        TAuthorizedProgram p;
        if (!ParseLine(text.substr(pos, end - pos), p))
            throw std::runtime_error("the store of authorized programs " + path + " is damaged");
        programs.push_back(std::move(p));
        pos = end + 1;
    }
    return programs;
}

// The store's text read through the open folder; empty when there is none.
std::string ReadStore(int folderFd, const std::string& path) {
    // With O_NOFOLLOW, a link standing in place of the store fails to open and throws instead of
    // being read.
    TFd file(openat(folderFd, StoreFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        // A missing file reads as the header alone, which Parse turns into an empty list.
        if (errno == ENOENT) return Header;
        Throw("cannot read " + path, errno);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(file.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Throw("cannot read " + path, errno);
        if (n == 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// O_NOFOLLOW makes the open fail if the folder itself is a symbolic link.
int OpenFolder(const std::string& folder) {
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

std::string AuthorizedProgramsPath() {
    return GetWindowsDir() + "/" + StoreFolder + "/" + StoreFile;
}

// A missing folder or a missing file both give an empty list. Any other failure throws.
std::vector<TAuthorizedProgram> ReadAuthorizedPrograms() {
    const std::string path = AuthorizedProgramsPath();
    TFd folder(OpenFolder(GetWindowsDir() + "/" + StoreFolder));
    if (folder.get() < 0) {
        if (errno == ENOENT) return {};
        Throw("cannot open the folder of " + path, errno);
    }
    return Parse(ReadStore(folder.get(), path), path);
}

void AddAuthorizedProgram(const TAuthorizedProgram& program) {
    const std::string folderPath = GetWindowsDir() + "/" + StoreFolder;
    const std::string path = AuthorizedProgramsPath();
    // Creates the folder if needed before it is opened, so a first add succeeds.
    ForceFolders(folderPath + "/");
    TFd folder(OpenFolder(folderPath));
    if (folder.get() < 0) Throw("cannot open the folder of " + path, errno);
    // Two installers adding at once must not lose each other's record.
    if (flock(folder.get(), LOCK_EX) != 0) Throw("cannot lock " + path, errno);
    auto programs = Parse(ReadStore(folder.get(), path), path);
    bool replaced = false;
    // The loop does not stop at the first match, so every stored record with this path is
    // overwritten.
    for (auto& stored : programs)
        if (stored.ProcessImageFileName == program.ProcessImageFileName) {
            stored = program;
            replaced = true;
        }
    if (!replaced) programs.push_back(program);
    std::string error;
    // The file name is resolved relative to the locked folder descriptor, not through the path
    // again.
    if (!ReplaceFileAt(folder.get(), StoreFile, Format(programs), &error))
        throw std::runtime_error("cannot write " + path + " (" + error + ")");
}
