#include "panel/core/MotorCapture.h"

#include "link/MainLink.h"
#include "link/serial.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Lines gather in memory and go to the file in blocks of this size.
constexpr size_t FlushSize = 64 * 1024;
constexpr char Header[] = "xs\tys\r\n";

bool Fail(std::string* error, const std::string& what, int code) {
    if (error) *error = what + ": " + std::strerror(code);
    return false;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

std::atomic<unsigned> tempCounter{0};

} // namespace

// ---- the output file

TCaptureFile::~TCaptureFile() {
    std::lock_guard g(FileLock);
    CloseLocked();
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
}

bool TCaptureFile::Create(const std::string& path, std::string* error) {
    std::lock_guard g(FileLock);
    CloseLocked();
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return Fail(error, "no file name in " + path, EINVAL);
    int made = -1;
    std::string temp;
    for (int tries = 0; made < 0 && tries < 100; ++tries) {
        temp = folder + "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(tempCounter.fetch_add(1));
        made = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (made < 0 && errno != EEXIST) break;
    }
    if (made < 0) return Fail(error, "cannot create " + path, errno);
    if (!WriteAll(made, Header)) {
        const int code = errno;
        ::close(made);
        ::unlink(temp.c_str());
        return Fail(error, "cannot write " + path, code);
    }
    fd = made;
    tempPath = temp;
    target = path;
    writeFailed = false;
    buffer.clear();
    buffer.reserve(FlushSize + 64);
    return true;
}

void TCaptureFile::WriteLine(int32_t x, int32_t y) {
    char line[32];
    char* end = std::to_chars(line, line + 12, x).ptr;
    *end++ = '\t';
    end = std::to_chars(end, end + 12, y).ptr;
    *end++ = '\r';
    *end++ = '\n';
    std::lock_guard g(FileLock);
    if (fd < 0) return;
    buffer.append(line, size_t(end - line));
    if (buffer.size() >= FlushSize) Flush();
}

bool TCaptureFile::Flush() {
    if (!buffer.empty() && !WriteAll(fd, buffer)) writeFailed = true;
    buffer.clear();
    return !writeFailed;
}

bool TCaptureFile::Commit(std::string* error) {
    std::lock_guard g(FileLock);
    if (fd < 0) return Fail(error, "no collection file", EBADF);
    bool ok = Flush() && ::fsync(fd) == 0;
    int code = ok ? 0 : (errno ? errno : EIO);
    CloseLocked();
    if (ok && ::rename(tempPath.c_str(), target.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) ::unlink(tempPath.c_str());
    tempPath.clear();
    return ok || Fail(error, "cannot write " + target, code);
}

bool TCaptureFile::IsOpen() {
    std::lock_guard g(FileLock);
    return fd >= 0;
}

void TCaptureFile::CloseLocked() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    buffer.clear();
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
    if (thread.joinable() || !port) return;
    terminated = false;
    finished = false;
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
            decoder.Feed(reply);
            continue;
        }
        // A port that returns at once ("none", closed, another object)
        // would spin the reader and fill the log; a cancel request ends a
        // read at once too, so the next one waits for input first.
        if (PortLost()) break;
        port->pause(seen, EmptyReadPause);
    }
    lost = !terminated.load() && !(link && link->Closing.load()) && PortLost();
    // Nothing reads the stream any more: other conversations may again.
    port->stream_busy = false;
    TSerial::set_stream_reader(nullptr);
    finished = true;
}
