// The terminal memo shows its lines by changing only what differs from the
// lines it showed last: the text is always theirs, and the lines that stay
// keep their blocks (and so their layout), whatever the change around them.
#include "panel/TerminalMemo.h"

#include <QTextBlock>
#include <QTextDocument>

#include <gmock/gmock.h>

#include <deque>
#include <string>

namespace {

using TLines = std::deque<std::string>;

std::string Joined(const TLines& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

struct TChange {
    const char* name;
    TLines before;
    TLines after;
    // The first lines of after that keep the blocks they had in before.
    int kept;
};

const std::string Wide(9999, 'w');

const TChange Changes[] = {
    {"LinesAdded", {"A", "B"}, {"A", "B", "C", "D"}, 2},
    {"LastLineGrows", {"A", "B"}, {"A", "Bxyz"}, 1},
    {"TopDroppedAndALineAdded", {"A", "B", "C"}, {"B", "C", "D"}, 2},
    {"TwoDroppedFromTheTop", {"A", "B", "C", "D"}, {"C", "D"}, 2},
    {"AMiddleLineChanges", {"A", "B", "C"}, {"A", "X", "C"}, 1},
    {"LastLinesGo", {"A", "B", "C"}, {"A"}, 1},
    {"EveryLineDiffers", {"A", "B"}, {"X", "Y", "Z"}, 0},
    {"Cleared", {"A", "B"}, {}, 0},
    {"SameLinesRepeated", {"A", "A", "A"}, {"A", "A", "A", "A"}, 3},
    {"EmptyLinesAmongThem", {"", "A", ""}, {"A", "", ""}, 2},
    {"WideLinesScrollUp", {Wide, Wide + "1", Wide + "2"}, {Wide + "1", Wide + "2", "x"}, 2},
};

class TerminalMemoLines : public testing::TestWithParam<TChange> {};

TEST_P(TerminalMemoLines, ShowTheLinesAndKeepTheBlocksOfThoseThatStay) {
    const TChange& change = GetParam();
    TTerminalMemo memo;
    memo.ShowLines(change.before);
    ASSERT_EQ(memo.toPlainText().toStdString(), Joined(change.before));
    constexpr int Shown = 42;
    for (QTextBlock block = memo.document()->firstBlock(); block.isValid(); block = block.next())
        block.setUserState(Shown);
    memo.ShowLines(change.after);
    EXPECT_EQ(memo.toPlainText().toStdString(), Joined(change.after));
    EXPECT_EQ(memo.document()->blockCount(), std::max<int>(1, int(change.after.size())));
    for (int i = 0; i < change.kept; ++i)
        EXPECT_EQ(memo.document()->findBlockByNumber(i).userState(), Shown)
            << "line " << i << " was written again";
    // And back: the next change starts from what it shows now.
    memo.ShowLines(change.before);
    EXPECT_EQ(memo.toPlainText().toStdString(), Joined(change.before));
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalMemoLines, testing::ValuesIn(Changes),
                         [](const auto& info) { return std::string(info.param.name); });

// Text set by anything else is replaced whole, not patched.
TEST(TerminalMemo, TextSetElsewhereIsReplacedWhole) {
    TTerminalMemo memo;
    memo.ShowLines({"A", "B"});
    memo.setPlainText("something else\nand more\nand more");
    memo.ShowLines({"A", "B", "C"});
    EXPECT_EQ(memo.toPlainText().toStdString(), "A\nB\nC");
}

// Nothing is kept for undoing: the memo would hold every line ever shown.
TEST(TerminalMemo, KeepsNoUndoHistory) {
    TTerminalMemo memo;
    for (int i = 0; i < 50; ++i)
        memo.ShowLines({"line " + std::to_string(i), "next " + std::to_string(i)});
    EXPECT_FALSE(memo.document()->isUndoAvailable());
    EXPECT_EQ(memo.toPlainText().toStdString(), "line 49\nnext 49");
}

} // namespace
