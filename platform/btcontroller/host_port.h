// The controller's side of the host transport: events (filtered by the
// host's event masks), ACL and SCO data to the host, and controller to host
// flow control. Nothing reaches the host while the stall fault is on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/btcontroller/core.h"

namespace tessel::btc {

class HostPort {
public:
    static constexpr uint64_t kDefaultEventMask = 0x00001FFFFFFFFFFFull;
    static constexpr uint64_t kDefaultLeEventMask = 0x1Full;

    HostPort(const ControllerConfig& cfg, const Faults& faults, Core::HostSink toHost);

    // The state Reset restores.
    void reset();

    // Any packet, as it is; dropped while stalled.
    void send(uint8_t type, std::span<const uint8_t> packet);

    // Events the host's masks allow.
    void event(uint8_t code, std::span<const uint8_t> params);
    void event(uint8_t code, const Writer& w);
    void leEvent(uint8_t subevent, std::span<const uint8_t> params);
    void leEvent(uint8_t subevent, const Writer& w);

    // Command Complete with return parameters (status first), or only a status.
    void complete(uint16_t opcode, std::span<const uint8_t> ret);
    void complete(uint16_t opcode, const Writer& w);
    void completeStatus(uint16_t opcode, uint8_t status);
    // Command Complete with Success and the return parameters after it.
    void completeSuccess(uint16_t opcode, const Writer& rest);
    void commandStatus(uint16_t opcode, uint8_t status);
    void numberOfCompleted(uint16_t handle, uint16_t count);
    // A Hardware Error reaches the host whatever its event mask says: it
    // stands for a controller that needs resetting.
    void hardwareError(uint8_t code);

    // Data from the air for the host. ACL waits for credits while the host
    // has controller to host flow control on.
    void deliverAcl(uint16_t handle, uint8_t packetBoundary, std::span<const uint8_t> data);
    void deliverSco(uint16_t handle, std::span<const uint8_t> data);

    void setEventMask(uint64_t mask) { eventMask_ = mask; }
    void setLeEventMask(uint64_t mask) { leEventMask_ = mask; }
    // Whether the host unmasked the LE subevent (1 to 64).
    bool leEventUnmasked(uint8_t sub) const { return sub >= 1 && sub <= 64 && ((leEventMask_ >> (sub - 1)) & 1); }
    // Set Controller To Host Flow Control, Host Buffer Size, and the
    // credits of Host Number Of Completed Packets.
    void setFlowControl(uint8_t mode);
    void setHostAclBuffers(uint16_t count);
    void hostCompleted(uint16_t count);
    // Sends what waited for credits, as far as they go.
    void flushHeld();

private:
    bool eventEnabled(uint8_t code) const;

    const ControllerConfig& cfg_;
    const Faults& faults_;
    Core::HostSink toHost_;
    uint64_t eventMask_ = kDefaultEventMask;
    uint64_t leEventMask_ = kDefaultLeEventMask;
    uint8_t flowControl_ = 0;
    uint16_t aclCredits_ = 0, aclTotal_ = 0;
    std::vector<Bytes> held_;
};

} // namespace tessel::btc
