#pragma once
// A scripted cutter behind an in-memory transport, and a fake main window
// whose event pump plays the reader thread, so that the link's waits run
// on the test clock and nothing waits in real time.
#include "link/serial.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the cutter end of the line does. Thread-safe, so a reader thread of
// its own (threaded) can serve a port in real time.
class TScriptedCutter {
public:
    // Answers one message (the bytes before a CR); may call Say.
    std::function<void(TScriptedCutter&, const std::string& message)> answer;
    // Queues bytes for the port: the first after delay, then one every
    // spacing on the test clock.
    void Say(const std::string& bytes, std::chrono::milliseconds delay = {},
             std::chrono::milliseconds spacing = {});

    std::string Written();               // every byte the port wrote, in order
    std::vector<std::string> Messages(); // the messages, CR-terminated ones
    int Opens();
    bool IsOpen();

    bool fail_open = false;
    bool fail_writes = false; // every write fails, as on a device that went
    bool threaded = false;    // open() starts a reader thread for the port
    int write_limit = 0;      // > 0: each write takes at most this many bytes
    // Runs first in every write, on the writing thread: a test holds a
    // write there, as the network link's is held until the cutter answers.
    std::function<void()> write_waits;
    // A read that finds nothing due waits on the test clock for the next
    // byte, as a line that trickles does: every read gets one.
    bool read_waits = false;

    // Transport side.
    bool Open(TSerial& port);
    void Close();
    int Read(char* buffer, int size);
    int Write(const char* data, int size);

private:
    void ReaderLoop(TSerial& port);

    std::mutex lock;
    std::condition_variable changed;
    std::string written;
    std::string partial;
    std::vector<std::string> messages;
    std::deque<std::pair<std::chrono::steady_clock::time_point, char>> outgoing;
    int opens = 0;
    bool open = false;
    bool stop = false;
    std::thread reader;
};

class TScriptedTransport : public TLinkTransport {
public:
    explicit TScriptedTransport(std::shared_ptr<TScriptedCutter> c) : cutter(std::move(c)) {}
    ~TScriptedTransport() override { cutter->Close(); }
    bool open(TSerial& port) override { return cutter->Open(port); }
    void close() override { cutter->Close(); }
    bool is_open() const override { return cutter->IsOpen(); }
    int read(char* buffer, int size) override { return cutter->Read(buffer, size); }
    int write(const char* data, int size) override { return cutter->Write(data, size); }
    bool tx_empty() override { return true; }

private:
    std::shared_ptr<TScriptedCutter> cutter;
};

// A port on a scripted cutter, created (and so opened) like the open
// command does it.
std::shared_ptr<TSerial> MakeScriptedPort(std::shared_ptr<TScriptedCutter> cutter,
                                          const std::string& name = "COM1",
                                          int buffer_size = 20000);

class TFakeProgress : public TLinkProgress {
public:
    void SetCaption(const std::string& c) override { caption = c; }
    bool IsShown() const override { return shown; }
    void Show() override { shown = true; }
    void Hide() override { shown = false; }
    void SetProgress(double f) override { fractions.push_back(f); }
    std::string caption;
    bool shown = false;
    std::vector<double> fractions;
};

class TFakeMainLink : public TMainLink {
public:
    // The open command: replaces ComPort with a port from make_port and
    // wires it like the main window does.
    void OpenPort() override;
    // One pump: the scripted event of this pump number, then the reader's
    // work for the pumped port.
    void ProcessPendingEvents() override;
    void AddText(const std::string& text, bool stamped) override;
    void PostNotice(TLinkNotice notice) override;
    void ShowBusy(const std::string& running) override { busy.push_back(running); }
    TLinkProgress* SharedProgress() override { return shared_progress.get(); }
    std::unique_ptr<TLinkProgress> MakeProgressBelowShared() override;

    std::function<std::shared_ptr<TSerial>()> make_port;
    // Runs at the pump with this number (from 1).
    std::map<int, std::function<void()>> at_pump;
    // Runs at every pump, before the reader's work.
    std::function<void()> each_pump;
    // The port whose bytes the pump moves (ComPort when null).
    std::shared_ptr<TSerial> pumped;
    // False: the pump moves no bytes (a read of a trickling line never
    // comes back empty, so its loop of reads would not end).
    bool pump_moves = true;
    int pumps = 0;
    int opens = 0;
    std::vector<std::string> texts;
    std::vector<TLinkNotice> notices;
    std::vector<std::string> busy; // what ShowBusy named
    std::unique_ptr<TFakeProgress> shared_progress;
    // The windows made for long messages, kept after they are freed.
    struct TMadeProgress {
        std::string caption;
        bool shown = false;
        std::vector<double> fractions;
        bool freed = false;
    };
    std::vector<std::shared_ptr<TMadeProgress>> made_progress;

private:
    std::mutex noticeLock;
};

// Installs a fake main window for a test's lifetime.
class TScopedMainLink {
public:
    TScopedMainLink() { SetMainLink(&link); }
    ~TScopedMainLink() { SetMainLink(nullptr); }
    TFakeMainLink link;
};
