// The classic pairing agent of the client sessions: one object in the
// daemon (the pairing manager makes it for the first agent handle and
// deletes it with the last), under which every session's agent handle keeps
// its callbacks. Pairing events go to every registration; a handle's own
// start and stop go to that handle alone. The session routines 95 to 103
// (bt_session_api.h) are its entry points.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/pairing/pairing_agent.h"
#include "bluetooth/server/pairing/pin_code.h"

namespace kelp {

// Status events of slot 0.
inline constexpr uint32_t kPairingAgentStarted = 0, kPairingAgentStopped = 1, kPairingAttemptStarted = 2,
                          kPairingAttemptComplete = 3;
// The session manager's reserved no-device handle.
inline constexpr uint64_t kPairingNoDeviceHandle = 0xFFFF0001;

class ClassicPairingAgent : public PairingAgent {
public:
    ClassicPairingAgent() = default;
    // Stops the whole agent first (the pending attempts are cancelled).
    ~ClassicPairingAgent() override;

    int32_t registerCallbacks(uint64_t agentHandle, const BTPairingAgentCallbacks& callbacks, uint64_t context);
    int32_t unregisterCallbacks(uint64_t agentHandle) override;
    // 0; 7 for a handle without registration; 160 when already started.
    int32_t start(uint64_t agentHandle);
    int32_t stop(uint64_t agentHandle);

    int32_t attemptStarted(Device* device) override;
    int32_t attemptComplete(int32_t result) override;
    int32_t requestPinCode() override;
    int32_t requestUserConfirmation(int32_t value, bool numericComparison) override;
    int32_t requestPasskeyDisplay(uint32_t passkey) override;
    int32_t getCachedPinCode(Device* device, PinCode* out) override;
    uint32_t getPinCodeTries(Device* device, const PinCode& pin) override;
    void countPinCodeTry(Device* device, const PinCode& pin) override;
    std::string statedump() override;

    // For clients.
    int32_t setPinCode(Device* device, const PinCode& pin);
    int32_t respondToSsp(Device* device, int32_t result);
    int32_t cancelPairing();
    void deletePairing(Device* device);
    bool isStarted();

private:
    struct Registration {
        uint64_t handle = 0;
        BTClientAddress slots[5] = {};
        int32_t reserved = -1;
        uint64_t context = 0;
    };
    enum class Send { Status, PinCode, Confirmation, Passkey };
    struct Values {
        uint32_t event = 0;
        int32_t result = 0;
        int32_t value = 0;
        uint32_t flag = 0;
    };
    // Sends to every registration with the slot set (or to `target` alone).
    int32_t send(Send kind, Device* device, const Values& values, uint64_t target);
    int32_t sendStatus(uint32_t event, Device* device, int32_t result, uint64_t target);
    int32_t endCurrent(int32_t result);
    int32_t requestFor(Send kind, const Values& values);

    std::recursive_mutex state_;
    bool started_ = false;
    Device* current_ = nullptr;
    std::map<Device*, PinCode> cachedPins_;
    std::map<Device*, std::map<PinCode, uint32_t>> tries_;

    std::recursive_mutex callbacksLock_;
    std::vector<Registration> registrations_;
    std::map<uint64_t, bool> startedHandles_;
};

// Makes the agent host known to the pairing manager (the first agent
// creation does it too).
void InstallPairingAgentHost();

} // namespace kelp
