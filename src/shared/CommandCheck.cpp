/*
 * Rejects a value for a dot-command if any byte could end that command or start another.
 */
#include "shared/CommandCheck.h"

const char* const InvalidValueText = "Invalid value";

bool DotCommandValueOk(const std::string& value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127 || c == ':' || c == ';') return false;
    }
    return true;
}
