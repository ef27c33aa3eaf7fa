// Pairing and the device store as the core sees them: pairing listeners,
// the security manager's wish to stay connectable and the tables it
// registers with the stack, key-store sandbox grants and the process-wide
// device store objects. The pairing subsystem fills these in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/stack/security/security.h"

namespace kelp {

class Device;

class PairingListener {
public:
    virtual ~PairingListener() = default;
    // Ignored by the metrics reporter.
    virtual void pairingStarted(Device* /*device*/) {}
    virtual void pairingCompleted(Device* device, uint32_t status) = 0;
    virtual void deviceUnpaired(Device* device, uint32_t reason) = 0;
};

class PairingManager {
public:
    static PairingManager* instance();

    // No duplicates.
    void addListener(PairingListener* listener);
    void removeListener(PairingListener* listener);
    // Copies the paired devices, in the security manager's order.
    void getPairedDevices(std::vector<Device*>& out);
    // A device whose link key was stored joins the list (once).
    void addPairedDevice(Device* device);

    // For the pairing subsystem (and tests): the paired list and the
    // listeners' notifications.
    void setPairedDevices(std::vector<Device*> devices);
    void notifyPairingCompleted(Device* device, uint32_t status);
    void notifyDeviceUnpaired(Device* device, uint32_t reason);

private:
    std::mutex lock_;
    std::vector<PairingListener*> listeners_;
    std::vector<Device*> paired_;
};

// Told when a device's link key was stored or deleted; operations after the
// destructor, in slot order.
class SecurityEventListener {
public:
    virtual ~SecurityEventListener() = default;
    // `value` is the one given with the stored link key.
    virtual void devicePaired(Device* device, uint32_t value) = 0;
    virtual void deviceUnpaired(Device* device) = 0;
};

// A classic link key: the key as HCI carries it and its type (0 to 8, as
// the Core Specification numbers them).
struct LinkKeyRecord {
    std::array<uint8_t, 16> linkKey{};
    uint32_t keyType = 0;
};

class SecurityManager {
public:
    static SecurityManager* instance();

    // No duplicates; listeners are called on a copy of the list, outside
    // the manager's mutex.
    void addListener(SecurityEventListener* listener);
    void removeListener(SecurityEventListener* listener);
    // For the pairing subsystem (and tests), after the key was stored or
    // deleted.
    void notifyDevicePaired(Device* device, uint32_t value);
    void notifyDeviceUnpaired(Device* device);

    // How the stack's pairing reports reach the device model, which sits
    // above this module and installs it: the device of an address (made
    // when new), and the queue the listeners are called on. Both are used
    // only from the posted work, never on the stack thread.
    struct DeviceBinding {
        std::function<Device*(const uint8_t* address)> deviceFor;
        std::function<void(std::function<void()>)> post;
    };
    void setDeviceBinding(DeviceBinding binding);
    // The security entity's reports (stack thread): a link key stored for
    // the address (the device joins the paired list, then the listeners
    // hear devicePaired with the key type), a pairing completed with
    // `status` (the pairing manager's listeners hear it). Nothing without
    // a binding.
    void linkKeyStored(const uint8_t* address, uint32_t keyType);
    void pairingCompleted(const uint8_t* address, uint32_t status);

    // The device of that address (6 bytes, as the stack gives it) has a
    // classic link key or is in the extra paired list.
    bool isDevicePaired(const uint8_t* address);
    // The extra paired list: devices that count as paired without a key of
    // their own here.
    void setExtraPaired(const uint8_t* address, bool paired);

    // A link key derived from an LE pairing of the address (6 bytes): stored
    // as the device's classic link key and remembered as derived. False,
    // and nothing stored, for a key type above 8 or a failed write.
    bool setDerivedLinkKey(const uint8_t* address, const LinkKeyRecord& record);
    // Drops a derived key of the address; nothing for an address without one.
    void removeDerivedLinkKey(const uint8_t* address);
    bool hasDerivedLinkKey(const uint8_t* address);

    // True while pairing requests are pending or a paired device that may
    // reconnect exists.
    bool wantsConnectable();
    // The tables registered with the stack security manager at start.
    const ZB_SECMGR_ESE* getExternalSecurityHandlers();
    const ZB_SECMGR_SECURITY_DB* getSecurityDatabase();

    // For the pairing subsystem (and tests).
    void setWantsConnectable(bool on);

    // How pairing requests are answered until the pairing dialogue of the
    // user interface exists: the local IO capability (default 1,
    // DisplayYesNo), and whether a comparison that protects against a man in
    // the middle is accepted without a user (default no: only just works
    // pairs unattended).
    void setPairingAnswers(uint8_t ioCapability, bool acceptComparisons);
    uint8_t ioCapability();
    bool acceptsComparisons();
    // The PIN a legacy pairing is answered with (1 to 16 octets; empty, the
    // default: PIN requests are refused, as no one is there to type one).
    // False, and nothing changed, for a longer PIN. Never logged.
    bool setPinCode(const std::string& pin);
    std::string pinCode();

private:
    // Posts `work` with the device of `address` through the binding.
    void postForDevice(const uint8_t* address, std::function<void(Device*)> work);

    std::mutex lock_;
    std::vector<SecurityEventListener*> listeners_;
    DeviceBinding binding_;
    std::vector<std::string> extraPaired_;
    std::vector<std::string> derived_;
    bool wantsConnectable_ = false;
    uint8_t ioCapability_ = 1;
    bool acceptComparisons_ = false;
    std::string pin_;
};

class KeyStore {
public:
    static KeyStore* instance();

    // Grants the daemon access to a client-chosen path; false when the token
    // is empty or already in use.
    bool consumeSandboxExtension(const std::string& path, const std::string& token);
    // Withdraws the grant of `token`; false when unknown.
    bool releaseSandboxExtension(const std::string& token);
    bool hasSandboxExtension(const std::string& token);

    // Link keys, in the credential store (service "com.corvex.bluetooth.linkkey",
    // the address as account); never logged. The address most significant
    // first, the key as HCI carries it.
    bool storeLinkKey(const uint8_t* address, const uint8_t* key, uint32_t keyType);
    bool copyLinkKey(const uint8_t* address, uint8_t* key, uint32_t* keyType);
    bool removeLinkKey(const uint8_t* address);

    // Accessory pairing keys (the Weave keys of an accessory), in the
    // device's classic item as text; never logged. Types: 0 key, 1 hint,
    // 2 the accessory's IRK, 3 encryption key (16 bytes each), 4 ratchet
    // (5 bytes). Results: 0, 3 for a type above 4, 150 missing or empty,
    // 151 malformed, else the credential store's code (writes).
    static constexpr uint32_t kWeaveKey = 0, kWeaveHint = 1, kWeaveIrk = 2, kWeaveEncKey = 3, kWeaveRatchet = 4;
    int32_t writeWeaveKey(const uint8_t* address, uint32_t type, const uint8_t* bytes);
    int32_t readWeaveKey(const uint8_t* address, uint32_t type, uint8_t* out);
    int32_t deleteWeaveKeys(const uint8_t* address);
    // The devices (6 bytes, most significant first) whose item holds an
    // accessory pairing key.
    std::vector<std::array<uint8_t, 6>> devicesWithWeaveKeys();

private:
    std::mutex lock_;
    std::map<std::string, std::string> extensions_;
};

// A stored key's text: blanks first, then two hexadecimal digits per byte
// (either case), a single "-" after a pair skipped, the rest ignored. Fills
// `out` (`length` bytes) only when the whole key parsed.
bool KeyStoreParseKeyText(const std::string& text, uint8_t* out, size_t length);

// An entry of the PIN-code defaults database.
struct DeviceDatabaseEntry {
    bool disableRoleSwitch = false;
    bool extendedLinkSupervisionTimeout = false;
    uint32_t booleanProperties = 0;
    // Decoded from the entry's quirk number.
    uint32_t quirkFlags = 0;

    static constexpr uint32_t kPropertyCarStereo = 1u << 22;
    // Pause 1800 ms after SDP before connecting services to an unpaired device.
    static constexpr uint32_t kQuirkPauseAfterSdp = 1u << 4;
    bool isCarStereo() const { return (booleanProperties & kPropertyCarStereo) != 0; }
};

// What the database matches a device by.
struct DeviceDatabaseKey {
    uint8_t address[6] = {};
    std::string name;
    bool hasDeviceId = false;
    uint32_t vendorIdSource = 0, vendorId = 0, productId = 0;
};

// A row: the manufacturer prefix of the address (its first three bytes)
// and the name, or a Device ID; a field left empty matches anything.
struct DeviceDatabaseRow {
    std::optional<std::array<uint8_t, 3>> addressPrefix;
    std::optional<std::string> name;
    std::optional<uint32_t> vendorIdSource, vendorId, productId;
    DeviceDatabaseEntry entry;
};

// The PIN-code defaults database. It ships no rows: the product data is
// added by whoever has it (and by tests).
class DeviceDatabase {
public:
    static DeviceDatabase* instance();

    // How the database reads a device and replaces its entries; the device
    // model, above this module, installs it.
    struct DeviceBinding {
        std::function<DeviceDatabaseKey(Device*)> key;
        std::function<void(Device*, const std::vector<DeviceDatabaseEntry>&)> replaceEntries;
    };
    void setDeviceBinding(DeviceBinding binding);

    // Replaces the device's entries with those of the rows it matches
    // (none: its entries are cleared). Nothing without a binding.
    void lookup(Device* device);
    std::vector<DeviceDatabaseEntry> entriesFor(const DeviceDatabaseKey& key);

    void addRow(DeviceDatabaseRow row);
    void clearRows();

private:
    std::mutex lock_;
    DeviceBinding binding_;
    std::vector<DeviceDatabaseRow> rows_;
};

class CloudPairingManager {
public:
    static CloudPairingManager* instance();
};

} // namespace kelp
