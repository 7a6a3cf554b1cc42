/*
 * A watcher thread waits on the condition variable for the bound. The destructor sets over under
 * the lock and wakes it, so a test that ends in time joins the thread quietly. Otherwise the
 * thread prints the current test and the last Doing text, then ends the process with _Exit, which
 * runs no destructors or exit handlers.
 */
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

TWatchdog::TWatchdog(std::chrono::seconds bound) : watcher([this, bound] { Watch(bound); }) {}

TWatchdog::~TWatchdog() {
    {
        std::lock_guard g(lock);
        over = true;
    }
    ended.notify_all();
    watcher.join();
}

void TWatchdog::Doing(const std::string& what) {
    std::lock_guard g(lock);
    doing = what;
}

void TWatchdog::Watch(std::chrono::seconds bound) {
    std::unique_lock g(lock);
    // The predicate covers spurious wakeups and a destructor that set over before the wait began.
    if (ended.wait_for(g, bound, [this] { return over; })) return;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "watchdog: %s.%s still runs after %lld s (%s)\n",
                 test ? test->test_suite_name() : "?", test ? test->name() : "?",
                 static_cast<long long>(bound.count()), doing.empty() ? "-" : doing.c_str());
    std::fflush(stderr);
    // The test thread is stuck: nothing else would end it.
    std::_Exit(EXIT_FAILURE);
}
