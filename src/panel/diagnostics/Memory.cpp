/*
 * Dumps a span of cutter memory to a file. The click parses a hex start address and a word count
 * rounded up to a multiple of four, shows both back normalised, and asks for a save path. Dump
 * sends the binary dump command inside a conversation and hands the port to Receive. Receive reads
 * fixed-size records, writes four little-endian words from each as two tab-separated lines, and
 * moves the progress window. The file is committed on a worker thread while events keep being
 * processed, and failures go to the exception report.
 */
#include "panel/diagnostics/Memory.h"

#include "link/Conversation.h"
#include "link/MainLink.h"
#include "link/PortModes.h"
#include "link/serial.h"
#include "panel/hook/MainFrmHook.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "shared/Dialogs.h"
#include "shared/ExceptionReporting.h"
#include "shared/Option.h"
#include "shared/ProgressHook.h"
#include "shared/ui/NoDefaultButtons.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <future>
#include <limits>

TMemoryForm* MemoryForm = nullptr;

namespace {

using namespace std::chrono_literals;

constexpr char Escape = 27;
// The progress window moves each time this many words remain.
constexpr int32_t ProgressWords = 4096;

// This is null when there is no main link.
std::shared_ptr<TSerial> MainPort() {
    TMainLink* link = GetMainLink();
    return link ? link->ComPort() : nullptr;
}

bool IsMainPort(const TSerial& port) {
    TMainLink* link = GetMainLink();
    return link && link->IsComPort(&port);
}

// The word is little-endian: bytes 0x10, 0x27, 0, 0 give 10000, and four 0xFF bytes give -1.
int32_t WordAt(const unsigned char* bytes) {
    return int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                   uint32_t(bytes[3]) << 24);
}

// Each call writes one line, "a<TAB>b" ended by CR LF.
void AppendLine(TAtomicFileWriter& out, int32_t a, int32_t b) {
    out.Append(std::to_string(a) + '\t' + std::to_string(b) + "\r\n");
}

// The change goes through the main window when there is one, so its menu check and flag follow;
// otherwise only the port's flag changes.
void SetTerminalModeOff(TSerial& port) {
    if (TMainFrmHook* main = GetMainFrmHook())
        main->SetTerminalMode(false);
    else
        port.terminal_mode = false;
}

// Events keep flowing while the command's answer starts to arrive; with
// no cutter ("none") none will.
void WaitProcessing(TSerial& port, std::chrono::milliseconds duration) {
    const auto until = GetClock().Steady() + duration;
    // The wait also ends early when the port is abandoned or is the "none" port, processing events
    // every 20 ms.
    while (GetClock().Steady() < until && !port.abandoned() && !port.is_none()) {
        ProcessMessages();
        GetClock().SleepFor(20ms);
    }
}

// The file goes to disk (and waits for it) on a thread of its own while
// events keep flowing here.
bool CommitProcessing(TAtomicFileWriter& file, std::string* error) {
    // The lambda holds file and error by reference; the loop waits for the future before
    // returning, so both outlive the thread's use of them.
    std::future<bool> written = std::async(std::launch::async, [&] { return file.Commit(error); });
    while (written.wait_for(20ms) != std::future_status::ready)
        ProcessMessages();
    return written.get();
}

// The progress window is shown while an instance lives and hidden when it goes; without a hook
// nothing happens.
class TProgressShown {
public:
    TProgressShown() : hook(GetProgressHook()) {
        if (!hook) return;
        hook->SetCaption("Receiving Memory data from Engraver");
        hook->Show();
    }
    ~TProgressShown() {
        if (hook) hook->Hide();
    }

private:
    TProgressHook* hook;
};

} // namespace

// Reads case-insensitive hex, and any other character counts as digit 0: "1g" gives 0x10. Only the
// last eight digits remain, so "123456789" gives 0x23456789, and empty text gives 0.
uint32_t MemoryAddressValue(const std::string& text) {
    uint32_t value = 0;
    for (const char c : text) {
        const int lower = std::tolower(static_cast<unsigned char>(c));
        int digit = 0;
        if (lower >= '0' && lower <= '9')
            digit = lower - '0';
        else if (lower >= 'a' && lower <= 'f')
            digit = lower - 'a' + 10;
        value = (value << 4) + uint32_t(digit);
    }
    return value;
}

// The whole text must be a decimal integer, rounded up to a multiple of 4: 5 gives 8, 8 stays 8,
// and -8 gives -4, which is rejected.
std::optional<int32_t> MemoryWordCount(const std::string& text) {
    int64_t count = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, count);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    // This check keeps count + 3 from overflowing int64.
    if (count > std::numeric_limits<int64_t>::max() - 3) return std::nullopt;
    const int64_t rounded = (count + 3) / 4 * 4;
    if (rounded < 0 || rounded > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return int32_t(rounded);
}

TMemoryForm::TMemoryForm(QWidget* parent) : QDialog(parent) {
    setObjectName("MemoryForm");
    setWindowTitle("MemoryForm");
    resize(288, 184);
    auto* layout = new QGridLayout(this);
    Label1 = new QLabel("Start Address", this);
    StartAddress = new QLineEdit(this);
    StartAddress->setObjectName("StartAddress");
    Label2 = new QLabel("Word Count", this);
    NumberOfWords = new QLineEdit(this);
    NumberOfWords->setObjectName("NumberOfWords");
    DumpType = new QComboBox(this);
    DumpType->setObjectName("DumpType");
    DumpType->addItem("2 Words per line");
    DumpType->hide();
    StartButton = new QPushButton("Start", this);
    StartButton->setObjectName("StartButton");
    layout->addWidget(Label1, 0, 0);
    layout->addWidget(StartAddress, 0, 1);
    layout->addWidget(Label2, 1, 0);
    layout->addWidget(NumberOfWords, 1, 1);
    layout->addWidget(StartButton, 2, 1);
    connect(StartButton, &QPushButton::clicked, this, &TMemoryForm::StartButtonClick);
    NoDefaultButtons(this);
    MemoryForm = this;
}

TMemoryForm::~TMemoryForm() {
    if (MemoryForm == this) MemoryForm = nullptr;
}

void TMemoryForm::StartButtonClick() {
    // The dump's waits process events: a second click, or one during a
    // capture's stream, is refused before it asks or changes anything.
    const TConversation talk("Memory Dump", TReady::AsItIs);
    if (talk.refused()) return;
    // The lowered text is written back so the field shows what was parsed.
    const std::string typed = StartAddress->text().toLower().toStdString();
    StartAddress->setText(QString::fromStdString(typed));
    const uint32_t address = MemoryAddressValue(typed);
    const std::optional<int32_t> words = MemoryWordCount(NumberOfWords->text().toStdString());
    if (!words) {
        GetDialogs().ShowMessage("Invalid value", TDialogKind::Error);
        return;
    }
    // The rounded count is shown, so typing 5 leaves 8 in the field.
    NumberOfWords->setText(QString::number(*words));
    char hex[9];
    // Eight upper-case, zero-padded hex digits plus the terminator fill hex[9]: "1f" becomes
    // "0000001F".
    std::snprintf(hex, sizeof hex, "%08X", unsigned(address));
    StartAddress->setText(hex);
    const std::optional<std::string> path = GetDialogs().SaveFile(
        "Save As", GetOption().Directory + "memdump.xls", "Excel files (*.xls);;All files (*)");
    // Cancelling the save dialog leaves before anything is sent.
    if (!path) return;
    Dump(*path, address, *words);
}

void TMemoryForm::Dump(const std::string& path, uint32_t address, int32_t words) {
    // The records go to the file as they come; a file that cannot be made
    // is reported where a failed write is, after the answer.
    TAtomicFileWriter file;
    std::string error;
    // A file that fails to open does not stop the dump; its error is reported after the answer.
    const bool made = file.Open(path, &error);
    bool complete = false;
    {
        TProgressShown progress;
        const std::shared_ptr<TSerial> port = MainPort();
        try {
            if (port) {
                // Off before the command: the terminal would take the
                // answer's first bytes, and often all of them, as its own.
                if (IsMainPort(*port)) SetTerminalModeOff(*port);
                // Bytes left from earlier are dropped so that the first byte read belongs to the
                // answer.
                port->drain_input();
                // XON and XOFF are data in the answer, until the dump ends
                // in any way.
                TPortModes modes(port);
                modes.Binary(true);
                // The address is sent as a signed 32-bit number, so 0xFFFFFFFF goes out as -1.
                port->send_text(std::string(1, Escape) + ".cdump_mem;" +
                                std::to_string(int32_t(address)) + ";" + std::to_string(words) +
                                ":");
                WaitProcessing(*port, CommandWait);
                Receive(*port, words, file);
                complete = true;
            }
        } catch (const std::exception& e) {
            // What arrived before the exception is still committed, with errors ignored, and then
            // the exception is reported without the completion message.
            if (made) CommitProcessing(file, nullptr);
            ReportException("TMemoryForm.StartButtonClick", e.what(), &e, 0);
            return;
        }
    }
    // An unopened file reports Open's error, and a failed commit reports its own.
    if (!made || !CommitProcessing(file, &error))
        ReportException("TMemoryForm.StartButtonClick", error, nullptr, 0);
    if (complete) GetDialogs().ShowMessage("dump complete", TDialogKind::Information);
}

void TMemoryForm::Receive(TSerial& port, int32_t words, TAtomicFileWriter& out) {
    const int32_t total = words;
    int32_t left = words;
    TProgressHook* hook = GetProgressHook();
    auto timedOut = [&] {
        GetDialogs().ShowMessage("timeout receiving characters.  Words left " +
                                     std::to_string(left),
                                 TDialogKind::Information);
    };
    // The wait counts records, not bytes: a cutter that keeps sending
    // without ever ending a record cannot hold it.
    const TClockSource& clock = GetClock();
    auto deadline = clock.Steady() + ByteWait;
    // Once the deadline has passed, -1 comes back without asking the port. Otherwise the wait is
    // only the time left, rounded up to whole milliseconds, so 0.3 ms left waits 1 ms.
    const auto next = [&] {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.Steady());
        return left > 0ms ? port.wait_input_byte(left) : -1;
    };
    do {
        unsigned char record[RecordSize];
        for (int i = 0; i < RecordSize; ++i) {
            const int byte = next();
            // These two codes end the dump without the time-out message.
            if (byte == -2 || byte == TSerial::InputRefused) return;
            if (byte < 0) {
                timedOut();
                return;
            }
            record[i] = static_cast<unsigned char>(byte);
        }
        // Out of step: the next LF realigns; the record goes out as it came.
        for (int byte = record[RecordSize - 1]; byte != '\n';) {
            byte = next();
            if (byte == -2 || byte == TSerial::InputRefused) return;
            if (byte < 0) {
                timedOut();
                return;
            }
        }
        // The deadline is renewed only after a whole record and its LF.
        deadline = clock.Steady() + ByteWait;
        AppendLine(out, WordAt(record), WordAt(record + 4));
        AppendLine(out, WordAt(record + 8), WordAt(record + 12));
        left -= WordsPerRecord;
        // The progress moves when the remaining count is a multiple of 4096: with a total of 8192,
        // reaching 4096 left shows 0.5. The total > 0 test avoids dividing by zero.
        if (hook && total > 0 && left % ProgressWords == 0)
            hook->SetProgress(double(total - left) / double(total));
    } while (left > 0);
}
