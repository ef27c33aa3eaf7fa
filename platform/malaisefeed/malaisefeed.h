// MalaiseAnalytics and MalaiseFeed stand-in: the network-performance feed
// that describes networks by scorecards. A historical scorecard carries a
// network's cumulative counters (identified by "SSID-BSSID"); the instant
// scorecard describes the current attachments. Here the scorecards are
// what a test or tool published in a file under TESSEL_ROOT, so another
// process (the Wi-Fi daemon) reads them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::malaisefeed {

inline constexpr const char* kMalaiseAnalyticsServiceEndpoint = "com.corvex.malaise.analytics";
// Option keys and the value that names the current attachments.
inline constexpr const char* kMalaiseAnalyticsServiceNetworkAttachmentInstant = "instant";
inline constexpr const char* kMalaiseAnalyticsServiceNetworkAttachmentHistorical = "historical";
inline constexpr const char* kMalaiseAnalyticsServiceNetworkAttachmentCurrent = "current";
inline constexpr const char* kMalaiseFeedErrorDomain = "com.corvex.malaise.feed";
// Error codes of a reply.
inline constexpr int64_t kMalaiseFeedErrorNoScorecard = 1; // nothing known for the query
inline constexpr int64_t kMalaiseFeedErrorBadRequest = 2;  // unknown kind or options

// The connection to the analytics service.
class AnalyticsWorkspace {
public:
    // Null while the service is missing.
    static std::shared_ptr<AnalyticsWorkspace> initWorkspaceWithService(const std::string& endpoint);
    const std::string& endpoint() const { return endpoint_; }

private:
    explicit AnalyticsWorkspace(std::string endpoint) : endpoint_(std::move(endpoint)) {}
    std::string endpoint_;
};

class NetworkPerformanceFeed {
public:
    using Reply = std::function<void(const prim::Dictionary* scorecard, const prim::Error* error)>;
    // Null without a workspace.
    static std::shared_ptr<NetworkPerformanceFeed> initWithWorkspace(std::shared_ptr<AnalyticsWorkspace> workspace);
    // The queue replies run on (a global queue until set).
    void setQueue(dispatch::QueuePtr queue);
    // Kind 1 is the full scorecard. Options: {instant: current} for the
    // instant scorecard ({"instant": [entry, ...]}), {historical: query}
    // for the networks whose identifier is the query ({"historical":
    // [scorecard]}). The reply runs once, later, on the feed's queue.
    void fullScorecardForOptionsReply(int64_t kind, const prim::Dictionary* options, Reply reply);

private:
    NetworkPerformanceFeed() = default;
    std::shared_ptr<AnalyticsWorkspace> workspace_;
    dispatch::QueuePtr queue_;
};

// ---- The service's side, for tests and tools -------------------------------------------
// <TESSEL_ROOT>/var/malaise/feed/scorecards.plist:
//   {"historical": {identifier: scorecard}, "instant": [entry, ...]}
std::filesystem::path scorecardsPath();
// Publishes (or, with null, removes) the historical scorecard of one network.
bool setHistoricalScorecard(const std::string& identifier, const prim::Dictionary* scorecard);
// Publishes the instant entries (null: no attachment).
bool setInstantScorecard(const prim::Array* entries);
void clearScorecards();
// In-process switches: no service (no workspace can be made), and a delay
// before each reply.
void setServiceAvailableForTesting(bool available);
void setReplyDelayForTesting(std::chrono::milliseconds delay);
// Queries answered since start, in-process.
uint64_t queryCountForTesting();

} // namespace tessel::malaisefeed
