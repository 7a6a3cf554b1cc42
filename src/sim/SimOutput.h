#pragma once
// What the simulated cutter sends: pieces of output, each due some time
// after the message that asked for it, and the one schedule from which the
// pty and the network side take what is due.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using TSimTime = std::chrono::steady_clock::time_point;
using TSimDelay = std::chrono::microseconds;

struct TSimPiece {
    std::string bytes;
    TSimDelay delay{}; // from the moment the message is answered
    // A reply line: CR LF appended, and the line faults (silence, slow,
    // garbage, over-long) apply. Unframed pieces go as they are.
    bool framed = true;
};
using TSimPieces = std::vector<TSimPiece>;

// One reply line.
TSimPieces SimLine(const std::string& text, TSimDelay delay = {});
// Raw bytes: a binary record, a screen of terminal text.
TSimPieces SimRaw(const std::string& bytes, TSimDelay delay = {});
// One piece per record, the first after delay, then one every interval.
TSimPieces SimAtRate(const std::vector<std::string>& records, TSimDelay interval,
                     bool framed = false, TSimDelay delay = {});

// Produces record index (from 0) of a stream; nothing ends the stream. It
// must not start or stop streams itself.
using TSimStreamSource = std::function<std::optional<std::string>(long long index)>;

// Pieces due at a time, in the order of their due times (list order where
// equal), and streams of unframed records produced as they fall due.
class TSimSchedule {
public:
    void Queue(const TSimPieces& pieces, TSimTime now);
    // Starts (or restarts) the stream of this name: record 0 at once, then
    // one every interval (zero: as fast as the line takes them).
    void StartStream(const std::string& name, TSimDelay interval, TSimStreamSource source);
    void StopStream(const std::string& name);
    bool Streaming(const std::string& name) const;
    // Every queued piece due at now, then stream records due, these up to
    // about room bytes so a stream at full speed never outruns the line.
    TSimPieces TakeDue(TSimTime now, size_t room);
    // When something next falls due; nothing when all is quiet.
    std::optional<TSimTime> NextDue() const;

private:
    struct TStream {
        TSimDelay interval{};
        TSimStreamSource source;
        TSimTime start{};
        long long next = 0;
        bool started = false;
    };
    TSimTime StreamDue(const TStream& stream) const;

    std::multimap<TSimTime, TSimPiece> pieces;
    std::map<std::string, TStream> streams;
};
