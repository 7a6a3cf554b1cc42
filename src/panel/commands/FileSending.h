#pragma once
// The main window's file sending and firmware upload: a plotter file sent in
// copies while the job items pause, continue or cancel it, and the loader's
// images (FirmwareFiles) sent in blocks across the reopens of the cutter's
// power cycles.
#include "link/BlockTransfer.h"
#include "link/Conversation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TMainFrmHook;
class TPickedFile;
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
    struct TImage;

    // The copies of the opened file, each told in the status bar as it ends.
    void SendCopies(const std::shared_ptr<TSerial>& port, TPickedFile& file, int32_t copies);
    // The loader's files beside the chosen one, read and checked; nullopt,
    // with the fault shown, when one cannot go.
    static std::optional<std::vector<TImage>> ReadImages(const std::string& chosen);
    // Up to ten tries of the image, port reopened after each failed one (and
    // the old object let go at once); False when the upload ends here (lost
    // says so when the port went).
    bool UploadImage(const TConversation& talk, std::shared_ptr<TSerial>& port, const TImage& image,
                     const std::function<void()>& lost);
    // One try: the loader's ENQ awaited, then the image in blocks.
    TransferResult SendImage(const std::shared_ptr<TSerial>& port, const TImage& image);
    // Port reopened after the last image (the old object let go at once)
    // and the loader's end sent.
    void EndUpload(std::shared_ptr<TSerial>& port, const std::function<void()>& lost);

    TMainFrmHook& main;
    // True on ENQ; false on silence, on the text bound or when the wait stops.
    bool WaitForEnq(const std::shared_ptr<TSerial>& port);
};
