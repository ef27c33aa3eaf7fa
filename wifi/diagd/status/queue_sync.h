// The monitors' serial queues: code that may already run on an object's
// queue runs its body at once, other callers wait for the queue.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "platform/dispatch/dispatch.h"

namespace brisance::status {

// Runs `f` on `queue` and answers its result: directly when `onQueue`
// (the caller already runs there), else synchronously on the queue.
template <class F>
auto syncOnQueue(const tessel::dispatch::QueuePtr& queue, bool onQueue, F&& f) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        if (onQueue) f();
        else queue->sync([&] { f(); });
    } else {
        if (onQueue) return f();
        std::optional<R> out;
        queue->sync([&] { out.emplace(f()); });
        return std::move(*out);
    }
}

} // namespace brisance::status
