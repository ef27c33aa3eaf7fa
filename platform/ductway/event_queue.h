// Kernel event queues: one descriptor to wait on for several sources, each
// named by an identifier of the caller's choosing. A read source reports
// while its descriptor is readable (level: again and again until drained);
// a user source reports once each time it is triggered.
//
//   auto q = ductway::EventQueue::create();
//   q->add({{EventQueue::Read, channel->descriptor(), 1}, {EventQueue::User, -1, 2}});
//   EventQueue::Event e;
//   while (q->wait(&e) && e.kind == EventQueue::Read) { ... }
//   q->trigger(2);   // from another thread: wakes the waiter with the user event
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tessel::ductway {

class EventQueue {
public:
    enum Kind : uint8_t { Read, User };
    struct Registration {
        Kind kind;
        int fd; // Read: the descriptor; User: unused
        uint64_t ident;
    };
    struct Event {
        Kind kind;
        uint64_t ident;
    };

    // Null with errno set when the queue cannot be made.
    static std::unique_ptr<EventQueue> create();
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Adds and enables every registration in one call: 0, or an errno and
    // none of them added.
    int add(const std::vector<Registration>& registrations);
    // Fires a user source: 0, or ENOENT when no user source has `ident`.
    int trigger(uint64_t ident);
    // Waits without a time-out for one event; false when the wait itself
    // failed (an interrupted wait is retried).
    bool wait(Event* out);

    int descriptor() const { return epoll_; }

private:
    EventQueue() = default;
    struct Source {
        Kind kind;
        int fd;
        uint64_t ident;
        bool ownsFd;
    };
    int epoll_ = -1;
    std::vector<Source> sources_;
};

} // namespace tessel::ductway
