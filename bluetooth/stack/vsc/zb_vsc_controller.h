// The least controller object: its chipset id and vendor command methods,
// and the controller platform the core asks for power and platform
// operations. No method sends a vendor command yet: every command method
// answers 2 (not supported) without sending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "bluetooth/stack/support/support.h"

namespace kelp {

// Results of the vendor command methods.
inline constexpr int32_t BT_VSC_RESULT_OK = 0;
inline constexpr int32_t BT_VSC_RESULT_NOT_SUPPORTED = 2;

// Chipset ids: below 2000 the first controller family, 2000 to 3999 the second.
inline constexpr uint32_t BT_CHIPSET_SECOND_FAMILY_FIRST = 2000;
inline constexpr uint32_t BT_CHIPSET_SECOND_FAMILY_LAST = 3999;

// Command numbers of the controller's name table that the core uses.
enum BluetoothVendorCommand : uint32_t {
    kVscGetPowerConsumption = 0,
    kVscWriteHostLocalState = 20,
    kVscLteCoex = 22,
    kVscPowerRegulatorDuringSleep = 23,
    kVscCoreDump = 27,
    kVscEnableLmpRouting = 39,
    kVscCommand40 = 40,
    kVscEnableCoexDebugCounters = 43,
    kVscReadDetailedProfileStats = 44,
    kVscClearDetailedProfileStats = 45,
    kVscReadTransportSwitchStats = 46,
    kVscClearTransportSwitchStats = 47,
    kVscFirmwareTraceMode = 51,
    kVscHdrControl = 54,
    kVscReadProprietaryLocalFeatures = 55,
    kVscEpaGpioToggleEnable = 61,
    kVscEnableHostWakeReport = 65,
    kVscReadProfilingStats = 78,
    kVscReadEnhancedProfilingStats = 79,
};
inline constexpr uint32_t BT_VSC_NAME_COUNT = 124;

struct BluetoothEnhancedProfilingStats {
    uint32_t values[4];
};

class BluetoothController {
public:
    // Makes the process's controller object (replacing an earlier one).
    static BluetoothController* create(uint32_t chipsetId);
    // The controller object, null before create.
    static BluetoothController* instance();
    // The daemon's selection (defined by the server core in singletons.cpp):
    // once per process, creates the controller of the chipset that BT_CHIP or
    // the device type selects; then, and on every later call, instance()
    // (null on hardware without a known controller).
    static BluetoothController* create();

    explicit BluetoothController(uint32_t chipset) : chipsetId(chipset) {}

    // Read directly by the daemon core.
    uint32_t chipsetId;

    bool isFirstFamily() const { return chipsetId < BT_CHIPSET_SECOND_FAMILY_FIRST; }
    bool isSecondFamily() const {
        return chipsetId >= BT_CHIPSET_SECOND_FAMILY_FIRST && chipsetId <= BT_CHIPSET_SECOND_FAMILY_LAST;
    }

    // The command's name; "Unknown VSC" above 123.
    static const char* commandName(uint32_t command);
    // Whether this chipset has the command.
    bool supportsCommand(uint32_t command) const;
    void logSupportedVendorCommands() const;
    // Non-zero on failure.
    int32_t registerVendorEventCallback();
    int32_t registerDeviceErrorCallback();

    // The pending mark that VscSendAndWait and VscCommandCompleted test and clear.
    bool isCommandPending(uint32_t command) const;
    void clearCommandPending(uint32_t command);
    void setCommandPending(uint32_t command);

    // Vendor command methods: 0 on success, 2 when the chipset lacks the
    // command (nothing sent), the stack status otherwise.
    int32_t getPowerConsumption(uint32_t* out);
    int32_t writeHostLocalState(uint32_t state, bool wait);
    int32_t setLteCoex(uint32_t value, bool wait);
    int32_t setPowerRegulatorDuringSleep(bool on);
    // No wait; non-zero when the request could not be sent.
    int32_t coreDump();
    int32_t enableLmpRouting(bool on);
    int32_t sendCommand40(bool on);
    int32_t enableCoexDebugCounters(uint32_t value);
    int32_t clearDetailedProfileStats();
    int32_t readTransportSwitchStats(uint32_t out[4]);
    int32_t clearTransportSwitchStats();
    int32_t setHdrControl(uint32_t value, bool wait);
    int32_t readProprietaryLocalFeatures(bool wait);
    int32_t setEpaGpioToggleEnable(uint32_t value, bool wait);
    int32_t enableHostWakeReport(bool on);

    // Chipset id below 2000 and either 11 or above 12.
    bool supportsFirmwareLogStreaming() const;
    int32_t enableFirmwareLogStreaming(bool enable, uint32_t bufferSize, uint32_t bufferCount);
    int32_t setDiversityCellCoex(bool coexLog, uint8_t cellMode, bool afhMapOverride, const uint8_t* afhMap10);
    // entries: count records of 12 bytes (a zero byte, the index, 10 map bytes).
    int32_t setDiversityAfhMaps(uint8_t count, const uint8_t* entries);
    int32_t readFirmwareMemoryStatistics();
    // The third of the four values (fourth output of the detailed form) is
    // the number of controller sleeps during the period.
    int32_t readProfilingStats(bool reset, uint16_t out[4]);
    int32_t readEnhancedProfilingStats(bool reset, BluetoothEnhancedProfilingStats* out);
    int32_t readDetailedProfileStats(uint32_t period, uint32_t out[14]);

    // The controller's command lock, taken by every vendor command method.
    std::mutex& commandLock() { return commandMutex; }

private:
    // Logs the send and checks support: 0 to go on, else the method's result.
    int32_t beginCommand(uint32_t command) const;

    std::mutex commandMutex;
    mutable std::mutex pendingMutex;
    bool pending[BT_VSC_NAME_COUNT] = {};
};

// What the core asks of the controller platform beyond the power operations.
class ControllerPlatform {
public:
    static ControllerPlatform* instance();
    // 0 and the version once a built-in script reported one, else 203.
    int32_t getFirmwareVersion(const char** out) const;
    // The "firmware" value of the last built-in script's reply.
    void setFirmwareVersion(const char* version);

    // Power and platform operations, through the bring-up service (defined
    // by the server core in bluetooth/server/core/singletons.cpp).
    // Script statuses: 0 ran, 1 failed or no reply, 2 no platform, chipset
    // and firmware combination for the hardware.
    int32_t boot();
    int32_t powerOn();
    int32_t powerOff();
    // powerOff, then powerOn only when that returned 0.
    int32_t reset();
    // 0 and the device-tree "local-mac-address" of "halyard-bt" or else
    // "bluetooth"; 1 when neither has it.
    int32_t readLocalAddress(uint8_t out[6]);
    bool defaultPoweredState();
    // 1 "on", 0 "off", any other value removes the key; 0 when synchronized.
    int32_t setDefaultPoweredState(int32_t state);
    bool defaultAirplaneModePowerState();
    int32_t setDefaultAirplaneModePowerState(int32_t state);
    // A system wake `seconds` from now; 0 scheduled, 1 failed.
    int32_t scheduleWake(uint32_t seconds, int32_t leeway);
    // A bring-up tool command line; its output (at most outputSize - 1 bytes,
    // terminated) when the reply has one. 0, or 1 when no reply arrived.
    int32_t runCommand(const char* command, char* output, size_t outputSize);

private:
    mutable std::mutex mutex;
    char firmwareVersion[64] = {};
};

} // namespace kelp
