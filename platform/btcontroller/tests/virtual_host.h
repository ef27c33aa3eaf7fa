// A host for a btcontroller program in a test: H4 over the program's
// virtual controller files (<TESSEL_ROOT>/dev/<id>-in and -out).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/btcontroller/hci.h"
#include "platform/btcontroller/tests/core_harness.h"

namespace tessel::btc::testing {

// A host at the other end of a byte line, speaking H4.
class Host {
public:
    Host(int writeFd, int readFd) : w_(writeFd), r_(readFd) {}
    ~Host() {
        if (w_ >= 0) ::close(w_);
        if (r_ >= 0 && r_ != w_) ::close(r_);
    }
    void command(uint16_t opcode, const Bytes& params = {}) {
        Bytes p{hci::kCommand, uint8_t(opcode & 0xFF), uint8_t(opcode >> 8), uint8_t(params.size())};
        p.insert(p.end(), params.begin(), params.end());
        ASSERT_TRUE(net::writeAll(w_, p.data(), p.size()));
    }
    void acl(uint16_t handle, const Bytes& data) {
        Bytes p{hci::kAcl, uint8_t(handle & 0xFF), uint8_t((handle >> 8) | 0x20), uint8_t(data.size()), 0};
        p.insert(p.end(), data.begin(), data.end());
        ASSERT_TRUE(net::writeAll(w_, p.data(), p.size()));
    }
    // The next packet from the controller; empty after `timeout`.
    std::optional<HostPacket> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got_.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{r_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            uint8_t buf[4096];
            ssize_t n = ::read(r_, buf, sizeof buf);
            if (n <= 0) continue;
            // Controller-to-host packets: events (4) use a one-byte length like SCO.
            deframe(std::span<const uint8_t>(buf, size_t(n)));
        }
        HostPacket p = got_.front();
        got_.erase(got_.begin());
        return p;
    }
    // The next event with this code, skipping others (Command Status and so on).
    std::optional<Bytes> event(uint8_t code, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto p = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
            if (p->type == hci::kEvent && p->bytes[0] == code) return Bytes(p->bytes.begin() + 2, p->bytes.end());
            if (p->type == hci::kAcl) acl_.push_back(p->bytes);
        }
        return std::nullopt;
    }
    std::optional<Bytes> aclData(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        if (!acl_.empty()) {
            Bytes b = acl_.front();
            acl_.erase(acl_.begin());
            return b;
        }
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto p = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
            if (p->type == hci::kAcl) return p->bytes;
        return std::nullopt;
    }

    void raw(const Bytes& b) { ASSERT_TRUE(net::writeAll(w_, b.data(), b.size())); }

private:
    // Events (indicator 4) and ACL (2) from the controller, H4 framed.
    void deframe(std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) {
            if (pending_ == 0) {
                type_ = b;
                header_.clear();
                pending_ = b == hci::kAcl ? 4 : 2;
                continue;
            }
            header_.push_back(b);
            if (--pending_ > 0) continue;
            if (!bodyKnown_) {
                size_t len = type_ == hci::kAcl ? (header_[2] | (header_[3] << 8)) : header_[1];
                bodyKnown_ = true;
                pending_ = len;
                if (len > 0) continue;
            }
            got_.push_back({type_, header_});
            bodyKnown_ = false;
            pending_ = 0;
        }
    }
    int w_, r_;
    std::vector<HostPacket> got_;
    std::vector<Bytes> acl_;
    uint8_t type_ = 0;
    size_t pending_ = 0;
    bool bodyKnown_ = false;
    Bytes header_;
};

// The host end of the virtual controller files at `base` (without -in, -out).
inline std::unique_ptr<Host> openVirtualAt(const std::string& base) {
    int w = ::open((base + "-in").c_str(), O_WRONLY | O_CLOEXEC);
    int r = ::open((base + "-out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(w, 0);
    EXPECT_GE(r, 0);
    return std::make_unique<Host>(w, r);
}

inline std::unique_ptr<Host> openVirtual(const std::string& id) {
    return openVirtualAt(paths::resolve("dev/" + id).string());
}

} // namespace tessel::btc::testing
