// The motor-position stream decoder on any bytes: fed in pieces it ends as
// fed whole, the file holds exactly the counted points, each within the
// limit. With the first byte odd, the rest are value pairs sent as the
// cutter does (escaped, CR LF): every pair within the limit comes back
// unchanged, except the one that follows a pair beyond it.
#include "panel/core/MotorCapture.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path folder;

void RemoveFolder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// tmpfs where there is one: every input commits its file.
int MakeFolder() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string name = (base / "position-fuzz-XXXXXX").string();
    if (!mkdtemp(name.data())) std::abort();
    folder = name;
    std::atexit(RemoveFolder);
    return 0;
}

struct TPair {
    int32_t x, y;
};

void Append(std::string& out, int32_t value) {
    static const unsigned char escaped[] = {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x5C};
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(uint32_t(value) >> (8 * i));
        if (std::find(std::begin(escaped), std::end(escaped), byte) != std::end(escaped)) {
            out += '\\';
            out += char(byte + 0x20);
        } else {
            out += char(byte);
        }
    }
}

std::vector<TPair> ReadPoints(const std::string& text) {
    const std::string header = "xs\tys\r\n";
    if (text.compare(0, header.size(), header) != 0) std::abort();
    std::vector<TPair> points;
    const char* p = text.data() + header.size();
    const char* end = text.data() + text.size();
    while (p < end) {
        TPair pair{};
        auto r = std::from_chars(p, end, pair.x);
        if (r.ec != std::errc() || r.ptr == end || *r.ptr != '\t') std::abort();
        r = std::from_chars(r.ptr + 1, end, pair.y);
        if (r.ec != std::errc() || end - r.ptr < 2 || std::memcmp(r.ptr, "\r\n", 2) != 0)
            std::abort();
        p = r.ptr + 2;
        points.push_back(pair);
    }
    return points;
}

bool Within(int32_t v) {
    return v >= -TPositionDecoder::DefaultPositionLimit &&
           v <= TPositionDecoder::DefaultPositionLimit;
}

std::vector<TPair> Decode(const std::string& stream, size_t piece, TPositionDecoder& split) {
    const std::string target = (folder / "motorpos.xls").string();
    TCaptureFile file;
    if (!file.Create(target)) std::abort();
    TPositionDecoder whole(&file);
    whole.Feed(stream);
    for (size_t i = 0; i < stream.size(); i += piece)
        split.Feed(std::string_view(stream).substr(i, piece));
    if (!file.Commit()) std::abort();
    std::ifstream in(target, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};

    if (whole.ParseState < 0 || whole.ParseState > 10) std::abort();
    if (whole.ParseState != split.ParseState || whole.Escape != split.Escape ||
        std::memcmp(whole.RecordBytes, split.RecordBytes, 8) != 0)
        std::abort();
    const std::atomic<int32_t> TPositionDecoder::*counters[] = {
        &TPositionDecoder::PointsCollected, &TPositionDecoder::OutOfSyncCount,
        &TPositionDecoder::NoLineFeedCount, &TPositionDecoder::NoReturnCount,
        &TPositionDecoder::OutOfLimitCount};
    for (auto counter : counters)
        if ((whole.*counter).load() != (split.*counter).load() || (whole.*counter).load() < 0)
            std::abort();
    const std::vector<TPair> points = ReadPoints(text);
    if (points.size() != size_t(whole.PointsCollected.load())) std::abort();
    for (const TPair& p : points)
        if (!Within(p.x) || !Within(p.y)) std::abort();
    return points;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int made = MakeFolder();
    (void)made;
    if (size < 1) return 0;
    const bool encoded = data[0] & 1;
    const size_t piece = 1 + (data[0] >> 1) % 16;
    TPositionDecoder split;
    if (!encoded) {
        Decode(std::string(reinterpret_cast<const char*>(data + 1), size - 1), piece, split);
        return 0;
    }
    // The leading CR LF brings the decoder in step for the first record.
    std::string stream = "\r\n";
    std::vector<TPair> sent;
    for (size_t i = 1; i + 8 <= size; i += 8) {
        TPair pair;
        std::memcpy(&pair.x, data + i, 4);
        std::memcpy(&pair.y, data + i + 4, 4);
        sent.push_back(pair);
        Append(stream, pair.x);
        Append(stream, pair.y);
        stream += "\r\n";
    }
    // A pair beyond the limit puts the decoder out of step until the next
    // record's CR LF: that record is lost unseen, whatever it holds.
    std::vector<TPair> expected;
    bool lost = false;
    for (const TPair& pair : sent) {
        if (lost)
            lost = false;
        else if (Within(pair.x) && Within(pair.y))
            expected.push_back(pair);
        else
            lost = true;
    }
    const std::vector<TPair> points = Decode(stream, piece, split);
    if (points.size() != expected.size()) std::abort();
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].x != expected[i].x || points[i].y != expected[i].y) std::abort();
    return 0;
}
