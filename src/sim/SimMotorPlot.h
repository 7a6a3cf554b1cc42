#pragma once
// The recorded motor positions the plot asks for: "ec" k ";" with k from
// 32760 to 32767 answers CR LF and records of four int32 (least significant
// byte first) each followed by CR LF, the bytes 0x00, 0x0A, 0x0D, 0x11, 0x13
// and 0x5C sent as 0x5C and the byte + 0x20.
#include "sim/SimOutput.h"

#include <cstdint>
#include <string>

class TSimCutter;
class TSimFaults;
struct TSimWords;

constexpr long long SimMotorFirstRequest = 32760;
constexpr long long SimMotorLastRequest = 32767;
// A reply's records as the panel takes them at most.
constexpr long long SimMotorReplyRecords = 1024;

struct TSimMotorPlot {
    long long records = SimMotorReplyRecords; // per reply ("motor records N")
};

struct TSimMotorRecord {
    int32_t A = 0, B = 0, C = 0, D = 0;
};

// Record g (from 1, counted over the replies in order): A = (g x 7919 + 13)
// mod 30480000 + 1, but 0 for every 16th record; B = -((g x 4447 + 29) mod
// 30480000 + 1); C = A + g mod 7 - 3; D = B + g mod 5 - 2.
TSimMotorRecord SimMotorRecord(long long g);
// The reply to request k: the first reply's last record is cut short (its
// first 8 data bytes, then CR LF).
std::string SimMotorReply(const TSimMotorPlot& plot, long long request);
// The records of the eight replies with A and B not 0, among the first 1024
// complete ones of each: what a correct plot shows.
long long SimMotorExpected(const TSimMotorPlot& plot);

// The EC mnemonic's requests of the plot; false for other numbers.
bool SimMotorRequest(TSimCutter& cutter, double request, TSimPieces& answer);
// The control lines "motor records N" and "motor expect".
std::string SimMotorControl(TSimFaults& faults, TSimCutter& cutter, const TSimWords& words);
