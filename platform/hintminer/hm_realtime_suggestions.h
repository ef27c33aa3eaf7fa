// HintMiner stand-in: the contacts and calendar events that content
// analysis finds in a message, and the suggestions service through which
// the mail application confirms or rejects them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/calendarpanels/cal_event_store.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hintminer/hm_mail_harvesting.h"
#include "platform/primlib/error.h"
#include "platform/primlib/object.h"

namespace tessel::hintminer {

inline constexpr const char* kHMErrorDomain = "com.corvex.hintminer";
// The service is not running (no suggestions daemon on this system).
inline constexpr int64_t kHMErrorServiceUnavailable = 1;

// A person found in a message.
struct HMContactName {
    std::string fullName;
};
struct HMEmailAddress {
    std::string emailAddress;
};
struct HMPhone {
    std::string phoneNumber;
    std::string localizedLabel;
};
struct HMPostalAddress {
    std::string address;
    std::string localizedLabel;
};
struct HMContact {
    HMContactName name;
    std::vector<HMEmailAddress> emailAddresses;
    std::vector<HMPhone> phones;
    std::vector<HMPostalAddress> postalAddresses;
};

enum HMRealtimeContactState : int64_t { kHMRealtimeContactNew = 1, kHMRealtimeContactUpdate = 2 };

class HMRealtimeContact final : public prim::Object {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static prim::Ref<HMRealtimeContact> make(int64_t state, HMContact contact, std::string cnContactIdentifier = {});

    int64_t state() const { return state_; }
    const HMContact& contact() const { return contact_; }
    // The address-book contact an update refers to.
    const std::string& cnContactIdentifier() const { return cnContactIdentifier_; }
    std::string description() const override;

private:
    HMRealtimeContact(int64_t state, HMContact contact, std::string identifier)
        : state_(state), contact_(std::move(contact)), cnContactIdentifier_(std::move(identifier)) {}
    int64_t state_;
    HMContact contact_;
    std::string cnContactIdentifier_;
};

// An event found in a message.
class HMEvent : public std::enable_shared_from_this<HMEvent> {
public:
    std::string title;
    std::string location;
    int64_t start = 0; // seconds since 1970
    int64_t end = 0;
    // The zone-database name of the zone the start was written in; none
    // when the message gave none.
    std::optional<std::string> startTimeZone;
    bool isAllDay = false;

    // Geocoding of the location. There is no geocoder on this system: the
    // callback is never called unless one is installed (tests), so callers
    // must not wait for it without a limit. The callback may arrive on any
    // thread.
    using GeocodeCallback = std::function<void(std::shared_ptr<const HMEvent>)>;
    using Geocoder = std::function<void(std::shared_ptr<const HMEvent> event, GeocodeCallback callback)>;
    static void setGeocoderForTesting(Geocoder geocoder);
    bool isGeocodeCandidate() const { return !location.empty(); }
    void geocodeWithCallback(GeocodeCallback callback) const;

    // A new calendar event of this one (a new unique id), and this one's
    // fields written over a stored event.
    calendar::CalEvent toCLDEventWithStore(const calendar::CalEventStore& store) const;
    void mergeIntoCLDEventWithStore(calendar::CalEvent& event, const calendar::CalEventStore& store) const;
};
using HMEventRef = std::shared_ptr<const HMEvent>;

enum HMRealtimeEventState : int64_t {
    kHMRealtimeEventNew = 1,
    kHMRealtimeEventChanged = 2,
    kHMRealtimeEventCancelled = 3,
    kHMRealtimeEventDuplicate = 4,
    kHMRealtimeEventNearDuplicate = 5,
};

class HMRealtimeEvent final : public prim::Object {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static prim::Ref<HMRealtimeEvent> make(int64_t state, HMEventRef event, std::string eventIdentifier = {});

    int64_t state() const { return state_; }
    const HMEventRef& event() const { return event_; }
    // The stored calendar event it refers to (its unique id).
    const std::string& eventIdentifier() const { return eventIdentifier_; }
    std::string description() const override;

private:
    HMRealtimeEvent(int64_t state, HMEventRef event, std::string identifier)
        : state_(state), event_(std::move(event)), eventIdentifier_(std::move(identifier)) {}
    int64_t state_;
    HMEventRef event_;
    std::string eventIdentifier_;
};

// The suggestions service of mail. Decisions are kept by the process (the
// harvesting side reads them to stop offering what was settled). Completions
// run on a global queue, with an error or none.
class HMSuggestionsService {
public:
    static HMSuggestionsService& serviceForMail();
    using Completion = std::function<void(prim::Ref<prim::Error>)>;

    void confirmContactWithCompletion(const prim::Ref<HMRealtimeContact>& contact, Completion completion);
    void rejectContactWithCompletion(const prim::Ref<HMRealtimeContact>& contact, Completion completion);
    void confirmEventWithCompletion(const prim::Ref<HMRealtimeEvent>& event, Completion completion);
    void rejectEventWithCompletion(const prim::Ref<HMRealtimeEvent>& event, Completion completion);

    enum class Decision { ConfirmedContact, RejectedContact, ConfirmedEvent, RejectedEvent };
    struct Record {
        Decision decision;
        prim::Ref<prim::Object> suggestion;
    };
    std::vector<Record> decisions() const;
    // Tests: with an error set, every request fails with it and is not kept.
    void setFailureForTesting(prim::Ref<prim::Error> error);
    void resetForTesting();

    // ---- Harvesting mail (hm_mail_harvesting.cpp) -------------------------
    // Whether the service harvests mail on this device (yes, unless a test
    // says otherwise).
    static bool isHarvestingSupported();
    using KeysCompletion = std::function<void(std::vector<prim::Ref<HMFullDownloadKey>>, prim::Ref<prim::Error>)>;
    using LostCompletion = std::function<void(std::vector<prim::Ref<HMLostMessage>>, prim::Ref<prim::Error>)>;
    // At most `limit` of the full-download requests not yet resolved,
    // oldest first; a request stays until it is resolved.
    void fullDownloadRequestBatch(size_t limit, KeysCompletion completion);
    void resolveFullDownloadRequests(const std::vector<prim::Ref<HMFullDownloadKey>>& keys, Completion completion);
    // The messages it lost sight of since it last asked; each is handed
    // out once.
    void messagesToRefreshWithCompletion(LostCompletion completion);
    void reportMessagesFoundLost(const std::vector<prim::Ref<HMLostMessage>>& found,
                                 const std::vector<prim::Ref<HMLostMessage>>& lost, Completion completion);

    // Tests: what the service wants and what came back. Completions run on
    // a global queue, after the answer delay when one is set.
    static void setHarvestingSupportedForTesting(bool supported);
    // Queues the requests and posts kHMFullDownloadRequestedNotification.
    void requestFullDownloadsForTesting(const std::vector<prim::Ref<HMFullDownloadKey>>& keys);
    void loseMessagesForTesting(const std::vector<prim::Ref<HMLostMessage>>& records);
    void setAnswerDelayForTesting(dispatch::Duration delay);
    struct HarvestingCall {
        enum class Kind { Batch, Resolve, MessagesToRefresh, Report } kind;
        std::vector<prim::Ref<HMMailMessageRecord>> records; // handed out, resolved, or found
        std::vector<prim::Ref<HMMailMessageRecord>> lost;    // of a report
    };
    // Every harvesting call the service answered, in order.
    std::vector<HarvestingCall> harvestingCalls() const;
    size_t pendingFullDownloadRequestCount() const;
    void resetHarvestingForTesting();

private:
    void decide(Decision decision, prim::Ref<prim::Object> suggestion, Completion completion);
    void answer(std::function<void()> deliver);
    mutable std::mutex mutex_;
    std::vector<Record> decisions_;
    prim::Ref<prim::Error> failure_;
    std::vector<prim::Ref<HMFullDownloadKey>> fullDownloadRequests_;
    std::vector<prim::Ref<HMLostMessage>> lostMessages_;
    std::vector<HarvestingCall> harvestingCalls_;
    dispatch::Duration answerDelay_{};
};

} // namespace tessel::hintminer
