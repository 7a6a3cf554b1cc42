#pragma once
// The service-tool side of the simulated cutter: the motor-position stream
// ("ec32770" to "ec32771"), the memory dump, the line sensor's reflectance
// and the spare inputs, each by a documented rule, with the control lines
// that shape them.
#include "sim/SimMotorPlot.h"
#include "sim/SimOutput.h"

#include <cstdint>
#include <optional>
#include <string>

class TSimCutter;
class TSimFaults;
struct TSimCall;
struct TSimWords;
struct TSimPlotterCommand;

// "stream records N [rate R] [garbage G] [nolf K] [nocr K] [limit K]":
// N records numbered from 1, R a second (0: as fast as the line takes
// them), G noise bytes first, the K-th record without its LF, without its
// CR or with X beyond the limit (0: none).
struct TSimStreamPlan {
    long long records = 0;
    long long rate = 0;
    long long garbage = 0;
    long long nolf = 0;
    long long nocr = 0;
    long long limit = 0;
};

struct TSimService {
    TSimStreamPlan stream;
    bool streaming = false; // between "ec32770" and "ec32771"
    long long dumpStopAfter = -1;
    bool dumpXonXoff = false;
    bool lineSet = false;
    long long lineX = 0, lineY = 0, lineWidth = 0;
    std::optional<long long> spareAnswer;
    TSimMotorPlot motorPlot;
};

// Record k of the stream: X = (k x 2573 + 19) mod 30480000 and
// Y = -((k x 4444 + 17) mod 30480000), so that the value bytes run through
// 0x00, 0x0A, 0x0D, 0x11, 0x13 and 0x5C.
int32_t SimStreamX(long long k);
int32_t SimStreamY(long long k);
// The bytes of record k under the plan: the values little-endian, the
// bytes 0x00, 0x0A, 0x0D, 0x11, 0x13 and 0x5C as 0x5C and the byte + 0x20,
// then CR LF (one left out for a faulty record).
std::string SimStreamRecord(const TSimStreamPlan& plan, long long k);
// The noise of "garbage": no CR among it.
std::string SimStreamGarbage(long long count);
// What a correct decoder ends with after the whole stream: "points P
// outofsync S lf L cr C bad B", and the capture file it writes.
std::string SimStreamExpected(const TSimStreamPlan& plan, std::string* file = nullptr);

// The word at an address: a x 2654435761 (mod 2^32); without xonxoff every
// byte 0x11 or 0x13 of it becomes 0x12, with it bytes 1 and 2 are 0x13 and
// 0x11.
uint32_t SimDumpWord(uint32_t address, bool xonxoff);
// Records of four words from start (each word 4 further on), the record's
// number (mod 256, treated as a word byte) and LF; at most stopAfter of
// them when that is 0 or more.
std::string SimDumpRecords(uint32_t start, long long words, long long stopAfter, bool xonxoff);

// The reflectance at an intensity: intensity x 200 / 512, a tenth of that
// where the head lies within width / 2 of the line on either axis.
long long SimReflectance(const TSimService& service, long long x, long long y, long long intensity);
// The spare input byte of an output word: by its mux bits (0x1000, 0x2000)
// 0x10, 0x98, 0x8C or 0x1C; without MuxAmp (0x8000) 0x14.
long long SimSpareInput(long long word);

// The plotter mnemonic EC: 32770 starts the position stream, 32771 ends
// it with an empty line; 32760 to 32767 are the plot's (SimMotorPlot.h).
TSimPieces SimEcMnemonic(TSimCutter& cutter, const TSimPlotterCommand& command);
// The dot-commands.
TSimPieces SimDumpMem(TSimCutter& cutter, const TSimCall& call);
TSimPieces SimInterline(TSimCutter& cutter, const TSimCall& call);
TSimPieces SimSpareOut(TSimCutter& cutter, const TSimCall& call);
// The control lines "stream", "dump", "line" and "spare".
std::string SimStreamControl(TSimFaults& faults, TSimCutter& cutter, const TSimWords& words);
std::string SimDumpControl(TSimFaults& faults, TSimCutter& cutter, const TSimWords& words);
std::string SimLineControl(TSimFaults& faults, TSimCutter& cutter, const TSimWords& words);
std::string SimSpareControl(TSimFaults& faults, TSimCutter& cutter, const TSimWords& words);
