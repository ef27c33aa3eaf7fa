// What a test's load ended with, and a wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/gnd_url_session.h"

namespace tessel::gnd::testing {

// Filled by a completion, possibly on another thread, and read by the test. The completions it
// hands out hold a pointer to it, so it must stay in place until the load has ended.
struct LoadOutcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int calls = 0; // every completion, to catch a second one
    prim::Ref<prim::Error> error;
    std::optional<GndHTTPURLResponse> response;
    std::optional<std::vector<uint8_t>> data;

    void set(const std::optional<std::vector<uint8_t>>& d, const std::optional<GndHTTPURLResponse>& r,
             const prim::Ref<prim::Error>& e) {
        // Notifying while the mutex is held keeps the waiter from returning, and perhaps
        // destroying this object, before notify_all() is done with cv.
        std::lock_guard lock(mu);
        data = d;
        response = r;
        error = e;
        done = true;
        ++calls;
        cv.notify_all();
    }
    GndURLSessionDataCompletion dataCompletion() {
        return [this](const auto& d, const auto& r, const auto& e) { set(d, r, e); };
    }
    GndURLSessionDownloadCompletion downloadCompletion() {
        // A download's completion brings no bytes, so data stays empty and body() gives an empty
        // string.
        return [this](const auto& r, const auto& e) { set(std::nullopt, r, e); };
    }
    bool wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu);
        // The condition also covers a completion that came before the wait. False means that the
        // limit passed without one.
        return cv.wait_for(lock, limit, [&] { return done; });
    }
    // Reads without the lock, so call it after wait() has returned true.
    std::string body() const { return data ? std::string(data->begin(), data->end()) : std::string(); }
};

// A request of `url` that reloads, with the given time-out.
inline GndURLRequest reloadRequest(const std::string& url, double timeout = 15) {
    GndURLRequest request;
    request.URL = GndURL::URLWithString(url);
    request.cachePolicy = GndURLRequestCachePolicy::ReloadIgnoringLocalCacheData;
    request.timeoutInterval = timeout;
    return request;
}

} // namespace tessel::gnd::testing
