// Listener lists of the server layer: a short vector of raw listener
// pointers under a small lock, with add, remove and notify. The monitored
// variant tells its owner when it gains its first listener and loses its
// last, so the owner watches the source behind the list only while someone
// listens.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelp {

template <typename T>
class MonitoredListenerList;

// Hooks of a monitored list's owner. They run with the list's lock held, so
// they must not touch the same list.
template <typename T>
class ListenerListOwner {
public:
    virtual ~ListenerListOwner() = default;
    virtual void firstListenerAdded(MonitoredListenerList<T>* list) = 0;
    virtual void lastListenerRemoved(MonitoredListenerList<T>* list) = 0;
};

namespace listener_list_detail {

// The list does not own its listeners. Storage is kept exact (shrunk after
// every change): lists hold a handful of entries.
template <typename T>
class ListenerVector {
public:
    ListenerVector() = default;
    ListenerVector(const ListenerVector&) = delete;
    ListenerVector& operator=(const ListenerVector&) = delete;

    bool contains(T* listener) const {
        std::lock_guard<std::mutex> guard(lock_);
        return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
    }
    size_t size() const {
        std::lock_guard<std::mutex> guard(lock_);
        return listeners_.size();
    }
    bool empty() const { return size() == 0; }
    size_t capacity() const {
        std::lock_guard<std::mutex> guard(lock_);
        return listeners_.capacity();
    }

    // Calls the block for each listener present when the round starts, in
    // order of addition, on the caller's thread and without the lock held.
    // A listener removed by an earlier callback of the same round, or by
    // another thread meanwhile, is skipped: whoever removed it may already
    // have destroyed it. A removal from another thread waits for the call
    // the listener is in to return (see removeLocked).
    void notify(const std::function<void(T*)>& block) const {
        if (!block) return;
        std::function<void(T*)> retained = block;
        std::vector<T*> round;
        {
            std::lock_guard<std::mutex> guard(lock_);
            round = listeners_;
        }
        const std::thread::id self = std::this_thread::get_id();
        for (T* listener : round) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
                calling_.emplace_back(listener, self);
            }
            // Leaves the call's entry also when the block throws.
            struct Settle {
                const ListenerVector* list;
                T* listener;
                std::thread::id self;
                ~Settle() { list->settle(listener, self); }
            } settle{this, listener, self};
            retained(listener);
        }
    }

protected:
    // Both return whether the vector changed; `hook` runs under the lock
    // (before the insert on add, after the erase on remove) when the vector
    // is or becomes empty.
    template <typename Hook>
    bool addLocked(T* listener, Hook&& hook) {
        std::lock_guard<std::mutex> guard(lock_);
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return false;
        if (listeners_.empty()) hook();
        listeners_.push_back(listener);
        listeners_.shrink_to_fit();
        return true;
    }
    // Once it returns, the listener is called no more, so its owner may
    // destroy it: a call another thread is making into it is waited for. A
    // call on the remover's own thread (a listener removing itself, or
    // another, from inside a notification) is not: it is the caller.
    template <typename Hook>
    bool removeLocked(T* listener, Hook&& hook) {
        std::unique_lock<std::mutex> guard(lock_);
        auto it = std::find(listeners_.begin(), listeners_.end(), listener);
        if (it == listeners_.end()) return false;
        listeners_.erase(it);
        listeners_.shrink_to_fit();
        if (listeners_.empty()) hook();
        const std::thread::id self = std::this_thread::get_id();
        settled_.wait(guard, [&] {
            return std::none_of(calling_.begin(), calling_.end(),
                                [&](const Call& c) { return c.first == listener && c.second != self; });
        });
        return true;
    }

private:
    using Call = std::pair<T*, std::thread::id>;

    void settle(T* listener, std::thread::id self) const {
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = std::find(calling_.rbegin(), calling_.rend(), Call(listener, self));
            if (it != calling_.rend()) calling_.erase(std::next(it).base());
        }
        settled_.notify_all();
    }

    mutable std::mutex lock_;  // not recursive; never held while listeners run
    std::vector<T*> listeners_;
    // The calls in progress: which listener, on which thread.
    mutable std::vector<Call> calling_;
    mutable std::condition_variable settled_;
};

} // namespace listener_list_detail

template <typename T>
class ListenerList : public listener_list_detail::ListenerVector<T> {
public:
    ListenerList() = default;

    // Adds unless present.
    void add(T* listener) {
        if (listener) this->addLocked(listener, [] {});
    }
    // Removes if present.
    void remove(T* listener) { this->removeLocked(listener, [] {}); }
};

template <typename T>
class MonitoredListenerList : public listener_list_detail::ListenerVector<T> {
public:
    explicit MonitoredListenerList(ListenerListOwner<T>* owner = nullptr) : owner_(owner) {}

    ListenerListOwner<T>* owner() const { return owner_; }

    // Adds unless present; the first listener of an empty list starts the
    // owner's watch before it is inserted.
    void add(T* listener) {
        if (!listener) return;
        this->addLocked(listener, [this] {
            if (owner_) owner_->firstListenerAdded(this);
        });
    }
    // Removes if present; the last listener's leaving stops the owner's
    // watch.
    void remove(T* listener) {
        this->removeLocked(listener, [this] {
            if (owner_) owner_->lastListenerRemoved(this);
        });
    }

private:
    ListenerListOwner<T>* owner_;
};

} // namespace kelp
