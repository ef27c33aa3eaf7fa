// The sixteen profile services the service manager may own, each a
// singleton made on first use through its accessor. Their own profiles
// belong to the profile subsystems; until those are built a service here
// has one least profile: it starts and stops with the stack and answers a
// connection as not supported by the device (108), so that the service
// manager's fold skips it. The hands-free and audio services carry the
// profiles that open the channel of their peer's record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/server/services/service.h"

namespace kelp {

// A profile that registers nothing with the stack and connects nothing.
class LeastProfile : public Profile {
public:
    explicit LeastProfile(int32_t kind) : Profile(kind) {}
    bool canConnectOutgoing(Device*) override { return false; }
    int32_t registerWithStack() override { return 0; }
    int32_t deregisterFromStack() override { return 0; }
    int32_t connectDevice(Device*) override { return kServiceNotSupportedByDevice; }
    int32_t disconnectDevice(Device*) override { return kServiceDeviceNotConnected; }
};

// A service over a least profile.
class LeastService : public Service {
public:
    LeastService(std::string name, uint32_t mask, int32_t profileKind);
    // No verdict: the judging belongs to the service's own profile.
    void updateServiceSupport(Device*) override {}
    // 105 while stopped, else 108.
    int32_t connect(Device* device) override;

private:
    LeastProfile profile_;
};

#define KELP_LEAST_SERVICE(Class)                                                                                     \
    class Class : public LeastService {                                                                               \
    public:                                                                                                           \
        static Class* instance();                                                                                     \
                                                                                                                      \
    private:                                                                                                          \
        Class();                                                                                                      \
    };

KELP_LEAST_SERVICE(HandsfreeService)
KELP_LEAST_SERVICE(A2DPService)
KELP_LEAST_SERVICE(PhonebookService)
KELP_LEAST_SERVICE(RemoteService)
KELP_LEAST_SERVICE(HidService)
KELP_LEAST_SERVICE(WQlinkService)
KELP_LEAST_SERVICE(NetworkProviderService)
KELP_LEAST_SERVICE(MapService)
KELP_LEAST_SERVICE(NetworkConsumerService)
KELP_LEAST_SERVICE(BrailleService)
KELP_LEAST_SERVICE(LEAService)
KELP_LEAST_SERVICE(WQlinkSinkService)
KELP_LEAST_SERVICE(WirelessDashlinkService)
KELP_LEAST_SERVICE(GATTService)
#undef KELP_LEAST_SERVICE

class GamingService : public LeastService {
public:
    static GamingService* instance();
    // The gaming service's own query: 1 (not answered) until its profile
    // is built.
    virtual int32_t query();

private:
    GamingService();
};

// The accessory control service keeps the devices whose GLVM-only request
// went stale.
class GLVMService : public LeastService {
public:
    static GLVMService* instance();
    void addStaleGLVMConnReqDev(Device* device);
    bool isStaleGLVMConnReqDev(Device* device);
    void removeStaleGLVMConnReqDev(Device* device);

private:
    GLVMService();
    Mutex staleLock_;
    std::vector<Device*> stale_;
};

} // namespace kelp
