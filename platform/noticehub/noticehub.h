// NoticeHub stand-in: the notification server. Data providers register by
// service name, publish notifications (requests) and answer the hub's
// questions: which notifications exist, what the user cleared, how their
// section looks, what a tapped action does. The hub `noticehubd` (one per
// TESSEL_ROOT) holds what shows; a tool or a test plays the user through
// the functions at the end of this header.
//
//   auto connection = noticehub::NHDataProviderConnection::create("com.corvex.quillon.bulletindataprovider", queue);
//   auto proxy = connection->addDataProvider(provider); // provider: std::shared_ptr<NHRemoteDataProvider>
//   proxy->reloadDefaultSectionInfo();
//   proxy->addBulletinInterrupt(request, true);
//
// Every call of the hub reaches the provider on the connection's queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/notifysettings/notifysettings.h"
#include "platform/primlib/values.h"
#include "platform/ringtoneshelf/ringtoneshelf.h"

namespace tessel::noticehub {

using Clock = std::chrono::system_clock;

// ---- Values -------------------------------------------------------------------------

struct NHColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const NHColor&) const = default;
};

struct NHImage {
    std::string name;
    bool operator==(const NHImage&) const = default;
};

// Text-size categories of accessory icon images.
inline constexpr const char* kNHTextSizeCategories[] = {"XS", "S", "M", "L", "XL", "XXL", "XXXL"};

struct NHAccessoryIcon {
    std::map<std::string, NHImage> imagesByTextSizeCategory;
    bool operator==(const NHAccessoryIcon&) const = default;
};

struct NHAppearance {
    std::string title;
    std::optional<NHColor> titleColor;
    std::optional<NHColor> fillColor;
    int64_t style = 0;
    bool operator==(const NHAppearance&) const = default;
};

// An action: a quick action with an identifier and an appearance, or a
// launch action (an URL the hub opens when the notification is tapped).
struct NHAction {
    std::string identifier;
    bool authenticationRequired = false;
    int64_t activationMode = 0;
    std::optional<NHAppearance> appearance;
    std::string launchURL;
    bool operator==(const NHAction&) const = default;
    static NHAction launchAction(std::string url) {
        NHAction a;
        a.launchURL = std::move(url);
        return a;
    }
};

struct NHContent {
    std::string title;
    std::string subtitle;
    std::string message;
    bool operator==(const NHContent&) const = default;
};

struct NHSound {
    ringtoneshelf::ToneAlertConfiguration toneAlertConfiguration;
    bool operator==(const NHSound&) const = default;
    static NHSound withToneAlertConfiguration(ringtoneshelf::ToneAlertConfiguration c) { return NHSound{std::move(c)}; }
};

// Action layouts of supplementary actions.
inline constexpr int64_t kNHActionLayoutDefault = 0;
inline constexpr int64_t kNHActionLayoutMinimal = 1;

struct NHBulletinRequest {
    prim::Ref<prim::Dictionary> context = prim::Dictionary::make();
    std::string recordID;
    std::string publisherBulletinID;
    std::string dismissalID;
    std::string sectionID;
    int64_t sectionSubtype = 0;
    std::vector<std::string> subsectionIDs;
    std::string categoryID;
    std::set<std::string> alertSuppressionContexts;
    bool showsUnreadIndicator = false;
    bool usesExternalSync = false;
    std::optional<NHAccessoryIcon> accessoryIcon;
    std::string title;
    std::string subtitle;
    Clock::time_point date{};
    std::optional<std::string> message;
    bool loading = false;
    std::optional<NHAction> defaultAction;
    std::optional<NHContent> modalAlertContent;
    std::map<int64_t, std::vector<NHAction>> supplementaryActionsByLayout;
    std::vector<std::string> peopleIDs;
    std::string threadID;
    std::string summaryArgument;
    std::optional<NHSound> sound;

    void setContextValue(const std::string& key, prim::ValueArg value) { context->set(key, std::move(value)); }
    void setSupplementaryActionsForLayout(std::vector<NHAction> actions, int64_t layout) {
        supplementaryActionsByLayout[layout] = std::move(actions);
    }
    bool operator==(const NHBulletinRequest& other) const;
};

// Action types of a response: the notification itself was tapped, or one
// of its supplementary (quick) actions.
inline constexpr int64_t kNHActionTypeDefault = 1;
inline constexpr int64_t kNHActionTypeSupplementary = 7;

struct NHActionResponse {
    int64_t actionType = 0;
    std::string actionID;
    std::string bulletinRecordID;
    std::string sectionID;
    prim::Ref<prim::Dictionary> context = prim::Dictionary::make();
};

struct NHSortDescriptor {
    std::string key;
    bool ascending = true;
    bool operator==(const NHSortDescriptor&) const = default;
};

struct NHBulletinRequestParameters {
    std::optional<Clock::time_point> sinceDate;
    uint64_t maximumCount = 0;
    int64_t publisherDestination = 0;
    std::set<std::string> enabledSectionIDs;
};
// Where the hub wants notifications for: its lists.
inline constexpr int64_t kNHPublisherDestinationList = 2;

struct NHSubtypeParameters {
    std::string unlockActionLabel;
    std::string fullUnlockActionLabel;
    bool preservesUnlockActionCase = false;
    std::string missedBannerDescriptionFormat;
    std::string hiddenPreviewsBodyPlaceholder;
    int64_t privacySettings = 0;
    std::string summaryFormat;
    bool operator==(const NHSubtypeParameters&) const = default;
};

struct NHSectionParameters {
    int64_t messageNumberOfLines = 0;
    NHSubtypeParameters defaultSubtypeParameters;
    std::map<int64_t, NHSubtypeParameters> subtypeParameters;
    bool operator==(const NHSectionParameters&) const = default;
};

// Section and subsection settings are those of platform/notifysettings.
using NHSectionInfo = notifysettings::SectionInfo;
using NHSubsectionInfo = notifysettings::Subsection;
// Section info types: a section, a subsection.
inline constexpr int64_t kNHSectionInfoTypeSection = 0;
inline constexpr int64_t kNHSectionInfoTypeSubsection = 2;
NHSectionInfo defaultSectionInfoForType(int64_t type, std::string sectionID);
NHSubsectionInfo defaultSubsectionInfo(std::string subsectionID);

// ---- The provider's side --------------------------------------------------------------

// What a data provider answers. Every call comes on the connection's queue.
class NHRemoteDataProvider {
public:
    virtual ~NHRemoteDataProvider() = default;
    virtual std::string sectionIdentifier() = 0;
    virtual std::string universalSectionIdentifier() { return {}; }
    virtual NHSectionParameters sectionParameters() = 0;
    virtual NHSectionInfo defaultSectionInfo() = 0;
    virtual std::vector<NHSubsectionInfo> defaultSubsectionInfos() = 0;
    virtual std::optional<std::string> displayNameForSubsectionID(const std::string& subsectionID) = 0;
    // Changes `newInfo` in place; true when anything was migrated.
    virtual bool migrateSectionInfoOldSectionInfo(NHSectionInfo& newInfo, const NHSectionInfo& oldInfo) = 0;
    virtual std::vector<NHBulletinRequest> bulletinsWithRequestParametersLastCleared(
        const NHBulletinRequestParameters& parameters, const prim::Ref<prim::Dictionary>& lastCleared) = 0;
    virtual prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(
        const prim::Ref<prim::Dictionary>& lastCleared) = 0;
    virtual prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        Clock::time_point from, Clock::time_point to, const prim::Ref<prim::Dictionary>& lastCleared) = 0;
    virtual prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(
        const std::vector<NHBulletinRequest>& bulletins, const prim::Ref<prim::Dictionary>& lastCleared) = 0;
    virtual void handleBulletinActionResponse(const NHActionResponse& response) = 0;
    virtual std::vector<NHSortDescriptor> sortDescriptors() { return {}; }
    virtual bool syncsBulletinDismissal() { return false; }
};

// A provider of `sectionID` with nothing to show: every question is answered
// with nothing, and the cleared info stays as it was. For a process that
// stands in for an application at the hub, or posts by hand.
class NHEmptyDataProvider final : public NHRemoteDataProvider {
public:
    explicit NHEmptyDataProvider(std::string sectionID) : sectionID_(std::move(sectionID)) {}
    std::string sectionIdentifier() override { return sectionID_; }
    NHSectionParameters sectionParameters() override { return {}; }
    NHSectionInfo defaultSectionInfo() override;
    std::vector<NHSubsectionInfo> defaultSubsectionInfos() override { return {}; }
    std::optional<std::string> displayNameForSubsectionID(const std::string&) override { return std::nullopt; }
    bool migrateSectionInfoOldSectionInfo(NHSectionInfo&, const NHSectionInfo&) override { return false; }
    std::vector<NHBulletinRequest> bulletinsWithRequestParametersLastCleared(const NHBulletinRequestParameters&,
                                                                             const prim::Ref<prim::Dictionary>&) override {
        return {};
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(
        const prim::Ref<prim::Dictionary>& lastCleared) override {
        return lastCleared;
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        Clock::time_point, Clock::time_point, const prim::Ref<prim::Dictionary>& lastCleared) override {
        return lastCleared;
    }
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(const std::vector<NHBulletinRequest>&,
                                                                      const prim::Ref<prim::Dictionary>& lastCleared) override {
        return lastCleared;
    }
    void handleBulletinActionResponse(const NHActionResponse&) override {}

private:
    std::string sectionID_;
};

// Runs with the cleared info the hub holds (null when it holds none) and
// returns what the hub is to hold from then on.
using NHClearedInfoHandler = std::function<prim::Ref<prim::Dictionary>(const prim::Ref<prim::Dictionary>& stored)>;

// The provider's handle at the hub. Calls are sent in order; while the hub
// is away they wait and go once the provider is registered again.
class NHDataProviderProxy {
public:
    virtual ~NHDataProviderProxy() = default;
    virtual void reloadDefaultSectionInfo() = 0;
    virtual void invalidateBulletins() = 0;
    virtual void reloadSectionParameters() = 0;
    virtual void addBulletinInterrupt(const NHBulletinRequest& request, bool interrupt) = 0;
    virtual void modifyBulletin(const NHBulletinRequest& request) = 0;
    virtual void withdrawBulletinsWithRecordID(const std::string& recordID) = 0;
    virtual void updateClearedInfoWithHandler(NHClearedInfoHandler handler) = 0;
};

class NHDataProviderConnection {
public:
    // The hub calls the provider on `queue`. Starts the hub when none runs.
    static std::shared_ptr<NHDataProviderConnection> create(std::string serviceName, dispatch::QueuePtr queue);
    virtual ~NHDataProviderConnection() = default;
    // Registers the provider (held weakly) under the service name: a
    // provider registered under the same name before is replaced.
    virtual std::shared_ptr<NHDataProviderProxy> addDataProvider(std::shared_ptr<NHRemoteDataProvider> provider) = 0;
    // Ends the registration; the proxy's later calls are dropped.
    virtual void invalidate() = 0;
    virtual const std::string& serviceName() const = 0;
};

// ---- Watching settings -------------------------------------------------------------------

class NHObserver;
class NHObserverDelegate {
public:
    virtual ~NHObserverDelegate() = default;
    virtual void observerUpdateSectionInfo(NHObserver& observer, const NHSectionInfo& sectionInfo) = 0;
};

// Tells its delegate, on the callout queue, of every change of a section's
// settings; answers the settings of sections on request.
class NHObserver : public std::enable_shared_from_this<NHObserver> {
public:
    static std::shared_ptr<NHObserver> create(dispatch::QueuePtr queue, dispatch::QueuePtr calloutQueue);
    ~NHObserver();
    // Which kinds of change the observer wants; section settings are
    // delivered whatever the feed.
    void setObserverFeed(uint64_t feed) { feed_ = feed; }
    uint64_t observerFeed() const { return feed_; }
    void setDelegate(std::weak_ptr<NHObserverDelegate> delegate);
    // The settings of those of `sectionIDs` that have any, on the callout queue.
    void getSectionInfoForSectionIDsWithCompletion(std::vector<std::string> sectionIDs,
                                                   std::function<void(std::vector<NHSectionInfo>)> completion);
    void invalidate();

private:
    NHObserver() = default;
    dispatch::QueuePtr queue_;
    dispatch::QueuePtr calloutQueue_;
    uint64_t feed_ = 0;
    std::mutex m_;
    std::weak_ptr<NHObserverDelegate> delegate_;
    std::unique_ptr<notifysettings::SectionWatch> watch_;
};

// ---- As the user --------------------------------------------------------------------------

enum NHStatus : int32_t {
    kNHOK = 0,
    kNHUnavailable = 1,         // no hub answers
    kNHNotAllowed = 2,          // only the user's side may list and act
    kNHUnknownBulletin = 3,
    kNHUnknownAction = 4,
    kNHProviderUnavailable = 5, // the notification's provider is not registered
    kNHInvalidRequest = 6,
};
const char* statusText(int32_t status);

struct ShownBulletin {
    uint64_t identifier = 0; // the hub's, for clearing and acting
    std::string serviceName;
    bool interrupted = false; // it alerted the user when it came
    NHBulletinRequest request;
};

// What shows, in each provider's sort order (newest first when it has none).
std::vector<ShownBulletin> copyShownBulletins(int32_t* status = nullptr);
// The user dismisses single notifications; the hub asks their providers for
// the new cleared info before it answers.
int32_t clearBulletins(const std::vector<uint64_t>& identifiers);
// Clears every notification of a section.
int32_t clearAllBulletins(const std::string& sectionID);
// Clears the notifications of a section dated within [from, to].
int32_t clearBulletinsInRange(const std::string& sectionID, Clock::time_point from, Clock::time_point to);
// Taps an action of a notification: a supplementary action by identifier,
// or the notification itself when `actionID` is empty. Answers once the
// provider has handled it.
int32_t performAction(uint64_t identifier, const std::string& actionID);
// What the hub keeps for a provider (null when nothing).
prim::Ref<prim::Dictionary> copyClearedInfo(const std::string& serviceName, int32_t* status = nullptr);
// The section parameters a provider gave last.
std::optional<NHSectionParameters> copySectionParameters(const std::string& serviceName, int32_t* status = nullptr);
// The names a provider gave its subsections, by subsection identifier.
std::map<std::string, std::string> copySubsectionDisplayNames(const std::string& serviceName, int32_t* status = nullptr);
// The URLs that tapped notifications opened, oldest first.
std::vector<std::string> copyOpenedURLs(int32_t* status = nullptr);
// Registered providers' service names.
std::vector<std::string> copyRegisteredProviders(int32_t* status = nullptr);
// The application on screen hands over the alert suppression contexts of
// what it shows: a notification of `sectionID` carrying one of them shows
// without alerting (no sound). An empty set ends it, as does the end of
// this process's connection to the hub. A hub that does not run is not
// started for it (kNHUnavailable).
int32_t setAlertSuppressionContexts(const std::string& sectionID, const std::set<std::string>& contexts);

// Names under runDir().
const char* hubSocketName();
const char* hubLockName();

} // namespace tessel::noticehub
