/*
 * Carries text between the panel and the simulated cutter in checksummed frames, with one frame of
 * the cutter's in flight at a time. Receive feeds each byte either into the frame being collected
 * or, between frames, reads it as an ACK or NAK for the frame in flight or as the first byte of a
 * new frame. Send only queues text, and TakeOutput cuts the next frame from it once the one in
 * flight is acknowledged or given up, then hands over frames and answers together. Tick and
 * NextDue share the timers: a partial incoming frame is dropped and an unanswered frame is resent,
 * each after a time scaled to the frame's size. The fault object is asked at each point where a
 * fault can strike.
 */
#include "sim/SimFrames.h"

#include "sim/SimLoader.h"
#include "sim/SimNetFaults.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace {

constexpr unsigned char Ack = 0x06;
constexpr unsigned char Nak = 0x15;
// Bytes before the payload: code bytes 0 to 2, type at 3, payload length at 4-5, CRC at 6-7 and
// sequence at 8-11.
constexpr int Header = 12;
// A frame that is NAKed or timed out more than this many times is dropped without being delivered.
constexpr int GiveUpAfter = 20;

struct TSize {
    int size;
    unsigned char code;
};
constexpr TSize Sizes[] = {{80, 0xF0},   {256, 0xF3},  {512, 0xF6},
                           {1012, 0xF9}, {2012, 0xFC}, {4012, 0xFF}};

unsigned char CodeOf(int size) {
    for (const TSize& s : Sizes)
        if (s.size == size) return s.code;
    return 0;
}

// 400 µs a byte with a floor: 4012 bytes give 1,604,800 µs, while 80 bytes give 32 ms, so the
// floor wins.
std::chrono::microseconds Scaled(int size, std::chrono::microseconds least) {
    return std::max(std::chrono::microseconds(size * 400), least);
}

// Reads count bytes little-endian by taking the highest byte first and shifting it up, so bytes
// 0x34, 0x12 read as 0x1234.
unsigned Little(const std::string& bytes, size_t at, int count) {
    unsigned value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void PutLittle(std::string& bytes, size_t at, unsigned value, int count) {
    for (int i = 0; i < count; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

} // namespace

// Any of a frame's three header bytes (c, c-1, c-2) announces its size: 0xF1 lies within
// 0xF1..0xF3 and gives 256.
int SimFrameSizeOf(unsigned char first) {
    for (const TSize& s : Sizes)
        if (first + 2 >= s.code && first <= s.code) return s.size;
    return 0;
}

// Picks the smallest size strictly larger than the text, which need not hold all of it: 75 bytes
// pick 80, of which 68 carry payload, so 7 follow in a second frame; 5000 bytes pick 4012.
int SimFrameSizeFor(size_t remaining) {
    for (const TSize& s : Sizes)
        if (remaining < size_t(s.size)) return s.size;
    return Sizes[std::size(Sizes) - 1].size;
}

std::string SimBuildFrame(uint32_t sequence, const std::string& payload, int size) {
    // Zero-filled, so the filler and the CRC field are zero when the CRC is taken.
    std::string frame(size_t(size), '\0');
    const unsigned char code = CodeOf(size);
    frame[0] = char(code);
    frame[1] = char(code - 1);
    frame[2] = char(code - 2);
    frame[3] = 7;
    PutLittle(frame, 4, unsigned(payload.size()), 2);
    PutLittle(frame, 8, sequence, 4);
    frame.replace(Header, payload.size(), payload);
    // Taken last, over the frame with its CRC field still zero, which is how SimParseFrame checks
    // it.
    PutLittle(frame, 6, SimCrc16(frame), 2);
    return frame;
}

bool SimParseFrame(const std::string& frame, TSimFrame& parsed) {
    if (frame.size() < size_t(Header)) return false;
    std::string zeroed = frame;
    PutLittle(zeroed, 6, 0, 2);
    // The CRC is checked on a copy with the field zeroed, matching how SimBuildFrame took it.
    if (SimCrc16(zeroed) != Little(frame, 6, 2)) return false;
    const unsigned length = Little(frame, 4, 2);
    if (length > frame.size() - Header) return false;
    parsed.type = uint8_t(frame[3]);
    parsed.sequence = Little(frame, 8, 4);
    parsed.payload = frame.substr(Header, length);
    return true;
}

TSimFrameLink::TSimFrameLink(TSimNetFaults& faults) : faults(faults) {}

void TSimFrameLink::Receive(const std::string& bytes, TTime now, std::string& text) {
    Tick(now);
    for (char c : bytes)
        ReceiveByte(static_cast<unsigned char>(c), now, text);
}

void TSimFrameLink::ReceiveByte(unsigned char byte, TTime now, std::string& text) {
    // While a frame is being collected, every byte belongs to it, including ACK and NAK values,
    // until the announced size is reached.
    if (rxSize > 0) {
        rxFrame += char(byte);
        if (int(rxFrame.size()) == rxSize) FrameComplete(text, now);
        return;
    }
    if (byte == Ack && !txFrame.empty()) {
        txFrame.clear();
        txRetries = 0;
    } else if (byte == Nak && !txFrame.empty()) {
        ++resends;
        // On the 21st NAK the frame is dropped, and NextFrame may then start the next one.
        if (++txRetries > GiveUpAfter)
            txFrame.clear();
        else
            Transmit(now, false);
    } else if (int size = SimFrameSizeOf(byte)) {
        rxSize = size;
        rxFrame.assign(1, char(byte));
        rxStart = now;
    }
}

void TSimFrameLink::FrameComplete(std::string& text, TTime now) {
    TSimFrame frame;
    const bool good = SimParseFrame(rxFrame, frame);
    rxFrame.clear();
    rxSize = 0;
    // A refused frame is answered as a damaged one: nothing taken.
    if (!good || (frame.type == 7 && faults.RefuseFrame())) {
        Answer(char(Nak));
        return;
    }
    if (frame.type != 7) return;
    // A cutter gone silent: the frame is neither taken nor answered.
    if (faults.MuteFrame(frame.sequence)) return;
    // A sequence below the expected one is a resend that was already delivered; its text is
    // skipped, but it is still ACKed.
    if (frame.sequence >= rxExpected) {
        rxExpected = frame.sequence + 1;
        text += frame.payload;
        // The hold delays every answer and frame, not only this ACK, since TakeOutput gives
        // nothing before holdUntil.
        if (faults.LateAnswer()) holdUntil = now + std::chrono::milliseconds(faults.lateMs);
    }
    Answer(char(Ack)); // a duplicate too: its first ACK was lost
}

void TSimFrameLink::Answer(char answer) {
    if (answer == char(Ack) && faults.DropAck()) return;
    output += answer;
}

void TSimFrameLink::Send(const std::string& text) {
    pendingText += text;
}

void TSimFrameLink::NextFrame(TTime now) {
    // Stop and wait: nothing new goes out while a frame is in flight, and nothing at all once a
    // frame was cut.
    if (!txFrame.empty() || pendingText.empty() || cut) return;
    const int size = SimFrameSizeFor(pendingText.size());
    const size_t count = std::min(pendingText.size(), size_t(size - Header));
    txFrame = SimBuildFrame(txSequence++, pendingText.substr(0, count), size);
    pendingText.erase(0, count);
    txRetries = 0;
    Transmit(now, true);
}

void TSimFrameLink::Transmit(TTime now, bool first) {
    std::string frame = txFrame;
    // Faults strike only the first transmission; a flipped CRC byte makes the panel refuse the
    // frame, and the resend is intact.
    if (first && faults.CorruptFrame()) frame[6] = char(frame[6] ^ 0x5A);
    if (first && faults.CutFrame()) {
        // Half the frame goes out and the link then sends nothing more; txSent is left unchanged.
        output += frame.substr(0, frame.size() / 2);
        cut = true;
        return;
    }
    output += frame;
    // The resend timer counts from the time a held-back output can actually go out, not from now.
    txSent = std::max(now, holdUntil);
}

void TSimFrameLink::Tick(TTime now) {
    // A partial frame that outlasts its time is dropped, so a lost byte cannot swallow the start
    // of the next frame.
    if (rxSize > 0 && now - rxStart > Scaled(rxSize, 166667us)) {
        rxFrame.clear();
        rxSize = 0;
    }
    if (!txFrame.empty() && !cut && now - txSent > Scaled(int(txFrame.size()), 200ms)) {
        ++resends;
        if (++txRetries > GiveUpAfter)
            txFrame.clear();
        else
            Transmit(now, false);
    }
}

std::string TSimFrameLink::TakeOutput(TTime now) {
    NextFrame(now);
    if (now < holdUntil) return {};
    std::string taken;
    taken.swap(output);
    return taken;
}

TSimFrameLink::TTime TSimFrameLink::NextDue(TTime now) const {
    // At most 100 ms ahead even when nothing is timed; the added 1ms lands just past each strict
    // greater-than deadline in Tick.
    TTime due = now + 100ms;
    if (!output.empty() && holdUntil > now) due = std::min(due, holdUntil);
    if (!txFrame.empty() && !cut)
        due = std::min(due, txSent + Scaled(int(txFrame.size()), 200ms) + 1ms);
    if (rxSize > 0) due = std::min(due, rxStart + Scaled(rxSize, 166667us) + 1ms);
    return due;
}
