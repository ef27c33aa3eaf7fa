// Controller and driver debug overrides of the debug settings: stream
// logging, log dumps and PCIe core dumps, the flat trace keys, general
// debug lists and the antenna diversity overrides.
#include "bluetooth/server/core/controller_debug_overrides.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/singletons.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/server/core/controller_hooks.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.DebugSettings");

using tessel::prim::Ref;
using tessel::prim::Value;

// Completions of the firmware debug commands, one per command so that each
// logs its own name.
#define KELP_VSC_COMPLETION(name)                                                                         \
    [](ZB_STATUS status) { kLog.notice(name " completed with status 0x%08X", static_cast<unsigned>(status)); }

// The trigger-capture completion sets this and wakes the waiter.
Mutex captureMutex;
Condition captureCondition;
bool captureDone = false;

void captureCompleted(ZB_STATUS status) {
    kLog.notice("BT_VSC_TriggerCapture completed with status 0x%08X", static_cast<unsigned>(status));
    MutexGuard guard(captureMutex);
    captureDone = true;
    captureCondition.broadcast();
}

void logNotImplemented(const char* name, uint32_t result) {
    if (result != 0) kLog.notice("%s not implemented for current chipset!", name);
}

// A driver operation: missing, failed or done.
template <typename Op, typename... A>
void callDriver(Op op, const char* name, A... args) {
    if (op == nullptr) {
        kLog.notice("HciDriver_t::%s not implemented for current chipset!", name);
        return;
    }
    ZB_STATUS status = op(args...);
    if (status != 0) kLog.error("Calling HciDriver_t::%s failed with status 0x%08X!", name, static_cast<unsigned>(status));
}

struct PcieDumpState {
    Mutex mutex;
    uint32_t result = kPcieCoreDumpTimedOut;
    tessel::dispatch::GroupPtr group;
};

// The context is a heap reference to the state, so that a completion that
// arrives after the waiter gave up touches live memory; the completion
// drops it.
void pcieDumpCompleted(void* context, uint32_t result) {
    std::unique_ptr<std::shared_ptr<PcieDumpState>> holder(static_cast<std::shared_ptr<PcieDumpState>*>(context));
    PcieDumpState* state = holder->get();
    kLog.notice("PCIe core dump complete: 0x%08X", result);
    {
        MutexGuard guard(state->mutex);
        state->result = result;
    }
    state->group->leave();
}

} // namespace

// ---- Debug targets ----------------------------------------------------------------------------

void FirmwareDebugTarget::generalDebug(uint16_t code, const uint8_t* value, uint32_t length) {
    if (length > 0xFFFF) return;
    StackLockGuard lock;
    uint32_t result = BT_VSC_GeneralDebug(code, value, static_cast<uint16_t>(length),
                                          KELP_VSC_COMPLETION("BT_VSC_GeneralDebug"));
    lock.unlock();
    logNotImplemented("BT_VSC_GeneralDebug", result);
}

DriverDebugTarget::DriverDebugTarget() {
    const HciDriver_t* driver = ZB_Transport_CurrentDriver();
    // The placeholder record stands for "no driver chosen yet".
    if (driver != nullptr && driver->name != nullptr && std::strcmp(driver->name, "NULL UART") == 0) driver = nullptr;
    driver_ = driver;
    if (driver_ == nullptr)
        kLog.notice("BT driver not ready yet!, skipping");
    else
        kLog.notice("BT driver=0x%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(driver_)));
}

void DriverDebugTarget::generalDebug(uint16_t code, const uint8_t* value, uint32_t length) {
    if (driver_ == nullptr) return;
    callDriver(driver_->generalDebug, "generalDebug", static_cast<uint32_t>(code), static_cast<const void*>(value),
               length);
}

// ---- Readers ------------------------------------------------------------------------------------

int64_t ParseEnumValue(const Ref<Value>& value, int64_t limit, const char* const* names, size_t nameCount,
                       std::string* name) {
    if (!value || tessel::prim::cast<tessel::prim::Null>(value)) return -1;
    if (auto number = tessel::prim::cast<tessel::prim::Number>(value)) {
        if (!number->isInteger()) return -1;
        auto v = number->exactInt64();
        if (!v || *v < 0 || *v >= limit) return -1;
        if (name) *name = (names && static_cast<size_t>(*v) < nameCount) ? names[*v] : "int";
        return *v;
    }
    auto string = tessel::prim::cast<tessel::prim::String>(value);
    if (!string) return -1;
    const std::string& text = string->value();
    for (size_t i = 0; names != nullptr && i < nameCount; ++i) {
        if (::strcasecmp(text.c_str(), names[i]) == 0) {
            if (static_cast<int64_t>(i) >= limit) return -1;
            if (name) *name = names[i];
            return static_cast<int64_t>(i);
        }
    }
    if (text.empty() || text.find('\0') != std::string::npos) return -1;
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed < 0 || parsed >= limit) return -1;
    if (name) *name = (names && static_cast<size_t>(parsed) < nameCount) ? names[parsed] : "int";
    return parsed;
}

bool ParseHexMap(std::string_view text, uint8_t out[10]) {
    if (text.size() != 20) return false;
    uint8_t bytes[10];
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < 10; ++i) {
        int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    std::memcpy(out, bytes, 10);
    return true;
}

std::string HexText(const uint8_t* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

bool ParseGeneralDebugList(const Ref<Value>& value, const char* key, std::vector<GeneralDebugEntry>* entries) {
    auto array = tessel::prim::cast<tessel::prim::Array>(value);
    if (!array) {
        kLog.notice("\tIllegal %s data type %lu should be Array, ignoring!", key,
                    static_cast<unsigned long>(value ? value->typeID() : 0));
        return false;
    }
    kLog.notice("\t%s = (", key);
    for (const auto& item : *array) {
        kLog.notice("\t\t{");
        auto dict = tessel::prim::cast<tessel::prim::Dictionary>(item);
        if (!dict) {
            kLog.notice("\t\t\tCode: missing or wrong type or len, ignoring this entry!");
            kLog.notice("\t\t}");
            continue;
        }
        if (auto description = dict->getString("Description"))
            kLog.notice("\t\t\tDescription: %s;", description->c_str());
        auto code = dict->getData("Code");
        if (!code || code->size() != 2) {
            kLog.notice("\t\t\tCode: missing or wrong type or len, ignoring this entry!");
            kLog.notice("\t\t}");
            continue;
        }
        GeneralDebugEntry entry;
        std::memcpy(&entry.code, code->bytes().data(), 2);
        kLog.notice("\t\t\tCode: <%04X>;", static_cast<unsigned>(code->bytes()[0] << 8 | code->bytes()[1]));
        auto rawValue = dict->get("Value");
        if (rawValue) {
            auto data = tessel::prim::cast<tessel::prim::Data>(rawValue);
            if (!data) {
                kLog.notice("\t\t\tValue: wrong type, ignoring this entry!");
                kLog.notice("\t\t}");
                continue;
            }
            entry.value = data->vector();
        }
        if (entry.value.empty())
            kLog.notice("\t\t\tValue: <empty>;");
        else
            kLog.notice("\t\t\tValue: <%s>;", HexText(entry.value.data(), entry.value.size()).c_str());
        kLog.notice("\t\t}");
        if (entries) entries->push_back(std::move(entry));
    }
    kLog.notice("\t)");
    return true;
}

// ---- DebugSettings: readers over the domain ------------------------------------------------------

int64_t DebugSettings::readEnumSetting(const char* key, int64_t limit, const char* const* names, size_t nameCount) {
    kLog.notice("Checking for %s", key);
    auto value = topValue(key);
    if (!value) return -1;
    std::string name;
    int64_t result = ParseEnumValue(value, limit, names, nameCount, &name);
    std::string shown = value->description();
    if (result < 0) {
        kLog.notice("\tIllegal %s value %s(%lld), ignoring!", key, shown.c_str(), static_cast<long long>(result));
        return -1;
    }
    kLog.notice("\t%s = %s(%lld)", key, name.c_str(), static_cast<long long>(result));
    return result;
}

uint8_t* DebugSettings::readDataSetting(const char* key, size_t length, uint8_t* destination) {
    auto value = topValue(key);
    if (!value) return nullptr;
    auto data = tessel::prim::cast<tessel::prim::Data>(value);
    if (!data) {
        kLog.notice("\tIllegal %s data type %lu should be Data, ignoring!", key,
                    static_cast<unsigned long>(value->typeID()));
        return nullptr;
    }
    kLog.notice("\t%s = <%s>", key, HexText(data->bytes().data(), data->size()).c_str());
    if (data->size() != length) {
        kLog.notice("\t\tIllegal %s value len %d expecting %d, ignoring!", key, static_cast<int>(data->size()),
                    static_cast<int>(length));
        return nullptr;
    }
    std::memcpy(destination, data->bytes().data(), length);
    return destination;
}

void DebugSettings::applyGeneralDebugList(DebugTarget* target, const char* key) {
    kLog.notice("Checking for %s", key);
    auto value = topValue(key);
    if (!value) return;
    std::vector<GeneralDebugEntry> entries;
    if (!ParseGeneralDebugList(value, key, &entries)) return;
    for (const auto& entry : entries)
        target->generalDebug(entry.code, entry.value.empty() ? nullptr : entry.value.data(),
                             static_cast<uint32_t>(entry.value.size()));
}

// ---- Firmware stream logging, dumps ---------------------------------------------------------------

void DebugSettings::applyFirmwareStreamLogging(bool force) {
    CoreController* controller = CoreControllers::create();
    if (controller != nullptr && controller->supportsFirmwareLogStreaming()) {
        bool chip11 = controller->chipsetId == 11;
        int32_t size = chip11 ? kStreamBufferSizeChip11 : kStreamBufferSizeDefault;
        bool enabled = sectionBool("FWStreamLogging", "FWStreamLoggingEnable", chip11 ? false : isInternalBuild());
        bool changed = false;
        if (enabled != firmwareStreamLogging_) {
            firmwareStreamLogging_ = enabled;
            changed = true;
            if (enabled) {
                streamBufferSize_ = size;
                streamBufferCount_ = kStreamBufferCount;
            }
        } else if (enabled) {
            if (streamBufferSize_ != size || streamBufferCount_ != kStreamBufferCount) changed = true;
            streamBufferSize_ = size;
            streamBufferCount_ = kStreamBufferCount;
        }
        if (changed || force) {
            if (firmwareStreamLogging_) controller->setFirmwareLogStreaming(false, 0, 0);
            controller->setFirmwareLogStreaming(firmwareStreamLogging_, static_cast<uint32_t>(streamBufferSize_),
                                                   static_cast<uint32_t>(streamBufferCount_));
        }
    }

    firmwareCoreDumpEnabled_ = sectionBool("FWStreamLogging", "FWCoreDumpEnable", isInternalBuild());
    ZB_OS_SetCoreDumpEnabled(firmwareCoreDumpEnabled_);

    if (sectionBool("FWStreamLogging", "FWStreamLoggingTriggerLogDump", false)) {
        setBool("FWStreamLogging", "FWStreamLoggingTriggerLogDump", false);
        std::string reason = "Manually triggered log dump";
        getString("FWStreamLogging", "FWStreamLoggingLogDumpReason", &reason);
        dumpFirmwareLogs(reason.c_str());
    }
    if (sectionBool("FWStreamLogging", "FWCoreDumpTrigger", false)) {
        // Written back first, so that the restarted daemon does not trigger again.
        setBool("FWStreamLogging", "FWCoreDumpTrigger", false);
        std::string reason = "Manually triggered core dump";
        getString("FWStreamLogging", "FWCoreDumpReason", &reason);
        tessel::dispatch::Queue::global()->async(
            [reason] { StackManager::instance()->fatalRestart(kManualCoreDumpReason, reason); });
    }
}

void DebugSettings::dumpFirmwareLogs(const char* name) {
    if (!firmwareStreamLogging_) {
        kLog.notice("FW log stream disabled, skipping BTDriver log dump");
        return;
    }
    auto debug = IOBTDebug::create();
    if (!debug) {
        kLog.error("Failed to attach to BTDebug service");
        return;
    }
    debug->dumpLogs(name ? name : "");
}

bool DebugSettings::triggerPcieCoreDump(const char* name) {
    if (!firmwareCoreDumpEnabled_) {
        kLog.notice("FW PCIe core dumps disabled, skipping core dump");
        return false;
    }
    auto debug = IOBTDebug::create();
    if (!debug) {
        kLog.error("Failed to attach to BTDebug service, skipping PCIe core dump");
        return false;
    }
    kLog.notice("Triggering PCIe core dump with size %llu", static_cast<unsigned long long>(kPcieCoreDumpSize));
    auto state = std::make_shared<PcieDumpState>();
    state->group = tessel::dispatch::Group::create();
    if (!state->group) {
        kLog.error("Failed to create completion group for PCIe core dump");
        return false;
    }
    state->group->enter();
    auto* holder = new std::shared_ptr<PcieDumpState>(state);
    uint32_t issued = debug->coreDump(kPcieCoreDumpSize, name ? name : "", pcieDumpCompleted, holder);
    if (issued != 0) {
        // Not issued: no completion will come.
        kLog.error("Issuing PCIe core dump request failed with 0x%08X", issued);
        delete holder;
        state->group->leave();
    } else if (!state->group->wait(tessel::dispatch::timeFromNow(std::chrono::milliseconds(kPcieCoreDumpTimeoutMs)))) {
        kLog.error("Timeout waiting for PCIe core dump completion");
    }
    debug.reset();
    uint32_t result;
    {
        MutexGuard guard(state->mutex);
        result = state->result;
    }
    if (result != 0) dumpFirmwareLogs(name);
    return true;
}

// ---- Firmware and driver trace keys -----------------------------------------------------------------

void DebugSettings::applyFirmwareDebugSettings() {
    kLog.notice("Firmware Debug Settings");
    constexpr size_t kModes = std::size(kFirmwareTraceModeNames);
    constexpr size_t kLevels = std::size(kTraceLevelNames);

    if (int64_t v = readEnumSetting("fw.TraceMode", kModes, kFirmwareTraceModeNames, kModes); v >= 0) {
        StackLockGuard lock;
        uint32_t r = BT_VSC_SetTraceMode(static_cast<uint32_t>(v), KELP_VSC_COMPLETION("BT_VSC_SetTraceMode"));
        lock.unlock();
        logNotImplemented("BT_VSC_SetTraceMode", r);
    }
    if (int64_t v = readEnumSetting("fw.TraceLevel", kLevels, kTraceLevelNames, kLevels); v >= 0) {
        StackLockGuard lock;
        uint32_t r = BT_VSC_SetTraceLevel(static_cast<uint32_t>(v), KELP_VSC_COMPLETION("BT_VSC_SetTraceLevel"));
        lock.unlock();
        logNotImplemented("BT_VSC_SetTraceLevel", r);
    }
    uint8_t mask[32];
    if (readDataSetting("fw.TraceMask", sizeof(mask), mask)) {
        StackLockGuard lock;
        uint32_t r = BT_VSC_SetTraceMask(mask, KELP_VSC_COMPLETION("BT_VSC_SetTraceMask"));
        lock.unlock();
        logNotImplemented("BT_VSC_SetTraceMask", r);
    }
    if (readDataSetting("phy.TraceMask", sizeof(mask), mask)) {
        StackLockGuard lock;
        uint32_t r = BT_VSC_SetPhyTraceMask(mask, KELP_VSC_COMPLETION("BT_VSC_SetPhyTraceMask"));
        lock.unlock();
        logNotImplemented("BT_VSC_SetPhyTraceMask", r);
    }
    if (int64_t v = readEnumSetting("phy.TraceLevel", 256, nullptr, 0); v >= 0) {
        StackLockGuard lock;
        uint32_t r = BT_VSC_SetPhyTraceLevel(static_cast<uint32_t>(v), KELP_VSC_COMPLETION("BT_VSC_SetPhyTraceLevel"));
        lock.unlock();
        logNotImplemented("BT_VSC_SetPhyTraceLevel", r);
    }
    if (int64_t v = readEnumSetting("fw.CaptureTimeout", 0x100000000LL, nullptr, 0); v >= 0) {
        StackLockGuard lock;
        uint32_t r =
            BT_VSC_SetCaptureTimeout(static_cast<uint32_t>(v), KELP_VSC_COMPLETION("BT_VSC_SetCaptureTimeout"));
        lock.unlock();
        logNotImplemented("BT_VSC_SetCaptureTimeout", r);
    }
    if (int64_t v = readEnumSetting("fw.TriggerCapture", 0x100000000LL, nullptr, 0); v >= 0) {
        kLog.notice("initiating FW triggerCapture");
        {
            MutexGuard guard(captureMutex);
            captureDone = false;
        }
        StackLockGuard lock;
        uint32_t r = BT_VSC_TriggerCapture(static_cast<uint32_t>(v), captureCompleted);
        lock.unlock();
        logNotImplemented("BT_VSC_TriggerCapture", r);
        if (r == 0) {
            kLog.notice("waiting for FW triggerCapture completion...");
            // Bounded: a controller that never completes must not hold this thread.
            MutexGuard guard(captureMutex);
            bool done = captureDone;
            for (int i = 0; !done && i < 100; ++i) {
                captureCondition.waitFor(guard, kTriggerCaptureTimeoutMs / 100);
                done = captureDone;
            }
            if (done)
                kLog.notice("FW triggerCapture Completed");
            else
                kLog.error("FW triggerCapture did not complete in time");
        }
    }
    if (int64_t v = readEnumSetting("fw.TapToBugdesk", 2, nullptr, 0); v >= 0) {
        StackLockGuard lock;
        uint32_t r =
            BT_VSC_EnableTapToBugdesk(static_cast<uint32_t>(v), KELP_VSC_COMPLETION("BT_VSC_EnableTapToBugdesk"));
        lock.unlock();
        logNotImplemented("BT_VSC_EnableTapToBugdesk", r);
    }
    applyGeneralDebugList(&firmwareTarget_, "fw.GeneralDebug");
}

void DebugSettings::applyDriverDebugSettings() {
    kLog.notice("Driver Debug Settings");
    const HciDriver_t* driver = driverTarget_.driver();
    if (driver == nullptr) {
        kLog.notice("BT driver not ready yet!, skipping");
        return;
    }
    constexpr size_t kModes = std::size(kDriverTraceModeNames);
    constexpr size_t kLevels = std::size(kTraceLevelNames);
    if (int64_t v = readEnumSetting("driver.TraceMode", kModes, kDriverTraceModeNames, kModes); v >= 0)
        callDriver(driver->setTraceMode, "setTraceMode", static_cast<uint32_t>(v & 0xFF));
    if (int64_t v = readEnumSetting("driver.TraceLevel", kLevels, kTraceLevelNames, kLevels); v >= 0)
        callDriver(driver->setTraceLevel, "setTraceLevel", static_cast<uint32_t>(v & 0xFF));
    uint8_t mask[32];
    if (readDataSetting("driver.TraceMask", sizeof(mask), mask))
        callDriver(driver->setTraceMask, "setTraceMask", static_cast<const uint8_t*>(mask));
    if (int64_t v = readEnumSetting("driver.CaptureTimeout", 0x100000000LL, nullptr, 0); v >= 0)
        callDriver(driver->setCaptureTimeout, "setCaptureTimeout", static_cast<uint32_t>(v & 0xFFFF));
    if (int64_t v = readEnumSetting("driver.TriggerCapture", 0x100000000LL, nullptr, 0); v >= 0)
        callDriver(driver->triggerCapture, "triggerCapture", static_cast<uint32_t>(v));
    if (int64_t v = readEnumSetting("driver.TapToBugdesk", 2, nullptr, 0); v >= 0)
        callDriver(driver->enableTapToBugdesk, "enableTapToBugdesk", static_cast<uint32_t>(v));
    applyGeneralDebugList(&driverTarget_, "driver.GeneralDebug");
}

// ---- Diversity ----------------------------------------------------------------------------------------

void DebugSettings::readDiversityMap(const char* key, const char* label, bool* flag, uint8_t map[10]) {
    std::string text;
    *flag = false;
    if (!getString("Diversity", key, &text)) return;
    if (ParseHexMap(text, map)) {
        *flag = true;
        kLog.notice("Diversity coex %s override: %s", label, text.c_str());
    } else {
        kLog.notice("Diversity coex %s override: Invalid.  Override disabled.", label);
    }
}

void DebugSettings::applyDiversitySettings() {
    PlatformCapabilities* caps = PlatformCapabilities::instance();
    if (!caps->supportsDiversity()) return;
    const char* s = "Diversity";
    std::string text;

    diversityMode_ = 5;
    diversityModeOverride_ = getString(s, "DiversityMode", &text);
    if (diversityModeOverride_) {
        struct { const char* name; int32_t mode; const char* line; } modes[] = {
            {"AUTO", 5, "Diversity mode override: Auto"},
            {"AUTO_NO_COEX", 4, "Diversity mode override: Auto with no cellular coex support"},
            {"DISABLED", 3, "Diversity mode override: Disabled"},
            {"FORCE_ANT0", 0, "Diversity mode override: Force Antenna 0"},
            {"FORCE_ANT1", 1, "Diversity mode override: Force Antenna 1"},
        };
        bool found = false;
        for (const auto& m : modes)
            if (text == m.name) {
                diversityMode_ = m.mode;
                kLog.notice("%s", m.line);
                found = true;
            }
        if (!found) {
            diversityModeOverride_ = false;
            kLog.notice("Diversity mode override: Invalid.  Using default diversity mode.");
        }
    }

    diversityLogMode_ = 0;
    diversityLogModeOverride_ = getString(s, "DiversityLogMode", &text);
    if (diversityLogModeOverride_) {
        if (text == "LOG_DENIALS") {
            diversityLogMode_ = 3;
            kLog.notice("Diversity log mode override: Log Denials");
        } else if (text == "LOG_CHANNELS") {
            diversityLogMode_ = 4;
            kLog.notice("Diversity log mode override: Log Channels");
        } else if (text == "DISABLED") {
            diversityLogMode_ = 0;
            kLog.notice("Diversity log mode override: Log Disabled");
        } else if (text == "LOG_DENIALS_3ANT") {
            diversityLogMode_ = 5;
        } else {
            diversityLogModeOverride_ = false;
            kLog.notice("Diversity log mode override: Invalid.  Override disabled.");
        }
    }

    if (caps->supportsEnhancedDiversity()) {
        antennaConfig_ = 1;
        antennaConfigOverride_ = getString(s, "DiversityAntennaConfig", &text);
        if (antennaConfigOverride_) {
            if (text == "DIVERSITY_ANT1") {
                antennaConfig_ = 1;
                kLog.notice("Diversity antenna configuration override: Diversity Antenna 1");
            } else if (text == "DIVERSITY_ANT2") {
                antennaConfig_ = 2;
                kLog.notice("Diversity antenna configuration override: Diversity Antenna 2");
            } else {
                antennaConfigOverride_ = false;
                kLog.notice("Diversity antenna configuration override: Invalid.  Using default diversity antenna.");
            }
        }
    }

    diversitySlaveOverride_ = sectionBool(s, "DiversitySlaveOverride", false);
    if (diversitySlaveOverride_)
        kLog.notice("Diversity slave override: Enabled.  Diversity can now be enabled when role is slave.");
    diversityCoexLog_ = sectionBool(s, "DiversityCoexLogEnabled", false);
    if (diversityCoexLog_) kLog.notice("Diversity coex log: Enabled");

    cellCoexMode_ = 3;
    cellCoexOverride_ = getString(s, "DiversityCoexCellOverride", &text);
    if (cellCoexOverride_) {
        struct { const char* name; int32_t mode; const char* line; } cells[] = {
            {"CELL_OFF", 0, "Diversity coex cell override: Cell off"},
            {"CELL_ON_ANT_0", 1, "Diversity coex cell override: Cell on antenna 0"},
            {"CELL_ON_ANT_1", 2, "Diversity coex cell override: Cell on antenna 1"},
            {"DISABLED", 3, "Diversity coex cell override: Disabled"},
        };
        bool found = false;
        for (const auto& c : cells)
            if (text == c.name) {
                cellCoexMode_ = c.mode;
                kLog.notice("%s", c.line);
                found = true;
            }
        if (!found) {
            cellCoexOverride_ = false;
            kLog.notice("Diversity coex cell override: Invalid.  Override disabled.");
        }
    }

    readDiversityMap("DiversityCoexAFHMapOverride", "AFH map", &afhMapOverride_, afhMap_);
    static constexpr const char* kHaaKeys[4][2] = {
        {"DiversityCoexHAAMapC0B0Override", "HAA map C0B0"},
        {"DiversityCoexHAAMapC0B1Override", "HAA map C0B1"},
        {"DiversityCoexHAAMapC1B0Override", "HAA map C1B0"},
        {"DiversityCoexHAAMapC1B1Override", "HAA map C1B1"},
    };
    int haaCount = 0;
    for (int i = 0; i < 4; ++i) {
        readDiversityMap(kHaaKeys[i][0], kHaaKeys[i][1], &haaMapFlags_[i], haaMaps_[i]);
        haaCount += haaMapFlags_[i] ? 1 : 0;
    }

    CoreController* controller = CoreControllers::create();
    if (controller == nullptr ||
        controller->setDiversityCellCoex(diversityCoexLog_ ? 1 : 0, static_cast<uint8_t>(cellCoexMode_),
                                         afhMapOverride_ ? 1 : 0, afhMap_, sizeof afhMap_) != BT_VSC_RESULT_OK)
        kLog.error("Failed to set diversity cell coex configuration");

    haaMapsValid_ = haaCount == 4;
    if (haaMapsValid_) {
        uint8_t entries[4][12];
        for (int i = 0; i < 4; ++i) {
            entries[i][0] = 0;
            entries[i][1] = static_cast<uint8_t>(i);
            std::memcpy(&entries[i][2], haaMaps_[i], 10);
        }
        if (controller == nullptr || controller->setDiversityAfhMaps(4, &entries[0][0]) != BT_VSC_RESULT_OK)
            kLog.error("Failed to set diversity coex HAA maps");
    } else if (haaCount > 0) {
        kLog.notice("Diversity coex HAA maps ignored: all 4 HAA maps must be set");
    }
}

} // namespace kelp
