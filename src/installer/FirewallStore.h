#pragma once
// The firewall stand-in: a store of authorized programs under the system
// folder, one line per program. Adding a program whose path is stored
// already replaces that record. Failures throw std::runtime_error, as the
// automation calls they stand for raise their errors.
#include <string>
#include <vector>

struct TAuthorizedProgram {
    std::string ProcessImageFileName;
    std::string Name;
    std::string Scope = "all";     // all addresses
    std::string IpVersion = "any"; // every IP version
    bool Enabled = false;
    bool operator==(const TAuthorizedProgram&) const = default;
};

// GetWindowsDir() + "/firewall/authorized-programs".
std::string AuthorizedProgramsPath();

// The stored programs; none when the store does not exist yet. A damaged
// store throws rather than being read as empty.
std::vector<TAuthorizedProgram> ReadAuthorizedPrograms();
// Adds or replaces the record under a lock, as one atomic replacement.
void AddAuthorizedProgram(const TAuthorizedProgram& program);
