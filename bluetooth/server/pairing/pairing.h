// Pairing and the device store as the core sees them: pairing listeners,
// the security manager's wish to stay connectable and the tables it
// registers with the stack, and the process-wide device store objects (the
// key store, PIN codes and pairing attempts, the PIN-code defaults database
// have headers of their own, included here). The pairing subsystem fills
// these in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/pairing/device_database.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/server/pairing/pin_code.h"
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
    // as the device's classic link key (with the controller's address when
    // the stack runs) and remembered as derived. False, and nothing
    // remembered, for a key type above 8 or a failed write.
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

} // namespace kelp
