// What the daemon asks about the hardware and build it runs on: the
// Bluetooth services the product offers, its class of device, its device
// kind and model group, and the feature flags that switch whole features in
// other areas. No mutable state after construction except the diagnostics
// answer, computed once on first use.
#pragma once

#include <cstdint>
#include <string>

namespace kelp {

// Service bits of the shared service mask.
enum PlatformService : uint32_t {
    kServiceHandsfree = 0x1,
    kServicePhonebook = 0x2,
    kServiceAvrcp = 0x8,
    kServiceA2dp = 0x10,
    kServiceHid = 0x20,
    kServiceWqlink = 0x80,
    kServiceNetSharing = 0x100,
    kServiceMap = 0x200,
    kServiceD2d = 0x800,
    kServiceNetConsumer = 0x1000,
    kServiceBraille = 0x2000,
    kServiceUnnamed10000 = 0x10000,
    kServiceWqlinkSink = 0x20000,
    kServiceWirelessDashlink = 0x40000,
    kServiceGlvm = 0x80000,
    kServiceGatt = 0x100000,
};

// The debug-settings section that overrides a service bit ("" for bits
// without a name, and for bits that are not services).
const char* PlatformServiceName(uint32_t serviceBit);
// The service set of a device class number (1 to 7; any other the default
// set). hfOverride: "StackSettings"/"HFServiceEnable" for class 6;
// cellularData: the "cellular-data" answer for class 3.
uint32_t PlatformServiceSet(int32_t deviceClassNumber, bool cellularData, bool hfOverride);

class PlatformCapabilities {
public:
    static PlatformCapabilities* instance();

    // Reads the device class number ("DeviceClassNumber", -1 when missing).
    PlatformCapabilities();
    virtual ~PlatformCapabilities() = default;
    PlatformCapabilities(const PlatformCapabilities&) = delete;
    PlatformCapabilities& operator=(const PlatformCapabilities&) = delete;

    // Text answers: 0 on success, 1 when there is no answer.
    virtual int32_t machineName(std::string* out);
    virtual int32_t deviceName(std::string* out);
    virtual int32_t osVersion(std::string* out);
    // "yy/MM/dd, HH:mm:ss" (24-hour forced or a 24-hour locale), else with a
    // 12-hour clock.
    virtual int32_t timestamp(std::string* out, bool force24Hour);

    virtual bool isServiceSupported(uint32_t serviceBit);
    virtual bool supportsVoiceRecognition();
    virtual bool supportsInBandRingtone();
    virtual uint32_t classOfDevice();
    virtual uint32_t rootKeyMode();
    virtual bool supportsUltraWideBandSpeech();
    virtual bool supportsScalablePipes();
    virtual bool limitsAudioBandwidth();
    virtual bool monitorsMicrophone();
    virtual bool supportsTelephony();
    virtual bool skipsRegionalPowerSettings();
    virtual bool supportsHfpLinkQualityMode();
    virtual bool supportsDiversity();
    virtual bool supportsEnhancedDiversity();
    virtual bool hasBaseband();
    virtual bool supportsDynamicLatency();
    // A2DP packets kept below 680 bytes (hardware models 67 and 68).
    virtual bool reducesA2dpPacketSize();
    // The maker's AAC-ELD codec switched off (no model does).
    virtual bool disablesAacEld() { return false; }
    // A Braille server channel and record offered to displays (no model
    // has one: displays are reached by outgoing connections).
    virtual bool supportsBrailleServer() { return false; }
    // 3-Mb/s EDR packet types switched off on the ACL links (no model here).
    virtual bool disables3MbpsEdr() { return false; }
    virtual bool usesPowerSourceLimits();
    virtual bool supportsEpaGpioToggle();
    virtual bool isHandheld();
    virtual bool prefersCentralRole();
    virtual bool isWatch();
    virtual bool isTablet();
    // A companion device (a watch paired to a phone) plays the peripheral
    // side of the companion link; this system is always the phone.
    virtual bool isCompanionDevice();
    virtual bool isMusicPlayer();
    virtual bool isDiagnosticsMode();
    // The next question reads the device tree again.
    static void forgetDiagnosticsModeForTesting();
    virtual bool crossTransportKeyDerivationForAll();
    // True stops switching the derivation method of LE-derived classic link
    // keys and the derived-key tag; false on every platform served here.
    virtual bool restrictsDerivedLinkKeys();
    virtual uint32_t sleepCheckMinimumSeconds();

    int32_t deviceClassNumber() const { return deviceClassNumber_; }

private:
    int32_t deviceClassNumber_ = -1;
};

// The hardware model number (0 to 92): the first device-type question that
// matches; when none matches, the number last stored (92 at start).
uint8_t HardwareModelNumber();
// Whether the controller offers wide-band speech, by chipset id (and
// isWatch for chipset 1).
bool ControllerSupportsWideBandSpeech();
bool ControllerSupportsWideBandSpeechForChipset(uint32_t chipsetId, bool isWatch);

// Device identification record values.
inline constexpr uint16_t kDeviceIdVendorIdSource = 1;
uint16_t DeviceIdVendorId();
// From the product-id table by model number; 0 above 92.
uint16_t DeviceIdProductId(uint8_t modelNumber);
// major * 256 + (first digit of the minor) * 16 + the extra version; 288
// when the version cannot be read. From "ProductVersion" ("17.2.1").
uint16_t DeviceIdVersion();
uint16_t DeviceIdVersionFromText(const std::string& productVersion);

} // namespace kelp
