#include "TestLog.h"

#include "TempDir.h"
#include "shared/LogOutput.h"

std::string UseTestLog() {
    static TTempDir folder;
    static const bool located = (SetLogLocation(folder.Path() + "/", "test"), true);
    (void)located;
    return folder.Path() + "/";
}
