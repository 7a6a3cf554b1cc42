/*
 * Turns the cutter's binary position stream into tab-separated lines of a capture file.
 * TReadmotor's thread reads the port in blocks of up to ReadSize bytes and hands each non-empty
 * reply to TPositionDecoder. The decoder keeps its state across reads, unescapes eight bytes into
 * two little-endian 32-bit values, checks the CR and LF framing and the position limit, and
 * appends each good pair to TCaptureFile under FileLock. Start marks the port's stream busy, and
 * both Stop and the thread's own end clear it.
 */
#include "panel/core/MotorCapture.h"

#include "link/MainLink.h"
#include "link/serial.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace {

constexpr char Header[] = "xs\tys\r\n";

} // namespace

// ---- the output file

bool TCaptureFile::Create(const std::string& path, std::string* error) {
    std::lock_guard g(FileLock);
    if (!file.Open(path, error)) return false;
    file.Append(Header);
    target = path;
    return true;
}

void TCaptureFile::WriteLine(int32_t x, int32_t y) {
    char line[32];
    // Each number gets at most 12 chars, and an int32 needs 11 as in -2147483648. With the tab, CR
    // and LF the line stays within 27 of the 32 bytes.
    char* end = std::to_chars(line, line + 12, x).ptr;
    *end++ = '\t';
    end = std::to_chars(end, end + 12, y).ptr;
    *end++ = '\r';
    *end++ = '\n';
    std::lock_guard g(FileLock);
    file.Append(std::string_view(line, size_t(end - line)));
}

bool TCaptureFile::Commit(std::string* error) {
    std::lock_guard g(FileLock);
    if (!file.IsOpen()) {
        if (error) *error = std::string("no collection file: ") + std::strerror(EBADF);
        return false;
    }
    return file.Commit(error);
}

bool TCaptureFile::IsOpen() {
    std::lock_guard g(FileLock);
    return file.IsOpen();
}

// ---- the decoder

void TPositionDecoder::Reset() {
    ParseState = OutOfStep;
    Escape = false;
    for (auto* counter :
         {&PointsCollected, &OutOfSyncCount, &NoLineFeedCount, &NoReturnCount, &OutOfLimitCount})
        counter->store(0);
}

void TPositionDecoder::Feed(std::string_view bytes) {
    for (char c : bytes)
        Feed(static_cast<unsigned char>(c));
}

int32_t TPositionDecoder::Value(int offset) const {
    // Little-endian. Offset 0 reads x from RecordBytes 0 to 3 and offset 4 reads y from 4 to 7;
    // bytes 01 02 00 00 give 513.
    const uint32_t v = uint32_t(RecordBytes[offset]) | uint32_t(RecordBytes[offset + 1]) << 8 |
                       uint32_t(RecordBytes[offset + 2]) << 16 |
                       uint32_t(RecordBytes[offset + 3]) << 24;
    return int32_t(v);
}

void TPositionDecoder::RecordEnd(unsigned char byte) {
    if (byte != '\r') {
        ParseState = OutOfStep;
        Count(NoReturnCount);
        return;
    }
    const int32_t x = Value(0);
    const int32_t y = Value(4);
    const auto within = [this](int32_t v) { return v >= -PositionLimit && v <= PositionLimit; };
    if (!within(x) || !within(y)) {
        ParseState = OutOfStep;
        Count(OutOfLimitCount);
        return;
    }
    if (file) file->WriteLine(x, y);
    ParseState = 9;
    Count(PointsCollected);
}

void TPositionDecoder::Feed(unsigned char byte) {
    // States 0 to 7 collect the eight data bytes. A backslash is not stored but marks the next
    // byte, which is stored less 32, so an escaped 44 is kept as 12.
    if (ParseState < 8) {
        if (Escape) {
            RecordBytes[ParseState++] = static_cast<unsigned char>(byte - 32);
            Escape = false;
        } else if (byte == '\\') {
            Escape = true;
        } else {
            RecordBytes[ParseState++] = byte;
        }
        return;
    }
    switch (ParseState) {
    case 8:
        RecordEnd(byte);
        break;
    case 9:
        if (byte == '\n') {
            ParseState = 0;
        } else {
            ParseState = OutOfStep;
            Count(NoLineFeedCount);
        }
        break;
    default:
        // Out of step, every byte counts as out of sync until a CR, then the LF check in state 9
        // resumes decoding at the following record.
        if (byte == '\r') ParseState = 9;
        Count(OutOfSyncCount);
    }
}

// ---- the reader

TReadmotor::TReadmotor(std::shared_ptr<TSerial> p, TMainLink* l, TPositionDecoder& d)
    : port(std::move(p)), link(l), decoder(d) {}

TReadmotor::~TReadmotor() {
    Stop();
}

void TReadmotor::Start() {
    // A second Start while the thread runs, or one with no port, does nothing.
    if (thread.joinable() || !port) return;
    terminated = false;
    finished = false;
    // Marked before the thread exists, so no other reading exchange can start in between.
    port->stream_busy = true;
    thread = std::thread([this] { Execute(); });
}

void TReadmotor::Stop() {
    if (!thread.joinable()) return;
    terminated = true;
    port->wake();
    thread.join();
    port->stream_busy = false;
}

bool TReadmotor::KeepReading() const {
    if (terminated.load()) return false;
    // With no main link, only Stop ends the reading.
    if (!link) return true;
    return !link->Closing.load() && link->IsComPort(port.get());
}

bool TReadmotor::PortLost() const {
    if (port->is_none() || !port->is_open.load()) return true;
    return link && !link->IsComPort(port.get());
}

void TReadmotor::Execute() {
    TSerial::set_stream_reader(&terminated);
    std::string reply;
    while (KeepReading()) {
        const uint64_t seen = port->wake_generation();
        port->read_reply(ReadSize, reply);
        if (!reply.empty()) {
            bytesRead.fetch_add(int64_t(reply.size()));
            // A non-empty read goes straight on to the next read, with no pause.
            decoder.Feed(reply);
            continue;
        }
        // A port that returns at once ("none", closed, another object)
        // would spin the reader and fill the log; a cancel request ends a
        // read at once too, so the next one waits for input first.
        if (PortLost()) break;
        port->pause(seen, EmptyReadPause);
    }
    // Lost only when the loop ended neither by Stop nor by the main window closing, and the port
    // is gone, closed or no longer the link's.
    lost = !terminated.load() && !(link && link->Closing.load()) && PortLost();
    // Nothing reads the stream any more: other conversations may again.
    port->stream_busy = false;
    TSerial::set_stream_reader(nullptr);
    finished = true;
}
