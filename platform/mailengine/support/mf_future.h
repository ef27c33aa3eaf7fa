// MFFuture and MFPromise: the mail engine's names over prim::Future and
// prim::Promise, with the constructors the mail code uses.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/future.h"

namespace tessel::mail {

template <class T>
using MFFuture = prim::Future<T>;

template <class T>
class MFPromise : public prim::Promise<T> {
public:
    template <class U>
        requires(!std::is_void_v<T> && std::is_constructible_v<T, U &&>)
    bool finishWithResult(U&& value) const {
        return this->succeed(std::forward<U>(value));
    }
    bool finishWithResult() const
        requires std::is_void_v<T>
    {
        return this->succeed();
    }
    bool finishWithError(prim::Ref<prim::Error> error) const { return this->fail(std::move(error)); }
    // Finishes with whatever the result holds, value or error.
    bool finishWithResultOrError(prim::Result<T> result) const { return this->finish(std::move(result)); }
};

namespace futures {

// Runs `block` on `queue` (null: the default global queue); the future
// finishes with what the block returns.
template <class T>
MFFuture<T> futureWithBlock(std::function<prim::Result<T>()> block, dispatch::QueuePtr queue = nullptr) {
    MFPromise<T> promise;
    auto future = promise.future();
    if (!queue) queue = dispatch::Queue::global();
    queue->async([promise, block = std::move(block)] {
        // A cancelled future need not do the work.
        if (promise.isFinished()) return;
        promise.finish(block());
    });
    return future;
}

template <class T>
MFFuture<T> futureWithResult(T value) {
    return MFFuture<T>::ready(prim::Result<T>(std::move(value)));
}

template <class T>
MFFuture<T> futureWithError(prim::Ref<prim::Error> error) {
    return MFFuture<T>::ready(prim::Result<T>(std::move(error)));
}

} // namespace futures
} // namespace tessel::mail
