#include "bluetooth/server/core/system_settings.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "bluetooth/server/core/audio_link_state.h"
#include "bluetooth/server/core/localized_strings.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/singletons.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/server/core/controller_hooks.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "platform/base/paths.h"
#include "platform/deviceports/power.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/hopwire/hopwire.h"
#include "platform/lockvault/lockvault.h"
#include "platform/log/log.h"
#include "platform/netstate/netstate.h"
#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"


namespace kelp {

namespace prim = tessel::prim;
namespace notify = tessel::notify;
namespace netstate = tessel::netstate;
namespace prefs = tessel::prefs;
namespace deviceports = tessel::deviceports;
namespace devicetraits = tessel::devicetraits;
namespace hopwire = tessel::hopwire;
namespace dispatch = tessel::dispatch;

namespace {

const tessel::log::Logger& coreLog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "Server.Core");
    return log;
}

dispatch::QueuePtr rootQueue() {
    WorkQueue* root = GetRootQueue();
    return root->queue();
}

// Seconds since the reference date (2001-01-01).
int64_t nowSinceReferenceDate() {
    using namespace std::chrono;
    return int64_t(duration_cast<seconds>(system_clock::now().time_since_epoch()).count()) -
           int64_t(prim::Date::kReferenceToUnix);
}

double absoluteNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void cancelToken(int& token) {
    if (token != -1) notify::cancel(token);
    token = -1;
}

// The state value of `name` through `token`, or through a short-lived check
// registration when the input is not watched.
bool readNotifyState(const char* name, int token, uint64_t* state) {
    if (token != -1) return notify::getState(token, state) == notify::kOK;
    int temp = -1;
    if (notify::registerCheck(name, &temp) != notify::kOK) return false;
    bool ok = notify::getState(temp, state) == notify::kOK;
    notify::cancel(temp);
    return ok;
}

// The first power source of the device description with `key` equal to
// `value`, or null.
prim::Ref<prim::Dictionary> findPowerSource(std::string_view key, std::string_view value) {
    auto sources = deviceports::copyPowerSources();
    if (!sources) return nullptr;
    for (const auto& item : *sources) {
        auto source = prim::cast<prim::Dictionary>(item);
        if (source && source->getString(key) == std::string(value)) return source;
    }
    return nullptr;
}

int readSleepCountFromController(uint32_t* count) {
    CoreController* controller = CoreControllers::instance();
    if (!controller) return 1;
    const uint32_t chipset = controller->chipsetId;
    int32_t status;
    if (chipset >= 2000 && chipset <= 3999) {
        uint32_t out[14] = {};
        status = controller->readDetailedProfileStats(out);
        *count = out[3];
    } else if (chipset < 13) {
        uint16_t out[4] = {};
        status = controller->readProfilingStats(true, out);
        *count = out[2];
    } else if (chipset < 2000) {
        BluetoothEnhancedProfilingStats out = {};
        status = controller->readEnhancedProfilingStats(1, &out);
        *count = out.values[2];
    } else {
        coreLog().error("Read power profile statistics not available for unknown chipset");
        return -1;
    }
    return status;
}

// The controller stayed awake while the system slept.
void restartDaemon(uint16_t reason) {
    MetricsReporter::instance()->submitErrorEvent(kMetricsErrorNoSleep, 0, "");
    StackManager::instance()->fatalRestart(reason, "");
}

std::atomic<int (*)(uint32_t*)> gReadSleepCount{&readSleepCountFromController};
std::atomic<void (*)(uint16_t)> gRestart{&restartDaemon};

// The system group container, under TESSEL_ROOT.
std::string lookUpContainer(uint64_t* error) {
    auto dir = tessel::paths::resolve("private/var/containers/Shared/SystemGroup");
    dir /= kSystemGroupContainer;
    if (!tessel::paths::ensureDirectory(dir, 0700)) {
        *error = 1;
        return {};
    }
    *error = 0;
    return dir.string();
}

} // namespace

void SetSleepCheckHooks(SleepCheckHooks hooks) {
    gReadSleepCount.store(hooks.readSleepCount ? hooks.readSleepCount : &readSleepCountFromController);
    gRestart.store(hooks.restart ? hooks.restart : &restartDaemon);
}

uint32_t MapRawOrientation(uint32_t raw) {
    static const uint32_t kMap[8] = {1, 2, 6, 7, 3, 4, 5, 1};
    return raw < 8 ? kMap[raw] : 0;
}

// What the settings' callbacks (store changes, notifications, preference
// observers, power messages, replies) reach the settings through: one still
// on its way when the settings go finds no owner, and the settings wait for
// one that is running. Recursive, since a callback may run another in line.
struct SettingsOwner {
    std::recursive_mutex mu;
    SystemSettings* settings = nullptr;
};

namespace {
// `fn` wrapped so that it runs only while the settings live.
template <typename Fn>
auto whileAlive(const std::shared_ptr<SettingsOwner>& owner, Fn fn) {
    return [owner, fn = std::move(fn)](auto&&... args) {
        std::lock_guard<std::recursive_mutex> lock(owner->mu);
        if (owner->settings) fn(std::forward<decltype(args)>(args)...);
    };
}
} // namespace

struct SystemSettings::State {
    netstate::SessionPtr store;
    std::shared_ptr<SettingsOwner> owner = std::make_shared<SettingsOwner>();
    std::string computerNameKey;
    std::string tetheringKey;
    prefs::DomainPtr radios;
    prefs::ObserverToken radiosObserver = 0;
    std::shared_ptr<deviceports::PowerRegistration> power;
    int unlockToken = -1;
    int batteryToken = -1;
    int powerSourceToken = -1;
    int audioPortsToken = -1;
    int voiceTriggerToken = -1;
    int screenToken = -1;
    int keyboardToken = -1;
    int keyboardCheckToken = -1;
    int jamloftToken = -1;
    int vesperToken = -1;
    int dashlinkToken = -1;
    bool vesperBundleLoaded = false;
    // Orientation "manager": created once and kept; only its updates stop.
    bool orientationManager = false;
    int orientationToken = -1;
    // Bumped per in-car query so that only the first answer of a query counts.
    std::shared_ptr<std::atomic<bool>> dashlinkAnswered;
};

KELP_SINGLETON(SystemSettings)

SystemSettings::SystemSettings() : s_(new State) { s_->owner->settings = this; }

SystemSettings::~SystemSettings() {
    cancelToken(s_->orientationToken);
    {
        std::lock_guard<std::recursive_mutex> lock(s_->owner->mu);
        s_->owner->settings = nullptr;
    }
    dropDynamicStore();
}

void SystemSettings::dropDynamicStore() {
    if (!s_->store) return;
    (void)s_->store->setDispatchQueue(nullptr);
    s_->store.reset();
}

// ---- Dynamic store: host name and tethering ----------------------------------------

void SystemSettings::configureDynamicStore() {
    if (s_->computerNameKey.empty() && s_->tetheringKey.empty()) {
        dropDynamicStore();
        return;
    }
    if (!s_->store) {
        auto store = netstate::Session::create(
            kSystemSettingsName,
            whileAlive(s_->owner, [this](netstate::Session&, const std::vector<std::string>& keys) {
                dynamicStoreChanged(keys);
            }));
        if (!store || !store->setDispatchQueue(rootQueue()).ok()) {
            coreLog().error("Couldn't create a dynamic store");
            return;
        }
        s_->store = store;
    }
    std::vector<std::string> keys;
    if (!s_->computerNameKey.empty()) keys.push_back(s_->computerNameKey);
    if (!s_->tetheringKey.empty()) keys.push_back(s_->tetheringKey);
    (void)s_->store->setNotificationKeys(keys, {});
}

void SystemSettings::dynamicStoreChanged(const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        if (!s_->computerNameKey.empty() && key == s_->computerNameKey) {
            std::string name;
            if (getHostname(name) == 0) notifyHostnameChanged(name);
        } else if (!s_->tetheringKey.empty() && key == s_->tetheringKey) {
            bool enabled = false;
            uint8_t connected = 0, maximum = 0;
            if (getTetheringState(enabled, connected, maximum) == 0) notifyTetheringChanged(enabled, connected, maximum);
        }
    }
}

int SystemSettings::getHostname(std::string& name) {
    auto store = s_->store ? s_->store : netstate::Session::create(kSystemSettingsName);
    auto value = store->copyValue(kComputerNameKey);
    if (value.ok()) {
        auto dict = prim::cast<prim::Dictionary>(*value);
        if (dict) {
            if (auto computerName = dict->getString("ComputerName")) {
                name = *computerName;
                return 0;
            }
        }
    }
    auto system = prefs::Domain::open(kSystemPreferencesDomain);
    if (system.ok()) {
        if (auto hostName = (*system)->getString("HostName")) {
            name = *hostName;
            return 0;
        }
    }
    return 1;
}

int SystemSettings::getTetheringState(bool& enabled, uint8_t& connectedClients, uint8_t& maxClients) {
    enabled = false;
    connectedClients = 0;
    maxClients = 0;
    if (!s_->store || s_->tetheringKey.empty()) return 1;
    auto value = s_->store->copyValue(s_->tetheringKey);
    if (!value.ok()) return 1;
    auto dict = prim::cast<prim::Dictionary>(*value);
    if (!dict) return 1;
    auto state = dict->get<prim::Number>("State");
    if (!state) return 1;
    enabled = state->int64Value() == 1023;
    if (auto hosts = dict->getDict("Hosts")) {
        if (auto current = hosts->get<prim::Number>("Current")) connectedClients = uint8_t(current->int64Value());
        if (auto max = hosts->get<prim::Number>("Max")) maxClients = uint8_t(max->int64Value());
    }
    return 0;
}

void SystemSettings::firstListenerAdded(MonitoredListenerList<HostnameListener>*) {
    s_->computerNameKey = kComputerNameKey;
    configureDynamicStore();
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<HostnameListener>*) {
    s_->computerNameKey.clear();
    configureDynamicStore();
}

void SystemSettings::firstListenerAdded(MonitoredListenerList<TetheringListener>*) {
    s_->tetheringKey = kTetheringKey;
    configureDynamicStore();
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<TetheringListener>*) {
    s_->tetheringKey.clear();
    configureDynamicStore();
}

// ---- Wi-Fi band ---------------------------------------------------------------------

void SystemSettings::firstListenerAdded(MonitoredListenerList<WifiListener>*) {
    auto monitor = std::make_shared<WifiBandMonitor>(this);
    MutexGuard guard(wifiLock_);
    wifiBandMonitor_ = monitor;
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<WifiListener>*) {
    std::shared_ptr<WifiBandMonitor> monitor;
    {
        MutexGuard guard(wifiLock_);
        monitor.swap(wifiBandMonitor_);
    }
    if (monitor) monitor->shutdown();
}

int SystemSettings::isWifiOn2_4GHz(bool& on) {
    std::shared_ptr<WifiBandMonitor> monitor;
    {
        MutexGuard guard(wifiLock_);
        monitor = wifiBandMonitor_;
    }
    on = monitor && monitor->isPowered() && monitor->isAssociated() && monitor->getOperatingBand() == 1;
    return 0;
}

void SystemSettings::refreshWifiState() {
    GetRootQueue()->async(whileAlive(s_->owner, [this] {
        bool on = false;
        isWifiOn2_4GHz(on);
        notifyWifiBandChanged(on);
    }));
}

// ---- Power modes ---------------------------------------------------------------------

namespace {

// A missing key reads false; a present one must be a boolean.
bool readStrictBool(const prefs::Domain& domain, const char* key, bool* out) {
    auto value = domain.copyValue(key);
    if (!value) {
        *out = false;
        return true;
    }
    auto boolean = prim::cast<prim::Boolean>(value);
    if (!boolean) return false;
    *out = boolean->value();
    return true;
}

} // namespace

int SystemSettings::getPowerModes(bool& airplaneMode, bool& lowPowerMode) {
    prefs::DomainPtr radios = s_->radios;
    if (!radios) {
        auto opened = prefs::Domain::open(kRadiosPreferencesDomain);
        if (!opened.ok()) return 1;
        radios = *opened;
    }
    bool airplane = false, lowPower = false;
    bool ok = readStrictBool(*radios, "AirplaneMode", &airplane);
    ok = readStrictBool(*radios, "LowPowerMode", &lowPower) && ok;
    if (!ok) return 1;
    airplaneMode = airplane;
    lowPowerMode = lowPower;
    return 0;
}

void SystemSettings::radiosPreferencesChanged() {
    if (!s_->radios) return;
    (void)s_->radios->synchronize();
    bool airplane = false, lowPower = false;
    if (getPowerModes(airplane, lowPower) == 0) notifyPowerModesChanged(airplane, lowPower);
}

void SystemSettings::firstListenerAdded(MonitoredListenerList<PowerModeListener>*) {
    auto opened = prefs::Domain::open(kRadiosPreferencesDomain);
    if (!opened.ok()) return;
    s_->radios = *opened;
    s_->radiosObserver =
        s_->radios->addObserver(rootQueue(), whileAlive(s_->owner, [this](const std::vector<std::string>&) {
            radiosPreferencesChanged();
        }));
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<PowerModeListener>*) {
    if (s_->radios && s_->radiosObserver) s_->radios->removeObserver(s_->radiosObserver);
    s_->radiosObserver = 0;
    s_->radios.reset();
}

// ---- System power ---------------------------------------------------------------------

void SystemSettings::firstListenerAdded(MonitoredListenerList<PowerManagementListener>*) {
    canSleepAnswered_ = false;
    s_->power = deviceports::registerForSystemPower(
        deviceports::Target::queue(rootQueue()),
        whileAlive(s_->owner, [this](uint32_t type, uint32_t id) { handleSystemPowerMessage(type, id); }));
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<PowerManagementListener>*) {
    if (s_->power) s_->power->deregister();
    s_->power.reset();
}

void SystemSettings::handleSystemPowerMessage(uint32_t messageType, uint32_t notificationId) {
    auto power = s_->power;
    auto answer = [&](bool allow) {
        if (!power) return;
        if (allow)
            power->allowPowerChange(notificationId);
        else
            power->cancelPowerChange(notificationId);
    };
    switch (messageType) {
    case deviceports::kMessageCanSystemSleep:
        if (canSleepAnswered_) {
            answer(true);
            return;
        }
        {
            bool allow = notifyPowerManagementEvent(kPowerEventCanSystemSleep);
            canSleepAnswered_ = true;
            answer(allow);
        }
        return;
    case deviceports::kMessageSystemWillSleep: {
        bool allow = notifyPowerManagementEvent(kPowerEventSystemWillSleep);
        canSleepAnswered_ = false;
        sleepStart_ = nowSinceReferenceDate();
        answer(allow);
        return;
    }
    case deviceports::kMessageSystemHasPoweredOn:
        notifyPowerManagementEvent(kPowerEventSystemHasPoweredOn);
        checkControllerSleptAfterWake(nowSinceReferenceDate());
        return;
    default: return;
    }
}

void SystemSettings::checkControllerSleptAfterWake(int64_t now) {
    if (sleepStart_ == 0) return;
    const int64_t elapsed = now - sleepStart_;
    sleepStart_ = 0;
    if (elapsed <= kSleepCheckMinimumSleepSeconds) return;

    if (CoreController* controller = CoreControllers::instance()) controller->readFirmwareMemoryStatistics();
    if (!devicetraits::boolTrait(kSleepCheckTrait, false)) return;

    uint32_t sleeps = 0;
    int status = intervalElapsed(false) ? gReadSleepCount.load()(&sleeps) : 205;
    if (status != 0 || sleeps != 0) return;

    PlatformCapabilities* caps = PlatformCapabilities::instance();
    if (caps->isWatch()) {
        coreLog().error("Detected that BT did not sleep during AP sleep of %lld seconds.  Restarting",
                        (long long)elapsed);
    } else if (caps->isHandheld()) {
        AudioLinkSharedState* shared = audioLinkSharedState();
        const int connections = int(shared->a2dpConnections.load() + shared->handsfreeConnections.load());
        if (connections > 0) {
            coreLog().notice(
                "Detected that BT did not sleep during AP sleep of %lld seconds, but not restarting due to %d "
                "connections",
                (long long)elapsed, connections);
            return;
        }
        coreLog().error("Detected that BT did not sleep during AP sleep of %lld seconds.  Restarting",
                        (long long)elapsed);
    }
    gRestart.load()(kControllerDidNotSleepReason);
}

bool SystemSettings::intervalElapsed(bool restart) { return intervalElapsedAt(restart, absoluteNow()); }

bool SystemSettings::intervalElapsedAt(bool restart, double now) {
    lastAsked_ = now;
    const double minimum = PlatformCapabilities::instance()->sleepCheckMinimumSeconds();
    if (now - recordedMoment_ > minimum) {
        if (restart) recordedMoment_ = now;
        return true;
    }
    // The clock went back.
    if (now < recordedMoment_) recordedMoment_ = now;
    return false;
}

// ---- Battery, unlock, power source, microphone ------------------------------------------

int SystemSettings::getBatteryState(bool& charging, uint8_t& percentage) {
    if (!devicetraits::boolTrait(kBatteryPercentSourceTrait, false)) {
        charging = true;
        percentage = 100;
        return 0;
    }
    auto battery = findPowerSource("Type", "InternalBattery");
    if (!battery) return 1;
    auto current = battery->getInt("Current Capacity");
    auto max = battery->getInt("Max Capacity");
    if (!current || !max || *max <= 0 || *current < 0) return 1;
    int64_t percent = *current * 100 / *max;
    percentage = uint8_t(percent > 100 ? 100 : percent);
    charging = battery->getBool("Is Charging").value_or(false);
    return 0;
}

int SystemSettings::isUnlockedSinceBoot(bool& unlocked) {
    uint64_t state = 0;
    unlocked = readNotifyState(tessel::lockvault::kFirstUnlockNotification, s_->unlockToken, &state) && state == 1;
    return 0;
}

int SystemSettings::getPowerSource(uint32_t& source) {
    if (auto adapter = findPowerSource("Type", "ExternalPowerAdapter")) {
        auto family = adapter->get<prim::Number>("FamilyCode");
        if (!family) return 1;
        source = uint32_t(family->uint64Value()) == 0xE0024004u ? kPowerSourceWireless : kPowerSourceExternal;
        return 0;
    }
    auto sources = deviceports::copyPowerSources();
    if (sources && !sources->empty()) {
        auto first = sources->get<prim::Dictionary>(0);
        if (first && first->getString("Power Source State") == std::string("Battery Power")) {
            source = kPowerSourceBattery;
            return 0;
        }
    }
    return 1;
}

int SystemSettings::isMicrophoneOn(bool& on) {
    uint64_t state = 0;
    if (!readNotifyState(kActivePortsNotification, s_->audioPortsToken, &state)) return 1;
    on = (state & 1) != 0;
    return 0;
}

void SystemSettings::firstListenerAdded(MonitoredListenerList<BatteryListener>*) {
    notify::registerDispatch(kBatteryPercentNotification, &s_->batteryToken, rootQueue(), whileAlive(s_->owner, [this](int) {
        bool charging = false;
        uint8_t percentage = 0;
        if (getBatteryState(charging, percentage) == 0) notifyBatteryChanged(charging, percentage);
    }));
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<BatteryListener>*) { cancelToken(s_->batteryToken); }

void SystemSettings::firstListenerAdded(MonitoredListenerList<SystemLockvaultUnlockListener>*) {
    notify::registerDispatch(tessel::lockvault::kFirstUnlockNotification, &s_->unlockToken, rootQueue(), whileAlive(s_->owner, [this](int) {
        bool unlocked = false;
        isUnlockedSinceBoot(unlocked);
        notifyLockvaultUnlocked(unlocked);
    }));
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<SystemLockvaultUnlockListener>*) {
    cancelToken(s_->unlockToken);
}

void SystemSettings::firstListenerAdded(MonitoredListenerList<PowerSourceListener>*) {
    notify::registerDispatch(tessel::deviceports::kPowerSourceNotification, &s_->powerSourceToken, rootQueue(), whileAlive(s_->owner, [this](int) {
        uint32_t source = 0;
        if (getPowerSource(source) == 0) notifyPowerSourceChanged(source);
    }));
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<PowerSourceListener>*) {
    cancelToken(s_->powerSourceToken);
}

void SystemSettings::firstListenerAdded(MonitoredListenerList<MicrophoneListener>*) {
    notify::registerDispatch(kActivePortsNotification, &s_->audioPortsToken, rootQueue(), whileAlive(s_->owner, [this](int) {
        bool on = false;
        if (isMicrophoneOn(on) == 0) notifyMicrophoneChanged(on);
    }));
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<MicrophoneListener>*) {
    cancelToken(s_->audioPortsToken);
}

// ---- Voice assistant and voice trigger -----------------------------------------------------

void SystemSettings::firstListenerAdded(MonitoredListenerList<VesperListener>*) {
    std::error_code ec;
    s_->vesperBundleLoaded = std::filesystem::is_directory(ResolveSystemPath(kVoiceAgentBundlePath), ec);
    if (!s_->vesperBundleLoaded || !devicetraits::boolTrait(kAssistantTrait, false)) return;
    notify::registerDispatch(kVesperPrefsChanged, &s_->vesperToken, rootQueue(), whileAlive(s_->owner, [this](int) {
        bool enabled = false;
        if (isVesperEnabled(enabled) == 0) notifyVesperChanged(enabled);
    }));
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<VesperListener>*) {
    cancelToken(s_->vesperToken);
    s_->vesperBundleLoaded = false;
}

int SystemSettings::isVesperEnabled(bool& enabled) {
    if (!PlatformCapabilities::instance()->supportsVoiceRecognition() || !s_->vesperBundleLoaded ||
        !devicetraits::boolTrait(kAssistantTrait, false))
        return 1;
    auto domain = prefs::Domain::open(kVoiceAgentPreferencesDomain);
    if (!domain.ok()) return 1;
    (void)(*domain)->synchronize();
    auto value = prim::cast<prim::Boolean>((*domain)->copyValue("Assistant Enabled"));
    enabled = value && value->value();
    return 0;
}

void SystemSettings::firstListenerAdded(MonitoredListenerList<VesperVoiceTriggerListener>*) {
    notify::registerDispatch(kVoiceTriggerToggledNotification, &s_->voiceTriggerToken, rootQueue(),
                             whileAlive(s_->owner, [this](int) { notifyVoiceTriggerChanged(); }));
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<VesperVoiceTriggerListener>*) {
    cancelToken(s_->voiceTriggerToken);
}

// ---- In-car integration ----------------------------------------------------------------

void SystemSettings::queryDashlink() {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    s_->dashlinkAnswered = answered;
    auto connection = hopwire::Connection::createForService(kDashlinkService, rootQueue());
    // Both the reply and a connection failure land here, on the root queue;
    // only the first of them counts.
    auto finish = whileAlive(s_->owner, [this, answered](bool allowed) {
        if (answered->exchange(true)) return;
        if (allowed != dashlinkAllowed_) {
            dashlinkAllowed_ = allowed;
            notifyDashlinkChanged(allowed);
        }
    });
    connection->setEventHandler([finish](const hopwire::Ref<hopwire::Object>& event) {
        if (hopwire::isError(event, hopwire::Error::kConnectionInvalid) ||
            hopwire::isError(event, hopwire::Error::kConnectionInterrupted))
            finish(false);
    });
    connection->resume();
    connection->sendWithReply(hopwire::dict({{"selector", "isDashlinkAllowedWithReply:"}}), rootQueue(),
                              [finish, connection](const hopwire::Ref<hopwire::Object>& reply) {
                                  auto message = prim::cast<hopwire::Dictionary>(reply);
                                  finish(message ? message->getBool("allowed") : false);
                                  connection->cancel();
                              });
}

void SystemSettings::firstListenerAdded(MonitoredListenerList<DashlinkListener>*) {
    dashlinkAllowed_ = false;
    notify::registerDispatch(kDashlinkAllowedChanged, &s_->dashlinkToken, rootQueue(),
                             whileAlive(s_->owner, [this](int) { queryDashlink(); }));
    queryDashlink();
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<DashlinkListener>*) {
    cancelToken(s_->dashlinkToken);
    if (s_->dashlinkAnswered) s_->dashlinkAnswered->store(true);
    dashlinkAllowed_ = false;
}

int SystemSettings::isDashlinkAllowed(bool& allowed) {
    allowed = dashlinkAllowed_;
    return 0;
}

// ---- Screen, keyboard, music application -----------------------------------------------------

int SystemSettings::isScreenOn(bool& on) {
    if (PlatformCapabilities::instance()->prefersCentralRole()) {
        on = true;
        return 0;
    }
    uint64_t state = 0;
    if (!readNotifyState(kScreenBlankedNotification, s_->screenToken, &state)) return 1;
    on = state == 0;
    return 0;
}

int SystemSettings::isKeyboardOnScreen(bool& onScreen, bool registerFirst) {
    if (registerFirst && s_->keyboardCheckToken == -1)
        notify::registerCheck(kKeyboardOnScreenNotification, &s_->keyboardCheckToken);
    int token = s_->keyboardToken != -1 ? s_->keyboardToken : s_->keyboardCheckToken;
    uint64_t state = 0;
    if (token == -1 || notify::getState(token, &state) != notify::kOK) return 1;
    onScreen = state == 1;
    return 0;
}

int SystemSettings::isJamloftActive(bool& launched) {
    uint64_t state = 0;
    if (!readNotifyState(kJamloftStateNotification, s_->jamloftToken, &state)) return 1;
    launched = state != 0;
    return 0;
}

void SystemSettings::firstListenerAdded(MonitoredListenerList<ScreenStateListener>*) {
    notify::registerDispatch(kScreenBlankedNotification, &s_->screenToken, rootQueue(), whileAlive(s_->owner, [this](int) {
        bool on = false;
        if (isScreenOn(on) == 0) notifyScreenStateChanged(on);
    }));
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<ScreenStateListener>*) {
    cancelToken(s_->screenToken);
}

void SystemSettings::firstListenerAdded(MonitoredListenerList<KeyboardListener>*) {
    notify::registerDispatch(kKeyboardOnScreenNotification, &s_->keyboardToken, rootQueue(), whileAlive(s_->owner, [this](int) {
        bool onScreen = false;
        if (isKeyboardOnScreen(onScreen, false) == 0) notifyKeyboardChanged(onScreen);
    }));
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<KeyboardListener>*) {
    cancelToken(s_->keyboardToken);
}

void SystemSettings::firstListenerAdded(MonitoredListenerList<JamloftListener>*) {
    notify::registerDispatch(kJamloftStateNotification, &s_->jamloftToken, rootQueue(), whileAlive(s_->owner, [this](int) {
        bool launched = false;
        if (isJamloftActive(launched) == 0) notifyJamloftChanged(launched);
    }));
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<JamloftListener>*) {
    cancelToken(s_->jamloftToken);
}

// ---- Orientation ------------------------------------------------------------------------

void SystemSettings::handleOrientationUpdate(uint32_t raw) {
    coreLog().notice("Receiving device orientation update");
    if (raw <= 7) notifyDeviceOrientationChanged(MapRawOrientation(raw));
}

void SystemSettings::firstListenerAdded(MonitoredListenerList<DeviceOrientationListener>*) {
    s_->orientationManager = true;
    // Updates go to the main queue, as the motion service delivers them.
    notify::registerDispatch(kOrientationNotification, &s_->orientationToken, dispatch::Queue::main(),
                             whileAlive(s_->owner, [this](int token) {
                                 uint64_t state = 0;
                                 if (notify::getState(token, &state) != notify::kOK || state == 0) return;
                                 handleOrientationUpdate(uint32_t(state - 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : state - 1));
                             }));
}

void SystemSettings::lastListenerRemoved(MonitoredListenerList<DeviceOrientationListener>*) {
    cancelToken(s_->orientationToken);
}

uint32_t SystemSettings::getDeviceOrientation() {
    uint64_t state = 0;
    if (!readNotifyState(kOrientationNotification, s_->orientationToken, &state) || state == 0) {
        coreLog().error("Device orientation not available");
        return 0;
    }
    const uint64_t raw = state - 1;
    if (raw > 7) {
        coreLog().error("Unexpected device orientation received - %u", unsigned(raw > 0xFFFFFFFFu ? 0xFFFFFFFFu : raw));
        return 0;
    }
    const uint32_t code = MapRawOrientation(uint32_t(raw));
    coreLog().notice("Successfully queried device orientation - %u", code);
    return code;
}

// ---- Container path ------------------------------------------------------------------------

int SystemSettings::getContainerPath(std::string& path) {
    static std::once_flag once;
    // Never destroyed, like the other state that queued work may read at exit.
    static std::string& container = *new std::string;
    std::call_once(once, [] {
        uint64_t error = 0;
        container = lookUpContainer(&error);
        if (error == 0)
            coreLog().notice("Using containerized path %s", container);
        else
            coreLog().error("Failed to find the system container: %llu", (unsigned long long)error);
    });
    path = container;
    return 0;
}

} // namespace kelp
