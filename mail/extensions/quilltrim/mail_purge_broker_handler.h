// Quilltrim, the mail application's cache-purge extension: PurgeBroker asks
// it how much of the mail data could go at an urgency and has it purge, and
// it passes each question to the application's storage service and waits
// for the answer before it replies.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "mail/extensions/common/pd_hopwire_service.h"
#include "platform/mailengine/support/mf_cancelation_token.h"
#include "platform/primlib/values.h"
#include "platform/purgebroker/purgebroker_extension.h"

namespace tessel::quillon {

inline constexpr const char* kMailPurgeBrokerServiceName = "com.corvex.quillon.PurgeBroker";

// PurgeBroker's urgencies.
enum MFPurgeBrokerUrgency : int32_t {
    kPurgeBrokerUrgencyUndefined = -1,
    kPurgeBrokerUrgencyNone = 0,
    kPurgeBrokerUrgencyLow = 1,
    kPurgeBrokerUrgencyMed = 2,
    kPurgeBrokerUrgencyHigh = 3,
    kPurgeBrokerUrgencySpecialCase = 4,
};

// An age that takes everything, whatever its date.
inline constexpr int64_t kMFPurgeAgeNoLimit = std::numeric_limits<int64_t>::max();

// "kPurgeBrokerUrgencyHigh" and the others; none for an urgency PurgeBroker
// does not define.
std::optional<std::string> MFPurgeBrokerUrgencyName(int32_t urgency);
// How many days old mail data must be to go at an urgency, for a purge now
// or a periodic one; kMFPurgeAgeNoLimit for -1, 0 and unknown urgencies.
int64_t MFPurgeAgeForUrgency(int32_t urgency, bool periodic);
// The cut-off: `now` (seconds since 1970) less `ageDays` calendar days in
// the current calendar. The no-limit age, or one the calendar cannot reach,
// is the earliest date there is, so that all data is old enough.
prim::Ref<prim::Date> MFPurgeCutoffDateForAge(int64_t ageDays, double now);
// The earliest date: 0001-01-01 00:00:00 UTC.
prim::Ref<prim::Date> MFPurgeDistantPast();

// A request's target: its "PURGE_BROKER_AMOUNT" when that is a whole
// number that fits 64 bits, else 0.
int64_t MFPurgeBrokerRequestTarget(const prim::Ref<prim::Dictionary>& request);
// The reply: the request's volume (or the default mount point when it names
// none, or names it with something other than a text) and the byte count.
prim::Ref<prim::Dictionary> MFPurgeBrokerReply(const prim::Ref<prim::Dictionary>& request, int64_t bytes);
// "%lld (%@)": the bytes and the bytes as a file listing shows them.
std::string MFPurgeBrokerByteText(int64_t bytes);

class MailPurgeBrokerHandler final : public purgebroker::PurgeBrokerExtensionRequestHandler {
public:
    MailPurgeBrokerHandler();
    ~MailPurgeBrokerHandler() override;

    const std::string& serviceName() const { return _serviceName; }
    const std::shared_ptr<mail::MFCancelationToken>& connectionErrorToken() const { return _connectionErrorToken; }

    // Registers the purge service with PurgeBroker.
    void beginRequestWithExtensionContext(const purgebroker::PurgeBrokerExtensionContext& context) override;

    // The callbacks' work; each blocks until the application answers or
    // the connection fails.
    prim::Ref<prim::Dictionary> purgeableReply(int32_t urgency, const prim::Ref<prim::Dictionary>& request);
    prim::Ref<prim::Dictionary> purgeReply(int32_t urgency, const prim::Ref<prim::Dictionary>& request);
    prim::Ref<prim::Dictionary> periodicPurgeReply(int32_t urgency, const prim::Ref<prim::Dictionary>& request);

    int64_t _purgeableSpaceForUrgency(int32_t urgency);
    int64_t _purgeSpaceWithUrgencyTarget(int32_t urgency, int64_t target);
    int64_t _periodicPurgeSpaceWithUrgencyTarget(int32_t urgency, int64_t target);
    int64_t _reclaimSpaceOlderThanTargetIsPeriodicPurge(int64_t ageDays, int64_t target, bool isPeriodicPurge);
    // A new proxy for the storage service on each call; the application is
    // not launched for it.
    postdesk::PDRemoteProxyRef storageService();

private:
    // A purge now or a periodic one: the urgency's age, logged before and after.
    int64_t purgeWithUrgency(int32_t urgency, int64_t target, bool periodic);
    // The application's byte count for one call, or 0 (logged with
    // `waitingFor`) when it fails or the connection does.
    int64_t askStorage(const std::string& selector, hopwire::Arguments arguments, const char* waitingFor);

    const std::string _serviceName;
    const std::shared_ptr<mail::MFCancelationToken> _connectionErrorToken;
};

} // namespace tessel::quillon
