/*
 * Turns PurgeBroker's callbacks into blocking calls on the application's storage service. An
 * urgency is looked up in a table to get an age in days, the age becomes a cut-off date, and the
 * date goes out with the request's target; an estimate skips these steps and sends no arguments.
 * Both kinds of call meet in askStorage, which waits on a future and turns a failure into 0 bytes
 * plus a log line. The handler's calls share one cancellation token: the first connection error
 * cancels it, and waits begun later on the same handler end as well.
 */
#include "mail/extensions/quilltrim/mail_purge_broker_handler.h"

#include <cinttypes>

#include "platform/foundation/gnd_byte_count_formatter.h"
#include "platform/foundation/gnd_calendar.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/mailengine/support/mf_future.h"
#include "platform/postdesk/postdesk.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/purgebroker/purgebroker.h"

namespace tessel::quillon {

namespace {

// Built on first use, which C++ makes thread-safe, so callers need not care about the order in
// which static objects are set up.
const log::Logger& logger() {
    static const log::Logger l("com.corvex.quillon", "Quilltrim");
    return l;
}

// Both ages are in days; purgeAge serves a purge now, periodicPurgeAge a periodic one.
struct UrgencyRow {
    int32_t urgency;
    const char* name;
    int64_t purgeAge;
    int64_t periodicPurgeAge;
};

// From Low to SpecialCase the ages fall as the urgency rises, so more recent mail becomes
// eligible, and the periodic age is the longer of the two in each of these rows. The order of rows
// does not matter: rowFor compares values, since an urgency of -1 could not serve as an index.
constexpr UrgencyRow kUrgencies[] = {
    {kPurgeBrokerUrgencyUndefined, "kPurgeBrokerUrgencyUndefined", kMFPurgeAgeNoLimit, kMFPurgeAgeNoLimit},
    {kPurgeBrokerUrgencyNone, "kPurgeBrokerUrgencyNone", kMFPurgeAgeNoLimit, kMFPurgeAgeNoLimit},
    {kPurgeBrokerUrgencyLow, "kPurgeBrokerUrgencyLow", 30, 365},
    {kPurgeBrokerUrgencyMed, "kPurgeBrokerUrgencyMed", 14, 180},
    {kPurgeBrokerUrgencyHigh, "kPurgeBrokerUrgencyHigh", 7, 90},
    {kPurgeBrokerUrgencySpecialCase, "kPurgeBrokerUrgencySpecialCase", 1, 45},
};

// The pointer leads into the constant table, so it stays valid for the whole run and the caller
// owns nothing.
const UrgencyRow* rowFor(int32_t urgency) {
    for (const auto& row : kUrgencies)
        if (row.urgency == urgency) return &row;
    return nullptr;
}

// 0001-01-01 00:00:00 UTC, in seconds since 2001-01-01: 730485 days before.
constexpr double kDistantPastSinceReference = -730485.0 * 86400.0;

// A null error is written as "(null)", so log lines can be built without checking first.
std::string errorText(const prim::Ref<prim::Error>& error) { return error ? error->description() : "(null)"; }

} // namespace

std::optional<std::string> MFPurgeBrokerUrgencyName(int32_t urgency) {
    if (auto row = rowFor(urgency)) return row->name;
    return std::nullopt;
}

// An unknown urgency such as 5 falls back to no limit, which is the widest cut-off and not a
// refusal to purge. A new urgency therefore needs its row in the table before it is used.
int64_t MFPurgeAgeForUrgency(int32_t urgency, bool periodic) {
    auto row = rowFor(urgency);
    if (!row) return kMFPurgeAgeNoLimit;
    return periodic ? row->periodicPurgeAge : row->purgeAge;
}

prim::Ref<prim::Date> MFPurgeDistantPast() { return prim::Date::make(kDistantPastSinceReference); }

prim::Ref<prim::Date> MFPurgeCutoffDateForAge(int64_t ageDays, double now) {
    // Subtracting the no-limit age would overflow any calendar: everything
    // is old enough, so the cut-off is the earliest date. A negative age
    // is no request for the future either.
    if (ageDays == kMFPurgeAgeNoLimit || ageDays < 0) return MFPurgeDistantPast();
    // The calendar works in seconds since 1970 while prim::Date counts from 2001, hence the
    // subtraction of kReferenceToUnix below. With now = 1700000000, an age of 7 and no clock
    // change in between, the calendar gives 1699395200 and the date is made from 721088000.
    auto date = gnd::GndCalendar::currentCalendar()->dateByAddingUnitValueToDate(gnd::GndCalendarUnitDay, -ageDays, now);
    // Covers both ways of leaving the range: the calendar gives no date, or it gives one before
    // year 1. Either is raised to the earliest date, so a cut-off is never null.
    if (!date || *date - prim::Date::kReferenceToUnix < kDistantPastSinceReference) return MFPurgeDistantPast();
    return prim::Date::make(*date - prim::Date::kReferenceToUnix);
}

int64_t MFPurgeBrokerRequestTarget(const prim::Ref<prim::Dictionary>& request) {
    // A missing request, a missing key, a text, 1.5 and 2^64 - 1 each end as an empty optional and
    // so as 0. Only a missing number is replaced; the sign is not checked here.
    auto n = request ? prim::cast<prim::Number>(request->get(purgebroker::kPurgeBrokerAmount)) : nullptr;
    auto exact = n ? n->exactInt64() : std::nullopt;
    return exact.value_or(0);
}

prim::Ref<prim::Dictionary> MFPurgeBrokerReply(const prim::Ref<prim::Dictionary>& request, int64_t bytes) {
    // The volume is echoed as the request spells it, with no check that it exists or holds mail.
    auto volume = request ? request->getString(purgebroker::kPurgeBrokerVolume) : std::nullopt;
    if (!volume) volume = mail::mf_defaultVolumeMountPoint().string();
    return prim::dict({{purgebroker::kPurgeBrokerVolume, *volume},
                       {purgebroker::kPurgeBrokerAmount, prim::Number::fromInt(bytes)}});
}

std::string MFPurgeBrokerByteText(int64_t bytes) {
    char number[32];
    // The longest 64-bit value takes 20 characters with its sign, so 32 leave room for the
    // terminator.
    std::snprintf(number, sizeof number, "%" PRId64, bytes);
    // The formatter takes an unsigned count. Without the clamp to 0, the cast would turn -5 into a
    // number close to 2^64; with it the text is "-5 (0 bytes)".
    return std::string(number) + " (" +
           gnd::GndByteCountFormatter::stringFromByteCount(bytes > 0 ? static_cast<uint64_t>(bytes) : 0) + ")";
}

// ---- MailPurgeBrokerHandler ----------------------------------------------------------

MailPurgeBrokerHandler::MailPurgeBrokerHandler()
    : _serviceName(kMailPurgeBrokerServiceName), _connectionErrorToken(std::make_shared<mail::MFCancelationToken>()) {}

// Ends waits still registered on the token, so that nobody stays blocked on an answer for a
// handler that is going away.
MailPurgeBrokerHandler::~MailPurgeBrokerHandler() { _connectionErrorToken->cancel(); }

void MailPurgeBrokerHandler::beginRequestWithExtensionContext(const purgebroker::PurgeBrokerExtensionContext& context) {
    auto info = purgebroker::PurgeBrokerServiceInfo::fromExtensionContext(context);
    // Set after the info is built from the context, so the handler's own name is the one
    // registered, whatever the context led to.
    info.serviceName = _serviceName;
    purgebroker::PurgeBrokerExtensionCallbacks callbacks;
    // The callbacks capture the bare this pointer, so the handler has to outlive their
    // registration.
    callbacks.purgeable = [this](int32_t urgency, const prim::Ref<prim::Dictionary>& request) {
        return purgeableReply(urgency, request);
    };
    callbacks.purge = [this](int32_t urgency, const prim::Ref<prim::Dictionary>& request) {
        return purgeReply(urgency, request);
    };
    // Cancel and notify are given empty functions instead of being left unset, so that PurgeBroker
    // finds something to call.
    callbacks.cancel = [] {};
    callbacks.periodicPurge = [this](int32_t urgency, const prim::Ref<prim::Dictionary>& request) {
        return periodicPurgeReply(urgency, request);
    };
    callbacks.notify = [](const prim::Ref<prim::Dictionary>&) {};
    // A result of -1 means refused, for instance when the name is already registered; it is logged
    // and the handler carries on without a registration.
    if (purgebroker::PurgeBrokerRegisterExtensionCallbacks(info, std::move(callbacks)) == -1)
        logger().error("#PurgeBroker Failed to register %@ with PurgeBroker", _serviceName);
    else
        logger().notice("#PurgeBroker Registered %@ service with PurgeBroker", _serviceName);
}

prim::Ref<prim::Dictionary> MailPurgeBrokerHandler::purgeableReply(int32_t urgency,
                                                                  const prim::Ref<prim::Dictionary>& request) {
    // An estimate depends on the urgency alone; an amount in the request is not read.
    return MFPurgeBrokerReply(request, _purgeableSpaceForUrgency(urgency));
}

prim::Ref<prim::Dictionary> MailPurgeBrokerHandler::purgeReply(int32_t urgency, const prim::Ref<prim::Dictionary>& request) {
    return MFPurgeBrokerReply(request, _purgeSpaceWithUrgencyTarget(urgency, MFPurgeBrokerRequestTarget(request)));
}

prim::Ref<prim::Dictionary> MailPurgeBrokerHandler::periodicPurgeReply(int32_t urgency,
                                                                      const prim::Ref<prim::Dictionary>& request) {
    return MFPurgeBrokerReply(request,
                              _periodicPurgeSpaceWithUrgencyTarget(urgency, MFPurgeBrokerRequestTarget(request)));
}

postdesk::PDRemoteProxyRef MailPurgeBrokerHandler::storageService() {
    // The error block holds the token weakly, so a proxy that outlives the handler does not keep
    // the token alive. Once the token is gone the block still logs, and the cancel is skipped.
    std::weak_ptr<mail::MFCancelationToken> token = _connectionErrorToken;
    return postdesk::PDHopwireService::remoteProxyForHopwireInterface(
        postdesk::GndHopwireInterface::interfaceWithProtocol(postdesk::PDDStorageProtocol,
                                                             postdesk::storageProtocolInterface()),
        false, [token](prim::Ref<prim::Error> error) {
            // Logged first, so that the line is there before any wait it
            // ends gives its caller an answer; then every wait on the token
            // ends, now and for the handler's life.
            logger().error("#PurgeBroker Error estabilishing remote proxy: %{public}@", errorText(error));
            if (auto t = token.lock()) t->cancel();
        });
}

int64_t MailPurgeBrokerHandler::askStorage(const std::string& selector, hopwire::Arguments arguments,
                                           const char* waitingFor) {
    mail::MFPromise<int64_t> promise;
    auto future = promise.future();
    // Hooked up before the proxy exists, so a connection that fails at once already finds this
    // wait on the token. Were it added after invoke, the wait would depend on how soon the error
    // arrives.
    _connectionErrorToken->addCancelable(mail::MFBlockCancelable::cancelableWithBlock([future] { future.cancel(); }));
    auto proxy = storageService();
    // The promise is captured by value, so the reply block has its own handle and does not refer
    // to this function's locals.
    proxy->invoke(selector, std::move(arguments), [promise](hopwire::Arguments reply) {
        // The reply is positional: the count first, then an optional error. The error is checked
        // first, so a count sent along with one is ignored.
        auto error = reply.size() > 1 ? prim::cast<gnd::GndErrorValue>(reply[1]) : nullptr;
        if (error && error->error()) {
            promise.finishWithError(error->error());
            return;
        }
        auto bytes = reply.empty() ? nullptr : prim::cast<prim::Number>(reply[0]);
        // No count is no space; a count that is not a whole 64-bit number
        // from 0 is a malformed answer.
        auto exact = bytes ? bytes->exactInt64() : std::optional<int64_t>(0);
        // A reply of 4096 passes; -1 or 1.5 becomes an error, which the waiting side logs and
        // reports as 0.
        if (!exact || *exact < 0) {
            promise.finishWithError(postdesk::makePDClientError(postdesk::PDClientErrorConnectionInvalid,
                                                                "the application answered no byte count"));
            return;
        }
        promise.finishWithResult(*exact);
    });
    // Blocks the calling thread until the reply block finishes the promise or the token cancels
    // the future.
    const auto& result = future.result();
    // Each call has a proxy of its own, closed here before the result is examined so that success
    // and failure both release it.
    proxy->invalidate();
    if (!result) {
        logger().error("#PurgeBroker Error waiting for %{public}s: %{public}@", waitingFor, errorText(result.error()));
        return 0;
    }
    // Callers get a plain number and cannot tell a failure from an honest 0; only the log line
    // above shows the difference.
    return *result;
}

// The gate applies to estimates alone. A purge at urgency 0 still goes to the storage service,
// with the earliest date as its cut-off.
int64_t MailPurgeBrokerHandler::_purgeableSpaceForUrgency(int32_t urgency) {
    // Below high urgency the device is not short of space: mail data stays.
    const int64_t bytes =
        urgency < kPurgeBrokerUrgencyHigh
            ? 0
            : askStorage(postdesk::PDDStorageReclaimableSpaceSelector, {}, "reclaimableSpacePromise");
    logger().notice("#PurgeBroker Purge [%i:%{public}@] estimate can reclaim %{public}@", urgency,
                    MFPurgeBrokerUrgencyName(urgency).value_or("(null)"), MFPurgeBrokerByteText(bytes));
    return bytes;
}

int64_t MailPurgeBrokerHandler::_purgeSpaceWithUrgencyTarget(int32_t urgency, int64_t target) {
    return purgeWithUrgency(urgency, target, false);
}

int64_t MailPurgeBrokerHandler::_periodicPurgeSpaceWithUrgencyTarget(int32_t urgency, int64_t target) {
    return purgeWithUrgency(urgency, target, true);
}

int64_t MailPurgeBrokerHandler::purgeWithUrgency(int32_t urgency, int64_t target, bool periodic) {
    const std::string name = MFPurgeBrokerUrgencyName(urgency).value_or("(null)");
    logger().notice(periodic ? "#PurgeBroker Periodic purge initiated with urgency: %@ and target: %lld"
                             : "#PurgeBroker Purge initiated with urgency: %@ and target: %lld",
                    name, static_cast<long long>(target));
    // At urgency 3 the age is 7 days for a purge now and 90 for a periodic one; the target is
    // passed on unchanged and not enforced here.
    const int64_t reclaimed =
        _reclaimSpaceOlderThanTargetIsPeriodicPurge(MFPurgeAgeForUrgency(urgency, periodic), target, periodic);
    logger().notice(periodic ? "#PurgeBroker Periodic Purge finished [%i:%{public}@] reclaimed %{public}@ / %{public}@ "
                             : "#PurgeBroker Purge finished [%i:%{public}@] reclaimed %{public}@ / %{public}@ ",
                    urgency, name, MFPurgeBrokerByteText(reclaimed), MFPurgeBrokerByteText(target));
    return reclaimed;
}

int64_t MailPurgeBrokerHandler::_reclaimSpaceOlderThanTargetIsPeriodicPurge(int64_t ageDays, int64_t target,
                                                                           bool isPeriodicPurge) {
    auto cutoff = MFPurgeCutoffDateForAge(ageDays, gnd::GndDateNow());
    // The arguments are matched by position: cut-off date, target in bytes, then 1 for a periodic
    // purge or 0. Their order has to agree with the storage protocol's selector.
    return askStorage(postdesk::PDDStorageReclaimSpaceSelector,
                      {cutoff, prim::Number::fromInt(target), prim::Number::fromInt(isPeriodicPurge ? 1 : 0)},
                      "reclaimedSpacePromise");
}

} // namespace tessel::quillon
