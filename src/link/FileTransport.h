#pragma once
// A printer device or a file as a port: the path the port name maps to
// (PortNames.h), opened for writing only. Nothing is ever read.
#include "link/LinkTransport.h"

#include <atomic>
#include <string>

class TFileTransport : public TLinkTransport {
public:
    ~TFileTransport() override;

    // Opens the mapped path without creating it and without waiting: a
    // FIFO with no reader fails instead of hanging. A regular file starts
    // empty.
    bool open(TSerial& port) override;
    void close() override;
    bool is_open() const override { return fd.load() >= 0; }
    int read(char*, int) override { return 0; }
    int write(const char* data, int size) override;
    bool tx_empty() override { return true; }
    std::string device() const override { return path; }

    const std::string& device_path() const { return path; }

private:
    std::atomic<int> fd{-1};
    std::string path;
};
