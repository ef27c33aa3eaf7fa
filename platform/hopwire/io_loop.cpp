/*
 * Two detached threads wait on one epoll set and pass each event to the handler registered under
 * its token, without holding the lock. Callers add a descriptor, adjust what it waits for, and
 * remove it before closing it; a kick runs a handler without socket activity. The handler table
 * and the kick list share one mutex. A separate registry keeps objects alive under a key until
 * they are released.
 */
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/hopwire/internal.h"

namespace tessel::hopwire::detail {

namespace {
// One waits on the sockets while the other may run a handler.
constexpr int kLoopThreads = 2;
thread_local bool t_onLoop = false;
} // namespace

const log::Logger& logger() {
    static const log::Logger l("com.corvex.hopwire", "Connection");
    return l;
}

KeepAlive& KeepAlive::instance() {
    static KeepAlive* k = new KeepAlive;
    return *k;
}

void KeepAlive::hold(const void* key, std::shared_ptr<void> object) {
    // Declared before the lock, so a replaced object is destroyed after the mutex is released and
    // its destructor may call back into this registry.
    std::shared_ptr<void> old;
    std::lock_guard lock(mu_);
    auto& slot = held_[key];
    old = std::move(slot);
    slot = std::move(object);
}

std::shared_ptr<void> KeepAlive::release(const void* key) {
    std::lock_guard lock(mu_);
    auto it = held_.find(key);
    if (it == held_.end()) return nullptr;
    auto object = std::move(it->second);
    held_.erase(it);
    return object;
}

size_t KeepAlive::count() {
    std::lock_guard lock(mu_);
    return held_.size();
}

IoLoop& IoLoop::instance() {
    // Never destroyed: the thread serves until the process ends, also while
    // static destructors run.
    static IoLoop* loop = new IoLoop;
    return *loop;
}

IoLoop::IoLoop() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) {
        std::perror("hopwire: cannot create the I/O loop");
        std::abort();
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    // Token 0 marks the wake descriptor here and failure in add(), so no handler may own it.
    ev.data.u64 = 0;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    for (int i = 0; i < kLoopThreads; ++i) {
        std::thread([this] {
            // Signals belong to the threads that asked for them.
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            t_onLoop = true;
            run();
        }).detach();
    }
}

bool IoLoop::beginHandlerRun() {
    if (!t_onLoop) return false;
    int running = runningHandlers_.load(std::memory_order_relaxed);
    // With two loop threads the limit is 1: the first caller moves the count from 0 to 1 and gets
    // true, a second sees 1 and gets false. A failed exchange reloads the count. Each true needs
    // one endHandlerRun().
    while (running < kLoopThreads - 1)
        if (runningHandlers_.compare_exchange_weak(running, running + 1, std::memory_order_acq_rel)) return true;
    return false;
}

void IoLoop::endHandlerRun() { runningHandlers_.fetch_sub(1, std::memory_order_acq_rel); }

uint64_t IoLoop::add(int fd, std::shared_ptr<IoHandler> handler) {
    uint64_t token;
    {
        std::lock_guard lock(mu_);
        token = next_++;
        // Stored before epoll knows the descriptor, because an event can reach a loop thread at
        // once and must find its handler.
        handlers_.emplace(token, std::move(handler));
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = token;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        int e = errno;
        std::lock_guard lock(mu_);
        handlers_.erase(token);
        errno = e;
        return 0;
    }
    return token;
}

// Setting the mask again also makes epoll report a condition that already holds, despite edge
// triggering. With both flags false, errors and hang-ups still arrive.
void IoLoop::watch(uint64_t token, int fd, bool input, bool output) {
    epoll_event ev{};
    ev.events = EPOLLET | (input ? uint32_t(EPOLLIN | EPOLLRDHUP) : 0u) | (output ? uint32_t(EPOLLOUT) : 0u);
    ev.data.u64 = token;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

void IoLoop::remove(uint64_t token, int fd) {
    if (token == 0) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    std::shared_ptr<IoHandler> gone;
    {
        std::lock_guard lock(mu_);
        auto it = handlers_.find(token);
        if (it == handlers_.end()) return;
        gone = std::move(it->second);
        handlers_.erase(it);
    }
    // `gone` may be the last reference; it goes after the lock.
}

void IoLoop::kick(uint64_t token) {
    {
        std::lock_guard lock(mu_);
        kicks_.push_back(token);
    }
    // Set after the push and before the write: a thread woken by the write must see both the flag
    // and the token.
    kicked_.store(true, std::memory_order_release);
    uint64_t one = 1;
    ssize_t n = ::write(wake_, &one, sizeof one);
    (void)n; // a full counter wakes the loop just as well
}

std::shared_ptr<IoHandler> IoLoop::find(uint64_t token) {
    std::lock_guard lock(mu_);
    auto it = handlers_.find(token);
    return it == handlers_.end() ? nullptr : it->second;
}

void IoLoop::run() {
    epoll_event events[64];
    for (;;) {
        int n = ::epoll_wait(epoll_, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("hopwire: epoll_wait");
            std::abort();
        }
        for (int i = 0; i < n; ++i) {
            uint64_t token = events[i].data.u64;
            if (token == 0) {
                uint64_t count;
                while (::read(wake_, &count, sizeof count) > 0) {
                }
                continue;
            }
            // find() returns a strong reference, so a concurrent remove() cannot destroy the
            // handler during the call. Tokens count up, so a stale event finds nothing rather than
            // a newer handler.
            if (auto h = find(token)) h->onIo(events[i].events);
        }
        // The lock is taken only when a kick waits (a kick sets the flag
        // before it wakes a thread), so the two loop threads seldom meet there.
        if (!kicked_.exchange(false, std::memory_order_acq_rel)) continue;
        std::vector<uint64_t> kicks;
        {
            std::lock_guard lock(mu_);
            // Swapped out so that handlers run unlocked and may kick again; such a kick lands in
            // the emptied list.
            kicks.swap(kicks_);
        }
        for (uint64_t token : kicks)
            if (auto h = find(token)) h->onIo(EPOLLIN | EPOLLOUT);
    }
}

} // namespace tessel::hopwire::detail
