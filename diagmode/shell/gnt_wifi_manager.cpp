// GNTWiFiManager, the daemon side: the skeind client and its device, power,
// current network and signal, the scan cycle, the scan's network-info
// records and the joins that go through skeind. The encrypted join is in
// gnt_wifi_manager_join.cpp.
#include "diagmode/shell/gnt_wifi_manager.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <list>
#include <locale.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "diagmode/shell/gnt_user_settings.h"
#include "diagmode/shell/gnt_wifi_manager_impl.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/runloop/runloop.h"
#include "wifi/client/wifi_manager_client.h"

namespace gantry {

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
using namespace tessel::prim::literals;
using wifi_internal::wifiLog;

namespace {

constexpr auto kNextScanInterval = std::chrono::milliseconds(8000);
constexpr auto kRestartDelay = std::chrono::milliseconds(300);
constexpr int32_t kDefaultRSSIThreshold = 10;

std::optional<std::string> ssidOf(skein::WiFiNetwork* network) {
    if (!network) return std::nullopt;
    if (auto* ssid = skein::WiFiNetworkGetSSID(network)) return ssid->value();
    return std::nullopt;
}

const prim::Number* asNumber(const prim::Value* value) {
    if (!value || value->typeID() != prim::Number::staticTypeID()) return nullptr;
    return static_cast<const prim::Number*>(value);
}

bool isString(const prim::Value* value) { return value && value->typeID() == prim::String::staticTypeID(); }

const prim::Dictionary* asDictionary(const prim::Value* value) {
    if (!value || value->typeID() != prim::Dictionary::staticTypeID()) return nullptr;
    return static_cast<const prim::Dictionary*>(value);
}

int64_t integerOf(const prim::Value* value) {
    if (auto* number = asNumber(value)) return number->int64Value();
    return 0;
}

int64_t integerOf(const prim::Ref<prim::Value>& value) { return integerOf(value.get()); }

// A number as a double; NaN when it is not a number.
double floatOf(const prim::Value* value) {
    if (auto* number = asNumber(value)) return number->doubleValue();
    return std::nan("");
}

// One code point of UTF-8 at `i` (advanced past it); a byte that does not
// start a well-formed sequence is returned as 0x110000 + byte, above all
// text, so every byte string has one place in the order.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
    auto byte = [&](size_t k) { return uint8_t(s[k]); };
    uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t length = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : 0;
    if (length == 0 || i + length > s.size()) {
        ++i;
        return 0x110000u + b0;
    }
    uint32_t cp = b0 & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0x110000u + b0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0x110000u + b0;
    }
    i += length;
    return cp;
}

// The C library's Unicode case mapping, independent of the process locale.
uint32_t foldCase(uint32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (cp >= 0x110000u) return cp;
    if (!utf8) return cp;
    return uint32_t(towlower_l(wint_t(cp), utf8));
}

// An open join through skeind waiting for its callback.
struct OpenJoin;

} // namespace

namespace wifi_internal {

const tessel::log::Logger& wifiLog() { return tessel::gantryservices::GantryLogHandleForCategory(8); }

void postWiFiNotification(const char* name, std::optional<int32_t> error) {
    prim::Ref<prim::Dictionary> info;
    if (error) info = prim::dict({{GNTWiFiManagerErrorKey, prim::num(*error)}});
    tessel::gnd::GndNotificationCenter::defaultCenter().postNotificationName(name, nullptr, info);
}

} // namespace wifi_internal

using wifi_internal::postWiFiNotification;

namespace {
struct OpenJoin {
    GNTWiFiManager::Impl* impl;
    std::string ssid;
    bool hidden;
};
} // namespace

struct GNTWiFiManager::Impl {
    explicit Impl(GNTWiFiManager& o) : owner(o) {}

    GNTWiFiManager& owner;
    prim::Ref<prim::Array> filtered = prim::Array::make();
    prim::Ref<prim::Array> previousFiltered = prim::Array::make();
    prim::Ref<prim::Dictionary> filteredLookup = prim::Dictionary::make();
    prim::Ref<prim::Dictionary> previousFilteredLookup = prim::Dictionary::make();
    std::optional<std::string> currentSSID;
    int32_t bars = 0;
    int32_t rssi = 0;
    bool powered = false;
    prim::Ref<skein::WiFiManagerClient> manager;
    prim::Ref<prim::Value> deviceValue; // keeps `device` alive
    skein::WiFiDeviceClient* device = nullptr;
    runloop::RunLoop* loop = nullptr;
    runloop::TimerPtr scanTimer;
    runloop::TimerPtr restartTimer; // the delayed 0.3 s restart
    bool scanning = false;
    bool directedScanPending = false;
    std::string directedScanName;
    std::list<std::unique_ptr<OpenJoin>> openJoins;
    std::shared_ptr<wifi_internal::EncryptedJoinState> joinState =
        std::make_shared<wifi_internal::EncryptedJoinState>();

    // ---- Client and device ----
    void setUpClient() {
        wifiLog().notice("Setting up Wi-Fi manager…");
        if (manager) return;
        if (skein::SkeinClientContainsRadio()) manager = skein::WiFiManagerClientCreate(nullptr, 0);
        if (!manager) {
            wifiLog().error("No Wi-Fi manager client: Gantry is without Wi-Fi");
            return;
        }
        skein::WiFiManagerClientRegisterServerRestartCallback(manager.get(), &Impl::serverRestarted, this);
        skein::WiFiManagerClientRegisterDeviceAttachmentCallback(manager.get(), &Impl::deviceAttached, this);
        wifiLog().notice("Wi-Fi manager client %p for manager %p", static_cast<const void*>(manager.get()),
                         static_cast<const void*>(&owner));
        loop = &runloop::RunLoop::current();
        skein::WiFiManagerClientScheduleWithRunLoop(manager.get(), loop, runloop::kDefaultMode);
        loop->wakeUp();
        updateDevice();
    }

    void tearDownClient() {
        cancelRestart();
        if (scanTimer) scanTimer->invalidate();
        scanTimer = nullptr;
        if (device) {
            skein::WiFiDeviceClientScanCancel(device);
            clearDeviceCallbacks(device);
        }
        if (manager) {
            skein::WiFiManagerClientRegisterServerRestartCallback(manager.get(), nullptr, nullptr);
            skein::WiFiManagerClientRegisterDeviceAttachmentCallback(manager.get(), nullptr, nullptr);
            if (loop) skein::WiFiManagerClientUnscheduleFromRunLoop(manager.get(), loop, runloop::kDefaultMode);
        }
        device = nullptr;
        deviceValue = nullptr;
        manager = nullptr;
        openJoins.clear();
    }

    static void serverRestarted(skein::WiFiManagerClient*, void* context) {
        static_cast<Impl*>(context)->updateDevice();
    }
    static void deviceAttached(skein::WiFiManagerClient*, skein::WiFiDeviceClient*, void* context) {
        static_cast<Impl*>(context)->updateDevice();
    }

    void updateDevice() {
        if (!manager) return;
        auto devices = skein::WiFiManagerClientCopyDevices(manager.get());
        if (!devices || devices->empty()) {
            wifiLog().error("Couldn't find a Wi-Fi device. Gantry is without Wi-Fi until a device is attached.");
            return;
        }
        auto first = devices->at(0);
        auto* candidate = skein::WiFiDeviceClientFromValue(first.get());
        if (candidate && candidate != device) switchDevice(candidate, first);
    }

    static void clearDeviceCallbacks(skein::WiFiDeviceClient* d) {
        skein::WiFiDeviceClientRegisterPowerCallback(d, nullptr, nullptr);
        skein::WiFiDeviceClientRegisterExtendedLinkCallback(d, nullptr, nullptr);
        skein::WiFiDeviceClientRegisterLQMCallback(d, nullptr, nullptr);
    }

    void switchDevice(skein::WiFiDeviceClient* next, prim::Ref<prim::Value> nextValue) {
        if (!next || next == device) return;
        if (device) clearDeviceCallbacks(device);
        device = nullptr;
        deviceValue = nullptr;
        wifiLog().notice("Setting Wi-Fi device");
        device = next;
        deviceValue = std::move(nextValue);
        auto threshold = skein::WiFiManagerClientCopyProperty(manager.get(), prim::str(skein::kWiFiRSSIThresholdKey).get());
        int32_t value = asNumber(threshold.get()) ? int32_t(integerOf(threshold)) : kDefaultRSSIThreshold;
        setRSSIThreshold(value);
        wifiLog().notice("RSSI threshold is %d", value);
        wifiLog().notice("[GNTWiFiManager] setup was successful");
        readPowerState();
        // Whatever the power is now is what the user gets back at check-out.
        GNTUserSettings::sharedInstance()->checkInWiFiSettings(powered);
        if (!powered) {
            wifiLog().notice("Wi-Fi is off post Wi-Fi being ready for us. Forcing it on now…");
            owner.setPowered(true);
        }
        skein::WiFiDeviceClientRegisterPowerCallback(device, &Impl::powerChanged, this);
        skein::WiFiDeviceClientRegisterExtendedLinkCallback(device, &Impl::linkChanged, this);
        skein::WiFiDeviceClientRegisterLQMCallback(device, &Impl::linkQualityChanged, this);
    }

    int32_t rssiThreshold = kDefaultRSSIThreshold;
    void setRSSIThreshold(int32_t value) {
        rssiThreshold = value;
        joinState->rssiThreshold = value;
    }

    // ---- Power ----
    void readPowerState() {
        if (!manager) return;
        powered = skein::WiFiManagerClientGetPower(manager.get()) != 0;
        wifiLog().notice("Wi-Fi power state changed to %d", int32_t(powered));
        refreshWiFiState();
        postWiFiNotification(GNTWiFiPowerStateDidChangeNotification);
    }

    static void powerChanged(skein::WiFiDeviceClient*, void* context) { static_cast<Impl*>(context)->readPowerState(); }
    static void linkChanged(skein::WiFiDeviceClient*, const prim::Dictionary*, void*) {
        wifiLog().notice("Extended link event");
    }
    static void linkQualityChanged(skein::WiFiDeviceClient*, const prim::Dictionary* lqm, void* context) {
        int32_t raw = 0;
        double scaled = 0;
        if (lqm) {
            if (auto n = lqm->get<prim::Number>(skein::kWiFiLQMRSSIKey)) raw = int32_t(n->int64Value());
            if (auto n = lqm->get<prim::Number>(skein::kWiFiLQMScaledRSSIKey)) scaled = n->doubleValue();
        }
        wifiLog().notice("Raw RSSI %d, Scaled RSSI %f", raw, scaled);
        static_cast<Impl*>(context)->updateSignal(raw, scaled);
    }

    // ---- Current network and signal ----
    void refreshCurrentNetwork() {
        if (!device) return;
        auto network = skein::WiFiDeviceClientCopyCurrentNetwork(device);
        auto ssid = ssidOf(network.get());
        currentSSID = ssid && isListableSSID(*ssid) ? ssid : std::nullopt;
    }

    void refreshSignalFromDevice() {
        int32_t raw = 0;
        double scaled = 0;
        if (isAssociated() && device) {
            auto rssiProperty = skein::WiFiDeviceClientCopyProperty(device, prim::str("RSSI").get());
            if (auto* d = asDictionary(rssiProperty.get())) raw = int32_t(integerOf(d->get("RSSI_CTL_AGR")));
            auto scaledProperty = skein::WiFiDeviceClientCopyProperty(device, prim::str(skein::kWiFiScaledRSSIKey).get());
            double value = floatOf(scaledProperty.get());
            scaled = std::isnan(value) ? 0 : value;
        }
        updateSignal(raw, scaled);
    }

    bool isAssociated() {
        refreshCurrentNetwork();
        return currentSSID.has_value();
    }

    void updateSignal(int32_t raw, double scaled) {
        bool associated = isAssociated();
        int32_t newBars = barsForScaledRSSI(scaled, associated);
        int32_t newRSSI = associated ? raw : 0;
        bool changed = newBars != bars || newRSSI != rssi;
        bars = newBars;
        rssi = newRSSI;
        if (changed) postWiFiNotification(GNTWiFiSignalStrengthChangedNotification);
    }

    void refreshWiFiState() {
        refreshCurrentNetwork();
        refreshSignalFromDevice();
    }

    // ---- Scan cycle ----
    void startScan() {
        // A manager made while skeind could not be reached has no client to
        // hear it start: ask again, or it stays without Wi-Fi for good.
        if (!manager) setUpClient();
        if (!device) {
            wifiLog().notice("Unfortunately, we do not have a Wi-Fi device available for network scan… Let's try again");
            restartScan();
            return;
        }
        auto parameters = _scanDictForNetworkSSID(nullptr, rssiThreshold);
        scanning = true;
        wifiLog().notice("Begin network scan…");
        if (int32_t err = skein::WiFiDeviceClientScanAsync(device, *parameters, &Impl::scanFinished, this)) {
            wifiLog().error("Network scan returned error %d", err);
            restartScan();
        }
    }

    static void scanFinished(skein::WiFiDeviceClient*, const prim::Array* results, int32_t error, void* context) {
        auto* self = static_cast<Impl*>(context);
        if (error != 0) {
            wifiLog().error("Network scan finished with error %d", error);
            self->restartScan();
            return;
        }
        self->completeScan(results);
    }

    void completeScan(const prim::Array* results) {
        filteredLookup = filteredNetworksFromScanResults(results);
        refreshWiFiState();
        filtered = sortedNetworkRecords(*filteredLookup);
        postWiFiNotification(GNTWiFiNetworkScanCompletedNotification);
        scanning = false;
        scheduleNextScan(kNextScanInterval);
    }

    void scheduleNextScan(runloop::Duration interval) {
        wifiLog().notice("Performing next scan in %f seconds",
                         std::chrono::duration_cast<std::chrono::duration<double>>(interval).count());
        if (scanning) {
            wifiLog().notice("Device is already scanning for networks");
            return;
        }
        if (scanTimer) scanTimer->invalidate();
        previousFiltered = prim::Array::make(filtered->size());
        for (const auto& record : *filtered) previousFiltered->append(record);
        previousFilteredLookup = copyLookup(*filteredLookup);
        scheduleScanStart(scanTimer, interval);
    }

    // A one-shot timer in `slot` that starts a scan after `delay`.
    void scheduleScanStart(runloop::TimerPtr& slot, runloop::Duration delay) {
        slot = runloop::Timer::create(runloop::Clock::now() + delay, runloop::Duration::zero(),
                                      [this, &slot](runloop::Timer&) {
                                          slot = nullptr;
                                          owner.startWiFiNetworkScan();
                                      });
        currentLoop().addTimer(slot);
    }

    void restartScan() {
        wifiLog().notice("Restarting network scan…");
        stopScan();
        refreshWiFiState();
        scheduleScanStart(restartTimer, kRestartDelay);
    }

    void cancelRestart() {
        if (restartTimer) restartTimer->invalidate();
        restartTimer = nullptr;
    }

    void stopScan() {
        cancelRestart();
        if (device) {
            wifiLog().notice("Canceling network scan…");
            scanning = false;
            skein::WiFiDeviceClientScanCancel(device);
            // A directed scan of a hidden join is cancelled with it: that
            // join ends here.
            if (directedScanPending) {
                directedScanPending = false;
                wifiLog().error("Directed network scan for the hidden network was cancelled");
                postWiFiNotification(GNTWiFiManagerDidAssociateToOpenNetworkNotification, GNTWiFiManagerErrorNoNetwork);
            }
        }
        if (scanTimer) {
            wifiLog().notice("Invalidating scan timer…");
            scanTimer->invalidate();
            scanTimer = nullptr;
        }
    }

    runloop::RunLoop& currentLoop() { return loop ? *loop : runloop::RunLoop::current(); }

    static prim::Ref<prim::Dictionary> copyLookup(const prim::Dictionary& lookup) {
        auto copy = prim::Dictionary::make(lookup.size());
        for (const auto& entry : lookup) copy->set(entry.key, entry.value);
        return copy;
    }

    // ---- Joins through skeind ----
    void joinListed(const prim::Ref<prim::Dictionary>& record) {
        if (record->getBool(WiFiManagerNetworkRequiresPassword).value_or(false)) {
            tessel::gnd::GndNotificationCenter::defaultCenter().postNotificationName(
                GNTWiFiManagerWillAssociateToEncryptedNetworkNotification, nullptr,
                prim::dict({{GNTNetworkInfoKey, record}}));
            return;
        }
        postWiFiNotification(GNTWiFiManagerWillAssociateToOpenNetworkNotification);
        auto* network = skein::WiFiNetworkFromValue(record->get(WiFiManagerNetworkReference).get());
        std::string ssid = record->getString(WiFiManagerNetworkName).value_or(ssidOf(network).value_or(""));
        if (!device || !network) {
            wifiLog().error("Unencrypted network association has no device or network");
            endListedJoin(ssid, GNTWiFiManagerErrorNoNetwork);
            return;
        }
        wifiLog().notice("Begin unencrypted network association…");
        auto& join = openJoins.emplace_back(std::make_unique<OpenJoin>(OpenJoin{this, ssid, false}));
        if (int32_t err = skein::WiFiDeviceClientAssociateAsync(device, network, &Impl::openJoinFinished, join.get())) {
            wifiLog().error("Unencrypted network association returned error %d", err);
            openJoins.pop_back();
            endListedJoin(ssid, err);
        }
    }

    void endListedJoin(const std::string& ssid, int32_t error) {
        if (error != 0) {
            tessel::gnd::GndNotificationCenter::defaultCenter().postNotificationName(
                GNTWiFiManagerAssociateToOpenNetworkFailedNotification, nullptr,
                prim::dict({{WiFiManagerNetworkName, ssid}}));
        }
        refreshWiFiState();
        postWiFiNotification(GNTWiFiNetworkAssociationCompletedNotification, error);
    }

    void endHiddenJoin(int32_t error) {
        refreshWiFiState();
        postWiFiNotification(GNTWiFiManagerDidAssociateToOpenNetworkNotification, error);
    }

    static void openJoinFinished(skein::WiFiDeviceClient*, skein::WiFiNetwork*, const prim::Value*, int32_t error,
                                 void* context) {
        auto* join = static_cast<OpenJoin*>(context);
        Impl* self = join->impl;
        std::string ssid = join->ssid;
        bool hidden = join->hidden;
        self->openJoins.remove_if([join](const std::unique_ptr<OpenJoin>& j) { return j.get() == join; });
        wifiLog().notice("Device is attempting to associate to network with error %d", error);
        if (hidden)
            self->endHiddenJoin(error);
        else
            self->endListedJoin(ssid, error);
    }

    void joinHidden(const std::string& name) {
        if (!device) {
            wifiLog().error("No Wi-Fi device for the hidden network's directed scan");
            endHiddenJoin(GNTWiFiManagerErrorNoNetwork);
            return;
        }
        auto parameters = _scanDictForNetworkSSID(&name, rssiThreshold);
        scanning = true;
        directedScanPending = true;
        directedScanName = name;
        if (int32_t err = skein::WiFiDeviceClientScanAsync(device, *parameters, &Impl::directedScanFinished, this)) {
            wifiLog().error("Directed Network scan returned error %d", err);
            scanning = false;
            directedScanPending = false;
            endHiddenJoin(err);
        }
    }

    static void directedScanFinished(skein::WiFiDeviceClient*, const prim::Array* results, int32_t error,
                                     void* context) {
        auto* self = static_cast<Impl*>(context);
        self->scanning = false;
        self->directedScanPending = false;
        if (error != 0) {
            wifiLog().error("Directed network scan finished with error %d", error);
            self->endHiddenJoin(error);
            return;
        }
        auto lookup = filteredNetworksFromScanResults(results);
        self->refreshWiFiState();
        wifiLog().notice("There are %lu directed scan results", static_cast<unsigned long>(lookup->size()));
        if (lookup->empty()) {
            self->endHiddenJoin(GNTWiFiManagerErrorNoNetwork);
            return;
        }
        auto record = prim::cast<prim::Dictionary>(lookup->begin()->value);
        auto* network = record ? skein::WiFiNetworkFromValue(record->get(WiFiManagerNetworkReference).get()) : nullptr;
        if (!network || !self->device) {
            self->endHiddenJoin(GNTWiFiManagerErrorNoNetwork);
            return;
        }
        auto& join = self->openJoins.emplace_back(
            std::make_unique<OpenJoin>(OpenJoin{self, ssidOf(network).value_or(self->directedScanName), true}));
        if (int32_t err = skein::WiFiDeviceClientAssociateAsync(self->device, network, &Impl::openJoinFinished, join.get())) {
            wifiLog().error("Hidden unencrypted network association returned error %d", err);
            self->openJoins.pop_back();
            self->endHiddenJoin(err);
        }
    }

    prim::Ref<prim::Dictionary> recordAt(int64_t index) const {
        if (index < 0 || uint64_t(index) >= filtered->size()) return nullptr;
        return filtered->get<prim::Dictionary>(size_t(index));
    }
};

// ---- GNTWiFiManager ------------------------------------------------------------

GNTWiFiManager& GNTWiFiManager::sharedInstance() {
    static GNTWiFiManager* instance = new GNTWiFiManager();
    return *instance;
}

std::string GNTWiFiManager::networkScaledRSSIKey() { return skein::kWiFiScaledRSSIKey; }

GNTWiFiManager::GNTWiFiManager() : impl_(std::make_unique<Impl>(*this)) { impl_->setUpClient(); }

GNTWiFiManager::~GNTWiFiManager() {
    stopWiFiNetworkScan();
    impl_->tearDownClient();
}

void GNTWiFiManager::startWiFiNetworkScan() { impl_->startScan(); }
void GNTWiFiManager::stopWiFiNetworkScan() { impl_->stopScan(); }

void GNTWiFiManager::setPowered(bool on) {
    if (!impl_->manager) return;
    wifiLog().notice("Setting Wi-Fi power state to %d", int32_t(on));
    skein::WiFiManagerClientSetPower(impl_->manager.get(), on);
    impl_->readPowerState();
}

bool GNTWiFiManager::isWiFiPoweredOn() const { return impl_->powered; }
bool GNTWiFiManager::isAssociatedToNetwork() { return impl_->isAssociated(); }
std::optional<std::string> GNTWiFiManager::currentNetworkSSID() const { return impl_->currentSSID; }
int32_t GNTWiFiManager::signalStrengthBars() const { return impl_->bars; }
int32_t GNTWiFiManager::signalStrengthRSSI() const { return impl_->rssi; }
int32_t GNTWiFiManager::rssiThreshold() const { return impl_->rssiThreshold; }
bool GNTWiFiManager::scanning() const { return impl_->scanning; }
bool GNTWiFiManager::hasDevice() const { return impl_->device != nullptr; }

prim::Ref<prim::Array> GNTWiFiManager::filteredWiFiScanResults() const { return impl_->filtered; }
prim::Ref<prim::Array> GNTWiFiManager::previousScanFilteredWiFiScanResults() const { return impl_->previousFiltered; }
prim::Ref<prim::Dictionary> GNTWiFiManager::filteredNetworksDictionary() const { return impl_->filteredLookup; }
prim::Ref<prim::Dictionary> GNTWiFiManager::previousScanFilteredNetworksDictionary() const {
    return impl_->previousFilteredLookup;
}

bool GNTWiFiManager::attemptingToAssociateToCurrentNetworkByIndex(int64_t index) {
    auto record = impl_->recordAt(index);
    if (!record) return false;
    auto ssid = ssidOf(skein::WiFiNetworkFromValue(record->get(WiFiManagerNetworkReference).get()));
    return ssid && impl_->currentSSID && *ssid == *impl_->currentSSID;
}

void GNTWiFiManager::associateToNetworkByIndex(int64_t index) {
    auto record = impl_->recordAt(index);
    if (!record) {
        wifiLog().error("No network at index %ld of %ld", long(index), long(impl_->filtered->size()));
        return;
    }
    impl_->joinListed(record);
}

void GNTWiFiManager::associateToNetworkBySSID(const std::string& ssid) {
    auto record = impl_->filteredLookup->get<prim::Dictionary>(ssid);
    if (!record) {
        wifiLog().error("No listed network of that name");
        return;
    }
    impl_->joinListed(record);
}

void GNTWiFiManager::associateToHiddenUnencryptedNetworkWithName(const std::string& name) { impl_->joinHidden(name); }

namespace {
int32_t securityTypeValue(const prim::Ref<prim::Number>& type) {
    if (!type) return 0;
    int64_t v = type->int64Value();
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
} // namespace

void GNTWiFiManager::associateToEncryptedNetworkWithNamePasswordSecurityType(
    const std::optional<std::string>& name, const std::optional<std::string>& password,
    const prim::Ref<prim::Number>& securityType) {
    wifi_internal::startEncryptedJoin(impl_->joinState, false, name, password, securityTypeValue(securityType));
}

void GNTWiFiManager::associateToHiddenEncryptedNetworkWithNamePasswordSecurityType(
    const std::optional<std::string>& name, const std::optional<std::string>& password,
    const prim::Ref<prim::Number>& securityType) {
    wifi_internal::startEncryptedJoin(impl_->joinState, true, name, password, securityTypeValue(securityType));
}

bool GNTWiFiManager::postedDidAssociateToEncryptedNetworkNotification() const { return impl_->joinState->posted; }

// ---- Steps without state ------------------------------------------------------------

prim::Ref<prim::Dictionary> GNTWiFiManager::_scanDictForNetworkSSID(const std::string* ssid, int32_t rssiThreshold) {
    // A network's RSSI is a negative dBm figure: a positive threshold (the
    // default 10 when skeind keeps none) would drop every network from the
    // scan, so it goes out as 0, no threshold.
    const int32_t threshold = rssiThreshold < 0 ? rssiThreshold : 0;
    auto parameters = prim::dict({{"SCAN_PHY_MODE", prim::num(uint32_t(14))},
                                  {"SCAN_NUM_SCANS", prim::num(int32_t(1))},
                                  {"SCAN_TYPE", prim::num(uint32_t(1))},
                                  {"SCAN_RSSI_THRESHOLD", prim::num(threshold)}});
    if (ssid) {
        parameters->set("SCAN_MERGE", false);
        parameters->set(skein::kWiFiScanSSIDKey, *ssid);
    }
    return parameters;
}

int32_t GNTWiFiManager::barsForScaledRSSI(double scaled, bool associated) {
    if (!associated) return 0;
    if (std::isnan(scaled)) return 1;
    double bars = std::ceil(3.0 * scaled);
    return bars < 1 ? 1 : bars > 3 ? 3 : int32_t(bars);
}

bool GNTWiFiManager::isListableSSID(const std::string& ssid) { return !ssid.empty() && ssid != " "; }

int GNTWiFiManager::compareNetworkNames(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        uint32_t x = foldCase(nextCodePoint(a, i)), y = foldCase(nextCodePoint(b, j));
        if (x != y) return x < y ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

void GNTWiFiManager::appendFoldedNetworkName(std::string_view name, std::string& out) {
    // Every folded code point is below 0x110100, so three bytes hold it,
    // and each takes at least one byte of the name: room for all at once.
    out.reserve(out.size() + 3 * name.size());
    for (size_t i = 0; i < name.size();) {
        const uint32_t cp = foldCase(nextCodePoint(name, i));
        out.push_back(char(cp >> 16));
        out.push_back(char(cp >> 8));
        out.push_back(char(cp));
    }
}

namespace {

// The keys a network-info record adds, made once and never counted: a scan
// sets them on each of hundreds of records, and every record holding them
// would otherwise take and drop a count on the same few strings.
struct InfoKeys {
    const prim::Ref<prim::String>& requiresPassword = "WiFiManagerNetworkRequiresPassword"_key;
    const prim::Ref<prim::String>& isSecure = "WiFiManagerNetworkIsSecure"_key;
    const prim::Ref<prim::String>& name = "WiFiManagerNetworkName"_key;
    const prim::Ref<prim::String>& securityType = "WiFiManagerNetworkSecurityType"_key;
    const prim::Ref<prim::String>& isTessel = "WiFiManagerNetworkIsTessel"_key;
    const prim::Ref<prim::String>& reference = "WiFiManagerNetworkReference"_key;
    const prim::Ref<prim::String>& bluetoothAddress = "WiFiManagerBluetoothAddress"_key;
    static constexpr size_t kCount = 7;
};

// The literals above spell the names the header gives the keys.
static_assert(std::string_view(WiFiManagerNetworkRequiresPassword) == "WiFiManagerNetworkRequiresPassword" &&
              std::string_view(WiFiManagerNetworkIsSecure) == "WiFiManagerNetworkIsSecure" &&
              std::string_view(WiFiManagerNetworkName) == "WiFiManagerNetworkName" &&
              std::string_view(WiFiManagerNetworkSecurityType) == "WiFiManagerNetworkSecurityType" &&
              std::string_view(WiFiManagerNetworkIsTessel) == "WiFiManagerNetworkIsTessel" &&
              std::string_view(WiFiManagerNetworkReference) == "WiFiManagerNetworkReference" &&
              std::string_view(WiFiManagerBluetoothAddress) == "WiFiManagerBluetoothAddress");

const InfoKeys& infoKeys() {
    static const InfoKeys* const keys = new InfoKeys; // shared by every thread to the end
    return *keys;
}

} // namespace

prim::Ref<prim::Dictionary> GNTWiFiManager::networkInfoRecord(const prim::Ref<prim::Value>& networkValue) {
    auto* network = skein::WiFiNetworkFromValue(networkValue.get());
    if (!network) return nullptr;
    const InfoKeys& keys = infoKeys();
    auto record = skein::WiFiNetworkCopyRecord(network, InfoKeys::kCount);
    if (!record) return nullptr;
    const skein::WiFiNetworkSecurity security = skein::WiFiNetworkGetSecurity(network);
    const bool wep = security.wep, wpa = security.wpa;
    const bool secure = wep || wpa || security.eap || security.wapiCERT || security.wapiPSK;
    int32_t type = !secure ? GNTWiFiSecurityNone : wep ? GNTWiFiSecurityWEP : wpa ? GNTWiFiSecurityWPA2 : GNTWiFiSecurityWPA;
    record->set(keys.requiresPassword, security.requiresPassword && !security.wapiCERT);
    record->set(keys.isSecure, secure);
    // The name's own string (strings do not change): the record shares it.
    prim::Ref<prim::Value> name;
    if (auto* ssid = skein::WiFiNetworkGetSSID(network)) name = prim::Ref<prim::Value>::retain(ssid);
    record->set(keys.name, name ? prim::ValueArg(std::move(name)) : prim::ValueArg(""));
    record->set(keys.securityType, prim::num(type));
    record->set(keys.isTessel, skein::WiFiNetworkIsCorvexPersonalHotspot(network));
    record->set(keys.reference, networkValue);
    uint8_t address[6] = {};
    if (skein::WiFiNetworkGetBtMacFromIe(network, address)) {
        char text[18];
        std::snprintf(text, sizeof text, "%02hhX:%02hhX:%02hhX:%02hhX:%02hhX:%02hhX", address[0], address[1],
                      address[2], address[3], address[4], address[5]);
        record->set(keys.bluetoothAddress, std::string(text));
    }
    return record;
}

prim::Ref<prim::Dictionary> GNTWiFiManager::filteredNetworksFromScanResults(const prim::Array* results) {
    if (!results) return prim::Dictionary::make();
    // Room for every name at once: the lookup does not grow as it fills.
    auto lookup = prim::Dictionary::make(results->size());
    wifiLog().notice("Network scan completed with count %ld", long(results->size()));
    for (const auto& item : *results) {
        auto* network = skein::WiFiNetworkFromValue(item.get());
        prim::String* ssid = network ? skein::WiFiNetworkGetSSID(network) : nullptr;
        if (!ssid || !isListableSSID(ssid->value())) continue;
        auto* mode = skein::WiFiNetworkGetProperty(network, "AP_MODE"_key);
        if (mode && integerOf(mode) != 2) continue;
        // A network with a name has properties, so its record can be made:
        // the comparison with the stored record comes first, and a record
        // that would only be thrown away is never made. What is only read
        // is read in place, without counts taken.
        const auto* stored = asDictionary(lookup->lookup(*ssid));
        if (stored) {
            int64_t rssi = integerOf(skein::WiFiNetworkGetProperty(network, "RSSI"_key));
            int64_t storedRSSI = integerOf(stored->lookup(*"RSSI"_key));
            wifiLog().debug("Comparing Network RSSI: %ld to Stored Network RSSI: %ld", long(rssi), long(storedRSSI));
            if (rssi <= storedRSSI) continue;
        }
        auto record = networkInfoRecord(item);
        if (!record) continue;
        // The name's own string as the key: its hash is kept, and it is
        // not copied for each network. The record is handed over.
        lookup->set(prim::Ref<prim::Value>::retain(ssid), std::move(record));
    }
    return lookup;
}

prim::Ref<prim::Array> GNTWiFiManager::sortedNetworkRecords(const prim::Dictionary& lookup) {
    // Each name's folded code points are taken once, into one buffer, and
    // the sort compares those bytes: compareNetworkNames would decode and
    // fold both names again at every comparison. The entries borrow their
    // records from the lookup, so the sort moves plain words.
    struct Entry {
        size_t begin, length; // of the name's folded bytes in `folded`
        const prim::Value* record;
    };
    std::string folded;
    std::vector<Entry> entries;
    entries.reserve(lookup.size());
    for (const auto& entry : lookup) {
        const size_t begin = folded.size();
        if (auto* record = asDictionary(entry.value.get())) {
            const prim::Value* name = record->lookup(*"SSID_STR"_key);
            if (!isString(name)) name = record->lookup(*infoKeys().name);
            if (isString(name)) appendFoldedNetworkName(static_cast<const prim::String*>(name)->value(), folded);
        }
        entries.push_back({begin, folded.size() - begin, entry.value.get()});
    }
    const std::string_view names = folded;
    std::stable_sort(entries.begin(), entries.end(), [names](const Entry& a, const Entry& b) {
        return names.substr(a.begin, a.length) < names.substr(b.begin, b.length);
    });
    auto sorted = prim::Array::make(entries.size());
    for (const auto& e : entries) sorted->append(prim::Ref<prim::Value>::retain(const_cast<prim::Value*>(e.record)));
    return sorted;
}

} // namespace gantry
