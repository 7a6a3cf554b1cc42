#pragma once
// The main window's file sending and firmware upload: a plotter file sent in
// copies while the job items pause, continue or cancel it, and the loader's
// images (FirmwareFiles) sent in blocks across the reopens of the cutter's
// power cycles.
#include "link/Conversation.h"

#include <memory>

class TMainFrmHook;
class TSerial;

class TFileSending {
public:
    explicit TFileSending(TMainFrmHook& main) : main(main) {}

    void SendFile();
    void UploadFirmware();
    // Closes the port object, opens a new one (waiting at most 30 s) and
    // puts it in transfer mode; null when there is no open port after it.
    std::shared_ptr<TSerial> ReopenForUpload(const TConversation& talk);

private:
    TMainFrmHook& main;
    // True on ENQ; false on silence, on the text bound or when the wait stops.
    bool WaitForEnq(const std::shared_ptr<TSerial>& port);
};
