// Debug settings: typed access to the sections of the debug domain, the
// HCI trace, accessory and audio sections the object applies itself, and
// the re-reads on managed-configuration changes and stack starts.
#include "bluetooth/server/core/debug_settings.h"

#include <atomic>
#include <algorithm>
#include <ctime>
#include <mutex>

#include "bluetooth/server/core/app_hooks.h"
#include "bluetooth/server/core/controller_hooks.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/singletons.h"
#include "bluetooth/server/core/device_hooks.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"
#include "platform/base/paths.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.DebugSettings");

// Installed before the settings are first read, read on the settings queue.
std::atomic<void (*)(DebugSettings&)> gAccessoryLoggingReader{nullptr};

using tessel::prim::Ref;
using tessel::prim::Value;

void forwardProblemReport(uint32_t kind, uint32_t reason, uint32_t componentId, const char* componentName,
                          const char* componentVersion) {
    if (!CoreApps::reportControllerProblem(kind, std::to_string(reason), std::to_string(componentId),
                                           componentName ? componentName : "",
                                           componentVersion ? componentVersion : ""))
        kLog.error("Controller problem report (kind %u, reason %u) not offered: no applications subsystem", kind,
                   reason);
}

const char* onOff(bool on) { return on ? "on" : "off"; }
const char* enabledText(bool on) { return on ? "enabled" : "disabled"; }

std::string localTimeText(const char* format) {
    std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char text[64];
    size_t n = std::strftime(text, sizeof(text), format, &local);
    return std::string(text, n);
}

} // namespace

std::optional<bool> DebugBoolValue(const Ref<Value>& value) {
    if (auto number = tessel::prim::cast<tessel::prim::Number>(value)) return number->doubleValue() != 0;
    if (auto boolean = tessel::prim::cast<tessel::prim::Boolean>(value)) return boolean->value();
    if (auto string = tessel::prim::cast<tessel::prim::String>(value)) {
        const std::string& s = string->value();
        if (s == "TRUE" || s == "YES") return true;
        if (s == "FALSE" || s == "NO") return false;
    }
    return std::nullopt;
}

std::optional<int64_t> ParseAutoDisableTime(const std::string& text) {
    // "HH:mm:ss MM-dd-yyyy", every field its exact width.
    static constexpr const char kPattern[] = "dd:dd:dd dd-dd-dddd";
    if (text.size() != sizeof(kPattern) - 1) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i]) return std::nullopt;
    }
    auto field = [&](size_t at, size_t width) {
        int v = 0;
        for (size_t i = 0; i < width; ++i) v = v * 10 + (text[at + i] - '0');
        return v;
    };
    struct tm t {};
    t.tm_hour = field(0, 2);
    t.tm_min = field(3, 2);
    t.tm_sec = field(6, 2);
    t.tm_mon = field(9, 2) - 1;
    t.tm_mday = field(12, 2);
    t.tm_year = field(15, 4) - 1900;
    t.tm_isdst = -1;
    if (t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59 || t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 ||
        t.tm_mday > 31)
        return std::nullopt;
    int wantDay = t.tm_mday, wantMonth = t.tm_mon;
    std::time_t when = std::mktime(&t);
    // mktime normalises 31 February into March: such a date is not one.
    if (when == static_cast<std::time_t>(-1) || t.tm_mday != wantDay || t.tm_mon != wantMonth) return std::nullopt;
    return static_cast<int64_t>(when);
}

// ---- Construction -----------------------------------------------------------------------------

DebugSettings* DebugSettings::instance() {
    static std::once_flag once;
    static DebugSettings* object = nullptr;
    return singletonInstance(once, object, [] { return new DebugSettings(); });
}

DebugSettings::DebugSettings() {
    queue_ = tessel::dispatch::Queue::create(kDebugSettingsQueueName);
    // Registered from the settings queue rather than here: the stack
    // manager's own creation asks for these settings, so asking for the
    // stack manager while this object is being created could wait on itself.
    // Reloads queue behind the registration, so it is in place once the
    // first reload has run.
    queue_->async([this] { StackManager::instance()->addStackEventListener(this); });
    HciTrace_Init(nullptr);
    (void)logDirectory();
    (void)packetLogDirectory();
    tessel::notify::registerDispatch(kManagedConfigNotification, &notifyToken_, tessel::dispatch::Queue::global(),
                                     [this](int) { reload(); });
    ZB_ProblemReport_SetHandler(forwardProblemReport);
    reload();
}

DebugSettings::~DebugSettings() {
    if (notifyToken_ != 0) tessel::notify::cancel(notifyToken_);
    // Let the registration and queued reloads finish before the fields go away.
    queue_->sync([this] {
        if (traceTimer_) traceTimer_->cancel();
    });
    StackManager::instance()->removeStackEventListener(this);
}

// Never destroyed: a reload on the settings queue may still read them while
// the process exits.
const std::string& DebugSettings::logDirectory() {
    static const auto* directory = new std::string(ZB_LogFiles_Directory());
    return *directory;
}

const std::string& DebugSettings::packetLogDirectory() {
    static const auto* directory = new std::string(logDirectory() + "/PacketLogs");
    return *directory;
}

// ---- Typed access ------------------------------------------------------------------------------

tessel::prefs::DomainPtr DebugSettings::domain() {
    auto domain = tessel::prefs::Domain::open(kDebugSettingsDomain);
    return domain ? domain.value() : nullptr;
}

Ref<Value> DebugSettings::sectionValue(const char* section, const char* key) {
    if (section == nullptr || key == nullptr) return nullptr;
    auto prefs = domain();
    if (!prefs) return nullptr;
    auto dict = prefs->getDictionary(section);
    return dict ? dict->get(key) : nullptr;
}

Ref<Value> DebugSettings::topValue(const char* key) {
    auto prefs = domain();
    return prefs && key ? prefs->copyValue(key) : nullptr;
}

void DebugSettings::writeSectionValue(const char* section, const char* key, tessel::prim::ValueArg value) {
    if (section == nullptr || key == nullptr) return;
    auto prefs = domain();
    if (!prefs) return;
    auto dict = prefs->getDictionary(section); // a copy already
    if (!dict) dict = tessel::prim::Dictionary::make();
    dict->set(key, std::move(value));
    (void)prefs->setValue(section, dict);
    (void)prefs->synchronize();
}

bool DebugSettings::isInternalBuild() { return tessel::devicetraits::isInternalBuild(); }

namespace {

// A value of another type counts as absent; saying so lets a mistyped
// setting be found.
void logWrongType(const char* section, const char* key, const char* expected) {
    kLog.error("Ignoring debug setting %{public}s/%{public}s: not %{public}s", section, key, expected);
}

template <class T>
Ref<T> typedValue(const Ref<Value>& value, const char* section, const char* key, const char* expected) {
    if (!value) return nullptr;
    auto typed = tessel::prim::cast<T>(value);
    if (!typed) logWrongType(section, key, expected);
    return typed;
}

} // namespace

bool DebugSettings::getString(const char* section, const char* key, std::string* out) {
    auto string = typedValue<tessel::prim::String>(sectionValue(section, key), section, key, "a string");
    if (!string) return false;
    if (out) *out = string->value();
    return true;
}

void DebugSettings::setString(const char* section, const char* key, const std::string& value) {
    writeSectionValue(section, key, value);
}

bool DebugSettings::getBool(const char* section, const char* key, bool* out) {
    Ref<Value> raw = sectionValue(section, key);
    auto value = DebugBoolValue(raw);
    if (!value) {
        if (raw) logWrongType(section, key, "a boolean");
        return false;
    }
    if (out) *out = *value;
    return true;
}

void DebugSettings::setBool(const char* section, const char* key, bool value) {
    // Stored as a number, as the readers of the domain expect booleans.
    writeSectionValue(section, key, tessel::prim::num(value ? 1 : 0));
}

bool DebugSettings::getInt(const char* section, const char* key, int32_t* out) {
    auto number = typedValue<tessel::prim::Number>(sectionValue(section, key), section, key, "a number");
    if (!number) return false;
    if (out) *out = static_cast<int32_t>(number->int64Value());
    return true;
}

bool DebugSettings::getUInt(const char* section, const char* key, uint32_t* out) {
    auto number = typedValue<tessel::prim::Number>(sectionValue(section, key), section, key, "a number");
    if (!number) return false;
    if (out) *out = static_cast<uint32_t>(number->int64Value());
    return true;
}

void DebugSettings::setUInt(const char* section, const char* key, uint32_t value) {
    writeSectionValue(section, key, tessel::prim::num(static_cast<int64_t>(value)));
}

uint16_t DebugSettings::timeoutTicks(const char* section, const char* key) {
    int32_t ms = 0;
    if (!getInt(section, key, &ms)) return 0;
    if (ms <= 0) {
        kLog.error("Ignoring %{public}s / %{public}s time-out of %d ms", section, key, ms);
        return 0;
    }
    kLog.info("%{public}s / %{public}s: time-out of %d ms", section, key, ms);
    return uint16_t(std::min<int64_t>((int64_t(ms) + 99) / 100, 0xFFFF));
}

bool DebugSettings::sectionBool(const char* section, const char* key, bool fallback) {
    bool value = fallback;
    getBool(section, key, &value);
    return value;
}

int32_t DebugSettings::sectionInt(const char* section, const char* key, int32_t fallback) {
    int32_t value = fallback;
    getInt(section, key, &value);
    return value;
}

// ---- Reload --------------------------------------------------------------------------------------

void DebugSettings::reload() {
    queue_->async([this] {
        reloadHciTraceSettings();
        reloadAccessoryLogging();
        CoreDevices::setFastConnectTimeLogging(sectionBool("AccessoryLogging", "BBFCTimeLogging", false));
        if (isInternalBuild()) reloadAudioSettings();
    });
    if (stackRunning_) applyStackSettings(false);
}

void DebugSettings::waitForReload() {
    queue_->sync([] {});
}

void DebugSettings::applyStackSettings(bool forceStreamLogging) {
    applyFirmwareDebugSettings();
    applyDriverDebugSettings();
    applyFirmwareStreamLogging(forceStreamLogging);
    if (isInternalBuild()) applyDiversitySettings();
    settingsApplied();
}

void DebugSettings::stackDidStart() {
    stackRunning_ = true;
    std::string header;
    std::string firmware;
    if (CoreControllers::firmwareVersion(firmware) == 0 && !firmware.empty())
        header += "Firmware Version: " + firmware + "\n";
    std::string os;
    if (PlatformCapabilities::instance()->osVersion(&os) == 0 && !os.empty()) header += "Software: " + os + "\n";
    HciTrace_SetHeader(header.c_str());
    applyStackSettings(true);
}

void DebugSettings::stackWillStop() { stackRunning_ = false; }

HciTraceConfig DebugSettings::lastHciTraceConfig() {
    HciTraceConfig config;
    queue_->sync([&] { config = lastTraceConfig_; });
    return config;
}

int64_t DebugSettings::traceTimerDeadline() {
    int64_t deadline = 0;
    queue_->sync([&] { deadline = traceTimer_ ? traceTimerDeadline_ : 0; });
    return deadline;
}

void DebugSettings::reloadHciTraceSettings() {
    HciTraceConfig config;
    config.stackDebugEnabled = sectionBool("HCITraces", "StackDebugEnabled", isInternalBuild());
    bool unlimited = sectionBool("HCITraces", "UnlimitedHCIFileSize", false);
    config.rawAudio = sectionBool("HCITraces", "RawAudioTrace", false);
    config.hid = sectionBool("HCITraces", "HIDTrace", false);
    config.maxTraces = sectionInt("HCITraces", "MaxTraces", kHciTraceDefaultMaxTraces);
    config.fileSize = sectionInt("HCITraces", "MaxFileSize", kHciTraceDefaultFileSize);
    std::string autoDisable;
    getString("HCITraces", "AutoDisableTime", &autoDisable);

    if (config.maxTraces < 0 || config.fileSize < kHciTraceMinFileSize) {
        kLog.notice("Invalid HCI tracing parameters specified.  Using defaults");
        config.fileSize = kHciTraceDefaultFileSize;
        config.maxTraces = kHciTraceFallbackMaxTraces;
    }
    if (unlimited) config.fileSize = kHciTraceUnlimitedFileSize;
    kLog.notice("Set HCI config raw:%d HID:%d size:%d files:%d", config.rawAudio ? 1 : 0, config.hid ? 1 : 0,
                config.fileSize, config.maxTraces);
    HciTrace_Configure(config.rawAudio, config.hid, static_cast<uint32_t>(config.fileSize),
                       static_cast<uint32_t>(config.maxTraces));
    lastTraceConfig_ = config;

    if (!autoDisable.empty()) {
        if (auto when = ParseAutoDisableTime(autoDisable)) armTraceTimer(*when, autoDisable);
    }

    if (config.stackDebugEnabled) {
        if (HciTrace_Start())
            kLog.notice("Successfully started HCI tracing");
        else
            kLog.error("Failed to start HCI tracing");
    } else {
        std::string target = logDirectory() + "/kelpd-hci-" + localTimeText("%Y_%m_%d-%H_%M_%S") + ".tscb";
        HciTrace_StopAndRotate(target.c_str());
        kLog.notice("Successfully stopped HCI tracing");
    }
}

void DebugSettings::armTraceTimer(int64_t unixSeconds, const std::string& text) {
    if (traceTimer_) {
        traceTimer_->suspend();
    } else {
        traceTimer_ = tessel::dispatch::Source::createTimer(queue_);
        traceTimer_->setEventHandler([this] { traceTimerExpired(); });
    }
    kLog.notice("Enabling HCI unlimited tracing auto-disable for %s", text.c_str());
    int64_t delay = unixSeconds - static_cast<int64_t>(std::time(nullptr));
    if (delay < 0) delay = 0;
    traceTimerDeadline_ = unixSeconds;
    traceTimer_->setTimer(tessel::dispatch::timeFromNow(std::chrono::seconds(delay)), tessel::dispatch::Duration::zero(),
                          std::chrono::milliseconds(500));
    traceTimer_->resume();
}

void DebugSettings::traceTimerExpired() {
    if (traceTimer_) {
        auto source = traceTimer_;
        // Clear first: a reload queued behind the expiry makes a new timer.
        traceTimer_.reset();
        traceTimerDeadline_ = 0;
        source->cancel();
    }
    kLog.notice("HCI tracing timer expired - disabling unlimited tracing");
    if (auto prefs = domain()) {
        auto section = prefs->getDictionary("HCITraces");
        if (section) {
            section->remove("UnlimitedHCIFileSize");
            section->remove("AutoDisableTime");
            (void)prefs->setValue("HCITraces", section);
        } else {
            (void)prefs->removeValue("HCITraces");
        }
        (void)prefs->synchronize();
    }
    reloadHciTraceSettings();
}

void SetAccessoryLoggingReader(void (*reader)(DebugSettings& settings)) { gAccessoryLoggingReader.store(reader); }

void DebugSettings::reloadAccessoryLogging() {
    if (void (*apply)(DebugSettings&) = gAccessoryLoggingReader.load()) apply(*this);
}

void DebugSettings::reloadAudioSettings() {
    auto read = [this](const char* section, const char* key, std::atomic<bool>& field) {
        field = false;
        field = sectionBool(section, key, false);
        return field.load();
    };
    kLog.notice("Audio Logging %{public}s", onOff(read("Audio", "EnableAudioLogging", audioLogging_)));
    kLog.notice("Audio Enhanced Logging %{public}s",
                onOff(read("Audio", "DisableEnhancedAudioLogging", enhancedAudioLoggingDisabled_)));
    kLog.notice("Audio Adaptive Encoder Bitrate %{public}s",
                onOff(read("Audio", "DisableAdaptiveEncoderBitrate", adaptiveEncoderBitrateDisabled_)));
    kLog.notice("Disable 3EDR packet type (force 2EDR instead) is %{public}s based on defaults write",
                enabledText(read("A2DP", "Disable3EDR", disable3EDR_)));
    kLog.notice("Audio Adaptive Packet type %{public}s",
                onOff(read("A2DP", "DisableAdaptivePacketType", adaptivePacketTypeDisabled_)));
    kLog.notice("Audio Time Sync Disable %{public}s",
                onOff(read("A2DP", "DisableAudioClockAlign", audioTimeSyncDisabled_)));
    bool disabled = read("A2DP", "DynamicLatencyDebugDisable", dynamicLatencyDisabled_);
    bool high = read("A2DP", "DynamicLatencyHighEnable", dynamicLatencyHighForced_);
    bool low = read("A2DP", "DynamicLatencyLowEnable", dynamicLatencyLowForced_);
    bool def = read("A2DP", "DynamicLatencyDefaultEnable", dynamicLatencyDefaultForced_);
    auto forced = [](bool on) { return on ? "forced" : "not forced"; };
    kLog.notice("A2DP Dynamic Latency is %{public}s, it is %s into HLM, it is %s into LLM, it is %s into MLM",
                disabled ? "disabled" : "enabled", forced(high), forced(low), forced(def));
    kLog.notice("A2DP Whirltrace logging %{public}s",
                onOff(read("Audio", "EnableWhirltraceLogging", whirltraceLogging_)));
}

} // namespace kelp
