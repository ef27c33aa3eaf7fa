// The queue of requests a manager runs one at a time: a pending list, the
// running request, cancel by UUID and teardown. Everything runs on the
// manager's serial queue; replies are called there.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/interface.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"

namespace tessel::brisance {

// Error codes of the daemon's domain beyond those of every request.
inline constexpr int64_t kWBErrorCancelled = 6;
inline constexpr int64_t kWBErrorNoPorts = 7;

// The answer of work this system cannot do (no tool, no other device):
// code 1 of the daemon's domain, with why.
prim::Ref<prim::Error> WBMakeUnsupportedError(const char* what);

// A manager's serial queue with its queue-specific marker, and callback
// blocks kept on it: set and read synchronously there, directly when
// already on it.
class WBManagerQueue {
public:
    explicit WBManagerQueue(const char* label);
    const dispatch::QueuePtr& queue() const { return queue_; }
    bool isCurrent() const;
    void onQueue(const std::function<void()>& work) const;
    // Waits for the blocks queued so far and those they queue in turn
    // (one level): a manager calls it before its members go away.
    void drain() const;

private:
    dispatch::QueuePtr queue_;
    std::shared_ptr<int> marker_;
};

template <class Callback>
class WBCallbackSlot {
public:
    explicit WBCallbackSlot(const WBManagerQueue& queue) : queue_(queue) {}
    void set(Callback callback) {
        queue_.onQueue([&] { callback_ = std::move(callback); });
    }
    Callback get() const {
        Callback out;
        queue_.onQueue([&] { out = callback_; });
        return out;
    }

private:
    const WBManagerQueue& queue_;
    Callback callback_;
};

template <class Request>
class WBRequestQueue {
public:
    // `run` starts a request on the queue and calls finish() when it ends;
    // `fail` answers a request with an error (cancel).
    using Run = std::function<void(const std::shared_ptr<Request>&)>;
    using Fail = std::function<void(Request&, prim::Ref<prim::Error>)>;

    WBRequestQueue(dispatch::QueuePtr queue, Run run, Fail fail)
        : queue_(std::move(queue)), run_(std::move(run)), fail_(std::move(fail)) {}

    const dispatch::QueuePtr& queue() const { return queue_; }

    void add(std::shared_ptr<Request> request) {
        queue_->async([this, request = std::move(request)] {
            pending_.push_back(request);
            startNext();
        });
    }

    // The running request ended: the next one starts.
    void finish(const std::shared_ptr<Request>& request) {
        if (running_ != request) return;
        running_.reset();
        hopwire::processTransactionEnd();
        startNext();
    }

    // Ends the running request with `error` on a later turn of the queue,
    // so that a cancel may still find it running.
    void endLaterWithError(const std::shared_ptr<Request>& request, prim::Ref<prim::Error> error) {
        queue_->async([this, request, error = std::move(error)] {
            if (!isRunning(request)) return;
            fail_(*request, error);
            finish(request);
        });
    }

    // Whether `request` is still the running one (not cancelled or torn down).
    bool isRunning(const std::shared_ptr<Request>& request) const { return running_ && running_ == request; }

    // A pending or running request with the UUID gets error 6 and leaves;
    // the cancel's reply gets no error, or error 1 when none has the UUID.
    void cancel(prim::Ref<prim::UUID> uuid, WBErrorReply reply) {
        queue_->async([this, uuid = std::move(uuid), reply = std::move(reply)] {
            auto same = [&](const std::shared_ptr<Request>& r) { return prim::RefValueEqual()(r->uuid, uuid); };
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (!same(*it)) continue;
                auto request = *it;
                pending_.erase(it);
                fail_(*request, WBMakeError(kWBErrorCancelled));
                if (reply) reply(nullptr);
                return;
            }
            if (running_ && same(running_)) {
                auto request = running_;
                fail_(*request, WBMakeError(kWBErrorCancelled));
                finish(request);
                if (reply) reply(nullptr);
                return;
            }
            if (reply) reply(WBMakeError(1));
        });
    }

    // Drops every request without answering it, then calls `done` (on the queue).
    void teardown(std::function<void()> done) {
        queue_->async([this, done = std::move(done)] {
            pending_.clear();
            if (running_) {
                running_.reset();
                hopwire::processTransactionEnd();
            }
            if (done) done();
        });
    }

private:
    void startNext() {
        if (running_ || pending_.empty()) return;
        running_ = pending_.front();
        pending_.pop_front();
        hopwire::processTransactionBegin();
        run_(running_);
    }

    dispatch::QueuePtr queue_;
    Run run_;
    Fail fail_;
    std::deque<std::shared_ptr<Request>> pending_;
    std::shared_ptr<Request> running_;
};

} // namespace tessel::brisance
