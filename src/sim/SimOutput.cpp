/*
 * Builds lists of output pieces and keeps the schedule that hands them out. Queued pieces wait in
 * a time-ordered map until due, while named streams produce one record per interval from their
 * source. The caller queues each answer at the moment it is given, then calls TakeDue to learn
 * what to send and NextDue to learn when to look again.
 */
#include "sim/SimOutput.h"

TSimPieces SimLine(const std::string& text, TSimDelay delay) {
    return {{text, delay, true}};
}

TSimPieces SimRaw(const std::string& bytes, TSimDelay delay) {
    return {{bytes, delay, false}};
}

TSimPieces SimAtRate(const std::vector<std::string>& records, TSimDelay interval, bool framed,
                     TSimDelay delay) {
    TSimPieces out;
    out.reserve(records.size());
    // With delay 5 ms and interval 10 ms, the pieces fall due at 5, 15 and 25 ms.
    for (size_t i = 0; i < records.size(); ++i)
        out.push_back({records[i], delay + interval * long(i), framed});
    return out;
}

void TSimSchedule::Queue(const TSimPieces& list, TSimTime now) {
    // A multimap places equal times after those already there, which keeps list order.
    for (const TSimPiece& piece : list)
        pieces.emplace(now + piece.delay, piece);
}

void TSimSchedule::StartStream(const std::string& name, TSimDelay interval,
                               TSimStreamSource source) {
    // Assigns a fresh stream, so a restart begins again at record 0.
    streams[name] = {interval, std::move(source)};
}

void TSimSchedule::StopStream(const std::string& name) {
    streams.erase(name);
}

bool TSimSchedule::Streaming(const std::string& name) const {
    return streams.count(name) != 0;
}

TSimTime TSimSchedule::StreamDue(const TStream& stream) const {
    return stream.start + stream.interval * stream.next;
}

TSimPieces TSimSchedule::TakeDue(TSimTime now, size_t room) {
    TSimPieces due;
    // Takes the upper bound, so pieces due exactly at now are taken.
    auto end = pieces.upper_bound(now);
    for (auto it = pieces.begin(); it != end; ++it)
        due.push_back(std::move(it->second));
    pieces.erase(pieces.begin(), end);
    size_t taken = 0;
    for (auto it = streams.begin(); it != streams.end();) {
        TStream& stream = it->second;
        if (!stream.started) {
            stream.started = true;
            // A stream's clock starts at the first TakeDue after it was started, so record 0 is
            // due at once.
            stream.start = now;
        }
        bool ended = false;
        // Room is one budget shared by all streams and checked before each record, so the last
        // record taken may overrun it. With a zero interval every record is due, and only room or
        // the source's end stops the loop.
        while (taken < room && StreamDue(stream) <= now) {
            std::optional<std::string> record = stream.source(stream.next++);
            if (!record) {
                ended = true;
                break;
            }
            taken += record->size();
            due.push_back({std::move(*record), {}, false});
        }
        it = ended ? streams.erase(it) : std::next(it);
    }
    return due;
}

std::optional<TSimTime> TSimSchedule::NextDue() const {
    std::optional<TSimTime> next;
    if (!pieces.empty()) next = pieces.begin()->first;
    for (const auto& [name, stream] : streams) {
        // A stream not yet started reports the clock's zero time, earlier than anything queued, so
        // the caller takes due at once.
        TSimTime due = stream.started ? StreamDue(stream) : TSimTime{};
        if (!next || due < *next) next = due;
    }
    return next;
}
