#pragma once
// The dynamic force and materials window "Dynamic Force Adjust Setup":
// the cutter's force-by-velocity table, shown as the material "Cutter",
// and the user's stored materials; edit the points, see the curve, send
// a table with its draw speed and store it in the cutter's current setup.
#include "shared/Option.h"

#include <QDialog>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QChartView;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QLineSeries;
class QListWidget;
class QMenu;
class QPushButton;

// The order of the sort: negative when a's velocity is lower, 0 when
// equal, positive when higher.
int CompareVelocity(const TVelocityPower& a, const TVelocityPower& b);

// The curve drawn for a sorted table: the lead-in, every point, the
// lead-out (the leads are drawn only, never part of a table).
std::vector<std::pair<double, double>> ForceCurve(const TVelocityPowerList& points);

// "A force table holds at most 20 points".
extern const char* const TooManyPointsText;

class TDynamicForm : public QDialog {
    Q_OBJECT
public:
    explicit TDynamicForm(QWidget* parent = nullptr);
    ~TDynamicForm() override;

    // ---- fields
    bool SendPending = false;
    // The table being edited, owned by its box entry; null when none.
    TVelocityPowerList* CurrentPoints = nullptr;
    TVelocityPowerList CutterPoints;
    int ShownIndex = -1;

    // ---- components
    QChartView* Chart;
    QLineSeries* Series1;
    QGroupBox* LaserPowerGroupBox;
    QListWidget* Points;
    QLabel* LaserPowerLabel;
    QLineEdit* Power;
    QLabel* VelocityLabel;
    QLineEdit* Velocity;
    QPushButton* AddButton;
    QPushButton* DeleteButton;
    QPushButton* UpdateButton;
    QGroupBox* MaterialSelectionGroupBox;
    QComboBox* Material;
    QLabel* Label1;
    QLineEdit* DrawSpeed;
    QPushButton* SendPowerButton;
    QMenu* PopupMenu1;
    QAction* MoveForceUpDown;

    // ---- interface
    // True when the cutter's table holds points; the list, the curve and
    // the draw speed box follow the cutter only while "Cutter" is shown or
    // the window is hidden.
    bool DynamicForceActive();
    static std::string BuildForceCommand(const TVelocityPowerList& points);
    // showDrawSpeed: the reply of ".vdownspeed:" goes into DrawSpeed.
    void ReadCutterForceTable(bool showDrawSpeed = true);
    // False when nothing can be edited or sent: the box is empty.
    bool CommitMaterialName();
    void FillMaterialList();
    void SortPoints();
    void SendForceTable(bool askToStore);
    void StoreMaterials();

    // ---- handlers
    void FormCreate();
    void FormShow();
    void FormClose();
    bool FormCloseQuery();
    void MaterialChange();
    void PointsClick();
    void AddButtonClick();
    void DeleteButtonClick();
    void UpdateButtonClick();
    void SendPowerButtonClick();
    void MoveForceUpDownClick();

    // The table of a box entry (entry 0 is "Cutter"); null outside the box.
    TVelocityPowerList* EntryTable(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public:
    void reject() override;

private:
    void MakeComponents();
    void DrawCurve();
    // The selected line of Points when it names a point of table.
    int SelectedPoint(const TVelocityPowerList* table) const;
    // After an edit: "Cutter" goes to the cutter at once; then a redraw.
    void AfterEdit();
    bool VelocityValue(int32_t& velocity) const;
    // The tables of entries 1 to n, in box order.
    std::vector<std::unique_ptr<TVelocityPowerList>> tables;
    bool filling = false;
};

extern TDynamicForm* DynamicForm;
