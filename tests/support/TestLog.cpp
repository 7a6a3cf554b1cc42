#include "TestLog.h"

#include "TempDir.h"
#include "shared/LogOutput.h"

#include <limits>

std::string UseTestLog() {
    static TTempDir folder;
    static const bool located = (SetLogLocation(folder.Path() + "/", "test"), true);
    (void)located;
    // An earlier test of the process may have made the log at the shared
    // default place, or pointed it elsewhere: test processes beside this one
    // would rotate it under the test.
    const std::string path = folder.Path() + "/";
    if (GetLog()->Folder != path || GetLog()->FileName != "test") PointLogAt(path, "test");
    return path;
}

void KeepLogUnrotated() {
    GetLog()->MaxSize = std::numeric_limits<int>::max();
}

void PointLogAt(const std::string& folder, const std::string& name) {
    TLogOutput* log = GetLog();
    log->SetFolder(folder);
    log->SetFileName(name);
    log->OpenedThisRun = false;
    log->RotateDue = false;
    log->Pending.clear();
}
