#pragma once
// Writing a file so that it is, at every moment, either the old file or the
// whole new one: a temporary file in the same folder, flushed to disk, given
// the old file's owner, mode and access list, renamed over the old one.
#include <string>
#include <string_view>

// A writer killed between making its temporary and renaming it leaves the
// temporary behind; the next write of the same name removes those of
// processes that no longer exist. Temporaries are "." + name + ".tmp-PID-N".

// The file name inside the open folder dirfd; name holds no "/". A link
// at name is replaced, never written through.
bool ReplaceFileAt(int dirfd, const std::string& name, std::string_view bytes,
                   std::string* error = nullptr);
// The same for a path; its folder must exist.
bool WriteFileAtomically(const std::string& path, std::string_view bytes,
                         std::string* error = nullptr);

// Whether a name's tail "PID-N", as temporaries carry it, names a process
// that no longer exists (false for any other text).
bool NamesDeadWriter(std::string_view pidAndCount);
