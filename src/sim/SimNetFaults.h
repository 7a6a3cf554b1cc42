#pragma once
// Faults of the simulated cutter on the network, switched by the control
// lines "net crc N", "net dropack N", "net late N MS", "net bytewise
// on|off", "net cut N", "net refuse N" and "net off" (each N: every N-th,
// 0 off), and "net mute N" (the panel's N-th frame and its resends are
// neither answered nor taken; 0 off).
#include <string>

class TSimNetFaults {
public:
    // Applies a control line that begins "net"; "ok" or "error: ...".
    std::string Apply(const std::string& line);
    static bool IsNetControl(const std::string& line);

    // Each counts one event and tells whether the fault strikes it.
    bool CorruptFrame() { return Strikes(crcEvery, crcCount); }
    bool DropAck() { return Strikes(dropAckEvery, dropAckCount); }
    bool LateAnswer() { return Strikes(lateEvery, lateCount); }
    bool CutFrame() { return Strikes(cutEvery, cutCount); }
    bool RefuseFrame() { return Strikes(refuseEvery, refuseCount); }
    // The panel's frame of this sequence number goes unheard.
    bool MuteFrame(unsigned long sequence);

    long long crcEvery = 0;
    long long dropAckEvery = 0;
    long long lateEvery = 0;
    int lateMs = 300;
    long long cutEvery = 0;
    long long refuseEvery = 0;
    long long muteFrom = 0;
    bool bytewise = false;

private:
    static bool Strikes(long long every, long long& count);
    long long crcCount = 0;
    long long dropAckCount = 0;
    long long lateCount = 0;
    long long cutCount = 0;
    long long refuseCount = 0;
    long long muteCount = 0;
    long long mutedSequence = -1;
};
