#pragma once
// The jog window "Joy Stick": four arrows jog the head by the jog distance
// per click or slew it while a button is held; the jog distance and slew
// speed are the cutter's, the position is polled while the window shows.
#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class TJoystickFrm : public QDialog {
    Q_OBJECT
public:
    explicit TJoystickFrm(QWidget* parent = nullptr);
    ~TJoystickFrm() override;

    // ---- controls
    QPushButton* UpButton;
    QPushButton* DownButton;
    QPushButton* LeftButton;
    QPushButton* RightButton;
    QCheckBox* JogSlewCheckBox;
    QLabel* Label1;
    QLineEdit* JogDistance;
    QLabel* Label2;
    QLineEdit* SlewSpeed;
    QLabel* Label3;
    QLineEdit* PositionXInch;
    QLineEdit* PositionYInch;
    QLabel* Label4;
    QTimer* Timer;  // position poll, 1000 ms
    QTimer* Timer1; // jog distance normalisation, 2000 ms

    // ---- fields
    bool FirstActivate = true;
    bool ReloadSettings = true;
    bool Slewing = false;
    std::string LastSlewSpeed;
    std::string LastJogDistance;

    // True when the jog settings are valid and a movement may be sent.
    bool ApplyJogSettings();

    // ---- handlers
    void FormCreate();
    void FormActivate();
    void FormShow();
    void TakeJoystick();
    void FormHide();
    void JogSlewCheckBoxClick();
    void UpButtonClick();
    void DownButtonClick();
    void LeftButtonClick();
    void RightButtonClick();
    void UpButtonMouseDown();
    void DownButtonMouseDown();
    void LeftButtonMouseDown();
    void RightButtonMouseDown();
    // Mouse-up of UpButton and DownButton; RightButtonMouseUp of Left and Right.
    void UpButtonMouseUp();
    void RightButtonMouseUp();
    void TimerTimer();
    void Timer1Timer();
    void JogDistanceChange();

    // Sends (or queues) the stop of every axis whose slew start went out,
    // unchecked.
    void StopSlews();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MakeComponents();
    void Jog(const char* command);
    void StartSlew(int axis, const char* sign);
    void EndSlew(int axis);
    // The axis's stop, sent now or queued behind the exchange in flight.
    void StopAxis(int axis);
    // A slew start went out on this axis (0 x, 1 y) and no stop since.
    bool slewStarted[2] = {false, false};
};

extern TJoystickFrm* JoystickFrm;

// A "move ... click OK" prompt of a window that records the head's place
// when it is answered: the jog window shows, and takes its input while the
// prompt and the modal windows under it are up, so that the head can be
// moved there; no conversation may be open. The prompt's OK is the caller's
// cue to read the corner.
void ShowJogPrompt(const std::string& text);
