#pragma once
// The motor-position capture without a window: the decoder of the cutter's
// position stream, the output file it appends to, and the reader thread
// that feeds it from the port object. The capture window owns one of each.
#include "platform/AtomicFile.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class TSerial;
class TMainLink;

// "motorpos.xls" as it grows: written whole, in blocks, and put in the
// target's place when the collection ends.
class TCaptureFile {
public:
    TCaptureFile() = default;
    TCaptureFile(const TCaptureFile&) = delete;
    TCaptureFile& operator=(const TCaptureFile&) = delete;

    // Makes the temporary file in the target's folder and writes the header
    // line; false (with the reason) when it cannot be made.
    bool Create(const std::string& target, std::string* error = nullptr);
    // Appends one line, under FileLock; nothing when no file is open.
    void WriteLine(int32_t x, int32_t y);
    // Under FileLock: writes what is buffered and renames the file over the
    // target; the file is closed afterwards whatever the result.
    bool Commit(std::string* error = nullptr);
    bool IsOpen();
    const std::string& Target() const { return target; }

    // Held for one line, or for the close.
    std::mutex FileLock;

private:
    TAtomicFileWriter file;
    std::string target;
};

// The stream decoder: one byte at a time, its state kept from one read to
// the next. The counters are read by the window's timer on another thread.
class TPositionDecoder {
public:
    static constexpr int32_t DefaultPositionLimit = 30480000;
    static constexpr int OutOfStep = 10;

    explicit TPositionDecoder(TCaptureFile* file = nullptr) : file(file) {}

    // Out of step, escape flag clear, counters 0.
    void Reset();
    void Feed(std::string_view bytes);
    void Feed(unsigned char byte);

    int32_t PositionLimit = DefaultPositionLimit;
    int ParseState = OutOfStep;
    unsigned char RecordBytes[8] = {};
    bool Escape = false;

    std::atomic<int32_t> PointsCollected{0};
    std::atomic<int32_t> OutOfSyncCount{0};
    std::atomic<int32_t> NoLineFeedCount{0};
    std::atomic<int32_t> NoReturnCount{0};
    std::atomic<int32_t> OutOfLimitCount{0};

private:
    void RecordEnd(unsigned char byte);
    int32_t Value(int offset) const;
    static void Count(std::atomic<int32_t>& counter) {
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    TCaptureFile* file;
};

// The reader of one collection: reads the held port in binary mode and feeds
// the decoder until asked to end, the main window closes or its port is no
// longer this one. Holding the port's shared_ptr keeps the object alive.
class TReadmotor {
public:
    static constexpr int ReadSize = 500;

    TReadmotor(std::shared_ptr<TSerial> port, TMainLink* link, TPositionDecoder& decoder);
    // Stops and joins.
    ~TReadmotor();
    TReadmotor(const TReadmotor&) = delete;
    TReadmotor& operator=(const TReadmotor&) = delete;

    // Holds the port's stream (other reading exchanges are refused) and
    // starts Execute on a thread of its own.
    void Start();
    // Asks the reader to end, wakes its read, joins it and lets the stream
    // go. Nothing is read from the port after it returns.
    void Stop();
    bool Finished() const { return finished.load(); }
    // It ended by itself on a "none" or closed port, or one the main window
    // no longer holds.
    bool Lost() const { return lost.load(); }
    // The bytes taken from the port so far.
    int64_t BytesRead() const { return bytesRead.load(); }

private:
    // Between a read that came back empty and the next, at most.
    static constexpr std::chrono::milliseconds EmptyReadPause{50};
    void Execute();
    bool KeepReading() const;
    bool PortLost() const;

    std::shared_ptr<TSerial> port;
    TMainLink* link;
    TPositionDecoder& decoder;
    std::atomic<bool> terminated{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> lost{false};
    std::atomic<int64_t> bytesRead{0};
    std::thread thread;
};
