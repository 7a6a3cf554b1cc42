#pragma once
// Points the process's log at a folder of its own, so tests that read the
// log back never see lines of test processes running beside them. Call it
// before the first GetLog of the process; later calls change nothing.
#include <string>

// The folder of the log (ends in "/").
std::string UseTestLog();
