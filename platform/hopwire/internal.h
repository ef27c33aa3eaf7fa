// Shared by the connection and listener code: the I/O threads and the
// serial delivery of events to a target queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/log/log.h"

namespace tessel::hopwire::detail {

const log::Logger& logger();

// Something the I/O threads watch. onIo runs on those threads only, with
// the epoll bits that are ready (a kick passes IN | OUT); the two may call
// it at once, so a handler serialises its own work.
class IoHandler {
public:
    virtual ~IoHandler() = default;
    virtual void onIo(uint32_t events) = 0;
};

// Two threads per process wait on every Hopwire socket (edge-triggered
// epoll, so each readiness wakes one of them). A handler checks under its
// own lock that it is still registered before touching its descriptor, and
// removes it under that lock before closing it, so a descriptor number is
// never used after it was reused. onIo may run on both threads at once,
// for one handler too.
class IoLoop {
public:
    static IoLoop& instance();
    // Watches `fd` for input and hang-up. Returns a token (0 on failure,
    // errno set). The loop keeps `handler` alive until remove().
    uint64_t add(int fd, std::shared_ptr<IoHandler> handler);
    // What the loop watches `fd` for: input (and hang-up), and room to write.
    void watch(uint64_t token, int fd, bool input, bool output);
    void remove(uint64_t token, int fd);
    // Calls the handler's onIo soon, on a loop thread, as if ready.
    void kick(uint64_t token);
    // On a loop thread, while the other one keeps waiting on the sockets:
    // takes this thread off the loop to run a handler (true), until
    // endHandlerRun(). So a request's handler starts without a hand-off to
    // another thread, and the sockets are always watched.
    bool beginHandlerRun();
    void endHandlerRun();

private:
    IoLoop();
    void run();
    std::shared_ptr<IoHandler> find(uint64_t token);

    int epoll_ = -1;
    int wake_ = -1;
    std::mutex mu_;
    std::unordered_map<uint64_t, std::shared_ptr<IoHandler>> handlers_;
    std::vector<uint64_t> kicks_;
    std::atomic<bool> kicked_{false}; // kicks_ may hold something
    uint64_t next_ = 1;
    std::atomic<int> runningHandlers_{0};
};

// Delivers items one at a time, in order, to a handler on a queue, whatever
// kind of queue it is: at most one delivery is in flight. Starts suspended
// once. The final item closes it: the handler is dropped and `after` runs.
template <class T>
class Mailbox : public std::enable_shared_from_this<Mailbox<T>> {
public:
    using Handler = std::function<void(const T&)>;

    explicit Mailbox(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}

    // A delivery to start once this is destroyed: a caller that posts under
    // a lock of its own declares it before taking that lock, so the worker
    // starting the delivery does not at once wait for the caller's lock.
    class Start {
    public:
        Start() = default;
        Start(const Start&) = delete;
        Start& operator=(const Start&) = delete;
        ~Start() {
            if (mailbox_) queue_->async([m = std::move(mailbox_)] { m->deliverOne(); });
        }

        // Runs the delivery now, on this thread, when its queue is idle
        // (true); otherwise it still starts when this goes. A delivery that
        // one of these calls for (an item posted while the handler ran)
        // runs here as well, once the queue is idle again, instead of
        // waking a thread of the queue for it.
        bool runHere() {
            bool ran = false;
            while (mailbox_) {
                auto m = mailbox_;
                Start next;
                if (!queue_->trySync([&m, &next] { m->deliverOne(&next); })) return ran;
                ran = true;
                mailbox_ = std::move(next.mailbox_);
                queue_ = std::move(next.queue_);
            }
            return ran;
        }

    private:
        friend class Mailbox;
        dispatch::QueuePtr queue_;
        std::shared_ptr<Mailbox> mailbox_;
    };

    void setHandler(Handler h) {
        auto fresh = std::make_shared<Handler>(std::move(h));
        // The old handler may hold the last reference to the owner: it goes
        // after the lock.
        std::shared_ptr<Handler> old;
        {
            std::lock_guard lock(mu_);
            if (closed_) {
                old = std::move(fresh);
            } else {
                old = std::move(handler_);
                handler_ = std::move(fresh);
            }
        }
    }
    void setQueue(dispatch::QueuePtr q) {
        std::lock_guard lock(mu_);
        queue_ = std::move(q);
    }
    dispatch::QueuePtr queue() const {
        std::lock_guard lock(mu_);
        return queue_ ? queue_ : dispatch::Queue::global();
    }
    // Called after each delivery but the final one, with the number waiting.
    void setAfterDelivery(std::function<void(size_t)> f) {
        std::lock_guard lock(mu_);
        afterDelivery_ = std::make_shared<std::function<void(size_t)>>(std::move(f));
    }

    // Returns the number now waiting (0 when closed). The delivery it
    // calls for starts with `start` when given, at once otherwise.
    size_t post(T item, Start* start = nullptr) {
        Start now;
        std::lock_guard lock(mu_);
        if (closed_ || final_) return 0;
        items_.push_back(std::move(item));
        scheduleLocked(start ? *start : now);
        return items_.size();
    }
    // False when a final item was posted already.
    bool postFinal(T item, std::function<void()> after, bool discardWaiting) {
        Start now;
        std::deque<T> dropped;
        std::lock_guard lock(mu_);
        if (closed_ || final_) return false;
        if (discardWaiting) dropped.swap(items_);
        final_.emplace(std::move(item));
        after_ = std::move(after);
        scheduleLocked(now);
        return true;
    }
    bool hasFinal() const {
        std::lock_guard lock(mu_);
        return final_.has_value() || closed_;
    }

    void suspend() {
        std::lock_guard lock(mu_);
        ++suspended_;
    }
    // False when not suspended.
    bool resume() {
        Start now;
        std::lock_guard lock(mu_);
        if (suspended_ == 0) return false;
        if (--suspended_ == 0) scheduleLocked(now);
        return true;
    }
    size_t waiting() const {
        std::lock_guard lock(mu_);
        return items_.size();
    }

    // Drops the handler and everything waiting; nothing more is delivered.
    void close() {
        std::shared_ptr<Handler> old;
        std::deque<T> dropped;
        std::optional<T> last;
        std::function<void()> after;
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            old = std::move(handler_);
            dropped.swap(items_);
            last.swap(final_);
            after = std::move(after_);
        }
    }

private:
    // The delivery starts when `start` goes, after the lock is released.
    void scheduleLocked(Start& start) {
        if (scheduled_ || suspended_ > 0 || closed_ || (items_.empty() && !final_)) return;
        scheduled_ = true;
        start.queue_ = queue_ ? queue_ : dispatch::Queue::global();
        start.mailbox_ = this->shared_from_this();
    }

    // `next`: where the following delivery, if one is called for, is put
    // (started at once otherwise).
    void deliverOne(Start* next = nullptr) {
        std::unique_lock lock(mu_);
        // `scheduled_` stays set while the handler runs, so that no second
        // delivery starts beside it.
        if (suspended_ > 0 || closed_ || (items_.empty() && !final_)) {
            scheduled_ = false;
            return;
        }
        bool isFinal = items_.empty();
        std::optional<T> item;
        if (isFinal) {
            item.swap(final_);
        } else {
            item.emplace(std::move(items_.front()));
            items_.pop_front();
        }
        auto handler = handler_;
        lock.unlock();

        if (handler && *handler) (*handler)(*item);
        item.reset();

        if (isFinal) {
            std::shared_ptr<Handler> old;
            std::function<void()> after;
            {
                std::lock_guard relock(mu_);
                closed_ = true;
                scheduled_ = false;
                old = std::move(handler_);
                after = std::move(after_);
            }
            handler.reset();
            old.reset();
            if (after) after();
            return;
        }
        std::shared_ptr<std::function<void(size_t)>> cb;
        size_t left;
        {
            Start now;
            std::lock_guard relock(mu_);
            scheduled_ = false;
            scheduleLocked(next ? *next : now);
            left = items_.size();
            cb = afterDelivery_;
        }
        handler.reset();
        if (cb && *cb) (*cb)(left);
    }

    mutable std::mutex mu_;
    dispatch::QueuePtr queue_;
    std::shared_ptr<Handler> handler_;
    std::shared_ptr<std::function<void(size_t)>> afterDelivery_;
    std::deque<T> items_;
    std::optional<T> final_;
    std::function<void()> after_;
    int suspended_ = 1;
    bool scheduled_ = false;
    bool closed_ = false;
};

// Active connections and listeners are held here, from their first resume
// until their final event has been delivered, whether or not anyone else
// holds them.
class KeepAlive {
public:
    static KeepAlive& instance();
    void hold(const void* key, std::shared_ptr<void> object);
    // The held object (null when none), no longer held.
    std::shared_ptr<void> release(const void* key);
    size_t count();

private:
    std::mutex mu_;
    std::unordered_map<const void*, std::shared_ptr<void>> held_;
};

// A service-side connection for a socket a listener accepted.
ConnectionPtr makeAcceptedConnection(UniqueFd socket, std::string serviceName, dispatch::QueuePtr queue);

} // namespace tessel::hopwire::detail
