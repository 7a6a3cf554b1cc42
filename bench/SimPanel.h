#pragma once
// The whole panel on cutter-sim over a pty for the benchmarks: a registry
// of their own whose settings already hold the delay calibration, as every
// run after the first one finds them, and the main window shown with its
// port open on the simulator, declared as COM30.
#include "QtBench.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "link/usbdevs.h"
#include "panel/MainForm.h"
#include "panel/PanelWindows.h"
#include "shared/Option.h"

#include <QAction>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

struct TBenchHive {
    TBenchHive() {
        setenv("GRV_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        if (!getenv("GRV_DISCOVERY_TARGETS")) setenv("GRV_DISCOVERY_TARGETS", "none", 1);
        const std::string key =
            dir / "registry/user/Software/Korvel Lumetra Systems/RQP Sorvan Remote Panel";
        std::filesystem::create_directories(key);
        std::ofstream(key + "/.values")
            << "# GRV registry values 1\ndword \"OneMS\" = 100000\nstring \"Port\" = \"none\"\n"
               "# end\n";
    }
    TTempDir dir;
};

struct TSimPanel {
    // The simulator's log goes into the hive's folder; simOptions are its
    // faults, if any.
    explicit TSimPanel(const TBenchHive& hive, const std::vector<std::string>& simOptions = {}) {
        if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
        sim = std::make_unique<TSimProcess>(simOptions, hive.dir / "sim.log");
        DeclareComPort({30, sim->Path(), "XOLM cutter-sim"});
        windows = CreatePanelWindows();
        TMainFrm& main = *windows->MainFrm;
        main.show();
        main.FormActivate();
        GetOption().Port = "COM30";
        main.Com1Menu->setChecked(false);
        main.OpenMenuClick(main.OpenMenu);
        ok = main.ComPort() && main.ComPort()->is_open.load();
    }
    ~TSimPanel() {
        windows->MainFrm->SetClosing(true);
        windows.reset();
        FreeUsbList();
    }
    TSimPanel(const TSimPanel&) = delete;
    TSimPanel& operator=(const TSimPanel&) = delete;

    std::unique_ptr<TSimProcess> sim;
    std::unique_ptr<TPanelWindows> windows;
    bool ok = false;
};
