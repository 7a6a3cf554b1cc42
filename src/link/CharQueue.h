#pragma once
// Fixed-capacity byte ring between the port and the rest of the program;
// the reader thread and the user-interface thread use it at once, so every
// operation takes the queue's own lock. One slot always stays free.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TSerial;

class TCharQueue {
public:
    TCharQueue(bool is_input, int capacity);
    TCharQueue(const TCharQueue&) = delete;
    TCharQueue& operator=(const TCharQueue&) = delete;

    // Re-sizes the ring and empties it; wakes a put that waits for room.
    void reset(int capacity);
    // Stores the byte, waiting in one-second rounds while the queue is full.
    // Drops it when the wait is abandoned (the link's abort rule), when the
    // owner is stopping, or when the owner's port is "none".
    void put(unsigned char byte);
    // Stores bytes as put would one by one, under one lock while there is
    // room. Returns how many were taken or dropped; fewer only when the
    // put was abandoned.
    size_t put_run(const char* bytes, size_t size);
    // The oldest byte (0 to 255), or -1 when empty, the owner's port is
    // "none" or its alive flag reads False.
    int get();
    // Takes up to size of the oldest bytes into out as get would one by one,
    // under one lock. Returns the count (0 as get's -1).
    int get_run(char* out, int size);
    // Takes up to buffer.size() of the oldest bytes into the buffer from its
    // first character; the buffer keeps its length. Returns the count.
    int get_all(std::string& buffer);
    // True also when the owner's port is "none".
    bool is_empty();
    // Bytes held now.
    int count();
    // How many bytes a put takes now without waiting.
    int free_room();
    // Wakes every put waiting for room, so that it can see its owner stop.
    void release_waiters();

    const bool is_input;
    // The port object; its port name and its alive flag are consulted. Set
    // by the port object right after the queue is made; never owned.
    TSerial* owner = nullptr;

private:
    bool owner_none() const;
    bool owner_dead() const;
    bool put_abandoned(uint64_t stops) const;
    int next(int position) const { return position + 1 == capacity ? 0 : position + 1; }
    bool empty_locked() const { return next(tail) == head; }
    void after_take(bool was_full, bool emptied);
    int take_locked(char* out, int size);

    std::mutex lock;
    std::condition_variable room;
    int capacity = 0;
    int head = 0; // where the next byte is written
    int tail = 0; // the slot of the byte read last
    std::vector<unsigned char> buffer;
    int count_ = 0;
};
