// The server half of classic security: the handler table the stack's
// classic security manager calls, the link keys (loaded from the key store
// at every stack start, stored when the stack reports a new one), the
// paired-device view (classic keys, devices other managers declare paired,
// keys derived from LE pairing), the minimum encryption key size with its
// alert, and the per-service security levels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/core/session_events.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/server/pairing/pin_code.h"
#include "bluetooth/stack/security/security.h"

namespace tessel::usernotification {
class UserNotification;
class RunLoopSource;
} // namespace tessel::usernotification

namespace kelp {

class Device;
using BdAddr = std::array<uint8_t, 6>; // most significant byte first

// Told when a device's link key was stored or deleted (the link-key
// listener); operations after the destructor, in slot order.
class SecurityEventListener {
public:
    virtual ~SecurityEventListener() = default;
    // `fromAccessoryPairing` is 1 for keys the accessory pairing stored, 0
    // for keys of classic pairing and of clients.
    virtual void devicePaired(Device* device, uint32_t fromAccessoryPairing) = 0;
    virtual void deviceUnpaired(Device* device) = 0;
};
using LinkKeyListener = SecurityEventListener;

// Hands the LE security manager, below this layer, the key store's
// accessory IRKs and this manager's derived link keys
// (LeSecurityManager::setClassicKeyHooks). The security manager installs
// them as it is made; kelpd's start-up does so before the stack starts.
void InstallLeClassicKeyHooks();

class SecurityManager : public StackEventListener, public SessionEventListener {
public:
    static SecurityManager* instance();

    // Sessions come and go without touching pairing state: the manager is
    // on the session list only so that it follows the daemon's managers.
    void sessionAttached(const SessionPtr&) override {}
    void sessionDetached(const SessionPtr&) override {}

    // Joins the stack manager's listeners, starts the Weave pairing manager
    // and reads the cross-transport setting; stop leaves and stops it.
    void start();
    void stop();
    // The Weave pairing manager sits above this module: its start and stop
    // are installed by the daemon before `start`.
    void setWeavePairingHooks(std::function<void()> start, std::function<void()> stop);
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}

    // No duplicates; listeners are called on a copy of the list, outside
    // the manager's locks.
    void addListener(SecurityEventListener* listener);
    void removeListener(SecurityEventListener* listener);
    void notifyLinkKeyStored(Device* device, uint32_t fromAccessoryPairing);
    void notifyLinkKeyDeleted(Device* device);
    // Former names, kept for the device model's tests.
    void notifyDevicePaired(Device* device, uint32_t value) { notifyLinkKeyStored(device, value); }
    void notifyDeviceUnpaired(Device* device) { notifyLinkKeyDeleted(device); }

    // How the stack's reports reach the device model, which sits above this
    // module and installs it: the device of an address (made when new), the
    // queue stored-key notices run on, and what the handlers ask of the
    // model (a class of device read at a pairing request, a remote name
    // request). Devices are resolved off the stack thread.
    struct DeviceBinding {
        std::function<Device*(const uint8_t* address)> deviceFor;
        std::function<void(std::function<void()>)> post;
        std::function<void(Device*, uint32_t classOfDevice)> setClassOfDevice;
        std::function<void(Device*)> requestName;
    };
    void setDeviceBinding(DeviceBinding binding);
    DeviceBinding binding();
    // The device of an address through the binding (or the devices other
    // managers named); none without either.
    Device* deviceFor(const uint8_t* address);

    // Link keys. Codes are the key store's; 150 no such key.
    int32_t storeLinkKey(const uint8_t* address, const LinkKeyRecord& record, bool fromAccessoryPairing);
    int32_t getLinkKey(const uint8_t* address, LinkKeyRecord* out);
    // Unpairs: the classic key goes (or, with cross-transport keys, the LE
    // pairing it came from), then the deleted notice.
    int32_t deleteLinkKey(Device* device);

    // Keys derived from an LE pairing of the address.
    int32_t setDerivedLinkKey(const uint8_t* address, const LinkKeyRecord& record);
    // With `derivedFrom`, only when the address still holds that very key
    // (a newer derivation is kept); without, whatever it holds.
    int32_t removeDerivedLinkKey(const uint8_t* address, const LinkKeyRecord* derivedFrom = nullptr);
    int32_t getDerivedLinkKey(const uint8_t* address, LinkKeyRecord* out);
    bool hasDerivedLinkKey(const uint8_t* address);

    // The paired view: classic keys, then the extra list, then derived keys
    // when they count.
    bool isDevicePaired(const uint8_t* address);
    bool isDevicePaired(Device* device);
    void getPairedDevices(std::vector<Device*>& out);
    bool hasPairedDevices();
    void addPairedDevice(Device* device);
    // The extra list by address (true adds, false removes).
    void setExtraPaired(const uint8_t* address, bool paired);
    // Replaces the extra list (tests of the managers above).
    void setExtraPairedDevices(const std::vector<Device*>& devices);

    int32_t getPinCode(Device* device, PinCode* out);
    int32_t setPinCode(Device* device, const PinCode& pin);
    int32_t deletePinCode(Device* device);

    // 2 on this system: the IO capability is fixed (1, display yes/no).
    int32_t setIoCapability(int32_t value);
    uint32_t ioCapability();

    // The low-security alert; a second one while one is up is dropped.
    void showSecurityAlert(Device* device, double timeoutSeconds, const std::string& title,
                           const std::string& message);
    void securityAlertResponse(uint32_t response);
    bool hasPendingAlert();
    // The check after an encryption key size read (a global queue).
    void checkEncryptionKeySize(const BdAddr& address, uint8_t keySize);

    // True while pairing requests are pending or a paired device that may
    // reconnect exists.
    bool wantsConnectable();
    void setWantsConnectable(bool on);

    const ZB_SECMGR_ESE* getStackCallbacks();
    const ZB_SECMGR_SECURITY_DB* getSecurityDbCallbacks();
    const ZB_SECMGR_ESE* getExternalSecurityHandlers() { return getStackCallbacks(); }
    const ZB_SECMGR_SECURITY_DB* getSecurityDatabase() { return getSecurityDbCallbacks(); }

    // The security level required for a service (stack thread).
    uint32_t getServiceSecurityLevel(uint32_t shortUuid, bool isVendorUuid, const uint8_t* address);

    // The state-dump section.
    std::string statedump();

    // Whether derived keys count for the pairing state (read at start).
    void setCrossTransportForTesting(bool on);

    // The handlers' bodies (stack thread, stack lock held).
    void handleSspStarted(const uint8_t* address);
    void handlePairingComplete(const uint8_t* address, ZB_STATUS status);
    void handleIoCapabilityRequest(const uint8_t* address);
    bool handleLinkKeyRequest(const uint8_t* address, ZB_LINK_KEY_RECORD* out);
    ZB_STATUS handleNewLinkKey(const uint8_t* address, const uint8_t* key, uint32_t keyType, uint8_t bondable);
    void handlePinCodeRequest(const uint8_t* address);
    void handleUserConfirmationRequest(const uint8_t* address, uint32_t value, uint8_t numericComparison);
    void handlePasskeyRequest(const uint8_t* address);
    void handlePasskeyDisplay(const uint8_t* address, uint32_t passkey);
    void handleOobDataRequest(const uint8_t* address);
    void handleLinkClosed(const uint8_t* address);
    void handleEncryptionChange(ZB_STATUS status, const uint8_t* address, uint8_t mode);

private:
    SecurityManager() = default;
    bool derivedCount();
    bool isWristlet(const BdAddr& address);
    // Under the state lock: the key of an address not loaded yet, read from
    // the key store (or a key an earlier run kept).
    bool loadKeyLocked(const BdAddr& address, LinkKeyRecord* out);
    // The address's device: the devices other managers named, else `lookup`.
    Device* resolve(const uint8_t* address, const std::function<Device*(const uint8_t*)>& lookup);
    // Runs `work` on the binding's queue (the root queue without one) with
    // the address's device and the binding in place now. Work still queued
    // when another binding comes must not resolve through that one: its
    // lookup would hand the address to a device model it was never meant for.
    void postForDevice(const BdAddr& address, std::function<void(Device*, const DeviceBinding&)> work);

    std::recursive_mutex state_;
    bool loaded_ = false;
    bool started_ = false;
    std::function<void()> weaveStart_;
    std::function<void()> weaveStop_;
    uint32_t ioCapability_ = 1;
    std::vector<BdAddr> classic_;
    std::map<BdAddr, LinkKeyRecord> classicKeys_;
    std::vector<BdAddr> derived_;
    std::map<BdAddr, LinkKeyRecord> derivedKeys_;
    std::vector<BdAddr> extra_;
    // Devices named to this manager directly (no binding needed for them).
    std::map<BdAddr, Device*> known_;
    uint8_t local_[6] = {};
    bool haveLocal_ = false;
    bool crossTransport_ = false;
    bool wantsConnectable_ = false;
    std::shared_ptr<tessel::usernotification::UserNotification> alert_;
    std::shared_ptr<tessel::usernotification::RunLoopSource> alertSource_;
    BdAddr alertDevice_{};

    ListenerList<SecurityEventListener> listeners_;
    std::mutex bindingLock_;
    DeviceBinding binding_;
};

} // namespace kelp
