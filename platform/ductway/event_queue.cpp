/*
 * Waits on several descriptors through one epoll instance, which carries a source's index in
 * sources_ rather than its identifier. Registration goes to epoll first, and a batch joins
 * sources_ only after the whole of it succeeded, so a failure leaves the list as it was.
 * Triggering writes to the eventfd made for a user source, and waiting turns the index back into
 * kind and identifier.
 */
#include "platform/ductway/event_queue.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tessel::ductway {

std::unique_ptr<EventQueue> EventQueue::create() {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return nullptr;
    std::unique_ptr<EventQueue> queue(new EventQueue());
    queue->epoll_ = fd;
    return queue;
}

EventQueue::~EventQueue() {
    for (const Source& s : sources_)
        if (s.ownsFd) ::close(s.fd);
    if (epoll_ >= 0) ::close(epoll_);
}

int EventQueue::add(const std::vector<Registration>& registrations) {
    std::vector<Source> added;
    auto undo = [&](int error) {
        for (const Source& s : added) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
            if (s.ownsFd) ::close(s.fd);
        }
        return error;
    };
    for (const Registration& r : registrations) {
        Source s{r.kind, r.fd, r.ident, false};
        if (r.kind == User) {
            s.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (s.fd < 0) return undo(errno);
            s.ownsFd = true;
        } else if (r.fd < 0) {
            return undo(EBADF);
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The index this source gets once the batch is appended: with 2 sources present and 1
        // already added from this batch, it is 3.
        ev.data.u64 = sources_.size() + added.size();
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, s.fd, &ev) != 0) {
            // Saved before close can change errno. This source is not in added yet, so undo would
            // not close its eventfd.
            const int error = errno;
            if (s.ownsFd) ::close(s.fd);
            return undo(error);
        }
        added.push_back(s);
    }
    sources_.insert(sources_.end(), added.begin(), added.end());
    return 0;
}

int EventQueue::trigger(uint64_t ident) {
    for (const Source& s : sources_) {
        if (s.kind != User || s.ident != ident) continue;
        const uint64_t one = 1;
        return ::write(s.fd, &one, sizeof one) == ssize_t(sizeof one) ? 0 : errno;
    }
    return ENOENT;
}

bool EventQueue::wait(Event* out) {
    for (;;) {
        epoll_event ev{};
        const int n = ::epoll_wait(epoll_, &ev, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || ev.data.u64 >= sources_.size()) return false;
        const Source& s = sources_[ev.data.u64];
        if (s.kind == User) {
            uint64_t count = 0;
            // Reading resets the counter, so triggers that pile up before a wait arrive as one
            // event. EAGAIN means another waiter took it first.
            if (::read(s.fd, &count, sizeof count) < 0 && errno == EAGAIN) continue;
        }
        out->kind = s.kind;
        out->ident = s.ident;
        return true;
    }
}

} // namespace tessel::ductway
