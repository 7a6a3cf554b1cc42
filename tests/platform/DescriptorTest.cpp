// One owner per descriptor, closed exactly once; a whole text written
// through partial writes and interrupts, and a failed write said.
#include "platform/Descriptor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// F_GETFD fails on a descriptor number that is not open, so this tells open from closed without
// changing it; a number reused by a later open reads as open again.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

struct TPipe {
    // Both ends are close-on-exec. The destructor closes only ends still set, so a test that hands
    // an end to a TFd writes -1 into it first, or the end would be closed twice.
    TPipe() { EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0); }
    ~TPipe() {
        for (int end : ends)
            if (end >= 0) close(end);
    }
    int ends[2] = {-1, -1};
};

std::atomic<int> alarms{0};
void CountAlarm(int) {
    ++alarms;
}

// SIGALRM every 100 us to this thread while it lives, without SA_RESTART,
// so a blocked write ends early: short, or with EINTR.
class TAlarmRain {
public:
    TAlarmRain() {
        struct sigaction action {};
        action.sa_handler = CountAlarm;
        sigemptyset(&action.sa_mask);
        // The previous action goes into old so the destructor can put it back; sa_flags stays
        // zero.
        sigaction(SIGALRM, &action, &old);
        sigevent event{};
        // SIGEV_THREAD_ID sends every expiry to the constructing thread, so the writing thread is
        // cut short, not the reader.
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event._sigev_un._tid = gettid(); // this C library names no accessor for it
        EXPECT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
        // Both the first expiry and the interval are 100000 ns, which is 100 us.
        const itimerspec every{{0, 100000}, {0, 100000}};
        timer_settime(timer, 0, &every, nullptr);
    }
    ~TAlarmRain() {
        // The timer goes first, so no alarm arrives once the default action is back; that default
        // would end the process.
        timer_delete(timer);
        sigaction(SIGALRM, &old, nullptr);
    }

private:
    struct sigaction old {};
    timer_t timer{};
};

TEST(Descriptor, EachDescriptorIsClosedOnceByItsLastOwner) {
    TPipe p;
    const int a = p.ends[0], b = p.ends[1];
    p.ends[0] = p.ends[1] = -1;
    {
        TFd first(a);
        TFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), a);
        TFd third(b);
        // Move assignment closes the b it holds before it takes a, so b is shut at once, not at
        // the end of the scope.
        third = std::move(second); // b closed, a kept
        EXPECT_FALSE(IsOpen(b));
        EXPECT_TRUE(IsOpen(a));
        TFd& same = third;
        // A self-move must keep a open; closing before taking would lose the only copy.
        third = std::move(same);
        EXPECT_TRUE(IsOpen(a)) << "assigned to itself";
    }
    EXPECT_FALSE(IsOpen(a));

    TPipe q;
    TFd kept(q.ends[0]);
    const int handed = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(IsOpen(handed)) << "release closes nothing";
    kept.reset(handed);
    // reset closes the descriptor it holds before taking the new one, so handed is shut here.
    kept.reset(q.ends[1]);
    EXPECT_FALSE(IsOpen(handed)) << "reset closes the one held";
    kept.reset();
    EXPECT_FALSE(IsOpen(q.ends[1]));
    // Both numbers are already closed, and a later open may reuse them, so TPipe must not close
    // them again.
    q.ends[0] = q.ends[1] = -1;
}

TEST(Descriptor, WriteAllGoesOnAfterShortAndInterruptedWrites) {
    TPipe p;
    // 4 MiB is far more than a pipe buffer holds, so writes block and alarms interrupt them; the
    // repeating letter pattern shows any byte lost, doubled or shifted.
    std::string text(4 << 20, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + i * 7 % 26);
    std::string got;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = read(p.ends[0], chunk, sizeof chunk)) > 0;)
            got.append(chunk, size_t(n));
    });
    alarms = 0;
    bool written;
    {
        const TAlarmRain rain;
        written = WriteAll(p.ends[1], text);
    }
    // The reader stops only at end of file, which comes once the write end is closed; join before
    // this would hang.
    close(p.ends[1]);
    p.ends[1] = -1;
    reader.join();
    EXPECT_TRUE(written);
    EXPECT_GT(alarms.load(), 0) << "no write was interrupted";
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text) << "bytes lost, doubled or moved";
}

TEST(Descriptor, WriteAllSaysAFailedWrite) {
    TPipe p;
    close(p.ends[0]);
    p.ends[0] = -1;
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    errno = 0;
    // With SIGPIPE ignored, a write to a pipe with no reader fails with EPIPE instead of killing
    // the process, and WriteAll leaves that errno in place.
    EXPECT_FALSE(WriteAll(p.ends[1], "no reader"));
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &old, nullptr);
    // -1 fails on its first write, but empty text needs no write, so it succeeds.
    EXPECT_FALSE(WriteAll(-1, "x"));
    EXPECT_TRUE(WriteAll(-1, "")) << "nothing to write is no failure";
}

} // namespace
