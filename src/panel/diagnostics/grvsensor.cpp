#include "panel/diagnostics/grvsensor.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/ui/ScreenPositionForm.h"

#include "shared/ui/ConversationInput.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

TGrvSensorForm* GrvSensorForm = nullptr;

TGrvSensorForm::TGrvSensorForm(QWidget* parent) : QDialog(parent) {
    setObjectName("GrvSensorForm");
    setWindowTitle("Sorvan Sensor Diagnostic.  Updates continuously until close");
    resize(558, 346);
    struct TLabel {
        QLabel*& field;
        const char* name;
        const char* caption;
    };
    const TLabel labels[] = {
        {Label1, "Label1", "Top sensor 0"},
        {Label2, "Label2", "Middle sensor 0"},
        {Label3, "Label3", "Bottom sensor 0"},
        {Label4, "Label4", "Top takeup sensor (LOOP) 0"},
        {Label5, "Label5", "Middle takeup sensor (FILL)  0"},
        {Label6, "Label6", "Bottom takeup sensor (TAKEUP ON)  0"},
        {Label7, "Label7", "Line Sensor 0"},
        {Label8, "Label8", "Reed Switch 0"},
    };
    auto* layout = new QVBoxLayout(this);
    QFont font("MS Sans Serif");
    font.setPixelSize(29);
    for (const TLabel& label : labels) {
        label.field = new QLabel(label.caption, this);
        label.field->setObjectName(label.name);
        label.field->setFont(font);
        // The labels show the cutter's replies as they are.
        label.field->setTextFormat(Qt::PlainText);
        layout->addWidget(label.field);
    }
    Button1 = new QPushButton("Close and Stop", this);
    Button1->setObjectName("Button1");
    layout->addWidget(Button1, 0, Qt::AlignHCenter);
    connect(Button1, &QPushButton::clicked, this, &TGrvSensorForm::Button1Click);
    NoDefaultButtons(this);
    // It ends the sensor loop from inside the loop's waits.
    MarkEndsConversation(Button1);
    GrvSensorForm = this;
}

TGrvSensorForm::~TGrvSensorForm() {
    if (GrvSensorForm == this) GrvSensorForm = nullptr;
}

void TGrvSensorForm::Button1Click() {
    hide();
}

// Where it would open (over its parent, or where the user left it), but
// never over a menu bar or the buttons of another window.
void TGrvSensorForm::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) PlaceWindow(*this, pos());
    QDialog::showEvent(event);
}
