/*
 * Builds the panel's windows inside a temporary folder that stands in for the registry, the data
 * home and the device tree, and routes every port the open command makes to one shared in-memory
 * cutter. SetUp puts the environment variables, the device root, the COM presence flags and the
 * global options into known states. It also records how many port opens had happened outside a
 * conversation, and starts a watcher on event loops. A test then calls MakeWindows (or one of the
 * simulator variants) before Activate and OpenPort. TearDown destroys the windows first, undoes
 * the shared state, and checks that every scripted port selection answer was used, that no port
 * was opened outside a conversation, and that no event loop ran outside RunNestedLoop.
 */
#include "PanelFixture.h"
#include "SimProcess.h"
#include "TestLog.h"

#include "shared/ui/progress.h"

#include "link/Conversation.h"
#include "link/XOLMLan.h"
#include "link/ui/usbdevform.h"
#include "link/usbdevs.h"
#include "shared/EventNesting.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;

namespace {

// Port transport that forwards open, close and write to the shared test cutter. read always
// returns 0, so the panel never receives bytes from this cutter, and tx_empty always reports an
// empty send queue. The destructor closes the cutter, which joins its reader thread once the
// port's transport goes away.
class TTestTransport : public TLinkTransport {
public:
    explicit TTestTransport(std::shared_ptr<TTestCutter> c) : cutter(std::move(c)) {}
    ~TTestTransport() override { cutter->Close(); }
    bool open(TSerial&) override { return cutter->Open(); }
    void close() override { cutter->Close(); }
    bool is_open() const override { return cutter->IsOpen(); }
    int read(char*, int) override { return 0; }
    int write(const char* data, int size) override { return cutter->Write(data, size); }
    bool tx_empty() override { return true; }

private:
    std::shared_ptr<TTestCutter> cutter;
};

} // namespace

// Every event loop the panel runs is counted by RunNestedLoop: an event
// handled in a Qt loop deeper than the count names a loop run beside it.
class TLoopWatch : public QObject {
public:
    // base is the thread's loop level when the watcher is built, so the filter counts only loops
    // entered after SetUp. The filter is installed on the application object, so it sees every
    // event the application delivers.
    TLoopWatch() : base(QThread::currentThread()->loopLevel()) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TLoopWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    // What the first such event was; empty when none came.
    std::string uncounted;

protected:
    // The loop depth above base is compared with the count RunNestedLoop keeps. Example: base 0,
    // and a dialog's exec raises loopLevel to 1. If RunNestedLoop started that loop,
    // EventNesting() is 1 and nothing is recorded. A bare exec leaves nesting at 0, so level 1 > 0
    // and the event is recorded. Only the first such event is kept, and only on the watcher's own
    // thread. Returning false lets every event through unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const int level = QThread::currentThread()->loopLevel() - base;
        if (uncounted.empty() && QThread::currentThread() == thread() && level > EventNesting())
            uncounted = "event " + std::to_string(int(event->type())) + " for a " +
                        watched->metaObject()->className() + " in loop level " +
                        std::to_string(level) + " at nesting " + std::to_string(EventNesting());
        return false;
    }

private:
    const int base;
};

// Returns a copy taken under the same lock Write appends under.
std::string TTestCutter::Written() {
    std::lock_guard g(lock);
    return written;
}

// Every attempt is counted, refused ones too. onOpen sees the attempt number before the refusal
// check. With failOpens 2, attempts 1 and 2 return false and attempt 3 opens. stop is cleared
// before the thread starts, so a reader started after an earlier Close does not stop at once.
bool TTestCutter::Open() {
    const int attempt = ++opens;
    if (onOpen) onOpen(attempt);
    if (attempt <= failOpens) return false;
    stop = false;
    open = true;
    // The reader only idles, checking stop every millisecond, so Close has a thread to join.
    reader = std::thread([this] {
        while (!stop.load())
            std::this_thread::sleep_for(1ms);
    });
    return true;
}

// stop is set before the join so the reader's loop can end. joined counts only real joins. A
// second Close, or a Close without an Open, finds nothing joinable and leaves the count unchanged.
void TTestCutter::Close() {
    stop = true;
    if (reader.joinable()) {
        reader.join();
        ++joined;
    }
    open = false;
}

// Appends every byte under the lock and reports all of them as written.
int TTestCutter::Write(const char* data, int size) {
    std::lock_guard g(lock);
    written.append(data, size);
    return size;
}

TPanelTest::TPanelTest() = default;
TPanelTest::~TPanelTest() = default;

void TPanelTest::SetUp() {
    // Both scoped variables point into the test's own folder and are put back when the fixture's
    // members go.
    registryRoot = std::make_unique<TScopedEnv>("GRV_REGISTRY_ROOT", dir / "registry");
    dataHome = std::make_unique<TScopedEnv>("XDG_DATA_HOME", dir / "data");
    std::filesystem::create_directories(dir / "root/sys/class/tty");
    std::filesystem::create_directories(dir / "root/dev");
    SetDeviceRoot(dir / "root");
    // Clears every COM presence flag so that no port seen by an earlier test appears present.
    for (auto& present : ComPresent)
        present = false;
    Toption& option = GetOption();
    option.Port = "COM7";
    option.Advanced = false;
    option.JogSlew = false;
    option.LocalEcho = false;
    option.Log = false;
    option.CharacterLog = false;
    option.FontSize = 10;
    option.ManualPorts.clear();
    option.Directory = dir / "data/";
    dialogs = std::make_unique<TScriptedDialogs>();
    OpenBusy = false;
    // The count is taken here so that TearDown compares only the opens made during this test.
    opensOutsideBefore = OpensOutsideConversations();
    loopWatch = std::make_unique<TLoopWatch>();
}

void TPanelTest::TearDown() {
    // The windows are destroyed before the checks below, so opens or loops that happen during
    // their destruction still count.
    windows.reset();
    // Undoes the COM30 declaration made by MakeWindowsOnSimulator.
    if (simulatorDeclared) RemoveDeclaredComPort(30);
    // The shared progress window outlives the windows: the next test finds
    // it as the program's start does.
    GetProgressFrm()->hide();
    GetProgressFrm()->setWindowTitle("Transmit Progress");
    // The USB list and the device root are reset before the dialogs go.
    FreeUsbList();
    SetDeviceRoot("");
    dialogs.reset();
    EXPECT_TRUE(selectionAnswers.empty()) << "a port selection answer was not used";
    EXPECT_EQ(OpensOutsideConversations(), opensOutsideBefore)
        << "the port was opened outside a conversation";
    EXPECT_EQ(loopWatch->uncounted, "") << "an event loop ran beside RunNestedLoop";
    loopWatch.reset();
}

void TPanelTest::MakeWindows() {
    // The port maker is replaced only for test ports. With realPorts set, the open command keeps
    // making the program's own ports.
    windows = CreatePanelWindows();
    main = windows->MainFrm.get();
    KeepLogUnrotated();
    if (!realPorts)
        main->MakePortObject = [this](const std::string& name, int baud, uint8_t parity,
                                      int dataBits, uint8_t stopBits, int bufferSize,
                                      bool noHandshake) {
            // portsMade counts each port the open command asks for. Every port gets its own
            // transport, but all of them share the one cutter, so everything written goes into a
            // single record.
            ++portsMade;
            return MakePort<TSerial>(name, baud, parity, dataBits, stopBits, bufferSize,
                                     noHandshake, std::make_unique<TTestTransport>(cutter));
        };
    // Each time the selection window appears, the front answer is taken off the list. An empty
    // list fails the test and cancels the window. A negative answer cancels. Any other answer sets
    // the combo box index and calls its change handler, as a user's choice would, before the
    // window is accepted.
    main->ShowPortSelection = [this](Tusbdevform& form) {
        ++selectionsShown;
        if (selectionAnswers.empty()) {
            ADD_FAILURE() << "unexpected port selection window";
            return int(QDialog::Rejected);
        }
        const int answer = selectionAnswers.front();
        selectionAnswers.erase(selectionAnswers.begin());
        if (answer < 0) return int(QDialog::Rejected);
        form.usbdevcb->setCurrentIndex(answer);
        form.usbdevcbChange(answer);
        return int(QDialog::Accepted);
    };
}

void TPanelTest::Activate() {
    main->FormActivate();
}

bool TPanelTest::MakeWindowsOnSimulator(const TSimProcess& sim) {
    // Returns before declaring anything, so TearDown has no COM30 to remove.
    if (sim.Path().empty()) return false;
    DeclareComPort({30, sim.Path(), "XOLM cutter-sim"});
    simulatorDeclared = true;
    // The stored port is emptied, and realPorts is set before MakeWindows so that no test port
    // maker is installed.
    GetOption().Port = "";
    realPorts = true;
    MakeWindows();
    Activate();
    return true;
}

bool TPanelTest::MakeWindowsOnNetworkSimulator(const std::string& address) {
    SetManualPorts({"lan" + address});
    GetOption().Port = "lan" + address;
    realPorts = true;
    MakeWindows();
    Activate();
    // True only if the stored port is still the lan address after the first activation.
    return GetOption().Port == "lan" + address;
}

void TPanelTest::SetManualPorts(const std::vector<std::string>& ports) {
    GetOption().ManualPorts = ports;
}

std::shared_ptr<TSerial> TPanelTest::OpenPort() {
    // The menu item is unchecked first, then the open handler runs with no sender. The result is
    // whatever port the form holds afterwards, which may be null.
    main->Com1Menu->setChecked(false);
    main->OpenMenuClick(nullptr);
    return main->ComPort();
}

std::string TPanelTest::LogText() {
    // An empty write to the log comes first. The file is then read whole and in binary, so its CR
    // LF line ends stay as written.
    GetLog()->Write("", false, true);
    std::ifstream in(GetLog()->FullPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> TPanelTest::LogLinesFrom(size_t from) {
    std::vector<std::string> lines;
    const std::string log = LogText();
    // An offset past the end is clamped, giving an empty text and no lines.
    const std::string text = log.substr(std::min(from, log.size()));
    // Only lines ended by CR LF are taken, so a trailing partial line is dropped.
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        // The first 16 characters are the time stamp; a shorter line is cut to empty. Example:
        // "16.22:02:16.221:hello\r\n" gives "hello".
        std::string line = text.substr(at, end - at).substr(std::min<size_t>(16, end - at));
        // A rescan runs whenever a pty comes or goes on the machine: its
        // line falls anywhere.
        if (line.rfind("device list: ", 0) != 0) lines.push_back(std::move(line));
    }
    return lines;
}

std::pair<QMenu*, QAction*> MenuItem(QMenuBar* bar, const QString& title, const QString& item) {
    // Compares the exact action text, so a caption holding an accelerator marker must be passed in
    // the same form. The first match wins.
    for (QAction* top : bar->actions())
        if (top->text() == title && top->menu())
            for (QAction* a : top->menu()->actions())
                if (a->text() == item) return {top->menu(), a};
    return {nullptr, nullptr};
}

bool JogDuringAPrompt(QPushButton* arrow, const std::function<bool()>& moved) {
    QMessageBox box(QMessageBox::Information, "Information", "move", QMessageBox::Ok);
    QElapsedTimer since;
    since.start();
    bool clicked = false;
    bool jogUp = false;
    QTimer step;
    // Ticks every 20 ms. A tick does nothing while the box is not yet shown or while a
    // conversation is running.
    step.setInterval(20);
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (!box.isVisible() || LinkTalk().InConversation()) return;
        // The first tick that can act clicks once. The following ticks only wait for moved() or
        // for the time limit.
        if (!clicked) {
            // Once the jog window has taken the cutter's joystick.
            QWidget* top = arrow->window();
            // jogUp records whether the arrow's window was visible at the moment of the click,
            // which is the function's result.
            jogUp = top->isVisible();
            // The centre of the arrow is mapped into its top-level window's coordinates, because
            // QTest sends the move and the click to that window's handle.
            const QPoint at = arrow->mapTo(top, arrow->rect().center());
            QTest::mouseMove(top->windowHandle(), at);
            QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            clicked = true;
            return;
        }
        // Accepts the box once moved() holds, or once 10000 ms have passed since the start.
        if (moved() || since.elapsed() > 10000) box.accept();
    });
    step.start();
    // The box's exec runs inside RunNestedLoop, so the fixture's loop watcher counts it.
    RunNestedLoop(TNestedLoop::Modal, [&box] { return box.exec(); });
    return jogUp;
}
