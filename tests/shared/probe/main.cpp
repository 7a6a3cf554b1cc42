// A program that ends by a fault or by an unhandled exception on request,
// with its map file beside it, so the tests see the reports it leaves.
//   exception_probe segv|terminate LOGFOLDER
#include "shared/ExceptionReporting.h"
#include "shared/LogOutput.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

namespace GrvProbe {

[[gnu::noinline]] void TouchGuardPage(volatile char* page) {
    *page = 1;
}

[[gnu::noinline]] void FaultOnGuardPage() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    TouchGuardPage(static_cast<volatile char*>(page));
}

// Not noexcept: leaving a noexcept function ends the program with no
// exception active, so the report could not name it.
[[gnu::noinline]] void ThrowUncaught() {
    ThrowWithBacktrace(std::runtime_error("probe escaped"));
}

} // namespace GrvProbe

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    SetLogLocation(argv[2], "probe");
    GetLog()->Write("probe started", true, true);
    InstallExceptionHooks();
    AttachFaultLog(GetLog()->FullPath);
    if (std::strcmp(argv[1], "segv") == 0) GrvProbe::FaultOnGuardPage();
    if (std::strcmp(argv[1], "terminate") == 0) GrvProbe::ThrowUncaught();
    return 3;
}
