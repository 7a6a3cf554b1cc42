#include "panel/settings/Dynamic.h"

TDynamicForm* DynamicForm = nullptr;

TDynamicForm::TDynamicForm(QWidget* parent) : QDialog(parent) {
    setObjectName("DynamicForm");
    setWindowTitle("Dynamic Force Adjust Setup");
    resize(640, 480);
    DynamicForm = this;
}

TDynamicForm::~TDynamicForm() {
    if (DynamicForm == this) DynamicForm = nullptr;
}
