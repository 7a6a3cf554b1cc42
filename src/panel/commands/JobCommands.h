#pragma once
// The main window's diagnostics and job commands: the numbered diagnostics
// and calibration, the interconnect one-shots, the sensor loop, the
// amplifier status, the FO output, pause, continue and cancel of the running
// job, the calibration constants and the calibration square.
#include <memory>

class TMainFrmHook;
class TSerial;

class TJobCommands {
public:
    explicit TJobCommands(TMainFrmHook& main) : main(main) {}

    // The diagnostic of this number (2 is "Confidence Test 02").
    void RunDiagnostic(int number);
    // Calibrate 07 in its window, to the printer's picture when digitizing.
    void Calibrate(bool digitize);
    // The interconnect request of this row, from 0: Reset Service Loop
    // Sensor, Supply Motor Off, On, Takeup Motor Off, On, Set Rev2 high,
    // low, Get Board Rev, Dynamic Interconnect Present.
    void RunOneShot(int row);
    void PWMAmplifierStatus();
    void FOOutput();
    void PauseJob();
    void ContinueJob();
    void CancelJob();
    void ReadLoopSensors();
    void ReadCalibrationConstants();
    void CalibrationSquareOutput();

private:
    TMainFrmHook& main;
    // The loop runs now; a new start of it is ignored.
    bool SensorLoopActive = false;
    // What ends the sensor loop.
    bool SensorLoopGoesOn() const;
    // One round of the sensor loop; false when the loop is to end.
    bool ReadSensorRound();
};
