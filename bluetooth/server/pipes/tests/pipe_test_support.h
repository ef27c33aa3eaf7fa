// What the pipe tests share: reading a client's socket until enough bytes
// came, without a fixed sleep.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace kelp::pipe_test {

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
