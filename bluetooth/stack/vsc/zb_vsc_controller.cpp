// Least body of the controller object and its pending marks; no chipset
// has a vendor command method yet.
#include "bluetooth/stack/vsc/zb_vsc_controller.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.VSC");

std::mutex instanceMutex;
std::unique_ptr<kelp::BluetoothController> controller;

} // namespace

namespace kelp {

BluetoothController* BluetoothController::create(uint32_t chipsetId) {
    std::lock_guard<std::mutex> guard(instanceMutex);
    controller = std::make_unique<BluetoothController>(chipsetId);
    return controller.get();
}

BluetoothController* BluetoothController::instance() {
    std::lock_guard<std::mutex> guard(instanceMutex);
    return controller.get();
}

const char* BluetoothController::commandName(uint32_t command) {
    // The vendor layer's name table replaces these placeholders.
    static char names[BT_VSC_NAME_COUNT][12];
    static std::once_flag once;
    std::call_once(once, [] {
        for (uint32_t i = 0; i < BT_VSC_NAME_COUNT; ++i) std::snprintf(names[i], sizeof(names[i]), "VSC %u", i);
    });
    if (command >= BT_VSC_NAME_COUNT) return "Unknown VSC";
    return names[command];
}

bool BluetoothController::supportsCommand(uint32_t) const { return false; }

void BluetoothController::logSupportedVendorCommands() const {
    std::string list;
    for (uint32_t i = 0; i < BT_VSC_NAME_COUNT; ++i) {
        if (!supportsCommand(i)) continue;
        if (!list.empty()) list += ", ";
        list += commandName(i);
    }
    char chip[16];
    std::snprintf(chip, sizeof(chip), "%u", chipsetId);
    kLog.info("%{public}s supports the following VSCs", chip);
    kLog.info("%{public}s", list.c_str());
}

int32_t BluetoothController::registerVendorEventCallback() { return 0; }
int32_t BluetoothController::registerDeviceErrorCallback() { return 0; }

bool BluetoothController::isCommandPending(uint32_t command) const {
    if (command >= BT_VSC_NAME_COUNT) return false;
    std::lock_guard<std::mutex> guard(pendingMutex);
    return pending[command];
}

void BluetoothController::clearCommandPending(uint32_t command) {
    if (command >= BT_VSC_NAME_COUNT) return;
    std::lock_guard<std::mutex> guard(pendingMutex);
    pending[command] = false;
}

void BluetoothController::setCommandPending(uint32_t command) {
    if (command >= BT_VSC_NAME_COUNT) return;
    std::lock_guard<std::mutex> guard(pendingMutex);
    pending[command] = true;
}

int32_t BluetoothController::beginCommand(uint32_t command) const {
    kLog.info("Sending: %{public}s", commandName(command));
    if (!supportsCommand(command)) {
        kLog.info("VSC %{public}s, not supported", commandName(command));
        return BT_VSC_RESULT_NOT_SUPPORTED;
    }
    return BT_VSC_RESULT_OK;
}

// Each method: under the command lock, log and check support; with no
// command in the chipset's set the method ends there.
#define KELP_VSC_METHOD(command)                         \
    std::lock_guard<std::mutex> guard(commandMutex);     \
    if (int32_t r = beginCommand(command); r != 0) return r; \
    return BT_VSC_RESULT_NOT_SUPPORTED

int32_t BluetoothController::getPowerConsumption(uint32_t* out) {
    if (out != nullptr) *out = 0;
    KELP_VSC_METHOD(kVscGetPowerConsumption);
}
int32_t BluetoothController::writeHostLocalState(uint32_t, bool) { KELP_VSC_METHOD(kVscWriteHostLocalState); }
int32_t BluetoothController::setLteCoex(uint32_t, bool) { KELP_VSC_METHOD(kVscLteCoex); }
int32_t BluetoothController::setPowerRegulatorDuringSleep(bool) { KELP_VSC_METHOD(kVscPowerRegulatorDuringSleep); }
int32_t BluetoothController::coreDump() { KELP_VSC_METHOD(kVscCoreDump); }
int32_t BluetoothController::enableLmpRouting(bool) { KELP_VSC_METHOD(kVscEnableLmpRouting); }
int32_t BluetoothController::sendCommand40(bool) { KELP_VSC_METHOD(kVscCommand40); }
int32_t BluetoothController::enableCoexDebugCounters(uint32_t) { KELP_VSC_METHOD(kVscEnableCoexDebugCounters); }
int32_t BluetoothController::clearDetailedProfileStats() { KELP_VSC_METHOD(kVscClearDetailedProfileStats); }
int32_t BluetoothController::readTransportSwitchStats(uint32_t out[4]) {
    if (out != nullptr) std::memset(out, 0, 4 * sizeof(uint32_t));
    KELP_VSC_METHOD(kVscReadTransportSwitchStats);
}
int32_t BluetoothController::clearTransportSwitchStats() { KELP_VSC_METHOD(kVscClearTransportSwitchStats); }
int32_t BluetoothController::setHdrControl(uint32_t, bool) { KELP_VSC_METHOD(kVscHdrControl); }
int32_t BluetoothController::readProprietaryLocalFeatures(bool) { KELP_VSC_METHOD(kVscReadProprietaryLocalFeatures); }
int32_t BluetoothController::setEpaGpioToggleEnable(uint32_t, bool) { KELP_VSC_METHOD(kVscEpaGpioToggleEnable); }
int32_t BluetoothController::enableHostWakeReport(bool) { KELP_VSC_METHOD(kVscEnableHostWakeReport); }

#undef KELP_VSC_METHOD

bool BluetoothController::supportsFirmwareLogStreaming() const {
    return chipsetId < BT_CHIPSET_SECOND_FAMILY_FIRST && (chipsetId == 11 || chipsetId > 12);
}

int32_t BluetoothController::enableFirmwareLogStreaming(bool enable, uint32_t, uint32_t) {
    kLog.info("%{public}s %{public}s", enable ? "Enabling" : "Disabling", "FW Log Streaming");
    // A chipset without the stream-logging command does nothing.
    return BT_VSC_RESULT_OK;
}

int32_t BluetoothController::setDiversityCellCoex(bool, uint8_t, bool, const uint8_t*) {
    return BT_VSC_RESULT_NOT_SUPPORTED;
}
int32_t BluetoothController::setDiversityAfhMaps(uint8_t, const uint8_t*) { return BT_VSC_RESULT_NOT_SUPPORTED; }
int32_t BluetoothController::readFirmwareMemoryStatistics() { return BT_VSC_RESULT_NOT_SUPPORTED; }

int32_t BluetoothController::readProfilingStats(bool, uint16_t out[4]) {
    if (out != nullptr) std::memset(out, 0, 4 * sizeof(uint16_t));
    std::lock_guard<std::mutex> guard(commandMutex);
    if (int32_t r = beginCommand(kVscReadProfilingStats); r != 0) return r;
    return BT_VSC_RESULT_NOT_SUPPORTED;
}

int32_t BluetoothController::readEnhancedProfilingStats(bool, BluetoothEnhancedProfilingStats* out) {
    if (out != nullptr) *out = {};
    std::lock_guard<std::mutex> guard(commandMutex);
    if (int32_t r = beginCommand(kVscReadEnhancedProfilingStats); r != 0) return r;
    return BT_VSC_RESULT_NOT_SUPPORTED;
}

int32_t BluetoothController::readDetailedProfileStats(uint32_t, uint32_t out[14]) {
    if (out != nullptr) std::memset(out, 0, 14 * sizeof(uint32_t));
    std::lock_guard<std::mutex> guard(commandMutex);
    if (int32_t r = beginCommand(kVscReadDetailedProfileStats); r != 0) return r;
    return BT_VSC_RESULT_NOT_SUPPORTED;
}

ControllerPlatform* ControllerPlatform::instance() {
    static ControllerPlatform platform;
    return &platform;
}

int32_t ControllerPlatform::getFirmwareVersion(const char** out) const {
    std::lock_guard<std::mutex> guard(mutex);
    if (firmwareVersion[0] == '\0') return 203;
    if (out != nullptr) *out = firmwareVersion;
    return 0;
}

void ControllerPlatform::setFirmwareVersion(const char* version) {
    std::lock_guard<std::mutex> guard(mutex);
    std::snprintf(firmwareVersion, sizeof(firmwareVersion), "%s", version != nullptr ? version : "");
}

} // namespace kelp
