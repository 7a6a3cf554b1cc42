// The cutter's schedule of output, on times of the test's own.
#include "sim/SimOutput.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Flattens pieces to their texts, dropping delay and framing, so a whole batch of due pieces
// compares in one EXPECT_EQ.
std::vector<std::string> Bytes(const TSimPieces& pieces) {
    std::vector<std::string> texts;
    for (const TSimPiece& piece : pieces)
        texts.push_back(piece.bytes);
    return texts;
}

using Texts = std::vector<std::string>;

// A fixed time of the test's own, an hour past TSimTime's zero; every due time below is counted
// from it, not from a clock.
const TSimTime start = TSimTime{} + 1h;

} // namespace

TEST(SimSchedule, PiecesFallDueInTheOrderOfTheirTimes) {
    TSimSchedule schedule;
    TSimPieces answer = SimLine("at 30", 30ms);
    answer.push_back({"now 1", {}, false});
    answer.push_back({"at 10", 10ms, true});
    answer.push_back({"now 2", {}, true});
    answer.push_back({"at 10 too", 10ms, false});
    // Delays count from the time given to Queue, so "at 10" falls due at start + 10ms; pieces with
    // an empty delay are due at start itself.
    schedule.Queue(answer, start);
    // The undelayed pieces come in their queued order, and a room of 0 does not hold back queued
    // pieces; only streams are held by it (see the last test).
    EXPECT_EQ(Bytes(schedule.TakeDue(start, 0)), (Texts{"now 1", "now 2"}));
    ASSERT_TRUE(schedule.NextDue());
    EXPECT_EQ(*schedule.NextDue(), start + 10ms);
    // At 9ms the 10ms pieces are not yet due, so nothing comes.
    EXPECT_EQ(Bytes(schedule.TakeDue(start + 9ms, 0)), Texts{});
    // A second answer meanwhile goes before what is due later.
    schedule.Queue(SimLine("second"), start + 9ms);
    TSimPieces due = schedule.TakeDue(start + 29ms, 0);
    // "second", queued at 9ms with no delay, is due at 9ms and so before the 10ms pieces; the two
    // 10ms pieces keep their queued order and each keeps its own framed flag, while "at 30" still
    // waits.
    EXPECT_EQ(Bytes(due), (Texts{"second", "at 10", "at 10 too"}));
    EXPECT_TRUE(due[1].framed);
    EXPECT_FALSE(due[2].framed);
    EXPECT_EQ(Bytes(schedule.TakeDue(start + 30ms, 0)), (Texts{"at 30"}));
    // Once every piece is taken and no stream runs, nothing is due at all.
    EXPECT_FALSE(schedule.NextDue());
}

TEST(SimSchedule, AtRateSpacesTheRecords) {
    // Three records 5ms apart after a first delay of 2ms: due at 2, 7 and 12ms; framed false holds
    // for each one.
    TSimPieces pieces = SimAtRate({"a", "b", "c"}, 5ms, false, 2ms);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].delay, 2ms);
    EXPECT_EQ(pieces[2].delay, 12ms);
    EXPECT_FALSE(pieces[1].framed);
}

TEST(SimSchedule, StreamsRunAtTheirRateUntilStoppedOrEnded) {
    TSimSchedule schedule;
    // The source is asked with a counter from 0 and ends the stream by returning nullopt, here at
    // 4, so r0 to r3 are all it gives.
    schedule.StartStream("count", 10ms, [](long long i) -> std::optional<std::string> {
        if (i == 4) return std::nullopt;
        return "r" + std::to_string(i);
    });
    EXPECT_TRUE(schedule.Streaming("count"));
    // The first record is due at the stream's start, the next one a rate later.
    EXPECT_EQ(Bytes(schedule.TakeDue(start, 1000)), (Texts{"r0"}));
    EXPECT_EQ(*schedule.NextDue(), start + 10ms);
    // Late: the records due meanwhile come together, the rate stays.
    EXPECT_EQ(Bytes(schedule.TakeDue(start + 25ms, 1000)), (Texts{"r1", "r2"}));
    // r1 was due at 10ms and r2 at 20ms; the next stays on the grid at 30ms rather than 25 + 10 =
    // 35ms.
    EXPECT_EQ(*schedule.NextDue(), start + 30ms);
    EXPECT_EQ(Bytes(schedule.TakeDue(start + 40ms, 1000)), (Texts{"r3"}));
    // At 50ms the source is asked for record 4 and gives nullopt, so nothing comes and the stream
    // ends.
    EXPECT_EQ(Bytes(schedule.TakeDue(start + 50ms, 1000)), Texts{});
    EXPECT_FALSE(schedule.Streaming("count")) << "the source ended it";
    EXPECT_FALSE(schedule.NextDue());

    schedule.StartStream("ones", 1ms, [](long long) { return std::optional<std::string>("1"); });
    schedule.TakeDue(start, 1000);
    // A stopped stream gives nothing more, even a second on, and leaves nothing due.
    schedule.StopStream("ones");
    EXPECT_EQ(Bytes(schedule.TakeDue(start + 1s, 1000)), Texts{});
    EXPECT_FALSE(schedule.NextDue());
}

TEST(SimSchedule, AStreamAtFullSpeedTakesAboutTheRoomGiven) {
    TSimSchedule schedule;
    // An empty rate means full speed: records are held only by the room passed to TakeDue.
    schedule.StartStream("fast", {}, [](long long) { return std::optional<std::string>("abcd"); });
    // Four-byte records against a room of 10: three of them, 12 bytes, so a take can pass the room
    // by part of a record.
    EXPECT_EQ(schedule.TakeDue(start, 10).size(), 3u);
    // With no room it gives nothing, yet the stream stays due at or before the time asked.
    EXPECT_EQ(schedule.TakeDue(start, 0).size(), 0u);
    ASSERT_TRUE(schedule.NextDue());
    EXPECT_LE(*schedule.NextDue(), start) << "still due";
}
