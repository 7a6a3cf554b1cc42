#pragma once
// Points the process's log at a folder of its own, so tests that read the
// log back never see lines of test processes running beside them. A later
// call points the log back there if a test pointed it elsewhere.
#include <string>

// The folder of the log (ends in "/").
std::string UseTestLog();

// Points the process's log at folder/name.log whether it is made yet or not;
// the next write starts a run there, as the first write of a process does.
void PointLogAt(const std::string& folder, const std::string& name);

// Keeps the process's log from rotating for the rest of the run: a whole
// suite in one process writes more than the rotation size, and a test that
// reads its own lines back would find them rotated away.
void KeepLogUnrotated();
