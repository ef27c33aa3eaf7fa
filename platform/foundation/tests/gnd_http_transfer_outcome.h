// What a test's download ended with, and a wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/gnd_http_transfer.h"

namespace tessel::gnd::testing {

struct TransferOutcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    prim::Ref<prim::Error> error;
    std::optional<GndHTTPResponse> response;
    std::string body;

    // The closure captures this, so the outcome must outlive the transfer that holds it. The
    // response pointer may be null, which leaves response empty.
    GndHTTPTransfer::Completion completion() {
        return [this](prim::Ref<prim::Error> e, const GndHTTPResponse* r, std::string b) {
            std::lock_guard lock(mu);
            error = std::move(e);
            if (r) response = *r;
            body = std::move(b);
            done = true;
            cv.notify_all();
        };
    }
    bool wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu);
        // The predicate lets a completion that ran before the wait count, and ignores spurious
        // wakeups. A timeout returns false.
        return cv.wait_for(lock, limit, [&] { return done; });
    }
};

} // namespace tessel::gnd::testing
