#include "TestLog.h"

#include "TempDir.h"
#include "shared/LogOutput.h"

#include <limits>

std::string UseTestLog() {
    static TTempDir folder;
    static const bool located = (SetLogLocation(folder.Path() + "/", "test"), true);
    (void)located;
    return folder.Path() + "/";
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
