#pragma once
// The cutter's loader as the simulator plays it: entered by the load
// command, it announces itself (greeting, ENQ), takes a file code and ETB,
// answers NAK and then checks every block of the image, answering ACK or
// NAK, until EOT EOT. An ETB where a block should start drops the half
// received image; 0x1F 0x1F leaves the loader.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

class TSimLoader {
public:
    struct TFaults {
        bool NoEnq = false;           // never announce with ENQ
        std::string GarbageBeforeEnq; // sent before every ENQ
        int NakBlock = 0;             // the k-th block of an image (from 1) ...
        int NakTimes = 0;             // ... is refused this often
        bool Silent = false;          // no answer to any block
        bool SmallBlocks = false;     // 128-byte blocks with a sum
        int EnqDelayMs = 0;           // every ENQ comes this late
        bool Chatty = false;          // endless text, never an ENQ
    };

    struct TImage {
        int Code = 0;
        std::string Data; // the image with its padding
        int Blocks = 0;
    };

    // ESC ".cload38400;1:" (the CR already taken off).
    static bool IsLoadCommand(const std::string& message);
    // Enters the loader; the bytes to send: the greeting and ENQ.
    std::string Enter();
    bool Active() const { return state != TState::Off; }
    // A control line "loader ..." (see cutter-sim --help): true when it was
    // one, with its answer.
    bool ApplyControl(const std::string& line, std::string& answer);
    // "image CC N bytes crc C blocks B; " for every image received.
    std::string ImagesText() const;
    // Takes line bytes; returns the answer bytes. Bytes after leaving the
    // loader are not taken: consumed tells how many were.
    std::string Feed(const char* bytes, size_t count, size_t* consumed = nullptr);
    // A block that has been silent for BlockTimeout is dropped with a NAK,
    // as the real loader does: what follows is read afresh, so 0x1F 0x1F
    // leaves the loader. Returns the answer bytes; Feed checks it first too.
    std::string Tick();
    // When Tick next has something to do; nullopt outside a block.
    std::optional<std::chrono::steady_clock::time_point> NextDeadline() const;
    static constexpr std::chrono::seconds BlockTimeout{1};

    TFaults faults;
    std::vector<TImage> images; // every image received whole
    // ENQs held back by EnqDelayMs: the line sends each that much later.
    int heldEnqs = 0;
    int blocksAccepted = 0;
    int blocksRefused = 0;

    static const char* const Greeting;

private:
    enum class TState { Off, Announced, Receiving, InBlock, AfterEot };
    void OnByte(unsigned char byte, std::string& out);
    void OnBlockByte(unsigned char byte, std::string& out);
    bool BlockComplete() const;
    bool BlockGood() const;
    std::string Announce();

    TState state = TState::Off;
    unsigned char previous = 0;
    int code = 0;
    std::string block;
    TImage image;
    int expected = 1; // wire number of the next new block
    int lastGood = 0; // wire number of the last accepted block
    int sequence = 0; // blocks of this image seen, counting from 1
    int nakked = 0;
    std::chrono::steady_clock::time_point lastByte{};
};

// CRC-16/ARC, written apart from the panel's engine so that a mistake on
// one side shows.
unsigned SimCrc16(const std::string& bytes);
