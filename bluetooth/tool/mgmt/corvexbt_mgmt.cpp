#include "bluetooth/tool/mgmt/corvexbt_mgmt.h"

#include <cstring>
#include <memory>
#include <span>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/user_client.h"
#include "platform/log/log.h"

namespace chipwright {

namespace dp = tessel::deviceports;

namespace {

constexpr uint32_t kUnavailable = 5;

const tessel::log::Logger& mgmtLog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "corvexbt_mgmt");
    return log;
}

constexpr const char* kService = "CorvexBTMgmt";

std::shared_ptr<dp::UserClient> g_client;
bool g_unavailable = false;

// One method: connect, call with the structure, log the outcome under
// the caller's name.
uint32_t callMethod(const char* function, uint32_t selector, std::span<const uint8_t> input, const char* success,
                    bool quietUnsupported = false) {
    if (uint32_t rc = corvexbt_mgmt_connect()) {
        mgmtLog().error("%{public}s: corvexbt_mgmt_connect returned 0x%08X\n", function, rc);
        return rc;
    }
    const dp::CallResult r = g_client->call(selector, {}, input, 0, 0);
    if (r.ok()) {
        if (success) mgmtLog().notice("%{public}s", success);
        return 0;
    }
    if (!(quietUnsupported && r.status == dp::kReturnUnsupported))
        mgmtLog().error("%{public}s: IOConnectCallMethod returned 0x%08X\n", function, r.status);
    return r.status;
}

template <class T>
std::span<const uint8_t> bytesOf(const T& v) {
    return {reinterpret_cast<const uint8_t*>(&v), sizeof v};
}

} // namespace

uint32_t corvexbt_mgmt_connect() {
    if (g_client) return 0;
    if (g_unavailable) return kUnavailable;
    dp::Entry service = dp::matchingService(dp::Matching::byName(kService));
    if (!service.valid()) {
        g_unavailable = true;
        return kUnavailable;
    }
    std::shared_ptr<dp::UserClient> client;
    if (dp::Return rc = dp::UserClient::open(service, 0, &client); rc != dp::kReturnSuccess) {
        mgmtLog().error("corvexbt_mgmt_connect: IOServiceOpen returned 0x%08X\n", rc);
        return kUnavailable;
    }
    g_client = client;
    mgmtLog().notice("corvexbt_mgmt_connect: Service %{public}s connected!\n", kService);
    return 0;
}

int corvexbt_mgmt_available() { return corvexbt_mgmt_connect() == 0 ? 1 : 0; }

uint32_t corvexbt_power_on() {
    mgmtLog().notice("corvexbt_power_on: Calling method kCorvexBTMgmtPowerOn!\n");
    return callMethod("corvexbt_power_on", 0, {}, "corvexbt_power_on: BT device powered on/reset!\n");
}

uint32_t corvexbt_power_off() {
    return callMethod("corvexbt_power_off", 1, {}, "corvexbt_power_off: BT device powered off!\n");
}

uint32_t corvexbt_power_sleep() {
    return callMethod("corvexbt_power_sleep", 7, {}, "corvexbt_power_sleep: BT device powered Sleep!\n");
}

uint32_t corvexbt_exit_power_sleep() {
    return callMethod("corvexbt_exit_power_sleep", 8, {}, "corvexbt_exit_power_sleep: BT device exited power Sleep!\n");
}

uint32_t corvexbt_set_trace_mode(int mode) {
    const uint8_t b = uint8_t(mode);
    uint32_t rc = callMethod("corvexbt_set_trace_mode", 2, bytesOf(b), nullptr);
    if (rc == 0) mgmtLog().notice("corvexbt_set_trace_mode: set to %d!\n", int(b));
    return rc;
}

uint32_t corvexbt_set_trace_level(int level) {
    const uint8_t b = uint8_t(level);
    uint32_t rc = callMethod("corvexbt_set_trace_level", 3, bytesOf(b), nullptr);
    if (rc == 0) mgmtLog().notice("corvexbt_set_trace_level: set to %d!\n", int(b));
    return rc;
}

uint32_t corvexbt_set_trace_mask(const uint64_t mask[4]) {
    uint8_t bytes[32];
    std::memcpy(bytes, mask, sizeof bytes);
    uint32_t rc = callMethod("corvexbt_set_trace_mask", 4, bytes, nullptr);
    if (rc == 0)
        mgmtLog().notice("corvexbt_set_trace_mask: set to <%016llX%016llX%016llX%016llX>!\n", (unsigned long long)mask[0],
                         (unsigned long long)mask[1], (unsigned long long)mask[2], (unsigned long long)mask[3]);
    return rc;
}

uint32_t corvexbt_set_capture_timeout(int timeout) {
    const int32_t v = timeout;
    uint32_t rc = callMethod("corvexbt_set_capture_timeout", 5, bytesOf(v), nullptr);
    if (rc == 0) mgmtLog().notice("corvexbt_set_capture_timeout: set to %d!\n", timeout);
    return rc;
}

uint32_t corvexbt_trigger_capture(int argument) {
    const int32_t v = argument;
    return callMethod("corvexbt_trigger_capture", 6, bytesOf(v), nullptr, true);
}

uint32_t corvexbt_general_debug(uint32_t selector, const uint8_t* bytes, size_t length) {
    return callMethod("corvexbt_general_debug", selector, {bytes, length}, "corvexbt_general_debug: completed!\n");
}

} // namespace chipwright
