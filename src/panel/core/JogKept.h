#pragma once
// A scan sets the cutter's jog distance to one step for its fine moves. The
// distance the user had is read first and owed from then on, like a stop:
// it goes back when the scan ends, however it ends (a cancel, a failure,
// the port closed or gone, the main window closing).
#include <memory>
#include <string>

class TSerial;

class TJogKept {
public:
    // Reads the distance on the port, inside the scan's conversation and
    // before the scan changes it. A read that fails is never written back.
    explicit TJogKept(const std::shared_ptr<TSerial>& port);
    // Puts the distance read back.
    ~TJogKept();
    TJogKept(const TJogKept&) = delete;
    TJogKept& operator=(const TJogKept&) = delete;

private:
    std::weak_ptr<TSerial> asking;
    std::string putBack; // empty: nothing to put back
};
