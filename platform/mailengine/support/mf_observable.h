// MFObserver and MFObservable: a value stream. An MFObservable is also an
// observer: what it receives it hands to its subscribers, on the sending
// thread, in the order they subscribed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/mailengine/support/mf_cancelation_token.h"
#include "platform/primlib/error.h"

namespace tessel::mail {

// The receiving end of a stream. Only the value callback has to be overridden; both endings do
// nothing by default.
template <class T>
class MFObserver {
public:
    virtual ~MFObserver() = default;
    virtual void observerDidReceiveResult(const T& value) = 0;
    virtual void observerDidComplete() {}
    virtual void observerDidFailWithError(const prim::Ref<prim::Error>&) {}

    static std::shared_ptr<MFObserver> observerWithResultBlock(std::function<void(const T&)> result) {
        return observerWithResultBlockCompletionBlockFailureBlock(std::move(result), nullptr, nullptr);
    }
    static std::shared_ptr<MFObserver> observerWithResultBlockCompletionBlockFailureBlock(
        std::function<void(const T&)> result, std::function<void()> completion,
        std::function<void(const prim::Ref<prim::Error>&)> failure);
};

namespace detail {
// Adapts plain functions to the observer interface. An empty function is skipped, which is what
// lets observerWithResultBlock pass nullptr for the two endings.
template <class T>
class BlockObserver final : public MFObserver<T> {
public:
    BlockObserver(std::function<void(const T&)> r, std::function<void()> c,
                  std::function<void(const prim::Ref<prim::Error>&)> f)
        : result_(std::move(r)), completion_(std::move(c)), failure_(std::move(f)) {}
    void observerDidReceiveResult(const T& value) override {
        if (result_) result_(value);
    }
    void observerDidComplete() override {
        if (completion_) completion_();
    }
    void observerDidFailWithError(const prim::Ref<prim::Error>& e) override {
        if (failure_) failure_(e);
    }

private:
    std::function<void(const T&)> result_;
    std::function<void()> completion_;
    std::function<void(const prim::Ref<prim::Error>&)> failure_;
};
} // namespace detail

// Defined after BlockObserver because the body names that class, which in turn derives from
// MFObserver.
template <class T>
std::shared_ptr<MFObserver<T>> MFObserver<T>::observerWithResultBlockCompletionBlockFailureBlock(
    std::function<void(const T&)> result, std::function<void()> completion,
    std::function<void(const prim::Ref<prim::Error>&)> failure) {
    return std::make_shared<detail::BlockObserver<T>>(std::move(result), std::move(completion), std::move(failure));
}

// Fans each value out to the current subscribers until the first completion or failure, after
// which the stream stays ended. State changes happen under mutex_, callbacks outside it.
template <class T>
class MFObservable : public MFObserver<T>, public std::enable_shared_from_this<MFObservable<T>> {
public:
    // Made shared (this or make_shared): subscriptions hold it weakly.
    static std::shared_ptr<MFObservable> observable() { return std::make_shared<MFObservable>(); }

    // The cancelable ends this subscription. A subscriber added after the
    // stream ended hears the end at once.
    MFCancelablePtr subscribe(std::shared_ptr<MFObserver<T>> observer) {
        if (!observer) return MFBlockCancelable::cancelableWithBlock(nullptr);
        prim::Ref<prim::Error> error;
        {
            std::lock_guard lock(mutex_);
            // The check and the push share one lock, so a subscriber is either in the list that
            // the ending collects or finds ended_ set here. It cannot fall between the two and
            // miss the end.
            if (!ended_) {
                uint64_t id = ++nextId_;
                subscribers_.push_back({id, observer});
                // Held weakly, so a kept cancelable does not keep the stream alive, and cancelling
                // after the stream is gone does nothing.
                std::weak_ptr<MFObservable> weak = this->weak_from_this();
                return MFBlockCancelable::cancelableWithBlock([weak, id] {
                    if (auto self = weak.lock()) self->unsubscribe(id);
                });
            }
            error = error_;
        }
        // The stored error tells which ending to replay. Earlier values are not replayed.
        if (error)
            observer->observerDidFailWithError(error);
        else
            observer->observerDidComplete();
        return MFBlockCancelable::cancelableWithBlock(nullptr);
    }
    MFCancelablePtr subscribeWithResultBlock(std::function<void(const T&)> block) {
        return subscribe(MFObserver<T>::observerWithResultBlock(std::move(block)));
    }

    void observerDidReceiveResult(const T& value) override {
        // The snapshot shares ownership, so an observer cancelled during delivery stays alive and
        // still gets this value. If A's callback cancels B, which subscribed later, B receives the
        // current value but not the next.
        for (auto& o : snapshot(false)) o->observerDidReceiveResult(value);
    }
    void observerDidComplete() override {
        // Taking the snapshot also ends the stream, so a second completion finds no one to call.
        for (auto& o : snapshot(true)) o->observerDidComplete();
    }
    void observerDidFailWithError(const prim::Ref<prim::Error>& error) override {
        {
            // The error must be stored before snapshot(true) sets ended_; otherwise a subscriber
            // arriving in between would find no error and hear a completion. The early return
            // keeps the first outcome when the stream has already ended.
            std::lock_guard lock(mutex_);
            if (ended_) return;
            error_ = error;
        }
        for (auto& o : snapshot(true)) o->observerDidFailWithError(error);
    }

    // Drops to 0 once the stream ends, even if no one cancelled.
    size_t subscriberCount() const {
        std::lock_guard lock(mutex_);
        return subscribers_.size();
    }

private:
    struct Entry {
        uint64_t id;
        std::shared_ptr<MFObserver<T>> observer;
    };

    // Calls go out without the lock, so a subscriber may subscribe or
    // cancel from inside its own callback.
    std::vector<std::shared_ptr<MFObserver<T>>> snapshot(bool end) {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<MFObserver<T>>> out;
        // Values and endings that arrive after the end reach nobody.
        if (ended_) return out;
        for (auto& e : subscribers_) out.push_back(e.observer);
        if (end) {
            ended_ = true;
            // Drops the stream's own references to its observers; the returned list keeps them
            // alive until their last callback has run.
            subscribers_.clear();
        }
        return out;
    }
    // An id no longer in the list, after the end or a second cancel, is ignored.
    void unsubscribe(uint64_t id) {
        std::lock_guard lock(mutex_);
        std::erase_if(subscribers_, [id](const Entry& e) { return e.id == id; });
    }

    // Guards all the fields below; mutable so that the const subscriberCount can lock it.
    mutable std::mutex mutex_;
    std::vector<Entry> subscribers_;
    // Raised before use, so the first id is 1. Ids are not handed out again, so an old cancelable
    // cannot remove a later subscription.
    uint64_t nextId_ = 0;
    bool ended_ = false;
    prim::Ref<prim::Error> error_;
};

} // namespace tessel::mail
