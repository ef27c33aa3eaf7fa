// RefCounted, the controller selection and the controller platform's
// operations over the bring-up service.
#include "bluetooth/server/core/singletons.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/stack_manager.h"
#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/power.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/hopwire/hopwire.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");
// Kept for the process, as the audio transport's log lines expect.
const tessel::log::Logger kAudioDuctwayLog("com.corvex.bluetooth", "BTAudioDuctway");

// ---- Device-type questions -------------------------------------------------------------
// Each question names a set of product types; the first that holds the
// device's "ProductType" decides. The order of the questions is fixed.
struct ChipsetQuestion {
    uint32_t chipsetId;
    std::initializer_list<std::string_view> productTypes;
};

const ChipsetQuestion kChipsetQuestions[] = {
    {1, {"Phone7,1", "Phone7,2"}},
    {2, {"Phone8,1", "Phone8,2", "Pad6,1"}},
    {3, {"Phone9,1", "Phone9,2"}},
    {7, {"Watch3,1", "Watch3,2"}},
    {4, {"Phone10,1", "Phone10,2"}},
    {5, {"Pad7,1", "Pad7,2"}},
    {8, {"Phone11,1"}},
    {9, {"Phone11,2", "Phone11,4"}},
    {10, {"Pad8,1"}},
    {6, {"Player7,1"}},
    {11, {"Phone12,1", "Phone12,3"}},
    {13, {"Phone13,1"}},
    {13, {"Phone13,2"}},
    {13, {"Phone13,3"}},
    {13, {"Phone13,4"}},
    {13, {"Pad13,1"}},
    {13, {"Pad13,2"}},
    {13, {"Watch6,1"}},
    {11, {"Pad12,1"}},
    {11, {"Watch5,1"}},
};

// ---- Controller platform state ---------------------------------------------------------------

std::mutex serviceNameMutex;
std::string serviceName = kChipwrightService;

std::string chipwrightServiceName() {
    std::lock_guard<std::mutex> guard(serviceNameMutex);
    return serviceName;
}

// Script runs are serialised so that two never share the one assertion.
std::mutex scriptMutex;

tessel::prefs::DomainPtr kelpservPrefs() {
    auto domain = tessel::prefs::Domain::open(kKelpservDomain);
    if (!domain) return nullptr;
    return domain.value();
}

// A fresh connection per request; the platform is the (empty) event target.
tessel::hopwire::ConnectionPtr connectChipwright() {
    auto connection = tessel::hopwire::Connection::createForService(chipwrightServiceName(), nullptr);
    if (connection) connection->setEventHandler([](const tessel::hopwire::Ref<tessel::hopwire::Object>&) {});
    return connection;
}

tessel::hopwire::Ref<tessel::hopwire::Dictionary> request(const char* name,
                                                          tessel::hopwire::Ref<tessel::hopwire::Dictionary> args) {
    auto message = tessel::hopwire::Dictionary::make();
    message->setString("kMsgId", name);
    message->set("kMsgArgs", args);
    return message;
}

void reportHardwareFailureMetric(const char* text, int64_t result, const char* script) {
    MetricsReporter::instance()->submitHardwareFailure(text, static_cast<int32_t>(result), script);
}

bool readAddressOf(const char* serviceName, uint8_t out[6]) {
    auto entry = tessel::deviceports::matchingService(tessel::deviceports::Matching::byName(serviceName));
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

const tessel::log::Logger& AudioDuctwayLog() { return kAudioDuctwayLog; }

// ---- RefCounted --------------------------------------------------------------------------------

void RefCounted::retain() {
    if (count_.load(std::memory_order_relaxed) < kRefCountedImmortal) count_.fetch_add(1, std::memory_order_relaxed);
}

void RefCounted::release() {
    if (count_.load(std::memory_order_relaxed) >= kRefCountedImmortal) return;
    if (count_.fetch_sub(1, std::memory_order_release) == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        delete this;
    }
}

void AddStackEventListener(StackEventListener* listener) {
    if (listener != nullptr) StackManager::instance()->addStackEventListener(listener);
}

// ---- Controller selection ----------------------------------------------------------------------

std::optional<uint32_t> SelectControllerChipset() {
    const char* chip = std::getenv("BT_CHIP");
    if (chip != nullptr && std::strcmp(chip, kBtChipQmx) == 0) return kChipsetQmx;
    auto productType = tessel::devicetraits::productType();
    if (!productType) return std::nullopt;
    for (const auto& question : kChipsetQuestions)
        for (std::string_view type : question.productTypes)
            if (type == *productType) return question.chipsetId;
    return std::nullopt;
}

std::optional<uint32_t> ControllerChipsetId() {
    BluetoothController* controller = BluetoothController::create();
    if (controller == nullptr) return std::nullopt;
    return controller->chipsetId;
}

BluetoothController* BluetoothController::create() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto chipset = SelectControllerChipset();
        if (!chipset) {
            kLog.error("No Bluetooth controller is known for this hardware");
            return;
        }
        kLog.notice("Bluetooth controller chipset id %u", static_cast<unsigned>(*chipset));
        create(*chipset);
    });
    // Not the pointer made above: a later create(id) may have replaced it.
    return instance();
}

// ---- Controller platform -------------------------------------------------------------------------

void ControllerPlatformSetServiceNameForTesting(const std::string& name) {
    std::lock_guard<std::mutex> guard(serviceNameMutex);
    serviceName = name;
}

namespace {

int32_t runBuiltinScript(ControllerPlatform* platform, const char* script) {
    std::lock_guard<std::mutex> serialise(scriptMutex);
    auto connection = connectChipwright();
    auto args = tessel::hopwire::Dictionary::make();
    args->setString("script", script);

    kLog.debug("Creating power assertion for Chipwright");
    tessel::deviceports::AssertionID assertion = 0;
    bool haveAssertion = tessel::deviceports::createAssertion(tessel::deviceports::kAssertionPreventSystemSleep, 255,
                                                              kChipwrightScriptAssertion, &assertion) ==
                         tessel::deviceports::kReturnSuccess;

    connection->resume();
    auto reply = connection->sendWithReplySync(request("RunBuiltinScript", args),
                                               std::chrono::seconds(kChipwrightReplyTimeoutSeconds));
    int32_t status = kScriptFailed;
    auto dict = tessel::prim::cast<tessel::hopwire::Dictionary>(reply);
    if (dict) {
        int64_t result = dict->getInt64("result");
        if (result == 10)
            kLog.error("Couldn't find a platform / chipset / firmware combination for the HW. Please file a bug with "
                       "syslog, full ioreg output and result of `uname -a`.");
        if (result == 0) {
            kLog.notice("Chipwright finished running %{public}s script", script);
            status = kScriptOk;
        } else {
            kLog.error("Chipwright failed to run %{public}s script with result %ld", script, static_cast<long>(result));
            status = result == 10 ? kScriptNoHardwareMatch : kScriptFailed;
        }
        const char* firmware = dict->getString("firmware");
        int64_t manufacturer = dict->getInt64("manufacturer");
        if (firmware != nullptr) platform->setFirmwareVersion(firmware);
        char text[128];
        std::snprintf(text, sizeof(text), "%lld/%s", static_cast<long long>(manufacturer),
                      firmware != nullptr ? firmware : "");
        reportHardwareFailureMetric(text, result, script);
    } else {
        kLog.error("Chipwright timed out running %{public}s script!", script);
        reportHardwareFailureMetric("UNKNOWN", 1, script);
    }
    connection->cancel();

    kLog.debug("Removing power assertion for Chipwright");
    if (haveAssertion) (void)tessel::deviceports::releaseAssertion(assertion);
    return status;
}

} // namespace

int32_t ControllerPlatform::boot() {
    kLog.notice("Booting chipset");
    return runBuiltinScript(this, "boot");
}

int32_t ControllerPlatform::powerOn() {
    kLog.notice("Powering on chipset");
    return runBuiltinScript(this, "init");
}

int32_t ControllerPlatform::powerOff() {
    kLog.notice("Powering off chipset");
    return runBuiltinScript(this, "deepsleep");
}

int32_t ControllerPlatform::reset() {
    kLog.notice("Resetting chipset");
    int32_t status = powerOff();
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

bool ControllerPlatform::defaultPoweredState() {
    auto prefs = kelpservPrefs();
    auto value = prefs ? prefs->getString(kDefaultPoweredStateKey) : std::nullopt;
    bool on = !(value && *value == "off");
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
    bool on = value && *value == "on";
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
    double when = date->secondsSinceUnixEpoch();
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
    auto connection = connectChipwright();
    auto args = tessel::hopwire::Dictionary::make();
    args->setString("command", command);
    connection->resume();
    auto reply = connection->sendWithReplySync(request("RunCommand", args),
                                               std::chrono::seconds(kChipwrightReplyTimeoutSeconds));
    int32_t status = 1;
    auto dict = tessel::prim::cast<tessel::hopwire::Dictionary>(reply);
    if (dict) {
        const char* text = dict->getString("output");
        if (text != nullptr && output != nullptr && outputSize > 0) {
            size_t n = std::min(std::strlen(text), outputSize - 1);
            std::memcpy(output, text, n);
            output[n] = '\0';
        }
        kLog.notice("Chipwright finished running \"%{public}s\" command - output was \"%{public}s\"", command,
                    (output != nullptr && outputSize > 0) ? output : "");
        status = 0;
    } else {
        kLog.error("Chipwright timed out running \"%{public}s\" command", command);
    }
    connection->cancel();
    return status;
}

} // namespace kelp
