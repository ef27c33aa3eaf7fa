#include "bluetooth/server/services/profile_services.h"

#include <algorithm>

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");
} // namespace

LeastService::LeastService(std::string name, uint32_t mask, int32_t profileKind)
    : Service(std::move(name), int32_t(mask)), profile_(profileKind) {
    registerProfile(&profile_);
}

int32_t LeastService::connect(Device*) {
    if (!isStarted()) {
        kLog.error("%{public}s is not started", name());
        return kServiceNotStarted;
    }
    return kServiceNotSupportedByDevice;
}

#define KELP_LEAST_SERVICE_BODY(Class, mask, kind)                                                                    \
    Class::Class() : LeastService(#Class, mask, kind) {}                                                              \
    Class* Class::instance() {                                                                                        \
        static Class* service = new Class();                                                                          \
        return service;                                                                                               \
    }

KELP_LEAST_SERVICE_BODY(HandsfreeService, 0x1, kProfileKindHandsfreeGateway)
KELP_LEAST_SERVICE_BODY(A2DPService, 0x10, kProfileKindA2dpSource)
KELP_LEAST_SERVICE_BODY(PhonebookService, 0x2, kProfileKindPbapServer)
KELP_LEAST_SERVICE_BODY(RemoteService, 0x8, kProfileKindAvrcpTarget)
KELP_LEAST_SERVICE_BODY(HidService, 0x20, kProfileKindHidHost)
KELP_LEAST_SERVICE_BODY(WQlinkService, 0x80, kProfileKindWQlink)
KELP_LEAST_SERVICE_BODY(NetworkProviderService, 0x100, kProfileKindTethering)
KELP_LEAST_SERVICE_BODY(MapService, 0x200, kProfileKindMessageAccess)
KELP_LEAST_SERVICE_BODY(NetworkConsumerService, 0x1000, kProfileKindTetheringClient)
KELP_LEAST_SERVICE_BODY(BrailleService, 0x2000, kProfileKindBraille)
KELP_LEAST_SERVICE_BODY(LEAService, 0x10000, kProfileKindLeAudio)
KELP_LEAST_SERVICE_BODY(WQlinkSinkService, 0x20000, kProfileKindWQlinkSink)
KELP_LEAST_SERVICE_BODY(WirelessDashlinkService, 0x40000, kProfileKindNone)
KELP_LEAST_SERVICE_BODY(GATTService, 0x100000, kProfileKindGatt)
KELP_LEAST_SERVICE_BODY(GamingService, 0x800, kProfileKindNone)
KELP_LEAST_SERVICE_BODY(GLVMService, 0x80000, kProfileKindGlvmClient)
#undef KELP_LEAST_SERVICE_BODY

int32_t GamingService::query() { return 1; }

void GLVMService::addStaleGLVMConnReqDev(Device* device) {
    MutexGuard guard(staleLock_);
    if (std::find(stale_.begin(), stale_.end(), device) != stale_.end()) {
        kLog.error("addStaleGLVMConnReqDev : device \"%s\" is already in the stale GLVM connection device list",
                   DescribeDevice(device));
        return;
    }
    stale_.push_back(device);
}

bool GLVMService::isStaleGLVMConnReqDev(Device* device) {
    MutexGuard guard(staleLock_);
    return std::find(stale_.begin(), stale_.end(), device) != stale_.end();
}

void GLVMService::removeStaleGLVMConnReqDev(Device* device) {
    MutexGuard guard(staleLock_);
    stale_.erase(std::remove(stale_.begin(), stale_.end(), device), stale_.end());
}

} // namespace kelp
