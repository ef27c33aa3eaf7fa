#include "bluetooth/server/accessory/accessory_hooks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bluetooth/server/accessory/accessory_log_manager.h"
#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/clients/session_server.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/services/service_manager.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/stack/companion/companion.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GLVM");

AccessoryHooks gDefaultHooks;
std::atomic<AccessoryHooks*> gHooks{nullptr};

// Timers of the default clock: a cancelled token's work is skipped when
// its delay ends.
std::mutex gTimerLock;
std::map<uint64_t, std::shared_ptr<std::atomic<bool>>> gTimers;
uint64_t gNextTimer = 1;

} // namespace

AccessoryHooks* SetAccessoryHooks(AccessoryHooks* hooks) { return gHooks.exchange(hooks); }

AccessoryHooks& GetAccessoryHooks() {
    AccessoryHooks* hooks = gHooks.load();
    return hooks ? *hooks : gDefaultHooks;
}

bool AccessoryHooks::isPhonePlatform() { return !PlatformCapabilities::instance()->isWatch(); }
bool AccessoryHooks::isWatchPlatform() { return PlatformCapabilities::instance()->isWatch(); }
bool AccessoryHooks::isInternalBuild() { return DebugSettings::instance()->isInternalBuild(); }

std::string AccessoryHooks::productVersion() {
    return tessel::devicetraits::stringTrait("ProductVersion").value_or(std::string());
}

bool AccessoryHooks::wasMajorOsVersionChanged() { return DaemonServer::instance()->isOsUpgraded(); }

bool AccessoryHooks::arePrefsAvailable() { return DeviceManager::instance()->arePrefsAvailable(); }

bool AccessoryHooks::isStackRunning() { return StackManager::instance()->getState() == 1; }

bool AccessoryHooks::isVoiceTriggerEnabled() { return VesperInfoManager::instance()->isVoiceTriggerEnabled(); }

int32_t AccessoryHooks::companionPeerVersion(uint64_t typedLeAddress, uint8_t* version) {
    // The stack finds the link by its typed address with all seven bytes
    // reversed; the type tells a random identity from a public one.
    uint8_t typed[7], identity[7];
    LeAddressToStackBytes(typedLeAddress, typed);
    std::reverse_copy(typed, typed + 7, identity);
    return BT_CL_GetPeerVersion(identity, version);
}

void AccessoryHooks::sendStoreClassicDeviceSettings(const BdAddr& address, uint32_t micMode, bool inEar,
                                                    uint32_t doubleTap, const std::string& name) {
    LeServerEndpoint::instance()->storeClassicDeviceSettings(address, micMode, inEar ? 1 : 0, doubleTap, name);
}

void AccessoryHooks::sendClassicDeviceUnexpectedDisconnection(const BdAddr& address) {
    LeServerEndpoint::instance()->classicDeviceUnexpectedDisconnection(address);
}

void AccessoryHooks::sendNotifyPrimaryBudSide(const BdAddr& address, uint8_t side) {
    LeServerEndpoint::instance()->notifyPrimaryBudSide(address, side);
}

void AccessoryHooks::sendConnectClassicDevice(const BdAddr& address, bool quickDisconnect) {
    LeServerEndpoint::instance()->connectClassicDevice(address, quickDisconnect);
}

void AccessoryHooks::submitAccessoryMetric(uint32_t kind, Device* device, uint32_t first, uint32_t second) {
    AccessoryMetricsRecord record;
    record.kind = kind;
    record.device = device;
    record.value1 = first;
    record.value2 = second;
    MetricsReporter::instance()->submitAccessoryEvent(record);
}

void AccessoryHooks::submitDiagnosticsMetric(uint32_t kind, Device* device, const uint8_t* data, size_t length) {
    AccessoryMetricsRecord record;
    record.kind = kind;
    record.device = device;
    record.raw = data;
    record.rawLength = length;
    MetricsReporter::instance()->submitAccessoryEvent(record);
}

void AccessoryHooks::showCrashAvailablePrompt(uint32_t productId, const std::string& deviceName) {
    AppInteractionManager::instance()->showAccessoryCrashPrompt(productId, deviceName);
}

void AccessoryHooks::showLogRetrievalAlert(const std::vector<std::string>& files, uint8_t status, uint32_t productId,
                                           const std::string& deviceName) {
    AppInteractionManager::instance()->showAccessoryLogRetrievalAlert(files, status, productId, deviceName);
}

void AccessoryHooks::startProblemReport(const std::vector<std::string>& files, uint32_t productId) {
    AppInteractionManager::instance()->startAccessoryProblemReport(files, 1, productId);
}

void AccessoryHooks::submitToCrashReporter(const std::string& category, const std::string& path) {
    AppInteractionManager::instance()->submitToCrashReporter(category, path);
}

int32_t AccessoryHooks::powerState() { return PowerManager::instance()->getPowerState(); }
int32_t AccessoryHooks::powerOn() { return PowerManager::instance()->powerOn(); }

int32_t AccessoryHooks::connectAllServices(Device* device) {
    return ServiceManager::instance()->connectServices(device, kAllServicesMask);
}

uint32_t AccessoryHooks::connectedServices(Device* device) {
    return ServiceManager::instance()->getConnectedServices(device);
}

void AccessoryHooks::invokeAccessoryEvent(uint64_t session, uint64_t callback, uint64_t manager, uint32_t event,
                                          uint64_t device, uint32_t value, uint64_t userData) {
    InvokeAccessoryManagerCallback(session, callback, manager, event, device, value, userData);
}

void AccessoryHooks::invokeAccessoryCustomMessage(uint64_t session, uint64_t callback, uint64_t manager,
                                                  uint64_t device, uint32_t type, const std::vector<uint8_t>& data,
                                                  uint64_t value) {
    InvokeBTAccessoryCustomMessageCallback(session, callback, manager, device, type,
                                           data.empty() ? nullptr : data.data(), data.size(), value);
}

double AccessoryHooks::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::tm AccessoryHooks::localTime() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

uint64_t AccessoryHooks::after(uint64_t milliseconds, std::function<void()> work) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    uint64_t token;
    {
        std::lock_guard<std::mutex> guard(gTimerLock);
        token = gNextTimer++;
        gTimers[token] = cancelled;
    }
    GetRootQueue()->asyncAfter(milliseconds, [token, cancelled, work = std::move(work)] {
        {
            std::lock_guard<std::mutex> guard(gTimerLock);
            gTimers.erase(token);
        }
        if (!cancelled->load()) work();
    });
    return token;
}

void AccessoryHooks::pause(uint64_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void AccessoryHooks::cancelTimer(uint64_t token) {
    std::lock_guard<std::mutex> guard(gTimerLock);
    auto it = gTimers.find(token);
    if (it == gTimers.end()) return;
    it->second->store(true);
    gTimers.erase(it);
}

} // namespace kelp
