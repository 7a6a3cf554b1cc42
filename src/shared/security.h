#pragma once
// Opening files and folders to every user of the machine (POSIX ACLs).
#include <optional>
#include <string>

extern std::string AccountAlias;
extern std::string SecurityPath;

void SecurityLog(const std::string& message, bool log, bool show);
bool LookupAlias(const std::string& sid, bool log);
bool TakeOwnership(const std::string& path, bool log);
bool AssertTakeOwnership(bool enable, bool log);
int SetGenericAllInAcl(int objectType, const std::string& name, const std::string& trustee,
                       bool log);
// Refuses, with a log line, what ProtectedPathReason names.
bool SetPathSecurityNull(const std::string& path, bool log);

// Why a path must not be opened up or removed: empty, the root, a folder
// directly in it (what "$DIR/usr" leaves when DIR is empty) or the user's
// home; nullopt when it may be. Judged as written and as it resolves, so
// neither "//usr/." nor a link to "/" gets through.
std::optional<std::string> ProtectedPathReason(const std::string& path);

// ---- installer-only routines: rights on registry keys. A key's rights are
// those of its folder and its values file in the registry store.

class TRegKey;

// The object types of the access-right routines.
constexpr int SecurityFileObject = 1;
constexpr int SecurityRegistryKeyObject = 4;

// What a key's rights are to become. The only list it can hold is the null
// one: every access for every class of user.
class TSecureDescrip {
public:
    TSecureDescrip();
    void SetNullDacl();

    bool Ok = false;
    // The error number of the last call that used the descriptor.
    int LastResult = 1;
    bool DaclPresent = false;
    bool NullDacl = false;
};

// Every class of user gets rwx on the key's folder and rw on its values
// file; named entries go.
bool SetRegistrySecurityNull(TRegKey& key, bool log);
// objectName: "CURRENT_USER" or "MACHINE", then the key path ("\..."). Adds
// read access for everyone.
bool SetRegistrySecurityReadOnly(const std::string& objectName, bool log);
// Sets the trustee's rights on the key to reading (r-x on the folder, r on
// the values file); everything else stays. Returns 0 or an errno value.
int AddAceReadOnlyToAcl(int objectType, const std::string& objectName, const std::string& trustee,
                        bool log);
