// The PeerRelay hub: the socket at which paired devices meet. It forwards
// each send to its destination and reports delivery to the sender. A test
// runs it and can hold, drop or fail deliveries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessel::peerrelay {

enum class DeliveryMode {
    Deliver, // forward, then report success
    Hold,    // keep until releaseHeld(); no report meanwhile
    Drop,    // never delivered, never reported
    Fail,    // not delivered; reported as failed with the mode's error code
};

struct Delivery {
    std::string service, from, to;
    std::vector<uint8_t> data;
};

class PeerRelayHub {
public:
    // Listens at `socketPath` (a stale socket file is replaced). Null when it cannot.
    static std::unique_ptr<PeerRelayHub> create(const std::filesystem::path& socketPath);
    ~PeerRelayHub();

    // For the sends that arrive from now on.
    void setDeliveryMode(DeliveryMode mode, int64_t failureCode = 0);
    // Delivers and reports what was held, in order.
    void releaseHeld();
    size_t heldCount() const;
    std::vector<Delivery> heldDeliveries() const; // in order
    size_t sendCount() const; // sends received, whatever became of them
    std::vector<Delivery> deliveries() const;
    // Devices connected for `service`.
    std::vector<std::string> connectedDevices(const std::string& service) const;

    struct Impl;

private:
    explicit PeerRelayHub(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

} // namespace tessel::peerrelay
