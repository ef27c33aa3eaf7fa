// Pairing and the device store as the core sees them: pairing listeners,
// the security manager's wish to stay connectable and the tables it
// registers with the stack, key-store sandbox grants and the process-wide
// device store objects. The pairing subsystem fills these in.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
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

class SecurityManager {
public:
    static SecurityManager* instance();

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
    std::mutex lock_;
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

private:
    std::mutex lock_;
    std::map<std::string, std::string> extensions_;
};

class DeviceDatabase {
public:
    static DeviceDatabase* instance();
};

class CloudPairingManager {
public:
    static CloudPairingManager* instance();
};

} // namespace kelp
