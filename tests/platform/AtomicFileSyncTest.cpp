// The order in which a whole write reaches the disk, seen through a shim of
// fsync and renameat in this test program: the new file is flushed before
// it takes the old one's name, and the folder after, so that a power cut
// leaves the old file or the whole new one, never an empty one.
#include "platform/AtomicFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct TSyncEvent {
    std::string call; // "fsync" or "rename"
    std::string path; // the file or folder flushed; the new name given
    std::string from; // the name renamed
};

std::atomic<bool> recording{false};
std::mutex eventsLock;
std::vector<TSyncEvent> events;

std::string PathOf(int fd) {
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

void Record(TSyncEvent event) {
    const std::lock_guard<std::mutex> hold(eventsLock);
    events.push_back(std::move(event));
}

// The events of one write.
std::vector<TSyncEvent> Recorded(const std::function<void()>& write) {
    {
        const std::lock_guard<std::mutex> hold(eventsLock);
        events.clear();
    }
    recording = true;
    write();
    recording = false;
    const std::lock_guard<std::mutex> hold(eventsLock);
    return events;
}

} // namespace

// Both calls go on to the system as they would without the shim.
extern "C" int fsync(int fd) {
    if (recording) Record({"fsync", PathOf(fd), ""});
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int renameat(int oldFolder, const char* oldName, int newFolder,
                        const char* newName) noexcept {
    if (recording) Record({"rename", newName, oldName});
    return static_cast<int>(syscall(SYS_renameat2, oldFolder, oldName, newFolder, newName, 0));
}

namespace {

TEST(AtomicFileSync, TheNewFileIsFlushedBeforeItsRenameAndTheFolderAfter) {
    TTempDir dir;
    const std::string target = dir / "data.xls";
    const struct {
        const char* name;
        std::function<void()> write;
    } writers[] = {
        {"WriteFileAtomically", [&] { ASSERT_TRUE(WriteFileAtomically(target, "new")); }},
        {"TAtomicFileWriter",
         [&] {
             TAtomicFileWriter writer;
             ASSERT_TRUE(writer.Open(target));
             writer.Append("ne");
             writer.Append("w");
             ASSERT_TRUE(writer.Commit());
         }},
        {"ReplaceFileAt",
         [&] {
             const int folder = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             ASSERT_GE(folder, 0);
             EXPECT_TRUE(ReplaceFileAt(folder, "data.xls", "new"));
             close(folder);
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        WriteWholeFile(target, "old");
        const std::vector<TSyncEvent> seen = Recorded(w.write);
        EXPECT_EQ(ReadWholeFile(target), "new");
        // The rename of a temporary to the target, once.
        size_t renamed = seen.size();
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i].call == "rename" && seen[i].path == "data.xls") {
                EXPECT_EQ(renamed, seen.size()) << "renamed twice";
                renamed = i;
            }
        ASSERT_LT(renamed, seen.size()) << "no rename seen";
        const std::string temporary = dir / seen[renamed].from;
        EXPECT_NE(seen[renamed].from.find(".tmp-"), std::string::npos) << seen[renamed].from;
        bool fileFlushed = false, folderFlushed = false;
        for (size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].call != "fsync") continue;
            if (i < renamed && seen[i].path == temporary) fileFlushed = true;
            if (i > renamed && seen[i].path == dir.Path()) folderFlushed = true;
        }
        EXPECT_TRUE(fileFlushed) << "the new file was renamed before it reached the disk";
        EXPECT_TRUE(folderFlushed) << "the folder was not flushed after the rename";
    }
}

} // namespace
