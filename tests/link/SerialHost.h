#pragma once
// A main window for the transport tests: it counts pumps, keeps link
// messages and notices, and owns the port it makes, as the program does.
#include "TempDir.h"
#include "link/CommThread.h"
#include "link/MainLink.h"
#include "link/PortOut.h"
#include "shared/ExceptionReporting.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TSerialHost : public TMainLink {
public:
    TSerialHost() { SetMainLink(this); }
    ~TSerialHost() override {
        SetComPort(nullptr);
        SetMainLink(nullptr);
    }
    void OpenPort() override {}
    void ProcessPendingEvents() override {
        ++pumps;
        if (each_pump) each_pump();
    }
    void AddText(const std::string& text, bool) override {
        std::lock_guard<std::mutex> hold(lock);
        texts.push_back(text);
    }
    void PostNotice(TLinkNotice notice) override {
        std::lock_guard<std::mutex> hold(lock);
        notices.push_back(notice);
    }
    std::vector<TLinkNotice> Notices() {
        std::lock_guard<std::mutex> hold(lock);
        return notices;
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> hold(lock);
        return texts;
    }

    // A TPortOut as the main window's open command makes it, named ComPort.
    std::shared_ptr<TPortOut> Open(const std::string& name, int baud = 9600, int dataBits = 8,
                                   bool noHandshake = false) {
        auto port =
            MakePort<TPortOut>(name, baud, uint8_t(0), dataBits, uint8_t(0), 20000, noHandshake);
        port->set_on_text(
            [this](const std::string& text, bool stamped) { AddText(text, stamped); });
        SetComPort(port);
        return port;
    }

    int pumps = 0;
    // Runs at every pump: an event handled inside a wait of the link.
    std::function<void()> each_pump;

private:
    std::mutex lock;
    std::vector<std::string> texts;
    std::vector<TLinkNotice> notices;
};

// A registry of the test's own, so declared port paths stay in the test.
struct TOwnRegistry {
    TTempDir dir;
    TScopedEnv root{"GRV_REGISTRY_ROOT", dir.Path()};
};

// The report window as the link sees it: reports made on another thread
// are queued for this one.
class TReports : public TExceptionPresenter {
public:
    TReports() { SetExceptionPresenter(this); }
    ~TReports() override { ClearExceptionPresenter(this); }
    void PresentReport(const TExceptionReport& report) override { PostReport(report); }
    void PostReport(TExceptionReport report) override {
        std::lock_guard<std::mutex> hold(lock);
        reports.push_back(std::move(report));
    }
    std::vector<TExceptionReport> Taken() {
        std::lock_guard<std::mutex> hold(lock);
        return reports;
    }

private:
    std::mutex lock;
    std::vector<TExceptionReport> reports;
};

// Lengthens every reader's cycle for the object's lifetime.
class TReaderCycle {
public:
    explicit TReaderCycle(std::chrono::milliseconds cycle) { TCommThread::set_cycle_length(cycle); }
    ~TReaderCycle() { TCommThread::set_cycle_length(old); }

private:
    std::chrono::milliseconds old = TCommThread::cycle_length();
};
