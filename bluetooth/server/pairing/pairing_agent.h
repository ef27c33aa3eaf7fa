// What the pairing manager asks of the one pairing agent, which lives with
// the client sessions above this module (they install the host that makes
// it and hands out its handles).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bluetooth/server/pairing/pin_code.h"

namespace kelp {

class Device;

// Statuses of the agent's operations.
inline constexpr int32_t kPairingAgentNoCallbacks = 106;
inline constexpr int32_t kPairingAgentNotStarted = 162;

class PairingAgent {
public:
    virtual ~PairingAgent() = default;
    virtual int32_t unregisterCallbacks(uint64_t agentHandle) = 0;
    // Status of the event sent; 162 when the agent is not started.
    virtual int32_t attemptStarted(Device* device) = 0;
    virtual int32_t attemptComplete(int32_t result) = 0;
    // 0 when sent; 106 without registrations; 162 when not started or no
    // attempt is current.
    virtual int32_t requestPinCode() = 0;
    virtual int32_t requestUserConfirmation(int32_t value, bool numericComparison) = 0;
    virtual int32_t requestPasskeyDisplay(uint32_t passkey) = 0;
    // 0 with the PIN a client gave for the device, 1 without one.
    virtual int32_t getCachedPinCode(Device* device, PinCode* out) = 0;
    virtual uint32_t getPinCodeTries(Device* device, const PinCode& pin) = 0;
    virtual void countPinCodeTry(Device* device, const PinCode& pin) = 0;
    virtual std::string statedump() = 0;
};

// The client side's part: the agent object and the client handles each
// session's agent is known by.
class PairingAgentHost {
public:
    virtual ~PairingAgentHost() = default;
    virtual std::unique_ptr<PairingAgent> makeAgent() = 0;
    // A new handle owned by the session; 0 when none can be made.
    virtual uint64_t createHandle(uint64_t session) = 0;
    virtual void releaseHandle(uint64_t handle) = 0;
    // The session owning a handle (0 when gone).
    virtual uint64_t ownerOf(uint64_t handle) = 0;
    // The session's name, "(NULL)" when gone.
    virtual std::string sessionName(uint64_t handle) = 0;
};

} // namespace kelp
