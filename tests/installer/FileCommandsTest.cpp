/*
 * Runs the deletetree, deletefile, copy and move commands of TPermoraForm against a temporary
 * folder, then checks the tree left behind, the dialogs shown and the lines logged. RunPermora
 * builds a form from the given words and calls Timer1Timer once, and the dialogs object inherited
 * from TInstallerTest is scripted beforehand with each expected message, question and answer.
 * DeleteTree and its alias DeleteFile write the temporary folder as T in expected confirmations.
 * Copy starts from a large source with set-user-ID rights and fixed times. Move points
 * GRV_PROGRAM_FILES and the current folder into tmp, so the commands' relative names resolve
 * there.
 */
#include "InstallerTest.h"
#include "installer/mainform.h"
#include "shared/utils.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

void RunPermora(std::vector<std::string> params) {
    // The form expects a program name first, so the command sits at place 1 and its parameters
    // follow: {"copy", a, b} becomes Permora, copy, a, b.
    params.insert(params.begin(), "Permora");
    TPermoraForm form(params);
    // One timer tick is what carries out the command in these tests.
    form.Timer1Timer();
}

void MakeFolder(const std::string& path) {
    // An ASSERT in a void helper ends only the helper, not the calling test; the path is streamed
    // into the failure message.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

void MakeLink(const std::string& target, const std::string& link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

class DeleteTree : public TInstallerTest {
protected:
    // Expects a confirmation whose text names the temporary folder as "T".
    void ExpectConfirm(const std::string& text, TDialogButton answer) {
        std::string real = text;
        // Replaces only the T after each quote, so "delete 'T/tree/a.txt'." becomes "delete
        // '<tmp>/tree/a.txt'."; an absolute tmp path does not start with T/, so the loop ends.
        for (size_t at; (at = real.find("'T/")) != std::string::npos;)
            real.replace(at + 1, 1, tmp.Path());
        dialogs.ExpectAsk(real, answer, TDialogKind::Confirmation);
    }
};

TEST_F(DeleteTree, RemovesLinksAsLinksAndLeavesTheirTargets) {
    // outside lies beyond the tree; it is reached only through dirlink, filelink and alias.
    MakeFolder(tmp / "outside");
    WriteFile(tmp / "outside/keep.txt", "keep");
    MakeFolder(tmp / "tree");
    WriteFile(tmp / "tree/a.txt", "a");
    MakeLink(tmp / "outside", tmp / "tree/dirlink");
    MakeFolder(tmp / "tree/sub");
    WriteFile(tmp / "tree/sub/b.txt", "b");
    MakeLink(tmp / "outside/keep.txt", tmp / "tree/sub/filelink");
    MakeLink(tmp / "outside", tmp / "alias");

    // alias, a link given as a parameter, is expected to go itself while the folder it names
    // stays.
    RunPermora({"deletetree", tmp / "tree", tmp / "alias"});

    // All three links are gone, while outside and keep.txt remain.
    EXPECT_THAT(ListTree(tmp.Path()), ElementsAre("outside/", "outside/keep.txt"));
}

TEST_F(DeleteTree, RefusesAnEmptyFolderAndTheRootAndGoesOn) {
    MakeFolder(tmp / "tree");
    WriteFile(tmp / "tree/a.txt", "a");
    // The test expects this refused as the root, so the .. steps are resolved first, while the
    // message quotes the path as given.
    const std::string up = tmp.Path() + "/../../../../../../../../..";
    // Should the refusal ever fail, the unexpected question gets Abort.
    dialogs.ExpectMessage("deletetree refused for '': an empty path");
    dialogs.ExpectMessage("deletetree refused for '/': the root of the file system");
    dialogs.ExpectMessage("deletetree refused for '" + up + "': the root of the file system");
    // 5 is the parameter's place in the full list: Permora 0, deletetreedebug 1, then the empty
    // path 2, / 3, up 4 and the tree 5.
    ExpectConfirm("deletetree 5 = 'T/tree'.", TDialogButton::Ok);
    ExpectConfirm("delete 'T/tree/a.txt'.", TDialogButton::Ok);

    // The refused paths come first, so the command goes on after each refusal and still deletes
    // the tree.
    RunPermora({"deletetreedebug", "", "/", up, tmp / "tree"});

    EXPECT_FALSE(Exists(tmp / "tree"));
    auto lines = log->Lines();
    // Each refusal is logged as well as shown.
    EXPECT_THAT(lines, Contains("deletetree refused for '': an empty path"));
    EXPECT_THAT(lines, Contains("deletetree refused for '/': the root of the file system"));
    EXPECT_THAT(lines,
                Contains("deletetree refused for '" + up + "': the root of the file system"));
}

// AbortAt is the question answered with Abort, Asked is every question expected in order, and Left
// is what ListTree shows afterwards.
struct TAbortCase {
    std::string AbortAt;
    std::vector<std::string> Asked;
    std::vector<std::string> Left;
};

// Names each case in gtest output by the question it aborts.
void PrintTo(const TAbortCase& c, std::ostream* os) {
    *os << c.AbortAt;
}

class DeleteTreeAbort : public DeleteTree, public testing::WithParamInterface<TAbortCase> {};

TEST_P(DeleteTreeAbort, EndsOnlyTheListingOfTheFolderAtHand) {
    MakeFolder(tmp / "top");
    for (auto name : {"a", "b", "z"})
        WriteFile(tmp / "top/" + name, name);
    MakeFolder(tmp / "top/sub");
    for (auto name : {"c", "d"})
        WriteFile(tmp / "top/sub/" + name, name);
    MakeFolder(tmp / "top2");
    WriteFile(tmp / "top2/f", "f");
    // Every question other than AbortAt is answered Ok.
    for (const auto& text : GetParam().Asked)
        ExpectConfirm(text, text == GetParam().AbortAt ? TDialogButton::Abort : TDialogButton::Ok);

    RunPermora({"deletetreedebug", tmp / "top", tmp / "top2"});

    EXPECT_THAT(ListTree(tmp.Path()), ElementsAreArray(GetParam().Left));
}

// 2 and 3 are the places of top and top2 after Permora and the command.
const std::string Top = "deletetree 2 = 'T/top'.";
const std::string Top2 = "deletetree 3 = 'T/top2'.";
const std::string A = "delete 'T/top/a'.", B = "delete 'T/top/b'.", C = "delete 'T/top/sub/c'.",
                  D = "delete 'T/top/sub/d'.", Z = "delete 'T/top/z'.", F = "delete 'T/top2/f'.";

// Entries come in name order, a, b, sub, z, with sub's files asked between b and z. Abort at A
// ends only top's listing: b, sub and z are never asked, top stays because it is not empty, and
// top2 is still deleted. Abort at C skips d, yet z is still asked and deleted. Abort at Top2 keeps
// top2 whole. The last row answers Ok throughout and leaves nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, DeleteTreeAbort,
    testing::Values(
        TAbortCase{A,
                   {Top, A, Top2, F},
                   {"top/", "top/a", "top/b", "top/sub/", "top/sub/c", "top/sub/d", "top/z"}},
        TAbortCase{C, {Top, A, B, C, Z, Top2, F}, {"top/", "top/sub/", "top/sub/c", "top/sub/d"}},
        TAbortCase{Z, {Top, A, B, C, D, Z, Top2, F}, {"top/", "top/z"}},
        TAbortCase{Top2, {Top, A, B, C, D, Z, Top2}, {"top2/", "top2/f"}},
        TAbortCase{"", {Top, A, B, C, D, Z, Top2, F}, {}}),
    [](const auto& info) { return CaseName(info.index, info.param.AbortAt); });

using DeleteFile = DeleteTree;

TEST_F(DeleteFile, RemovesFilesAndLinksButNoFolderAndSaysNothing) {
    WriteFile(tmp / "f1", "1");
    WriteFile(tmp / "target", "t");
    MakeLink(tmp / "target", tmp / "link");
    MakeFolder(tmp / "folder");

    // No dialog is scripted: the plain form asks nothing, and the folder and the missing name are
    // passed over without a message.
    RunPermora({"deletefile", tmp / "f1", tmp / "link", tmp / "folder", tmp / "missing"});

    // The link is gone while its target stays.
    EXPECT_THAT(ListTree(tmp.Path()), ElementsAre("folder/", "target"));
}

TEST_F(DeleteFile, AbortInTheDebugFormEndsTheCommand) {
    for (auto name : {"f1", "f2", "f3"})
        WriteFile(tmp / name, name);
    ExpectConfirm("deletefile 2 = 'T/f1'.", TDialogButton::Ok);
    // Abort at the second file ends the whole command, so f3 is never asked; in deletetree, Abort
    // ends only one folder's listing.
    ExpectConfirm("deletefile 3 = 'T/f2'.", TDialogButton::Abort);

    RunPermora({"deletefiledebug", tmp / "f1", tmp / "f2", tmp / "f3"});

    EXPECT_THAT(ListTree(tmp.Path()), ElementsAre("f2", "f3"));
}

class Copy : public TInstallerTest {
protected:
    void SetUp() override {
        TInstallerTest::SetUp();
        std::string content;
        // Multiples of 7919 joined by commas until the text reaches at least 300000 bytes, so the
        // bytes vary through the file rather than repeating one character.
        for (int i = 0; content.size() < 300000; ++i)
            content += std::to_string(i * 7919) + ",";
        WriteFile(tmp / "source", content);
        // 04750 is set-user-ID plus rwx r-x ---, so the test can check that only permission bits
        // are copied.
        chmod((tmp / "source").c_str(), 04750);
        // Access and modification times share their seconds but differ in nanoseconds, so the
        // check shows which one is copied.
        struct timespec times[2] = {{981173045, 123456789}, {981173045, 987654321}};
        utimensat(AT_FDCWD, (tmp / "source").c_str(), times, 0);
    }

    static bool SameBytes(const std::string& a, const std::string& b) {
        // cmp -s prints nothing and exits 0 only when both files hold the same bytes.
        return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
    }
};

TEST_F(Copy, ReplacesTheTargetWithBytesPermissionsAndModificationTime) {
    WriteFile(tmp / "target", "old");
    chmod((tmp / "target").c_str(), 0600);

    RunPermora({"copy", tmp / "source", tmp / "target"});

    EXPECT_TRUE(SameBytes(tmp / "source", tmp / "target"));
    struct stat st {};
    ASSERT_EQ(stat((tmp / "target").c_str(), &st), 0);
    // 0750 is the source's 04750 with the set-user-ID bit dropped.
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "permission bits, never set-user-ID";
    EXPECT_EQ(st.st_mtim.tv_sec, 981173045);
    // The nanoseconds of the source's modification time, not its access time.
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    // No temporary file is left beside the target.
    EXPECT_THAT(ListTree(tmp.Path()), ElementsAre("source", "target"));
    // On success only the command line is logged, with each word followed by a space.
    EXPECT_THAT(log->Lines(),
                ElementsAre("Permora copy " + tmp / "source" + " " + tmp / "target" + " "));
}

TEST_F(Copy, ReplacesALinkAtTheTargetAndLeavesWhatItPointsTo) {
    MakeFolder(tmp / "outside");
    WriteFile(tmp / "outside/file", "outside");
    MakeLink(tmp / "outside/file", tmp / "target");

    // Called directly, without the form.
    CopyFileNative(tmp / "source", tmp / "target");

    struct stat st {};
    ASSERT_EQ(lstat((tmp / "target").c_str(), &st), 0);
    // lstat does not follow links, so the target must now be a regular file in the link's place.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(SameBytes(tmp / "source", tmp / "target"));
    EXPECT_EQ(ReadFile(tmp / "outside/file"), "outside");
}

TEST_F(Copy, AMissingSourceLeavesTheTargetAndIsLogged) {
    WriteFile(tmp / "target", "old");

    RunPermora({"copy", tmp / "missing", tmp / "target"});
    // With no parameters, the copy still fails at open in the same way.
    RunPermora({"copy"});

    EXPECT_EQ(ReadFile(tmp / "target"), "old");
    // 2 is ENOENT's number on Linux.
    const std::string failed =
        std::string("result false error code 2:") + std::strerror(ENOENT) + " from open";
    EXPECT_THAT(log->Lines(),
                ElementsAre(testing::StartsWith("Permora copy"), failed, "Permora copy ", failed));
}

// A FIFO would block the open for ever, a link is not followed: only a
// regular file is copied, for copy and for move alike.
TEST_F(Copy, ASourceThatIsNoRegularFileIsRefusedAndLogged) {
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
    MakeFolder(tmp / "folder");
    MakeLink(tmp / "source", tmp / "link");
    WriteFile(tmp / "target", "old");
    // A FIFO is refused with EINVAL and a folder with EISDIR, both after fstat; a link is refused
    // with ELOOP at open, which is what an open that refuses a final link gives on Linux.
    struct TCase {
        std::string Source, Failed;
    } cases[] = {
        {tmp / "fifo",
         "result false error code 22:" + std::string(std::strerror(EINVAL)) + " from fstat"},
        {tmp / "folder",
         "result false error code 21:" + std::string(std::strerror(EISDIR)) + " from fstat"},
        {tmp / "link",
         "result false error code 40:" + std::string(std::strerror(ELOOP)) + " from open"},
    };
    for (const auto& c : cases) {
        // A fresh log for each case, so Contains checks only this run.
        log.emplace();
        RunPermora({"copy", c.Source, tmp / "target"});
        EXPECT_EQ(ReadFile(tmp / "target"), "old") << c.Source;
        EXPECT_THAT(log->Lines(), Contains(c.Failed)) << c.Source;
    }
    log.emplace();
    // The rights-keeping copy refuses the FIFO the same way.
    CopyFileKeepingOwnRights(tmp / "fifo", tmp / "target");
    EXPECT_EQ(ReadFile(tmp / "target"), "old");
    EXPECT_THAT(log->Lines(), Contains(cases[0].Failed));
}

TEST_F(Copy, AWriteThatFailsHalfWayLeavesTheOldTarget) {
    WriteFile(tmp / "target", "old");

    // The limit is set in a child, so the test process keeps its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes past 65536 bytes fail, and the 300000-byte source crosses that partway through.
        struct rlimit limit {
            65536, 65536
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        // Without this, SIGXFSZ would kill the child instead of the write returning EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        CopyFileNative(tmp / "source", tmp / "target");
        // _exit ends the child without running the exit handlers inherited from the test process.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must exit normally; ending by a signal would mean the size limit killed it.
    ASSERT_TRUE(WIFEXITED(status));

    // The old target survives, and no partial file remains beside it.
    EXPECT_EQ(ReadFile(tmp / "target"), "old");
    EXPECT_THAT(ListTree(tmp.Path()), ElementsAre("source", "target"));
    EXPECT_THAT(log->Lines(), Contains(std::string("result false error code 27:") +
                                       std::strerror(EFBIG) + " from write"));
}

class Move : public TInstallerTest {
protected:
    void SetUp() override {
        TInstallerTest::SetUp();
        // file.txt sits under the program-files folder, not in the current folder.
        MakeFolder(tmp / "programs");
        WriteFile(tmp / "programs/file.txt", "payload");
        // The current folder is tmp, so a copy made relative to it would show up as tmp/file.txt.
        ASSERT_EQ(chdir(tmp.Path().c_str()), 0);
    }
    // Points GRV_PROGRAM_FILES at tmp/programs, where the relative names file.txt and msg.txt are
    // looked up.
    TScopedEnv programs{"GRV_PROGRAM_FILES", tmp / "programs"};
};

// Params are the words given to RunPermora; Count is the number the message quotes.
struct TCountCase {
    std::vector<std::string> Params;
    std::string Count;
};

void PrintTo(const TCountCase& c, std::ostream* os) {
    *os << c.Count;
}

const std::string PickerTitle = "Select folder";

class MoveCount : public Move, public testing::WithParamInterface<TCountCase> {};

TEST_P(MoveCount, AWrongParameterCountIsReportedWithTheCount) {
    // Count is the number of words after Permora, the command included: {"move", "file.txt"} gives
    // 2, where move needs the command, a file and a message file.
    dialogs.ExpectMessage("Move called with wrong parameter count. " + GetParam().Count +
                          "\r\nPermora file msg");
    RunPermora(GetParam().Params);
}

INSTANTIATE_TEST_SUITE_P(Table, MoveCount,
                         testing::Values(TCountCase{{"move"}, "1"},
                                         TCountCase{{"move", "file.txt"}, "2"},
                                         TCountCase{{"movedebug", "a", "b", "c"}, "4"}));

TEST_F(Move, AMissingMessageFileCopiesNothing) {
    // A missing message file is reported, and the command ends before any picker is shown.
    dialogs.ExpectMessage("message file not found");
    RunPermora({"move", "file.txt", "missing.txt"});

    EXPECT_FALSE(Exists(tmp / "file.txt"));
}

// Peak memory of this process so far, in KiB.
long PeakMemory() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// None is waited on or read into memory: each is refused at its open. A
// message file of 1 MiB is still shown whole.
TEST_F(Move, AMessageFileThatIsNoTextFileIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0); // no writer: a blocking open never ends
    const int sparse = open((tmp / "sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(sparse, 0);
    ASSERT_EQ(ftruncate(sparse, 10LL << 30), 0) << "10 GiB, without its bytes";
    close(sparse);
    const std::string mebibyte(1024 * 1024, 'm');
    WriteFile(tmp / "at-bound.txt", mebibyte);
    WriteFile(tmp / "past-bound.txt", mebibyte + "m");
    // All four are refused like a missing file, and the peak grows by less than 64 * 1024 KiB,
    // that is 64 MiB, so none was read whole.
    for (const std::string& message :
         {tmp / "fifo", std::string("/dev/zero"), tmp / "sparse", tmp / "past-bound.txt"}) {
        SCOPED_TRACE(message);
        const long before = PeakMemory();
        dialogs.ExpectMessage("message file not found");
        RunPermora({"move", "file.txt", message});
        EXPECT_LT(PeakMemory() - before, 64 * 1024) << "KiB more at the peak";
        EXPECT_EQ(dialogs.Pending(), 0u);
    }
    EXPECT_FALSE(Exists(tmp / "file.txt"));
    // Exactly 1 MiB is accepted and shown; the picker is then cancelled, so nothing is copied.
    dialogs.ExpectMessage(mebibyte).ExpectPickFolder(PickerTitle, std::nullopt);
    RunPermora({"move", "file.txt", tmp / "at-bound.txt"});
    EXPECT_EQ(dialogs.Pending(), 0u);
}

TEST_F(Move, CopiesIntoAPickedFolderItCreatesOnRequest) {
    WriteFile(tmp / "programs/msg.txt", "Choose where the file goes");
    const std::string target = tmp / "dest/new/file.txt";
    // The message file's text comes first, then the picker and the create question, then, in the
    // debug form, the source and target names.
    dialogs.ExpectMessage("Choose where the file goes")
        .ExpectPickFolder(PickerTitle, tmp / "dest/new")
        .ExpectAsk("The folder '" + tmp / "dest/new" + "' does not exist. Create it?",
                   TDialogButton::Yes)
        .ExpectMessage("move  fromname\r\n'file.txt'\r\ntoname\r\n'" + target + "'");

    RunPermora({"movedebug", "file.txt", "msg.txt"});

    // The picker starts in the program-files folder when the message names no folder.
    EXPECT_THAT(dialogs.PickedFrom, ElementsAre(tmp / "programs"));
    EXPECT_EQ(ReadFile(target), "payload");
    // The source remains, so move copies.
    EXPECT_EQ(ReadFile(tmp / "programs/file.txt"), "payload");
}

TEST_F(Move, StartsInTheFolderTheMessageNamesAndCopiesNothingOnCancel) {
    MakeFolder(tmp / "start");
    // The message text is itself a folder path, so the picker starts there.
    WriteFile(tmp / "programs/msg.txt", tmp / "start");
    dialogs.ExpectMessage(tmp / "start").ExpectPickFolder(PickerTitle, std::nullopt);

    RunPermora({"move", "file.txt", "msg.txt"});

    EXPECT_THAT(dialogs.PickedFrom, ElementsAre(tmp / "start"));
    // Cancel copies nothing into the start folder.
    EXPECT_THAT(ListTree(tmp / "start"), IsEmpty());
}

TEST_F(Move, ANewFolderRefusedCopiesNothing) {
    WriteFile(tmp / "programs/msg.txt", "where?");
    dialogs.ExpectMessage("where?")
        .ExpectPickFolder(PickerTitle, tmp / "dest")
        .ExpectAsk("The folder '" + tmp / "dest" + "' does not exist. Create it?",
                   TDialogButton::No);

    RunPermora({"move", "file.txt", "msg.txt"});

    // Answering No leaves the picked folder uncreated.
    EXPECT_FALSE(Exists(tmp / "dest"));
}

} // namespace
