/*
 * Builds the About dialog and keeps the global AboutFrm pointing at the last one made, until that
 * one is destroyed. The version label is rewritten with BuildLabelText when the dialog is shown
 * and on each window activation. The text set at construction is therefore replaced by the time
 * the dialog is seen.
 */
#include "panel/diagnostics/AboutDlg.h"

#include "shared/ui/ConversationInput.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

const char* const BuildLabelText = "Build 12-s 10-5-11";
TAboutFrm* AboutFrm = nullptr;

TAboutFrm::TAboutFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutFrm");
    setWindowTitle("About Sorvan Remote Panel");
    resize(507, 170);
    auto* layout = new QVBoxLayout(this);
    ProductName = new QLabel("Sorvan Remote Panel", this);
    QFont big = ProductName->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    ProductName->setFont(big);
    // The design's text, replaced at every activation.
    LabelVersion = new QLabel("Build 18 11-30-3", this);
    LabelVersion->setObjectName("LabelVersion");
    LabelNotice = new QLabel("Remote front panel and service tool for the Sorvan cutters.", this);
    LabelNotice->setObjectName("LabelNotice");
    LabelNotice->setWordWrap(true);
    OKButton = new QPushButton("OK", this);
    layout->addWidget(ProductName);
    layout->addWidget(LabelVersion);
    layout->addWidget(LabelNotice);
    layout->addStretch(1);
    layout->addWidget(OKButton, 0, Qt::AlignRight);
    // OK only hides the dialog, so the same object is shown again later.
    connect(OKButton, &QPushButton::clicked, this, &QDialog::hide);
    MarkNeverTalks(OKButton);
    AboutFrm = this;
}

TAboutFrm::~TAboutFrm() {
    // Cleared only if it still points here, so a newer dialog's pointer is kept.
    if (AboutFrm == this) AboutFrm = nullptr;
}

void TAboutFrm::FormActivate() {
    LabelVersion->setText(BuildLabelText);
}

// A window shown without a window manager may never be activated.
void TAboutFrm::showEvent(QShowEvent* e) {
    FormActivate();
    QDialog::showEvent(e);
}

bool TAboutFrm::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) FormActivate();
    return QDialog::event(e);
}
