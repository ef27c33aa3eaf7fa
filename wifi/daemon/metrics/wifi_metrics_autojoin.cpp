/*
 * Gathers auto-join sessions and network transitions per interface and submits them as metrics.
 * Events and trigger, error, state and channel reports fill one open entry in the interface's
 * metrics record; when the attempt ends, the entry goes into a ring unless its outcome rules that
 * out, and the ring is later emptied into one batch. Counters kept by the device manager are
 * reached through an installed operations table, without which auto-join events are dropped.
 * Ending a session moves its counters into the entry and into running totals, from which the
 * auto-join cumulative metric is filled.
 */
#include "wifi/daemon/metrics/wifi_metrics_autojoin.h"

#include <sys/time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;

namespace {

// Null until the operations are installed. Each user loads it once into a local, so the null test
// and the call see the same table even if it is replaced in between.
std::atomic<const WiFiMetricsDeviceManagerOps*> gDeviceManagerOps{nullptr};

// Null means either that no table is installed or that there is no device manager; callers treat
// both as having no context.
WiFiDeviceManagerMetricsContext* metricsContext(WiFiDeviceManager* dm) {
    const auto* ops = gDeviceManagerOps.load();
    return ops && dm ? ops->metricsContext(dm) : nullptr;
}

WiFiMetricsSessionSSIDs* sessionSSIDs(WiFiDeviceManager* dm) {
    const auto* ops = gDeviceManagerOps.load();
    return ops && dm ? ops->sessionSSIDs(dm) : nullptr;
}

// Returns a reference the caller must release. The device manager is not checked here: endSession,
// the one caller, runs with a context, which metricsContext gives only for a non-null manager.
WiFiNetwork* copyCurrentNetwork(WiFiDeviceManager* dm, const prim::String* interfaceName) {
    const auto* ops = gDeviceManagerOps.load();
    return ops ? ops->copyCurrentNetwork(dm, interfaceName) : nullptr;
}

} // namespace

// Stores the pointer and not the contents, so the table must outlive its use. Passing null turns
// the lookups off again.
void WiFiMetricsManagerSetDeviceManagerOps(const WiFiMetricsDeviceManagerOps* ops) { gDeviceManagerOps.store(ops); }

namespace {

// Marks a context in which no scan type has been noted. Zero cannot serve, because the test in
// endSession would then take it for a noted type.
constexpr uint32_t kNoScanType = 13;
// These three end codes must agree with the numbers in kEndStatuses, since endSession compares
// them with the code looked up there.
constexpr uint16_t kEndAlreadyAssociated = 3;
constexpr uint16_t kEndSuccess = 2;
constexpr uint16_t kEndAssociationFailure = 7;
// An index into resetTypeCounts, not a bit mask.
constexpr int kBroadcastPeriodicAllBandResetType = 6;

// Wall-clock microseconds, as the records carry them.
double wallMicroseconds() {
    // Wall time can be set back, so an end may come out earlier than its beginning. For example,
    // 1000 s and 250000 us give 1000250000.0; present-day values stay well below 2^53, so the
    // double holds them exactly.
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) * 1000000.0 + double(tv.tv_usec);
}

template <class T, size_t N>
constexpr size_t countOf(const T (&)[N]) {
    return N;
}

// The end code of a status, 0 for one that does not end a session.
struct StatusCode {
    std::string_view status;
    uint16_t end;
};
// The texts are compared byte for byte, case included, so an entry has to be spelled just as the
// event carries it. The number is also the bit position set in the entry's state.
constexpr StatusCode kEndStatuses[] = {
    {"autoJoinSuccess", 2},          {"autoJoinAlreadyAssoicated", 3}, {"autoJoinNotEnabled", 4},
    {"autoJoinNotPermitted", 5},     {"autoJoinNetworkNotFound", 6},   {"autoJoinAssociationFailure", 7},
    {"autoJoinAborted", 8},
};

// Needs an active session and a non-null context. Per-session counters are copied to the entry,
// added to their totals and then zeroed, in that order; zeroing earlier would lose them from both
// places.
void endSession(WiFiMetricsDeviceMetrics* record, WiFiDeviceManager* dm, WiFiDeviceManagerMetricsContext* ctx,
                const prim::String* interfaceName, uint16_t end) {
    WiFiQRMAutoJoinSessionEntry& s = record->autoJoinSession;
    s.ended = wallMicroseconds();
    // The code becomes a bit: an association failure, code 7, sets 1 << 7 = 0x80.
    s.state |= uint16_t(1u << end);
    // Has to come before the loop below, which zeroes the reset-type counts this test reads.
    if (end == kEndSuccess && ctx->resetTypeCounts[kBroadcastPeriodicAllBandResetType] != 0) {
        // The copy comes with its own reference; adopt takes it over, so it is released at the end
        // of this block.
        auto network = prim::Ref<WiFiNetwork>::adopt(copyCurrentNetwork(dm, interfaceName));
        if (network && WiFiNetworkGetChannelValue(network.get()) == 2) ++ctx->assocTo5GHzAfterBroadcastAllBandScan;
    }
    for (size_t i = 0; i < countOf(ctx->resetTypeCounts); ++i) {
        // The entry records which types occurred, not how often: non-zero counts at indexes 1 and
        // 6 give 0x42. The number of occurrences survives only in the totals.
        if (ctx->resetTypeCounts[i] != 0) s.resetTypes |= uint16_t(1u << i);
        ctx->resetTypeTotals[i] += ctx->resetTypeCounts[i];
        ctx->resetTypeCounts[i] = 0;
    }
    s.bandScanCount5 = ctx->scans5GHz;
    ctx->scans5GHzTotal += ctx->scans5GHz;
    ctx->scans5GHz = 0;
    s.bandScanCount24 = ctx->scans24GHz;
    ctx->scans24GHzTotal += ctx->scans24GHz;
    ctx->scans24GHz = 0;
    // With the marker still in place the entry keeps its initial scan type, so a session without a
    // noted scan does not report 13.
    if (ctx->scanType != kNoScanType) s.scanTypes = uint16_t(ctx->scanType);
    ctx->scanType = kNoScanType;
    s.rssiBitmap = ctx->sessionRssiBitmap;
    s.ccaBitmap = ctx->sessionCcaBitmap;
    ctx->sessionRssiBitmap = 0;
    ctx->sessionCcaBitmap = 0;
    for (size_t i = 0; i < kWiFiQRMBlacklistReasons; ++i) {
        // Unlike the bitmaps around it, this keeps a count per reason.
        s.excludedDueToBlacklistReason[i] = ctx->blacklistExclusionCounts[i];
        ctx->blacklistExclusionTotals[i] += ctx->blacklistExclusionCounts[i];
        ctx->blacklistExclusionCounts[i] = 0;
    }
    for (size_t i = 0; i < countOf(ctx->scanErrorCounts); ++i) {
        if (ctx->scanErrorCounts[i] != 0) s.lastScanError |= uint16_t(1u << i);
        ctx->scanErrorTotals[i] += ctx->scanErrorCounts[i];
        ctx->scanErrorCounts[i] = 0;
    }
    for (size_t i = 0; i < countOf(ctx->resetReasonCounts); ++i) {
        if (ctx->resetReasonCounts[i] != 0) s.resetReason |= uint16_t(1u << i);
        ctx->resetReasonTotals[i] += ctx->resetReasonCounts[i];
        ctx->resetReasonCounts[i] = 0;
    }
    s.retryIndex = uint16_t(ctx->retryIndex);
    ctx->retryIndexTotal += ctx->retryIndex;
    // Zero stands for no wake noted. Clearing the time afterwards keeps the next session from
    // reporting the same wake.
    if (ctx->wakeTime != 0) s.wake = ctx->wakeTime;
    ctx->wakeTime = 0;
    // The two SSID lists are optional. A non-empty one is replaced by a new array instead of being
    // emptied in place, so a holder of the old array still sees its contents.
    if (auto* ssids = sessionSSIDs(dm)) {
        if (ssids->knownSSIDsScannedThisSession && ssids->knownSSIDsScannedThisSession->size() != 0) {
            s.knownNetworksFoundInScans = uint16_t(ssids->knownSSIDsScannedThisSession->size());
            ssids->knownSSIDsScannedThisSession = prim::Array::make();
        }
        if (ssids->scannedSSIDsThisSession && ssids->scannedSSIDsThisSession->size() != 0) {
            s.scanResultFound = uint16_t(ssids->scannedSSIDsThisSession->size());
            ssids->scannedSSIDsThisSession = prim::Array::make();
        }
    }
    if (ctx->lastScanType != 0) s.lastScanType = ctx->lastScanType;
    ctx->lastScanType = 0;
    if (ctx->enteredKnownNetworkGeotagTime != 0) s.enteredKnownNetworkGeotagLocation = ctx->enteredKnownNetworkGeotagTime;
    ctx->enteredKnownNetworkGeotagTime = 0;

    // A session that found the interface already associated is not stored, but its counters have
    // been drained by now, so they do not leak into the next session.
    if (end != kEndAlreadyAssociated && record->autoJoinRing) WiFiCircularBufferPut(record->autoJoinRing.get(), &s);
    // Resets the entry before any submission, so the next session starts with no bits or times
    // from this one.
    s = WiFiQRMAutoJoinSessionEntry{};
    record->autoJoinSessionActive = 0;
    // Success and association failure flush at once; other ends, such as not enabled (4) or
    // aborted (8), wait in the ring until it is full or a later session flushes it. The call
    // covers the rings of all interfaces, not just this one.
    if (WiFiCircularBufferGetCount(record->autoJoinRing.get()) == kWiFiMetricsAutoJoinRingCapacity ||
        end == kEndAssociationFailure || end == kEndSuccess)
        WiFiMetricsManagerSubmitAutoJoinSessionRecordsMetric();
}

// Takes every record out of `ring`, oldest first, and submits them as one
// metric; an interface without records or whose batch cannot be allocated
// keeps its ring as it is.
template <class Entry, class Holder>
void submitRing(const char* fn, WiFiCircularBuffer* (*ringOf)(WiFiMetricsDeviceMetrics*), uint32_t metricId,
                const char* noneLine, const char* countLine) {
    WiFiMetricsManager* metrics = WiFiMetricsManagerGetShared();
    if (!metrics || !metrics->deviceMetricsArray) return;
    for (size_t i = 0; i < metrics->deviceMetricsArray->size(); ++i) {
        WiFiMetricsDeviceMetrics* record = (*metrics->deviceMetricsArray)[i].get();
        WiFiCircularBuffer* ring = ringOf(record);
        const prim::String* name = record->device ? WiFiDeviceGetInterfaceName(record->device.get()) : nullptr;
        const uint64_t n = WiFiCircularBufferGetCount(ring);
        if (n == 0) {
            WiFiLoggingPrint(kWiFiLogNotice, noneLine, fn, name);
            continue;
        }
        WiFiLoggingPrint(kWiFiLogNotice, countLine, fn, name, static_cast<long>(n));
        // Both allocations are made before the ring is touched, so a failure leaves its records
        // for the next attempt. free accepts null, which lets one branch handle either failure.
        auto* holder = static_cast<Holder*>(std::calloc(1, sizeof(Holder)));
        auto* entries = static_cast<Entry*>(std::calloc(n, sizeof(Entry)));
        if (!holder || !entries) {
            std::free(holder);
            std::free(entries);
            continue;
        }
        // The lock is held only while the entries are moved out, so the submission below runs
        // without it.
        WiFiCircularBufferTakeWriteLock(ring);
        for (uint64_t k = 0; k < n; ++k) WiFiCircularBufferWriteLockedGet(ring, &entries[k]);
        WiFiCircularBufferReleaseWriteLock(ring);
        // The holder only points at the entries, so its own bytes do not contain them. That is why
        // the entry bytes are also passed separately as a string.
        holder->records = entries;
        holder->count = static_cast<uint16_t>(n);
        __WiFiMetricsManagerSubmit(fn, metricId, holder,
                                   std::string(reinterpret_cast<const char*>(entries), n * sizeof(Entry)));
        // The buffers are lent to the submission for the length of the call and are released here.
        std::free(entries);
        std::free(holder);
    }
}

// Finds the record for a transition report. A null manager or name is passed over silently; only
// an unknown interface is logged. The missing text is used as a format and must hold exactly one
// %s, which receives fn.
WiFiMetricsDeviceMetrics* transitionRecord(WiFiDeviceManager* dm, const prim::String* name, const char* missing,
                                           const char* fn) {
    if (!dm || !name) return nullptr;
    WiFiMetricsDeviceMetrics* record = __WiFiMetricsManagerFindDeviceMetrics(name);
    if (!record) WiFiLoggingPrint(kWiFiLogNotice, missing, fn);
    return record;
}

} // namespace

void WiFiMetricsManagerProcessAutoJoinEvent(const void*, WiFiDeviceManager* dm, const prim::String* interfaceName,
                                            const prim::Dictionary* event) {
    static const char* const kFn = "WiFiMetricsManagerProcessAutoJoinEvent";
    if (!__WiFiMetricsManagerGetWithRecords(kFn)) return;
    if (!interfaceName) {
        WiFiLoggingPrint(kWiFiLogNotice, "WiFiMetricsManagerProcessAutoJoinEvent didn't get an interface name - "
                                         "can't find WiFiMetricsDeviceMetricsRef\n");
        return;
    }
    WiFiMetricsDeviceMetrics* record = __WiFiMetricsManagerFindDeviceMetrics(interfaceName);
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "WiFiMetricsManagerProcessAutoJoinEvent: Failed to find WiFiMetricsDeviceMetricsRef for event\n");
        return;
    }
    // A null event and an event without the status key both leave this empty and end in the same
    // log line.
    std::optional<std::string> status;
    if (event) status = event->getString("autoJoinStatus");
    if (!status) {
        WiFiLoggingPrint(kWiFiLogNotice, "WiFiMetricsManagerProcessAutoJoinEvent: AJ notification doesn't have a "
                                         "value for kWiFiAutoJoinStatusKey\n");
        return;
    }
    WiFiDeviceManagerMetricsContext* ctx = metricsContext(dm);
    if (!ctx) return;
    const std::string& text = *status;
    if (text == "kWiFiAutoJoinStatusBegan") {
        // A repeated begin is ignored, so the session keeps its first start time.
        if (record->autoJoinSessionActive) return;
        // Reset types counted between sessions are dropped here. The other session counters are
        // not cleared, so what they gathered since the last end goes into this session.
        for (auto& count : ctx->resetTypeCounts) count = 0;
        record->autoJoinSession.began = wallMicroseconds();
        record->autoJoinSessionActive = 1;
        return;
    }
    // Intermediate steps neither end the session nor change the record.
    if (text == "autoJoinAssociating" || text == "autoJoinWaiting") return;
    for (const auto& entry : kEndStatuses) {
        if (text != entry.status) continue;
        // An end without a begin is ignored, and the context's counters stay as they are for the
        // session that ends next.
        if (record->autoJoinSessionActive) endSession(record, dm, ctx, interfaceName, entry.end);
        return;
    }
    // These statuses are logged but do not close the session, so a later end status can still
    // complete it.
    if (text == "autoJoinEAPNeedsUserFix" || text == "autoJoinStatusEAPFromProfileFailedToJoin") {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "WiFiMetricsManagerProcessAutoJoinEvent: Failed to handle an unexpected "
                         "kWiFiMetricsAutoJoinStatus (%s)\n\n",
                         text);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice,
                     "WiFiMetricsManagerProcessAutoJoinEvent: Couldn't get an enum value for kWiFiAutoJoinStatusKey\n");
}

// Called by endSession when a session calls for a flush, and through the hooks table. Having no
// records is normal: the interface is logged and skipped.
void WiFiMetricsManagerSubmitAutoJoinSessionRecordsMetric() {
    submitRing<WiFiQRMAutoJoinSessionEntry, WiFiQRMAutoJoinSessionRecord>(
        "WiFiMetricsManagerSubmitAutoJoinSessionRecordsMetric",
        [](WiFiMetricsDeviceMetrics* r) { return r->autoJoinRing.get(); }, 0x9004D,
        "%s: No auto join sessions to submit for interface %@\n", "%s: interface %@ has %ld AJ records to submit...\n");
}

// The transition counterpart, called when an interface's transition ring fills up; it empties the
// rings of the other interfaces too.
void WiFiMetricsManagerSubmitNetworkTransitionSessionRecordsMetric() {
    submitRing<WiFiQRMNetworkTransitionEntry, WiFiQRMNetworkTransitionSessionRecord>(
        "WiFiMetricsManagerSubmitNetworkTransitionSessionRecordsMetric",
        [](WiFiMetricsDeviceMetrics* r) { return r->transitionRing.get(); }, 0x9004F,
        "%s: No network transition sessions to submit for interface %@\n",
        "%s: interface %@ has %ld network transition sessions to submit...\n");
}

void WiFiMetricsManagerSubmitAutoJoinCumulativeMetric(WiFiManager* manager) {
    static const char* const kFn = "WiFiMetricsManagerSubmitAutoJoinCumulativeMetric";
    WiFiMetricsManager* metrics = WiFiMetricsManagerGetShared();
    if (!metrics || !metrics->deviceMetricsArray || !manager) return;
    const auto* ops = gDeviceManagerOps.load();
    if (!ops) return;
    // The lambda captures locals by reference, so the operation must run it before returning. A
    // context whose index lies beyond the metrics array is skipped and keeps its totals.
    ops->forEachMetricsContext(manager, [&](size_t i, WiFiDeviceManagerMetricsContext* ctx) {
        if (!ctx || i >= metrics->deviceMetricsArray->size()) return;
        auto* record = static_cast<WiFiQRMAutoJoinCumulativeRecord*>(std::calloc(1, sizeof(WiFiQRMAutoJoinCumulativeRecord)));
        if (record) {
            // The sizes come from the destination, so each source array must be at least as large
            // and have the same element type. A change to either struct has to keep them in step.
            std::memcpy(record->scanTypesCount, ctx->resetTypeTotals, sizeof record->scanTypesCount);
            std::memcpy(record->excludedDueToAJBlacklist, ctx->blacklistExclusionTotals,
                        sizeof record->excludedDueToAJBlacklist);
            record->userChoseToAssociateToAJBlacklisted = ctx->userChoseBlacklistedCount;
            record->scansWithLocation = ctx->scansWithLocation;
            record->scansWithoutLocation = ctx->scansWithoutLocation;
            record->didAssocTo5GHzAfterBroadcastPeriodicAllBandScan = ctx->assocTo5GHzAfterBroadcastAllBandScan;
            record->rssiBitmap = ctx->rssiBitmap;
            record->ccaBitmap = ctx->ccaBitmap;
            record->bandScanCount24 = ctx->scans24GHzTotal;
            record->bandScanCount5 = ctx->scans5GHzTotal;
        }
        // Cleared even if the allocation above failed, so each later metric covers just the time
        // since the previous call. The counts of a failed round are not carried over.
        std::memset(ctx->resetTypeTotals, 0, sizeof ctx->resetTypeTotals);
        std::memset(ctx->blacklistExclusionTotals, 0, sizeof ctx->blacklistExclusionTotals);
        ctx->userChoseBlacklistedCount = 0;
        ctx->scansWithLocation = ctx->scansWithoutLocation = 0;
        ctx->assocTo5GHzAfterBroadcastAllBandScan = 0;
        ctx->rssiBitmap = ctx->ccaBitmap = 0;
        ctx->scans24GHzTotal = ctx->scans5GHzTotal = 0;
        if (!record) return;
        __WiFiMetricsManagerSubmit(kFn, 0x9004E, record,
                                   std::string(reinterpret_cast<const char*>(record), sizeof *record));
        std::free(record);
    });
}

void WiFiMetricsManagerRecordColocatedSSIDData(WiFiDeviceManager* dm, const prim::String* interfaceName,
                                               const prim::String* networkName) {
    if (!dm || !interfaceName) return;
    WiFiMetricsDeviceMetrics* record = __WiFiMetricsManagerFindDeviceMetrics(interfaceName);
    if (!record) return;
    // A null name is the signal to forget the names gathered so far. Otherwise they stay until a
    // transition ends, when their number is added to colocatedNetworksFound.
    if (networkName)
        record->colocatedNetworks.insert(networkName->value());
    else
        record->colocatedNetworks.clear();
}

void WiFiMetricsManagerRecordNetworkTransitionTrigger(WiFiDeviceManager* dm, const prim::String* name,
                                                      int32_t trigger) {
    auto* ctx = metricsContext(dm);
    // The context keeps 32 trigger bits and the interface's entry 16, hence the two range checks:
    // trigger 20 sets bit 20 here and nothing in the entry. The check also keeps the shift within
    // the type's width.
    if (ctx && trigger >= 0 && trigger < 32) ctx->transitionTriggers |= 1u << trigger;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ trigger %d\n", __func__, name, trigger);
    WiFiMetricsDeviceMetrics* record = transitionRecord(
        dm, name, "%s WiFiMetricsManagerProcessAutoJoinEvent: Failed to find WiFiMetricsDeviceMetricsRef for event\n",
        __func__);
    if (!record) return;
    if (trigger >= 0 && trigger < 16) record->transition.trigger |= uint16_t(1u << trigger);
    // Each trigger moves the start, so after several triggers the time runs from the last one,
    // even if its number was out of range for the bitmap.
    record->transition.began = wallMicroseconds();
}

void WiFiMetricsManagerRecordNetworkTransitionError(WiFiDeviceManager* dm, const prim::String* name, int32_t error) {
    auto* ctx = metricsContext(dm);
    if (ctx) ctx->lastTransitionError = error;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ error %d\n", __func__, name, error);
    // An out-of-range error sets no bit but is still kept as the last error, and it still ends the
    // transition below.
    if (ctx && error >= 0 && error < 32) ctx->transitionErrors |= 1u << error;
    WiFiMetricsDeviceMetrics* record =
        transitionRecord(dm, name, "%s: Failed to find WiFiMetricsDeviceMetricsRef for event\n", __func__);
    if (record && error >= 0 && error < 32) record->transition.errors |= 1u << error;
    // State 1 ends the transition, so this must come after the error bit is set. The other way
    // round, the entry would be judged and stored without its error, and the bit would land in the
    // next one.
    WiFiMetricsManagerRecordNetworkTransitionState(dm, name, 1);
}

void WiFiMetricsManagerRecordNetworkTransitionState(WiFiDeviceManager* dm, const prim::String* name, int32_t state) {
    if (auto* ctx = metricsContext(dm)) ctx->transitionState = state;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ state %d\n", __func__, name, state);
    WiFiMetricsDeviceMetrics* record =
        transitionRecord(dm, name, "%s: Failed to find WiFiMetricsDeviceMetricsRef for event\n", __func__);
    if (!record) return;
    // States pile up as bits over the transition: state 4 followed by 1 gives 0x12.
    if (state >= 0 && state < 16) record->transition.state |= uint16_t(1u << state);
    // Only states 0 and 1 end a transition; other states stop here after leaving their bit.
    if (state != 0 && state != 1) return;
    WiFiQRMNetworkTransitionEntry& t = record->transition;
    t.ended = wallMicroseconds();
    std::memcpy(t.channelScanCount, record->sessionChannelScanCount, sizeof t.channelScanCount);
    if (!record->colocatedNetworks.empty()) {
        // Adds the number of names to a running total that the cumulative metric sends and clears:
        // 3 so far and 2 names give 5. This happens before the error check, so a discarded
        // transition counts as well.
        record->colocatedNetworksFound = uint16_t(record->colocatedNetworksFound + record->colocatedNetworks.size());
        record->colocatedNetworks.clear();
    }
    // The mask is 0x0D. Error 2 sets 0x04, which overlaps it, so the entry is dropped; error 1
    // sets 0x02, which does not, so the entry is kept.
    constexpr uint32_t kDiscarding = (1u << 0) | (1u << 2) | (1u << 3);
    bool submit = false;
    if ((t.errors & kDiscarding) == 0 && record->transitionRing) {
        WiFiCircularBufferPut(record->transitionRing.get(), &t);
        // Only noted here; the submission waits until the open entry and the session's channel
        // counts have been reset.
        submit = WiFiCircularBufferGetCount(record->transitionRing.get()) == kWiFiMetricsTransitionRingCapacity;
    }
    t = WiFiQRMNetworkTransitionEntry{};
    std::memset(record->sessionChannelScanCount, 0, sizeof record->sessionChannelScanCount);
    if (submit) WiFiMetricsManagerSubmitNetworkTransitionSessionRecordsMetric();
}

void WiFiMetricsManagerRecordNetworkTransitionChannels(WiFiDeviceManager* dm, const prim::String* name,
                                                       const prim::Array* channels) {
    // The context gets a deep copy, so later changes to the caller's array do not reach it. A null
    // array clears the stored one, whereas an empty array is stored as empty.
    if (auto* ctx = metricsContext(dm))
        ctx->transitionChannels =
            channels ? prim::cast<prim::Array>(channels->deepCopy()) : prim::Ref<prim::Array>();
    if (!dm || !name || !channels || channels->size() == 0) return;
    WiFiMetricsDeviceMetrics* record = __WiFiMetricsManagerFindDeviceMetrics(name);
    if (!record) return;
    for (size_t i = 0; i < channels->size(); ++i) {
        // An element that is not a dictionary becomes null and is then handled like one without a
        // channel: logged and skipped, while the rest are still counted.
        auto* entry = dynamic_cast<const prim::Dictionary*>(channels->at(i).get());
        auto channel = entry ? entry->get<prim::Number>("CHANNEL") : prim::Ref<prim::Number>();
        if (!channel) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s Couldn't get CORVEX80211KEY_CHANNEL in channel dictionary\n",
                             __func__);
            continue;
        }
        const int64_t c = channel->int64Value();
        // Also guards the array index, since the channel number is used directly: channel 36
        // counts in slot 36. Both arrays therefore need at least 166 slots.
        if (c < 1 || c > 165) continue;
        // The session count goes into the transition entry and is cleared when the transition
        // ends; the cumulative one runs on until its own metric is sent.
        ++record->sessionChannelScanCount[c];
        ++record->cumulativeChannelScanCount[c];
    }
}

void WiFiMetricsManagerSubmitNetworkTransitionCumulativeMetric(WiFiManager* manager) {
    static const char* const kFn = "WiFiMetricsManagerSubmitNetworkTransitionCumulativeMetric";
    WiFiMetricsManager* metrics = WiFiMetricsManagerGetShared();
    if (!metrics || !metrics->deviceMetricsArray || !manager) return;
    const auto* ops = gDeviceManagerOps.load();
    if (!ops) return;
    // One record per device manager, in the manager's order.
    ops->forEachMetricsContext(manager, [&](size_t i, WiFiDeviceManagerMetricsContext*) {
        if (i >= metrics->deviceMetricsArray->size()) return;
        // Manager and record are paired by position alone, so the metrics array must be in the
        // same order as the manager's devices, or counts would be sent in the wrong place.
        WiFiMetricsDeviceMetrics* record = (*metrics->deviceMetricsArray)[i].get();
        auto* payload = static_cast<WiFiQRMNetworkTransitionCumulativeRecord*>(
            std::calloc(1, sizeof(WiFiQRMNetworkTransitionCumulativeRecord)));
        // Returning before anything is cleared keeps the counts for the next call, unlike the
        // auto-join cumulative metric, which clears its totals regardless.
        if (!payload) return;
        payload->colocatedNetworksFound = record->colocatedNetworksFound;
        std::memcpy(payload->channelScanCount, record->cumulativeChannelScanCount, sizeof payload->channelScanCount);
        record->colocatedNetworksFound = 0;
        std::memset(record->cumulativeChannelScanCount, 0, sizeof record->cumulativeChannelScanCount);
        __WiFiMetricsManagerSubmit(kFn, 0x90050, payload,
                                   std::string(reinterpret_cast<const char*>(payload), sizeof *payload));
        std::free(payload);
    });
}
