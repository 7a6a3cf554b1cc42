#include "panel/diagnostics/motorpos.h"

#include "link/Conversation.h"
#include "link/MainLink.h"
#include "link/serial.h"
#include "shared/Dialogs.h"
#include "shared/ExceptionReporting.h"
#include "shared/Option.h"
#include "shared/ui/ConversationInput.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/utils.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

TmotorposForm* motorposForm = nullptr;

namespace {

// The start's conversation: it runs from the file dialog to the reader.
const char* const StartTalk = "Motor Position Capture";

// The stream's end: one exchange (its reply a line).
const char* const CaptureStop = "ec32771";
constexpr int CaptureStopLimit = 80;

// The last line names the folder the file is offered in.
const char* const HelpLines[] = {
    "To enable motor position collection using the terminal ",
    "window type oi to verify communication path.  Click on",
    "Start button.  Send file to machine.  When finished ",
    "collecting click on stop + save.  The motorpos.xls file will ",
    "be written in the program files directory.",
};

const char* const OutOfSyncHint =
    "(Out Of Sync chars) lf (no line feed after cr count) cr (no carriage return count) bad "
    "(motor position out of limits count)";

void Message(const char* text) {
    GetDialogs().ShowMessage(text, TDialogKind::Information);
}

// The memo at least as large as its lines, so none wraps or scrolls.
void FitToLines(QPlainTextEdit& memo, const QStringList& lines) {
    const QFontMetrics metrics = memo.fontMetrics();
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int frame = 2 * (memo.frameWidth() + int(memo.document()->documentMargin())) + 4;
    memo.setMinimumSize(widest + frame, int(lines.size()) * metrics.lineSpacing() + frame);
}

QString Number(int32_t value) {
    return QString::number(value);
}

} // namespace

TmotorposForm::TmotorposForm(QWidget* parent) : QDialog(parent) {
    setObjectName("motorposForm");
    setWindowTitle("Collecting Motor Position");
    resize(359, 301);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* layout = new QGridLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    QStringList help;
    for (const char* line : HelpLines)
        help << QString::fromLatin1(line);
    help << QString::fromLocal8Bit(GetOption().Directory + "*.xls");
    Memo1->setPlainText(help.join('\n'));
    FitToLines(*Memo1, help);
    layout->addWidget(Memo1, 0, 0, 1, 2);
    Label1 = new QLabel("Data Points Collected", this);
    DataCollected = new QLineEdit(this);
    DataCollected->setObjectName("DataCollected");
    Label2 = new QLabel("Out Of Sync Chars", this);
    OutOfSync = new QLineEdit(this);
    OutOfSync->setObjectName("OutOfSync");
    OutOfSync->setToolTip(OutOfSyncHint);
    layout->addWidget(Label1, 1, 0);
    layout->addWidget(DataCollected, 1, 1);
    layout->addWidget(Label2, 2, 0);
    layout->addWidget(OutOfSync, 2, 1);
    Start = new QPushButton("Start", this);
    Start->setObjectName("Start");
    StopSave = new QPushButton("Stop + Save", this);
    StopSave->setObjectName("StopSave");
    layout->addWidget(Start, 3, 0);
    layout->addWidget(StopSave, 3, 1);
    connect(Start, &QPushButton::clicked, this, &TmotorposForm::StartClick);
    connect(StopSave, &QPushButton::clicked, this, &TmotorposForm::StopSaveClick);
    // Stop acts inside any wait: it is never lost.
    MarkEndsConversation(StopSave);
    Timer = new QTimer(this);
    Timer->setInterval(2000);
    connect(Timer, &QTimer::timeout, this, &TmotorposForm::TimerTimer);
    // The reader must be joined while the main window still exists.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &TmotorposForm::ProgramEnd);
    NoDefaultButtons(this);
    motorposForm = this;
    FormCreate();
}

TmotorposForm::~TmotorposForm() {
    ProgramEnd();
    if (motorposForm == this) motorposForm = nullptr;
}

void TmotorposForm::FormCreate() {
    Decoder.PositionLimit = TPositionDecoder::DefaultPositionLimit;
    Timer->start();
}

void TmotorposForm::StartClick() {
    if (Collecting()) {
        Message("collection in progress");
        return;
    }
    Begin();
}

void TmotorposForm::Begin() {
    // A start inside another conversation's wait is refused; once the
    // reader holds the stream, every other reading conversation is.
    const TConversation talk(StartTalk, TReady::Opened);
    if (!talk) return;
    const std::optional<std::string> name = GetDialogs().SaveFile(
        "Save As", GetOption().Directory + "motorpos.xls", "Excel files (*.xls);;All files (*)");
    if (!name) return;
    // The file first: when it cannot be made, no port setting has changed
    // and the cutter streams nothing.
    std::string error;
    if (!OutFile.Create(*name, &error)) {
        ReportException("TmotorposForm.StartClick", error, nullptr, 0);
        return;
    }
    std::shared_ptr<TSerial> port = MainComPort();
    if (!port) {
        OutFile.Commit();
        return;
    }
    Timer->start();
    // A restore still owed by the last Stop comes first.
    StreamModes.reset();
    StreamModes = std::make_unique<TPortModes>(port);
    StreamModes->Echo(false);
    // It stays off afterwards.
    port->terminal_mode = false;
    port->send_text("ec32770");
    // Owed until Stop: a port closed or changed, or the window closed,
    // still ends the stream.
    LinkTalk().Owe(CaptureStop, CaptureStopLimit, TStopKind::Once);
    StreamModes->Timeout(TimeTextToDays("00:00:10"));
    StreamModes->Binary(true);
    Decoder.Reset();
    lostShown = false;
    TMainLink* link = GetMainLink();
    Reader = std::make_unique<TReadmotor>(port, link, Decoder);
    Reader->Start();
}

void TmotorposForm::EndReader() {
    if (!Reader) return;
    Reader->Stop();
    Reader.reset();
}

void TmotorposForm::StopSaveClick() {
    // Stop takes its clicks inside the start's own waits: it acts once the
    // start is through, and a second press finds nothing to stop.
    if (LinkTalk().InConversation() && LinkTalk().Name() == StartTalk) {
        AfterConversation([this] {
            if (Collecting()) StopSaveClick();
        });
        return;
    }
    if (!Collecting()) {
        Message("collection not started");
        return;
    }
    ShowCounts();
    Timer->stop();
    // The reader has stopped reading and let the stream go before the stop
    // command reads its reply.
    EndReader();
    std::string error;
    if (!OutFile.Commit(&error)) ReportException("TmotorposForm.StopSaveClick", error, nullptr, 0);
    if (std::shared_ptr<TSerial> port = MainComPort()) {
        if (port->may_talk()) port->set_binary_mode(false);
        // One exchange, on the capture's 10 s time-out; inside another
        // exchange's wait it goes out once that ends.
        LinkTalk().SendStop(port, CaptureStop, CaptureStopLimit, TStopKind::Once);
        RestorePort();
    }
    // A stream that never came is no complete collection; the file with
    // its header stays all the same.
    if (Decoder.PointsCollected == 0)
        Message("no records received");
    else
        Message("collection complete.  Open file with exec and scatter plot");
}

void TmotorposForm::RestorePort() {
    std::shared_ptr<TSerial> port = MainComPort();
    if (!port || !StreamModes) return;
    // Modes changed inside another conversation's wait would be put back
    // when it resumes: they are set once it has ended.
    if (!port->may_talk()) {
        QTimer::singleShot(RestoreRound, this, &TmotorposForm::RestorePort);
        return;
    }
    // Setting the time-out opens a port that is closed: only inside a
    // conversation.
    const TConversation restore(port, StartTalk, TTalk::Poll);
    StreamModes->Restore();
}

void TmotorposForm::TimerTimer() {
    ShowCounts();
    // A reader that ended by itself lost its port: said once, the file
    // stays open until Stop.
    if (!Reader || !Reader->Lost() || lostShown) return;
    lostShown = true;
    TMainLink* link = GetMainLink();
    if (!link || !link->Closing.load())
        GetDialogs().ShowMessage(LostCommunicationText, TDialogKind::Warning);
}

void TmotorposForm::ShowCounts() {
    DataCollected->setText(Number(Decoder.PointsCollected));
    OutOfSync->setText(Number(Decoder.OutOfSyncCount) + " lf " + Number(Decoder.NoLineFeedCount) +
                       " cr " + Number(Decoder.NoReturnCount) + " bad " +
                       Number(Decoder.OutOfLimitCount));
}

void TmotorposForm::ProgramEnd() {
    EndReader();
    if (OutFile.IsOpen()) OutFile.Commit();
}
