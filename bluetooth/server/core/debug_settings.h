// The daemon's debug and tuning overrides, from the preference domain
// "com.corvex.KelpClient.debug": one dictionary per area ("HCITraces",
// "A2DP", "LE", ...) of typed keys, plus flat "fw."/"phy."/"driver." keys for
// controller and driver tracing. A process-wide singleton; re-reads
// everything when the managed-configuration notification is posted and
// re-applies the controller settings each time the stack has started.
//
//   int32_t mtu = 23;
//   kelp::DebugSettings::instance()->getInt("GATT", "MTU", &mtu);  // mtu stays 23 when absent
//
// Getters return true only for a value of the right kind and leave the
// output alone otherwise, so the caller's initial value is the default.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bluetooth/server/core/controller_debug_overrides.h"
#include "bluetooth/server/core/stack_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/prefs/prefs.h"

namespace kelp {

inline constexpr const char* kDebugSettingsDomain = "com.corvex.KelpClient.debug";
inline constexpr const char* kDebugSettingsQueueName = "com.corvex.KelpClient.debugSettings";
inline constexpr const char* kManagedConfigNotification = "com.corvex.Tutelix._managementStatusChangedForDomains";

// HCI trace limits.
inline constexpr int32_t kHciTraceDefaultFileSize = 4997400;
inline constexpr int32_t kHciTraceDefaultMaxTraces = 3;
// Used when the domain's values are out of range (5 files, not 3).
inline constexpr int32_t kHciTraceFallbackMaxTraces = 5;
inline constexpr int32_t kHciTraceMinFileSize = 1000000;
inline constexpr int32_t kHciTraceUnlimitedFileSize = 1000000000;

// What the HCI trace section resolved to (logged and passed to
// HciTrace_Configure).
struct HciTraceConfig {
    bool stackDebugEnabled = false;
    bool rawAudio = false;
    bool hid = false;
    int32_t fileSize = kHciTraceDefaultFileSize;
    int32_t maxTraces = kHciTraceDefaultMaxTraces;
};

// Strict boolean of a section value: a number, or exactly "TRUE"/"YES"
// (true) and "FALSE"/"NO" (false); nullopt for anything else.
std::optional<bool> DebugBoolValue(const tessel::prim::Ref<tessel::prim::Value>& value);

// Parses "HH:mm:ss MM-dd-yyyy" (local time) into seconds since the Unix
// epoch; nullopt when it does not parse.
std::optional<int64_t> ParseAutoDisableTime(const std::string& text);

class DebugSettings;

// The "AccessoryLogging" section belongs to the accessory log manager, above
// the core: it installs the reader that applies it, which each reload runs
// on the settings queue after the HCI trace settings. kelpd installs it
// before the settings are first read; unset, the section is not applied.
void SetAccessoryLoggingReader(void (*reader)(DebugSettings& settings));

class DebugSettings : public StackEventListener {
public:
    static DebugSettings* instance();

    // Registers with StackManager, initialises HCI tracing, registers for the
    // managed-configuration notification and reads everything once.
    DebugSettings();
    ~DebugSettings() override;
    DebugSettings(const DebugSettings&) = delete;
    DebugSettings& operator=(const DebugSettings&) = delete;

    virtual void reload();
    virtual bool isInternalBuild();
    virtual bool getString(const char* section, const char* key, std::string* out);
    virtual void setString(const char* section, const char* key, const std::string& value);
    virtual bool getBool(const char* section, const char* key, bool* out);
    virtual void setBool(const char* section, const char* key, bool value);
    virtual bool getInt(const char* section, const char* key, int32_t* out);
    virtual bool getUInt(const char* section, const char* key, uint32_t* out);
    // A section's value, or the fallback when it is absent or of another type.
    bool sectionBool(const char* section, const char* key, bool fallback);
    int32_t sectionInt(const char* section, const char* key, int32_t fallback);
    virtual void setUInt(const char* section, const char* key, uint32_t value);
    // A time-out the setting gives in milliseconds, in the stack's 100 ms
    // dispatcher ticks (rounded up, at most 0xFFFF); 0 when it is absent or
    // not positive, for the stack's own default.
    uint16_t timeoutTicks(const char* section, const char* key);

    virtual bool isAudioLoggingEnabled() { return audioLogging_; }
    virtual bool isEnhancedAudioLoggingDisabled() { return enhancedAudioLoggingDisabled_; }
    virtual bool isAdaptiveEncoderBitrateDisabled() { return adaptiveEncoderBitrateDisabled_; }
    virtual bool isAdaptivePacketTypeDisabled() { return adaptivePacketTypeDisabled_; }
    virtual bool is3EDRDisabled() { return disable3EDR_; }
    virtual bool hasDiversityModeOverride() { return diversityModeOverride_; }
    virtual int32_t diversityMode() { return diversityMode_; }
    virtual bool hasDiversityLogModeOverride() { return diversityLogModeOverride_; }
    virtual int32_t diversityLogMode() { return diversityLogMode_; }
    virtual bool isDiversitySlaveOverrideEnabled() { return diversitySlaveOverride_; }
    virtual bool hasDiversityHaaMaps() { return haaMapsValid_; }
    virtual bool hasDiversityAntennaOverride() { return antennaConfigOverride_; }
    virtual int32_t diversityAntennaConfig() { return antennaConfig_; }
    virtual bool isWhirltraceLoggingEnabled() { return whirltraceLogging_; }
    virtual bool isFirmwareStreamLoggingEnabled() { return firmwareStreamLogging_; }
    virtual bool isFirmwareCoreDumpEnabled() { return firmwareCoreDumpEnabled_; }

    // Controller-facing (controller_debug_overrides.cpp).
    virtual void applyFirmwareStreamLogging(bool force);
    virtual void dumpFirmwareLogs(const char* name);
    virtual bool triggerPcieCoreDump(const char* name);
    virtual void settingsApplied() {}

    virtual bool isAudioTimeSyncDisabled() { return audioTimeSyncDisabled_; }
    virtual bool isDynamicLatencyDisabled() { return dynamicLatencyDisabled_; }
    virtual bool isDynamicLatencyHighForced() { return dynamicLatencyHighForced_; }
    virtual bool isDynamicLatencyLowForced() { return dynamicLatencyLowForced_; }
    virtual bool isDynamicLatencyDefaultForced() { return dynamicLatencyDefaultForced_; }

    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}

    void applyFirmwareDebugSettings();
    void applyDriverDebugSettings();
    void applyDiversitySettings();
    // A top-level enumerated key (see ParseEnumValue); -1 when absent or invalid.
    int64_t readEnumSetting(const char* key, int64_t limit, const char* const* names, size_t nameCount);
    // A top-level data key of exactly `length` bytes copied to `destination`;
    // null when absent or invalid.
    uint8_t* readDataSetting(const char* key, size_t length, uint8_t* destination);
    void applyGeneralDebugList(DebugTarget* target, const char* key);

    // Diversity fields beyond the accessors (for the coexistence code and tests).
    bool isDiversityCoexLogEnabled() const { return diversityCoexLog_; }
    bool hasCellCoexOverride() const { return cellCoexOverride_; }
    int32_t cellCoexMode() const { return cellCoexMode_; }
    bool hasAfhMapOverride() const { return afhMapOverride_; }
    const uint8_t* afhMap() const { return afhMap_; }
    int32_t streamBufferSize() const { return streamBufferSize_; }
    int32_t streamBufferCount() const { return streamBufferCount_; }
    bool isStackRunning() const { return stackRunning_; }

    // The last HCI trace configuration read; the trace timer's deadline
    // (seconds since the Unix epoch) or 0 when no timer is armed.
    HciTraceConfig lastHciTraceConfig();
    int64_t traceTimerDeadline();
    // Waits until the asynchronous part of every reload submitted so far has run.
    void waitForReload();

    // "<user library>/Logs/Bluetooth" and its "PacketLogs".
    static const std::string& logDirectory();
    static const std::string& packetLogDirectory();

    const DriverDebugTarget& driverTarget() const { return driverTarget_; }

private:
    tessel::prefs::DomainPtr domain();
    tessel::prim::Ref<tessel::prim::Value> sectionValue(const char* section, const char* key);
    tessel::prim::Ref<tessel::prim::Value> topValue(const char* key);
    void writeSectionValue(const char* section, const char* key, tessel::prim::ValueArg value);
    void applyStackSettings(bool forceStreamLogging);

    // Steps of the asynchronous reload, on the settings queue.
    void reloadHciTraceSettings();
    void armTraceTimer(int64_t unixSeconds, const std::string& text);
    void traceTimerExpired();
    void reloadAccessoryLogging();
    void reloadAudioSettings();
    // Reads one diversity map override key into its flag and bytes.
    void readDiversityMap(const char* key, const char* label, bool* flag, uint8_t map[10]);

    int notifyToken_ = 0;
    tessel::dispatch::QueuePtr queue_;
    tessel::dispatch::SourcePtr traceTimer_;
    int64_t traceTimerDeadline_ = 0;
    HciTraceConfig lastTraceConfig_;
    FirmwareDebugTarget firmwareTarget_;
    DriverDebugTarget driverTarget_;
    std::atomic<bool> stackRunning_{false};
    std::atomic<bool> audioLogging_{false};
    std::atomic<bool> enhancedAudioLoggingDisabled_{false};
    std::atomic<bool> adaptiveEncoderBitrateDisabled_{false};
    bool diversityModeOverride_ = false;
    int32_t diversityMode_ = 5;
    bool diversityLogModeOverride_ = false;
    int32_t diversityLogMode_ = 0;
    bool diversitySlaveOverride_ = false;
    bool diversityCoexLog_ = false;
    bool cellCoexOverride_ = false;
    int32_t cellCoexMode_ = 3;
    bool afhMapOverride_ = false;
    uint8_t afhMap_[10] = {};
    bool haaMapsValid_ = false;
    bool haaMapFlags_[4] = {};
    uint8_t haaMaps_[4][10] = {};
    std::atomic<bool> audioTimeSyncDisabled_{false};
    std::atomic<bool> firmwareStreamLogging_{false};
    int32_t streamBufferSize_ = 0;
    int32_t streamBufferCount_ = 0;
    std::atomic<bool> firmwareCoreDumpEnabled_{false};
    std::atomic<bool> dynamicLatencyDisabled_{false};
    std::atomic<bool> dynamicLatencyHighForced_{false};
    std::atomic<bool> dynamicLatencyLowForced_{false};
    std::atomic<bool> dynamicLatencyDefaultForced_{false};
    std::atomic<bool> whirltraceLogging_{false};
    std::atomic<bool> adaptivePacketTypeDisabled_{false};
    std::atomic<bool> disable3EDR_{false};
    bool antennaConfigOverride_ = false;
    int32_t antennaConfig_ = 1;
};

} // namespace kelp
