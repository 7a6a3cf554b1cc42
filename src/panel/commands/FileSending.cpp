#include "panel/commands/FileSending.h"

#include "link/BlockTransfer.h"
#include "link/Conversation.h"
#include "link/LanTransport.h"
#include "link/MainLink.h"
#include "link/PortModes.h"
#include "link/serial.h"
#include "link/usbdevs.h"
#include "panel/hook/MainFrmHook.h"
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
#include <utility>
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

namespace {

// The plotter file the user picks, kept as the next preset; nullopt when
// the dialog is cancelled.
std::optional<std::string> ChooseHpglFile() {
    Toption& option = GetOption();
    const auto chosen = GetDialogs().OpenFile("Open", Preset(option.HpglDirectory, "*.plt"),
                                              "HPGL files (*.plt);;All files (*)");
    if (!chosen) return std::nullopt;
    option.HpglDirectory = *chosen;
    if (!option.Save()) Log("the settings could not be saved");
    return chosen;
}

// The number of copies as typed: an optional sign and digits, nothing
// else. Nullopt when cancelled or refused (said).
std::optional<int32_t> AskCopies() {
    const auto answer = GetDialogs().InputQuery("Enter number of copies", "Copy Count", "1");
    if (!answer) return std::nullopt;
    int32_t copies = 0;
    if (!TextToInteger(*answer, copies)) {
        GetDialogs().ShowMessage("Cannot convert " + *answer + " to a number", TDialogKind::Error);
        return std::nullopt;
    }
    return copies;
}

// The job items and the shared progress window while the copies go out.
class TSendShown {
public:
    explicit TSendShown(TMainFrmHook& main) : main(main), progress(GetProgressHook()) {
        if (progress) {
            // The shared window may still carry the caption of its last user.
            progress->SetCaption("Transmit Progress");
            progress->SetProgress(0);
            progress->Show();
        }
        main.SetEnabled(TMainItem::PauseJob, true);
        main.SetEnabled(TMainItem::CancelJob, true);
        main.SetEnabled(TMainItem::ContinueJob, false);
    }
    ~TSendShown() {
        for (TMainItem job : {TMainItem::PauseJob, TMainItem::ContinueJob, TMainItem::CancelJob})
            main.SetEnabled(job, false);
        if (progress) {
            progress->Hide();
            progress->SetCaption("Transmit Progress");
        }
    }
    TSendShown(const TSendShown&) = delete;
    TSendShown& operator=(const TSendShown&) = delete;

    void CopyDone(int copy, int32_t copies, const std::string& done) {
        if (progress) {
            progress->SetProgress(double(copy) / copies);
            progress->SetCaption(done);
        }
        main.ShowStatus(done);
    }

private:
    TMainFrmHook& main;
    TProgressHook* const progress;
};

// What one copy needs on its way out.
struct TCopyRun {
    TSerial& port;
    TPickedFile& file;
    TPortModes& modes;
    TLinkProgress* window;
    const std::function<bool()>& stopped;
};

// The copy handed to the link whole and, on the network link, answered.
// False when it stopped on the way.
bool PutCopy(const TCopyRun& run, int copy) {
    // A stop asked for meanwhile goes out once the copy is out whole, not
    // inside its instructions.
    const THeldStops cut(run.port);
    if (!SendInPieces(run.port, run.file, run.window, run.stopped, copy)) return false;
    ProcessMessages();
    if (run.stopped()) return false;
    run.modes.Timeout(TimeTextToDays("00:00:05"));
    ProcessMessages();
    if (run.stopped()) return false;
    run.port.wait_sent();
    WaitForLinkAnswer(run.port, run.stopped);
    return true;
}

// The port's counts when a copy starts.
struct TCopyStart {
    std::chrono::steady_clock::time_point at;
    uint64_t written;
    uint64_t lost;
};

// The bytes of the copy that went out, not the file's size: a cancelled
// copy is short. A port whose writes fail takes nothing, yet every wait
// ends; on the network link, what it gave up unacknowledged did not go
// either.
uint64_t CopySent(const TCopyRun& run, const TCopyStart& start) {
    const uint64_t handed = run.port.bytes_written.load() - start.written;
    const uint64_t lost = run.port.bytes_lost.load() - start.lost;
    return std::min<uint64_t>(handed - std::min(lost, handed), run.file.Size());
}

std::string CopyDoneText(int copy, const TCopyStart& start, uint64_t size) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(GetClock().Steady() - start.at);
    const double rate = elapsed.count() > 0 ? double(size) / elapsed.count() : 0;
    return "Copy " + std::to_string(copy) + " complete.  Bytes per Second " +
           FloatToTextF(1, rate * 1000);
}

} // namespace

void TFileSending::SendFile() {
    Log("Send file Menu Click");
    // It only sends: a running motor-position capture lets it go.
    const TConversation talk("Send File", TReady::Opened, TTalk::SendOnly);
    if (!talk) return;
    const std::shared_ptr<TSerial> port = talk.Port();
    const std::optional<std::string> chosen = ChooseHpglFile();
    if (!chosen) return;
    // The whole number counts: "COM123" is not COM12.
    const int com = ComNumberOfPort(GetOption().Port);
    if (com >= 1 && com <= 30) port->alive.store(&ComPresent[com - 1]);
    if (port->alive_false()) return;
    Log("open file " + *chosen);
    const std::optional<int32_t> copies = AskCopies();
    if (!copies) return;
    TPickedFile file;
    if (const auto fault = file.Open(*chosen)) {
        GetDialogs().ShowMessage(fault->message, TDialogKind::Error);
        return;
    }
    SendCopies(port, file, *copies);
}

void TFileSending::SendCopies(const std::shared_ptr<TSerial>& port, TPickedFile& file,
                              int32_t copies) {
    TMainLink& link = main.Link();
    const std::string length = std::to_string(file.Size());
    main.SetTerminalMode(false);
    TSendShown shown(main);
    // The copies' time-outs, given back before the menu items go.
    TPortModes modes(port);
    int copy = 0;
    bool gone = false;
    const std::function<bool()> stopped = [&] {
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
    const TCopyRun run{*port, file, modes, window.get(), stopped};
    for (copy = 1; copy <= copies; ++copy) {
        modes.Timeout(TimeTextToDays("00:00:45"));
        const TCopyStart start{GetClock().Steady(), port->bytes_written.load(),
                               port->bytes_lost.load()};
        main.ShowStatus("Sending " + length + " bytes.");
        ProcessMessages();
        if (stopped() || !PutCopy(run, copy)) return;
        const uint64_t sent = CopySent(run, start);
        main.ShowStatus(std::to_string(sent) + " bytes sent");
        ProcessMessages();
        if (link.CancelRequested.load() || link.Closing.load()) return;
        if (sent < file.Size() || port->has_output()) {
            const std::string failed = CopyFailedText(copy, sent, file.Size());
            main.ShowStatus(failed);
            GetDialogs().ShowMessage(failed, TDialogKind::Error);
            return;
        }
        shown.CopyDone(copy, copies, CopyDoneText(copy, start, file.Size()));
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

namespace {

// The firmware file the user picks (the preset alone unless advanced),
// kept as the next preset; nullopt when the dialog is cancelled.
std::optional<std::string> ChooseFirmwareFile() {
    Toption& option = GetOption();
    std::string file = Preset(option.FirmwareDirectory, "*.hex");
    GetDialogs().ShowMessage("select the pic32rel.hex file and click open",
                             TDialogKind::Information);
    if (option.Advanced) {
        const auto chosen =
            GetDialogs().OpenFile("Open", file, "Firmware files (*.hex);;All files (*)");
        if (!chosen) return std::nullopt;
        file = *chosen;
    }
    option.FirmwareDirectory = file;
    if (!option.Save()) Log("the settings could not be saved");
    return file;
}

// Every way out of the upload, exceptions included, puts the port of the
// moment (when there is one) back into its ordinary modes, which stay
// afterwards: the upload's own time-outs end with it.
class TOrdinaryModes {
public:
    explicit TOrdinaryModes(TMainFrmHook& main) : main(main) {}
    ~TOrdinaryModes() { Restore(); }
    TOrdinaryModes(const TOrdinaryModes&) = delete;
    TOrdinaryModes& operator=(const TOrdinaryModes&) = delete;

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

private:
    TMainFrmHook& main;
    bool done = false;
};

std::string RetryQuestion(int attempt, TransferResult result, int resends) {
    return "Firmware load try " + std::to_string(attempt) + " failed. Reason " +
           TransferResultNames[result] + "\r\n" + "1) Power off cutter." + "\r\n" +
           "2) Wait 3 seconds." + "\r\n" +
           "3) Hold Load button on front panel for 5 seconds while turning on power." + "\r\n" +
           "Click on Retry to try load firmware again and cancel to abort firmware upload." +
           "\r\n\r\n" + "resend count " + std::to_string(resends);
}

} // namespace

// One of the loader's files, read whole.
struct TFileSending::TImage {
    const TFirmwareFile* file;
    std::string data;
};

std::optional<std::vector<TFileSending::TImage>>
TFileSending::ReadImages(const std::string& chosen) {
    const std::filesystem::path folder = std::filesystem::path(chosen).parent_path();
    const bool serial = StartsWithCom(GetOption().Port);
    std::vector<TImage> images;
    for (const TFirmwareFile& image : FirmwareFiles) {
        if (image.comOnly && !serial) continue;
        const std::string path = (folder / image.name).string();
        std::string data;
        if (const auto fault = ReadPickedFile(path, FirmwareLimit, data)) {
            if (fault->kind == TReadFault::Missing) continue; // skipped without a word
            GetDialogs().ShowMessage(fault->message, TDialogKind::Error);
            return std::nullopt;
        }
        if (data.empty()) {
            GetDialogs().ShowMessage(path + " is empty", TDialogKind::Error);
            return std::nullopt;
        }
        images.push_back({&image, std::move(data)});
    }
    return images;
}

void TFileSending::UploadFirmware() {
    Log("Upload Firmware Menu Click");
    TMainLink& link = main.Link();
    // One conversation for the whole upload, whichever port object it is on.
    const TConversation talk("Upload Firmware", TReady::AsItIs);
    if (talk.refused()) return;
    const std::optional<std::string> file = ChooseFirmwareFile();
    if (!file) return;
    // Every image is read and checked before the cutter hears anything.
    const std::optional<std::vector<TImage>> images = ReadImages(*file);
    if (!images) return;

    TOrdinaryModes restore(main);
    const std::function<void()> lost = [&] {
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
    for (const TImage& image : *images)
        if (!UploadImage(talk, port, image, lost)) return;
    EndUpload(port, lost);
}

bool TFileSending::UploadImage(const TConversation& talk, std::shared_ptr<TSerial>& port,
                               const TImage& image, const std::function<void()>& lost) {
    TMainLink& link = main.Link();
    const char* const name = image.file->name;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        if (link.Closing.load() || link.ComPort() != port) return false;
        const TransferResult result = SendImage(port, image);
        if (link.Closing.load()) return false;
        if (result == TransferSuccess) {
            main.ShowStatus(std::string(name) + " upload successful");
            return true;
        }
        const int resends = port->nak_count;
        main.ClosePort();
        const TDialogButton answer =
            GetDialogs().Ask(RetryQuestion(attempt, result, resends), TDialogKind::Confirmation,
                             {TDialogButton::Retry, TDialogButton::Cancel});
        if (link.Closing.load()) return false;
        port = ReopenForUpload(talk);
        if (!port) {
            if (link.ComPort()) lost();
            return false;
        }
        port->flush_receiver();
        if (answer != TDialogButton::Retry) return false;
        main.ShowStatus("failed on try " + std::to_string(attempt));
    }
    // Ten tries failed: the next image goes on the port of the last.
    return true;
}

TransferResult TFileSending::SendImage(const std::shared_ptr<TSerial>& port, const TImage& image) {
    const char* const name = image.file->name;
    Log("wait for enq");
    if (!WaitForEnq(port)) return TransferNoEnq;
    port->set_timeout(TimeTextToDays("00:00:03"));
    Log(std::string("start upload of file ") + name);
    port->send_text(std::string{char(image.file->code), char(BlockBytes::ETB)});
    port->set_timeout(TimeTextToDays("00:00:03"));
    main.ShowStatus(std::string("uploading ") + name);
    const TransferResult result =
        port->send_blocks(image.data, std::string("Transmit ") + name + " to cutter");
    // The closing EOT EOT (or CAN) must reach the loader before the port is
    // closed for the next step.
    port->wait_sent();
    Log(std::string("upload of file ") + name + " result " + TransferResultNames[result]);
    return result;
}

void TFileSending::EndUpload(std::shared_ptr<TSerial>& port, const std::function<void()>& lost) {
    TMainLink& link = main.Link();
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
