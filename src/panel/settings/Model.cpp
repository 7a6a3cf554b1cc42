#include "panel/settings/Model.h"

TModelForm* ModelForm = nullptr;

TModelForm::TModelForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ModelForm");
    setWindowTitle("Model Change");
    resize(420, 300);
    ModelForm = this;
}

TModelForm::~TModelForm() {
    if (ModelForm == this) ModelForm = nullptr;
}
