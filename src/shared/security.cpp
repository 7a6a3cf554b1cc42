#include "shared/security.h"

#include "shared/Dialogs.h"
#include "shared/LogOutput.h"
#include "shared/utils.h"

#include "platform/Registry.h"

#include <acl/libacl.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <linux/capability.h>
#include <optional>
#include <pwd.h>
#include <strings.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

std::string AccountAlias;
std::string SecurityPath;

namespace {

// Well-known account aliases. Everyone is no account here: it stands for
// every class of user (owner, group and others).
struct TAccountAlias {
    const char* sid;
    const char* name;
};
const TAccountAlias AccountAliases[] = {
    {"WD", "Everyone"},
    {"BA", "root"},
};
const char* const EveryoneName = "Everyone";

void VerboseSecurityLog(const std::string& message, bool log) {
    if (VerboseLog) SecurityLog(message, log, false);
}

std::string ErrorText(int code) {
    return std::to_string(code) + ":" + std::strerror(code);
}

// ---- the object: a descriptor that refers to the file or folder itself
// and never to a link planted in its place

class TObject {
public:
    explicit TObject(const std::string& path) : TObject(AT_FDCWD, path) {}
    // name inside the open folder dirfd; "." is the folder itself.
    TObject(int dirfd, const std::string& name)
        : fd(openat(dirfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {
        if (fd < 0) {
            error = errno;
            return;
        }
        if (fstat(fd, &st) != 0) Fail(errno);
        // O_PATH | O_NOFOLLOW hands out the link itself instead of ELOOP.
        else if (S_ISLNK(st.st_mode))
            Fail(ELOOP);
    }
    ~TObject() {
        if (fd >= 0) close(fd);
    }
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;

    bool Ok() const { return fd >= 0; }
    // Why the object could not be opened.
    int Error() const { return error; }
    int Fd() const { return fd; }
    const struct stat& Stat() const { return st; }
    // An O_PATH descriptor allows neither xattr nor mode calls; its /proc
    // name reaches the same inode without looking at the path again.
    std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(fd); }
    bool Refresh() { return fstat(fd, &st) == 0; }

private:
    void Fail(int code) {
        close(fd);
        fd = -1;
        error = errno = code;
    }

    int fd;
    int error = 0;
    struct stat st {};
};

// ---- access lists as plain data

struct TAclEntry {
    acl_tag_t tag;
    id_t id;
    unsigned perm; // ACL_READ | ACL_WRITE | ACL_EXECUTE
};
using TAclEntries = std::vector<TAclEntry>;

const unsigned PermBits[] = {ACL_READ, ACL_WRITE, ACL_EXECUTE};

class TAcl {
public:
    explicit TAcl(acl_t a) : acl(a) {}
    ~TAcl() {
        if (acl) acl_free(acl);
    }
    TAcl(const TAcl&) = delete;
    TAcl& operator=(const TAcl&) = delete;
    acl_t Get() const { return acl; }
    void Reset(acl_t a) {
        if (acl) acl_free(acl);
        acl = a;
    }

private:
    acl_t acl;
};

TAclEntries EntriesOf(acl_t acl) {
    TAclEntries entries;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        TAclEntry e{};
        acl_get_tag_type(entry, &e.tag);
        if (e.tag == ACL_USER || e.tag == ACL_GROUP) {
            void* q = acl_get_qualifier(entry);
            if (q) e.id = *static_cast<id_t*>(q);
            acl_free(q);
        }
        acl_permset_t permset;
        acl_get_permset(entry, &permset);
        for (unsigned bit : PermBits)
            if (acl_get_perm(permset, bit) == 1) e.perm |= bit;
        entries.push_back(e);
    }
    return entries;
}

// Returns 0 or an errno value.
int ReadAcl(const TObject& object, TAclEntries& entries) {
    TAcl acl(acl_get_file(object.ProcPath().c_str(), ACL_TYPE_ACCESS));
    // A filesystem without access lists: the mode bits are the whole list.
    if (!acl.Get() && errno == ENOTSUP) acl.Reset(acl_from_mode(object.Stat().st_mode));
    if (!acl.Get()) return errno;
    entries = EntriesOf(acl.Get());
    return 0;
}

bool AddEntry(acl_t& acl, const TAclEntry& e) {
    acl_entry_t entry;
    acl_permset_t permset;
    if (acl_create_entry(&acl, &entry) != 0 || acl_set_tag_type(entry, e.tag) != 0) return false;
    if ((e.tag == ACL_USER || e.tag == ACL_GROUP) && acl_set_qualifier(entry, &e.id) != 0)
        return false;
    if (acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0) return false;
    for (unsigned bit : PermBits)
        if ((e.perm & bit) && acl_add_perm(permset, bit) != 0) return false;
    return true;
}

bool HasTag(const TAclEntries& entries, acl_tag_t tag) {
    for (const TAclEntry& e : entries)
        if (e.tag == tag) return true;
    return false;
}

bool HasNamedEntries(const TAclEntries& entries) {
    return HasTag(entries, ACL_USER) || HasTag(entries, ACL_GROUP);
}

acl_t BuildAcl(const TAclEntries& entries) {
    acl_t acl = acl_init(static_cast<int>(entries.size()) + 1);
    if (!acl) return nullptr;
    for (const TAclEntry& e : entries)
        if (!AddEntry(acl, e)) {
            acl_free(acl);
            return nullptr;
        }
    // A mask the caller kept stays as it is.
    if (HasNamedEntries(entries) && !HasTag(entries, ACL_MASK) && acl_calc_mask(&acl) != 0) {
        acl_free(acl);
        return nullptr;
    }
    return acl;
}

// ---- trustees and the full grant

struct TTrustee {
    enum TKind { Everyone, User, Group } kind;
    id_t id;
};

std::optional<TTrustee> FindTrustee(const std::string& name) {
    if (strcasecmp(name.c_str(), EveryoneName) == 0) return TTrustee{TTrustee::Everyone, 0};
    std::vector<char> buffer(16384);
    struct passwd pw, *pwResult = nullptr;
    if (getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &pwResult) == 0 && pwResult)
        return TTrustee{TTrustee::User, pw.pw_uid};
    struct group gr, *grResult = nullptr;
    if (getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &grResult) == 0 && grResult)
        return TTrustee{TTrustee::Group, gr.gr_gid};
    return std::nullopt;
}

// Everything the object can be used for: a folder rwx; a file rw, and x
// only when it already is a program, so opening a file never makes it one.
unsigned FullAccess(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return ACL_READ | ACL_WRITE | ACL_EXECUTE;
    return ACL_READ | ACL_WRITE | ((st.st_mode & S_IXUSR) ? ACL_EXECUTE : 0u);
}

// The trustee's entry replaces every named entry; the owner, group and
// other entries stay and gain the grant where the trustee includes them.
TAclEntries GrantAll(const TAclEntries& old, const TTrustee& trustee, const struct stat& st) {
    const unsigned full = FullAccess(st);
    TAclEntries entries;
    for (TAclEntry e : old) {
        if (e.tag == ACL_USER || e.tag == ACL_GROUP || e.tag == ACL_MASK) continue;
        const bool owner = trustee.kind == TTrustee::User && trustee.id == st.st_uid;
        const bool group = trustee.kind == TTrustee::Group && trustee.id == st.st_gid;
        const bool everyone = trustee.kind == TTrustee::Everyone;
        if (everyone || (e.tag == ACL_USER_OBJ && owner) || (e.tag == ACL_GROUP_OBJ && group))
            e.perm |= full;
        entries.push_back(e);
    }
    const bool named = (trustee.kind == TTrustee::User && trustee.id != st.st_uid) ||
                       (trustee.kind == TTrustee::Group && trustee.id != st.st_gid);
    if (named)
        entries.push_back(
            {trustee.kind == TTrustee::User ? ACL_USER : ACL_GROUP, trustee.id, full});
    return entries;
}

bool GrantsWrite(const TAclEntries& entries) {
    for (const TAclEntry& e : entries)
        if (e.tag != ACL_USER_OBJ && (e.perm & ACL_WRITE)) return true;
    return false;
}

// Returns 0 or an errno value. Only the access list changes; a folder's
// default list stays as it is.
int WriteAcl(const TObject& object, const TAclEntries& entries) {
    errno = 0;
    TAcl acl(BuildAcl(entries));
    if (!acl.Get()) return errno ? errno : EINVAL;
    const std::string path = object.ProcPath();
    const mode_t mode = object.Stat().st_mode;
    // Others who may write a set-ID program could make it run their code.
    const mode_t setId = S_ISUID | S_ISGID;
    if (!S_ISDIR(mode) && (mode & setId) && GrantsWrite(entries) &&
        chmod(path.c_str(), mode & 07777 & ~setId) != 0)
        return errno;
    if (acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl.Get()) == 0) return 0;
    if (errno != ENOTSUP) return errno;
    // A filesystem without access lists: the mode bits carry what they can.
    mode_t bits = 0;
    if (acl_equiv_mode(acl.Get(), &bits) != 0) return ENOTSUP;
    const mode_t keep = S_ISDIR(mode) ? (mode & 07000) : (mode & S_ISVTX);
    return chmod(path.c_str(), keep | bits) == 0 ? 0 : errno;
}

// Opens the object up to everyone: the "null list" of taking ownership.
int OpenToEveryone(TObject& object) {
    TAclEntries entries;
    if (!object.Refresh()) return errno;
    if (int code = ReadAcl(object, entries)) return code;
    return WriteAcl(object, GrantAll(entries, {TTrustee::Everyone, 0}, object.Stat()));
}

// ---- the take-ownership capability; capabilities belong to the thread

struct TCapabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool GetCapabilities(TCapabilities& caps) {
    return syscall(SYS_capget, &caps.header, caps.data) == 0;
}

bool SetCapabilities(TCapabilities& caps) {
    return syscall(SYS_capset, &caps.header, caps.data) == 0;
}

const unsigned ChownWord = CAP_CHOWN / 32;
const __u32 ChownBit = 1u << (CAP_CHOWN % 32);

// Whether CAP_CHOWN was effective before AssertTakeOwnership raised it.
thread_local std::optional<bool> ChownWasEffective;

int SetChownEffective(TCapabilities& caps, bool on) {
    __u32& effective = caps.data[ChownWord].effective;
    effective = on ? (effective | ChownBit) : (effective & ~ChownBit);
    return SetCapabilities(caps) ? 0 : errno;
}

int RaiseChown(TCapabilities& caps) {
    if (!(caps.data[ChownWord].permitted & ChownBit)) return EPERM;
    if (!ChownWasEffective) ChownWasEffective = (caps.data[ChownWord].effective & ChownBit) != 0;
    return SetChownEffective(caps, true);
}

int RestoreChown(TCapabilities& caps) {
    if (!ChownWasEffective) return 0;
    const bool was = *ChownWasEffective;
    ChownWasEffective.reset();
    return SetChownEffective(caps, was);
}

// ---- taking ownership, step by step

bool SetOwnerToSelf(const TObject& object) {
    return LogBoolResult(
        fchownat(object.Fd(), "", geteuid(), static_cast<gid_t>(-1), AT_EMPTY_PATH) == 0,
        "fchownat");
}

bool TakeOwnershipOf(TObject& object, bool log) {
    const auto administrator = [log](const std::string& why) {
        SecurityLog("TakeOwnership:Must be logged on as Administrator: " + why, log, true);
    };
    VerboseSecurityLog("SetFileSecurity failed.  Create administrator sid and set new owner", log);
    if (!SetOwnerToSelf(object)) {
        VerboseSecurityLog("SetFileSecurity #2 failed.  Must be administrator to take ownership",
                           log);
        if (!AssertTakeOwnership(true, log)) {
            administrator("AssertTakeOwnership failed");
            return false;
        }
        if (!SetOwnerToSelf(object)) {
            AssertTakeOwnership(false, log);
            administrator("SetFileSecurity failed");
            return false;
        }
    }
    errno = OpenToEveryone(object);
    const bool ok = LogBoolResult(errno == 0, "acl_set_file");
    AssertTakeOwnership(false, log);
    if (!ok)
        VerboseSecurityLog(
            "TakeOwnership:SetFileSecurity #3 failed.  should have worked but failed", log);
    return ok;
}

} // namespace

void SecurityLog(const std::string& message, bool log, bool show) {
    if (!log) return;
    GetLog()->Write(message, true, true);
    if (show) GetDialogs().ShowMessage(message, TDialogKind::Error);
}

bool LookupAlias(const std::string& sid, bool log) {
    for (const TAccountAlias& alias : AccountAliases)
        if (sid == alias.sid) {
            AccountAlias = alias.name;
            return true;
        }
    SecurityLog("LookupAlias:error code " + ErrorText(EINVAL) + " from LookupAlias", log, false);
    return false;
}

bool TakeOwnership(const std::string& path, bool log) {
    TObject object(path);
    if (!LogBoolResult(object.Ok(), "open")) {
        SecurityLog("TakeOwnership:open failed", log, false);
        return false;
    }
    errno = OpenToEveryone(object);
    if (LogBoolResult(errno == 0, "acl_set_file")) return true;
    return TakeOwnershipOf(object, log);
}

bool AssertTakeOwnership(bool enable, bool log) {
    TCapabilities caps;
    if (!LogBoolResult(GetCapabilities(caps), "capget")) {
        SecurityLog("AssertTakeOwnership:OpenProcessToken failed", log, false);
        return false;
    }
    const int code = enable ? RaiseChown(caps) : RestoreChown(caps);
    if (code == 0) return true;
    SecurityLog("AssertTakeOwnership:error code " + ErrorText(code) + " from AdjustTokenPrivileges",
                log, false);
    return false;
}

int SetGenericAllInAcl(int /*objectType*/, const std::string& name, const std::string& trustee,
                       bool log) {
    try {
        if (name.empty()) {
            SecurityLog("SetGenericAllInAcl:wrong platform not nt or better : ", log, false);
            return EINVAL;
        }
        TObject object(name);
        TAclEntries entries;
        int code = object.Ok() ? ReadAcl(object, entries) : errno;
        if (LogErrorResult(code, "acl_get_file") != 0) {
            SecurityLog("SetGenericAllInAcl GetExplicitEntriesFromACL failed :" + name, log, false);
            return code;
        }
        const auto who = FindTrustee(trustee);
        if (LogErrorResult(who ? 0 : ENOENT, "getpwnam") != 0) {
            SecurityLog("SetGenericAllInAcl SetEntriesInAcl failed :" + name, log, false);
            return ENOENT;
        }
        code = WriteAcl(object, GrantAll(entries, *who, object.Stat()));
        return LogErrorResult(code, "acl_set_file");
    } catch (const std::exception& e) {
        SecurityLog("SetGenericAllInAcl:exception on path " + name + "\r" + e.what(), log, false);
        return ENOMEM;
    }
}

namespace {

// The path as written, made absolute and normal, with no trailing "/"; and
// as it resolves when it exists.
std::vector<std::filesystem::path> FormsOf(const std::string& path) {
    std::error_code error;
    std::filesystem::path written = std::filesystem::absolute(path, error).lexically_normal();
    if (!written.empty() && written.filename().empty() && written != written.root_path())
        written = written.parent_path();
    std::vector<std::filesystem::path> forms{written};
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) forms.emplace_back(resolved);
    return forms;
}

size_t Depth(const std::filesystem::path& path) {
    size_t depth = 0;
    for (const auto& part : path.relative_path())
        if (!part.empty()) ++depth;
    return depth;
}

std::vector<std::filesystem::path> HomeForms() {
    std::vector<std::filesystem::path> forms;
    const char* fromEnvironment = getenv("HOME");
    const passwd* entry = getpwuid(getuid());
    const char* const homes[] = {fromEnvironment, entry ? entry->pw_dir : nullptr};
    for (const char* home : homes)
        if (home && *home)
            for (const std::filesystem::path& form : FormsOf(home))
                forms.push_back(form);
    return forms;
}

} // namespace

std::optional<std::string> ProtectedPathReason(const std::string& path) {
    if (path.empty()) return "an empty path";
    const std::vector<std::filesystem::path> forms = FormsOf(path);
    const std::vector<std::filesystem::path> homes = HomeForms();
    for (const std::filesystem::path& form : forms) {
        if (Depth(form) == 0) return "the root of the file system";
        if (Depth(form) == 1) return "a top folder of the system";
        if (std::find(homes.begin(), homes.end(), form) != homes.end()) return "the home folder";
    }
    return std::nullopt;
}

bool SetPathSecurityNull(const std::string& path, bool log) {
    if (const std::optional<std::string> reason = ProtectedPathReason(path)) {
        SecurityLog("SetPathSecurityNull refused for '" + path + "': " + *reason, log, false);
        return false;
    }
    // Local copies, not SecurityPath and AccountAlias: logging a step can
    // create a new log file, and opening that one up comes through here too.
    const std::string target = path;
    SecurityPath = target;
    if (!TakeOwnership(target, log))
        SecurityLog("SetPathSecurityNull TakeOwnerShip failed :" + target, log, false);
    if (!LookupAlias("WD", log)) {
        SecurityLog("LookupAlias returned error", log, false);
        AccountAlias = "Everyone";
    }
    const std::string trustee = AccountAlias;
    if (SetGenericAllInAcl(1, target, trustee, log) != 0) {
        SecurityLog("SetPathSecurityNull SetGenericAllInAcl failed :" + target, log, false);
        return false;
    }
    return true;
}

// ---- rights on registry keys

namespace {

std::string ValuesFileName(const TRegKey& key) {
    const std::string path = key.ValuesFilePath();
    return path.substr(path.rfind('/') + 1);
}

// A new key has no values file yet. Rights given now must reach the values
// written later, and the store's writes keep the rights of the file they
// replace.
int EnsureValuesFile(TRegKey& key) {
    struct stat st {};
    if (fstatat(key.FolderFd(), ValuesFileName(key).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return 0;
    if (errno != ENOENT) return errno;
    return key.Update([](TRegValues&) {}) ? 0 : EIO;
}

// The two things a key's rights live on, opened from the key's own folder
// descriptor: no path is looked up again and no link is followed.
class TKeyObjects {
public:
    explicit TKeyObjects(TRegKey& key)
        : error(EnsureValuesFile(key)), folder(key.FolderFd(), "."),
          file(key.FolderFd(), ValuesFileName(key)) {
        if (error == 0) error = !folder.Ok() ? folder.Error() : file.Error();
    }
    int Error() const { return error; }
    std::array<TObject*, 2> Parts() { return {&folder, &file}; }

private:
    int error;
    TObject folder;
    TObject file;
};

// Reading rights: the folder may be listed and entered, the file read.
unsigned ReadAccess(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? (ACL_READ | ACL_EXECUTE) : ACL_READ;
}

// The trustee's entry becomes exactly the reading rights; every other entry
// stays. A kept mask lets the new rights through.
TAclEntries GrantRead(TAclEntries entries, const TTrustee& trustee, const struct stat& st) {
    const unsigned read = ReadAccess(st);
    TAclEntry wanted{ACL_OTHER, 0, read};
    if (trustee.kind == TTrustee::User)
        wanted = {trustee.id == st.st_uid ? ACL_USER_OBJ : ACL_USER, trustee.id, read};
    if (trustee.kind == TTrustee::Group)
        wanted = {trustee.id == st.st_gid ? ACL_GROUP_OBJ : ACL_GROUP, trustee.id, read};
    const bool named = wanted.tag == ACL_USER || wanted.tag == ACL_GROUP;
    bool found = false;
    for (TAclEntry& e : entries) {
        if (e.tag == wanted.tag && (!named || e.id == wanted.id)) {
            e.perm = read;
            found = true;
        }
        const bool groupClass = named || wanted.tag == ACL_GROUP_OBJ;
        if (e.tag == ACL_MASK && groupClass) e.perm |= read;
    }
    if (!found) entries.push_back(wanted);
    return entries;
}

struct TRegistryObjectRoot {
    const char* Word;
    THive Hive;
};
const TRegistryObjectRoot RegistryObjectRoots[] = {
    {"CURRENT_USER", THive::CurrentUser},
    {"MACHINE", THive::LocalMachine},
};

// "MACHINE\Software\..." to its key; 0 or an errno value. The root word
// must be followed by "\" (or nothing), as the security API reads names.
int OpenRegistryObject(int objectType, const std::string& name, TRegKey& key) {
    if (objectType != SecurityRegistryKeyObject) return EINVAL;
    for (const auto& root : RegistryObjectRoots) {
        const size_t n = std::strlen(root.Word);
        if (name.size() < n || strncasecmp(name.c_str(), root.Word, n) != 0) continue;
        if (name.size() > n && name[n] != '\\') continue;
        return key.Open(root.Hive, name.substr(n), false) ? 0 : ENOENT;
    }
    return ENOENT;
}

// The stand-in of setting a key's security from a descriptor; 0 or an
// errno value.
int SetKeySecurity(TRegKey& key, const TSecureDescrip& descriptor) {
    if (!descriptor.DaclPresent || !descriptor.NullDacl) return EINVAL;
    TKeyObjects objects(key);
    if (objects.Error() != 0) return objects.Error();
    for (TObject* part : objects.Parts()) {
        TAclEntries entries;
        if (int code = ReadAcl(*part, entries)) return code;
        if (int code = WriteAcl(*part, GrantAll(entries, {TTrustee::Everyone, 0}, part->Stat())))
            return code;
    }
    return 0;
}

} // namespace

TSecureDescrip::TSecureDescrip() : Ok(true) {}

void TSecureDescrip::SetNullDacl() {
    DaclPresent = true;
    NullDacl = true;
    Ok = true;
}

bool SetRegistrySecurityNull(TRegKey& key, bool log) {
    TSecureDescrip descriptor;
    if (!descriptor.Ok) {
        SecurityLog("SetRegistrySecurityNull create failed", log, false);
        return false;
    }
    descriptor.SetNullDacl();
    if (!descriptor.Ok) {
        SecurityLog("SetRegistrySecurityNull addnull failed", log, false);
        return false;
    }
    descriptor.LastResult = LogErrorResult(SetKeySecurity(key, descriptor), "acl_set_file");
    if (descriptor.LastResult != 0) {
        SecurityLog("SetRegistrySecurityNull:RegSetKeySecurity failed:", log, false);
        return false;
    }
    return true;
}

bool SetRegistrySecurityReadOnly(const std::string& objectName, bool log) {
    if (!LookupAlias("WD", log)) {
        SecurityLog("LookupAlias returned error", log, false);
        AccountAlias = "Everyone";
    }
    const std::string trustee = AccountAlias;
    if (AddAceReadOnlyToAcl(SecurityRegistryKeyObject, objectName, trustee, log) != 0) {
        SecurityLog("SetRegistrySecurityReadOnly:AddAceReadOnlyToAcl failed:", log, false);
        return false;
    }
    return true;
}

int AddAceReadOnlyToAcl(int objectType, const std::string& objectName, const std::string& trustee,
                        bool log) {
    if (objectName.empty()) {
        SecurityLog("AddAceReadOnlyToAcl:no object name specified", log, false);
        return EINVAL;
    }
    TRegKey key;
    int code = OpenRegistryObject(objectType, objectName, key);
    std::optional<TKeyObjects> objects;
    if (code == 0) {
        objects.emplace(key);
        code = objects->Error();
    }
    if (LogErrorResult(code, "open") != 0) {
        SecurityLog("AddAceReadOnlyToAcl:no object name specified", log, false);
        return code;
    }
    const auto parts = objects->Parts();
    std::array<TAclEntries, 2> lists;
    for (size_t i = 0; i < parts.size() && code == 0; ++i)
        code = ReadAcl(*parts[i], lists[i]);
    if (LogErrorResult(code, "acl_get_file") != 0) {
        SecurityLog("AddAceReadOnlyToAcl:GetExplicitEntriesFromACL failed", log, false);
        return code;
    }
    const auto who = FindTrustee(trustee);
    if (LogErrorResult(who ? 0 : ENOENT, "getpwnam") != 0) {
        SecurityLog("AddAceReadOnlyToAcl:SetEntriesInAcl failed", log, false);
        return ENOENT;
    }
    for (size_t i = 0; i < parts.size() && code == 0; ++i)
        code = WriteAcl(*parts[i], GrantRead(lists[i], *who, parts[i]->Stat()));
    return LogErrorResult(code, "acl_set_file");
}
