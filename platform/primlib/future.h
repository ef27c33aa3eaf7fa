// Future<T>: a result (value or Error) that arrives later, finished once
// through its Promise<T>.
//
//   prim::Promise<int> p;
//   auto f = p.future();
//   f.onComplete(queue, [](const prim::Result<int>& r) { ... });  // runs on `queue`
//   worker->async([p] { p.succeed(42); });
//
// - A promise finishes its future once; later finish/succeed/fail calls
//   (and cancel()) change nothing and return false.
// - Callbacks run on the queue given (a null queue: the default global
//   queue), each exactly once, also when added after the future finished.
// - cancel() finishes the future with the cancellation error
//   (kFutureErrorDomain, kFutureCancelled). The producer may check
//   Promise::isFinished() to stop early. Cancelling a future made by
//   map/then does not cancel the one it came from.
// - When every copy of a Promise is gone without finishing, the future
//   finishes with kFutureAbandoned rather than never.
// - wait()/result() block the calling thread: never on the queue that has
//   to run the work the future waits for.
// All members are thread-safe.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"

namespace tessel::prim {

inline constexpr const char* kFutureErrorDomain = "com.corvex.primlib.future";
enum FutureError : int64_t {
    kFutureCancelled = 1,
    kFutureAbandoned = 2, // the promise went away unfinished
    kFutureInvalid = 3,   // a then() step returned an empty Future
};

Ref<Error> cancelledError();
bool isCancellation(const Ref<Error>& error);

template <class T>
class Future;
template <class T>
class Promise;

namespace detail {

Ref<Error> abandonedError();
Ref<Error> invalidFutureError();

template <class T>
class FutureState : public std::enable_shared_from_this<FutureState<T>> {
public:
    using Callback = std::function<void(const Result<T>&)>;

    bool finish(Result<T> r) {
        std::vector<Entry> callbacks;
        {
            std::lock_guard lock(mutex_);
            if (result_) return false;
            result_.emplace(std::move(r));
            callbacks.swap(callbacks_);
        }
        cv_.notify_all();
        for (auto& e : callbacks) run(std::move(e));
        return true;
    }

    // A null queue with `inline_` runs the callback on the finishing thread
    // (internal forwarding only); a null queue otherwise means the global one.
    void subscribe(dispatch::QueuePtr queue, Callback cb, bool inlineCall = false) {
        Entry e{std::move(queue), std::move(cb), inlineCall};
        {
            std::lock_guard lock(mutex_);
            if (!result_) {
                callbacks_.push_back(std::move(e));
                return;
            }
        }
        run(std::move(e));
    }

    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return result_.has_value();
    }

    bool waitUntil(dispatch::TimePoint deadline) const {
        std::unique_lock lock(mutex_);
        if (deadline == dispatch::kForever) {
            cv_.wait(lock, [&] { return result_.has_value(); });
            return true;
        }
        return cv_.wait_until(lock, deadline, [&] { return result_.has_value(); });
    }

    // Only once finished; the result never changes after that.
    const Result<T>& result() const { return *result_; }

private:
    struct Entry {
        dispatch::QueuePtr queue;
        Callback cb;
        bool inlineCall;
    };

    void run(Entry e) {
        if (e.inlineCall && !e.queue) {
            e.cb(*result_);
            return;
        }
        auto queue = e.queue ? std::move(e.queue) : dispatch::Queue::global();
        queue->async([self = this->shared_from_this(), cb = std::move(e.cb)] { cb(self->result()); });
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::optional<Result<T>> result_;
    std::vector<Entry> callbacks_;
};

// Finishes the future as abandoned when the last copy of its Promise goes.
template <class T>
struct PromiseToken {
    std::shared_ptr<FutureState<T>> state;
    ~PromiseToken() {
        if (!state->isFinished()) state->finish(abandonedError());
    }
};

template <class T, class F>
struct CallResult {
    using type = std::remove_cvref_t<std::invoke_result_t<F&, const T&>>;
};
template <class F>
struct CallResult<void, F> {
    using type = std::remove_cvref_t<std::invoke_result_t<F&>>;
};

template <class R>
struct UnwrapResult {
    using type = R;
};
template <class U>
struct UnwrapResult<Result<U>> {
    using type = U;
};

template <class R>
struct FutureValue;
template <class U>
struct FutureValue<Future<U>> {
    using type = U;
};

template <class T, class F>
decltype(auto) callWith(F& fn, const Result<T>& r) {
    if constexpr (std::is_void_v<T>)
        return fn();
    else
        return fn(r.value());
}

} // namespace detail

template <class T>
class Future {
public:
    using ValueType = T;

    // An empty future (valid() is false); every other member needs a valid one.
    Future() = default;

    // A future finished already.
    static Future ready(Result<T> r) {
        auto s = std::make_shared<detail::FutureState<T>>();
        s->finish(std::move(r));
        return Future(std::move(s));
    }

    bool valid() const { return static_cast<bool>(state_); }
    bool isFinished() const { return state_->isFinished(); }
    // Finished with the cancellation error.
    bool isCancelled() const { return state_->isFinished() && isCancellation(state_->result().error()); }

    // Finishes with the cancellation error unless already finished; true
    // when this call finished it.
    bool cancel() const { return state_->finish(cancelledError()); }

    // True once finished, false when `timeout` passed first.
    bool wait(dispatch::Duration timeout) const { return state_->waitUntil(dispatch::timeFromNow(timeout)); }
    // Waits as long as it takes.
    const Result<T>& result() const {
        state_->waitUntil(dispatch::kForever);
        return state_->result();
    }

    void onComplete(dispatch::QueuePtr queue, std::function<void(const Result<T>&)> fn) const {
        state_->subscribe(std::move(queue), std::move(fn));
    }
    // `fn(const T&)`, or `fn()` for Future<void>.
    template <class F>
    void onSuccess(dispatch::QueuePtr queue, F fn) const {
        onComplete(std::move(queue), [fn = std::move(fn)](const Result<T>& r) mutable {
            if (r) detail::callWith<T>(fn, r);
        });
    }
    template <class F>
    void onFailure(dispatch::QueuePtr queue, F fn) const {
        onComplete(std::move(queue), [fn = std::move(fn)](const Result<T>& r) mutable {
            if (!r) fn(r.error());
        });
    }

    // A future of `fn(value)` (`fn()` for void), run on `queue` once this
    // one succeeds; an error passes through without calling fn. fn may
    // return U, Result<U> or nothing.
    template <class F>
    auto map(dispatch::QueuePtr queue, F fn) const {
        using R = typename detail::CallResult<T, F>::type;
        using U = typename detail::UnwrapResult<R>::type;
        Promise<U> next;
        onComplete(std::move(queue), [next, fn = std::move(fn)](const Result<T>& r) mutable {
            if (next.isFinished()) return; // cancelled meanwhile
            if (!r) {
                next.fail(r.error());
            } else if constexpr (std::is_void_v<R>) {
                detail::callWith<T>(fn, r);
                next.finish(Result<void>());
            } else {
                next.finish(Result<U>(detail::callWith<T>(fn, r)));
            }
        });
        return next.future();
    }

    // Like map, but fn returns a Future<U>, whose result becomes the result
    // of the returned future.
    template <class F>
    auto then(dispatch::QueuePtr queue, F fn) const {
        using U = typename detail::FutureValue<typename detail::CallResult<T, F>::type>::type;
        Promise<U> next;
        onComplete(std::move(queue), [next, fn = std::move(fn)](const Result<T>& r) mutable {
            if (next.isFinished()) return;
            if (!r) {
                next.fail(r.error());
                return;
            }
            Future<U> inner = detail::callWith<T>(fn, r);
            if (!inner.valid()) {
                next.fail(detail::invalidFutureError());
                return;
            }
            inner.state_->subscribe(nullptr, [next](const Result<U>& ir) { next.finish(ir); }, true);
        });
        return next.future();
    }

private:
    friend class Promise<T>;
    template <class>
    friend class Future;
    explicit Future(std::shared_ptr<detail::FutureState<T>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::FutureState<T>> state_;
};

template <class T>
class Promise {
public:
    Promise()
        : state_(std::make_shared<detail::FutureState<T>>()),
          token_(new detail::PromiseToken<T>{state_}) {}

    Future<T> future() const { return Future<T>(state_); }

    // Each returns true when it finished the future, false when it was
    // finished already.
    bool finish(Result<T> r) const { return state_ && state_->finish(std::move(r)); }
    template <class U>
        requires(!std::is_void_v<T> && std::is_constructible_v<T, U &&>)
    bool succeed(U&& value) const {
        return finish(Result<T>(T(std::forward<U>(value))));
    }
    bool succeed() const
        requires std::is_void_v<T>
    {
        return finish(Result<void>());
    }
    bool fail(Ref<Error> error) const { return finish(Result<T>(std::move(error))); }

    bool isFinished() const { return state_ && state_->isFinished(); }
    bool isCancelled() const { return isFinished() && isCancellation(state_->result().error()); }

private:
    std::shared_ptr<detail::FutureState<T>> state_;
    std::shared_ptr<detail::PromiseToken<T>> token_;
};

} // namespace tessel::prim
