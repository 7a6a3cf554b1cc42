// The main window's port commands: the port's choice, its open and close.
#include "panel/MainForm.h"

#include "link/LinkWait.h"
#include "link/PortNames.h"
#include "panel/MainFormUnits.h"
#include "platform/Clock.h"
#include "shared/EventNesting.h"
#include "shared/Option.h"

#include <QAction>
#include <QComboBox>
#include <QEventLoop>
#include <QTimer>

using namespace std::chrono_literals;

void TMainFrm::StoreChoice(const std::string& text, const std::string& lanPrefix) {
    const TPortChoice chosen = usbdevform ? usbdevform->ChosenObject : TPortChoice{};
    if (auto port = PortOfChoice(text, chosen, lanPrefix)) GetOption().SetPort(*port);
}

void TMainFrm::SelectPort() {
    if (!usbdevform) return;
    usbdevform->RefreshButtonClick();
    const int count = usbdevform->usbdevcb->count();
    if (count == 0) {
        Com1Menu->setText(SelectPortCaption);
        return;
    }
    if (count != 1) return;
    const std::string text = Bytes(usbdevform->usbdevcb->currentText());
    if (text.empty()) {
        Com1Menu->setText(SelectPortCaption);
        GetOption().SetPort("");
        return;
    }
    StoreChoice(text, "Lan");
    Com1Menu->setText(Latin1(GetOption().Port));
}

void TMainFrm::Com1MenuClick(QObject* sender) {
    const std::optional<TConversation> talk = PortChoiceTalk("Select Port");
    if (talk && talk->refused()) return;
    SelectPort();
    const int count = usbdevform ? usbdevform->usbdevcb->count() : 0;
    if (usbdevform && (count != 1 || sender)) {
        if (ShowPortSelection(*usbdevform) == QDialog::Accepted) {
            const std::string text = Bytes(usbdevform->usbdevcb->currentText());
            if (text.empty()) {
                Com1Menu->setText(SelectPortCaption);
                GetOption().SetPort("");
                return;
            }
            StoreChoice(text, "lan");
        }
    }
    const std::string& port = GetOption().Port;
    // An empty caption would leave an item that cannot be seen.
    Com1Menu->setText(port.empty() ? QString(SelectPortCaption) : Latin1(port));
    Com1Menu->setChecked(true);
    NoComm->setChecked(false);
    if (ComPort()) OpenMenuClick(nullptr);
}

void TMainFrm::NoCommClick(QObject*) {
    const std::optional<TConversation> talk = PortChoiceTalk("No Comm Port");
    if (talk && talk->refused()) return;
    GetOption().SetPort("none");
    Com1Menu->setChecked(false);
    NoComm->setChecked(true);
    if (ComPort()) OpenMenuClick(nullptr);
}

std::optional<TConversation> TMainFrm::PortChoiceTalk(const char* name) {
    // Inside the open's own wait nothing talks yet: the open takes the
    // choice up.
    if (WaitingForPort) return std::nullopt;
    return std::make_optional<TConversation>(name);
}

void TMainFrm::WaitProcessing(std::chrono::milliseconds duration) {
    if (!LinkRealTime()) {
        ProcessMessages();
        GetClock().SleepFor(duration);
        return;
    }
    // A nested round like every wait of the link's: a handler run in it is
    // not taken for the code that waits.
    RunNestedLoop(TNestedLoop::Round, [duration] {
        QEventLoop loop;
        QTimer::singleShot(duration, &loop, &QEventLoop::quit);
        return loop.exec();
    });
}

void TMainFrm::OpenMenuClick(QObject* sender) {
    // A handler that resumes after closing must not make a port that
    // nothing would free.
    if (OpenBusy || Closing.load()) return;
    // Asked for inside another conversation's wait, it is refused: the
    // port stays the one that conversation talks on.
    const TConversation talk("Open Com Port");
    if (talk.refused()) return;
    OpenBusy = true;
    struct TRelease {
        TMainFrm& frm;
        ~TRelease() {
            OpenBusy = false;
            frm.WaitingForPort = false;
        }
    } release{*this};
    Log("Open Menu Click");
    if (Com1Menu->isChecked()) {
        SelectPort();
        if (Com1Menu->text() == SelectPortCaption) Com1MenuClick(nullptr);
        if (Com1Menu->text() == SelectPortCaption) return;
    }
    SetComPort(nullptr);
    try {
        const Toption& option = GetOption();
        std::shared_ptr<TSerial> port =
            MakePortObject(option.Port, option.Baud, option.Parity, option.DataBits,
                           option.StopBits, 20000, false);
        SetComPort(port);
        WaitingForPort = true;
        std::string told; // each distinct failure once
        const auto tell = [&] {
            const std::string why = port->open_failure();
            if (why.empty() || why == told) return;
            told = why;
            AddText(why, true);
        };
        while (!port->is_open.load()) {
            tell();
            if (Closing.load() || CancelRequested.load()) return;
            if (GetClock().Steady() >= OpenDeadline) return;
            WaitProcessing(200ms);
            if (ComPort() != port || Closing.load()) return;
            const std::string& chosen = GetOption().Port;
            if (PortModeOf(chosen) != PortModeOf(port->port_name())) {
                // Chosen meanwhile for another transport: its own object.
                port = MakePortObject(chosen, option.Baud, option.Parity, option.DataBits,
                                      option.StopBits, 20000, false);
                SetComPort(port);
                continue;
            }
            port->set_port_name(chosen);
            // Tries to open again; it stays so afterwards when the wait stops.
            port->set_timeout(TimeTextToDays("00:00:02"));
        }
        setWindowTitle(Latin1(std::string(MainCaption) + " " + GetOption().Port));
        WaitingForPort = false;
        port->terminal_lines.store(&TerminalLines);
        port->terminal_lock.store(&TerminalLock);
        port->set_on_text(
            [this](const std::string& text, bool stamped) { AddText(text, stamped); });
        port->local_echo.store(LocalEchoMenu->isChecked());
        port->protocol_echo.store(EnableDebugLogMenu->isChecked());
        port->char_log.store(EnableCharacterLogMenu->isChecked());
        port->max_terminal_lines.store(TerminalLineLimit);
        SetTerminalMode(true);
        {
            std::lock_guard lock(TerminalLock);
            port->set_cursor(1, int(TerminalLines.size()));
        }
        // It stays so afterwards, until a command sets its own.
        port->set_timeout(TimeTextToDays(sender ? "00:20:00" : "00:00:03"));
    } catch (const std::exception& e) {
        Log(std::string("exception opening the port: ") + e.what());
        SetComPort(nullptr);
    } catch (...) {
        Log("exception opening the port");
        SetComPort(nullptr);
    }
}

void TMainFrm::CloseMenuClick(QObject*) {
    // Chosen inside any wait, it ends what waits there: the port it waits
    // on is no longer named (after the stops owed went out on it).
    std::optional<TConversation> talk;
    if (Talk().MayTalk()) talk.emplace("Close Com Port");
    Log("Close Menu Click");
    SetComPort(nullptr);
    setWindowTitle(MainCaption);
    WaitingForPort = false;
}

std::shared_ptr<TSerial> TMainFrm::OpenWithin(std::chrono::seconds bound) {
    OpenDeadline = GetClock().Steady() + bound;
    struct TUnbound {
        std::chrono::steady_clock::time_point& deadline;
        ~TUnbound() { deadline = std::chrono::steady_clock::time_point::max(); }
    } unbound{OpenDeadline};
    OpenMenuClick(nullptr);
    const auto port = ComPort();
    if (port && port->is_open.load()) return port;
    return nullptr;
}

void TMainFrm::LocalEchoMenuClick(QObject*) {
    LocalEchoMenu->setChecked(!LocalEchoMenu->isChecked());
    if (const auto port = ComPort()) port->local_echo.store(LocalEchoMenu->isChecked());
}
