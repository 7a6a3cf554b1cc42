/*
 * Watches one file through a fanotify group and answers its access permission events on a
 * background thread, allowing them until the count runs out and denying the rest. If the group or
 * the mark cannot be made, group stays -1, no thread starts and the destructor does nothing.
 */
#include "ReadRefusal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

TReadRefusal::TReadRefusal(const std::string& path, int reads) : allowed(reads) {
    group = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    if (group < 0) return;
    if (fanotify_mark(group, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0) {
        close(group);
        group = -1;
        return;
    }
    answering = std::thread([this] { Answer(); });
}

TReadRefusal::~TReadRefusal() {
    if (group < 0) return;
    done = true;
    answering.join();
    close(group); // takes the mark with it
}

void TReadRefusal::Answer() {
    alignas(fanotify_event_metadata) char buffer[4096];
    while (!done) {
        pollfd ready{group, POLLIN, 0};
        // The 20 ms poll timeout makes the loop check done at least that often, so the
        // destructor's join returns.
        if (poll(&ready, 1, 20) <= 0) continue;
        const ssize_t length = read(group, buffer, sizeof buffer);
        if (length <= 0) continue;
        auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
        for (ssize_t left = length; FAN_EVENT_OK(event, left);
             event = FAN_EVENT_NEXT(event, left)) {
            if (event->fd < 0) continue;
            if (event->mask & FAN_ACCESS_PERM) {
                // With allowed 2, the first two events pass and every later one is denied.
                const fanotify_response response{event->fd, allowed-- > 0 ? uint32_t(FAN_ALLOW)
                                                                          : uint32_t(FAN_DENY)};
                (void)write(group, &response, sizeof response);
            }
            close(event->fd);
        }
    }
}
