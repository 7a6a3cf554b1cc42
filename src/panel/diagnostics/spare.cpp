/*
 * Builds the spare output dialog and keeps its boxes consistent. Each output box carries a bit in
 * its "bit" property, and any tick reruns UpdateOutputs, which sums the ticked bits into
 * OutputWord, shows it in hex and calls ApplyEnableRules. Four outputs have a twin that mirrors
 * their tick but carries no bit. Do I/O sends OutputWord and ticks each display-only input box
 * whose bit is set in the integer reply.
 */
#include "panel/diagnostics/spare.h"

#include "link/Conversation.h"
#include "link/MainLink.h"
#include "link/PortModes.h"
#include "link/serial.h"
#include "shared/Dialogs.h"
#include "shared/ui/ConversationInput.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/utils.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <charconv>
#include <cstdio>

// Holds the most recently constructed form; a destructor clears it only while it still points at
// that form.
TSpareForm* SpareForm = nullptr;

namespace {

constexpr char Escape = 27;

const char* const HelpLines[] = {
    "Spare Input 0   0x10",
    "Spare Input 1   0x08",
    "Spare Input 2   0x80 (pause)",
    "Spare Input 3   0x04 (Reed Switch)",
    "",
    "Spare Out  8  0x0100",
    "Spare Out  9  0x0200",
    "Spare Out 10  0x0400",
    "Spare Out 11  0x0800",
    "Spare Out 12  0x1000",
    "Spare Out 13  0x2000",
    "Spare Out 14  0x4000",
    "Spare Out 15  0x8000",
};

QCheckBox* Box(QWidget* parent, const char* name, const char* caption) {
    auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
    box->setObjectName(name);
    return box;
}

void SetEnabled(std::initializer_list<QCheckBox*> boxes, bool on) {
    for (QCheckBox* box : boxes)
        box->setEnabled(on);
}

// The integer at the start of a reply; 0 when there is none.
int32_t ReplyValue(const std::string& reply) {
    int32_t value = 0;
    // from_chars takes no leading space or '+', and leaves value untouched when there are no
    // digits or the number overflows, so those give 0; "150\r\n" gives 150.
    std::from_chars(reply.data(), reply.data() + reply.size(), value);
    return value;
}

} // namespace

// MakeInputs adds its group to the grid MakeOutputs installs, so it must come second; FormCreate
// comes last because its tick fires UpdateOutputs, which reads every box.
TSpareForm::TSpareForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SpareForm");
    setWindowTitle("Spare Output Diagnostic");
    resize(649, 475);
    MakeOutputs();
    MakeInputs();
    NoDefaultButtons(this);
    SpareForm = this;
    FormCreate();
}

TSpareForm::~TSpareForm() {
    if (SpareForm == this) SpareForm = nullptr;
}

void TSpareForm::MakeOutputs() {
    // box and twin refer to the form's member pointers, so the loop stores each new box straight
    // into its member; twin is null when there is none.
    struct TOutput {
        QCheckBox*& box;
        const char* name;
        const char* caption;
        int32_t bit;
        QCheckBox** twin;
        const char* twinName;
        const char* twinCaption;
    };
    const TOutput outputs[] = {
        {TakeUpMotorCB, "TakeUpMotorCB", "Takeup Motor (0x100)", 0x0100, nullptr, "", ""},
        {SupplyMotorCB, "SupplyMotorCB", "Supply Motor (0x200)", 0x0200, nullptr, "", ""},
        {ResetSensorCB, "ResetSensorCB", "Reset Sensor (0x400)", 0x0400, &DynamicFlagCB,
         "DynamicFlagCB", "Dynamic Flag (0x400)"},
        {Rev2WebAmpCB, "Rev2WebAmpCB", "Rev2WebAmp (0x800)", 0x0800, &DynamicIDCB, "DynamicIDCB",
         "Dynamic ID (0x800)"},
        {InputMux1CB, "InputMux1CB", "InputMux1 (0x1000)", 0x1000, &DynamicSmartCB,
         "DynamicSmartCB", "DynamicSmart (0x1000)"},
        {InputMux2CB, "InputMux2CB", "InputMux2 (0x2000)", 0x2000, &DynamicLedCB, "DynamicLedCB",
         "DynamicLed (0x2000)"},
        {DynamicSelCB, "DynamicSelCB", "DynamiSel (0x4000)", 0x4000, nullptr, "", ""},
        {MuxAmpCB, "MuxAmpCB", "MuxAmp (0x8000)", 0x8000, nullptr, "", ""},
    };
    auto* top = new QGridLayout(this);
    auto* group = new QGroupBox(" Multiplexed Outputs ", this);
    auto* grid = new QGridLayout(group);
    int row = 0;
    for (const TOutput& o : outputs) {
        o.box = Box(group, o.name, o.caption);
        grid->addWidget(o.box, row, 0);
        QCheckBox* own = o.box;
        QCheckBox* twin = nullptr;
        if (o.twin) {
            twin = *o.twin = Box(group, o.twinName, o.twinCaption);
            grid->addWidget(twin, row, 1);
            // Each takes the other's tick; a tick set by code fires too.
            connect(twin, &QCheckBox::toggled, this, [this, own, twin] {
                own->setChecked(twin->isChecked());
                UpdateOutputs();
            });
        }
        // Mirroring stops after one round, since setChecked with the state a box already has emits
        // no toggled; ticking a twin runs UpdateOutputs once from each handler.
        connect(own, &QCheckBox::toggled, this, [this, own, twin] {
            if (twin) twin->setChecked(own->isChecked());
            UpdateOutputs();
        });
        // Only the primary box carries the bit, so a ticked pair such as ResetSensorCB and
        // DynamicFlagCB adds 0x0400 once.
        own->setProperty("bit", o.bit);
        ++row;
    }
    top->addWidget(group, 0, 0);
    // The ticks make only the word the next Do I/O sends.
    MarkNeverTalks(group);
    auto* values = new QGridLayout;
    OutputEB = new QLineEdit(this);
    OutputEB->setObjectName("OutputEB");
    OutputEB->setReadOnly(true);
    InputEB = new QLineEdit(this);
    InputEB->setObjectName("InputEB");
    InputEB->setReadOnly(true);
    values->addWidget(new QLabel("Output Value", this), 0, 0);
    values->addWidget(OutputEB, 0, 1);
    values->addWidget(new QLabel("Input Status", this), 1, 0);
    values->addWidget(InputEB, 1, 1);
    DisableCB = Box(this, "DisableCB", "Disable Auto Enable based on values");
    connect(DisableCB, &QCheckBox::toggled, this, &TSpareForm::UpdateOutputs);
    MarkNeverTalks(DisableCB);
    values->addWidget(DisableCB, 2, 0, 1, 2);
    DoIOButton = new QPushButton("Do I/O", this);
    DoIOButton->setObjectName("DoIOButton");
    connect(DoIOButton, &QPushButton::clicked, this, &TSpareForm::DoIOButtonClick);
    values->addWidget(DoIOButton, 3, 0, 1, 2);
    top->addLayout(values, 1, 0);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    for (const char* line : HelpLines)
        Memo1->appendPlainText(line);
    top->addWidget(Memo1, 1, 1);
}

void TSpareForm::MakeInputs() {
    struct TInput {
        QCheckBox*& box;
        const char* name;
        const char* caption;
        int bit;
    };
    // Several boxes share a bit (four read 0x10), so Do I/O ticks them together; ApplyEnableRules
    // decides which of them are enabled.
    const TInput inputs[] = {
        {SupplyTopSensorCB, "SupplyTopSensorCB", "SupplyTopSensor (0x10)", 0x10},
        {TakeupFillSensorCB, "TakeupFillSensorCB", "TakeupFillSensor (0x10)", 0x10},
        {XOverTempCB, "XOverTempCB", "XOverTemp (0x10)", 0x10},
        {DynamPresentCB, "DynamPresentCB", "Dynam Present (0x10)", 0x10},
        {SupplyMiddleSensorCB, "SupplyMiddleSensorCB", "SupplyMiddleSensor (8) ", 0x08},
        {LineSensorCB, "LineSensorCB", "LineSensor (8)", 0x08},
        {XOverCurrentCB, "XOverCurrentCB", "XOverCurrent (8)", 0x08},
        {SupplyBottomSensorCB, "SupplyBottomSensorCB", "SupplyBottomSensor (0x80)", 0x80},
        {TakeupLoopSensorCB, "TakeupLoopSensorCB", "TakeupLoop/TaOnSensor (0x80)", 0x80},
        {YOverTempCB, "YOverTempCB", "YOverTemp (0x80)", 0x80},
        {Rev2StatusCB, "Rev2StatusCB", "Rev2Status (4)", 0x04},
        {ReedSwitchCB, "ReedSwitchCB", "ReedSwitch (4)", 0x04},
        {YOverCurrentCB, "YOverCurrentCB", "YOverCurrent (4)", 0x04},
    };
    auto* group = new QGroupBox(" Multiplexed Inputs ", this);
    auto* grid = new QGridLayout(group);
    int row = 0;
    for (const TInput& i : inputs) {
        i.box = Box(group, i.name, i.caption);
        i.box->setProperty("bit", i.bit);
        // Display only: the user cannot tick them.
        i.box->setAttribute(Qt::WA_TransparentForMouseEvents);
        i.box->setFocusPolicy(Qt::NoFocus);
        grid->addWidget(i.box, row++, 0);
    }
    // The cast relies on the QGridLayout MakeOutputs installed; the inputs go in row 0, column 1,
    // beside the outputs.
    static_cast<QGridLayout*>(layout())->addWidget(group, 0, 1);
}

void TSpareForm::FormCreate() {
    // The tick fires toggled, so OutputWord becomes 0x8000 and "8000" is shown before the first
    // show.
    MuxAmpCB->setChecked(true);
}

void TSpareForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    UpdateOutputs();
}

void TSpareForm::UpdateOutputs() {
    // The mux check unticks InputMux2CB from inside an update; that update
    // runs again once this one is done, with the tick it left.
    if (updating) {
        updateAgain = true;
        return;
    }
    updating = true;
    do {
        updateAgain = false;
        // The bits are distinct, so the sum equals their OR: MuxAmpCB, DynamicSelCB and
        // InputMux1CB give 0xD000, shown "D000". A ticked box counts even while disabled.
        int32_t word = 0;
        for (QCheckBox* box : {TakeUpMotorCB, SupplyMotorCB, ResetSensorCB, Rev2WebAmpCB,
                               InputMux1CB, InputMux2CB, DynamicSelCB, MuxAmpCB})
            if (box->isChecked()) word += box->property("bit").toInt();
        OutputWord = word;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%04X", unsigned(word));
        OutputEB->setText(hex);
        ApplyEnableRules();
    } while (updateAgain);
    updating = false;
}

// Inputs all start disabled, and the lockable outputs follow DisableCB: ticked, they stay usable
// whatever follows. Rev2WebAmpCB, DynamicIDCB, DynamicSelCB and MuxAmpCB are never disabled here.
void TSpareForm::ApplyEnableRules() {
    SetEnabled({SupplyTopSensorCB, TakeupFillSensorCB, XOverTempCB, DynamPresentCB,
                SupplyMiddleSensorCB, LineSensorCB, XOverCurrentCB, SupplyBottomSensorCB,
                TakeupLoopSensorCB, YOverTempCB, Rev2StatusCB, ReedSwitchCB, YOverCurrentCB},
               false);
    SetEnabled({TakeUpMotorCB, SupplyMotorCB, ResetSensorCB, DynamicFlagCB, InputMux1CB,
                DynamicSmartCB, InputMux2CB, DynamicLedCB},
               DisableCB->isChecked());
    if (!MuxAmpCB->isChecked()) {
        SetEnabled({XOverTempCB, XOverCurrentCB, YOverTempCB, YOverCurrentCB}, true);
        return;
    }
    const bool withId = DynamicIDCB->isChecked();
    if (!withId) SetEnabled({DynamicFlagCB, DynamicSmartCB, DynamicLedCB}, true);
    // With DynamicSel off, DynamPresentCB is the only enabled input; with it on, the five muxed
    // outputs and the chosen mux's sensors are enabled.
    if (!DynamicSelCB->isChecked()) {
        DynamPresentCB->setEnabled(true);
        return;
    }
    SetEnabled({TakeUpMotorCB, SupplyMotorCB, ResetSensorCB, InputMux1CB, InputMux2CB}, true);
    EnableMuxedSensors(withId);
}

void TSpareForm::EnableMuxedSensors(bool withTop) {
    MuxCheck();
    // After MuxCheck at most one mux is ticked; with neither, no sensor is enabled. withTop adds
    // SupplyTop for mux 1 or TakeupFill for mux 2.
    if (InputMux1CB->isChecked()) {
        SetEnabled({SupplyMiddleSensorCB, SupplyBottomSensorCB, Rev2StatusCB}, true);
        if (withTop) SupplyTopSensorCB->setEnabled(true);
    } else if (InputMux2CB->isChecked()) {
        SetEnabled({TakeupLoopSensorCB, LineSensorCB, ReedSwitchCB}, true);
        if (withTop) TakeupFillSensorCB->setEnabled(true);
    }
}

void TSpareForm::MuxCheck() {
    if (!InputMux1CB->isChecked() || !InputMux2CB->isChecked()) return;
    // Unticking InputMux2CB fires toggled, which re-enters UpdateOutputs and is caught by
    // updateAgain, so the word is recomputed without 0x2000.
    GetDialogs().ShowMessage("illegal setting of input muxes. Clearing InputMux2.",
                             TDialogKind::Warning);
    InputMux2CB->setChecked(false);
}

void TSpareForm::DoIOButtonClick() {
    // Refused inside another's wait or a capture: the boxes keep their ticks.
    const TConversation talk("Do I/O", TReady::Opened);
    if (!talk) return;
    const std::shared_ptr<TSerial> port = talk.Port();
    // Not the ten minutes a numbered diagnostic leaves on the port.
    const TPortModes modes(port, TimeTextToDays("00:00:02"));
    std::string reply;
    // The word goes as decimal: 0xD000 is sent as ".wspareout;53248:" after the escape byte.
    port->send_and_read(std::string(1, Escape) + ".wspareout;" + std::to_string(OutputWord) + ":",
                        100, reply);
    const int32_t value = ReplyValue(reply);
    char hex[16];
    // A reply of 20 shows "14"; values above 0xFF show more than two digits.
    std::snprintf(hex, sizeof hex, "%02X", unsigned(value));
    InputEB->setText(hex);
    // For 0x14 the four 0x10 boxes and the three 0x04 boxes are ticked; input boxes have no
    // toggled handler, so OutputWord is untouched.
    for (QCheckBox* box :
         {SupplyTopSensorCB, TakeupFillSensorCB, XOverTempCB, DynamPresentCB, SupplyMiddleSensorCB,
          LineSensorCB, XOverCurrentCB, SupplyBottomSensorCB, TakeupLoopSensorCB, YOverTempCB,
          Rev2StatusCB, ReedSwitchCB, YOverCurrentCB})
        box->setChecked((value & box->property("bit").toInt()) != 0);
}
