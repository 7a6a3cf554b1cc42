/*
 * A byte ring buffer guarded by one mutex, used by a port object (the owner) for its input or
 * output. It has capacity slots with one always left empty: head is the next slot to write and
 * tail the last slot read. Thus head == tail means full, and count_ == capacity-1 means the same
 * thing. A put into a full queue waits in rounds of up to 1 s and gives up when the owner is
 * abandoned, stops, or was stopped since the put began. Takes notify waiters and the owner only
 * after the lock is released.
 */
#include "link/CharQueue.h"

#include "link/LinkTrace.h"
#include "link/LinkWait.h"
#include "link/MainLink.h"
#include "link/serial.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::chrono::milliseconds FullRound{1000};

TraceEvent Pick(bool input, TraceEvent forInput, TraceEvent forOutput) {
    return input ? forInput : forOutput;
}
} // namespace

TCharQueue::TCharQueue(bool input, int size) : is_input(input) {
    reset(size);
}

void TCharQueue::reset(int size) {
    {
        std::lock_guard g(lock);
        // At least 2 slots, so at least one byte fits: a size of 1 or less holds one byte.
        capacity = size < 2 ? 2 : size;
        buffer.assign(capacity, 0);
        count_ = 0;
        head = 0;
        tail = capacity - 1;
    }
    // Wakes puts blocked on the old buffer, so they check it again.
    room.notify_all();
}

bool TCharQueue::owner_none() const {
    return owner && owner->is_none();
}

bool TCharQueue::owner_dead() const {
    return owner && owner->alive_false();
}

// A changed stop count ends the put too, so a stop followed by a restart while waiting still drops
// the byte.
bool TCharQueue::put_abandoned(uint64_t stops) const {
    return owner && (owner->abandoned() || owner->stopping() || owner->stop_count() != stops);
}

void TCharQueue::put(unsigned char byte) {
    // With no port behind the owner, the byte is dropped without waiting.
    if (owner_none()) return;
    const TraceEvent putEvent =
        Pick(is_input, TraceEvent::STPutByteInput, TraceEvent::STPutByteOutput);
    if (LinkTracing(putEvent)) TraceLink(putEvent, count(), std::string(1, char(byte)));
    const uint64_t stops = owner ? owner->stop_count() : 0;
    for (;;) {
        if (put_abandoned(stops)) return;
        {
            std::unique_lock lk(lock);
            if (head != tail) {
                buffer[head] = byte;
                head = next(head);
                ++count_;
                lk.unlock();
                if (is_input && owner) owner->wake();
                return;
            }
            // In real-time mode the put waits on the condition for up to 1 s; otherwise the lock
            // is dropped and the put sleeps a full second before looking again.
            if (LinkRealTime()) {
                room.wait_for(lk, FullRound, [&] { return head != tail || put_abandoned(stops); });
            } else {
                lk.unlock();
                GetClock().SleepFor(FullRound);
            }
        }
        ProcessMessages();
        if (put_abandoned(stops)) return;
        TraceLink(Pick(is_input, TraceEvent::STInputFull, TraceEvent::STOutputFull), 0, "");
    }
}

size_t TCharQueue::put_run(const char* bytes, size_t size) {
    if (owner_none()) return size;
    const TraceEvent putEvent =
        Pick(is_input, TraceEvent::STPutByteInput, TraceEvent::STPutByteOutput);
    size_t done = 0;
    while (done < size) {
        // On abandon, the bytes stored so far are reported.
        if (put_abandoned(owner ? owner->stop_count() : 0)) return done;
        size_t stored = 0;
        if (!LinkTracing(putEvent)) {
            std::lock_guard g(lock);
            // Free slots: with capacity 8 and 3 bytes queued, 4 more fit.
            const size_t room = size_t(capacity - 1 - count_);
            for (const size_t wanted = std::min(size - done, room); stored < wanted;) {
                // A copy is split at the end of the buffer: with head 6 and capacity 8, 4 bytes go
                // as 2 into slots 6 and 7, then 2 from slot 0.
                const size_t run = std::min(wanted - stored, size_t(capacity - head));
                std::memcpy(buffer.data() + head, bytes + done + stored, run);
                stored += run;
                // The slot after the last byte written, wrapping to 0 at the end.
                head = next(head + int(run) - 1);
            }
            count_ += int(stored);
        }
        if (stored == 0) {
            // Full, or every byte traced: one at a time, waiting as put does.
            put(static_cast<unsigned char>(bytes[done]));
            ++done;
            continue;
        }
        done += stored;
        if (is_input && owner) owner->wake();
    }
    return done;
}

void TCharQueue::after_take(bool was_full, bool emptied) {
    // With the lock released: room for a waiting put (and for the reader,
    // which stops reading while the queue is full), and an emptied output
    // queue ends a wait_sent at once.
    if (was_full) room.notify_all();
    if (was_full && is_input && owner) owner->input_room();
    if (emptied && !is_input && owner) owner->wake();
}

int TCharQueue::get() {
    if (owner_none() || owner_dead()) return -1;
    int byte;
    bool was_full;
    bool emptied;
    {
        std::lock_guard g(lock);
        if (empty_locked()) return -1;
        // Checked before the take, because only a take from a full queue makes new room.
        was_full = count_ == capacity - 1;
        tail = next(tail);
        --count_;
        emptied = count_ == 0;
        byte = buffer[tail];
        const TraceEvent e =
            Pick(is_input, TraceEvent::STGetByteInput, TraceEvent::STGetByteOutput);
        if (LinkTracing(e)) TraceLink(e, count_, std::string(1, char(byte)));
    }
    after_take(was_full, emptied);
    return byte;
}

int TCharQueue::get_all(std::string& out) {
    int taken = 0;
    bool was_full;
    bool emptied;
    bool abandoned = false;
    {
        std::lock_guard g(lock);
        was_full = count_ == capacity - 1;
        // Looked at once: a take of a few thousand bytes ends at once anyway,
        // and a look per byte cost more than the copy.
        abandoned = count_ > 0 && !out.empty() && owner && owner->abandoned();
        // The abandon check is made only when there is something to take and a place to put it.
        taken = abandoned ? 0 : take_locked(out.data(), int(out.size()));
        emptied = count_ == 0;
    }
    if (taken > 0) after_take(was_full, emptied);
    if (!abandoned)
        TraceLink(Pick(is_input, TraceEvent::STGetAllInput, TraceEvent::STGetAllOutput), taken,
                  "empty");
    return taken;
}

int TCharQueue::take_locked(char* out, int size) {
    // The take is clipped to the bytes queued, so a size of 0 or an empty queue gives 0.
    const int wanted = std::min(size, count_);
    int taken = 0;
    while (taken < wanted) {
        const int from = next(tail);
        // Copying starts at the first unread slot and stops at the buffer's end; tail then marks
        // the last slot copied.
        const int run = std::min(wanted - taken, capacity - from);
        std::memcpy(out + taken, buffer.data() + from, size_t(run));
        taken += run;
        tail = from + run - 1;
    }
    count_ -= taken;
    return taken;
}

int TCharQueue::get_run(char* out, int size) {
    // A size of zero or less takes nothing.
    if (owner_none() || owner_dead() || size <= 0) return 0;
    const TraceEvent e = Pick(is_input, TraceEvent::STGetByteInput, TraceEvent::STGetByteOutput);
    if (LinkTracing(e)) {
        // Each byte traced as get traces it.
        int taken = 0;
        for (int byte; taken < size && (byte = get()) >= 0; ++taken)
            out[taken] = char(byte);
        return taken;
    }
    int taken;
    bool was_full;
    bool emptied;
    {
        std::lock_guard g(lock);
        was_full = count_ == capacity - 1;
        taken = take_locked(out, size);
        emptied = count_ == 0;
    }
    if (taken > 0) after_take(was_full, emptied);
    return taken;
}

bool TCharQueue::is_empty() {
    if (owner_none()) return true;
    std::lock_guard g(lock);
    return empty_locked();
}

int TCharQueue::count() {
    std::lock_guard g(lock);
    return count_;
}

int TCharQueue::free_room() {
    std::lock_guard g(lock);
    return capacity > 0 ? capacity - 1 - count_ : 0;
}

void TCharQueue::release_waiters() {
    { std::lock_guard g(lock); }
    room.notify_all();
}
