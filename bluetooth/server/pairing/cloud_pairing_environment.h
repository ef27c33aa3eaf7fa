// What cloud pairing calls out to: the device's answers, the setup
// assistant, the identity messaging service, the LE security manager, the
// cloud pairing client of the accessory area, the metrics, its preference
// domain and the cloud pairing daemon. `system()` gives the daemon's own;
// a test replaces what it plays itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/core/metric_events.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/peerrelay/peerrelay.h"
#include "platform/primlib/values.h"

namespace kelp {

// The LE root keys cloud pairing reads from the LE security manager.
struct CloudRootKeys {
    std::array<uint8_t, 16> ir{}, er{}, irk{}, nonce{};
    std::array<uint8_t, 64> publicKey{};
    std::array<uint8_t, 96> privateKey{};
    ~CloudRootKeys();
};

// The calls cloud pairing makes into the accessory area's cloud pairing
// client, which sits above this module: the daemon installs them.
struct CloudPairingClientCalls {
    std::function<void(bool)> accountStatusChanged;
    std::function<void(bool)> reachabilityChanged;
    std::function<void(bool)> signInStatusChanged;
    std::function<void(const std::vector<uint8_t>&)> masterKeysReceived;
    std::function<void()> masterKeysMissing;
    std::function<void(const std::vector<uint8_t>&)> deviceInfoReceived;
    std::function<void(bool)> deviceInfoUploadStatus;
    std::function<bool()> requestAccessoryKeys;
    // Whether accessory cloud pairing runs on this platform.
    std::function<bool()> weaveSupported;
};

struct CloudPairingEnvironment {
    // The device.
    std::function<bool()> supportsLe;
    std::function<std::optional<std::string>()> userAssignedDeviceName;
    std::function<std::optional<std::string>()> deviceClass;
    std::function<bool()> isMultiUser;
    std::function<bool(uint8_t out[6])> readLocalAddress;

    // The setup assistant: whether it still has to run (none: not found),
    // and a one-shot watch for its end.
    std::function<std::optional<bool>()> firstRunNeedsToRun;
    std::function<void(std::function<void()> finished)> watchFirstRunFinished;

    // The identity messaging service of cloud pairing.
    std::function<std::shared_ptr<tessel::peerrelay::PeerRelayService>()> makeService;
    // The LE client queue everything runs on, and the main queue's delays.
    tessel::dispatch::QueuePtr queue;
    std::function<void(uint64_t ms, std::function<void()> work)> afterOnMain;

    // The LE security and device managers.
    std::function<bool(CloudRootKeys* out)> copyRootKeys;
    // Stores the keys as a pairing: the device's UUID text, empty when none.
    std::function<std::string(uint64_t address, const std::string& name, const RefPtr<LeKeySet>& keys,
                              const std::string& cloudId)>
        storeCloudPairing;
    std::function<bool(const std::string& cloudId)> unpairCloudDevice;
    // The UUID text of a tracked address (none created), empty when none.
    std::function<std::string(uint64_t address)> trackAddress;
    std::function<void(const std::string& uuid)> unpairDevice;
    std::function<void(bool signedIn)> setCloudSignInStatus;

    CloudPairingClientCalls client;
    std::function<void(const MetricsEvent& event)> submitEvent;

    // The preference domain "com.corvex.Shoalkit.cloud".
    std::function<tessel::prim::Ref<tessel::prim::Value>(const std::string& key)> readPreference;
    // False when the flush failed.
    std::function<bool(const std::string& key, const tessel::prim::Ref<tessel::prim::Value>& value, bool flush)>
        setPreference;

    // The reachability of the cloud service's web host: the monitor starts
    // (false when it cannot) and reports on `queue`.
    std::function<bool(std::function<void(bool reachable)> changed)> startReachability;
    std::function<void()> stopReachability;

    // The cloud pairing daemon: one message out (false: not sent), and the
    // listener its messages come in on (false when it cannot be made).
    std::function<bool(const std::string& msgId, const tessel::prim::Ref<tessel::prim::Dictionary>& args)>
        sendToDaemon;
    std::function<bool(std::function<void(const std::string& msgId, const tessel::prim::Ref<tessel::prim::Dictionary>& args)>)>
        listenForDaemon;

    // The monotonic tick count.
    std::function<uint64_t()> ticks;

    // The daemon's own.
    static CloudPairingEnvironment system();
    // The accessory area's client calls, installed once at daemon start.
    static void setClientCalls(CloudPairingClientCalls calls);
};

} // namespace kelp
