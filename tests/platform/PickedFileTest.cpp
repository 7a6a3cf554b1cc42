#include "platform/PickedFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A file of `size` bytes without writing them.
void MakeSparse(const std::string& path, off_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

// Runs body on a thread of its own and fails when it has not ended within
// a few seconds: an open that blocks on a FIFO fails the test at once, not
// at the test run's time-out. A writer then lets that open go on; it is
// closed at once, so a read after the open finds the end instead of
// waiting on the writer.
void WithinSeconds(const std::string& fifo, const std::function<void()>& body) {
    std::future<void> done = std::async(std::launch::async, body);
    if (done.wait_for(5s) == std::future_status::ready) return done.get();
    ADD_FAILURE() << "still reading after 5 s: an open blocks";
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
    done.wait();
}

TEST(PickedFile, OnlyRegularFilesWithinTheBoundAreRead) {
    TTempDir dir;
    WriteWholeFile(dir / "backup.ini", "[Common]\r\njog=5\r\n");
    WriteWholeFile(dir / "empty.ini", "");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0); // no writer: a blocking open never ends
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    MakeSparse(dir / "at-limit", 1000);
    MakeSparse(dir / "over-limit", 1001);
    ASSERT_EQ(symlink((dir / "backup.ini").c_str(), (dir / "link.ini").c_str()), 0);
    ASSERT_EQ(symlink((dir / "loop.ini").c_str(), (dir / "loop.ini").c_str()), 0);
    const std::string notAFile = " is not a file the panel can read";
    const struct {
        std::string path;
        std::optional<TReadFault::TKind> fault;
        std::string message;
        size_t size;
        int error; // the fault's error number
    } cases[] = {
        {dir / "backup.ini", std::nullopt, "", 17, 0},
        {dir / "link.ini", std::nullopt, "", 17, 0}, // a link to a regular file is that file
        {dir / "empty.ini", std::nullopt, "", 0, 0},
        {dir / "at-limit", std::nullopt, "", 1000, 0},
        {dir / "over-limit", TReadFault::TooLarge, dir / "over-limit is larger than 1000 bytes", 0,
         EFBIG},
        {dir / "fifo", TReadFault::NotAFile, dir / "fifo" + notAFile, 0, EINVAL},
        {dir / "folder", TReadFault::NotAFile, dir / "folder" + notAFile, 0, EISDIR},
        {"/dev/zero", TReadFault::NotAFile, "/dev/zero" + notAFile, 0, EINVAL},
        {"/proc/self/status", TReadFault::NotAFile, "/proc/self/status" + notAFile, 0, EINVAL},
        {dir / "absent.ini", TReadFault::Missing,
         "Cannot read " + dir / "absent.ini: No such file or directory", 0, ENOENT},
        {dir / "backup.ini/x", TReadFault::Missing,
         "Cannot read " + dir / "backup.ini/x: Not a directory", 0, ENOTDIR},
        // There, but not to be read: not the missing file's message.
        {dir / "loop.ini", TReadFault::Failed,
         "Cannot read " + dir / "loop.ini: Too many levels of symbolic links", 0, ELOOP},
    };
    WithinSeconds(dir / "fifo", [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            std::string bytes = "left over";
            const std::optional<TReadFault> fault = ReadPickedFile(c.path, 1000, bytes);
            ASSERT_EQ(fault.has_value(), c.fault.has_value());
            if (fault) {
                EXPECT_EQ(fault->kind, *c.fault);
                EXPECT_EQ(fault->message, c.message);
                EXPECT_EQ(fault->error, c.error);
            }
            EXPECT_EQ(bytes.size(), c.size);
        }
    });
}

// Its size when opened is within the bound; then it grows, over several
// pieces, to the bound or one byte past it.
TEST(PickedFile, AFileThatGrowsWhileItIsReadIsRefusedPastTheBound) {
    TTempDir dir;
    const size_t limit = 200000;
    const std::string start(100000, 'a');
    const struct {
        size_t grown; // bytes appended after the open
        bool taken;
    } cases[] = {{limit - start.size(), true}, {limit - start.size() + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grown);
        const std::string path = dir / "growing.plt";
        WriteWholeFile(path, start);
        TPickedFile file;
        ASSERT_FALSE(file.Open(path));
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(c.grown, 'b');
        std::string bytes = "left over";
        const std::optional<TReadFault> fault = ReadToTheEnd(file, limit, bytes);
        if (c.taken) {
            ASSERT_FALSE(fault) << fault->message;
            EXPECT_TRUE(bytes == start + std::string(c.grown, 'b')) << bytes.size() << " bytes";
            continue;
        }
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->kind, TReadFault::TooLarge);
        EXPECT_EQ(fault->message, path + " is larger than 200000 bytes");
        EXPECT_EQ(fault->error, EFBIG);
        EXPECT_EQ(bytes, "");
    }
}

// Cut by another process once opened: what is left is not the file the
// user picked, so nothing of it is taken.
TEST(PickedFile, AFileThatShrinksWhileItIsReadIsRefused) {
    TTempDir dir;
    const std::string path = dir / "shrinking.ini";
    const std::string whole(200000, 'a');
    const struct {
        size_t left; // its size once opened; the whole size: not cut
        bool taken;
    } cases[] = {{whole.size(), true}, {whole.size() - 1, false}, {70000, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        WriteWholeFile(path, whole);
        TPickedFile file;
        ASSERT_FALSE(file.Open(path));
        ASSERT_EQ(truncate(path.c_str(), off_t(c.left)), 0);
        std::string bytes = "left over";
        const std::optional<TReadFault> fault = ReadToTheEnd(file, 1000000, bytes);
        if (c.taken) {
            ASSERT_FALSE(fault) << fault->message;
            EXPECT_TRUE(bytes == whole);
            continue;
        }
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->kind, TReadFault::Changed);
        EXPECT_EQ(fault->message, path + " changed while it was read");
        EXPECT_EQ(fault->error, EIO);
        EXPECT_EQ(bytes, "");
    }
}

TEST(PickedFile, ALinkIsRefusedWhereItIsNotToBeFollowed) {
    TTempDir dir;
    WriteWholeFile(dir / "file", "bytes");
    ASSERT_EQ(::chmod((dir / "file").c_str(), 0640), 0);
    ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    TPickedFile file;
    const std::optional<TReadFault> fault = file.Open(dir / "link", TFollowLink::No);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->kind, TReadFault::Failed);
    EXPECT_EQ(fault->error, ELOOP);
    ASSERT_FALSE(file.Open(dir / "file", TFollowLink::No));
    EXPECT_EQ(file.Status().st_mode & 07777, 0640u);
    EXPECT_EQ(file.Size(), 5u);
}

TEST(PickedFile, PiecesFollowEachOtherAndRewindStartsAgain) {
    TTempDir dir;
    WriteWholeFile(dir / "cut.plt", "IN;PU0,0;PD100,0;");
    TPickedFile file;
    ASSERT_FALSE(file.Open(dir / "cut.plt"));
    EXPECT_EQ(file.Size(), 17u);
    std::string piece;
    std::string all;
    for (int i = 0; i < 10; ++i) {
        ASSERT_FALSE(file.Read(5, piece));
        all += piece;
        if (piece.empty()) break;
        EXPECT_LE(piece.size(), 5u);
    }
    EXPECT_EQ(all, "IN;PU0,0;PD100,0;");
    ASSERT_FALSE(file.Rewind());
    ASSERT_FALSE(file.Read(100, piece));
    EXPECT_EQ(piece, "IN;PU0,0;PD100,0;");
    // A second open replaces the first.
    const std::optional<TReadFault> fault = file.Open("/dev/null");
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->kind, TReadFault::NotAFile);
}

} // namespace
