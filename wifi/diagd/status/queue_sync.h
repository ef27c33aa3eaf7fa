// Runs a block on a serial queue and waits for its value, directly when the
// caller already runs there (a sync onto the current serial queue would
// never return).
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "platform/dispatch/dispatch.h"

namespace brisance::status {

template <class F>
auto syncOnQueue(const tessel::dispatch::QueuePtr& queue, bool alreadyThere, F&& f) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        if (alreadyThere) f();
        else queue->sync([&] { f(); });
    } else {
        if (alreadyThere) return f();
        std::optional<R> out;
        queue->sync([&] { out.emplace(f()); });
        return std::move(*out);
    }
}

} // namespace brisance::status
