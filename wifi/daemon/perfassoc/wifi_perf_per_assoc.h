// The per-association performance tracker: follows one Wi-Fi association
// at a time (network facts, link-quality averages, neighbouring access
// points, the first usable location, round-trip times and bytes while the
// user actively uses the device, and the network's scorecards from the
// performance feed at association and after it), and when it ends builds
// the end-of-association report for the connection-quality submitter.
//
// It exists only while the user consents to diagnostics submission and the
// daemon may use location: sharedInstance() is null otherwise, and every
// caller skips its call. Every change of state runs on the tracker's serial
// queue; callers never wait for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/foredeck/foredeck.h"
#include "platform/malaisefeed/malaisefeed.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiManager;
struct WiFiNetwork;
struct WiFiLocation;

// The largest finite single-precision float: "nothing seen yet" for the
// minimum (and, negated, for the maximum).
inline constexpr double kWiFiPerfMaxFloat = 3.4028234663852886e38;

inline constexpr const char* kWiFiPerfInteractionQueue = "com.corvex.skeind.malaisePerfPoint.interactionQ";
inline constexpr const char* kWiFiPerfReplyQueue = "com.corvex.skeind.malaisePerfPoint.malaiseReplyQ";
inline constexpr const char* kWiFiPerfUtilityQueue = "com.corvex.skeind.malaisePerfPoint.utilityConcurrentQueue";

// Installs the tracker's association-change observer in the device and the
// manager below it. Done when the program starts wherever this file is
// linked in; skeind calls it as well, so that a program linked statically
// keeps it.
void WiFiPerfPerAssocInstallHooks();

struct WiFiPerfPerAssoc final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiPerfPerAssoc() override;

    // ---- Entry points ----------------------------------------------------------------------
    // The tracker (a Get), or null without consent or location authorisation,
    // or when its creation failed.
    static WiFiPerfPerAssoc* sharedInstance();
    // The manager and the calling thread (the manager thread, whose run loop
    // must be running); called once at start-up.
    static void updateWiFiManagerRef(WiFiManager* manager);
    // The tracker copies the record; the caller keeps its own.
    void associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(bool associated, WiFiNetwork* network,
                                                                            uint32_t reason);
    // Inputs during an association (wifi_perf_per_assoc_inputs.cpp).
    void ingestLQMUpdate(const tessel::prim::Dictionary* report);
    // The reply runs exactly once, on the serial queue, also when nothing
    // was taken.
    void ingestScanResultsCurrentSSIDAndReply(tessel::prim::Array* results, tessel::prim::String* ssid,
                                              std::function<void()> reply);
    bool ingestLocationUpdateWithLatAndLonAndAccuracy(double latitude, double longitude, double accuracy);

    // ---- Creation ---------------------------------------------------------------------------
    static bool _isCollectionEnabled();
    // Null (the half-built object discarded) at the first failed step.
    static tessel::prim::Ref<WiFiPerfPerAssoc> _initPrivate();

    // ---- Association steps ------------------------------------------------------------------
    void _associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReasonNetworkNeedsCopy(
        bool associated, WiFiNetwork* network, uint32_t reason, bool needsCopy);
    void _getHistoricalScorecardForNetworkWithBSSIDSsidAndReply(
        const std::string& bssid, const std::string& ssid,
        std::function<void(tessel::prim::Ref<tessel::prim::Dictionary>)> reply);
    void _ingestCurrentNetwork(WiFiNetwork* network);
    void _updateNetworkOnMasterThread(WiFiNetwork* network);
    static bool _networkSuitableForCollection(WiFiNetwork* network);
    void _calculateTimes();
    // Seconds since 1970 of `t` rounded to the nearest multiple of `hours`
    // in the local calendar.
    static double _roundTimeIntervalToNearestNumberOfHours(double t, int hours);

    // ---- Inputs (wifi_perf_per_assoc_inputs.cpp) ----------------------------------------------
    void _fbsDisplayLayoutHandler(const tessel::foredeck::DisplayLayout* layout);
    void _handleLockStateChange();
    void _handleDisplayStateChange();
    void _beginActiveUsage();
    void _endActiveUsage();
    void _accumulateActiveUsageWithScorecard(const tessel::prim::Dictionary* scorecard);
    void _beginPollingForInstantaenousScorecards();
    void _stopPollingForInstantaneousScorecards();
    void _pollInstantaenousAndUpdateValues();
    void _locationUpdateNotificationHandler(const WiFiLocation* location);

    // ---- End of association (wifi_perf_assoc_report.cpp) -------------------------------------
    void _didDisassocWithEndScorecardConnectedSSID(const tessel::prim::Dictionary* endScorecard,
                                                   const std::string& connectedSSID);
    static tessel::prim::Ref<tessel::prim::Dictionary> _deltaStartScorecardFromEndScorecard(
        const tessel::prim::Dictionary* start, const tessel::prim::Dictionary* end);
    static uint64_t _roundByteCount(uint64_t bytes);
    static uint64_t _roundPacketCount(uint64_t packets);
    static uint64_t _getSingleSigFigForValue(uint64_t value);

    // Runs `op` on the manager thread through a synchronous step on the
    // main queue and waits for it; false (nothing run) without the manager
    // reference and thread.
    static bool performOnManagerThread(const std::function<void(WiFiManager*)>& op);

    // ---- State (the serial queue's, unless atomic) ---------------------------------------------
    tessel::dispatch::QueuePtr wifiPPASerialQ;
    tessel::dispatch::QueuePtr malaiseReplyQueue;
    tessel::dispatch::QueuePtr utilityConcurrent;
    std::shared_ptr<tessel::malaisefeed::AnalyticsWorkspace> analyticsWorkspace;
    std::shared_ptr<tessel::malaisefeed::NetworkPerformanceFeed> perfFeed;
    std::shared_ptr<tessel::foredeck::DisplayLayoutMonitor> displayLayoutMonitor;
    uint64_t locationObserver = 0;
    tessel::prim::Ref<WiFiLocation> lastLocation;
    int32_t lockStateToken = -1;
    int32_t displayStateToken = -1;
    std::atomic<bool> initialized{false};
    // The shared instance keeps a process transaction open for its life.
    bool holdsTransaction = false;
    std::atomic<bool> deviceUnderActiveUse{false};
    std::atomic<bool> activeUseBeingTracked{false};
    uint64_t bytesInAtBeginActiveUsageSession = 0;
    uint64_t bytesOutAtBeginActiveUsageSession = 0;
    uint64_t bytesInTotalActiveUsageSession = 0;
    uint64_t bytesOutTotalActiveUsageSession = 0;
    uint64_t lastBytesInSample = 0;
    uint64_t lastBytesOutSample = 0;
    double rttMinActiveSession = kWiFiPerfMaxFloat;
    double rttMinAtBeginActiveSession = 0;
    double rttAverageActiveSession = 0;
    double rttAverageAtBeginActiveSession = 0;
    double rttVarianceActiveSession = -kWiFiPerfMaxFloat;
    double rttVarianceAtBeginActiveSession = 0;
    double rttVarianceAsPolledViaInstantaneousScorecard = 0;
    double rttAverageAsPolledViaInstantaneousScorecard = 0;
    std::optional<std::string> bssidAtPollingStart;
    std::atomic<bool> deviceIsAssociated{false};
    // Written on the utility queue before the serial queue's step.
    std::optional<std::string> connectedBSSID;
    std::optional<std::string> connectedSSID;
    std::optional<std::string> bssidOfNetworkForLastReceivedAssocIndication;
    uint64_t assocReason = 0;
    uint64_t disAssocReason = 0;
    double epochAtAssoc = 0;
    tessel::prim::Ref<tessel::prim::Dictionary> historicalScorecardAtAssoc;
    tessel::prim::Ref<WiFiNetwork> lastIngestedNetRef;
    uint64_t securityType = 0;
    uint64_t captiveFlag = 0;
    uint64_t colocatedState = 0;
    uint64_t isHS2 = 0;
    uint64_t band = 0;
    int64_t channel = 0;
    uint64_t channelWidth = 0;
    uint64_t phyMode = 0;
    bool wasCaptive = false;
    bool assocIsToCorvexPH = false;
    bool assocIsToNoMap = false;
    int32_t networkType = 0;
    int32_t networkOriginator = 0;
    bool isEdgeBSS = false;
    int64_t ccaAverage = 0;
    int64_t rssiAverage = 0;
    int64_t snrAverage = 0;
    tessel::prim::Ref<tessel::prim::Array> scanResults;
    std::atomic<double> bestLatitudeReading{0};
    std::atomic<double> bestLongitudeReading{0};
    double accuracyOfBestReading = kWiFiPerfMaxFloat;
    uint64_t timeOfDay = 0;
    uint64_t associatedTime = 0;

    // Pending steps: the 10-second disassociation window, the association
    // retry and the scheduled poll (a cancelled one does nothing when it fires).
    bool disassocActionPending = false;
    std::shared_ptr<std::atomic<bool>> pendingAssocRetry;
    std::shared_ptr<std::atomic<bool>> scheduledPoll;

    // ---- For tests ---------------------------------------------------------------------------
    struct Timing {
        std::chrono::milliseconds disassocDelay{10000};
        std::chrono::milliseconds assocRetry{2000};
        std::chrono::milliseconds pollInterval{300000};
        std::chrono::milliseconds feedWait{6000};
    };
    static void setTimingForTesting(const Timing& timing);
    static Timing timing();
    // Seconds since 1970 of "now" (null restores the real clock).
    static void setClockForTesting(std::function<double()> clock);
    static double now();
    // The report handed over (null restores the connection-quality submitter).
    static void setReportSinkForTesting(std::function<void(const tessel::prim::Dictionary*)> sink);
    // Forgets the shared instance and the cached consent, so that a test
    // decides them again.
    static void resetSharedForTesting();
    // Waits until every step queued so far on the serial queue has run.
    void settleForTesting();

    // The ingest operations called so far (what the callers handed over).
    std::atomic<int64_t> ingestedScans{0};
    std::atomic<int64_t> ingestedLQMUpdates{0};

private:
    WiFiPerfPerAssoc() = default;
    friend struct WiFiPerfPerAssocAccess;
    // Asks the feed for the instant scorecard and waits up to the feed wait;
    // `reply` runs on the serial queue (also when it comes late).
    void requestInstantScorecard(const char* timeoutMessage,
                                 std::function<void(tessel::prim::Ref<tessel::prim::Dictionary>, bool failed)> reply);
    void associationStep(bool associated, uint64_t reason, tessel::prim::Ref<WiFiNetwork> network,
                         std::optional<std::string> bssid, std::string ssid);
    void scheduleAssocRetry(uint32_t reason, tessel::prim::Ref<WiFiNetwork> network);
};

// The first entry under "instant" of an instant scorecard, or null.
const tessel::prim::Dictionary* WiFiPerfInstantEntry(const tessel::prim::Dictionary* scorecard);
// Values of a scorecard or input dictionary: 0 when absent or not a number.
int64_t WiFiPerfIntValue(const tessel::prim::Dictionary* d, std::string_view key);
uint64_t WiFiPerfUIntValue(const tessel::prim::Dictionary* d, std::string_view key);
double WiFiPerfDoubleValue(const tessel::prim::Dictionary* d, std::string_view key);
