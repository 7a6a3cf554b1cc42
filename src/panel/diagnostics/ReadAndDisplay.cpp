/*
 * An empty, titled dialog that registers itself in the global ReadAndDisplayForm while it exists.
 */
#include "panel/diagnostics/ReadAndDisplay.h"

TReadAndDisplayForm* ReadAndDisplayForm = nullptr;

TReadAndDisplayForm::TReadAndDisplayForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ReadAndDisplayForm");
    setWindowTitle("Read And Display (Not Applicable to this Application)");
    resize(438, 34);
    ReadAndDisplayForm = this;
}

TReadAndDisplayForm::~TReadAndDisplayForm() {
    // Cleared only when it still points here.
    if (ReadAndDisplayForm == this) ReadAndDisplayForm = nullptr;
}
