// Every classic pairing request of the stack reaches the host here: pending
// attempts per device with their 30 s time-outs (the link's idle-disconnect
// time held as long), the automatic answers (docked accessories, devices
// that ask again for a PIN they have, outgoing connections, a PIN a client
// gave beforehand), the one pairing agent for the rest, blocking, failures,
// cancellation, unpairing, the listeners and the pairing notification.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/core/pairing_hooks.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/pairing/pairing_agent.h"
#include "bluetooth/server/pairing/pin_code.h"
#include "bluetooth/server/pairing/security_manager.h"

namespace kelp {

class Device;

// Results shared by the manager, the agent and the listeners.
inline constexpr int32_t kPairingNothingToAnswer = 1;
inline constexpr int32_t kPairingStackNotRunning = 111;
inline constexpr int32_t kPairingLinkClosed = 156;
inline constexpr int32_t kPairingShortPinFailed = 158;
inline constexpr int32_t kPairingPinTooShort = 159;
inline constexpr int32_t kPairingTimedOut = 161;
inline constexpr int32_t kPairingNoAgent = 162;
inline constexpr int32_t kPairingAgentUnreachable = 165;

// PairingListener, the pairing event listener of the managers above, is
// declared below them, in core/pairing_hooks.h.
using PairingEventListener = PairingListener;

// Installs what the core's managers ask of pairing (core/pairing_hooks.h)
// over this layer's pairing, security and key-store managers: kelpd at
// start-up, before the local device and the stack start, and the server's
// test start.
void InstallCorePairingHooks();

class PairingManager : public LinkKeyListener, public StackEventListener {
public:
    static PairingManager* instance();

    // What the managers above this module give (installed at the daemon's
    // start; each missing one answers as no accessory, no outgoing link,
    // nothing to tell, no easy unpairing, no link to take down).
    struct Hooks {
        std::function<bool(Device*)> isDockedAccessory;
        std::function<bool(Device*)> isOutgoingConnection;
        // Without it the device model tells older Braille displays apart.
        std::function<bool(Device*)> isLegacyBrailleDisplay;
        std::function<void(Device*)> connectionPairingStarted;
        std::function<void(Device*, int32_t)> connectionPairingEnded;
        // True when the accessory took the easy-unpair request.
        std::function<bool(Device*)> requestEasyUnpair;
        std::function<void(Device*)> forceDisconnect;
        std::function<void(uint64_t)> setPairingState;
    };
    void setHooks(Hooks hooks);
    void setAgentHost(PairingAgentHost* host);

    void start();
    void stop();
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}
    bool isStackStarted();

    // From the security manager (stack thread): posted to the work queue,
    // where the device is resolved and the attempt made.
    void pinCodeRequest(const uint8_t* address, uint32_t classOfDevice);
    void userConfirmationRequest(const uint8_t* address, uint32_t classOfDevice, int32_t value, bool numeric);
    void passkeyDisplayRequest(const uint8_t* address, uint32_t passkey);
    void reportPairingFailure(const uint8_t* address, int32_t result);
    // The same with a record already made.
    void pinCodeRequest(const PinCodeAttempt& attempt);
    void userConfirmationRequest(const ConfirmationAttempt& attempt);
    void passkeyDisplayRequest(const PasskeyAttempt& attempt);

    // LinkKeyListener.
    void devicePaired(Device* device, uint32_t fromAccessoryPairing) override;
    void deviceUnpaired(Device*) override {}

    // From the agent, for clients.
    int32_t setPincode(Device* device, const PinCode& pin);
    int32_t respondToSsp(Device* device, int32_t result);
    int32_t cancelPendingAttempts();
    void unpairDevice(Device* device);
    int32_t createAgent(uint64_t session, PairingAgent** agent, uint64_t* handle);
    void destroyAgent(uint64_t handle);
    PairingAgent* getAgent(uint64_t handle);
    void sessionDetached(uint64_t session);

    // For the managers above.
    void addListener(PairingListener* listener);
    void removeListener(PairingListener* listener);
    int32_t getPairedDevices(std::vector<Device*>& out);
    bool hasPairedDevices();
    int32_t incomingPairingStarted(Device* device);
    void pairingFailed(Device* device, int32_t result);
    int32_t finishUnpair(Device* device);
    std::string statedump();
    bool isPending(Device* device);

    // Tests of the managers above: the paired list they see, and the
    // listeners' notices.
    void setPairedDevices(std::vector<Device*> devices);
    void notifyPairingCompleted(Device* device, uint32_t status) { notifyComplete(device, int32_t(status)); }
    void notifyDeviceUnpaired(Device* device, uint32_t reason) { notifyUnpaired(device, int32_t(reason)); }

    // The docked accessories' PIN ("7351"); the setting
    // "DockedAccessoryPin" of section "PairingManager" (1 to 16
    // characters) takes its place while it is set.
    PinCode dockedAccessoryPin();
    // The attempts' time-out and the easy-unpair wait (tests shorten them).
    void setDelaysForTesting(uint64_t timeoutMs, uint64_t easyUnpairMs);
    // Waits for the work queue (tests).
    void flushForTesting();

private:
    PairingManager() = default;
    enum class Kind { Pin, Confirmation, Passkey };
    void post(std::function<void()> work);
    void postAfter(uint64_t milliseconds, std::function<void()> work);
    void resolveAndHandle(const BdAddr& address, uint32_t classOfDevice, Kind kind, int32_t value, bool numeric);
    void handleRequest(std::unique_ptr<PairingAttempt> attempt);
    void handlePinCode(PinCodeAttempt& attempt, const std::function<void()>& postTimeout);
    void handleConfirmation(ConfirmationAttempt& attempt, const std::function<void()>& postTimeout);
    void handlePasskey(PasskeyAttempt& attempt, const std::function<void()>& postTimeout);
    void rejectNoAgent(PairingAttempt& attempt);
    void completePairing(Device* device, int32_t result);
    void pairingTimedOut(Device* device);
    bool doesUnnecessaryPairing(Device* device);
    void blockPairing(Device* device, bool block);
    void removePairing(Device* device);
    // Calls every listener on a copy of the list, outside its lock.
    void forEachListener(const std::function<void(PairingListener*)>& call);
    void notifyStarted(Device* device, bool incoming);
    void notifyComplete(Device* device, int32_t result);
    void notifyUnpaired(Device* device, int32_t result);
    void setPairingState(uint64_t value);
    Hooks hooks();
    bool docked(Device* device);
    bool isLegacyBrailleDisplay(Device* device);

    std::recursive_mutex state_;
    // Guards the queue object alone; taken last and held for no other lock.
    std::mutex queueLock_;
    std::unique_ptr<WorkQueue> queue_;
    std::atomic<bool> stackStarted_{false};
    bool started_ = false;

    std::recursive_mutex agentLock_;
    std::unique_ptr<PairingAgent> agent_;
    std::vector<uint64_t> agentHandles_;
    PairingAgentHost* host_ = nullptr;

    std::recursive_mutex pendingLock_;
    std::vector<Device*> pending_;
    std::map<Device*, std::unique_ptr<PairingAttempt>> records_;

    ListenerList<PairingListener> listeners_;

    std::mutex hooksLock_;
    Hooks hooks_;
    PinCode defaultPin_{"7351"};
    std::atomic<uint64_t> timeoutMs_{30000};
    std::atomic<uint64_t> easyUnpairMs_{500};
};

} // namespace kelp
