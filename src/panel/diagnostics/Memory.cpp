#include "panel/diagnostics/Memory.h"

TMemoryForm* MemoryForm = nullptr;

TMemoryForm::TMemoryForm(QWidget* parent) : QDialog(parent) {
    setObjectName("MemoryForm");
    setWindowTitle("MemoryForm");
    resize(288, 184);
    MemoryForm = this;
}

TMemoryForm::~TMemoryForm() {
    if (MemoryForm == this) MemoryForm = nullptr;
}
