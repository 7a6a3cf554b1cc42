/*
 * Keeps the developer's link trace. TraceLink filters with LinkTracing, stamps a record and
 * appends it to a list made on demand. FreeLinkTrace drops the list, and LinkTraceRecords copies
 * it under the same lock.
 */
#include "link/LinkTrace.h"

#include "shared/utils.h"

#include <memory>
#include <mutex>

// Indexed by TraceEvent's value, so the order here must match the enum.
const char* const TraceEventNames[TraceEventCount] = {
    "STReadStart",       "STReadComplete",  "STReadError",   "STWriteStart",    "STWriteComplete",
    "STWriteError",      "STInputFull",     "STOutputFull",  "STGetByteInput",  "STGetByteOutput",
    "STPutByteInput",    "STPutByteOutput", "STGetAllInput", "STGetAllOutput",  "STWriteEvent",
    "STReadEvent",       "STSendRec",       "STAck",         "STOpenError",     "STTXModem",
    "STWaitNAK",         "STTXrec",         "STWaitResp",    "STWriteCntError", "STEmptyBuffer",
    "STLanTimer",        "STArcReady",      "STIncoming",    "STNak",           "STResendTimeOut",
    "STReceiveMore",     "STReadTimeout",   "STCRCError",    "STCRCGood",       "STInputQueue",
    "STDuplicateRecord",
};

std::atomic<bool> LinkTraceOn{false};
std::atomic<uint64_t> LinkTraceEvents{DefaultTraceEvents};

namespace {
// One lock for the list and its existence, so that freeing it never races
// an append from the reader thread.
std::mutex traceLock;
std::unique_ptr<std::vector<TStash>> traceList;
} // namespace

void TraceLink(TraceEvent event, int32_t value, const std::string& text) {
    if (!LinkTracing(event)) return;
    // The stamp is taken before the lock, so records from different threads can sit out of stamp
    // order.
    TStash stash{ReadCpuTicks(), value, event, text};
    std::lock_guard g(traceLock);
    if (!traceList) traceList = std::make_unique<std::vector<TStash>>();
    traceList->push_back(std::move(stash));
}

void FreeLinkTrace() {
    std::lock_guard g(traceLock);
    traceList.reset();
}

bool LinkTraceListExists() {
    std::lock_guard g(traceLock);
    return traceList != nullptr;
}

std::vector<TStash> LinkTraceRecords() {
    std::lock_guard g(traceLock);
    // The export gets a copy it can walk without the lock; when there is no list it gets an empty
    // vector.
    return traceList ? *traceList : std::vector<TStash>{};
}
