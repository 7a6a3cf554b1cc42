#pragma once
// The motor-position capture window "Collecting Motor Position": Start
// makes the file, starts the cutter's position stream and a reader thread;
// Stop + Save ends the reader, renames the file over its target and ends
// the stream. The decoding and the reader are in panel/core.
#include "link/PortModes.h"
#include "link/serial.h"
#include "panel/core/MotorCapture.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class TmotorposForm : public QDialog {
    Q_OBJECT
public:
    explicit TmotorposForm(QWidget* parent = nullptr);
    ~TmotorposForm() override;

    QPlainTextEdit* Memo1;
    QLabel* Label1;
    QLineEdit* DataCollected;
    QLabel* Label2;
    QLineEdit* OutOfSync;
    QPushButton* Start;
    QPushButton* StopSave;
    QTimer* Timer; // 2000 ms

    void FormCreate();
    void StartClick();
    void StopSaveClick();
    void TimerTimer();
    // The program ends: a running collection keeps its file as Stop does.
    void ProgramEnd();

    // A collection runs exactly while its file is open.
    bool Collecting() { return OutFile.IsOpen(); }

    TCaptureFile OutFile;
    TPositionDecoder Decoder{&OutFile};
    std::unique_ptr<TReadmotor> Reader;
    // The stream's modes from Start to Stop.
    std::unique_ptr<TPortModes> StreamModes;

private:
    static constexpr int RestoreRound = 50; // ms
    void Begin();
    void EndReader();
    void ShowCounts();
    // The stream's modes back to what they were before Start, on the port
    // they were set on.
    void RestorePort();
    bool lostShown = false;
};

extern TmotorposForm* motorposForm;
