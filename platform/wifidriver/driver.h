// The simulated driver's core: answers interface control calls over the
// radio environment and produces kernel event messages. No sockets, no
// threads and no clock of its own: the caller passes the time (seconds since
// start), so tests drive it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wifidriver/controller_stats.h"
#include "platform/wifidriver/peer_services.h"
#include "platform/wifidriver/environment.h"
#include "platform/wifidriver/wifidriver.h"

namespace tessel::wifidriver {

using Bytes = std::vector<uint8_t>;

// Driver event numbers the simulation raises.
enum : uint32_t {
    kEventPowerChanged = 1,
    kEventSSIDChanged = 2,
    kEventBSSIDChanged = 3,
    kEventLinkChanged = 4,
    kEventModeChanged = 8,
    kEventAssocDone = 9,
    kEventScanDone = 10,
    kEventGroupStarted = 30,
    kEventRoamed = 32,
    kEventPeerService = 52,
    kEventGasDone = 57,
    kEventRangingDone = 83,
    kEventRSSIChanged = 39,
    kEventRoamStatus = 80,
};

// Association status values of request 21 (1 success).
enum : uint32_t {
    kAssocPending = 0,
    kAssocSuccess = 1,
    kAssocUnspecified = 2,    // -3906
    kAssocChallengeFailure = 8,
    kAssocTimeout = 9,        // -3905: no such network in range
    kAssocInvalidAKMP = 17,   // -3920
    kAssocInvalidPMK = 21,    // -3924
};

// Roam status of a roam that found no access point clearly better than the
// current one (0 is a roam that took place).
inline constexpr uint32_t kRoamStatusNoCandidate = 1;

// The interface's roam parameters, as the registry property
// IO80211InterfaceRoamParams carries them.
struct RoamParams {
    uint32_t profile = 0;
    bool multiAP = false;
    bool offset = false; // the eager profile: roam now when something is better
};

// Largest ANQP answer of one network (the answer buffer size of event 57).
inline constexpr uint32_t kMaxGasAnswer = 4096;

class Driver {
public:
    explicit Driver(Environment env);

    // One interface control call. `segments[0]` is the record's buffer,
    // further segments the nested buffers (protocol.h). Returns 0 or the
    // error the caller gets; answers are written in place.
    int32_t interfaceControl(uint32_t command, Request& request, std::vector<Bytes>& segments, double now);

    // Interface list entries, each name twice (link and inet entries).
    std::vector<InterfaceAddress> interfaceAddresses() const;
    // The interfaces associated with an access point now, in order.
    std::vector<std::string> associatedInterfaces() const;
    int mediaStatus(std::string_view name, uint32_t* media) const;
    int linkAddress(std::string_view name, MacAddress* mac) const;

    // A line of the control socket; the answer line.
    std::string control(std::string_view line, double now);

    // New roam parameters for an interface; false for an unknown one. An
    // offset newly set while associated roams to a clearly better access
    // point of the network, or reports with a roam status that it cannot.
    bool setRoamParams(std::string_view ifname, const RoamParams& params, double now);

    // Runs what is due by `now`; the next time something is due (or nothing).
    void advance(double now);
    std::optional<double> nextDeadline() const;
    // Kernel event messages raised so far, oldest first.
    std::vector<Bytes> takeEvents();

    // The controller's statistics channels (controller_stats.h).
    ControllerStats& stats() { return stats_; }
    const ControllerStats& stats() const { return stats_; }
    // The interface's join-attempt history as request 248 answers it: the
    // serialised property-list text of an array of event dictionaries
    // ("JA_ACTION", "JA_STATUS", "JA_REASON", "JA_MTIME", "JA_TIMES",
    // "JA_TIMEUS"), oldest first. Empty for an unknown interface.
    std::string associationHistory(std::string_view ifname) const;

private:
    struct VirtualInterface {
        std::string name;
        MacAddress mac{};
        uint32_t role = 0;
    };
    struct GasAnswer {
        uint16_t channel = 0;
        uint16_t status = 0;
        MacAddress bssid{};
        Bytes data;
    };
    struct JoinEvent {
        std::string action;
        uint32_t status = 0;
        uint32_t reason = 0;
        double time = 0;
    };
    static constexpr size_t kMaxJoinEvents = 16;
    struct RoamCandidate {
        size_t accessPoint = 0;
        int rssi = 0; // at the roam scan
    };
    struct Interface {
        InterfaceConfig config;
        std::vector<uint32_t> power;   // per chain
        std::map<uint32_t, uint32_t> integers;
        // Scan: records built when the scan is done; read one by one.
        bool scanRunning = false;
        // A read of the cached results (scan type 3) while a scan runs:
        // the last scan's records are readable, and the scan goes on.
        bool cachedRead = false;
        std::vector<Bytes> scanRecords;  // 152-byte records
        std::vector<Bytes> scanElements; // their element bytes
        size_t scanCursor = 0;
        uint64_t scanGeneration = 0;
        // Association.
        std::optional<size_t> associated; // access point index
        uint32_t assocResult = kAssocPending;
        uint64_t assocGeneration = 0;
        std::vector<uint8_t> desiredSSID;
        uint32_t authLower = 1, authUpper = 0;
        uint32_t channel = 1, channelFlags = 10;
        bool hostedRunning = false;
        std::vector<uint8_t> hostedSSID;
        uint32_t hostedMode = 0;
        std::vector<VirtualInterface> virtuals; // asked for with set 94
        // The hosted network's access point interface ("ap1"), there while
        // the hosted network runs. Like the virtual interfaces it is in the
        // interface address list and answers the virtual probe (get 96).
        std::optional<VirtualInterface> hostedInterface;
        std::vector<GasAnswer> gasAnswers;
        size_t gasCursor = 0;
        uint64_t gasGeneration = 0;
        std::vector<MacAddress> rangingPeers;
        // The last background-scan request: its SSIDs in order, BSSID
        // count and cache setting; 0 requests until one is given.
        uint32_t bgScanRequests = 0;
        std::vector<std::string> bgScanSSIDs;
        uint32_t bgScanBSSIDs = 0;
        uint32_t bgScanCache = 0;
        // The last deauthentication the interface had: reason and sender.
        uint32_t deauthReason = 0;
        MacAddress deauthBSSID{};
        // The Pairlane synchronisation state last set on a virtual interface
        // (what the session's sync schedule reports).
        uint32_t pairlaneSyncState = 0;
        // Roaming: the parameters last set, the last roam scan (while the
        // signal is below the roam trigger) and the last roam's status.
        RoamParams roamParams;
        bool roamParamsRead = false; // set once the registry entry's parameters were taken
        uint32_t roamScans = 0;
        double roamScanTime = 0;
        int roamScanRssi = 0;
        std::vector<RoamCandidate> roamCache;
        uint32_t lastRoamStatus = 0;
        // Chip resets (request 239) and roam requests (107) the host sent,
        // shown by the status command.
        uint32_t chipResets = 0;
        uint32_t roamRequests = 0;
        // Join attempts, oldest first (the newest kMaxJoinEvents).
        std::vector<JoinEvent> joinHistory;
    };
    struct Failure {
        uint32_t count = 0;
        int32_t code = 0;
        std::optional<uint32_t> request;
    };
    // Events a test has the driver lose (a completion that never comes).
    struct Loss {
        std::string interfaceName;
        uint32_t event = 0;
        uint32_t count = 0;
    };
    struct Timer {
        double due;
        uint64_t order;
        std::function<void(double)> run;
    };

    Interface* find(std::string_view name, bool* isVirtual = nullptr);
    // The virtual interface of that name on `i` (either kind), or null.
    static const VirtualInterface* findVirtual(const Interface& i, std::string_view name);
    void startHostedInterface(Interface& i);
    void stopHosting(Interface& i);
    bool powered(const Interface& i) const;
    int32_t get(Interface& i, bool isVirtual, Request& r, std::vector<Bytes>& seg, double now);
    // The answers of get, by group.
    struct GetCall;
    int32_t getInteger(GetCall& c);
    int32_t getVirtualInterface(GetCall& c);
    int32_t getInterfaceWord(GetCall& c);
    int32_t getLinkIdentity(GetCall& c);
    int32_t getRadioSettings(GetCall& c);
    int32_t getSignal(GetCall& c);
    int32_t getTables(GetCall& c);
    int32_t getScanAnswer(GetCall& c);
    int32_t getRangingResults(GetCall& c);
    int32_t getStatusText(GetCall& c);
    int32_t set(Interface& i, bool isVirtual, Request& r, std::vector<Bytes>& seg, double now);
    int32_t startScan(Interface& i, const Bytes& record, double now);
    int32_t associate(Interface& i, const Bytes& record, double now);
    int32_t startGas(Interface& i, const Bytes& record, double now);
    int32_t startRanging(Interface& i, const Bytes& record, double now);
    void linkDown(Interface& i, bool involuntary, uint32_t reason);
    void recordJoinEvent(Interface& i, std::string action, uint32_t status, uint32_t reason, double now);
    void scheduleLinkQuality(Interface& i, double at);
    Bytes linkReport(Interface& i, double now);
    void roamScan(Interface& i, int rssi, double now);
    void roamTo(Interface& i, size_t k, double now, uint32_t status);
    // `probe`: a probe response; `joined`: the network the station joined,
    // whose name it gave, so that a hidden one is named too.
    void fillScanRecord(const AccessPoint& ap, double now, bool probe, Bytes* record, Bytes* elements,
                        bool joined = false) const;
    void emit(const std::string& ifname, uint32_t event, const Bytes& payload);
    void after(double due, std::function<void(double)> run);

    Environment env_;
    std::vector<Interface> interfaces_;
    std::vector<Failure> failures_;
    std::vector<Loss> losses_;
    std::vector<Timer> timers_;
    uint64_t timerOrder_ = 0;
    std::vector<Bytes> events_;
    uint32_t messageId_ = 0;
    uint32_t virtualCounter_ = 0;
    ControllerStats stats_;
    // Peer-link service requests kept and service event data handed out
    // (request 120; control commands peer-services and peer-event).
    PeerServices peerServices_;
    // The latest time the caller passed.
    double now_ = 0;
};

} // namespace tessel::wifidriver
