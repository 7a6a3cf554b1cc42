#pragma once
// A bound on a whole end-to-end test: a test that hangs (a wait that never
// ends, a modal loop nobody closes) fails within seconds instead of holding
// the binary until ctest's time-out. When the bound passes, the test's name
// and what it was told it is doing are printed and the process ends with a
// failure; the children it started die with it (TiedChild).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TWatchdog {
public:
    explicit TWatchdog(std::chrono::seconds bound);
    ~TWatchdog();
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

    // What the test does now, printed when it hangs.
    void Doing(const std::string& what);

private:
    void Watch(std::chrono::seconds bound);

    std::mutex lock;
    std::condition_variable ended;
    bool over = false;
    std::string doing;
    std::thread watcher; // last: started once the rest is made
};
