// One end of a notification connection speaking raw frames, for tests
// that play the client against a hub or the hub against a client.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/fd.h"
#include "platform/base/unix_socket.h"
#include "platform/notify/notify.h"
#include "platform/notify/wire.h"

namespace tessel::notify {

// Reads wait up to ten seconds.
class RawConnection {
public:
    explicit RawConnection(const std::filesystem::path& socket) : fd_(net::connectUnix(socket)) {}
    explicit RawConnection(UniqueFd fd) : fd_(std::move(fd)) {}
    bool connected() const { return fd_.valid(); }

    void send(const wire::Message& m) {
        std::vector<uint8_t> frame;
        ASSERT_TRUE(wire::encode(m, frame));
        sendBytes(frame);
    }
    void sendBytes(const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(net::writeAll(fd_.get(), bytes.data(), bytes.size()));
    }

    // The next frame, or nothing at end of stream or time-out.
    std::optional<wire::Message> next() {
        for (;;) {
            wire::Message m;
            size_t used = 0;
            auto status = wire::decode(std::span(buffer_), m, used);
            if (status == wire::DecodeStatus::kOk) {
                buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used));
                return m;
            }
            if (status == wire::DecodeStatus::kMalformed) {
                ADD_FAILURE() << "peer sent a malformed frame";
                return std::nullopt;
            }
            if (!fill()) return std::nullopt;
        }
    }

    // True when the peer closed the connection (and sent nothing before).
    bool closedByPeer() { return buffer_.empty() && !fill() && eof_; }

    Status request(wire::Message m, uint64_t* state = nullptr) {
        m.requestId = ++lastId_;
        send(m);
        auto reply = next();
        if (!reply || reply->type != wire::Type::Reply || reply->requestId != lastId_) {
            ADD_FAILURE() << "no reply to request " << lastId_;
            return kFailed;
        }
        if (state) *state = reply->state;
        return static_cast<Status>(reply->status);
    }

private:
    bool fill() {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        uint8_t chunk[4096];
        ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.insert(buffer_.end(), chunk, chunk + n);
        return true;
    }

    UniqueFd fd_;
    std::vector<uint8_t> buffer_;
    uint32_t lastId_ = 0;
    bool eof_ = false;
};

} // namespace tessel::notify
