// The exception reports' map: any file at the map's path reads without
// throwing, and a lookup of any address in any map text, with the fault
// handler's fixed buffers too, stays inside them.
#include "shared/ExceptionReporting.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A plain array: it outlives the exit handler that removes the file.
char MapFile[] = "/tmp/grv-map-fuzz-XXXXXX";

const char* MapPath() {
    static const bool made = [] {
        const int fd = mkstemp(MapFile);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { unlink(MapFile); });
        return true;
    }();
    (void)made;
    return MapFile;
}

void WriteMap(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(MapPath(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    uintptr_t address;
    std::memcpy(&address, data, sizeof address);
    const bool anchored = data[8] & 1;
    data += 9;
    size -= 9;
    WriteMap(data, size);
    const std::string map = ReadMapText(MapPath());
    const std::string raw(reinterpret_cast<const char*>(data), size);
    for (const std::string* text : {&map, &raw}) {
        // Either the load offset is known or the lookup looks for its anchor.
        MapLoadOffset = anchored ? 0 : 0x400000;
        (void)MapLookup(*text, address);
        char small[24];
        const size_t n = MapLookupInto(text->data(), text->size(), address, small, sizeof small);
        if (n >= sizeof small || small[n] != '\0') std::abort();
    }
    return 0;
}
