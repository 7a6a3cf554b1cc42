/*
 * Plays the cutter's loader as a byte-driven state machine: Enter starts it, Feed passes each line
 * byte to OnByte, which announces, opens an image on a file code plus ETB, and hands block bytes
 * to OnBlockByte until EOT. Each block is gathered until BlockComplete sees its full length, then
 * checked by BlockGood and answered with ACK or NAK as the faults allow. Tick refuses a stalled
 * block once NextDeadline passes. ApplyControl sets the faults and reports the images.
 */
#include "sim/SimLoader.h"

#include "platform/Clock.h"

#include <array>
#include <cstdint>

#include <cstdio>
#include <sstream>

namespace {

constexpr unsigned char SOH = 0x01, EOT = 0x04, ENQ = 0x05, ACK = 0x06, NAK = 0x15, ETB = 0x17,
                        Leave = 0x1F, Escape = 0x5C;
// Data bytes per block: small blocks end in a one-byte sum, big ones in a two-byte CRC whose bytes
// may be escaped.
constexpr size_t SmallData = 128, BigData = 3968;
constexpr int FileCodes[] = {0x0E, 0x0F, 0x12, 0x14};

bool IsFileCode(unsigned char byte) {
    for (int code : FileCodes)
        if (byte == code) return true;
    return false;
}

} // namespace

const char* const TSimLoader::Greeting = "cutter-sim loader 1.0\r\n";

// Table-driven CRC with the reflected polynomial 0xA001 and start value 0; the function-local
// static builds the table on the first call only.
unsigned SimCrc16(const std::string& bytes) {
    // The bit-wise rule, run once per byte value: every network frame is
    // checked, and the sim must keep up with the panel's bulk rate.
    static const auto table = [] {
        std::array<uint16_t, 256> made{};
        for (unsigned value = 0; value < 256; ++value) {
            unsigned crc = value;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
            made[value] = uint16_t(crc);
        }
        return made;
    }();
    unsigned crc = 0;
    for (unsigned char byte : bytes)
        crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
    return crc & 0xFFFF;
}

bool TSimLoader::IsLoadCommand(const std::string& message) {
    return message == "\x1b.cload38400;1:";
}

std::string TSimLoader::Announce() {
    if (faults.NoEnq || faults.Chatty) return "";
    // With a delay the garbage goes out now, but the ENQ is only counted in heldEnqs, so whoever
    // drives the line must send it later.
    if (faults.EnqDelayMs > 0) {
        ++heldEnqs;
        return faults.GarbageBeforeEnq;
    }
    return faults.GarbageBeforeEnq + char(ENQ);
}

std::string TSimLoader::Enter() {
    state = TState::Announced;
    previous = 0;
    return Greeting + Announce();
}

std::string TSimLoader::Feed(const char* bytes, size_t count, size_t* consumed) {
    std::string out = Tick();
    size_t i = 0;
    // Stops at the byte that leaves the loader, so the caller can route the remaining bytes
    // elsewhere.
    for (; i < count && Active(); ++i)
        OnByte(static_cast<unsigned char>(bytes[i]), out);
    if (consumed) *consumed = i;
    lastByte = GetClock().Steady();
    return out;
}

std::optional<std::chrono::steady_clock::time_point> TSimLoader::NextDeadline() const {
    if (state != TState::InBlock) return std::nullopt;
    return lastByte + BlockTimeout;
}

std::string TSimLoader::Tick() {
    const auto deadline = NextDeadline();
    if (!deadline || GetClock().Steady() < *deadline) return "";
    // A timed-out block is thrown away and the loader waits for a fresh SOH; the refusal is
    // counted even when Silent holds back the NAK.
    state = TState::Receiving;
    previous = 0;
    ++blocksRefused;
    return faults.Silent ? "" : std::string(1, char(NAK));
}

void TSimLoader::OnByte(unsigned char byte, std::string& out) {
    if (state == TState::InBlock) return OnBlockByte(byte, out);
    // After EOT, any byte other than EOT announces at once and is then read as in Announced; a
    // second EOT reaches the AfterEot case below and also re-announces.
    if (state == TState::AfterEot && byte != EOT) {
        state = TState::Announced;
        out += Announce();
    }
    const unsigned char before = previous;
    previous = byte;
    if (byte == Leave && before == Leave) {
        state = TState::Off;
        return;
    }
    switch (state) {
    case TState::Announced:
        // A file code followed by ETB opens a new image; for example 0x0E then 0x17 sets code
        // 0x0E, and the NAK asks for the first block.
        if (byte == ETB && IsFileCode(before)) {
            code = before;
            image = {code, "", 0};
            expected = 1;
            lastGood = 0;
            sequence = 0;
            nakked = 0;
            state = TState::Receiving;
            out += char(NAK);
        } else if (byte == ETB && before != ETB) {
            out += Announce(); // a flush: the panel waits for a new ENQ
        }
        break;
    case TState::Receiving:
        if (byte == SOH) {
            block.assign(1, char(SOH));
            state = TState::InBlock;
        } else if (byte == EOT) {
            images.push_back(image);
            state = TState::AfterEot;
        } else if (byte == ETB) {
            state = TState::Announced;
            out += Announce();
        }
        break;
    case TState::AfterEot:
        state = TState::Announced;
        out += Announce();
        break;
    default:
        break;
    }
}

bool TSimLoader::BlockComplete() const {
    // A small block is SOH, number, complement, 128 data bytes and the sum: 132 bytes. A big block
    // is 3 + 3968 bytes, then two CRC bytes of one or two bytes each, then CR LF: 3975 bytes
    // unescaped, 3977 with both escaped.
    if (faults.SmallBlocks) return block.size() == 3 + SmallData + 1;
    size_t at = 3 + BigData;
    for (int crcByte = 0; crcByte < 2; ++crcByte) {
        if (block.size() <= at) return false;
        at += static_cast<unsigned char>(block[at]) == Escape ? 2 : 1;
    }
    return block.size() == at + 2;
}

bool TSimLoader::BlockGood() const {
    const auto number = static_cast<unsigned char>(block[1]);
    // The third byte must be the number's complement, e.g. 248 for block 7.
    if (static_cast<unsigned char>(block[2]) != 255 - number) return false;
    const size_t size = faults.SmallBlocks ? SmallData : BigData;
    const std::string data = block.substr(3, size);
    if (faults.SmallBlocks) {
        unsigned sum = 0;
        for (unsigned char c : data)
            sum += c;
        return static_cast<unsigned char>(block.back()) == (sum & 0xFF);
    }
    size_t at = 3 + size;
    unsigned crc[2];
    for (unsigned& part : crc) {
        part = static_cast<unsigned char>(block[at++]);
        if (part == Escape) part = static_cast<unsigned char>(block[at++]) - 0x20;
    }
    if (block.substr(at) != "\r\n") return false;
    return (crc[0] | crc[1] << 8) == SimCrc16(data);
}

void TSimLoader::OnBlockByte(unsigned char byte, std::string& out) {
    block += char(byte);
    if (!BlockComplete()) return;
    state = TState::Receiving;
    previous = 0;
    const int number = static_cast<unsigned char>(block[1]);
    // A resend of the block last accepted is ACKed again without adding its data; the lastGood
    // check stops a block from counting as a duplicate before any acceptance.
    const bool duplicate = lastGood != 0 && number == (lastGood & 0xFF);
    if (!duplicate && number == (expected & 0xFF)) ++sequence;
    bool good = BlockGood() && (duplicate || number == (expected & 0xFF));
    // The NakBlock fault refuses the k-th new block NakTimes times, stepping sequence back so each
    // resend is counted as the same k: NakBlock 3 with NakTimes 2 gives NAK, NAK, then ACK.
    if (good && !duplicate && sequence == faults.NakBlock && nakked < faults.NakTimes) {
        ++nakked;
        --sequence;
        good = false;
    }
    if (!good) {
        ++blocksRefused;
        if (!faults.Silent) out += char(NAK);
        return;
    }
    if (!duplicate) {
        image.Data += block.substr(3, faults.SmallBlocks ? SmallData : BigData);
        ++image.Blocks;
        ++blocksAccepted;
        lastGood = expected;
        ++expected;
        // This skips the wire numbers 0xFF and 0x00: after block 254 is accepted, expected becomes
        // 255, is lifted to 257, and the next block goes as 0x01.
        if (!faults.SmallBlocks && (expected & 0xFF) == 0xFF) expected += 2;
    }
    if (!faults.Silent) out += char(ACK);
}

bool TSimLoader::ApplyControl(const std::string& line, std::string& answer) {
    std::istringstream words(line);
    std::string word, what;
    words >> word >> what;
    if (word != "loader") return false;
    answer = "ok";
    if (what == "no-enq") {
        faults.NoEnq = true;
    } else if (what == "garbage") {
        std::getline(words >> std::ws, faults.GarbageBeforeEnq);
    } else if (what == "nak") {
        if (!(words >> faults.NakBlock >> faults.NakTimes)) answer = "error: loader nak K M";
    } else if (what == "silent") {
        faults.Silent = true;
    } else if (what == "small") {
        faults.SmallBlocks = true;
    } else if (what == "enq-delay") {
        if (!(words >> faults.EnqDelayMs) || faults.EnqDelayMs < 0)
            answer = "error: loader enq-delay MS";
    } else if (what == "chatty") {
        faults.Chatty = true;
    } else if (what == "off") {
        // Clears every fault but keeps the received images and the block counters.
        faults = TFaults{};
    } else if (what == "images") {
        answer = ImagesText() + "refused " + std::to_string(blocksRefused);
    } else {
        answer = "error: unknown loader switch " + what;
    }
    return true;
}

std::string TSimLoader::ImagesText() const {
    std::string text;
    for (const TImage& received : images) {
        char line[96];
        std::snprintf(line, sizeof line, "image %02x %zu bytes crc %u blocks %d; ", received.Code,
                      received.Data.size(), SimCrc16(received.Data), received.Blocks);
        text += line;
    }
    return text;
}
