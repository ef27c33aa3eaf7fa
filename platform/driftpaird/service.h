// The stand-in cloud pairing daemon's account and its answer to each
// message, apart from the connections that carry them (so that the unit
// tests and the fuzz target reach it without sockets).
//
// The account holds the master key blob (33 bytes: the count 2, the master
// key, the master hint) and the device information blob (a big-endian
// 16-bit count, then 152 bytes per record) in one file under TESSEL_ROOT,
// readable by its owner only. Whether the account is signed in and the
// cloud reachable is set by whoever runs the daemon (a test).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/hopwire/values.h"
#include "platform/primlib/values.h"

namespace tessel::driftpaird {

inline constexpr const char* kServiceName = "com.corvex.Kelpserv.cloudpairing";

// Where the daemon's messages for Bluetooth cloud pairing go.
inline constexpr const char* kCloudPairingListener = "com.corvex.bluetooth.arklet.hopwire";

inline constexpr size_t kMasterKeyBlobSize = 33;
inline constexpr size_t kDeviceRecordSize = 152;

struct Settings {
    bool signedIn = true;
    bool online = true;
};

class Service {
public:
    // Reads the account from `storePath` (missing: an empty account).
    // The zone at `zonePath` (empty: defaultZonePath()).
    Service(std::filesystem::path storePath, Settings settings = {}, std::filesystem::path zonePath = {});

    // <TESSEL_ROOT>/Library/CloudPairing/Account.plist
    static std::filesystem::path defaultStorePath();
    // <TESSEL_ROOT>/Library/CloudPairing/Zone.plist
    static std::filesystem::path defaultZonePath();

    // What one message led to: the events for the peer that sent it, and
    // lines for whoever runs the daemon (never key bytes).
    struct Outcome {
        std::vector<hopwire::Ref<hopwire::Dictionary>> events;
        // For the Bluetooth cloud pairing listener.
        std::vector<hopwire::Ref<hopwire::Dictionary>> cloudPairing;
        std::vector<std::string> lines;
    };
    Outcome handle(const hopwire::Dictionary& message);

    // The events every connected peer hears when the state changes.
    hopwire::Ref<hopwire::Dictionary> setSignedIn(bool signedIn);
    hopwire::Ref<hopwire::Dictionary> setOnline(bool online);

    // Puts bytes in the store as they are, unchecked (a test's malformed
    // blob); none removes the blob. False when the store cannot be written.
    bool plantMasterKeyBlob(std::optional<std::vector<uint8_t>> blob);
    bool plantDeviceInfoBlob(std::optional<std::vector<uint8_t>> blob);

    const std::optional<std::vector<uint8_t>>& masterKeyBlob() const { return masterKeyBlob_; }
    const std::optional<std::vector<uint8_t>>& deviceInfoBlob() const { return deviceInfoBlob_; }
    bool signedIn() const { return settings_.signedIn; }
    bool online() const { return settings_.online; }

    // An event message: {"kMsgId": name, "kMsgArgs": arguments}.
    static hopwire::Ref<hopwire::Dictionary> event(const char* name, hopwire::Ref<hopwire::Dictionary> arguments);
    // The form in which Bluetooth cloud pairing's listener takes an event
    // for the accessory client: the sign-in status, the master keys (their
    // absence as "MasterKeysNotAvailable" with an empty "kMasterKeyBlob"),
    // the device information and an upload's status. Null for an event the
    // listener does not take (the online status), which stays with the
    // client's own connection.
    static hopwire::Ref<hopwire::Dictionary> listenerForm(const hopwire::Dictionary& event);
    // Whether a blob is a well-formed device information blob: its count
    // and exactly that many records.
    static bool isDeviceInfoBlob(std::span<const uint8_t> blob);

private:
    // Why the cloud cannot be used now, or null.
    const char* unavailable() const;
    bool save();
    // The zone's records, and the zone written back.
    prim::Ref<prim::Dictionary> readZone() const;
    bool writeZone(const prim::Dictionary& zone) const;

    std::filesystem::path storePath_;
    std::filesystem::path zonePath_;
    Settings settings_;
    std::optional<std::vector<uint8_t>> masterKeyBlob_;
    std::optional<std::vector<uint8_t>> deviceInfoBlob_;
};

} // namespace tessel::driftpaird
