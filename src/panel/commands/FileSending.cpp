#include "panel/commands/FileSending.h"

#include "link/BlockTransfer.h"
#include "link/Conversation.h"
#include "link/LanTransport.h"
#include "link/MainLink.h"
#include "link/PortModes.h"
#include "link/serial.h"
#include "link/usbdevs.h"
#include "panel/diagnostics/MainFrmHook.h"
#include "panel/settings/CutterSettings.h"
#include "panel/settings/SettingsPage.h"
#include "platform/Clock.h"
#include "platform/PickedFile.h"
#include "shared/Dialogs.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/ProgressHook.h"
#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace {
using namespace std::chrono_literals;

void Log(const std::string& text) {
    GetLog()->Write(text, true, true);
}

const std::string Escape = "\x1b";

struct TFirmwareFile {
    const char* name;
    uint8_t code;
    bool comOnly; // serial ports only
};

const TFirmwareFile FirmwareFiles[] = {
    {"dspic.hex", 0x0E, false},
    {"pic18app.hex", 0x0F, false},
    {"usbapp.hex", 0x14, true},
    {"pic32rel.hex", 0x12, false},
};

// The port settings of the transfer mode, in the order they are applied.
struct TTransferStep {
    const char* field;
    void (*apply)(TSerial&);
};

const TTransferStep TransferMode[] = {
    {"reply time-out", [](TSerial& p) { p.set_timeout(TimeTextToDays("00:00:03")); }},
    {"ack_timeout", [](TSerial& p) { p.ack_timeout = TimeTextToDays("00:00:03"); }},
    {"auto_close", [](TSerial& p) { p.auto_close.store(false); }},
    {"FIFO", [](TSerial& p) { p.set_fifo(); }},
    {"input drained", [](TSerial& p) { p.drain_input(); }},
    {"input drained again", [](TSerial& p) { p.drain_input(); }},
    {"terminal_mode", [](TSerial& p) { p.terminal_mode.store(false); }},
    {"big_blocks", [](TSerial& p) { p.big_blocks = true; }},
    {"no_drain", [](TSerial& p) { p.no_drain.store(true); }},
    {"char_log", [](TSerial& p) { p.char_log.store(false); }},
    {"binary_mode", [](TSerial& p) { p.binary_mode.store(true); }},
    {"protocol_echo", [](TSerial& p) { p.protocol_echo.store(false); }},
};

// How long a reopen waits for the port after the cutter's power cycle.
constexpr auto ReopenBound = 30s;
// The loader's text before its ENQ is bounded in time and in bytes.
constexpr auto EnqTimeBound = 30s;
constexpr size_t EnqTextBound = 64 * 1024;

bool StartsWithCom(const std::string& port) {
    return port.size() >= 3 && std::toupper(static_cast<unsigned char>(port[0])) == 'C' &&
           std::toupper(static_cast<unsigned char>(port[1])) == 'O' &&
           std::toupper(static_cast<unsigned char>(port[2])) == 'M';
}

// The dialog preset: the stored path, with the pattern when it names no file.
std::string Preset(const std::string& stored, const char* pattern) {
    if (stored.empty() || stored.back() == '/') return stored + pattern;
    return stored;
}

// Far above any image the loader takes; the bound of its whole read.
constexpr size_t FirmwareLimit = 16 * 1024 * 1024;
// A plotter file goes out in pieces of this size, so a long one is never
// held whole; a file of up to one and a half pieces goes as one text.
constexpr size_t SendPiece = 1024 * 1024;
// The longest a network frame is tried: 21 sendings 1.6 s apart, each with
// its send or connect, bounded by a second.
constexpr auto LinkAnswerBound = 60s;

// The link's progress of one long piece shown as the progress of the file.
class TPieceProgress : public TLinkProgress {
public:
    TPieceProgress(TLinkProgress& window, uint64_t total) : window(window), total(total) {}
    void SetCaption(const std::string& caption) override { window.SetCaption(caption); }
    bool IsShown() const override { return window.IsShown(); }
    void Show() override { window.Show(); }
    void Hide() override { window.Hide(); }
    void SetProgress(double fraction) override {
        window.SetProgress(total ? (double(done) + fraction * double(piece)) / double(total) : 1);
    }
    void Next(size_t bytes) {
        done += piece;
        piece = bytes;
    }

private:
    TLinkProgress& window;
    const uint64_t total;
    uint64_t done = 0;
    size_t piece = 0;
};

// The send's own progress window, made once and shown for every copy: a
// window shown while the user is in a menu closes the menu, and Pause,
// Continue and Cancel Job are chosen there during the send. Null when the
// link would show none (a short file, no shared window).
std::unique_ptr<TLinkProgress> MakeSendWindow(const TSerial& port, uint64_t size) {
    TMainLink* link = GetMainLink();
    if (size <= LongMessage || !link || !link->SharedProgress() || port.progress_form)
        return nullptr;
    std::unique_ptr<TLinkProgress> window = link->MakeProgressBelowShared();
    if (!window) return nullptr;
    window->SetCaption("Send Message Progress");
    window->SetProgress(0);
    window->Show();
    return window;
}

std::string CopyFailedText(int copy, uint64_t sent, uint64_t size) {
    return "Copy " + std::to_string(copy) + " failed.  " + std::to_string(sent) + " of " +
           std::to_string(size) + " bytes sent";
}

// The whole file handed to the link in pieces, as the one text it is: every
// piece is long, so the link ends none of them with CR, as it would not end
// the whole. False when a piece could not be read or the device is gone.
bool SendInPieces(TSerial& port, TPickedFile& file, TLinkProgress* window,
                  const std::function<bool()>& stopped, int copy) {
    if (auto fault = file.Rewind()) {
        GetDialogs().ShowMessage(fault->message, TDialogKind::Error);
        return false;
    }
    const uint64_t size = file.Size();
    std::optional<TPieceProgress> progress;
    if (window) {
        window->SetProgress(0);
        progress.emplace(*window, size);
        port.progress_form = &*progress;
    }
    struct TForget {
        TSerial& port;
        bool own;
        ~TForget() {
            if (own) port.progress_form = nullptr;
        }
    } forget{port, window != nullptr};
    uint64_t sent = 0;
    const uint64_t lost = port.bytes_lost.load();
    do {
        const uint64_t left = size - sent;
        const size_t piece = left <= SendPiece + SendPiece / 2 ? size_t(left) : SendPiece;
        std::string bytes;
        if (auto fault = file.Read(piece, bytes)) {
            // The pieces before it have gone to the cutter: say how much.
            GetDialogs().ShowMessage(fault->message + "\r\n" + CopyFailedText(copy, sent, size),
                                     TDialogKind::Error);
            return false;
        }
        // The file has shrunk since it was opened: what it still held goes,
        // unless the link would send it as a short text of its own, with a
        // CR the file does not hold. The copy then fails, by its count.
        const bool shrunk = bytes.size() < piece;
        if (shrunk && bytes.size() < LongMessage) break;
        if (progress) progress->Next(bytes.size());
        port.send_text(bytes);
        sent += bytes.size();
        if (stopped()) return false;
        // A cancel ends the copy as it ends one long text; so does text the
        // network link gave up: the cutter took none after it.
        if (port.abandoned() || shrunk || port.bytes_lost.load() != lost) break;
    } while (sent < size);
    return true;
}

// The network link may still be trying the copy's last frame when the
// port's wait ends (its tries outlast that wait): the copy is judged once
// the frame is answered or given up.
void WaitForLinkAnswer(TSerial& port, const std::function<bool()>& stopped) {
    auto* lan = dynamic_cast<TLanTransport*>(port.transport.get());
    if (!lan) return;
    const auto start = GetClock().Steady();
    while (!lan->link_idle() && GetClock().Steady() - start < LinkAnswerBound) {
        ProcessMessages();
        if (stopped() || port.abandoned()) return;
        lan->wait_link_idle(20);
    }
}

} // namespace

void TFileSending::SendFile() {
    Log("Send file Menu Click");
    TMainLink& link = main.Link();
    // It only sends: a running motor-position capture lets it go.
    const TConversation talk("Send File", TReady::Opened, TTalk::SendOnly);
    if (!talk) return;
    const std::shared_ptr<TSerial> port = talk.Port();
    Toption& option = GetOption();
    const auto chosen = GetDialogs().OpenFile("Open", Preset(option.HpglDirectory, "*.plt"),
                                              "HPGL files (*.plt);;All files (*)");
    if (!chosen) return;
    option.HpglDirectory = *chosen;
    if (!option.Save()) Log("the settings could not be saved");
    // The whole number counts: "COM123" is not COM12.
    const int com = ComNumberOfPort(option.Port);
    if (com >= 1 && com <= 30) port->alive.store(&ComPresent[com - 1]);
    if (port->alive_false()) return;
    Log("open file " + *chosen);
    const auto answer = GetDialogs().InputQuery("Enter number of copies", "Copy Count", "1");
    if (!answer) return;
    // A whole number, as typed: an optional sign and digits, nothing else.
    int32_t copies = 0;
    if (!TextToInteger(*answer, copies)) {
        GetDialogs().ShowMessage("Cannot convert " + *answer + " to a number", TDialogKind::Error);
        return;
    }
    TPickedFile file;
    if (const auto fault = file.Open(*chosen)) {
        GetDialogs().ShowMessage(fault->message, TDialogKind::Error);
        return;
    }
    const std::string length = std::to_string(file.Size());
    main.SetTerminalMode(false);
    TProgressHook* progress = GetProgressHook();
    if (progress) {
        // The shared window may still carry the caption of its last user.
        progress->SetCaption("Transmit Progress");
        progress->SetProgress(0);
        progress->Show();
    }
    main.SetEnabled(TMainItem::PauseJob, true);
    main.SetEnabled(TMainItem::CancelJob, true);
    main.SetEnabled(TMainItem::ContinueJob, false);
    struct TEnd {
        TMainFrmHook& main;
        TProgressHook* progress;
        ~TEnd() {
            for (TMainItem job :
                 {TMainItem::PauseJob, TMainItem::ContinueJob, TMainItem::CancelJob})
                main.SetEnabled(job, false);
            if (progress) {
                progress->Hide();
                progress->SetCaption("Transmit Progress");
            }
        }
    } end{main, progress};
    // The copies' time-outs, given back before the menu items go.
    TPortModes modes(port);
    int copy = 0;
    bool gone = false;
    const auto stopped = [&] {
        gone = gone || port->alive_false() || link.ComPort() != port;
        return gone;
    };
    // Stopped by the port going (Close Com Port, its device gone): it says so.
    struct TSayGone {
        TMainFrmHook& main;
        const int& copy;
        const bool& gone;
        ~TSayGone() {
            if (gone)
                main.ShowStatus("Copy " + std::to_string(copy) + " stopped: the port is gone");
        }
    } sayGone{main, copy, gone};
    const std::unique_ptr<TLinkProgress> window = MakeSendWindow(*port, file.Size());
    for (copy = 1; copy <= copies; ++copy) {
        modes.Timeout(TimeTextToDays("00:00:45"));
        const auto start = GetClock().Steady();
        const uint64_t before = port->bytes_written.load();
        const uint64_t lostBefore = port->bytes_lost.load();
        main.ShowStatus("Sending " + length + " bytes.");
        ProcessMessages();
        if (stopped()) return;
        {
            // A stop asked for meanwhile goes out once the copy is out
            // whole, not inside its instructions.
            const THeldStops cut(*port);
            if (!SendInPieces(*port, file, window.get(), stopped, copy)) return;
            ProcessMessages();
            if (stopped()) return;
            modes.Timeout(TimeTextToDays("00:00:05"));
            ProcessMessages();
            if (stopped()) return;
            port->wait_sent();
            WaitForLinkAnswer(*port, stopped);
        }
        // A port whose writes fail takes nothing, yet every wait ends; on the
        // network link, what it gave up unacknowledged did not go either.
        const uint64_t handed = port->bytes_written.load() - before;
        const uint64_t lost = port->bytes_lost.load() - lostBefore;
        const uint64_t sent = std::min<uint64_t>(handed - std::min(lost, handed), file.Size());
        // What went out, not the file's size: a cancelled copy is short.
        main.ShowStatus(std::to_string(sent) + " bytes sent");
        ProcessMessages();
        if (link.CancelRequested.load() || link.Closing.load()) return;
        if (sent < file.Size() || port->has_output()) {
            const std::string failed = CopyFailedText(copy, sent, file.Size());
            main.ShowStatus(failed);
            GetDialogs().ShowMessage(failed, TDialogKind::Error);
            return;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(GetClock().Steady() - start);
        const double rate = elapsed.count() > 0 ? double(file.Size()) / elapsed.count() : 0;
        const std::string done = "Copy " + std::to_string(copy) + " complete.  Bytes per Second " +
                                 FloatToTextF(1, rate * 1000);
        if (progress) {
            progress->SetProgress(double(copy) / copies);
            progress->SetCaption(done);
        }
        main.ShowStatus(done);
    }
}

std::shared_ptr<TSerial> TFileSending::ReopenForUpload(const TConversation& talk) {
    // The conversation is the link's: it goes on across the port change, so
    // nothing kept for after the upload runs between its ports.
    main.ClosePort();
    const auto port = main.OpenWithin(ReopenBound);
    if (!port || talk.Port() != port) return nullptr;
    for (const TTransferStep& step : TransferMode)
        step.apply(*port);
    return port;
}

bool TFileSending::WaitForEnq(const std::shared_ptr<TSerial>& port) {
    TMainLink& link = main.Link();
    // A loader that keeps talking would otherwise hold the wait forever.
    const auto start = GetClock().Steady();
    size_t text = 0;
    for (;;) {
        std::string reply;
        port->read_reply(1, reply);
        GetLog()->Write(MakePrintable(reply), true, true);
        if (reply.empty()) return false;
        if (static_cast<unsigned char>(reply[0]) == BlockBytes::ENQ) return true;
        port->terminal_char(static_cast<unsigned char>(reply[0]));
        if (++text >= EnqTextBound || GetClock().Steady() - start >= EnqTimeBound) return false;
        if (link.ComPort() != port || link.Closing.load()) return false;
    }
}

void TFileSending::UploadFirmware() {
    Log("Upload Firmware Menu Click");
    TMainLink& link = main.Link();
    // One conversation for the whole upload, whichever port object it is on.
    const TConversation talk("Upload Firmware", TReady::AsItIs);
    if (talk.refused()) return;
    Toption& option = GetOption();
    std::string file = Preset(option.FirmwareDirectory, "*.hex");
    GetDialogs().ShowMessage("select the pic32rel.hex file and click open",
                             TDialogKind::Information);
    if (option.Advanced) {
        const auto chosen =
            GetDialogs().OpenFile("Open", file, "Firmware files (*.hex);;All files (*)");
        if (!chosen) return;
        file = *chosen;
    }
    option.FirmwareDirectory = file;
    if (!option.Save()) Log("the settings could not be saved");
    // Every image is read and checked before the cutter hears anything.
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    const bool serial = StartsWithCom(option.Port);
    std::vector<std::pair<const TFirmwareFile*, std::string>> images;
    for (const TFirmwareFile& image : FirmwareFiles) {
        if (image.comOnly && !serial) continue;
        const std::string path = (folder / image.name).string();
        std::string data;
        if (const auto fault = ReadPickedFile(path, FirmwareLimit, data)) {
            if (fault->kind == TReadFault::Missing) continue; // skipped without a word
            GetDialogs().ShowMessage(fault->message, TDialogKind::Error);
            return;
        }
        if (data.empty()) {
            GetDialogs().ShowMessage(path + " is empty", TDialogKind::Error);
            return;
        }
        images.emplace_back(&image, std::move(data));
    }

    // Every way out from here, exceptions included, puts the port of the
    // moment (when there is one) back into its ordinary modes, which stay
    // afterwards: the upload's own time-outs below end with it.
    struct TRestore {
        TMainFrmHook& main;
        bool done = false;
        void Restore() {
            if (std::exchange(done, true)) return;
            main.ShowTerminal();
            const auto port = main.Link().ComPort();
            if (!port) return;
            port->terminal_mode.store(true);
            port->set_timeout(TimeTextToDays("00:00:05"));
            port->char_log.store(main.IsChecked(TMainItem::CharacterLog));
            port->protocol_echo.store(main.IsChecked(TMainItem::DebugLog));
            port->auto_close.store(true);
            port->binary_mode.store(false);
            port->no_drain.store(false);
        }
        ~TRestore() { Restore(); }
    } restore{main};
    const auto lost = [&] {
        restore.Restore();
        if (!link.Closing.load())
            GetDialogs().ShowMessage(LostCommunicationText, TDialogKind::Warning);
    };

    auto port = ReopenForUpload(talk);
    if (!port) {
        if (link.ComPort()) lost();
        return;
    }
    port->send_text(Escape + ".cload38400;1:");
    for (const auto& [entry, data] : images) {
        const TFirmwareFile& image = *entry;
        for (int attempt = 1; attempt <= 10; ++attempt) {
            if (link.Closing.load()) return;
            if (link.ComPort() != port) return;
            Log("wait for enq");
            TransferResult result = TransferNoEnq;
            if (WaitForEnq(port)) {
                port->set_timeout(TimeTextToDays("00:00:03"));
                Log(std::string("start upload of file ") + image.name);
                port->send_text(std::string{char(image.code), char(BlockBytes::ETB)});
                port->set_timeout(TimeTextToDays("00:00:03"));
                main.ShowStatus(std::string("uploading ") + image.name);
                result =
                    port->send_blocks(data, std::string("Transmit ") + image.name + " to cutter");
                // The closing EOT EOT (or CAN) must reach the loader before
                // the port is closed for the next step.
                port->wait_sent();
                Log(std::string("upload of file ") + image.name + " result " +
                    TransferResultNames[result]);
            }
            if (link.Closing.load()) return;
            if (result == TransferSuccess) {
                main.ShowStatus(std::string(image.name) + " upload successful");
                break;
            }
            const int resends = port->nak_count;
            main.ClosePort();
            const TDialogButton answer = GetDialogs().Ask(
                "Firmware load try " + std::to_string(attempt) + " failed. Reason " +
                    TransferResultNames[result] + "\r\n" + "1) Power off cutter." + "\r\n" +
                    "2) Wait 3 seconds." + "\r\n" +
                    "3) Hold Load button on front panel for 5 seconds while turning on power." +
                    "\r\n" +
                    "Click on Retry to try load firmware again and cancel to abort firmware "
                    "upload." +
                    "\r\n\r\n" + "resend count " + std::to_string(resends),
                TDialogKind::Confirmation, {TDialogButton::Retry, TDialogButton::Cancel});
            if (link.Closing.load()) return;
            port = ReopenForUpload(talk);
            if (!port) {
                if (link.ComPort()) lost();
                return;
            }
            port->flush_receiver();
            if (answer != TDialogButton::Retry) return;
            main.ShowStatus("failed on try " + std::to_string(attempt));
        }
    }
    if (link.Closing.load() || !link.ComPort()) return;
    main.ClosePort();
    port = main.OpenWithin(ReopenBound);
    if (!port) {
        if (link.ComPort()) lost();
        return;
    }
    for (int i = 0; i < 2; ++i) {
        if (link.ComPort() != port || link.Closing.load()) return;
        port->send_text("\x1f\x1f");
        port->set_timeout(TimeTextToDays("00:00:01"));
        std::string reply;
        port->read_reply(100, reply);
    }
}
