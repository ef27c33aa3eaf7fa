// WBWiFiInterface: the diagnostics daemon's view of one Wi-Fi interface.
// Every driver query runs synchronously on the object's serial queue and
// answers its empty value when the driver fails; driver events become
// status events for the status manager.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/status/queue_sync.h"
#include "wifi/diagd/status/skein_link.h"
#include "wifi/diagd/status/wifi_records.h"
#include "wifi/driverapi/corvex80211.h"

namespace brisance::status {

// Channel of the link or of a scan (the model's WBWiFiChannel fields).
struct WiFiChannel {
    int64_t channel = 0;
    uint32_t flags = 0;
    friend bool operator==(const WiFiChannel&, const WiFiChannel&) = default;
};

// One link-quality sample (the model's WBWiFiLinkQualityUpdate fields).
struct WiFiLinkQualityUpdate {
    double cca = 0;
    int64_t rssi = 0;
    int64_t txRate = 0;
    double timestamp = 0; // seconds since the reference date
};

// A status event as the status manager receives it: the event id of the
// event table, its time and its info dictionary (the model's WBEvent
// fields; the status manager wraps it when the model classes are linked).
struct WiFiStatusEvent {
    int64_t eventID = 0;
    double timestamp = 0;
    tessel::prim::Ref<tessel::prim::Dictionary> info;
};

// Event ids this object produces.
enum : int64_t {
    kEventPairlaneStatusChanged = 2,
    kEventWiFiPower = 18,
    kEventWiFiSSID = 19,
    kEventWiFiBSSID = 20,
    kEventWiFiRSNHandshake = 21,
    kEventWiFiLink = 22,
    kEventWiFiMode = 23,
    kEventWiFiCountryCode = 24,
    kEventWiFiLinkQuality = 25,
    kEventWiFiDeauthentication = 26,
    kEventWiFiReset = 27,
    kEventWiFiAvailable = 28,
    kEventWiFiChannelSwitch = 29,
    kEventWiFiRoamEnd = 31,
};

// Seams to what comes with the status manager: the 802.1X supplicant state
// of the interface (unset: the interface's own 802.1X monitor answers), and
// whether a network (its scan record) supports a security type (unset: no).
struct WiFiInterfaceHooks {
    std::function<int64_t(const std::string& interfaceName)> supplicantState;
    std::function<bool(const tessel::prim::Dictionary& scanRecord, int64_t security)> supportsSecurity;
    // The preferred-network list (records with their "SSID" bytes), as the
    // model's preferred-network class fetches it; unset, there is none.
    std::function<tessel::prim::Ref<tessel::prim::Array>()> preferredNetworksList;
};

class WBNetworkInterfaceConfiguration;
class WBNetworkServiceConfiguration;
class WBEAP8021X;

class WBWiFiInterface : public std::enable_shared_from_this<WBWiFiInterface> {
public:
    using EventCallback = std::function<void(const WiFiStatusEvent&)>;
    using ScanReply = std::function<void(tessel::prim::Ref<tessel::prim::Array>)>;

    // Names of the physical Wi-Fi interfaces; empty when there is none.
    static std::vector<std::string> interfaceNames();
    // Null on failure (logged "FAILED to initialize Wi-Fi interface (%s)").
    // Without a name, the first physical interface.
    static std::shared_ptr<WBWiFiInterface> initWithInterfaceName(std::optional<std::string> name,
                                                                  WiFiInterfaceHooks hooks = {});
    ~WBWiFiInterface();
    WBWiFiInterface(const WBWiFiInterface&) = delete;
    WBWiFiInterface& operator=(const WBWiFiInterface&) = delete;

    const std::string& interfaceName() const { return interfaceName_; }
    int32_t role() const { return role_; }
    const std::optional<std::string>& parentInterfaceName() const { return parentInterfaceName_; }
    std::shared_ptr<WBWiFiInterface> pairlaneInterface() const { return pairlaneInterface_; }
    // The interface's network configuration, its service (null when no
    // service carries it) and its 802.1X supplicant, made at creation.
    std::shared_ptr<WBNetworkInterfaceConfiguration> networkInterface() const { return networkInterface_; }
    std::shared_ptr<WBNetworkServiceConfiguration> networkService() const { return networkService_; }
    std::shared_ptr<WBEAP8021X> eap8021X() const { return eap8021X_; }

    EventCallback updatedWiFiCallback() const;
    void setUpdatedWiFiCallback(EventCallback callback);
    // The same, set on the object's queue.
    void setUpdatedWiFiInterfaceCallback(EventCallback callback);

    // ---- Link queries ----
    bool powerOn();
    PowerRecord power();
    tessel::prim::Ref<tessel::prim::Data> ssid();
    std::optional<std::string> ssidString();
    tessel::prim::Ref<tessel::prim::Data> lastAssociatedSSID();
    std::optional<std::string> lastAssociatedSSIDString();
    std::optional<std::string> bssid();
    std::optional<std::string> countryCode();
    std::optional<WiFiChannel> channel();
    std::optional<std::vector<WiFiChannel>> supportedChannels();
    int64_t phyMode();
    int64_t supportedPHYModes();
    uint32_t opMode();
    int64_t rssi();
    int64_t noise();
    double txRate();
    int64_t dtimInterval();
    std::optional<std::vector<int64_t>> capabilities();
    tessel::prim::Ref<tessel::prim::Dictionary> authType();
    int64_t security();
    int64_t mcsIndex();
    int64_t guardInterval();
    int64_t numberOfSpacialStreams();
    std::vector<WiFiLinkQualityUpdate> linkQualityUpdates();

    // Pairlane and statistics records.
    PairlaneSyncEnabled pairlaneSyncEnabled() { return record<PairlaneSyncEnabled>(); }
    PairlaneSyncState pairlaneSyncState() { return record<PairlaneSyncState>(); }
    PairlaneSyncChannelSequence pairlaneSyncChannelSequence() { return record<PairlaneSyncChannelSequence>(); }
    PairlaneStrategy pairlaneStrategy() { return record<PairlaneStrategy>(); }
    PairlaneElectionParameters pairlaneElectionParameters() { return record<PairlaneElectionParameters>(); }
    // The peer database is 204,816 bytes: the caller's buffer gets it.
    void pairlanePeerDatabase(PairlanePeerDatabase* out) { recordInto(out); }
    PairlaneSocialTimeSlots pairlaneSocialTimeSlots() { return record<PairlaneSocialTimeSlots>(); }
    PairlaneExtensionStateMachineParameters pairlaneExtensionStateMachineParameters() {
        return record<PairlaneExtensionStateMachineParameters>();
    }
    PairlaneElectionID pairlaneElectionID() { return record<PairlaneElectionID>(); }
    PairlaneElectionMetric pairlaneElectionMetric() { return record<PairlaneElectionMetric>(); }
    PairlanePresenceMode pairlanePresenceMode() { return record<PairlanePresenceMode>(); }
    PairlaneGuardTime pairlaneGuardTime() { return record<PairlaneGuardTime>(); }
    PairlaneAvailabilityWindowAPAlignment pairlaneAvailabilityWindowAPAlignment() {
        return record<PairlaneAvailabilityWindowAPAlignment>();
    }
    PairlaneRSSIThresholds pairlaneRSSIThresholds() { return record<PairlaneRSSIThresholds>(); }
    PairlaneMasterChannel pairlaneMasterChannel() { return record<PairlaneMasterChannel>(); }
    PairlaneSecondaryMasterChannel pairlaneSecondaryMasterChannel() { return record<PairlaneSecondaryMasterChannel>(); }
    PairlaneElectionAlgorithmEnabled pairlaneElectionAlgorithmEnabled() {
        return record<PairlaneElectionAlgorithmEnabled>();
    }
    PairlaneAFTXMode pairlaneAFTXMode() { return record<PairlaneAFTXMode>(); }
    PairlaneOpMode pairlaneOpMode() { return record<PairlaneOpMode>(); }
    PairlanePeerTrafficRegistration pairlanePeerTrafficRegistration() {
        return record<PairlanePeerTrafficRegistration>();
    }
    PairlaneStatistics pairlaneStatistics() { return record<PairlaneStatistics>(); }
    PairlaneEncryptionType pairlaneEncryptionType() { return record<PairlaneEncryptionType>(); }
    PairlaneSyncParameters pairlaneSyncParameters() { return record<PairlaneSyncParameters>(); }
    PairlaneBTLEStateParameters pairlaneBTLEStateParameters() { return record<PairlaneBTLEStateParameters>(); }
    LeakyAPStats leakyAPStats() { return record<LeakyAPStats>(); }
    CoexMode coexMode() { return record<CoexMode>(); }

    // ---- Network objects ----
    // The current network's record (the scan record a scan result is made
    // from); null when the Wi-Fi daemon has none.
    tessel::prim::Ref<tessel::prim::Dictionary> currentNetwork();
    // The driver's cached scan results as records; null when none or failed.
    tessel::prim::Ref<tessel::prim::Array> scanCache();

    // The preferred network of the current SSID; null without an SSID or
    // a match.
    tessel::prim::Ref<tessel::prim::Dictionary> currentPreferredNetwork();
    // The list fetched once per request UUID and kept until cleared; null
    // for an empty UUID (nothing is stored then).
    tessel::prim::Ref<tessel::prim::Array> cachedPreferredNetworksListWithUUID(const std::string& uuid);
    void clearCachedPreferredNetworksListWithUUID(const std::string& uuid);

    // ---- Actions ----
    // A scan on `channels` (none or empty: every channel), run on the main
    // queue; the reply gets the records that arrived within 10 seconds, or
    // null when the scan could not start. Must not be called on the main
    // queue in its waiting form.
    void performScanOnChannelsReply(const std::vector<WiFiChannel>& channels, ScanReply reply);
    tessel::prim::Ref<tessel::prim::Array> performScanOnChannels(const std::vector<WiFiChannel>& channels);
    void disassociateAndReply(std::function<void()> reply);
    void disassociate();
    // Channel change: disassociates, sets the channel, and replies NO
    // whatever the outcome.
    void setChannelReply(const WiFiChannel& channel, std::function<void(bool)> reply);
    bool setChannel(const WiFiChannel& channel);

    // ---- Event monitoring ----
    void startEventMonitoring();
    void stopEventMonitoring();
    bool isMonitoringEvents();

    // The event function: turns one driver event into a status event and
    // hands it to the callback. The library delivers SSID results (2), link
    // changes (4), deauthentications (34), link quality (39) and driver
    // availability (55) decoded as `value`; every other event, and the link
    // change in its driver form, as `raw` bytes.
    // Public so the driver's callback and tests reach it the same way.
    void handleDriverEvent(uint32_t event, const tessel::prim::Value* value, std::span<const uint8_t> raw);

    // Holds the samples the event function appends (sync on the queue; tests).
    void waitForQueue();

private:
    explicit WBWiFiInterface(std::string name, WiFiInterfaceHooks hooks);
    bool setUp();

    bool onQueue() const;
    template <class F>
    auto onQueueSync(F&& f) {
        return syncOnQueue(queue_, onQueue(), std::forward<F>(f));
    }

    // Raw get of one record on `_queue`: 0 or the failure, and the length
    // the driver filled.
    int32_t __getRecord(uint32_t request, void* data, uint32_t length, uint32_t* answered);
    // One record as the driver answers it; short or failed: the empty record.
    template <DriverRecord R>
    R __readRecord() {
        // The version word goes out as 1; the driver fills the rest.
        R r = R::empty();
        uint32_t answered = 0;
        int32_t result = __getRecord(R::kRequest, &r, sizeof(R), &answered);
        return recordFromAnswer<R>(result, {reinterpret_cast<const uint8_t*>(&r), answered});
    }
    // A disabled Pairlane interface answers zero records without the driver.
    bool __pairlaneSyncDisabled();
    template <DriverRecord R>
    R __record() {
        if (__pairlaneSyncDisabled()) return zeroRecord<R>();
        return __readRecord<R>();
    }
    template <DriverRecord R>
    R record() {
        return onQueueSync([&] { return __record<R>(); });
    }
    template <DriverRecord R>
    void recordInto(R* out) {
        onQueueSync([&] {
            std::memset(static_cast<void*>(out), 0, sizeof(R));
            if (__pairlaneSyncDisabled()) return;
            out->version = 1;
            uint32_t answered = 0;
            if (__getRecord(R::kRequest, out, sizeof(R), &answered) != 0 || answered < sizeof(R)) {
                std::memset(static_cast<void*>(out), 0, sizeof(R));
                out->version = 1;
            }
        });
    }

    tessel::prim::Ref<tessel::prim::Value> __copyValue(uint32_t request);
    tessel::prim::Ref<tessel::prim::Data> __ssid();
    int32_t __roleOf(const std::string& name);
    std::optional<std::string> __parentOf(const std::string& name);
    std::optional<std::string> __findPairlaneInterface();
    void appendLinkQualityUpdate(WiFiLinkQualityUpdate update);
    void clearLinkQualityUpdates();

    void installEventMonitor();
    void removeEventMonitor();
    static void driverEvent(int32_t status, CorvexSessionRef session, uint32_t event, void* data, uint32_t length,
                            void* context);

    std::string interfaceName_;
    WiFiInterfaceHooks hooks_;
    CorvexSessionRef handle_ = nullptr;
    tessel::dispatch::QueuePtr queue_;
    tessel::dispatch::QueuePtr eventQueue_;
    bool isMonitoringEvents_ = false;
    std::shared_ptr<WBWiFiInterface> monitoringSelf_; // the extra reference while monitoring
    int32_t role_ = 0;
    std::optional<std::string> parentInterfaceName_;
    std::shared_ptr<WBWiFiInterface> pairlaneInterface_;
    std::shared_ptr<WBNetworkInterfaceConfiguration> networkInterface_;
    std::shared_ptr<WBNetworkServiceConfiguration> networkService_;
    std::shared_ptr<WBEAP8021X> eap8021X_;
    std::vector<WiFiLinkQualityUpdate> linkQualityUpdates_;
    tessel::prim::Ref<tessel::prim::Data> lastAssociatedSSID_;
    std::map<std::string, tessel::prim::Ref<tessel::prim::Array>> cachedPreferredNetworksListUUIDMap_;
    mutable std::mutex callbackLock_;
    EventCallback updatedWiFiCallback_;
    SkeinLink skein_;
};

// Spatial streams, MCS and guard interval keep 802.11ac links at 0.
inline constexpr int64_t kPHYMode11ac = 128;

} // namespace brisance::status
