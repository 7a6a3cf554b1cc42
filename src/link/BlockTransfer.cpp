/*
 * Sends an image to the loader in numbered blocks. The sender waits up to 5 s for a NAK, then
 * builds each block with BuildBlock. send_block sends a block up to ten times until
 * read_block_answer yields ACK, and two EOTs follow once the position passes the image's end.
 * TTransferRun stops the USB rescan timer for the whole run and, on every return, hides the shared
 * progress and restarts the timer. The helpers return -2 when the port is abandoned, and
 * send_blocks reports that as TransferNoAckAtEof.
 */
#include "link/BlockTransfer.h"

#include "link/serial.h"
#include "link/usbdevs.h"
#include "platform/Clock.h"
#include "shared/LogOutput.h"
#include "shared/utils.h"

#include <algorithm>
#include <cstdio>

// Indexed by the TransferResult value.
const char* const TransferResultNames[5] = {"Success", "No Nak Received", "No Ack", "No Ack at EOF",
                                            "No Enq received"};

using namespace BlockBytes;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto NakWait = std::chrono::seconds(5);
constexpr auto DrainRound = std::chrono::milliseconds(50);
constexpr auto AnswerRound = std::chrono::milliseconds(1);
// The rate counts from 0.00001 day before the NAK.
constexpr auto RateHeadStart = std::chrono::milliseconds(864);
constexpr int Tries = 10;

Clock::time_point Now() {
    return GetClock().Steady();
}

Clock::duration DaysToDuration(double days) {
    // ack_timeout counts in days, so 0.00005 becomes 4.32 s.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(days * 86400));
}

void Log(const std::string& text) {
    GetLog()->Write(text, true, true);
}

// "ss.zzz" of a span.
std::string SecondsText(Clock::duration span) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    char text[32];
    // Seconds are taken modulo 100: 123456 ms gives "23.456".
    std::snprintf(text, sizeof text, "%02lld.%03lld", (ms / 1000) % 100, ms % 1000);
    return text;
}

bool EscapedCrcByte(uint8_t byte) {
    // The bytes that may not go out raw: 0x00, XON 0x11, XOFF 0x13, and the escape byte itself.
    return byte == 0x00 || byte == 0x11 || byte == 0x13 || byte == Escape;
}

} // namespace

int NextBlockNumber(int number, bool big) {
    ++number;
    // In big mode, 254 is followed by 257, because 255 would have low byte 0xFF and 256 would have
    // low byte 0x00. As a result, big blocks never carry 0xFF or 0x00 in the number byte.
    if (big && (number & 0xFF) == 0xFF) number += 2;
    return number;
}

std::string EscapeCrcByte(uint8_t byte) {
    if (!EscapedCrcByte(byte)) return std::string(1, char(byte));
    // An escaped byte goes out raised by 0x20: 0x13 becomes 0x5C 0x33.
    return std::string{char(Escape), char(byte + 0x20)};
}

std::string BuildBlock(const std::string& image, size_t position, int number, bool big,
                       unsigned* check) {
    const size_t size = big ? BigBlockSize : SmallBlockSize;
    // A position at or past the end yields a block of padding only; a short tail is padded up to
    // the full size.
    std::string data = position < image.size() ? image.substr(position, size) : std::string();
    data.resize(size, char(Padding));
    const auto low = static_cast<unsigned char>(number & 0xFF);
    // The header is SOH, the low byte of the number, then 255 minus that byte.
    std::string block{char(SOH), char(low), char(255 - low)};
    block += data;
    if (big) {
        const uint16_t crc = GetCrc().Calculate(data);
        block += EscapeCrcByte(crc & 0xFF);
        // The CRC goes low byte first; because of escaping, a big block is 3 + 3968 + 2 to 4 + 2
        // bytes long.
        block += EscapeCrcByte(crc >> 8);
        block += "\r\n";
        if (check) *check = crc;
    } else {
        unsigned sum = 0;
        for (unsigned char c : data)
            sum += c;
        // The check is the low 8 bits of the sum of the data bytes.
        block += char(sum & 0xFF);
        if (check) *check = sum & 0xFF;
    }
    return block;
}

namespace {

// The state of one send_blocks: what the exit must undo.
class TTransferRun {
public:
    TTransferRun() {
        if (TUsbList* list = UsbListIfMade()) list->RescanTimer.Stop();
    }
    ~TTransferRun() {
        if (progress) progress->Hide();
        if (TUsbList* list = UsbListIfMade()) list->RescanTimer.Start();
    }
    void ShowProgress(const std::string& caption) {
        TMainLink* link = GetMainLink();
        progress = link ? link->SharedProgress() : nullptr;
        if (!progress) return;
        progress->SetCaption(caption);
        progress->SetProgress(0);
        progress->Show();
    }
    TLinkProgress* progress = nullptr;
};

} // namespace

TransferResult TSerial::send_blocks(const std::string& image, const std::string& caption) {
    const auto self = hold();
    TTransferRun run;
    const bool big = big_blocks;
    // Progress is redrawn for every big block but only for every tenth small one.
    const int period = big ? 1 : 10;
    if (image.empty()) return TransferNoAckAtEof;

    run.ShowProgress(caption);
    ensure_open();
    TraceLink(TraceEvent::STTXModem, 0, "");
    // Output still queued is written out first, pausing up to 50 ms between writes, so nothing is
    // queued when the wait for NAK starts.
    while (has_output()) {
        const uint64_t seen = wake_generation();
        write_comm();
        if (abandoned()) return TransferNoAckAtEof;
        pause(seen, DrainRound);
    }
    if (!wait_for_nak()) return abandoned() ? TransferNoAckAtEof : TransferNoNak;

    ensure_open();
    drain_input();
    // Starts at 0, so the first block sent is number 1.
    block_number = 0;
    size_t position = 0;
    nak_count = 0;
    size_t rateCount = 0;
    const auto rateStart = Now() - RateHeadStart;
    TraceLink(TraceEvent::STTXrec, 0, "");
    for (;;) {
        if (abandoned()) return TransferNoAckAtEof;
        block_number = NextBlockNumber(block_number, big);
        unsigned check = 0;
        const std::string block = BuildBlock(image, position, block_number, big, &check);
        // The position moves by a full block, even past a short tail. With a 256-byte image in
        // small mode, the position is 256 after block 2, which is not past the end, so block 3,
        // all padding, is sent before EOT.
        position += big ? BigBlockSize : SmallBlockSize;
        Log("rec " + std::to_string(block_number) + (big ? " crc " : " cksum ") +
            std::to_string(check));
        rateCount += block.size();
        if (run.progress && block_number % period == 0) {
            // The rate is bytes sent so far per elapsed millisecond, times 1000.
            const double ms = std::chrono::duration<double, std::milli>(Now() - rateStart).count();
            run.progress->SetProgress(std::min(1.0, double(position) / double(image.size())));
            run.progress->SetCaption(caption + " " + FloatToTextF(0, rateCount / ms * 1000) +
                                     " b/s " + std::to_string(block_number) + " block");
        }
        bool acknowledged = false;
        // Any answer other than ACK, whether a NAK, a stray byte or -1 on timeout, sends the same
        // block again.
        for (int attempt = 0; attempt < Tries && !acknowledged; ++attempt) {
            const int answer = send_block(block);
            if (answer == -2) return TransferNoAckAtEof;
            acknowledged = answer == ACK;
        }
        if (!acknowledged) {
            // Unanswered after ten tries: one CAN for each byte of the block is sent, and the
            // transfer gives up.
            for (size_t i = 0; i < block.size(); ++i)
                output_queue.put(CAN);
            write_comm();
            return TransferNoAckAtEof;
        }
        TraceLink(TraceEvent::STAck, block_number, "");
        if (position > image.size()) {
            // The two EOTs are queued and written without waiting for any answer.
            output_queue.put(EOT);
            output_queue.put(EOT);
            write_comm();
            return TransferSuccess;
        }
    }
}

bool TSerial::wait_for_nak() {
    TraceLink(TraceEvent::STWaitNAK, 0, "");
    const auto start = Now();
    for (;;) {
        ProcessMessages();
        if (abandoned()) return false;
        if (big_blocks) read_comm();
        // The generation is taken before the get and passed to pause, so pause can notice a wake
        // that comes after this look at the queue.
        const uint64_t seen = wake_generation();
        const int byte = input_queue.get();
        if (byte == NAK) return true;
        if (byte >= 0) {
            // The loader's greeting shows in the terminal.
            TraceLink(TraceEvent::STWaitNAK, byte, "");
            terminal_char(byte);
        }
        // Counted from the start whatever arrives: a chatty loader ends the wait too.
        if (Now() - start > NakWait) return false;
        if (byte < 0) pause(seen, AnswerRound);
    }
}

int TSerial::send_block(const std::string& block) {
    if (abandoned()) return -2;
    const auto sent = Now();
    Log("send rec " + std::to_string(block_number));
    sending = true;
    for (unsigned char byte : block) {
        if (abandoned()) {
            sending = false;
            return -2;
        }
        output_queue.put(byte);
    }
    sending = false;
    TraceLink(TraceEvent::STSendRec, block_number, "");
    // Writes until the output queue is empty, pumping messages on every 100th pass.
    for (int pass = 1; has_output(); ++pass) {
        write_comm();
        wait_sent();
        if (pass % 100 == 0) ProcessMessages();
        if (abandoned()) return -2;
    }
    const int answer = read_block_answer();
    if (answer == -2) return -2;
    // With echo on, the terminal shows ">" and the time from queuing the block to reading its
    // answer.
    if (protocol_echo && has_on_text()) OnText(">" + SecondsText(Now() - sent), false);
    if (abandoned()) return -2;
    if (answer != ACK) {
        if (protocol_echo && has_on_text()) OnText("<", false);
        ProcessMessages();
        if (abandoned()) return -2;
        // nak_count counts every answer other than ACK, timeouts included.
        ++nak_count;
    }
    drain_input();
    return answer;
}

int TSerial::read_block_answer() {
    TraceLink(TraceEvent::STWaitResp, block_number, "");
    const auto start = Now();
    const auto limit = DaysToDuration(ack_timeout);
    int last = -1;
    for (;;) {
        // Skips 0, CR and LF, keeps the last other byte, and returns it once the input runs dry,
        // so "\x15\x06\r\n" yields ACK.
        if (big_blocks) read_comm();
        ProcessMessages();
        if (abandoned()) return -2;
        const uint64_t seen = wake_generation();
        const int byte = input_queue.get();
        // At the time limit, the byte just taken is returned, even if it is -1 or a skipped one;
        // the kept byte is not used.
        if (Now() - start > limit) return byte;
        if (byte == 0 || byte == '\r' || byte == '\n') continue;
        if (byte >= 0) {
            last = byte;
            continue;
        }
        if (last >= 0) return last;
        pause(seen, AnswerRound);
    }
}

void TSerial::flush_receiver() {
    // The number of ETB bytes sent depends on the block mode.
    const int length = big_blocks ? BigFlushLength : SmallFlushLength;
    for (int i = 0; i < length; ++i)
        output_queue.put(ETB);
    write_comm();
}
