#include "bluetooth/server/controller/controller_platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bluetooth/server/core/metrics_reporter.h"
#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/power.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"

namespace kelp {
namespace {

namespace hw = tessel::hopwire;

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

std::mutex serviceNameMutex;
std::string serviceName = kChipwrightService;

std::string chipwrightServiceName() {
    std::lock_guard<std::mutex> guard(serviceNameMutex);
    return serviceName;
}

constexpr std::chrono::milliseconds kReplyTimeout = std::chrono::seconds(kChipwrightReplyTimeoutSeconds);

tessel::prefs::DomainPtr kelpservPrefs() {
    auto domain = tessel::prefs::Domain::open(kKelpservDomain);
    if (!domain) return nullptr;
    return domain.value();
}

bool readAddressOf(const char* name, uint8_t out[6]) {
    auto entry = tessel::deviceports::matchingService(tessel::deviceports::Matching::byName(name));
    if (!entry) return false;
    auto value = entry.searchProperty("local-mac-address", tessel::deviceports::Plane::DeviceTree,
                                      tessel::deviceports::kSearchSelf | tessel::deviceports::kSearchChildren);
    auto data = tessel::prim::cast<tessel::prim::Data>(value);
    if (!data || data->size() < 6) return false;
    std::memcpy(out, data->bytes().data(), 6);
    return true;
}

int32_t writePowerState(const char* key, int32_t state) {
    auto prefs = kelpservPrefs();
    if (!prefs) return 1;
    if (state == 1)
        (void)prefs->setValue(key, "on");
    else if (state == 0)
        (void)prefs->setValue(key, "off");
    else
        (void)prefs->removeValue(key);
    return prefs->synchronize() ? 0 : 1;
}

} // namespace

void ControllerPlatformSetServiceNameForTesting(const std::string& name) {
    std::lock_guard<std::mutex> guard(serviceNameMutex);
    serviceName = name;
}

ControllerPlatform* ControllerPlatform::instance() {
    static ControllerPlatform* platform = new ControllerPlatform();
    return platform;
}

void ControllerPlatform::setFirmwareText(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    firmwareText_ = text;
}

void ControllerPlatform::request(const char* messageId, const hw::Ref<hw::Dictionary>& args,
                                 const HopwireServiceConnection::ReplyBlock& reply) {
    // A fresh connection per request; its finaliser frees it.
    auto* connection = new HopwireServiceConnection(nullptr, this, chipwrightServiceName());
    connection->resume();
    connection->sendMessageSync(messageId, args, reply, kReplyTimeout);
    connection->cancel([connection] { delete connection; });
}

int32_t ControllerPlatform::runBuiltinScript(const char* script) {
    std::lock_guard<std::mutex> serialise(scriptMutex_);
    auto args = hw::Dictionary::make();
    args->setString("script", script);

    kLog.debug("Creating power assertion for Chipwright");
    tessel::deviceports::AssertionID assertion = 0;
    const bool haveAssertion =
        tessel::deviceports::createAssertion(tessel::deviceports::kAssertionPreventSystemSleep, 255,
                                             kChipwrightScriptAssertion, &assertion) ==
        tessel::deviceports::kReturnSuccess;

    int32_t status = kScriptFailed;
    request(
        "RunBuiltinScript", args,
        [&](const hw::Ref<hw::Object>& reply) {
            auto dict = tessel::prim::cast<hw::Dictionary>(reply);
            if (!dict) {
                kLog.error("Chipwright timed out running %{public}s script!", script);
                MetricsReporter::instance()->submitHardwareFailure("UNKNOWN", 1, script);
                return;
            }
            const int64_t result = dict->getInt64("result");
            if (result == 10)
                kLog.error("Couldn't find a platform / chipset / firmware combination for the HW. Please file a bug "
                           "with syslog, full ioreg output and result of `uname -a`.");
            if (result == 0) {
                kLog.notice("Chipwright finished running %{public}s script", script);
                status = kScriptOk;
            } else {
                kLog.error("Chipwright failed to run %{public}s script with result %ld", script,
                           static_cast<long>(result));
                status = result == 10 ? kScriptNoHardwareMatch : kScriptFailed;
            }
            const char* firmware = dict->getString("firmware");
            const int64_t manufacturer = dict->getInt64("manufacturer");
            if (firmware != nullptr) setFirmwareText(firmware);
            char text[128];
            std::snprintf(text, sizeof(text), "%lld/%s", static_cast<long long>(manufacturer),
                          firmware != nullptr ? firmware : "");
            MetricsReporter::instance()->submitHardwareFailure(text, static_cast<int32_t>(result), script);
        });

    kLog.debug("Removing power assertion for Chipwright");
    if (haveAssertion) (void)tessel::deviceports::releaseAssertion(assertion);
    return status;
}

int32_t ControllerPlatform::boot() {
    kLog.notice("Booting chipset");
    return runBuiltinScript("boot");
}

int32_t ControllerPlatform::powerOn() {
    kLog.notice("Powering on chipset");
    return runBuiltinScript("init");
}

int32_t ControllerPlatform::powerOff() {
    kLog.notice("Powering off chipset");
    return runBuiltinScript("deepsleep");
}

int32_t ControllerPlatform::reset() {
    kLog.notice("Resetting chipset");
    const int32_t status = powerOff();
    if (status != kScriptOk) return status;
    return powerOn();
}

int32_t ControllerPlatform::readLocalAddress(uint8_t out[6]) {
    if (!readAddressOf("halyard-bt", out) && !readAddressOf("bluetooth", out)) return 1;
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", out[0], out[1], out[2], out[3], out[4], out[5]);
    kLog.notice("DeviceTree address = %{private}s", text);
    return 0;
}

int32_t ControllerPlatform::readPlatformReserved1() { return kControllerPlatformUnsupported; }
int32_t ControllerPlatform::readPlatformReserved2() { return kControllerPlatformUnsupported; }

int32_t ControllerPlatform::firmwareVersion(std::string& out) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (firmwareText_.empty()) return kControllerPlatformUnsupported;
    out = firmwareText_;
    return 0;
}

bool ControllerPlatform::defaultPoweredState() {
    auto prefs = kelpservPrefs();
    auto value = prefs ? prefs->getString(kDefaultPoweredStateKey) : std::nullopt;
    const bool on = !(value && *value == "off");
    kLog.debug("Default power state : %d", on ? 1 : 0);
    return on;
}

int32_t ControllerPlatform::setDefaultPoweredState(int32_t state) {
    kLog.notice("Write default power state : %d", state);
    return writePowerState(kDefaultPoweredStateKey, state);
}

bool ControllerPlatform::defaultAirplaneModePowerState() {
    auto prefs = kelpservPrefs();
    auto value = prefs ? prefs->getString(kDefaultAirplaneModePowerStateKey) : std::nullopt;
    const bool on = value && *value == "on";
    kLog.debug("Default airplane mode power state : %d", on ? 1 : 0);
    return on;
}

int32_t ControllerPlatform::setDefaultAirplaneModePowerState(int32_t state) {
    kLog.notice("Write default airplane mode power state : %d", state);
    return writePowerState(kDefaultAirplaneModePowerStateKey, state);
}

int32_t ControllerPlatform::scheduleWake(uint32_t seconds, int32_t leeway) {
    auto date = tessel::prim::Date::fromTimePoint(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
    if (!date) {
        kLog.error("Could not create date");
        return 1;
    }
    const double when = date->secondsSinceUnixEpoch();
    auto request = tessel::prim::dict({{"scheduledby", "BT_Wakeup"}, {"time", date}});
    if (!request) {
        kLog.error("Could not create a wake request dictionary");
        return 1;
    }
    if (leeway > 0) request->set("leeway", static_cast<int64_t>(leeway));
    if (tessel::deviceports::scheduleSystemWake(when, *request) != tessel::deviceports::kReturnSuccess) {
        kLog.error("Could not schedule a wakeup ...");
        return 1;
    }
    return 0;
}

int32_t ControllerPlatform::runCommand(const char* command, char* output, size_t outputSize) {
    if (command == nullptr) command = "";
    auto args = hw::Dictionary::make();
    args->setString("command", command);
    int32_t status = 1;
    request(
        "RunCommand", args,
        [&](const hw::Ref<hw::Object>& reply) {
            auto dict = tessel::prim::cast<hw::Dictionary>(reply);
            if (!dict) {
                kLog.error("Chipwright timed out running \"%{public}s\" command", command);
                return;
            }
            const char* text = dict->getString("output");
            if (text != nullptr && output != nullptr && outputSize > 0) {
                const size_t n = std::min(std::strlen(text), outputSize - 1);
                std::memcpy(output, text, n);
                output[n] = '\0';
            }
            kLog.notice("Chipwright finished running \"%{public}s\" command - output was \"%{public}s\"", command,
                        (output != nullptr && outputSize > 0) ? output : "");
            status = 0;
        });
    return status;
}

} // namespace kelp
