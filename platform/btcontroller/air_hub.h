// The air hub: one per air directory, a SOCK_SEQPACKET socket btair.sock
// there, guarded by btair.lock. The directory is <TESSEL_ROOT>/var/run
// unless the controllers name one of their own (--air-dir), which lets
// the controllers of several roots share one air. Every controller connects, says Hello
// with its address, and the hub passes each frame on: to every other
// registered controller for the broadcast address, to the one holding the
// address otherwise. When a controller leaves, the others get PeerGone from
// it. The hub checks only the header (air.h); payloads are the receivers'
// to check.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>

#include "platform/btcontroller/air.h"
#include "platform/base/fd.h"

namespace tessel::btc {

// The routing, without sockets: clients are numbers.
class AirRouter {
public:
    using Deliver = std::function<void(int client, std::span<const uint8_t> frame)>;
    explicit AirRouter(Deliver deliver) : deliver_(std::move(deliver)) {}

    void route(int client, std::span<const uint8_t> frame);
    void detach(int client);
    std::optional<BdAddr> addressOf(int client) const;

private:
    Deliver deliver_;
    std::map<int, BdAddr> registered_;
};

// Air frames in batches: what a socket holds in one recvmmsg, what a turn
// of a loop produced for one socket in one sendmmsg. One message per frame
// either way, as single receives and sends would have it.
class FrameReader {
public:
    enum class Result { Drained, Closed, Failed };
    FrameReader();
    // Takes what `fd` holds without waiting, at most `limit` frames, each to
    // `frame` in the order sent. Closed: the peer went (after the frames
    // before its end); Failed: a receive error.
    Result receive(int fd, size_t limit, const std::function<void(std::span<const uint8_t>)>& frame);

private:
    static constexpr size_t kBatch = 16;
    Bytes buffers_;
};

class FrameBatch {
public:
    void add(std::span<const uint8_t> frame);
    bool empty() const { return lengths_.empty(); }
    void clear();
    // Sends the frames in order and empties the batch. A frame the socket
    // refuses is left out, as a single send would lose it; the number left
    // out, with the error of the last one in `lastError`.
    size_t send(int fd, int flags, int* lastError);

private:
    Bytes bytes_;
    std::vector<size_t> lengths_;
};

// Where the hub of an air lives: `shared` when given (an absolute
// directory), else the root's run directory.
std::filesystem::path airDirectory(const std::optional<std::filesystem::path>& shared = std::nullopt);
std::filesystem::path airSocketPath(const std::filesystem::path& directory = airDirectory());
std::filesystem::path airLockPath(const std::filesystem::path& directory = airDirectory());

class AirHub {
public:
    explicit AirHub(std::filesystem::path directory = airDirectory()) : directory_(std::move(directory)) {}

    // Holds the hub lock and listens; false when another hub holds the lock
    // or the socket cannot be made.
    bool start();
    // Serves until stop() or, when `idleExitMs` is set, until no controller
    // has been connected for that long; also ends when its directory goes
    // away (with the root, for a root's own air).
    void run(std::optional<uint64_t> idleExitMs);
    void stop();

private:
    std::filesystem::path directory_;
    UniqueFd lock_;
    UniqueFd listen_;
    UniqueFd wake_[2];
    std::atomic<bool> stop_{false};
};

// `btcontroller --air-hub [--air-dir DIR]`: runs a hub for the current
// root's air, or the one in DIR, until idle.
int airHubMain(const std::optional<std::filesystem::path>& shared = std::nullopt);

} // namespace tessel::btc
