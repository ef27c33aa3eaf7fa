// Platform capabilities: answers from the device traits, the hardware model
// number, the controller chipset and the debug-settings overrides.
#include "bluetooth/server/core/platform_capabilities.h"

#include <langinfo.h>
#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string_view>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/singletons.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

// Initial value of storedModel and also the highest number DeviceIdProductId accepts. Of the model
// ranges below, only the one for mode 2 in rootKeyMode contains it.
constexpr uint8_t kUnknownModel = 92;

// The initializer_list only refers to its strings; their array lives as long as the table entry it
// initialises. Keep entries in static storage and don't build one from a temporary list.
struct ModelQuestion {
    uint8_t model;
    std::initializer_list<std::string_view> productTypes;
};

// First match wins; product types outside every set keep the last stored
// number.
const ModelQuestion kModelQuestions[] = {
    {4, {"Phone7,1", "Phone7,2"}},
    {10, {"Phone8,1", "Phone8,2"}},
    {14, {"Phone9,1", "Phone9,2"}},
    {24, {"Pad6,1"}},
    {25, {"Pad7,1", "Pad7,2"}},
    {27, {"Pad8,1"}},
    {36, {"Phone10,1", "Phone10,2"}},
    {44, {"Phone11,1", "Phone11,2", "Phone11,4"}},
    {49, {"Phone12,1", "Phone12,3"}},
    {58, {"Phone13,1", "Phone13,2"}},
    {63, {"Phone13,3", "Phone13,4"}},
    {67, {"Player7,1"}},
    {69, {"Watch3,1", "Watch3,2"}},
    {73, {"Watch5,1"}},
    {75, {"Watch6,1"}},
    {81, {"Pad12,1", "Pad13,1", "Pad13,2"}},
};

// Products whose microphone input the stack manager follows.
constexpr std::string_view kMicrophoneProducts[] = {"Phone12,1", "Phone12,3", "Phone13,1", "Phone13,2",
                                                    "Phone13,3", "Phone13,4"};

// Shared by all callers of HardwareModelNumber without a lock; atomic because the number stands
// alone and no other data is published with it.
std::atomic<uint8_t> storedModel{kUnknownModel};

// Both ends of a range are inclusive, so a single model is written as {36, 36}. An empty list
// matches nothing.
bool modelIn(uint8_t model, std::initializer_list<std::pair<uint8_t, uint8_t>> ranges) {
    for (auto [low, high] : ranges)
        if (model >= low && model <= high) return true;
    return false;
}

struct ServiceName {
    uint32_t bit;
    const char* name;
};
constexpr ServiceName kServiceNames[] = {
    {kServiceHandsfree, "handsfree"},   {kServicePhonebook, "phonebook"},
    {kServiceAvrcp, "avrcp"},           {kServiceA2dp, "a2dp"},
    {kServiceHid, "hid"},               {kServiceWqlink, "wqlink"},
    {kServiceNetSharing, "netSharing"}, {kServiceMap, "MAP"},
    {kServiceD2d, "d2d"},               {kServiceNetConsumer, "netConsumer"},
    {kServiceBraille, "braille"},       {kServiceWqlinkSink, "wqlinkSink"},
    {kServiceWirelessDashlink, "wirelessDashlink"}, {kServiceGlvm, "glvm"},
    {kServiceGatt, "GATT"},
};

// The maker's company identifier (invented for this platform).
constexpr uint16_t kCompanyIdentifier = 0x0F2D;
// 288 is 0x0120, the value DeviceIdVersionFromText would build from "1.2".
constexpr uint16_t kFallbackDeviceIdVersion = 288;

} // namespace

// The comparison is exact, so a mask of two or more service bits finds no name even when each bit
// has one.
const char* PlatformServiceName(uint32_t serviceBit) {
    for (const auto& entry : kServiceNames)
        if (entry.bit == serviceBit) return entry.name;
    return "";
}

// The two flags matter for one class each: cellularData adds bit 0x100 for class 3 (0x1F3AB9
// becomes 0x1F3BB9), and hfOverride adds bit 0x1 for class 6 (0x182018 becomes 0x182019). Class 5,
// zero, negative and larger numbers share the default set.
uint32_t PlatformServiceSet(int32_t deviceClassNumber, bool cellularData, bool hfOverride) {
    switch (deviceClassNumber) {
    case 1: return 0x1F3BBB;
    case 2: return 0x193AB9;
    case 3: return cellularData ? 0x1F3BB9 : 0x1F3AB9;
    case 4: return 0x1820B8;
    case 6: return hfOverride ? 0x182019 : 0x182018;
    case 7: return 0x20000;
    default: return 0x0C0AB8;
    }
}

PlatformCapabilities* PlatformCapabilities::instance() {
    static std::once_flag once;
    static PlatformCapabilities* object = nullptr;
    return singletonInstance(once, object, [] { return new PlatformCapabilities(); });
}

// The class number is read once here and kept for the object's life. A missing trait gives -1,
// which lands in the default service set and in class of device 0.
PlatformCapabilities::PlatformCapabilities()
    : deviceClassNumber_(tessel::devicetraits::int32Trait("DeviceClassNumber", -1)) {}

// Returns 0 on success and 1 on failure, as the other string getters here do. On failure the
// output is untouched, and a null output just asks whether the value is available.
int32_t PlatformCapabilities::machineName(std::string* out) {
    struct utsname names {};
    if (::uname(&names) != 0 || names.machine[0] == '\0') return 1;
    if (out) *out = names.machine;
    return 0;
}

int32_t PlatformCapabilities::deviceName(std::string* out) {
    auto name = tessel::devicetraits::stringTrait("DeviceName");
    if (!name) return 1;
    if (out) *out = *name;
    return 0;
}

// Succeeds even when the traits are missing, writing empty text in that case. A build without a
// version is dropped; with both the text reads like "Version 17.4 (Build X)".
int32_t PlatformCapabilities::osVersion(std::string* out) {
    auto version = tessel::devicetraits::stringTrait("ProductVersion");
    auto build = tessel::devicetraits::stringTrait("BuildVersion");
    std::string text;
    if (version) {
        text = "Version " + *version;
        if (build) text += " (Build " + *build + ")";
    }
    if (out) *out = text;
    return 0;
}

int32_t PlatformCapabilities::timestamp(std::string* out, bool force24Hour) {
    bool use24 = force24Hour;
    if (!use24) {
        // The locale's own time format decides between the clocks: an H or k conversion in it
        // means 24 hours. The lookup is skipped when the caller forces that form.
        const char* format = ::nl_langinfo(T_FMT);
        use24 = format != nullptr && (std::strchr(format, 'H') != nullptr || std::strchr(format, 'k') != nullptr);
    }
    std::time_t now = std::time(nullptr);
    struct tm local {};
    // The reentrant form fills the caller's own struct, so concurrent calls don't share a buffer.
    if (::localtime_r(&now, &local) == nullptr) return 1;
    char text[64];
    size_t n = std::strftime(text, sizeof(text), use24 ? "%y/%m/%d, %H:%M:%S" : "%y/%m/%d, %I:%M:%S", &local);
    // Zero from strftime means the text did not fit and the buffer's contents are unspecified, so
    // it must not be copied out.
    if (n == 0) return 1;
    if (out) *out = std::string(text, n);
    return 0;
}

bool PlatformCapabilities::isServiceSupported(uint32_t serviceBit) {
    const char* name = PlatformServiceName(serviceBit);
    bool value = false;
    if (DebugSettings::instance()->getBool(name, "ServiceSettings", &value)) {
        kLog.notice("Using override value %d for service %{public}s", value ? 1 : 0, name);
        return value;
    }
    bool hfOverride = false;
    // Only class 6 consults this setting; elsewhere the flag stays false and the setting has no
    // effect.
    if (deviceClassNumber_ == 6) {
        DebugSettings::instance()->getBool("StackSettings", "HFServiceEnable", &hfOverride);
    }
    bool cellular = deviceClassNumber_ == 3 && tessel::devicetraits::boolTrait("cellular-data");
    uint32_t services = PlatformServiceSet(deviceClassNumber_, cellular, hfOverride);
    if (deviceClassNumber_ == 6 && hfOverride)
        kLog.notice("Enabling HF Service using override, serviceMask is now 0x%x", services);
    // Logs only: these are the class numbers that PlatformServiceSet sends to its default branch,
    // and the answer still comes from that set. Keep this condition in step with the cases of that
    // switch.
    if (deviceClassNumber_ == 5 || deviceClassNumber_ < 1 || deviceClassNumber_ > 7)
        kLog.error("Unknown device class %d.  Using default service set", deviceClassNumber_);
    // A mask of several bits answers true when at least one of them is in the set; a zero mask
    // answers false.
    return (services & serviceBit) != 0;
}

bool PlatformCapabilities::supportsVoiceRecognition() {
    return !modelIn(HardwareModelNumber(), {{69, 70}, {73, 78}});
}

bool PlatformCapabilities::supportsInBandRingtone() { return supportsVoiceRecognition(); }

uint32_t PlatformCapabilities::classOfDevice() {
    int32_t value = 0;
    if (DebugSettings::instance()->getInt("Device", "ClassOfDevice", &value)) {
        kLog.notice("Class of device set to %d", value);
        return static_cast<uint32_t>(value);
    }
    // Indexed by class number minus one, so class 1 gives 12, class 3 gives 8 and class 6 gives
    // 21. The range check keeps the index within the six entries; class 7 and unknown classes get
    // 0.
    static constexpr uint32_t kCodes[] = {12, 21, 8, 38, 0, 21};
    if (deviceClassNumber_ >= 1 && deviceClassNumber_ <= 6) return kCodes[deviceClassNumber_ - 1];
    return 0;
}

// An unrecognised product normally still has the initial number 92 and so gets mode 2. Numbers
// outside both lists, such as 44, or 71 between two ranges, get mode 3.
uint32_t PlatformCapabilities::rootKeyMode() {
    uint8_t model = HardwareModelNumber();
    if (modelIn(model, {{69, 70}, {75, 91}})) return 1;
    if (modelIn(model, {{73, 74}, {92, 92}})) return 2;
    return 3;
}

bool PlatformCapabilities::supportsUltraWideBandSpeech() { return isHandheld(); }

// A watch answers before the debug setting is read, so the setting can't turn pipes off there. For
// others it beats the model ranges in both directions.
bool PlatformCapabilities::supportsScalablePipes() {
    if (isWatch()) return true;
    bool value = false;
    if (DebugSettings::instance()->getBool("LE", "SupportsScalablePipes", &value)) {
        kLog.notice("Overriding scalable pipe support - pipes are %{public}s", value ? "enabled" : "disabled");
        return value;
    }
    return modelIn(HardwareModelNumber(), {{0, 23}, {75, 91}});
}

bool PlatformCapabilities::limitsAudioBandwidth() {
    return isWatch() || modelIn(HardwareModelNumber(), {{67, 68}});
}

bool PlatformCapabilities::reducesA2dpPacketSize() { return modelIn(HardwareModelNumber(), {{67, 68}}); }

// Compares the product type itself rather than the model number, so the last stored number can't
// influence the answer.
bool PlatformCapabilities::monitorsMicrophone() {
    auto product = tessel::devicetraits::productType();
    if (!product) return false;
    for (std::string_view type : kMicrophoneProducts)
        if (type == *product) return true;
    return false;
}

bool PlatformCapabilities::supportsTelephony() {
    return modelIn(HardwareModelNumber(), {{4, 7},   {10, 23}, {36, 36}, {38, 38}, {40, 40}, {44, 44}, {46, 46},
                                           {48, 48}, {58, 58}, {60, 60}, {62, 62}, {64, 64}, {66, 66}, {79, 80},
                                           {83, 84}, {87, 88}, {91, 91}});
}

bool PlatformCapabilities::skipsRegionalPowerSettings() { return modelIn(HardwareModelNumber(), {{4, 7}}); }

bool PlatformCapabilities::supportsHfpLinkQualityMode() {
    auto chipset = ControllerChipsetId();
    // Testing the optional first keeps an absent controller from being dereferenced; it answers
    // false. Ids 11 and 3999 are both included.
    return chipset && *chipset >= 11 && *chipset <= 3999;
}

bool PlatformCapabilities::supportsDiversity() {
    return modelIn(HardwareModelNumber(), {{14, 23}, {49, 56}, {63, 66}});
}

bool PlatformCapabilities::supportsEnhancedDiversity() {
    return modelIn(HardwareModelNumber(), {{49, 56}, {64, 64}});
}

bool PlatformCapabilities::hasBaseband() { return tessel::devicetraits::boolTrait("HasBaseband"); }

bool PlatformCapabilities::supportsDynamicLatency() {
    return modelIn(HardwareModelNumber(), {{10, 23}, {39, 40}, {43, 66}, {79, 86}});
}

bool PlatformCapabilities::usesPowerSourceLimits() { return false; }

bool PlatformCapabilities::supportsEpaGpioToggle() { return modelIn(HardwareModelNumber(), {{49, 56}}); }

// Other answers build on these constants: supportsUltraWideBandSpeech returns isHandheld, while
// supportsScalablePipes, limitsAudioBandwidth and the wide-band speech check ask isWatch. Changing
// one changes those too.
bool PlatformCapabilities::isHandheld() { return true; }
bool PlatformCapabilities::prefersCentralRole() { return false; }
bool PlatformCapabilities::isWatch() { return false; }
bool PlatformCapabilities::isCompanionDevice() { return false; }

// Comparing optionals makes a missing device class simply unequal, so it answers false without a
// separate check.
bool PlatformCapabilities::isTablet() { return tessel::devicetraits::deviceClass() == std::optional<std::string>("Vellum"); }

bool PlatformCapabilities::isMusicPlayer() {
    return tessel::devicetraits::deviceClass() == std::optional<std::string>("Cantil");
}

namespace {
// The boot's diagnostics flag, read once per process (or again after a
// test forgets it).
std::mutex gDiagnosticsMutex;
// Empty means not read yet, which a plain bool could not tell apart from a flag read as false.
std::optional<bool> gDiagnostics;
} // namespace

bool PlatformCapabilities::isDiagnosticsMode() {
    // Held across the device-tree lookup, so callers racing on first use read and log the flag
    // once.
    std::lock_guard<std::mutex> lock(gDiagnosticsMutex);
    if (!gDiagnostics) {
        auto product = tessel::deviceports::entryFromPath("IODeviceTree:/product");
        // A missing product node yields false, and that answer is cached like any other.
        gDiagnostics = product && product.property("boot-tessel-diagnostics");
        kLog.notice("Setting diagnositcs mode to %d", *gDiagnostics ? 1 : 0);
    }
    return *gDiagnostics;
}

void PlatformCapabilities::forgetDiagnosticsModeForTesting() {
    std::lock_guard<std::mutex> lock(gDiagnosticsMutex);
    gDiagnostics.reset();
}

bool PlatformCapabilities::restrictsDerivedLinkKeys() { return false; }

bool PlatformCapabilities::crossTransportKeyDerivationForAll() {
    bool value = false;
    if (DebugSettings::instance()->getBool("LE", "EnableCrossTransportKeyDeriv3rdParty", &value)) {
        kLog.notice("Enabling EnableCrossTransportKeyDeriv3rdParty");
        return value;
    }
    return false;
}

uint32_t PlatformCapabilities::sleepCheckMinimumSeconds() { return 60; }

// ---- Free functions ---------------------------------------------------------------------------

uint8_t HardwareModelNumber() {
    // The product type is looked up on every call; the stored number serves only when it is
    // missing or matches no entry. "Phone9,2" stores and returns 14, and a later failed lookup
    // would return 14 again.
    auto product = tessel::devicetraits::productType();
    if (product) {
        for (const auto& question : kModelQuestions)
            for (std::string_view type : question.productTypes)
                if (type == *product) {
                    storedModel.store(question.model);
                    return question.model;
                }
    }
    return storedModel.load();
}

// Below 2000 wide-band speech is the rule, with chipset 6 excepted, and chipset 1 on a watch. From
// 2000 the cut is at 3999, so 4000 and above answer false. The watch flag is a parameter, which
// keeps the rule free of the singleton.
bool ControllerSupportsWideBandSpeechForChipset(uint32_t chipsetId, bool isWatch) {
    if (chipsetId < 2000) {
        if (chipsetId == 6) return false;
        if (chipsetId == 1 && isWatch) return false;
        return true;
    }
    return chipsetId <= 3999;
}

bool ControllerSupportsWideBandSpeech() {
    auto chipset = ControllerChipsetId();
    if (!chipset) return false;
    return ControllerSupportsWideBandSpeechForChipset(*chipset, PlatformCapabilities::instance()->isWatch());
}

uint16_t DeviceIdVendorId() { return kCompanyIdentifier; }

// Model 14 gives 0x700E, and 92 gives 0x705C; 93 and above give 0.
uint16_t DeviceIdProductId(uint8_t modelNumber) {
    // One product id per model number, in model order.
    if (modelNumber > kUnknownModel) return 0;
    return static_cast<uint16_t>(0x7000 + modelNumber);
}

uint16_t DeviceIdVersionFromText(const std::string& productVersion) {
    // "major.minor[.extra]": the minor contributes its first decimal digit.
    const char* p = productVersion.c_str();
    char* end = nullptr;
    // strtoul would accept leading spaces or a sign, so the first character must be a digit. This
    // also catches empty text.
    if (*p < '0' || *p > '9') return kFallbackDeviceIdVersion;
    unsigned long major = std::strtoul(p, &end, 10);
    // Keeps the major number within the high byte: 255 * 256 is 65280. strtoul reports overflow as
    // its largest value, which is rejected here as well.
    if (major > 255) return kFallbackDeviceIdVersion;
    unsigned minorDigit = 0, extra = 0;
    if (*end == '.') {
        ++end;
        // Only the first digit counts and the rest are skipped, so "16.10" adds 1 * 16 and gives
        // 0x1010.
        if (*end >= '0' && *end <= '9') minorDigit = static_cast<unsigned>(*end - '0');
        while (*end >= '0' && *end <= '9') ++end;
        if (*end == '.') {
            ++end;
            if (*end >= '0' && *end <= '9') {
                unsigned long e = std::strtoul(end, &end, 10);
                extra = static_cast<unsigned>(e);
            }
        }
    }
    // "17.4.1" becomes 17 * 256 + 4 * 16 + 1 = 4417, or 0x1141. Missing parts count as zero, so
    // "17" gives 0x1100.
    return static_cast<uint16_t>(major * 256 + minorDigit * 16 + extra);
}

uint16_t DeviceIdVersion() {
    auto version = tessel::devicetraits::stringTrait("ProductVersion");
    if (!version) return kFallbackDeviceIdVersion;
    return DeviceIdVersionFromText(*version);
}

} // namespace kelp
