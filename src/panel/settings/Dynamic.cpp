/*
 * Runs the force-by-velocity window. Combo box entry 0 is the cutter's own table (CutterPoints,
 * read over the port). Entries 1 to n each own a table in tables, in box order. MaterialDrawSpeeds
 * keeps one draw speed per entry at the same index. MaterialChange moves CurrentPoints and
 * ShownIndex to the selected entry, first saving the draw speed box into the entry it leaves.
 * Edits go through CommitMaterialName, which may add a typed name as a new entry, and end in
 * AfterEdit, which sends Cutter's table at once and re-sorts and redraws. Showing the window
 * refills the box from the options; closing it offers a pending send and stores the materials.
 */
#include "panel/settings/Dynamic.h"

#include "link/Conversation.h"
#include "link/MainLink.h"
#include "link/PortModes.h"
#include "link/serial.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/SettingsPage.h"
#include "platform/Registry.h"
#include "shared/Dialogs.h"
#include "shared/StringUtils.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/ui/ScreenPositionForm.h"
#include "shared/utils.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

// Set by the constructor and cleared by the destructor only while it still names that window. The
// dynamic-force check given to SetDynamicForceActive reads it, so a destroyed window reports no
// dynamic force.
TDynamicForm* DynamicForm = nullptr;

const char* const TooManyPointsText = "A force table holds at most 20 points";

namespace {

const char* const CutterName = "Cutter";
// What the status line names while the window talks to the cutter.
const char* const TalkName = "Dynamic Force Adjust";
const char* const InvalidVelocityText = "The velocity box does not contain a valid value";
// Checked only in AddButtonClick, when a new velocity would be appended.
constexpr size_t MostPoints = 20;
// A 20-point reply is up to 163 characters.
constexpr int ForceTableReplyLimit = 400;
constexpr int ReplyLimit = 80;
// Used when a draw speed text isn't an integer, and to pad MaterialDrawSpeeds for entries that
// have no slot yet.
constexpr int32_t DefaultDrawSpeed = 10;

// One request with the escape character already in text; False, with
// nothing sent, when there is still no port after the open command.
bool Talk(const std::string& text, int limit, std::string& reply) {
    reply.clear();
    const std::shared_ptr<TSerial> port = ReadiedPort(TalkName, TReady::Opened);
    if (!port) return false;
    // True once a port was found, whatever reply send_and_read_retry leaves; the reply is not
    // checked here.
    port->send_and_read_retry(text, limit, reply);
    return true;
}

int32_t DrawSpeedValue(const std::string& text) {
    int32_t speed = DefaultDrawSpeed;
    // Text that isn't an integer gives 10. A number is clamped, so "250" gives 100 and "0" gives
    // 1.
    if (!TextToInteger(text, speed)) speed = DefaultDrawSpeed;
    return std::clamp<int32_t>(speed, 1, 100);
}

std::vector<int32_t>& DrawSpeeds(size_t count) {
    std::vector<int32_t>& speeds = GetOption().MaterialDrawSpeeds;
    // Grows the option's list to at least count slots, new ones at 10, but never shrinks it.
    // Callers that need exactly one slot per box entry resize it afterwards. Slot i belongs to box
    // entry i, and slot 0 to Cutter.
    if (speeds.size() < count) speeds.resize(count, DefaultDrawSpeed);
    return speeds;
}

std::string BoxText(const QString& text) {
    // Characters Latin-1 can't hold become question marks, so two names that differ only there
    // compare equal in CommitMaterialName.
    return text.toLatin1().toStdString();
}

// The force at velocity x on the line through a and b, brought into 1..100.
double LineAt(const TVelocityPower& a, const TVelocityPower& b, double x) {
    // Needs a.Velocity != b.Velocity, which the duplicate removal in SortPoints gives. With a =
    // (10, 20) and b = (50, 60), x = 0.01 yields 20 + 40 × (−9.99) / 40 = 10.01, and x = 100
    // yields 110, which is clamped to 100.
    const long double y =
        a.Power + (b.Power - a.Power) * (x - a.Velocity) / (long double)(b.Velocity - a.Velocity);
    return double(std::clamp<long double>(y, 1, 100));
}

void Message(const char* text) {
    GetDialogs().ShowMessage(text, TDialogKind::Information);
}

} // namespace

int CompareVelocity(const TVelocityPower& a, const TVelocityPower& b) {
    return a.Velocity < b.Velocity ? -1 : a.Velocity > b.Velocity ? 1 : 0;
}

std::vector<std::pair<double, double>> ForceCurve(const TVelocityPowerList& points) {
    std::vector<std::pair<double, double>> curve;
    // An empty table draws nothing, not even the leads.
    if (points.empty()) return curve;
    const TVelocityPower& first = points.front();
    const TVelocityPower& last = points.back();
    const size_t n = points.size();
    // A table whose first velocity is above 1 gets a lead-in. With one point, the lead-in sits at
    // x = 1 with that point's force. With more points, it sits at x = 0.01 on the line through the
    // first two, so (10, 20), (50, 60) gives (0.01, 10.01).
    if (first.Velocity > 1)
        curve.emplace_back(n == 1 ? 1.0 : 0.01,
                           n == 1 ? double(first.Power) : LineAt(points[0], points[1], 0.01));
    for (const TVelocityPower& p : points)
        curve.emplace_back(double(p.Velocity), double(p.Power));
    // Likewise there is a lead-out at x = 100 unless the last velocity reaches 99.99. One point
    // keeps its force there; more points extend the line of the last two, so (10, 20), (50, 60)
    // ends at (100, 100) after the clamp.
    if (last.Velocity < 99.99)
        curve.emplace_back(100.0,
                           n == 1 ? double(last.Power) : LineAt(points[n - 2], points[n - 1], 100));
    return curve;
}

TDynamicForm::TDynamicForm(QWidget* parent) : QDialog(parent) {
    setObjectName("DynamicForm");
    setWindowTitle("Dynamic Force Adjust Setup");
    MakeComponents();
    NoDefaultButtons(this);
    DynamicForm = this;
    FormCreate();
    // The check reads the global rather than capturing this. After the destructor clears the
    // global, the check gives false instead of reaching a deleted window.
    SetDynamicForceActive([] { return DynamicForm && DynamicForm->DynamicForceActive(); });
}

TDynamicForm::~TDynamicForm() {
    // Another window may have replaced the global since; only the window it names clears it.
    if (DynamicForm == this) DynamicForm = nullptr;
}

void TDynamicForm::MakeComponents() {
    resize(640, 420);
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    layout->addLayout(left);

    LaserPowerGroupBox = new QGroupBox(" Force vs. Velocity Points ", this);
    auto* points = new QGridLayout(LaserPowerGroupBox);
    Points = new QListWidget(LaserPowerGroupBox);
    Points->setToolTip("List of points to make graph at right.");
    points->addWidget(Points, 0, 0, 1, 3);
    LaserPowerLabel = new QLabel("Force 0.1 - 100%", LaserPowerGroupBox);
    Power = new QLineEdit("25", LaserPowerGroupBox);
    Power->setToolTip("Amount of force requred for velocity below");
    VelocityLabel = new QLabel("Velocity 1-100.0 %", LaserPowerGroupBox);
    Velocity = new QLineEdit("10", LaserPowerGroupBox);
    Velocity->setToolTip("Velocity of head for force");
    points->addWidget(LaserPowerLabel, 1, 0);
    points->addWidget(Power, 1, 1, 1, 2);
    points->addWidget(VelocityLabel, 2, 0);
    points->addWidget(Velocity, 2, 1, 1, 2);
    AddButton = new QPushButton("Add", LaserPowerGroupBox);
    AddButton->setToolTip("Add the point above to the list and redraw the graph");
    DeleteButton = new QPushButton("Delete", LaserPowerGroupBox);
    DeleteButton->setToolTip("Delete the selected point from list above.");
    UpdateButton = new QPushButton("Update", LaserPowerGroupBox);
    points->addWidget(AddButton, 3, 0);
    points->addWidget(DeleteButton, 3, 1);
    points->addWidget(UpdateButton, 3, 2);
    left->addWidget(LaserPowerGroupBox);

    MaterialSelectionGroupBox = new QGroupBox(" Material Selection ", this);
    auto* material = new QGridLayout(MaterialSelectionGroupBox);
    Material = new QComboBox(MaterialSelectionGroupBox);
    Material->setEditable(true);
    // Editable, yet typing never adds an entry by itself: CommitMaterialName adds a new name when
    // a point is edited or the table is sent.
    Material->setInsertPolicy(QComboBox::NoInsert);
    Material->setToolTip(
        "Currently selected material.  Engraver type is the setting on the engraver.");
    material->addWidget(Material, 0, 0, 1, 2);
    Label1 = new QLabel("Max Draw Speed", MaterialSelectionGroupBox);
    DrawSpeed = new QLineEdit("10", MaterialSelectionGroupBox);
    DrawSpeed->setToolTip("If you send an HPGL file this is the maximum speed the cutter will "
                          "travel at while the knife is down.");
    material->addWidget(Label1, 1, 0);
    material->addWidget(DrawSpeed, 1, 1);
    SendPowerButton = new QPushButton("Send Force Setup to Cutter", MaterialSelectionGroupBox);
    SendPowerButton->setToolTip("This will send the current selection to the cutter.");
    material->addWidget(SendPowerButton, 2, 0, 1, 2);
    left->addWidget(MaterialSelectionGroupBox);

    auto* chart = new QChart;
    chart->setTitle("Graph of Force vs. Velocity");
    chart->legend()->hide();
    Series1 = new QLineSeries(chart);
    Series1->setName("Force");
    Series1->setColor(Qt::red);
    chart->addSeries(Series1);
    auto* bottom = new QValueAxis(chart);
    // Both axes span 0 to 100, the range LineAt clamps the leads to.
    bottom->setRange(0, 100);
    bottom->setTitleText("Velocity of Cutter %");
    auto* leftAxis = new QValueAxis(chart);
    leftAxis->setRange(0, 100);
    leftAxis->setTitleText("Force %");
    chart->addAxis(bottom, Qt::AlignBottom);
    chart->addAxis(leftAxis, Qt::AlignLeft);
    Series1->attachAxis(bottom);
    Series1->attachAxis(leftAxis);
    Chart = new QChartView(chart, this);
    Chart->setToolTip("This is the force used while cutting.");
    layout->addWidget(Chart, 1);

    PopupMenu1 = new QMenu(this);
    MoveForceUpDown = PopupMenu1->addAction("Move Force Curve Up/Down");
    // The menu's single action shifts the shown curve. It opens on a context-menu request anywhere
    // on the dialog.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested,
            [this](const QPoint& at) { PopupMenu1->popup(mapToGlobal(at)); });

    // The signal blockers in CommitMaterialName and FillMaterialList keep their own index changes
    // from reaching MaterialChange here.
    connect(Material, &QComboBox::currentIndexChanged, this, [this] { MaterialChange(); });
    connect(Points, &QListWidget::currentRowChanged, this, [this] { PointsClick(); });
    connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
    connect(UpdateButton, &QPushButton::clicked, this, [this] { UpdateButtonClick(); });
    connect(SendPowerButton, &QPushButton::clicked, this, [this] { SendPowerButtonClick(); });
    connect(MoveForceUpDown, &QAction::triggered, this, [this] { MoveForceUpDownClick(); });
}

void TDynamicForm::FormCreate() {
    CutterPoints.clear();
    // −1 means no entry is shown, so the next MaterialChange saves no draw speed and always
    // switches, even to entry 0.
    ShownIndex = -1;
}

std::string TDynamicForm::BuildForceCommand(const TVelocityPowerList& points) {
    // The :: reaches the free function of this name; unqualified, the name would find this static
    // member and call itself.
    return ::BuildForceCommand(points);
}

TVelocityPowerList* TDynamicForm::EntryTable(int index) {
    // Entry 0 is CutterPoints, and entry i from 1 on is tables[i − 1]. So with three materials,
    // entry 3 is tables[2], while entry 4 or −1 gives null.
    if (index == 0) return &CutterPoints;
    if (index < 1 || size_t(index) > tables.size()) return nullptr;
    return tables[size_t(index) - 1].get();
}

bool TDynamicForm::DynamicForceActive() {
    // Cutter counts as on show only when the window is visible, entry 0 is shown and the edited
    // table is CutterPoints itself.
    const bool cutterShown = isVisible() && ShownIndex == 0 && CurrentPoints == &CutterPoints;
    // The table is read on every call. The draw speed box takes the cutter's speed only while the
    // window is hidden or showing Cutter.
    ReadCutterForceTable(!isVisible() || cutterShown);
    if (cutterShown) {
        SortPoints();
        DrawCurve();
    }
    // A refused or portless read leaves CutterPoints as last read, so the answer then comes from
    // that older table.
    return !CutterPoints.empty();
}

void TDynamicForm::ReadCutterForceTable(bool showDrawSpeed) {
    // Joins the page load that asks; inside another one's wait the table
    // stays as last read.
    TConversation talk(TalkName, TReady::AsItIs);
    if (talk.refused()) return;
    // Opened first: the window's time-out goes on the port it talks on.
    // Five whole OneSecond: TimeTextToDays("00:00:05") is one ulp longer.
    const TPortModes modes(talk.Ready(TReady::Opened), 5 * OneSecond);
    std::string reply;
    // Without a port this returns before the clear below, keeping the last table.
    if (!Talk("\x1b.vdynamicforce:", ForceTableReplyLimit, reply)) return;
    CutterPoints.clear();
    int32_t count = 0;
    // Field 1 is the point count. Pair i follows with its velocity at field 2i + 2 and its force,
    // in tenths, at field 2i + 3.
    if (TextToInteger(ExtractField(reply, ",", 1), count)) {
        // No more points than the reply has pairs for.
        const int32_t pairs = int32_t(std::count(reply.begin(), reply.end(), ',') / 2);
        // For example, a count of 5 with four commas in the reply gives 4 / 2 = 2 points; a
        // negative count gives none.
        count = std::clamp(count, 0, pairs);
        for (int32_t i = 0; i < count; ++i) {
            TVelocityPower point;
            if (!TextToInteger(ExtractField(reply, ",", 2 * i + 2), point.Velocity))
                point.Velocity = 0;
            point.Power =
                TextToPower(FloatToTextF(1, TextToFloat(ExtractField(reply, ",", 2 * i + 3)) / 10));
            CutterPoints.push_back(point);
        }
    }
    // Reuses reply. If the port is gone by now, the points stay read but the draw speeds keep
    // their old values.
    if (!Talk("\x1b.vdownspeed:", ReplyLimit, reply)) return;
    if (showDrawSpeed) SetEditText(DrawSpeed, reply);
    // Slot 0, Cutter's, always takes the clamped reply, even when the box is left alone.
    DrawSpeeds(1)[0] = DrawSpeedValue(reply);
}

bool TDynamicForm::CommitMaterialName() {
    const std::string text = BoxText(Material->currentText());
    // Empty text commits nothing, so the edit or send that asked stops.
    if (text.empty()) return false;
    const int selected = Material->currentIndex();
    // The common case: the selected entry already carries the typed text exactly.
    if (selected >= 0 && BoxText(Material->itemText(selected)) == text) return true;
    // A name the box holds already, in any case, is that entry: the
    // materials' registry names do not tell case apart.
    for (int i = 0; i < Material->count(); ++i) {
        if (!SameRegName(BoxText(Material->itemText(i)), text)) continue;
        {
            // Blocked so the index change can't run MaterialChange while the edit text still holds
            // the typed spelling. MaterialChange is called by hand just after, if the entry
            // differs from the one shown.
            const QSignalBlocker block(Material);
            Material->setCurrentIndex(i);
            Material->setEditText(Material->itemText(i));
        }
        if (i != ShownIndex) MaterialChange();
        return true;
    }
    // A new name: the list empties, and the new entry starts with an empty table that becomes the
    // edited one.
    Points->clear();
    tables.push_back(std::make_unique<TVelocityPowerList>());
    CurrentPoints = tables.back().get();
    std::vector<int32_t>& speeds = DrawSpeeds(size_t(Material->count()));
    // DrawSpeeds only grows, so the resize trims the list to one slot per current entry. The
    // push_back below then lands on the new entry's index: Cutter plus two materials gives slots 0
    // to 2, and the new entry gets slot 3.
    speeds.resize(size_t(Material->count()));
    {
        // Blocked so adding and selecting doesn't switch through MaterialChange; ShownIndex still
        // names the entry shown before.
        const QSignalBlocker block(Material);
        Material->addItem(QString::fromLatin1(text.c_str()));
        Material->setCurrentIndex(Material->count() - 1);
    }
    int32_t speed = DefaultDrawSpeed;
    if (!TextToInteger(EditText(DrawSpeed), speed)) {
        speed = DefaultDrawSpeed;
        // A bad speed box is reset to 10, so the box and the stored slot agree.
        DrawSpeed->setText("10");
    }
    speeds.push_back(speed);
    return true;
}

void TDynamicForm::SortPoints() {
    // Emptied even when there is no table, so the list never shows lines of a table no longer
    // edited.
    Points->clear();
    if (!CurrentPoints) return;
    TVelocityPowerList& table = *CurrentPoints;
    // std::sort is not stable, so when two points share a velocity, which one unique keeps is not
    // fixed.
    std::sort(table.begin(), table.end(), [](const TVelocityPower& a, const TVelocityPower& b) {
        return CompareVelocity(a, b) < 0;
    });
    table.erase(std::unique(table.begin(), table.end(),
                            [](const TVelocityPower& a, const TVelocityPower& b) {
                                return CompareVelocity(a, b) == 0;
                            }),
                table.end());
    // Line i of the list is point i of the sorted table, as SelectedPoint and PointsClick expect;
    // a line reads like "v = 40 F = 30.0".
    for (const TVelocityPower& p : table)
        Points->addItem(QString::fromLatin1(
            ("v = " + IntegerText(p.Velocity) + " F = " + FloatToTextF(1, p.Power)).c_str()));
}

void TDynamicForm::DrawCurve() {
    Series1->clear();
    if (!CurrentPoints) return;
    // ForceCurve takes the table's first and last points as its ends, so callers run SortPoints
    // first.
    for (const auto& [x, y] : ForceCurve(*CurrentPoints))
        Series1->append(x, y);
}

void TDynamicForm::MaterialChange() {
    // Off while FillMaterialList rebuilds the box and the tables.
    if (filling) return;
    const int index = Material->currentIndex();
    // Any call with a material selected marks a send as pending, even one that switches nothing,
    // such as the call from FormCloseQuery.
    if (index != 0) SendPending = true;
    if (ShownIndex != -1) {
        // The draw speed box belongs to the entry being left. It is saved there before the box is
        // refilled, and for Cutter it also goes into the main settings.
        DrawSpeeds(size_t(ShownIndex) + 1)[size_t(ShownIndex)] =
            DrawSpeedValue(EditText(DrawSpeed));
        if (ShownIndex == 0) MainSettings().WriteDrawSpeed(EditText(DrawSpeed));
    }
    // Same entry, or nothing selected: only the speed save above happens.
    if (index == ShownIndex || index == -1) return;
    ShownIndex = index;
    Series1->clear();
    // Cutter is read fresh from the cutter on each switch to it. The speed box this fills is then
    // set from slot 0 below, which holds the same clamped value.
    if (index == 0) ReadCutterForceTable();
    CurrentPoints = EntryTable(index);
    SortPoints();
    DrawSpeed->setText(QString::number(DrawSpeeds(size_t(index) + 1)[size_t(index)]));
    DrawCurve();
}

bool TDynamicForm::VelocityValue(int32_t& velocity) const {
    if (!TextToInteger(EditText(Velocity), velocity)) return false;
    // A whole number is clamped, so 150 becomes 100 and 0 becomes 1; anything else is refused.
    velocity = std::clamp<int32_t>(velocity, 1, 100);
    return true;
}

int TDynamicForm::SelectedPoint(const TVelocityPowerList* table) const {
    const int row = Points->currentRow();
    // A list longer than the table (refilled elsewhere) selects nothing.
    if (!table || row < 0 || size_t(row) >= table->size()) return -1;
    return row;
}

void TDynamicForm::AfterEdit() {
    // Editing Cutter sends its table at once, with the question about storing it in the current
    // setup.
    if (Material->currentIndex() == 0) SendForceTable(true);
    // −1 makes MaterialChange redo the current entry: it re-reads Cutter, re-sorts, refreshes the
    // speed box and redraws.
    ShownIndex = -1;
    MaterialChange();
}

void TDynamicForm::AddButtonClick() {
    int32_t velocity = 0;
    // Velocity is checked before the name is committed, so bad input adds no material.
    if (!VelocityValue(velocity)) return Message(InvalidVelocityText);
    const long double force = TextToPower(EditText(Power));
    if (!CommitMaterialName() || !CurrentPoints) return;
    auto found = std::find_if(CurrentPoints->begin(), CurrentPoints->end(),
                              [&](const TVelocityPower& p) { return p.Velocity == velocity; });
    // A velocity already listed only gets its force replaced, so the table neither grows nor gains
    // a duplicate.
    if (found != CurrentPoints->end()) {
        found->Power = force;
    } else {
        // The settings keep no more than this many; a longer table would
        // lose its last points at the next start.
        if (CurrentPoints->size() >= MostPoints) return Message(TooManyPointsText);
        CurrentPoints->push_back({velocity, force});
    }
    AfterEdit();
}

void TDynamicForm::DeleteButtonClick() {
    if (!CommitMaterialName()) return;
    const int row = SelectedPoint(CurrentPoints);
    // A name just added has an empty list, so this asks for a selection.
    if (row < 0) return Message("Select a point to delete");
    CurrentPoints->erase(CurrentPoints->begin() + row);
    AfterEdit();
}

void TDynamicForm::UpdateButtonClick() {
    if (!CommitMaterialName()) return;
    const int row = SelectedPoint(CurrentPoints);
    if (Material->currentIndex() < 0 || row < 0) return Message("Select a point to update");
    int32_t velocity = 0;
    if (!VelocityValue(velocity)) return Message(InvalidVelocityText);
    (*CurrentPoints)[size_t(row)] = {velocity, TextToPower(EditText(Power))};
    // An updated velocity that another point already has leaves two equal velocities; the sort
    // inside AfterEdit keeps just one of them.
    AfterEdit();
}

void TDynamicForm::MoveForceUpDownClick() {
    const std::string amount = GetDialogs().InputBox("Enter an amount to move graph up or down",
                                                     "Amount to move Graph Up", "5");
    // Shifts the shown table without CommitMaterialName, so a typed new name is not added here.
    if (!CurrentPoints) return;
    const long double move = TextToFloat(amount);
    // Negative amounts move the curve down; the listed forces are not clamped here.
    for (TVelocityPower& p : *CurrentPoints)
        p.Power += move;
    AfterEdit();
}

void TDynamicForm::PointsClick() {
    const int index = Material->currentIndex();
    if (index < 0) return;
    // Reads the selected entry's table directly; it is the one CurrentPoints names once
    // MaterialChange has run.
    const TVelocityPowerList* table = EntryTable(index);
    const int row = SelectedPoint(table);
    if (row < 0) return;
    const TVelocityPower& p = (*table)[size_t(row)];
    SetEditText(Power, PowerToText(p.Power));
    Velocity->setText(QString::number(p.Velocity));
}

void TDynamicForm::SendPowerButtonClick() {
    SendForceTable(true);
}

void TDynamicForm::SendForceTable(bool askToStore) {
    // Claimed before the name is committed, so a refused send adds no entry and changes nothing.
    TConversation talk(TalkName, TReady::AsItIs);
    if (talk.refused() || !CommitMaterialName()) return;
    // Five whole OneSecond: TimeTextToDays("00:00:05") is one ulp longer.
    const TPortModes modes(talk.Ready(TReady::Opened), 5 * OneSecond);
    const TWaitCursor wait;
    // Cleared before sending, so a send that fails is not offered again on close.
    SendPending = false;
    std::string reply;
    // With no table or no port the send stops here, storing nothing.
    if (!CurrentPoints || !Talk(BuildForceCommand(*CurrentPoints), ReplyLimit, reply)) return;
    MainSettings().WriteDrawSpeed(EditText(DrawSpeed));
    // The box goes back to Cutter below: the material sent keeps the speed
    // the cutter got.
    if (const int index = Material->currentIndex(); index >= 0)
        DrawSpeeds(size_t(index) + 1)[size_t(index)] = DrawSpeedValue(EditText(DrawSpeed));
    // No port after sending: the materials are stored without the question or the refill.
    if (!MainComPort()) return StoreMaterials();
    if (askToStore &&
        GetDialogs().Ask("Save in current setting in eerom on cutter?", TDialogKind::Confirmation,
                         {TDialogButton::Yes, TDialogButton::No}) == TDialogButton::Yes) {
        const std::string setup = MainSettings().ReadSetupNumber();
        // Stored under a number never read, the settings would go to no setup.
        const std::shared_ptr<TSerial> port = MainComPort();
        if (port && port->error_flag.load())
            GetDialogs().ShowMessage(LostCommunicationText, TDialogKind::Error);
        else if (port)
            MainSettings().SaveSetup(setup);
    }
    // Stored before the refill, so FillMaterialList rebuilds the box from what was just kept, new
    // entries included.
    StoreMaterials();
    if (MainComPort()) FillMaterialList();
}

void TDynamicForm::StoreMaterials() {
    // Never filled: nothing of the window to keep.
    if (Material->count() == 0) return;
    Toption& option = GetOption();
    option.MaterialNames.clear();
    // Entry 0, Cutter, is not stored here. Entries 1 on go out with copies of their tables, which
    // EntryTable finds because tables runs parallel to them.
    for (int i = 1; i < Material->count(); ++i)
        option.MaterialNames.push_back({BoxText(Material->itemText(i)), *EntryTable(i)});
    // Trims the speeds to one slot per entry, dropping slots past the last entry.
    DrawSpeeds(size_t(Material->count())).resize(size_t(Material->count()));
    option.DynamicTop = y();
    option.DynamicLeft = x();
    option.Save();
}

void TDynamicForm::FillMaterialList() {
    Series1->clear();
    {
        // filling stops MaterialChange as well as the blocker does, while the box and the tables
        // disagree.
        filling = true;
        const QSignalBlocker block(Material);
        Material->clear();
        tables.clear();
        // The old tables were just destroyed, so the pointer would dangle.
        CurrentPoints = nullptr;
        Material->addItem(CutterName);
        for (const TMaterial& m : GetOption().MaterialNames) {
            // Each stored material becomes a copy in tables at the same position as its box entry,
            // keeping EntryTable's mapping.
            tables.push_back(std::make_unique<TVelocityPowerList>(m.Points));
            Material->addItem(QString::fromLatin1(m.Name.c_str()));
        }
        DrawSpeeds(size_t(Material->count())).resize(size_t(Material->count()));
        Material->setCurrentIndex(0);
        filling = false;
    }
    // −1 with entry 0 selected makes MaterialChange show Cutter, reading its table from the
    // cutter.
    ShownIndex = -1;
    MaterialChange();
    PlaceWindow(*this, {GetOption().DynamicLeft, GetOption().DynamicTop});
}

void TDynamicForm::FormShow() {
    FillMaterialList();
}

bool TDynamicForm::FormCloseQuery() {
    // With the same entry still selected, this only saves the draw speed box into that entry and,
    // for a material, marks a send pending.
    MaterialChange();
    if (SendPending &&
        GetDialogs().Ask("Send force to cutter?", TDialogKind::Confirmation,
                         {TDialogButton::Yes, TDialogButton::No}) == TDialogButton::Yes)
        SendForceTable(true);
    // The close always goes ahead.
    return true;
}

void TDynamicForm::FormClose() {
    StoreMaterials();
}

void TDynamicForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only shows the program asks for refill the box. The window system's own, such as restoring
    // from minimised, leave the edits as they are.
    if (!event->spontaneous()) FormShow();
}

void TDynamicForm::closeEvent(QCloseEvent* event) {
    // The send offer runs before FormClose stores, so what gets stored already includes a send's
    // refill.
    FormCloseQuery();
    FormClose();
    event->accept();
}

void TDynamicForm::reject() {
    // Escape and other rejects go through close(), so closeEvent's send offer and storing run
    // instead of a plain hide.
    close();
}
