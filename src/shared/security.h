#pragma once
// Opening files and folders to every user of the machine (POSIX ACLs).
#include <string>

extern std::string AccountAlias;
extern std::string SecurityPath;

void SecurityLog(const std::string& message, bool log, bool show);
bool LookupAlias(const std::string& sid, bool log);
bool TakeOwnership(const std::string& path, bool log);
bool AssertTakeOwnership(bool enable, bool log);
int SetGenericAllInAcl(int objectType, const std::string& name, const std::string& trustee,
                       bool log);
bool SetPathSecurityNull(const std::string& path, bool log);
