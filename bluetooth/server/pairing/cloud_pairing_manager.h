// The one way the rest of the daemon reaches cloud pairing. It holds the
// cloud pairing object, which is none when the device cannot cloud pair
// (no LE, no controller address); then every operation does nothing.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/pairing/cloud_pairing.h"

namespace kelp {

class CloudPairingManager : public HostnameListener {
public:
    static CloudPairingManager* instance();
    // A manager over its own environment (tests).
    explicit CloudPairingManager(CloudPairingEnvironment environment);

    // From the LE security manager, once its paired devices are loaded:
    // (local device UUID text, cloud identifier) in its order.
    virtual void registerPairedDevices(const std::vector<std::pair<std::string, std::string>>& paired);
    virtual void statedump();
    // From the cloud pairing client, after it wrote or deleted accessory keys.
    virtual void sendArkletPush();
    virtual bool getAccountStatus();
    ~CloudPairingManager() override;
    void hostnameChanged(std::string name) override;

    // None when cloud pairing is off for the run.
    const std::shared_ptr<CloudPairing>& cloudPairing() const { return cloudPairing_; }

private:
    // Runs `work` on the cloud pairing queue and waits for it (at once when there).
    void onQueue(const std::function<void()>& work);
    std::shared_ptr<CloudPairing> cloudPairing_;
};

} // namespace kelp
