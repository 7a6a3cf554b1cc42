// The registry's values file: whatever parses formats to a text that
// parses back equal and formats the same; key names encode and decode back.
#include "platform/Registry.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto values = ParseRegValues(text)) {
        const std::string formatted = FormatRegValues(*values);
        const auto again = ParseRegValues(formatted);
        if (!again || !(*again == *values) || FormatRegValues(*again) != formatted) std::abort();
    }
    if (!text.empty()) {
        const std::string folder = EncodeKeyName(text);
        if (folder.find('/') != std::string::npos || folder == "." || folder == "..") std::abort();
        if (DecodeKeyName(folder) != text) std::abort();
    }
    return 0;
}
