// What the pipe tests share: a scripted stack side, and reading a client's
// socket until enough bytes came, without a fixed sleep.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/stack/support/support.h"

namespace kelp::pipe_test {

// The stack side: records every write and answers from a script (the last
// answer repeats).
struct ScriptedStack {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> writes;
    std::vector<uint16_t> ids;
    std::vector<uint8_t> owned;
    std::vector<ZB_STATUS> answers{ZB_STATUS_SEND_COMPLETE};
    size_t next = 0;

    ZB_STATUS take(uint16_t id, const uint8_t* data, uint16_t size, uint8_t isOwned) {
        std::lock_guard<std::mutex> lock(mu);
        writes.emplace_back(reinterpret_cast<const char*>(data), size);
        ids.push_back(id);
        owned.push_back(isOwned);
        const ZB_STATUS answer = answers[std::min(next, answers.size() - 1)];
        ++next;
        cv.notify_all();
        return answer;
    }
    std::string joined() {
        std::lock_guard<std::mutex> lock(mu);
        std::string all;
        for (auto& w : writes) all += w;
        return all;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mu);
        return writes.size();
    }
    bool waitBytes(size_t bytes) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] {
            size_t n = 0;
            for (auto& w : writes) n += w.size();
            return n >= bytes;
        });
    }
};

// Reads until `bytes` arrived, the stream ended or 20 s passed.
inline std::string readBytes(int fd, size_t bytes) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < bytes && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

} // namespace kelp::pipe_test
