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
    const ZB_SECMGR_ESE_HANDLERS* getExternalSecurityHandlers();
    const ZB_SECMGR_SECURITY_DB* getSecurityDatabase();

    // For the pairing subsystem (and tests).
    void setWantsConnectable(bool on);

private:
    std::mutex lock_;
    bool wantsConnectable_ = false;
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

private:
    std::mutex lock_;
    std::map<std::string, std::string> extensions_;
};

class DeviceDatabase {
public:
    static DeviceDatabase* instance();
};

class DeviceSettings {
public:
    static DeviceSettings* instance();
};

class CloudPairingManager {
public:
    static CloudPairingManager* instance();
};

} // namespace kelp
