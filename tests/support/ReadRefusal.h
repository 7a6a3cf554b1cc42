#pragma once
// A file whose reads start failing part way, as a failing disk's would: the
// first `allowed` read calls on it go through, every later one is refused
// (EPERM). It takes the kernel's permission events (fanotify), which need
// the right to watch files; without it Active() is false.
#include <atomic>
#include <string>
#include <thread>

class TReadRefusal {
public:
    TReadRefusal(const std::string& path, int allowed);
    ~TReadRefusal();
    TReadRefusal(const TReadRefusal&) = delete;
    TReadRefusal& operator=(const TReadRefusal&) = delete;

    bool Active() const { return group >= 0; }

private:
    void Answer();

    int group = -1;
    int allowed;
    std::atomic<bool> done{false};
    std::thread answering;
};
