// Permora's argument parsing: any command line (words split at NUL bytes)
// reaches its command through the dispatch. Every path is made relative
// and kept below a scratch folder that is the current folder, the
// registry, program and system folders lie in it too, and the commands
// that start programs or stop processes are left out.
#include "installer/mainform.h"
#include "shared/LogOutput.h"
#include "shared/utils.h"

#include <QApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string Scratch;
int Home = -1;

// Answers every question with its first button and picks a folder inside.
class TFuzzDialogs : public TDialogs {
public:
    void ShowMessage(const std::string&, TDialogKind) override {}
    TDialogButton Ask(const std::string&, TDialogKind,
                      const std::vector<TDialogButton>& buttons) override {
        return buttons.empty() ? TDialogButton::Ok : buttons.front();
    }
    std::optional<std::string> InputQuery(const std::string&, const std::string&,
                                          const std::string& value) override {
        return value;
    }
    std::optional<std::string> OpenFile(const std::string&, const std::string&,
                                        const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> SaveFile(const std::string&, const std::string&,
                                        const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> PickFolder(const std::string&, const std::string&) override {
        return Scratch + "/picked";
    }
};

class TConfinedForm : public TPermoraForm {
public:
    using TPermoraForm::TPermoraForm;
    void KillCommand() override {}
    void FixHelp(bool) override {}
    void InstallXolmDriver() override {}
    void InstallBafoDriver() override {}
    void QuestionCommand(bool) override {}
};

// A parameter as a path below the current folder: no leading "/", no "..".
std::string Confined(std::string word) {
    while (!word.empty() && word.front() == '/')
        word.erase(0, 1);
    for (size_t at; (at = word.find("..")) != std::string::npos;)
        word.replace(at, 2, "__");
    return word;
}

} // namespace

// Qt's font and platform set-up keeps memory until exit, which the leak
// check would report at every run; the address checks stay on.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The fuzzer's own folder, for its corpus and reports between inputs.
    Home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Home < 0) std::abort();
    char folder[] = "/tmp/grv-permora-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    Scratch = folder;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(Scratch, ignored);
    });
    for (const char* name :
         {"GRV_REGISTRY_ROOT", "GRV_PROGRAM_FILES", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"})
        setenv(name, (Scratch + "/" + name).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("GRV_DISCOVERY_TARGETS", "none", 1);
    SetWindowsDir(Scratch + "/windows");
    GetLog()->SetFolder(Scratch + "/log/");
    static TFuzzDialogs dialogs;
    SetDialogs(&dialogs);
    new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mkdir(Scratch.c_str(), 0700);
    if (chdir(Scratch.c_str()) != 0) std::abort();
    std::vector<std::string> args{"Permora"};
    std::string word;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0) {
            word += char(data[i]);
            continue;
        }
        args.push_back(args.size() == 1 ? word : Confined(word));
        word.clear();
        if (args.size() > 16) break;
    }
    {
        TConfinedForm form(args);
        form.Timer1Timer();
    }
    if (fchdir(Home) != 0) std::abort();
    return 0;
}
