// What the core's managers ask of the controller above them: the controller
// object (its chipset, its support table and pending commands, the vendor
// commands the stack manager, the settings, the local device, fault
// recovery and the metrics send), the daemon's selection of it, the names
// of the vendor commands, and the controller platform's power scripts,
// firmware text and remembered power states. controller installs them
// (InstallCoreControllerHooks, controller/bluetooth_controller.h), kelpd in
// its early settings step and the server's test start. Without them the
// calls answer as a daemon with no controller: there is no controller
// object, a command's name is "Unknown VSC", the platform finds no hardware
// to boot, its other scripts fail, it has no firmware text (203), its
// remembered power states read off and are not stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kelp {

// Vendor command results: 0 success, 1 the command, its wait or the
// controller failed, 2 the chip lacks the command (nothing was sent).
inline constexpr int32_t BT_VSC_RESULT_OK = 0;
inline constexpr int32_t BT_VSC_RESULT_FAILED = 1;
inline constexpr int32_t BT_VSC_RESULT_NOT_SUPPORTED = 2;

// Chipset ids: below 2000 the first controller family, 2000 to 3999 the second.
inline constexpr uint32_t BT_CHIPSET_SECOND_FAMILY_FIRST = 2000;
inline constexpr uint32_t BT_CHIPSET_SECOND_FAMILY_LAST = 3999;

// The enhanced profiling answer (148 bytes) followed by the transmit
// amplifier counters.
struct BluetoothEnhancedProfilingStats {
    uint32_t values[39];
};
static_assert(sizeof(BluetoothEnhancedProfilingStats) == 156);

// Script statuses of the platform's boot, powerOn, powerOff and reset.
inline constexpr int32_t kScriptOk = 0;
inline constexpr int32_t kScriptFailed = 1;
inline constexpr int32_t kScriptNoHardwareMatch = 2;
// Answer of the platform operations it does not provide.
inline constexpr int32_t kControllerPlatformUnsupported = 203;

// The controller object as the core drives it; the controller object
// (BluetoothController) is one. The methods' answers are the vendor command
// results above.
class CoreController {
public:
    explicit CoreController(uint32_t chipset) : chipsetId(chipset) {}
    virtual ~CoreController() = default;
    CoreController(const CoreController&) = delete;
    CoreController& operator=(const CoreController&) = delete;

    const uint32_t chipsetId;

    bool isFirstFamily() const { return chipsetId < BT_CHIPSET_SECOND_FAMILY_FIRST; }
    bool isSecondFamily() const {
        return chipsetId >= BT_CHIPSET_SECOND_FAMILY_FIRST && chipsetId <= BT_CHIPSET_SECOND_FAMILY_LAST;
    }

    // The command's answer is awaited (fault recovery's wait).
    virtual bool isPending(uint32_t id) const = 0;
    virtual void clearPending(uint32_t id) = 0;

    // At each stack start.
    virtual void buildSupportedTable() = 0;
    // 0, or 110.
    virtual int32_t registerVendorCallbacks() = 0;
    virtual int32_t registerDeviceErrorCallback() = 0;

    virtual bool supportsFirmwareLogStreaming() const = 0;
    virtual bool supportsDelayedHostWakePcie() const = 0;

    virtual int32_t readPowerConsumption(uint32_t* out) = 0;
    virtual int32_t readProfilingStats(bool clear, uint16_t out[4]) = 0;
    virtual int32_t readEnhancedProfilingStats(uint32_t mode, BluetoothEnhancedProfilingStats* out) = 0;
    virtual int32_t readDetailedProfileStats(uint32_t out[14]) = 0;
    virtual int32_t clearDetailedProfileStats() = 0;
    virtual int32_t readTransportSwitchStats(uint32_t out[4]) = 0;
    virtual int32_t clearTransportSwitchStats() = 0;
    virtual int32_t readFirmwareMemoryStatistics() = 0;
    virtual int32_t readProprietaryLocalFeatures(bool wait) = 0;
    virtual int32_t requestCoreDump() = 0;
    virtual int32_t setFirmwareLogStreaming(bool enable, uint32_t bufferSize, uint32_t readCount) = 0;
    virtual int32_t setDiversityAfhMaps(uint8_t value, const uint8_t* entries) = 0;
    virtual int32_t setDiversityCellCoex(uint8_t value, uint8_t type, uint8_t secondValue, const uint8_t* record,
                                         size_t recordLength) = 0;
    virtual int32_t setPowerLdoDuringSleep(uint32_t value) = 0;
    virtual int32_t sendLteVsc(uint32_t value, bool wait) = 0;
    virtual int32_t writeRemoteApLocalState(uint32_t state, bool wait) = 0;
    virtual int32_t setHdrControl(uint32_t value, bool wait) = 0;
    virtual int32_t enableLmpRouting(uint32_t value) = 0;
    virtual int32_t sendVendorCommand40(uint32_t value) = 0;
    virtual int32_t enableHostWakeReport(uint32_t value) = 0;
    virtual int32_t enableCoexDebugCounters(uint32_t value) = 0;
    virtual int32_t enableEpaGpioToggle(uint32_t value, bool wait) = 0;
    virtual int32_t setDelayedHostWake(uint16_t value) = 0;
    virtual int32_t setDelayedHostWakePcie(uint16_t value) = 0;
};

struct CoreControllerHooks {
    // The controller object, null before it is made.
    std::function<CoreController*()> instance;
    // The daemon's selection: once per process, makes the controller of
    // this hardware; then the controller object (null on hardware without
    // a known controller).
    std::function<CoreController*()> create;
    std::function<const char*(uint32_t command)> vscName;

    // The controller platform's.
    std::function<int32_t()> boot;
    std::function<int32_t()> powerOn;
    std::function<int32_t()> powerOff;
    std::function<int32_t()> reset;
    std::function<int32_t(std::string& out)> firmwareVersion;
    std::function<bool()> defaultPoweredState;
    std::function<int32_t(int32_t state)> setDefaultPoweredState;
    std::function<bool()> defaultAirplaneModePowerState;
    std::function<int32_t(int32_t state)> setDefaultAirplaneModePowerState;
};

// Installed for the life of the process.
void SetCoreControllerHooks(CoreControllerHooks hooks);

// The calls the core makes, through the installed hooks.
struct CoreControllers {
    // Null without the hook.
    static CoreController* instance();
    static CoreController* create();
    // "Unknown VSC" without the hook.
    static const char* vscName(uint32_t command);

    // kScriptNoHardwareMatch without the hook.
    static int32_t boot();
    // kScriptFailed without the hook.
    static int32_t powerOn();
    static int32_t powerOff();
    static int32_t reset();
    // kControllerPlatformUnsupported without the hook.
    static int32_t firmwareVersion(std::string& out);
    // Off without the hook.
    static bool defaultPoweredState();
    static bool defaultAirplaneModePowerState();
    // Nothing stored without the hook: 1.
    static int32_t setDefaultPoweredState(int32_t state);
    static int32_t setDefaultAirplaneModePowerState(int32_t state);
};

} // namespace kelp
