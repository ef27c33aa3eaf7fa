// The controller object: the one Bluetooth controller the daemon talks to.
// It knows the chipset, decides at each stack start which of the 124
// vendor commands the chip takes, gates and sends every vendor command
// (each method under the command mutex, waiting at most the completion
// limit for the controller's answer), hands the vendor layer its event hook
// record and fans the controller's reports out to listeners.
//
// Method results: 0 success, 1 the command, its wait or the controller
// failed, 2 the chip lacks the command (nothing was sent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "bluetooth/server/core/controller_hooks.h"
#include "bluetooth/server/le/le_controller.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace kelp {

// The results (BT_VSC_RESULT_*), the chipset families and the enhanced
// profiling answer are the core's (core/controller_hooks.h), which drives
// the object through CoreController.

inline constexpr uint32_t BT_VSC_NAME_COUNT = 124;

// Vendor command ids that code outside the controller object names.
enum BluetoothVendorCommand : uint32_t {
    kVscGetPowerConsumption = 0,
    kVscWritePcmParam = 1,
    kVscReadRawRssi = 3,
    kVscSetScoPath = 6,
    kVscWriteI2sPcmInterface = 7,
    kVscEnableWbs = 8,
    kVscDynamicVoiceRouteChange = 9,
    kVscDiversityAfhMaps = 18,
    kVscDiversityCellCoex = 19,
    kVscWriteHostLocalState = 20,
    kVscLteCoex = 22,
    kVscPowerRegulatorDuringSleep = 23,
    kVscCoreDump = 27,
    kVscEnableLmpRouting = 39,
    kVscCommand40 = 40,
    kVscFirmwareLogStreaming = 42,
    kVscEnableCoexDebugCounters = 43,
    kVscReadDetailedProfileStats = 44,
    kVscClearDetailedProfileStats = 45,
    kVscReadTransportSwitchStats = 46,
    kVscClearTransportSwitchStats = 47,
    kVscReadFirmwareMemoryStatistics = 49,
    kVscHdrControl = 54,
    kVscReadProprietaryLocalFeatures = 55,
    kVscBrindleStatistic = 58,
    kVscEpaGpioToggleEnable = 61,
    kVscEnableHostWakeReport = 65,
    kVscNumCompletedPacketsThreshold = 68,
    kVscRssiThresholds = 69,
    kVscReadBtSettings = 70,
    kVscReadLeSettings = 76,
    kVscChangeLeSettings = 77,
    kVscReadProfilingStats = 78,
    kVscReadEnhancedProfilingStats = 79,
    kVscReadTransmitPaCounters = 80,
    kVscSetTxPowerCap = 89,
    kVscLeMetaEnableFeatures = 102,
    kVscLeMetaClearIrkList = 105,
    kVscLeMetaGetZoneMonitorCap = 110,
    kVscDelayedHostWakePcie = 123,
};

// The common link-quality statistics record handed to listeners.
inline constexpr size_t kLinkQualityRecordLength = 179;

// The controller's audio time-sync reports while its GPIO audio sync report
// is on: each toggle of the sync GPIO (the host clock when it arrived, the
// controller's domain time, the toggle value) and each list of
// transmit-complete records (count, flags, the packed 11-byte records).
// Called on the stack thread with the stack lock held; the records are
// valid during the call only.
class AudioSyncReportListener {
public:
    virtual void audioSyncToggle(uint64_t hostTime, uint64_t domainTime, uint32_t value) = 0;
    virtual void audioTransmitComplete(uint8_t count, uint8_t flags, const uint8_t* records, size_t length) = 0;

protected:
    ~AudioSyncReportListener() = default;
};
// The one receiver of the reports (null: none).
void SetAudioSyncReportListener(AudioSyncReportListener* listener);

// The consumer of a classic link's companion-link statistics (pipes/, above
// the controller), called on the root queue with the record and its link;
// kelpd installs it at start. Null: such statistics are dropped.
void SetPipeStatisticsConsumer(void (*consume)(const uint8_t* record, int32_t linkIndex));

// Chipset ids chosen by BT_CHIP and the device-type questions.
inline constexpr uint32_t kChipsetQmx = 2000;
// The exact BT_CHIP value that selects kChipsetQmx on any hardware.
inline constexpr const char* kBtChipQmx = "QMX BT";

// The chipset id of this hardware: BT_CHIP "QMX BT" gives 2000; otherwise
// the first device-type question that matches (ProductType, see
// controller_selection.cpp); nullopt when none matches. Reads the
// environment and the device traits each call.
std::optional<uint32_t> SelectControllerChipset();

// Installs the hooks the core's managers reach the controller object, its
// selection and the controller platform through (core/controller_hooks.h);
// kelpd in its early settings step and the server's test start.
void InstallCoreControllerHooks();

// The data of the controller object and the default answers of the
// operations a chipset's class does not provide.
class BluetoothControllerBase : public CoreController {
public:
    explicit BluetoothControllerBase(uint32_t chipset);

    // ---- Command gating ----
    // False (logged) while the stack is not running or the chip lacks the
    // command; otherwise marks it pending.
    bool canSend(uint32_t id);
    void markPending(uint32_t id);
    void clearPending(uint32_t id) override;
    bool isPending(uint32_t id) const override;
    bool isSupported(uint32_t id) const;

    // ---- Listeners ----
    void addListener(ControllerEventListener* listener);
    void removeListener(ControllerEventListener* listener);

    // ---- Event fan-out (each answers 0) ----
    virtual int32_t notifyVendorReport2(uint16_t handle, uint8_t value);
    virtual int32_t notifyVendorReport4(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
    virtual int32_t notifyLinkQualityReport(const uint8_t* record);
    virtual int32_t notifyVendorReport3(uint16_t value, uint8_t first, uint8_t second);
    virtual int32_t notifyLostDevices(const uint8_t* first, size_t firstLength, const uint8_t* second,
                                      size_t secondLength);
    virtual int32_t notifyVendorReportData(uint8_t a, uint8_t b, uint8_t c, const uint8_t* data, size_t length);

    // The command mutex, held by every vendor command method.
    std::recursive_mutex& commandMutex() { return commandMutex_; }

protected:
    std::recursive_mutex commandMutex_;
    mutable std::recursive_mutex listenerMutex_;
    std::set<ControllerEventListener*> listeners_;
    bool supportsMultipleAdvertising_ = false;
    uint32_t scoRoute_ = 0;
    mutable std::mutex flagsMutex_;
    uint8_t supported_[BT_VSC_NAME_COUNT] = {};
    uint8_t pending_[BT_VSC_NAME_COUNT] = {};
    ZB_VSC_EVENT_CALLBACKS vendorEventHooks_ = {};

private:
    std::set<ControllerEventListener*> copyListeners() const;
};

class BluetoothController : public BluetoothControllerBase {
public:
    // Makes the process's controller object (replacing an earlier one).
    static BluetoothController* create(uint32_t chipsetId);
    // The controller object, null before create.
    static BluetoothController* instance();
    // The daemon's selection (controller_selection.cpp): once per process,
    // creates the controller of the chipset that SelectControllerChipset
    // names; then, and on every later call, instance() (null on hardware
    // without a known controller).
    static BluetoothController* create();

    explicit BluetoothController(uint32_t chipset);

    static const char* chipsetName(uint32_t chipsetId);
    // The command's name; "Unknown VSC" above 123.
    static const char* vscName(uint32_t id);

    // ---- Start-up hooks of the stack manager ----
    // Fills the support table for the chipset and logs it.
    void buildSupportedTable() override;
    // Hands the vendor layer the chipset and the event hook record: 0, or 110.
    int32_t registerVendorCallbacks() override;
    // Second family: the transport's device-error callback; 0, or 110.
    int32_t registerDeviceErrorCallback() override;
    // Number of commands in the support table (for logs and tests).
    size_t supportedCount() const;

    bool supportsMultipleAdvertising() const { return supportsMultipleAdvertising_; }
    bool supportsBrindleStatistics() const { return isSupported(kVscBrindleStatistic); }
    // The companion-link special (Brindle) mode is a property of the chipset:
    // none of the chipsets this controller drives offers it.
    bool supportsBrindleMode() const { return false; }
    bool supportsDelayedHostWakePcie() const override { return isSupported(kVscDelayedHostWakePcie); }
    uint32_t leMetaEnabledFeatures() const { return leMetaEnabledFeatures_; }
    // Chipset below 2000 and either 11 or above 12.
    bool supportsFirmwareLogStreaming() const override;

    // Answers 1 for a missing record.
    int32_t fillVendorEventHooks(ZB_VSC_EVENT_CALLBACKS* hooks);

    // ---- Vendor command methods ----
    int32_t readPowerConsumption(uint32_t* out) override;
    int32_t setNumCompletedPacketsThreshold(uint8_t count, bool wait);
    int32_t setRssiThresholds(bool forceMaximum, bool wait);
    int32_t readWideBandSpeechSupport(bool* out, bool wait);
    int32_t enableWideBandSpeech(const uint8_t address[6], bool enable, bool wait);
    int32_t sendLeMetaFeatures(bool wait);
    int32_t clearIrkList(bool wait);
    int32_t readLeAudioBufferSize(uint32_t* out);
    int32_t changeLeSettings(uint8_t value, bool wait);
    int32_t readZoneMonitorCapability(uint8_t* out);
    int32_t setZoneMonitorFeature(bool enable);
    int32_t writeRemoteApLocalState(uint32_t state, bool wait) override;
    int32_t sendLteVsc(uint32_t value, bool wait) override;
    int32_t setTxPowerCap(uint8_t cap);
    int32_t setDiversityAfhMaps(uint8_t value, const uint8_t* entries) override;
    // The command's block: 1, the value, type != 3, type 1 or 2, type == 2,
    // the second value, then at most 10 bytes of the record.
    int32_t setDiversityCellCoex(uint8_t value, uint8_t type, uint8_t secondValue, const uint8_t* record,
                                 size_t recordLength) override;
    int32_t setPowerLdoDuringSleep(uint32_t value) override;
    int32_t readProfilingStats(bool clear, uint16_t out[4]) override;
    int32_t readEnhancedProfilingStats(uint32_t mode, BluetoothEnhancedProfilingStats* out) override;
    int32_t readTransportSwitchStats(uint32_t out[4]) override;
    int32_t clearTransportSwitchStats() override;
    int32_t readDetailedProfileStats(uint32_t out[14]) override;
    int32_t clearDetailedProfileStats() override;
    // Sent with no wait; the send status.
    int32_t requestCoreDump() override;
    int32_t setFirmwareLogStreaming(bool enable, uint32_t bufferSize, uint32_t readCount) override;
    int32_t enableCoexDebugCounters(uint32_t value) override;
    int32_t readFirmwareMemoryStatistics() override;
    int32_t enableLmpRouting(uint32_t value) override;
    int32_t sendVendorCommand40(uint32_t value) override;
    int32_t setHdrControl(uint32_t value, bool wait) override;
    int32_t readProprietaryLocalFeatures(bool wait) override;
    int32_t enableEpaGpioToggle(uint32_t value, bool wait) override;
    int32_t enableHostWakeReport(uint32_t value) override;
    // Five values: 37 takes the second to fifth, 48 the second, third and
    // fifth, 64 the first, second, third and fifth (all links).
    int32_t setHighPowerAll(const uint8_t values[5]);
    int32_t setSarLocation(uint8_t first, uint8_t second);
    int32_t setLowLatencyPriority(const uint8_t address[6], uint8_t enable);
    int32_t enableEpaVendorEvent(uint8_t enable);
    int32_t enableHighPower(const uint8_t address[6], const uint8_t values[4]);
    int32_t writeSleepMode(uint8_t mode);
    // At most 255 bytes; `length` receives the count.
    int32_t readFactoryCalibration(uint8_t table, uint16_t* length, uint8_t* data);
    int32_t resetZoneMonitor();
    int32_t resetAdvMatchingRules();
    int32_t setAdvMatchingFeature(bool enable);
    int32_t setDuplicateFilterBypass(uint32_t value);
    int32_t clearAdvMatchingAddresses();
    int32_t enableAsymmetricLatency(bool enable);
    int32_t setLeNumCompletedPackets(uint8_t value, bool wait);
    int32_t setMaxTxRxPairs(uint8_t value, bool wait);
    int32_t setA2dpAclSimultaneous(uint8_t value, bool wait);
    int32_t enableExtendedDuplicateFilter(uint8_t enable);
    int32_t setMinAfhLeChannels(uint8_t count);
    int32_t setCoexMultiHidLe(uint32_t first, uint32_t second, bool wait);
    int32_t setDelayedHostWake(uint16_t value) override;
    int32_t configPageScanResponse(uint8_t value, bool wait);
    int32_t changeHdrPacketType(uint16_t handle, uint32_t packetType, bool wait);
    int32_t setGpioAudioSyncReport(uint8_t first, uint8_t second, uint16_t a, uint16_t b, uint16_t c);
    // The GPIO audio sync report for the ACL link of `handle` on (enable 1,
    // with its mode and two parameters) or off; waited for.
    int32_t configureAudioSyncReport(uint8_t enable, uint8_t mode, uint16_t handle, uint16_t first, uint16_t second);
    int32_t setDelayedHostWakePcie(uint16_t value) override;
    int32_t setMwsCoexRxGainMode(uint8_t mode);
    int32_t readEpaGpioStatus(uint8_t* enabled, uint8_t* gpio, uint8_t* sleep, bool wait);
    int32_t forceWlan5G(uint8_t first, uint8_t second, bool wait);
    // `type` is 1-based.
    int32_t sendLteVscWithType(uint8_t value, uint8_t type, bool wait);
    int32_t setEncryptionKeySize(uint8_t value);
    // Event ids 1, 2, 6, 7, 8, 9 in turn; the answer reflects the last.
    int32_t requestQrmDataEvents();
    int32_t sendVendorCommand51(uint8_t value);

    // The antenna preference block: the handle (16 bits), then the four
    // values as bytes.
    int32_t setAntennaPreference(uint32_t handle, uint32_t mode, uint32_t first, uint32_t second, uint32_t third);
    // The antenna diversity settings of one link: `favourites` carries, low
    // byte first, packet on favourite, RSSI favourite and backup, instant
    // RSSI favourite and backup (an action of 0 sends the short form). On
    // entry `length` is the capacity of `data`; it receives the count copied.
    int32_t setAntennaDiversity(uint8_t action, uint16_t handle, uint8_t enable, int8_t diversityRssiThreshold,
                                int8_t rssiSwitchThreshold, uint16_t switchDecisionDuration,
                                uint16_t deepFadingTimeout, uint64_t favourites, uint16_t* length, uint8_t* data);
    // The WCI-2 interface: both values go as a two-byte block.
    int32_t enableWci2(uint8_t value, uint8_t second);
    int32_t triggerWci2(uint8_t value, uint8_t second);
    // The cellular side's link quality metrics for the ACL link of `address`.
    struct LteCoexLinkMetrics {
        uint16_t first;
        uint8_t second;
        uint16_t third;
    };
    int32_t sendLteCoexLinkQuality(uint32_t unused, const LteCoexLinkMetrics& metrics, const uint8_t address[6]);
    // The link-quality statistics settings of the link of `address`: the
    // second family takes the first two values for its ACL link (link kind
    // 1) or its SCO link; the first family the enable flag and the four
    // values below chipset 9, the enable flag as the first of three flags
    // and `value` from 9 on.
    struct LinkQualityStatsSettings {
        uint8_t enable;
        uint8_t secondFlag;
        uint8_t thirdFlag;
        uint8_t value;
        uint16_t values[4];
        uint8_t linkKind;
    };
    int32_t setLinkQualityStats(uint32_t unused, const LinkQualityStatsSettings& settings, const uint8_t address[6]);

    // The link's high-priority requester set (the controller hears of it
    // turning empty or non-empty), then, with the amplifier flag, the
    // high-priority RSSI threshold. 0 also when only the set changed.
    int32_t writeHighPriorityConnection(const uint8_t address[6], uint32_t connectionType, uint32_t requesterId,
                                        bool high, bool enableEpa, bool wait);
    // typedAddress: 6 address bytes and the type (nonzero: random).
    int32_t addIrk(const uint8_t typedAddress[7], const uint8_t key[16], bool wait);
    int32_t removeIrk(const uint8_t typedAddress[7], bool wait);
    int32_t enableServiceFilter(bool wait);
    int32_t disableServiceFilter(bool wait);
    // 1 while the service filter is off; with `send` clear nothing is sent.
    int32_t addServiceUuidFilter(const uint8_t* uuid, uint8_t length, bool send);
    int32_t removeServiceUuidFilter(const uint8_t* uuid, uint8_t length, bool send);
    bool serviceFilterEnabled() const { return serviceFilterEnabled_; }
    // The zone RSSI (87) first, then the entry, then the zone monitor feature.
    int32_t addZoneMonitorEntry(const uint8_t* pattern, uint8_t length, uint8_t value);
    int32_t removeZoneMonitorEntry(const uint8_t* pattern, uint8_t length, bool wait);
    // typedAddress: the address bytes in bits 0-47, the type in 48-55.
    int32_t addAdvMatchingAddress(uint64_t typedAddress);
    int32_t removeAdvMatchingAddress(uint64_t typedAddress);
    // 0; 3 for a missing or unknown address (101), 7 for a link without a
    // public address (122), 1 otherwise.
    int32_t writeRemotePublicAddress(const uint8_t address[6], bool wait);
    // 3 without an address.
    int32_t addToWhiteList(const ZB_VSC_ACCEPT_LIST_ENTRY* entry);
    // As setHighPowerAll, for the link of `address`.
    int32_t setHighPower(const uint8_t address[6], const uint8_t values[5]);
    int32_t setIgnoreFec(const uint8_t address[6], uint8_t value, bool wait);
    // The answer's bytes when at least 4 came back: `length` 4 and the bytes.
    int32_t selectCountryCode(uint8_t flag, uint8_t code0, uint8_t code1, uint16_t* length, uint8_t* data);
    // At most 10 bytes of a successful answer.
    int32_t readAntennaWifi5GStatus(uint16_t value, uint8_t* data, uint8_t* length, bool wait);
    // Stored on the link of `handle` (HCI's ACL record).
    int32_t readProprietaryRemoteFeatures(uint16_t handle, bool wait);
    int32_t sendVendorCommand28(const uint8_t address[6], uint8_t a, uint8_t b, uint8_t c);

    // A matching rule: its pattern and mask, then its fields; adding one
    // turns the matching-rule feature on.
    struct AdvMatchingRule {
        const uint8_t* pattern;
        uint8_t patternLength;
        const uint8_t* mask;
        uint8_t maskLength;
        uint8_t first;
        uint8_t second;
        uint8_t kind;
        uint8_t ninth;
    };
    int32_t addAdvMatchingRule(const AdvMatchingRule& rule);
    int32_t removeAdvMatchingRule(const AdvMatchingRule& rule);

    // Members addressed by an LE link's connection handle; a handle with no
    // live LE link answers 1 without sending.
    int32_t readConnectionRssiHistory(uint16_t handle, uint8_t enable, bool wait);
    int32_t monitorRssiForProximity(uint16_t handle, bool wait);
    int32_t writeHighPriorityLeConnection(uint16_t handle, uint8_t value);
    int32_t select300KhzDeviation(uint16_t handle, uint8_t value, bool wait);
    int32_t setLeAudioStreamMode(uint16_t handle, uint8_t mode, uint8_t third, bool wait);
    // By connection handle too; a handle with no link answers 1 unsent.
    int32_t setPrioritizationThreshold(uint16_t handle, uint8_t value);
    int32_t setBidirectionalMaxPowerMode(uint16_t handle, uint8_t mode);
    int32_t setConnectionDescriptor(uint16_t handle, uint32_t descriptor, uint16_t duration);
    // Trinket detection above chipset 4 on model numbers 4 to 7, otherwise
    // the LE country power selection.
    int32_t reportWatchPresence(uint16_t handle, uint8_t value);
    // The raw RSSI of the ACL link of `handle`.
    int32_t readRawRssi(uint16_t handle, int8_t* out);
    // `count` companies of the vendor layer's own list.
    int32_t setBadCompanyIdForLe2M(uint8_t count);
    // The controller's 2M PHY setting for the devices on its company list,
    // as private mode switches it: the flag is the list's count (one maker
    // on, none off). 0 sent, 2 when the chipset lacks the command.
    int32_t enable2MBPHYForBlacklistedDevices(bool enabled) { return setBadCompanyIdForLe2M(enabled ? 1 : 0); }
    // By the LE peer's identifier: 1 (clock sync) or 7 (update instant) when
    // the peer has no LE connection.
    int32_t syncBtClock(const LePeerId& peer, uint16_t period);
    int32_t setMaxConnectionUpdateInstant(const LePeerId& peer, uint8_t value);

    // ---- Events the object handles itself ----
    // Called from the vendor hooks: on the stack thread, stack lock held.
    int32_t onBrindleStatistics(const uint8_t* record);
    int32_t onHdrPacketTypeTable(uint16_t handle, uint8_t value);
    int32_t onHdrPacketTypeChange(uint16_t handle, uint32_t value);
    int32_t onUsageReport(const uint8_t* data, size_t length);

    // ---- SCO audio route ----
    // 1 PCM with the SCO path, 2 default PCM, 3 I2S at 8 kHz, 4 at 16 kHz;
    // 0 on success (or when already set), 1 otherwise.
    int32_t setScoRoute(void* context, uint32_t route);
    int32_t setPcmRouteDefault();
    int32_t setPcmRouteWithScoPath();
    int32_t setScoRouteI2S8K(const uint8_t address[6]);
    int32_t setScoRouteI2S16K(const uint8_t address[6]);

    // The process-wide HDR values the commands set.
    static uint32_t hdrControlValue();
    static uint32_t localHdrFeatures();

private:
    int32_t setScoRouteI2S(const uint8_t address[6], uint8_t rate);
    int32_t highPowerFor(uint16_t handle, const uint8_t values[5]);
    int32_t serviceUuidFilter(const uint8_t* uuid, uint8_t length, bool send, uint8_t add);
    bool firmwareHas(const char* text) const;
    // Sends a reset of an LE meta feature; once the controller took it, the
    // feature's bit leaves the enabled set.
    template <uint32_t Id, typename Send>
    int32_t resetLeMetaFeature(Send send, uint32_t featureBit);

    bool serviceFilterEnabled_ = false;
    uint32_t leMetaEnabledFeatures_ = 0x1027;
    bool classicDisabled_ = false;
};

// The LE connection manager's commands once the stack has started, in this
// order, each answered (or failed, or timed out) before the next goes: the
// LE meta features, LE setting 12, the TX/RX pairs the chipset family takes
// (none outside both families), the minimum of AFH LE channels. Their
// answers are only logged.
void SendLeConnectionStartCommands(BluetoothController& controller);

// The module silicon revision that decides chipset 13's HDR command (none
// by default: this platform does not report one).
void SetModuleSiliconRevision(std::optional<std::string> revision);

// ---- Capability queries (over the controller object) ----
bool ChipsetIdAtLeast4355C0();
bool ChipsetIsAudioCapableBcm();
bool ChipsetIdAtLeast43452();
bool ChipsetIdAtLeast4377();
bool ChipsetIsBcm4377();
bool ChipsetSupportsFwLogStreaming();
bool ChipsetSupportsSarLocation();
bool ChipsetSupportsPerPowerControl();
bool PlatformSupportsPerPowerControl();
bool ChipsetSupportsEpa();
bool PlatformSupportsEpa();
bool PlatformIsModel10To13();
// The platform model test: a hardware model number above 9, or 4 to 7.
bool ModelAbove9Or4To7(uint8_t model);
bool PlatformModelAbove9Or4To7();
bool ChipsetUwbsEnabled();
bool ChipsetHasReservedVoiceBuffer();
uint8_t ChipsetEpaLowTxPower();
uint8_t ChipsetEpaHighTxPower();
uint8_t ChipsetEpaMidTxPower();

// The same queries for a given chipset, model number and device class
// (what the queries above read from the controller and the platform).
struct ChipsetFacts {
    uint32_t chipsetId;
    uint8_t modelNumber;
    int32_t deviceClass;
};
bool ChipsetSupportsSarLocationFor(const ChipsetFacts& facts);
bool ChipsetSupportsPerPowerControlFor(const ChipsetFacts& facts);
bool ChipsetSupportsEpaFor(const ChipsetFacts& facts);
bool ChipsetHasReservedVoiceBufferFor(uint32_t chipsetId);
uint8_t ChipsetEpaLowTxPowerFor(const ChipsetFacts& facts);
uint8_t ChipsetEpaHighTxPowerFor(const ChipsetFacts& facts);
uint8_t ChipsetEpaMidTxPowerFor(const ChipsetFacts& facts);

// The second family's link reports as the family's event parser hands them
// to hooks 19 and 20: the record after the event's 2-byte sub-event code
// (174 and 112 bytes of event parameters with the code).
inline constexpr size_t kLinkReportALength = 172;
inline constexpr size_t kLinkReportBLength = 110;

// The link-quality record of the common layout from the second family's
// report A (entry 19) or report B (entry 20); false for a shorter report.
bool ConvertLinkReportA(const uint8_t* report, size_t length, uint8_t out[kLinkQualityRecordLength]);
bool ConvertLinkReportB(const uint8_t* report, size_t length, uint8_t out[kLinkQualityRecordLength]);

} // namespace kelp
