#include "wifi/diagd/status/wifi_interface.h"

#include <algorithm>
#include <cstring>

#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "wifi/diagd/status/eap8021x_monitor.h"
#include "wifi/diagd/status/model_values.h"
#include "wifi/diagd/status/network_interface_configuration.h"
#include "wifi/diagd/status/network_service_configuration.h"

namespace brisance::status {

namespace prim = tessel::prim;
namespace dispatch = tessel::dispatch;

namespace {

const tessel::log::Logger& wifiLog() {
    static const tessel::log::Logger log("com.corvex.brisanced", "wifi");
    return log;
}

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// Requests the driver answers in its value word, and the records it fills.
enum : uint32_t {
    kRequestSSID = 1,
    kRequestAuthType = 2,
    kRequestChannel = 4,
    kRequestTxRate = 8,
    kRequestBSSID = 9,
    kRequestCardCapabilities = 12,
    kRequestPHYMode = 14,
    kRequestOpMode = 15,
    kRequestRSSI = 16,
    kRequestNoise = 17,
    kRequestSupportedChannels = 27,
    kRequestDTIMInterval = 41,
    kRequestCountryCode = 51,
    kRequestGuardInterval = 55,
    kRequestMCS = 57,
    kRequestVirtualRole = 96,
    kRequestParentInterface = 97,
};

// The driver events the monitor asks for.
constexpr uint32_t kMonitoredEvents[] = {32, 39, 1, 2, 3, 20, 4, 8, 11, 17, 34, 49, 55, 54, 46};

// The queue-specific key: each queue marks itself with its own object.
const int kQueueMarkerKey = 0;

prim::Ref<prim::Value> intNumber(int64_t v) { return prim::Number::fromInt(v); }
prim::Ref<prim::Value> uintNumber(uint64_t v) { return prim::Number::fromUInt(v); }

int64_t intOf(const prim::Value* v) {
    auto n = v ? prim::cast<prim::Number>(prim::Ref<prim::Value>::retain(const_cast<prim::Value*>(v))) : nullptr;
    return n ? n->int64Value() : 0;
}

} // namespace

// ---- Creation --------------------------------------------------------------------

std::vector<std::string> WBWiFiInterface::interfaceNames() {
    std::vector<std::string> names;
    CorvexSessionRef handle = nullptr;
    if (Corvex80211Open(&handle) != 0) return names;
    prim::Array* list = nullptr;
    if (Corvex80211GetIfListCopy(handle, &list) == 0) {
        auto owned = prim::Ref<prim::Array>::adopt(list);
        for (const auto& item : *owned)
            if (auto name = prim::cast<prim::String>(item)) names.emplace_back(name->value());
    }
    Corvex80211Close(handle);
    return names;
}

WBWiFiInterface::WBWiFiInterface(std::string name, WiFiInterfaceHooks hooks)
    : interfaceName_(std::move(name)), hooks_(std::move(hooks)) {}

WBWiFiInterface::~WBWiFiInterface() {
    // Updates still queued use the object.
    if (queue_ && !onQueue()) queue_->sync([] {});
    // Closing the handle ends any monitoring left on it.
    if (handle_) Corvex80211Close(handle_);
}

std::shared_ptr<WBWiFiInterface> WBWiFiInterface::initWithInterfaceName(std::optional<std::string> name,
                                                                        WiFiInterfaceHooks hooks) {
    if (!name) {
        auto names = interfaceNames();
        if (!names.empty()) name = names.front();
    }
    if (!name || name->empty()) {
        wifiLog().error("FAILED to initialize Wi-Fi interface (%s)", std::string("(null)"));
        return nullptr;
    }
    std::shared_ptr<WBWiFiInterface> self(new WBWiFiInterface(*name, std::move(hooks)));
    if (!self->setUp()) {
        wifiLog().error("FAILED to initialize Wi-Fi interface (%s)", *name);
        return nullptr;
    }
    return self;
}

bool WBWiFiInterface::setUp() {
    if (Corvex80211Open(&handle_) != 0) {
        handle_ = nullptr;
        return false;
    }
    auto name = prim::str(interfaceName_);
    if (Corvex80211BindToInterface(handle_, name.get()) != 0) return false;
    std::string label = "com.corvex.brisanced.wifi-" + interfaceName_;
    queue_ = dispatch::Queue::create(label);
    eventQueue_ = dispatch::Queue::create(label + ".event");
    if (!queue_ || !eventQueue_) return false;
    queue_->setSpecific(&kQueueMarkerKey, std::shared_ptr<void>(queue_.get(), [](void*) {}));
    queue_->sync([&] {
        role_ = __roleOf(interfaceName_);
        parentInterfaceName_ = __parentOf(interfaceName_);
    });
    networkInterface_ = WBNetworkInterfaceConfiguration::initWithInterfaceName(interfaceName_);
    networkService_ = WBNetworkServiceConfiguration::initWithInterfaceName(interfaceName_);
    eap8021X_ = WBEAP8021X::initWithInterfaceName(interfaceName_);
    // The Pairlane sub-interface; when it cannot be made this one still is.
    std::optional<std::string> pairlane;
    queue_->sync([&] { pairlane = __findPairlaneInterface(); });
    if (pairlane) {
        // The sub-interface's security reads its own 802.1X monitor, the
        // one its user watches for it.
        WiFiInterfaceHooks subHooks = hooks_;
        subHooks.supplicantState = nullptr;
        pairlaneInterface_ = initWithInterfaceName(*pairlane, std::move(subHooks));
    }
    lastAssociatedSSID_ = ssid();
    return true;
}

bool WBWiFiInterface::onQueue() const {
    return queue_ && dispatch::Queue::currentSpecific(&kQueueMarkerKey).get() == queue_.get();
}

void WBWiFiInterface::waitForQueue() { queue_->sync([] {}); }

// ---- Callback ------------------------------------------------------------------------

WBWiFiInterface::EventCallback WBWiFiInterface::updatedWiFiCallback() const {
    std::lock_guard lock(callbackLock_);
    return updatedWiFiCallback_;
}

void WBWiFiInterface::setUpdatedWiFiCallback(EventCallback callback) {
    std::lock_guard lock(callbackLock_);
    updatedWiFiCallback_ = std::move(callback);
}

void WBWiFiInterface::setUpdatedWiFiInterfaceCallback(EventCallback callback) {
    onQueueSync([&] { setUpdatedWiFiCallback(std::move(callback)); });
}

// ---- Driver access (on the queue) --------------------------------------------------------

int32_t WBWiFiInterface::__getRecord(uint32_t request, void* data, uint32_t length, uint32_t* answered) {
    return Corvex80211SendGetRequest(handle_, nullptr, request, nullptr, data, length, answered);
}

bool WBWiFiInterface::__pairlaneSyncDisabled() {
    if (role_ != kWiFiRolePairlane) return false;
    uint32_t answered = 0;
    PairlaneSyncEnabled r = PairlaneSyncEnabled::empty();
    int32_t result = __getRecord(PairlaneSyncEnabled::kRequest, &r, sizeof(r), &answered);
    // A short answer is no answer.
    if (result == 0 && answered < sizeof(r)) result = kCorvex80211ErrFormat;
    return pairlaneQueriesDisabled(role_, result, r);
}

prim::Ref<prim::Value> WBWiFiInterface::__copyValue(uint32_t request) {
    prim::Value* value = nullptr;
    if (Corvex80211GetValueCopy(handle_, request, nullptr, &value) != 0) return nullptr;
    return prim::Ref<prim::Value>::adopt(value);
}

prim::Ref<prim::Data> WBWiFiInterface::__ssid() { return prim::cast<prim::Data>(__copyValue(kRequestSSID)); }

int32_t WBWiFiInterface::__roleOf(const std::string& name) {
    uint32_t value = 0;
    if (Corvex80211SendGetRequest(handle_, name.c_str(), kRequestVirtualRole, &value, nullptr, 0, nullptr) != 0)
        return 0;
    return static_cast<int32_t>(value);
}

std::optional<std::string> WBWiFiInterface::__parentOf(const std::string& name) {
    char buffer[16] = {};
    if (Corvex80211SendGetRequest(handle_, name.c_str(), kRequestParentInterface, nullptr, buffer, sizeof(buffer),
                                  nullptr) != 0)
        return std::nullopt;
    return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

std::optional<std::string> WBWiFiInterface::__findPairlaneInterface() {
    prim::Array* list = nullptr;
    if (Corvex80211GetAllIfListCopy(handle_, &list) != 0) return std::nullopt;
    auto candidates = prim::Ref<prim::Array>::adopt(list);
    for (const auto& item : *candidates) {
        auto name = prim::cast<prim::String>(item);
        if (!name || name->value() == interfaceName_) continue;
        const std::string candidate(name->value());
        if (__parentOf(candidate) == interfaceName_ && __roleOf(candidate) == kWiFiRolePairlane) return candidate;
    }
    return std::nullopt;
}

// ---- Link queries -----------------------------------------------------------------------------

bool WBWiFiInterface::powerOn() {
    return onQueueSync([&] {
        bool on = false;
        return Corvex80211IsPoweredOn(handle_, &on) == 0 && on;
    });
}

PowerRecord WBWiFiInterface::power() { return record<PowerRecord>(); }

prim::Ref<prim::Data> WBWiFiInterface::ssid() {
    return onQueueSync([&] { return __ssid(); });
}

std::optional<std::string> WBWiFiInterface::ssidString() {
    auto bytes = ssid();
    return bytes ? ssidText(bytes->bytes()) : std::nullopt;
}

prim::Ref<prim::Data> WBWiFiInterface::lastAssociatedSSID() {
    return onQueueSync([&] { return lastAssociatedSSID_; });
}

std::optional<std::string> WBWiFiInterface::lastAssociatedSSIDString() {
    auto bytes = lastAssociatedSSID();
    return bytes ? ssidText(bytes->bytes()) : std::nullopt;
}

std::optional<std::string> WBWiFiInterface::bssid() {
    auto text = onQueueSync([&] { return prim::cast<prim::String>(__copyValue(kRequestBSSID)); });
    return text ? bssidText(text->value()) : std::nullopt;
}

std::optional<std::string> WBWiFiInterface::countryCode() {
    auto text = onQueueSync([&] { return prim::cast<prim::String>(__copyValue(kRequestCountryCode)); });
    if (!text) return std::nullopt;
    return std::string(text->value());
}

std::optional<WiFiChannel> WBWiFiInterface::channel() {
    auto d = onQueueSync([&] { return prim::cast<prim::Dictionary>(__copyValue(kRequestChannel)); });
    if (!d) return std::nullopt;
    auto number = d->getInt("CHANNEL");
    if (!number) return std::nullopt;
    return WiFiChannel{*number, static_cast<uint32_t>(d->getInt("CHANNEL_FLAGS").value_or(0))};
}

std::optional<std::vector<WiFiChannel>> WBWiFiInterface::supportedChannels() {
    auto list = onQueueSync([&] { return prim::cast<prim::Array>(__copyValue(kRequestSupportedChannels)); });
    if (!list) return std::nullopt;
    std::vector<WiFiChannel> channels;
    for (const auto& item : *list) {
        auto d = prim::cast<prim::Dictionary>(item);
        if (!d) continue;
        auto number = d->getInt("SUP_CHANNEL");
        if (!number) continue;
        channels.push_back({*number, static_cast<uint32_t>(d->getInt("SUP_CHANNEL_FLAGS").value_or(0))});
    }
    if (channels.empty()) return std::nullopt;
    return channels;
}

int64_t WBWiFiInterface::phyMode() {
    return onQueueSync([&] { return static_cast<int64_t>(__record<PHYModeRecord>().active); });
}

int64_t WBWiFiInterface::supportedPHYModes() {
    return onQueueSync([&] { return static_cast<int64_t>(__record<PHYModeRecord>().supported); });
}

uint32_t WBWiFiInterface::opMode() {
    return onQueueSync([&] { return static_cast<uint32_t>(intOf(__copyValue(kRequestOpMode).get())); });
}

int64_t WBWiFiInterface::rssi() {
    auto d = onQueueSync([&] { return prim::cast<prim::Dictionary>(__copyValue(kRequestRSSI)); });
    return d ? d->getInt("RSSI_CTL_AGR").value_or(0) : 0;
}

int64_t WBWiFiInterface::noise() {
    auto d = onQueueSync([&] { return prim::cast<prim::Dictionary>(__copyValue(kRequestNoise)); });
    return d ? d->getInt("NOISE_CTL_AGR").value_or(0) : 0;
}

double WBWiFiInterface::txRate() {
    auto n = onQueueSync([&] { return prim::cast<prim::Number>(__copyValue(kRequestTxRate)); });
    return n ? n->doubleValue() : 0;
}

int64_t WBWiFiInterface::dtimInterval() {
    return onQueueSync([&] {
        int32_t value = 0;
        return Corvex80211Get(handle_, kRequestDTIMInterval, 0, &value, sizeof(value)) == 0 ? int64_t{value}
                                                                                           : int64_t{0};
    });
}

std::optional<std::vector<int64_t>> WBWiFiInterface::capabilities() {
    auto list = onQueueSync([&]() -> prim::Ref<prim::Array> {
        auto bits = prim::Array::make();
        if (Corvex80211Get(handle_, kRequestCardCapabilities, 0, bits.get(), 8) != 0) return nullptr;
        return bits;
    });
    if (!list) return std::nullopt;
    std::vector<int64_t> bits;
    for (const auto& item : *list)
        if (auto n = prim::cast<prim::Number>(item)) bits.push_back(n->int64Value());
    return bits;
}

prim::Ref<prim::Dictionary> WBWiFiInterface::authType() {
    auto d = onQueueSync([&] { return prim::cast<prim::Dictionary>(__copyValue(kRequestAuthType)); });
    return d ? prim::cast<prim::Dictionary>(d->deepCopy()) : nullptr;
}

int64_t WBWiFiInterface::security() {
    SecurityInputs in;
    if (auto auth = authType()) {
        in.authLower = auth->getInt("AUTH_LOWER").value_or(0);
        in.authUpper = auth->getInt("AUTH_UPPER").value_or(0);
    }
    // The network and supplicant are read only when the authentication
    // type leaves the answer open.
    bool needsNetwork = in.authLower == 1;
    prim::Ref<prim::Dictionary> network = needsNetwork ? currentNetwork() : nullptr;
    if (network) {
        if (auto rsn = network->getDict("RSN_IE")) in.groupCipher = rsn->getInt("IE_KEY_RSN_MCIPHER").value_or(0);
        if (hooks_.supportsSecurity) {
            in.supportsDynamicWEP = hooks_.supportsSecurity(*network, kWiFiSecurityDynamicWEP);
            in.supportsWEP = hooks_.supportsSecurity(*network, kWiFiSecurityWEP);
        }
    }
    if (needsNetwork) {
        if (hooks_.supplicantState) in.supplicantState = hooks_.supplicantState(interfaceName_);
        else if (eap8021X_) in.supplicantState = eap8021X_->supplicantState();
    }
    return securityType(in);
}

int64_t WBWiFiInterface::mcsIndex() {
    if (phyMode() & kPHYMode11ac) return 0;
    return onQueueSync([&] {
        uint32_t value = 0;
        if (Corvex80211SendGetRequest(handle_, nullptr, kRequestMCS, &value, nullptr, 0, nullptr) != 0) return int64_t{0};
        return static_cast<int64_t>(static_cast<int32_t>(value));
    });
}

int64_t WBWiFiInterface::guardInterval() {
    if (phyMode() & kPHYMode11ac) return 0;
    return onQueueSync([&] {
        uint32_t value = 0;
        if (Corvex80211SendGetRequest(handle_, nullptr, kRequestGuardInterval, &value, nullptr, 0, nullptr) != 0)
            return int64_t{0};
        return static_cast<int64_t>(static_cast<int32_t>(value));
    });
}

int64_t WBWiFiInterface::numberOfSpacialStreams() {
    if (phyMode() & kPHYMode11ac) return 0;
    return onQueueSync([&] { return spatialStreamsForMCS(intOf(__copyValue(kRequestMCS).get())); });
}

std::vector<WiFiLinkQualityUpdate> WBWiFiInterface::linkQualityUpdates() {
    return onQueueSync([&] { return linkQualityUpdates_; });
}

void WBWiFiInterface::appendLinkQualityUpdate(WiFiLinkQualityUpdate update) {
    // Blocks on the object's own queue hold no reference: the destructor
    // drains the queue, so the object is never released from it.
    queue_->async([this, update] {
        if (linkQualityUpdates_.size() >= 10) linkQualityUpdates_.erase(linkQualityUpdates_.begin());
        linkQualityUpdates_.push_back(update);
    });
}

void WBWiFiInterface::clearLinkQualityUpdates() {
    queue_->async([this] { linkQualityUpdates_.clear(); });
}

// ---- Network objects ------------------------------------------------------------------------

prim::Ref<prim::Dictionary> WBWiFiInterface::currentNetwork() { return skein_.copyCurrentNetwork(interfaceName_); }

prim::Ref<prim::Dictionary> WBWiFiInterface::currentPreferredNetwork() {
    auto current = ssid();
    if (!current || !hooks_.preferredNetworksList) return nullptr;
    auto list = hooks_.preferredNetworksList();
    if (!list) return nullptr;
    for (const auto& item : *list) {
        auto network = prim::cast<prim::Dictionary>(item);
        auto bytes = network ? network->getData("SSID") : nullptr;
        if (bytes && bytes->isEqual(*current)) return network;
    }
    return nullptr;
}

prim::Ref<prim::Array> WBWiFiInterface::cachedPreferredNetworksListWithUUID(const std::string& uuid) {
    if (uuid.empty()) return nullptr;
    return onQueueSync([&]() -> prim::Ref<prim::Array> {
        auto& entry = cachedPreferredNetworksListUUIDMap_[uuid];
        if (!entry) {
            entry = hooks_.preferredNetworksList ? hooks_.preferredNetworksList() : nullptr;
            if (!entry) entry = prim::Array::make();
        }
        return entry;
    });
}

void WBWiFiInterface::clearCachedPreferredNetworksListWithUUID(const std::string& uuid) {
    queue_->async([this, uuid] { cachedPreferredNetworksListUUIDMap_.erase(uuid); });
}

prim::Ref<prim::Array> WBWiFiInterface::scanCache() {
    return onQueueSync([&]() -> prim::Ref<prim::Array> {
        // Scan type 3 hands back the driver's cached results at once.
        auto parameters = prim::dict({{"SCAN_MERGE", false}, {"SCAN_CLOSED_NETWORKS", true}, {"SCAN_TYPE", 3}});
        prim::Array* raw = nullptr;
        if (Corvex80211Scan(handle_, &raw, parameters.get()) != 0) return nullptr;
        auto results = prim::Ref<prim::Array>::adopt(raw);
        auto records = prim::Array::make();
        for (const auto& item : *results)
            if (auto d = prim::cast<prim::Dictionary>(item)) records->append(d);
        return records->empty() ? nullptr : records;
    });
}

// ---- Actions -------------------------------------------------------------------------------------

void WBWiFiInterface::performScanOnChannelsReply(const std::vector<WiFiChannel>& channels, ScanReply reply) {
    queue_->async([self = shared_from_this(), channels, reply = std::move(reply)]() mutable {
        // The reference moves on with the scan, so this block never holds the last one.
        dispatch::Queue::main()->async([self = std::move(self), channels, reply] {
            // 802.11a, b and g; one active scan.
            auto parameters = prim::dict({{"SCAN_PHY_MODE", uintNumber(14)},
                                          {"SCAN_NUM_SCANS", intNumber(1)},
                                          {"SCAN_TYPE", uintNumber(1)}});
            if (!channels.empty()) {
                auto list = prim::Array::make();
                for (const auto& c : channels)
                    list->append(prim::dict({{"CHANNEL", intNumber(c.channel)}, {"CHANNEL_FLAGS", intNumber(0)}}));
                parameters->set("SCAN_CHANNELS", list);
            }
            auto results = self->skein_.scan(self->interfaceName_, *parameters, std::chrono::seconds(10));
            if (reply) reply(results);
        });
    });
}

prim::Ref<prim::Array> WBWiFiInterface::performScanOnChannels(const std::vector<WiFiChannel>& channels) {
    auto done = dispatch::Semaphore::create(0);
    prim::Ref<prim::Array> results;
    performScanOnChannelsReply(channels, [&](prim::Ref<prim::Array> r) {
        results = std::move(r);
        done->signal();
    });
    done->wait();
    return results;
}

void WBWiFiInterface::disassociateAndReply(std::function<void()> reply) {
    dispatch::Queue::global()->async([self = shared_from_this(), reply = std::move(reply)] {
        self->skein_.disassociate(self->interfaceName_);
        if (reply) reply();
    });
}

void WBWiFiInterface::disassociate() {
    auto done = dispatch::Semaphore::create(0);
    disassociateAndReply([done] { done->signal(); });
    done->wait();
}

void WBWiFiInterface::setChannelReply(const WiFiChannel& channel, std::function<void(bool)> reply) {
    dispatch::Queue::global()->async([self = shared_from_this(), channel, reply = std::move(reply)] {
        if (self->skein_.disassociate(self->interfaceName_)) {
            auto request = prim::dict({{"CHANNEL", intNumber(channel.channel)}, {"CHANNEL_FLAGS", uintNumber(channel.flags)}});
            self->onQueueSync([&] { Corvex80211Set(self->handle_, kRequestChannel, 0, request.get(), 8); });
        }
        // The outcome of the request is not reported.
        if (reply) reply(false);
    });
}

bool WBWiFiInterface::setChannel(const WiFiChannel& channel) {
    auto done = dispatch::Semaphore::create(0);
    bool answer = false;
    setChannelReply(channel, [&](bool value) {
        answer = value;
        done->signal();
    });
    done->wait();
    return answer;
}

// ---- Event monitoring ---------------------------------------------------------------------------

void WBWiFiInterface::startEventMonitoring() {
    eventQueue_->async([self = shared_from_this()] {
        if (self->isMonitoringEvents_) return;
        self->isMonitoringEvents_ = true;
        self->monitoringSelf_ = self;
        dispatch::Queue::main()->async([self] { self->installEventMonitor(); });
    });
}

void WBWiFiInterface::stopEventMonitoring() {
    eventQueue_->async([self = shared_from_this()] {
        if (!self->isMonitoringEvents_) return;
        self->isMonitoringEvents_ = false;
        // The removal holds its own reference, so the object outlives it.
        dispatch::Queue::main()->async([self] { self->removeEventMonitor(); });
        self->monitoringSelf_.reset();
    });
}

bool WBWiFiInterface::isMonitoringEvents() {
    bool on = false;
    eventQueue_->sync([&] { on = isMonitoringEvents_; });
    return on;
}

void WBWiFiInterface::installEventMonitor() {
    // The events arrive on this (the main) thread's run loop.
    auto* loop = &tessel::runloop::RunLoop::current();
    onQueueSync([&] {
        if (Corvex80211EventMonitoringInit(handle_, &WBWiFiInterface::driverEvent, this, loop) != 0) {
            wifiLog().error("FAILED to start Wi-Fi event monitoring (%s)", interfaceName_);
            return;
        }
        for (uint32_t e : kMonitoredEvents) Corvex80211StartMonitoringEvent(handle_, e);
    });
}

void WBWiFiInterface::removeEventMonitor() {
    onQueueSync([&] {
        for (uint32_t e : kMonitoredEvents) Corvex80211StopMonitoringEvent(handle_, e);
        Corvex80211EventMonitoringStop(handle_);
    });
}

void WBWiFiInterface::driverEvent(int32_t, CorvexSessionRef, uint32_t event, void* data, uint32_t length,
                                  void* context) {
    auto* self = static_cast<WBWiFiInterface*>(context);
    // The library hands these over decoded (a value, length 8): the SSID and
    // deauthentication results as status and reason, the rest as records.
    const bool decoded = event == 2 || event == 4 || event == 34 || event == 39 || event == 55;
    if (decoded && data && length == 8) {
        self->handleDriverEvent(event, static_cast<const prim::Value*>(data), {});
        return;
    }
    std::span<const uint8_t> bytes;
    if (data && length != 0) bytes = {static_cast<const uint8_t*>(data), length};
    self->handleDriverEvent(event, nullptr, bytes);
}

// The library's decoded link change; a link that is up carries no reasons.
static std::optional<LinkChange> linkChangeFromValue(const prim::Value* value) {
    auto d = value ? prim::cast<prim::Dictionary>(prim::Ref<prim::Value>::retain(const_cast<prim::Value*>(value)))
                   : nullptr;
    if (!d) return std::nullopt;
    auto down = d->getInt("LINK_CHANGED_IS_LINKDOWN");
    if (!down) return std::nullopt;
    LinkChange change;
    change.up = *down == 0;
    change.involuntary = d->getInt("LINKDOWN_IS_INVOL").value_or(0) != 0;
    change.reason = static_cast<uint32_t>(d->getInt("LINKDOWN_REASON_CODE").value_or(0));
    change.subreason = static_cast<uint32_t>(d->getInt("LINKDOWN_SUBREASON_CODE").value_or(0));
    return change;
}

void WBWiFiInterface::handleDriverEvent(uint32_t event, const prim::Value* value, std::span<const uint8_t> bytes) {
    WiFiStatusEvent out;
    out.timestamp = now();
    auto info = prim::Dictionary::make();
    info->set("InterfaceName", prim::str(interfaceName_));
    switch (event) {
    case 1:
        out.eventID = kEventWiFiPower;
        info->set("WiFiPowerOn", prim::boolean(powerOn()));
        break;
    case 2: {
        out.eventID = kEventWiFiSSID;
        clearLinkQualityUpdates();
        auto bytesNow = ssid();
        if (bytesNow) info->set("WiFiSSID", bytesNow);
        if (auto text = bytesNow ? ssidText(bytesNow->bytes()) : std::nullopt) info->set("WiFiSSIDString", *text);
        if (bytesNow)
            queue_->async([this, bytesNow] { lastAssociatedSSID_ = bytesNow; });
        break;
    }
    case 3:
        out.eventID = kEventWiFiBSSID;
        clearLinkQualityUpdates();
        if (auto text = bssid()) info->set("WiFiBSSID", *text);
        break;
    case 4:
        out.eventID = kEventWiFiLink;
        if (auto change = value ? linkChangeFromValue(value) : decodeLinkChange(bytes)) {
            info->set("WiFiLinkUp", intNumber(change->up ? 1 : 0));
            info->set("WiFiLinkChangeReason", uintNumber(change->reason));
            info->set("WiFiLinkChangeSubreason", uintNumber(change->subreason));
            info->set("WiFiLinkChangeInvoluntary", intNumber(change->involuntary ? 1 : 0));
        }
        break;
    case 8:
        out.eventID = kEventWiFiMode;
        info->set("WiFiMode", uintNumber(opMode()));
        break;
    case 11:
        out.eventID = kEventWiFiCountryCode;
        if (auto code = countryCode()) info->set("WiFiCountryCode", *code);
        break;
    case 20: out.eventID = kEventWiFiRSNHandshake; break;
    case 32: out.eventID = kEventWiFiRoamEnd; break;
    case 34: out.eventID = kEventWiFiDeauthentication; break;
    case 39: {
        out.eventID = kEventWiFiLinkQuality;
        WiFiLinkQualityUpdate update;
        if (value) {
            if (auto d = prim::cast<prim::Dictionary>(prim::Ref<prim::Value>::retain(const_cast<prim::Value*>(value)))) {
                update.cca = d->getDouble("CCA").value_or(0);
                update.rssi = d->getInt("RSSI").value_or(0);
                update.txRate = d->getInt("TXRATE").value_or(0);
            }
        }
        update.timestamp = now();
        appendLinkQualityUpdate(update);
        info->set("WiFiLinkQualityUpdate", WBModelLinkQualityUpdate(update));
        break;
    }
    case 46: out.eventID = kEventPairlaneStatusChanged; break;
    case 49: out.eventID = kEventWiFiReset; break;
    case 54:
        out.eventID = kEventWiFiChannelSwitch;
        clearLinkQualityUpdates();
        if (auto sw = decodeChannelSwitch(bytes))
            info->set("WiFiChannel", WBModelChannel({int64_t{sw->channel}, sw->flags}));
        break;
    case 55: out.eventID = kEventWiFiAvailable; break;
    default: break;
    }
    if (out.eventID == 0) return;
    out.info = std::move(info);
    if (auto callback = updatedWiFiCallback()) callback(out);
}

} // namespace brisance::status
