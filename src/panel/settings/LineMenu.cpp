#include "panel/settings/LineMenu.h"

#include "link/MainLink.h"
#include "link/serial.h"
#include "panel/settings/CutterSettings.h"
#include "panel/settings/RadioGroup.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <iterator>

TLineMenuFrm* LineMenuFrm = nullptr;

namespace {

using S = TLineSetting;

// How a setting travels.
enum class TTravel : uint8_t {
    TwoRequests, // X and Y each by its own name
    OneRequest,  // "x,y" read, "x;y" written under one name
    Number,
    Switch, // "on" or "off"
};

struct TLineEntry {
    S setting;
    TTravel travel;
    const char* nameX;
    const char* nameY;
    TPoint low, high;
    int writeLimit;
};

constexpr int Limit = 80;
constexpr TPoint NoClamp{0, 0};

// clang-format off
const TLineEntry lineTable[] = {
    {S::SensorOffset,        TTravel::TwoRequests, "scansensorxoffset",    "scansensoryoffset",    {-4064, -4064},   {4064, 4064},     Limit},
    {S::ScanOffset,          TTravel::TwoRequests, "scanxoffset",          "scanyoffset",          {-1016, -1016},   {1016, 1016},     Limit},
    {S::ScanOriginOffset,    TTravel::TwoRequests, "scanoriginxoffset",    "scanoriginyoffset",    {-29464, -29464}, {29464, 29464},   Limit},
    {S::ScanLength,          TTravel::Number,      "scanlength",           nullptr,                {10, 0},          {1016, 0},        Limit},
    {S::ScanVelocity,        TTravel::Number,      "scanvelocity",         nullptr,                {1, 0},           {40, 0},          Limit},
    {S::SensorSize,          TTravel::OneRequest,  "sensorsize",           nullptr,                {-50, -50},       {50, 50},         Limit},
    {S::TargetFailCount,     TTravel::Number,      "target",               nullptr,                {0, 0},           {255, 0},         Limit},
    {S::ScanDirection,       TTravel::Number,      "scandirection",        nullptr,                {0, 0},           {3, 0},           Limit},
    {S::ScaleScanDirection,  TTravel::Number,      "scalescandirection",   nullptr,                {0, 0},           {3, 0},           Limit},
    {S::SkewScanDirection,   TTravel::Number,      "skewscandirection",    nullptr,                {0, 0},           {3, 0},           Limit},
    {S::ScaleScanOffset,     TTravel::TwoRequests, "scalexscanoffset",     "scaleyscanoffset",     {-1016, -1016},   {1016, 1016},     Limit},
    {S::SkewScanOffset,      TTravel::TwoRequests, "skewxscanoffset",      "skewyscanoffset",      {-1016, -1016},   {1016, 1016},     Limit},
    {S::ScaleTargetLocation, TTravel::TwoRequests, "scalextargetlocation", "scaleytargetlocation", {0, 0},           {304800, 60960},  Limit},
    {S::SkewTargetLocation,  TTravel::TwoRequests, "skewxtargetlocation",  "skewytargetlocation",  {0, 0},           {304800, 60960},  Limit},
    {S::SkewPoint,           TTravel::Switch,      "skewpoint",            nullptr,                NoClamp,          NoClamp,          10},
};
// clang-format on

static_assert(std::size(lineTable) == size_t(S::Count), "one entry per setting");

const TLineEntry& LineEntry(S setting) {
    return lineTable[size_t(setting)];
}

// One request on the main window's port as it is now: nothing is sent, and
// the reply stays empty, when there is no port object.
std::string Ask(const std::string& text, int limit) {
    std::string reply;
    TMainLink* link = GetMainLink();
    const std::shared_ptr<TSerial> port = link ? link->ComPort() : nullptr;
    if (port) port->send_and_read_retry('\x1b' + text, limit, reply);
    return reply;
}

std::string ReadText(const char* name) {
    return Ask(std::string(".v") + name + ":", Limit);
}

void WriteText(const TLineEntry& entry, const char* name, const std::string& value) {
    Ask(std::string(".w") + name + ";" + value + ":", entry.writeLimit);
}

const std::vector<std::string> scanDirections = {"+X, +Y", "+X, -Y", "-X, + Y", "-X, -Y"};

template <typename T> T* Named(T* control, const char* name) {
    control->setObjectName(name);
    return control;
}
} // namespace

TPoint TLineSensorSettings::ReadLineSetting(TLineSetting setting) {
    const TLineEntry& entry = LineEntry(setting);
    EnsurePortOpen();
    TPoint value;
    switch (entry.travel) {
    case TTravel::TwoRequests:
        value.X = LeadingInteger(ReadText(entry.nameX));
        value.Y = LeadingInteger(ReadText(entry.nameY));
        break;
    case TTravel::OneRequest: {
        const std::string reply = ReadText(entry.nameX);
        value = {LeadingInteger(ExtractField(reply, ",", 1)),
                 LeadingInteger(ExtractField(reply, ",", 2))};
        break;
    }
    case TTravel::Number:
        value.X = LeadingInteger(ReadText(entry.nameX));
        break;
    case TTravel::Switch:
        value.X = ReadText(entry.nameX) == "on" ? 1 : 0;
        break;
    }
    remembered[size_t(setting)] = value;
    return value;
}

void TLineSensorSettings::WriteLineSetting(TLineSetting setting, TPoint value) {
    const TLineEntry& entry = LineEntry(setting);
    EnsurePortOpen();
    TPoint sent{std::clamp(value.X, entry.low.X, entry.high.X),
                std::clamp(value.Y, entry.low.Y, entry.high.Y)};
    switch (entry.travel) {
    case TTravel::TwoRequests:
        WriteText(entry, entry.nameX, IntegerText(sent.X));
        WriteText(entry, entry.nameY, IntegerText(sent.Y));
        break;
    case TTravel::OneRequest:
        WriteText(entry, entry.nameX, IntegerText(sent.X) + ";" + IntegerText(sent.Y));
        break;
    case TTravel::Number:
        WriteText(entry, entry.nameX, IntegerText(sent.X));
        break;
    case TTravel::Switch:
        sent = {value.X != 0 ? 1 : 0, 0};
        WriteText(entry, entry.nameX, sent.X ? "on" : "off");
        break;
    }
    remembered[size_t(setting)] = sent;
}

bool TLineSensorSettings::IsPoint(TLineSetting setting) {
    const TTravel travel = LineEntry(setting).travel;
    return travel == TTravel::TwoRequests || travel == TTravel::OneRequest;
}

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
