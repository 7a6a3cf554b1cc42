// The INI reader of the backups: any text is taken without a fault, its
// text form is a fixed point (read back, it writes the same), and the
// readers answer for any names.
#include "platform/IniFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TIniFile ini;
    ini.SetText(text);
    const std::string written = ini.Text();
    TIniFile again;
    again.SetText(written);
    if (again.Text() != written) std::abort();
    const size_t cut = text.find('\n');
    const std::string section = text.substr(0, std::min(cut, size_t(40)));
    for (const std::string& name : ini.ReadSection(section)) {
        (void)ini.ReadInteger(section, name, 7);
        if (ini.ReadString(section, name, "") != again.ReadString(section, name, "")) std::abort();
    }
    return 0;
}
