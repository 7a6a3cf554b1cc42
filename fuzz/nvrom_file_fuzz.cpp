// The check of "eerom.dat" before a restore writes any cell: any text is
// judged without a fault; what it takes is 3000 cells of 0 to 255 from a
// file of the one size, which, written back as records, it takes again
// unchanged; what it refuses it says why.
#include "panel/core/NvromFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TNvromCheck check = CheckNvromText(text);
    if (!check.fault.empty()) {
        if (!check.cells.empty()) std::abort();
        return 0;
    }
    if (text.size() != NvromFileSize || check.cells.size() != size_t(NvromCells)) std::abort();
    std::string records;
    for (const uint8_t cell : check.cells)
        records += NvromRecord(cell);
    const TNvromCheck again = CheckNvromText(records);
    if (!again.fault.empty() || again.cells != check.cells) std::abort();
    return 0;
}
