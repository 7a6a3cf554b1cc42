// A file written whole in pieces: the target holds the old content until
// the commit and the whole new content after it; a writer that fails,
// discards or goes away leaves the old file and no temporary.
#include "platform/AtomicFile.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;
using testing::IsEmpty;

namespace {

// What lies beside the target that a writer made.
std::vector<std::string> Temporaries(const TTempDir& dir) {
    // Only names holding ".tmp-" count, so the target, "elsewhere" and the other files in the
    // folder are left out; the names come in directory order, unsorted.
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            found.push_back(e.path().filename());
    return found;
}

// Bytes that follow from their place, so a lost, doubled or moved piece shows.
std::string Bytes(size_t from, size_t count) {
    std::string out(count, '\0');
    // Each byte depends only on its place: Bytes(0, 3) is "aho" (0, 7, 14) and Bytes(1, 2) is
    // "ho". A piece read from the wrong place therefore differs, and because 7 and 26 share no
    // factor the letters repeat only every 26 bytes.
    for (size_t i = 0; i < count; ++i)
        out[i] = char('a' + (from + i) * 7 % 26);
    return out;
}

// A name for SCOPED_TRACE and the sizes of the pieces, appended in this order.
struct TPiecesCase {
    const char* name;
    std::vector<size_t> pieces;
};

// Repeated(37, 5000) gives 5000 pieces of 37 bytes, 185000 bytes in all.
std::vector<size_t> Repeated(size_t size, size_t count) {
    return std::vector<size_t>(count, size);
}

// Around the size of the writer's blocks (64 KiB), on either side.
const TPiecesCase piecesCases[] = {
    {"nothing", {}},
    {"one small piece", {1}},
    {"small pieces over several blocks", Repeated(37, 5000)},
    {"one byte short of a block, then one", {65535, 1}},
    {"exactly a block", {65536}},
    {"a large piece between small ones", {10, 200000, 10}},
    {"a buffered piece, then a large one", {60000, 70000, 3}},
};

// A target that holds "old" before each test.
class AtomicFileWriter : public testing::Test {
protected:
    void SetUp() override { WriteWholeFile(target, "old"); }
    TTempDir dir;
    // dir is declared before target, so it is built first and target can be formed from it.
    const std::string target = dir / "data.xls";
};

TEST_F(AtomicFileWriter, TheTargetKeepsTheOldFileUntilCommitThenHoldsThePiecesInOrder) {
    for (const TPiecesCase& c : piecesCases) {
        SCOPED_TRACE(c.name);
        TAtomicFileWriter file;
        ASSERT_TRUE(file.Open(target));
        std::string expected;
        for (size_t size : c.pieces) {
            // Each piece starts where the bytes so far end, so expected equals Bytes(0, total).
            const std::string piece = Bytes(expected.size(), size);
            file.Append(piece);
            expected += piece;
        }
        // Before the commit the target is untouched and exactly one temporary exists, even in the
        // "nothing" case.
        EXPECT_EQ(ReadWholeFile(target), "old");
        EXPECT_EQ(Temporaries(dir).size(), 1u);
        std::string error;
        ASSERT_TRUE(file.Commit(&error)) << error;
        EXPECT_FALSE(file.IsOpen());
        // Compared with == so that a mismatch reports only the size and not up to 200000 bytes.
        EXPECT_TRUE(ReadWholeFile(target) == expected) << "bytes " << ReadWholeFile(target).size();
        EXPECT_THAT(Temporaries(dir), IsEmpty());
        // Restores "old" so the next case again starts from the old content.
        WriteWholeFile(target, "old");
    }
}

TEST_F(AtomicFileWriter, DiscardedDestroyedOrOpenedAgainItLeavesTheOldFileAndNoTemporary) {
    {
        TAtomicFileWriter file;
        ASSERT_TRUE(file.Open(target));
        file.Append(Bytes(0, 100000));
        file.Discard();
        EXPECT_FALSE(file.IsOpen());
        // After Discard nothing is open, so this piece has nowhere to go and the commit below
        // fails.
        file.Append("after the discard");
        EXPECT_FALSE(file.Commit()) << "nothing is open";
        ASSERT_TRUE(file.Open(target));
        file.Append(Bytes(0, 100000));
        // A second Open while a temporary is open; the single temporary counted below shows that
        // the first one was removed.
        ASSERT_TRUE(file.Open(target));
        file.Append("second");
        EXPECT_EQ(Temporaries(dir).size(), 1u) << "the first temporary went with the new open";
    }
    // The writer left its block without a commit, so its temporary went with it and the target
    // still holds "old".
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_THAT(Temporaries(dir), IsEmpty());
}

TEST_F(AtomicFileWriter, TheCommitReplacesALinkKeepsTheOldRightsAndCommitsOnce) {
    fs::remove(target);
    WriteWholeFile(dir / "elsewhere", "kept");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), target.c_str()), 0);
    TAtomicFileWriter file;
    ASSERT_TRUE(file.Open(target));
    file.Append("new");
    ASSERT_TRUE(file.Commit());
    struct stat st;
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    // lstat does not follow links, so S_ISREG shows that the link itself was replaced by a regular
    // file while "elsewhere" kept its content.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadWholeFile(dir / "elsewhere"), "kept");

    // The target is now a regular file; the next commit must keep its 0640 rights.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(file.Open(target));
    file.Append("newer");
    ASSERT_TRUE(file.Commit());
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadWholeFile(target), "newer");
    // After a commit nothing is open, so a second commit fails and leaves the target as it was.
    EXPECT_FALSE(file.Commit()) << "a second commit has nothing to put in place";
    EXPECT_EQ(ReadWholeFile(target), "newer");
}

// The mode of the one temporary beside the target.
mode_t TemporaryMode(const TTempDir& dir) {
    const std::vector<std::string> found = Temporaries(dir);
    struct stat st {};
    // 07777 stands for "not exactly one temporary, or stat failed"; no case expects it, so any
    // such outcome fails the comparison.
    if (found.size() != 1 || ::stat((dir / found[0]).c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

// While it is written, the temporary is never readable by more than the
// old file is; a new file ends as a plain create under the mask leaves it.
TEST_F(AtomicFileWriter, TheTemporaryIsNoMoreOpenThanTheOldFileFromBeforeItsFirstByte) {
    const struct {
        const char* what;
        int old;     // -1: no old file, -2: a link there
        mode_t mask; // the process's creation mask
        int given;   // SetMode's bits, -1: none
        mode_t temporary, final;
    } cases[] = {
        {"an old file only its owner reads", 0600, 022, -1, 0600, 0600},
        {"an old file its group reads", 0640, 022, -1, 0640, 0640},
        {"a read-only old file", 0400, 022, -1, 0400, 0400},
        {"an old file open to all", 0666, 022, -1, 0644, 0666},
        {"no old file", -1, 022, -1, 0600, 0644},
        {"no old file, a strict mask", -1, 077, -1, 0600, 0600},
        {"a link, not a file", -2, 022, -1, 0600, 0644},
        {"bits given, an old file only its owner reads", 0600, 022, 0750, 0750, 0750},
        {"bits given, no old file", -1, 022, 0755, 0755, 0755},
    };
    // For example, an old file at 0666 under mask 022 gives a 0644 temporary, but after the commit
    // the target is 0666 again; with no old file the temporary is 0600 and the result follows the
    // mask.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target);
        if (c.old >= 0) {
            WriteWholeFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), mode_t(c.old)), 0);
        }
        if (c.old == -2) {
            ASSERT_EQ(::symlink("elsewhere", target.c_str()), 0);
        }
        // umask returns the mask it replaces; the case's mask is set only around Open and restored
        // right after, so the other cases see the process's own mask.
        const mode_t mask = ::umask(c.mask);
        TAtomicFileWriter file;
        const bool opened = file.Open(target);
        ::umask(mask);
        ASSERT_TRUE(opened);
        if (c.given >= 0) file.SetMode(mode_t(c.given));
        EXPECT_EQ(TemporaryMode(dir), c.temporary) << "at its making";
        file.Append(Bytes(0, 100000)); // a block this large goes out at once
        EXPECT_EQ(TemporaryMode(dir), c.temporary) << "with bytes in it";
        // Commit runs under the case's mask too, since the final mode of a new file (0644 under
        // 022, 0600 under 077) depends on it.
        const mode_t before = ::umask(c.mask);
        const bool committed = file.Commit();
        ::umask(before);
        ASSERT_TRUE(committed);
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.final);
    }
}

TEST_F(AtomicFileWriter, AFolderThatIsNotThereOrANameWithoutFileFailsAtOpen) {
    const std::pair<std::string, const char*> cases[] = {
        {dir / "missing/data.xls", "cannot create "},
        {dir / "", "no file name in "},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        TAtomicFileWriter file;
        std::string error;
        EXPECT_FALSE(file.Open(path, &error));
        // rfind with position 0 checks only that the error starts with the reason followed by the
        // path.
        EXPECT_EQ(error.rfind(reason + path, 0), 0u) << error;
        EXPECT_FALSE(file.IsOpen());
    }
}

// A write that fails part way (here the file-size limit, in a child that
// keeps it to itself) is no success: the old file stays whole.
TEST_F(AtomicFileWriter, AWriteThatFailsMakesTheCommitFailAndKeepsTheOldFile) {
    // The limit and the ignored SIGXFSZ stay in the child, so the test process keeps writing
    // freely.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100000, 100000};
        // With a 100000-byte limit and 300 pieces of 1000 bytes, the writes past 100000 bytes
        // fail; without ignoring SIGXFSZ they would kill the child.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        TAtomicFileWriter file;
        if (!file.Open(target)) _exit(11);
        for (size_t at = 0; at < 300000; at += 1000)
            file.Append(Bytes(at, 1000));
        std::string error;
        if (file.Commit(&error)) _exit(12);
        _exit(error.rfind("cannot write " + target, 0) == 0 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child reports through its exit status; the codes match the _exit calls above.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 limit, 11 open, 12 committed, 13 reason";
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_THAT(Temporaries(dir), IsEmpty());
}

// A process that has ended, as the tail of a temporary's name.
pid_t EndedProcess() {
    // The child exits at once and waitpid reaps it, so its pid no longer names a running process.
    const pid_t child = ::fork();
    if (child == 0) _exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST_F(AtomicFileWriter, OpeningAStreamRemovesTheTemporariesOfEndedWritersOnly) {
    // dead is an ended writer's temporary of this target, live carries this process's own pid, and
    // other belongs to another target.
    const std::string dead = ".data.xls.tmp-" + std::to_string(EndedProcess()) + "-3";
    const std::string live = ".data.xls.tmp-" + std::to_string(::getpid()) + "-999999";
    const std::string other = ".other.xls.tmp-" + std::to_string(EndedProcess()) + "-0";
    for (const std::string& name : {dead, live, other})
        WriteWholeFile(dir / name, "left");
    TAtomicFileWriter file;
    ASSERT_TRUE(file.Open(target));
    EXPECT_FALSE(fs::exists(dir / dead));
    EXPECT_TRUE(fs::exists(dir / live)) << "a writer that still runs";
    EXPECT_TRUE(fs::exists(dir / other)) << "another file's";
    // Discard ends the writer without touching the target.
    file.Discard();
}

TEST(TemporaryNames, OnlyAPidAndACountOfAnEndedProcessNameADeadWriter) {
    const std::string ended = std::to_string(EndedProcess());
    const std::string self = std::to_string(::getpid());
    // Only an ended pid followed by "-" and decimal digits names a dead writer; this process's
    // pid, a missing or non-numeric count, a leading dash, pid 0, a non-numeric pid and an empty
    // tail do not.
    const std::pair<std::string, bool> cases[] = {
        {ended + "-0", true},
        {ended + "-42", true},
        {self + "-0", false},
        {ended, false},
        {ended + "-", false},
        {ended + "-1x", false},
        {"-" + ended + "-0", false},
        {"0-0", false},
        {"x-0", false},
        {"", false},
    };
    for (const auto& [tail, dead] : cases)
        EXPECT_EQ(NamesDeadWriter(tail), dead) << tail;
}

} // namespace
