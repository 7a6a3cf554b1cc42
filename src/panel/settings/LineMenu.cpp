#include "panel/settings/LineMenu.h"

#include "panel/settings/RadioGroup.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

TLineMenuFrm* LineMenuFrm = nullptr;

namespace {
const std::vector<std::string> scanDirections = {"+X, +Y", "+X, -Y", "-X, + Y", "-X, -Y"};

template <typename T> T* Named(T* control, const char* name) {
    control->setObjectName(name);
    return control;
}
} // namespace

TLineMenuFrm::TLineMenuFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("LineMenuFrm");
    setWindowTitle("Line Sensor Menu");
    resize(560, 480);
    auto* grid = new QGridLayout(this);
    Label58 = Named(new QLabel("Y Target Location", this), "Label58");
    SkewYTargetLocation = Named(new QLineEdit(this), "SkewYTargetLocation");
    LabelYTargetLocation = Named(new QLabel(this), "LabelYTargetLocation");
    Label66 = Named(new QLabel("X Target Location", this), "Label66");
    ScaleXTargetLocation = Named(new QLineEdit(this), "ScaleXTargetLocation");
    LabelXTargetLocation = Named(new QLabel(this), "LabelXTargetLocation");
    const char* const direction = " Target Scan Direction ";
    ScanDirection = Named(new TRadioGroup(direction, scanDirections, 4, this), "ScanDirection");
    SkewScanDirection =
        Named(new TRadioGroup(direction, scanDirections, 2, this), "SkewScanDirection");
    ScaleScanDirection =
        Named(new TRadioGroup(direction, scanDirections, 2, this), "ScaleScanDirection");
    grid->addWidget(ScanDirection, 0, 0, 1, 3);
    grid->addWidget(Label58, 1, 0);
    grid->addWidget(SkewYTargetLocation, 1, 1);
    grid->addWidget(LabelYTargetLocation, 1, 2);
    grid->addWidget(SkewScanDirection, 2, 0, 1, 3);
    grid->addWidget(Label66, 3, 0);
    grid->addWidget(ScaleXTargetLocation, 3, 1);
    grid->addWidget(LabelXTargetLocation, 3, 2);
    grid->addWidget(ScaleScanDirection, 4, 0, 1, 3);
    grid->setRowStretch(5, 1);
    LineMenuFrm = this;
}

TLineMenuFrm::~TLineMenuFrm() {
    if (LineMenuFrm == this) LineMenuFrm = nullptr;
}
