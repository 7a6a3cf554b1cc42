// The byte queue: capacity, order across the wrap, the blocking put and its
// release, and two threads on one tiny queue.
#include "FakeClock.h"
#include "ScriptedPort.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::shared_ptr<TSerial> QueuePort(const std::string& name, int capacity) {
    return std::make_shared<TSerial>(name, 9600, uint8_t{0}, 8, uint8_t{0}, capacity, false,
                                     nullptr);
}

TEST(CharQueue, CapacityOfTwentyThousandHoldsOneLessAndAFullPutWaitsForCancel) {
    TScopedFakeClock clock;
    TScopedMainLink main;
    auto port = QueuePort("COM1", 20000);
    TCharQueue& queue = port->input_queue;
    for (int i = 0; i < 19999; ++i)
        queue.put(static_cast<unsigned char>(i));
    EXPECT_EQ(queue.count(), 19999);

    // The 20000th put waits in one-second rounds until Cancel Job.
    main.link.at_pump[3] = [&] { main.link.CancelRequested = true; };
    const auto start = clock.clock.Steady();
    queue.put('x');
    EXPECT_EQ(clock.clock.Steady() - start, 3s);
    EXPECT_EQ(queue.count(), 19999);
    EXPECT_EQ(queue.get(), 0); // the lock is free and the oldest byte first
}

TEST(CharQueue, OrderAcrossTheWrap) {
    auto port = QueuePort("COM1", 5);
    TCharQueue& queue = port->output_queue;
    std::string out;
    int next = 0;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 1 + round % 4; ++i)
            queue.put(static_cast<unsigned char>(next++));
        while (queue.count() > round % 2)
            out += char(queue.get());
    }
    while (!queue.is_empty())
        out += char(queue.get());
    ASSERT_EQ(int(out.size()), next);
    for (int i = 0; i < next; ++i)
        EXPECT_EQ(static_cast<unsigned char>(out[i]), i % 256);
}

// The bulk put and takes (get_all, and get_run as the terminal takes)
// copy in runs that break at the end of the ring.
TEST(CharQueue, BulkRunsKeepOrderAcrossTheWrap) {
    struct TCase {
        int capacity;
        size_t putRun;
        size_t takeChunk;
        bool byRun;
    };
    for (const TCase& c : {TCase{5, 3, 2, false}, TCase{7, 6, 4, false}, TCase{16, 5, 16, false},
                           TCase{3, 2, 1, false}, TCase{10, 9, 9, false}, TCase{5, 3, 2, true},
                           TCase{7, 6, 4, true}, TCase{16, 5, 16, true}, TCase{3, 2, 1, true}}) {
        auto port = QueuePort("COM1", c.capacity);
        TCharQueue& queue = port->input_queue;
        std::string in;
        std::string out;
        std::string chunk(c.takeChunk, '\0');
        auto take = [&] {
            const int n =
                c.byRun ? queue.get_run(chunk.data(), int(chunk.size())) : queue.get_all(chunk);
            out.append(chunk, 0, size_t(n));
            return n;
        };
        for (int round = 0; round < 40; ++round) {
            std::string run;
            for (size_t i = 0; i < c.putRun; ++i)
                run += char(in.size() + i);
            // Bounded, so a broken ring fails here instead of blocking the put.
            for (int i = 0; i < c.capacity && size_t(c.capacity - 1 - queue.count()) < run.size();
                 ++i)
                take();
            ASSERT_GE(size_t(c.capacity - 1 - queue.count()), run.size());
            ASSERT_EQ(queue.put_run(run.data(), run.size()), run.size());
            in += run;
            take();
        }
        for (int i = 0; i < c.capacity && take() > 0; ++i) {
        }
        EXPECT_EQ(out, in) << "capacity " << c.capacity << ", runs of " << c.putRun
                           << (c.byRun ? ", get_run" : ", get_all");
        EXPECT_TRUE(queue.is_empty());
    }
}

TEST(CharQueue, EmptyGetAndBulkTake) {
    auto port = QueuePort("COM1", 20000);
    TCharQueue& queue = port->output_queue;
    EXPECT_EQ(queue.get(), -1);
    EXPECT_EQ(queue.count(), 0);
    queue.put('a');
    EXPECT_EQ(queue.get(), 'a');
    EXPECT_TRUE(queue.is_empty());

    std::string buffer(4000, '\0');
    EXPECT_EQ(queue.get_all(buffer), 0);
    for (int i = 0; i < 5000; ++i)
        queue.put(static_cast<unsigned char>('0' + i % 10));
    EXPECT_EQ(queue.get_all(buffer), 4000);
    EXPECT_EQ(buffer.size(), 4000u);
    EXPECT_EQ(buffer.substr(0, 12), "012345678901");
    EXPECT_EQ(queue.count(), 1000);
}

TEST(CharQueue, NonePortDropsAndReadsEmpty) {
    auto port = QueuePort("none", 100);
    TCharQueue& queue = port->input_queue;
    queue.put('a');
    EXPECT_EQ(queue.get(), -1);
    char out[4];
    EXPECT_EQ(queue.get_run(out, 4), 0);
    EXPECT_TRUE(queue.is_empty());
    port->set_port_name("COM2");
    EXPECT_EQ(queue.count(), 0);
}

TEST(CharQueue, AliveFlagFalseReadsEmpty) {
    auto port = QueuePort("COM1", 100);
    std::atomic<bool> present{true};
    port->alive = &present;
    port->input_queue.put('a');
    present = false;
    EXPECT_EQ(port->input_queue.get(), -1);
    char out[4];
    EXPECT_EQ(port->input_queue.get_run(out, 4), 0);
    present = true;
    EXPECT_EQ(port->input_queue.get(), 'a');
}

TEST(CharQueue, TraceRecordsPutsAndGetsWhenOn) {
    auto port = QueuePort("COM1", 100);
    LinkTraceOn = true;
    port->input_queue.put('q');
    port->output_queue.put('r'); // not in the default set
    port->input_queue.get();
    LinkTraceOn = false;
    const std::vector<TStash> records = LinkTraceRecords();
    FreeLinkTrace();
    EXPECT_FALSE(LinkTraceListExists());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Event, TraceEvent::STPutByteInput);
    EXPECT_EQ(records[0].Text, "q");
    EXPECT_EQ(records[1].Event, TraceEvent::STGetByteInput);
    EXPECT_EQ(records[1].Value, 0);
    EXPECT_STREQ(TraceEventNames[int(TraceEvent::STDuplicateRecord)], "STDuplicateRecord");
}

// Real threads, real clock: this is the case ThreadSanitizer looks at.
TEST(CharQueue, ProducerAndConsumerOnATinyQueueLoseAndReorderNothing) {
    auto port = QueuePort("COM1", 3);
    TCharQueue& queue = port->input_queue;
    constexpr int total = 200000;
    std::thread producer([&] {
        for (int i = 0; i < total; ++i)
            queue.put(static_cast<unsigned char>(i * 7));
    });
    std::string got;
    got.reserve(total);
    std::string chunk(2, '\0');
    while (int(got.size()) < total) {
        // Mix both ways of taking.
        if (got.size() % 3 == 0) {
            const int n = queue.get_all(chunk);
            got.append(chunk, 0, n);
        } else if (const int byte = queue.get(); byte >= 0) {
            got += char(byte);
        }
    }
    producer.join();
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(static_cast<unsigned char>(got[i]), static_cast<unsigned char>(i * 7)) << i;
    EXPECT_TRUE(queue.is_empty());
}

// True once the thread sleeps in a futex wait (a condition variable's),
// seen in its state under /proc.
bool WaitUntilBlocked(const std::atomic<pid_t>& tid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (tid != 0) {
            const std::string task = "/proc/self/task/" + std::to_string(tid);
            std::ifstream stat(task + "/stat"), syscall(task + "/syscall");
            std::string line, number;
            std::getline(stat, line);
            syscall >> number;
            const size_t close = line.rfind(')');
            if (close != std::string::npos && line.compare(close, 3, ") S") == 0 &&
                number == std::to_string(SYS_futex))
                return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(CharQueue, AFullPutIsReleasedWhenItsOwnerStops) {
    auto port = QueuePort("COM1", 4);
    TCharQueue& queue = port->input_queue;
    for (int i = 0; i < 3; ++i)
        queue.put('a');
    std::atomic<bool> returned{false};
    std::atomic<pid_t> readerTid{0};
    std::thread reader([&] {
        readerTid = gettid();
        queue.put('b');
        returned = true;
    });
    // Closed only once the put sleeps in its wait: closed sooner, it would
    // test a put on an open, emptied queue, or one that missed the stop.
    ASSERT_TRUE(WaitUntilBlocked(readerTid, 10s)) << "the put never waited";
    const auto start = std::chrono::steady_clock::now();
    port->close_comm();
    reader.join();
    EXPECT_TRUE(returned);
    // Woken by the close, not by the end of its one-second round.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(queue.count(), 0);
}

} // namespace
