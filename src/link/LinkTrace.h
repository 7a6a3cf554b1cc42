#pragma once
// The link trace for developers: a locked list of time-stamped records of
// what the queues, the transports and the block transfer did.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum class TraceEvent : uint8_t {
    STReadStart,
    STReadComplete,
    STReadError,
    STWriteStart,
    STWriteComplete,
    STWriteError,
    STInputFull,
    STOutputFull,
    STGetByteInput,
    STGetByteOutput,
    STPutByteInput,
    STPutByteOutput,
    STGetAllInput,
    STGetAllOutput,
    STWriteEvent,
    STReadEvent,
    STSendRec,
    STAck,
    STOpenError,
    STTXModem,
    STWaitNAK,
    STTXrec,
    STWaitResp,
    STWriteCntError,
    STEmptyBuffer,
    STLanTimer,
    STArcReady,
    STIncoming,
    STNak,
    STResendTimeOut,
    STReceiveMore,
    STReadTimeout,
    STCRCError,
    STCRCGood,
    STInputQueue,
    STDuplicateRecord,
};
constexpr int TraceEventCount = 36;
extern const char* const TraceEventNames[TraceEventCount];

// One trace record.
struct TStash {
    uint64_t Stamp = 0; // ReadCpuTicks when the record was made
    int32_t Value = 0;
    TraceEvent Event = TraceEvent::STReadStart;
    std::string Text;
};

// Off at start; the developer menu turns it on.
extern std::atomic<bool> LinkTraceOn;
// The set of recorded events, one bit per TraceEvent.
extern std::atomic<uint64_t> LinkTraceEvents;
constexpr uint64_t TraceBit(TraceEvent e) {
    return uint64_t{1} << static_cast<unsigned>(e);
}
// Every event but the byte-by-byte output puts, the write-count errors and
// the network timer ticks; every port object sets it when it is made.
constexpr uint64_t DefaultTraceEvents =
    ((uint64_t{1} << TraceEventCount) - 1) &
    ~(TraceBit(TraceEvent::STPutByteOutput) | TraceBit(TraceEvent::STWriteCntError) |
      TraceBit(TraceEvent::STLanTimer));

// Cheap test for callers that would build a text only for the trace.
inline bool LinkTracing(TraceEvent e) {
    return LinkTraceOn.load(std::memory_order_relaxed) &&
           (LinkTraceEvents.load(std::memory_order_relaxed) & TraceBit(e));
}

// Appends a record when tracing is on and the event is in LinkTraceEvents;
// the list is made on first use. Safe from any thread.
void TraceLink(TraceEvent event, int32_t value, const std::string& text);
// Frees every record and the list itself.
void FreeLinkTrace();
// The list exists (a record was made since the last FreeLinkTrace).
bool LinkTraceListExists();
// A copy of the records in order, for the trace export.
std::vector<TStash> LinkTraceRecords();
