/*
 * Keeps a local copy of the cleared info and derives new versions of it whenever the hub clears
 * bulletins, asks for bulletins, or the observer reports cutoffs. These paths meet in
 * _clearedInfoWithRemoteInfoUpdater, which picks the base dictionary, runs the caller's updater on
 * it under the copy's lock and stores the outcome. An updater that sets `changed` also gets a
 * handler handed to the hub, which later answers with the stored copy. The hub's info is adopted
 * on the first call; later calls work from the local copy, unless that was started from cutoffs
 * alone.
 */
#include "mail/app/background/notifications/mf_mail_bulletin_cleared_info.h"

#include <atomic>

#include <algorithm>

#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"
#include "mail/app/model/mf_results_generator.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace nh = noticehub;
using TimePoint = MFMailBulletinClearedInfo::TimePoint;
using Range = std::pair<TimePoint, TimePoint>;

namespace {
const log::Logger& logger() { return MFBulletinsLog(); }

// The same wall-clock time seven days earlier in the calendar (168 hours
// only when no daylight-saving change lies between).
TimePoint aWeekBefore(const gnd::GndCalendarRef& calendar, TimePoint date) {
    // A null calendar means the current one. If that is missing too, or cannot move the date, the
    // plain 168 hours at the end of the function apply.
    const gnd::GndCalendarRef cal = calendar ? calendar : gnd::GndCalendar::currentCalendar();
    const double seconds = std::chrono::duration<double>(date.time_since_epoch()).count();
    if (auto moved = cal ? cal->dateByAddingUnitValueToDate(gnd::GndCalendarUnitWeekOfYear, -1, seconds) : std::nullopt)
        return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(*moved)));
    return date - std::chrono::hours(24 * 7);
}

std::string describe(const prim::Ref<prim::Value>& value) { return value ? value->description() : std::string("(null)"); }

std::string describeParameters(const nh::NHBulletinRequestParameters& p) {
    std::string sections;
    for (const auto& id : p.enabledSectionIDs) sections += (sections.empty() ? "" : ", ") + id;
    return "<NHBulletinRequestParameters sinceDate=" + (p.sinceDate ? describe(prim::Date::fromTimePoint(*p.sinceDate)) : "(null)") +
           " maximumCount=" + std::to_string(p.maximumCount) + " publisherDestination=" + std::to_string(p.publisherDestination) +
           " enabledSectionIDs={" + sections + "}>";
}

prim::Ref<prim::Dictionary> copyOf(const prim::Ref<prim::Dictionary>& info) {
    return info ? prim::deepCopy(info) : prim::Dictionary::make();
}

bool sameInfo(const prim::Ref<prim::Dictionary>& a, const prim::Ref<prim::Dictionary>& b) {
    // Two missing infos count as equal and a missing one never equals a present one, so the first
    // info built is stored even when it holds nothing but a version.
    if (!a || !b) return !a && !b;
    return a->isEqual(*b);
}

// A range is two dates; the list is kept only when every entry is one.
std::optional<std::vector<Range>> readRanges(const prim::Ref<prim::Value>& value) {
    // No result and an empty list are different answers: a value that is no array, or one bad
    // entry, gives nullopt, while an empty array gives an empty list and so counts as well formed.
    // Whether start comes before end is not checked here.
    auto array = prim::cast<prim::Array>(value);
    if (!array) return std::nullopt;
    std::vector<Range> ranges;
    for (size_t i = 0; i < array->size(); ++i) {
        auto pair = array->get<prim::Array>(i);
        if (!pair || pair->size() != 2) return std::nullopt;
        auto start = pair->get<prim::Date>(0), end = pair->get<prim::Date>(1);
        if (!start || !end) return std::nullopt;
        ranges.emplace_back(start->timePoint(), end->timePoint());
    }
    return ranges;
}

bool isListOfStrings(const prim::Ref<prim::Value>& value) {
    auto array = prim::cast<prim::Array>(value);
    if (!array) return false;
    for (size_t i = 0; i < array->size(); ++i)
        if (!array->get<prim::String>(i)) return false;
    return true;
}

bool isCutoffDictionary(const prim::Ref<prim::Value>& value) {
    // An empty dictionary passes; a single key that is no string or value that is no date fails
    // the whole.
    auto dict = prim::cast<prim::Dictionary>(value);
    if (!dict) return false;
    for (const auto& entry : *dict)
        if (!prim::cast<prim::String>(entry.key) || !prim::cast<prim::Date>(entry.value)) return false;
    return true;
}

// Works on a copy, so edits reach the info only when the caller sets the result back under the
// cutoff key. The info itself must not be null.
prim::Ref<prim::Dictionary> mutableCutoffs(const prim::Ref<prim::Dictionary>& info) {
    auto cutoffs = info->getDict(MFMailBulletinClearedInfo::kCutoffDatesKey);
    return cutoffs ? prim::deepCopy(cutoffs) : prim::Dictionary::make();
}
// The info with each mailbox's cutoff moved to the given date where that
// is later; `changed` tells whether any moved.
prim::Ref<prim::Dictionary> withLaterCutoffs(const prim::Ref<prim::Dictionary>& base,
                                             const std::map<std::string, MFMailBulletinClearedInfo::TimePoint>& cutoffs,
                                             bool* changed) {
    auto info = prim::deepCopy(base);
    auto stored = mutableCutoffs(info);
    bool moved = false;
    for (const auto& [mailbox, date] : cutoffs) {
        auto existing = stored->getDate(mailbox);
        // An equal date does not count as a move. With 10:00 stored, 09:00 and 10:00 leave it
        // alone and 11:00 replaces it; a mailbox without a cutoff takes whatever date is given.
        if (existing && existing->timePoint() >= date) continue;
        stored->set(mailbox, prim::Date::fromTimePoint(date));
        moved = true;
    }
    // The flag is only ever raised, never lowered, so a caller must start it at false; null is
    // allowed for callers that do not care.
    if (changed && moved) *changed = true;
    // Without a move the caller gets its own base back, not a copy, so the result may share the
    // base's storage.
    if (!moved) return base;
    info->set(MFMailBulletinClearedInfo::kCutoffDatesKey, stored);
    return info;
}

// The cutoffs an info holds, as dates.
std::map<std::string, MFMailBulletinClearedInfo::TimePoint> cutoffsOf(const prim::Ref<prim::Dictionary>& info) {
    std::map<std::string, MFMailBulletinClearedInfo::TimePoint> out;
    auto cutoffs = info ? info->getDict(MFMailBulletinClearedInfo::kCutoffDatesKey) : nullptr;
    if (!cutoffs) return out;
    // Entries of the wrong type are skipped one by one here, unlike in the migration, which drops
    // the whole key.
    for (const auto& entry : *cutoffs) {
        auto mailbox = prim::cast<prim::String>(entry.key);
        auto date = prim::cast<prim::Date>(entry.value);
        if (mailbox && date) out[mailbox->value()] = date->timePoint();
    }
    return out;
}
} // namespace

// Each callback of the environment is tested before it is called, so an environment with some or
// all of them empty still works, with that step left out or given a default.
MFMailBulletinClearedInfo::MFMailBulletinClearedInfo(Environment environment) : environment_(std::move(environment)) {}

MFMailBulletinClearedInfo::State MFMailBulletinClearedInfo::state() const {
    std::lock_guard lock(copy_->lock);
    return copy_->state;
}

// Hands out a deep copy so that a caller cannot change the stored info outside the lock. It is
// null until the first update has run.
prim::Ref<prim::Dictionary> MFMailBulletinClearedInfo::pendingClearedInfo() const {
    std::lock_guard lock(copy_->lock);
    return copy_->pendingClearedInfo ? prim::deepCopy(copy_->pendingClearedInfo) : nullptr;
}

prim::Ref<prim::Dictionary> MFMailBulletinClearedInfo::_migratedClearedInfoWithRemoteClearedInfo(const prim::Ref<prim::Value>& remoteInfo) {
    auto migrated = prim::Dictionary::make();
    if (auto remote = prim::cast<prim::Dictionary>(remoteInfo)) {
        auto version = remote->get<prim::Number>(MFMailBulletinClearedInfo::kVersionKey);
        // Only an integer version above zero is accepted. A missing version, 0 or 1.5 leaves the
        // result with nothing but the version key set below.
        auto exact = version && version->isInteger() ? version->exactInt64() : std::nullopt;
        if (exact && *exact > 0) {
            // Everything is copied first and the bad keys removed afterwards, so keys this code
            // does not know survive the migration.
            for (const auto& entry : *remote) migrated->set(entry.key, prim::deepCopy(entry.value));
            // A key we read but cannot read whole goes, so nothing acts on part of it.
            auto dropUnless = [&](const char* key, bool wellFormed) {
                if (migrated->contains(key) && !wellFormed) migrated->remove(key);
            };
            dropUnless(MFMailBulletinClearedInfo::kLastAllClearedKey, bool(remote->getDate(MFMailBulletinClearedInfo::kLastAllClearedKey)));
            dropUnless(MFMailBulletinClearedInfo::kDismissedKey, isListOfStrings(remote->get(MFMailBulletinClearedInfo::kDismissedKey)));
            dropUnless(MFMailBulletinClearedInfo::kClearedDateRangesKey, readRanges(remote->get(MFMailBulletinClearedInfo::kClearedDateRangesKey)).has_value());
            dropUnless(MFMailBulletinClearedInfo::kCutoffDatesKey, isCutoffDictionary(remote->get(MFMailBulletinClearedInfo::kCutoffDatesKey)));
        }
    }
    // Set last, so it overwrites the copied version: an info that came with version 2 leaves here
    // as version 1 with its well-formed entries.
    migrated->set(MFMailBulletinClearedInfo::kVersionKey, 1);
    return migrated;
}

// The updater runs while the copy's lock is held, and std::mutex is not recursive. Neither the
// updater nor an environment callback it calls may therefore use state(), pendingClearedInfo() or
// this method on the same object, or the thread would block on itself.
prim::Ref<prim::Dictionary> MFMailBulletinClearedInfo::_clearedInfoWithRemoteInfoUpdater(const prim::Ref<prim::Dictionary>& remoteInfo,
                                                                                     const Updater& updater) {
    prim::Ref<prim::Dictionary> result;
    bool changeStands = false;
    Copy& copy = *copy_;
    {
        std::lock_guard lock(copy.lock);
        prim::Ref<prim::Dictionary> base;
        // First use: the hub's info, or a bare version-1 info when none is given, becomes the
        // base, and the state leaves unknown for good.
        if (copy.state == kStateUnknown) {
            base = _migratedClearedInfoWithRemoteClearedInfo(remoteInfo);
            copy.state = kStateCurrent;
        } else if (copy.hubCopyUnknown && remoteInfo) {
            // The local copy holds only cutoffs so far. The hub's info becomes the base and the
            // local cutoffs are laid over it where later: the hub's dismissals with a cutoff of
            // 09:00 and a local 10:00 give those dismissals with 10:00.
            base = withLaterCutoffs(_migratedClearedInfoWithRemoteClearedInfo(remoteInfo), cutoffsOf(copy.pendingClearedInfo), nullptr);
            copy.pendingClearedInfo = prim::deepCopy(base);
            copy.hubCopyUnknown = false;
        } else {
            // Once the hub's info has been taken in, the remoteInfo argument is ignored and the
            // local copy is the base.
            base = copyOf(copy.pendingClearedInfo);
        }
        bool changed = false;
        result = updater(base, changed);
        // An updater may return null to mean no new info; the base then stands.
        if (!result) result = base;
        // Only the step into pending asks for a handler. Further changes made while one is
        // outstanding are stored below, and that handler picks them up because it reads the copy
        // when it runs.
        if (changed && copy.state != kStateUpdatePending) {
            copy.state = kStateUpdatePending;
            changeStands = true;
        }
        if (!sameInfo(result, copy.pendingClearedInfo)) copy.pendingClearedInfo = prim::deepCopy(result);
    }
    // Done after the lock is released, because the handler takes the same lock and would deadlock
    // if the hub ran it at once. The weak pointer keeps the handler from extending the copy's
    // life.
    if (changeStands && environment_.updateClearedInfoWithHandler) {
        std::weak_ptr<Copy> weak = copy_;
        environment_.updateClearedInfoWithHandler([weak](const prim::Ref<prim::Dictionary>& stored) -> prim::Ref<prim::Dictionary> {
            auto shared = weak.lock();
            if (!shared) return stored;
            std::lock_guard lock(shared->lock);
            // If no call has brought the hub's info in the meantime, `stored` is the first sight
            // of it, so it is merged here before answering; otherwise the answer would hold the
            // cutoffs alone.
            if (shared->hubCopyUnknown) {
                shared->pendingClearedInfo =
                    withLaterCutoffs(_migratedClearedInfoWithRemoteClearedInfo(stored), cutoffsOf(shared->pendingClearedInfo), nullptr);
                shared->hubCopyUnknown = false;
            }
            prim::Ref<prim::Dictionary> answer = shared->state != kStateUnknown ? copyOf(shared->pendingClearedInfo) : stored;
            // Back to current, so the next change asks for a new handler.
            shared->state = kStateCurrent;
            return answer;
        });
    }
    return result;
}

namespace {
// One counter for the whole process, shared by all instances; atomic because the copy's lock does
// not cover it.
std::atomic<uint64_t> gAnsweredListRequestsNamingSubsections{0};
} // namespace

uint64_t MFMailBulletinClearedInfo::answeredListRequestsNamingSubsections() {
    return gAnsweredListRequestsNamingSubsections.load();
}

std::vector<nh::NHBulletinRequest> MFMailBulletinClearedInfo::bulletinsWithRequestParametersLastCleared(
    const nh::NHBulletinRequestParameters& parameters, const prim::Ref<prim::Dictionary>& lastCleared) {
    std::vector<nh::NHBulletinRequest> requests;
    // While protected data is away the method returns before the cleared info is touched, so the
    // hub's info is not adopted, no cutoffs are passed on and the request is not counted as
    // answered.
    if (environment_.protectedDataAvailable && !environment_.protectedDataAvailable()) {
        logger().info("#Bulletins bulletins requested but we are locked");
        if (environment_.setShouldInvalidateBulletinsForUnlock) environment_.setShouldInvalidateBulletinsForUnlock();
        return requests;
    }
    logger().info("#Bulletins requesting bulletins with parameters %@, last cleared info = %@", describeParameters(parameters),
                  describe(lastCleared));
    if (parameters.publisherDestination == nh::kNHPublisherDestinationList) {
        const std::vector<std::string> ids(parameters.enabledSectionIDs.begin(), parameters.enabledSectionIDs.end());
        logger().info("#Bulletins Gathering bulletins for %lu subsections", ids.size());
        if (parameters.maximumCount == 0 || ids.empty()) {
            logger().info("#Bulletins No subsections configured, returning an empty set of bulletins");
        } else {
            // The returned info is not needed here: the updater fills `requests` through its
            // capture and has finished by the time the call returns. Messages are gathered against
            // the base, so what is already cleared stays out.
            _clearedInfoWithRemoteInfoUpdater(lastCleared, [&](const prim::Ref<prim::Dictionary>& base, bool& changed) {
                if (environment_.messagesForAccountIDsCountClearedInfoSinceDate) {
                    auto messages = environment_.messagesForAccountIDsCountClearedInfoSinceDate(ids, parameters.maximumCount, base,
                                                                                               parameters.sinceDate);
                    for (const auto& message : messages) {
                        if (!environment_.bulletinRequestForMessage) break;
                        if (auto request = environment_.bulletinRequestForMessage(message)) requests.push_back(std::move(*request));
                    }
                }
                // Without a since date there is no age to measure ranges by, so they all stay.
                if (!parameters.sinceDate) return base;
                const TimePoint cutoff = aWeekBefore(environment_.calendar, *parameters.sinceDate);
                auto ranges = clearedRanges(base);
                // A range is kept whole if it ends on or after the cutoff. For a since date of 15
                // March the cutoff is 8 March: a range from 1 to 7 March goes, while one from 6 to
                // 9 March stays untrimmed.
                std::vector<Range> kept;
                for (const auto& r : ranges)
                    if (r.second >= cutoff) kept.push_back(r);
                // Ranges are only ever dropped, so an equal count means nothing changed and the
                // hub need not hear of it.
                if (kept.size() == ranges.size()) return base;
                auto trimmed = prim::deepCopy(base);
                trimmed->set(MFMailBulletinClearedInfo::kClearedDateRangesKey, arrayOfRanges(kept));
                logger().info("#Bulletins trimmed exclusion ranges during bulletins request, new ranges = %@",
                              describe(trimmed->get(MFMailBulletinClearedInfo::kClearedDateRangesKey)));
                changed = true;
                return trimmed;
            });
        }
    }
    // Uses the info as the hub passed it, not the local copy, and checks its form first because it
    // has not been through the migration. It runs for every destination, not only for lists.
    if (lastCleared && isCutoffDictionary(lastCleared->get(MFMailBulletinClearedInfo::kCutoffDatesKey)) && environment_.updateCutoffForMailboxesWithDate)
        environment_.updateCutoffForMailboxesWithDate(lastCleared->getDict(MFMailBulletinClearedInfo::kCutoffDatesKey));

    std::string local, global;
    for (const auto& r : requests) {
        local += (local.empty() ? "" : ", ") + r.recordID;
        global += (global.empty() ? "" : ", ") + r.publisherBulletinID;
    }
    logger().info("#Bulletins bulletin local IDs = %@", "(" + local + ")");
    logger().info("#Bulletins bulletin global IDs = %@", "(" + global + ")");
    logger().info("#Bulletins %lu messages found for NoticeHub", requests.size());
    // The same condition as the gathering above, so a request counts even if no message was found.
    // Counting comes last, when the answer is complete.
    if (parameters.publisherDestination == nh::kNHPublisherDestinationList && parameters.maximumCount != 0 &&
        !parameters.enabledSectionIDs.empty())
        ++gAnsweredListRequestsNamingSubsections;
    return requests;
}

prim::Ref<prim::Dictionary> MFMailBulletinClearedInfo::clearedInfoForClearingAllBulletinsWithLastClearedInfo(
    const prim::Ref<prim::Dictionary>& lastCleared) {
    logger().info("#Bulletins Clearing all Mail Bulletins, lastClearedInfo = %@", describe(lastCleared));
    // The updater leaves `changed` alone, so no handler is handed to the hub; the new info reaches
    // the caller as the return value. The same holds for the other two clearing methods.
    auto result = _clearedInfoWithRemoteInfoUpdater(lastCleared, [&](const prim::Ref<prim::Dictionary>& base, bool&) {
        auto info = prim::deepCopy(base);
        auto cutoffs = mutableCutoffs(info);
        const TimePoint now = this->now();
        if (!environment_.protectedDataAvailable || environment_.protectedDataAvailable()) {
            std::vector<std::string> ids = environment_.accountIDs ? environment_.accountIDs() : std::vector<std::string>{};
            std::vector<prim::Ref<prim::Dictionary>> messages;
            if (environment_.messagesForAccountIDsCountClearedInfoSinceDate)
                messages = environment_.messagesForAccountIDsCountClearedInfoSinceDate(ids, MFMailBulletinClearedInfo::kClearAllMessageLimit, base, std::nullopt);
            // Each mailbox ends with the latest received date among these messages, never earlier
            // than its old cutoff: messages of 09:00 and 11:00 give 11:00, but an existing cutoff
            // of 12:00 stays. Messages lacking a mailbox or a date are skipped.
            for (const auto& message : messages) {
                if (!message) continue;
                auto mailbox = message->getString(PDResultsKeyMailboxURL);
                auto received = message->getDate(PDResultsKeyDateReceived);
                if (!mailbox || !received) continue;
                auto existing = cutoffs->getDate(*mailbox);
                if (!existing || received->timePoint() >= existing->timePoint()) cutoffs->set(*mailbox, received);
            }
        } else {
            // Messages cannot be read while locked, so the mailboxes that already have a cutoff
            // move to the present moment; a mailbox without one gets none.
            for (const auto& key : cutoffs->keys()) cutoffs->set(key, prim::Date::fromTimePoint(now));
        }
        // The observer gets its own copy, so it does not share a dictionary with the info being
        // built. The call is made under the copy's lock.
        if (environment_.updateCutoffForMailboxesWithDate) environment_.updateCutoffForMailboxesWithDate(prim::deepCopy(cutoffs));
        info->set(MFMailBulletinClearedInfo::kCutoffDatesKey, cutoffs);
        info->set(MFMailBulletinClearedInfo::kLastAllClearedKey, prim::Date::fromTimePoint(now));
        info->remove(MFMailBulletinClearedInfo::kDismissedKey);
        return info;
    });
    logger().info("#Bulletins Cleared all Mail Bulletins, new cleared info = %@", describe(result));
    return result;
}

std::vector<Range> MFMailBulletinClearedInfo::clearedRanges(const prim::Ref<prim::Dictionary>& info) {
    if (!info) return {};
    // An absent or malformed value reads as no ranges.
    return readRanges(info->get(MFMailBulletinClearedInfo::kClearedDateRangesKey)).value_or(std::vector<Range>{});
}

// Expects `ranges` sorted by start, which the binary search relies on, and returns them sorted.
// Inserting [2,6] into [1,3], [5,8], [10,12] first gives [1,3], [2,6], [5,8], [10,12] and then
// merges to [1,8], [10,12].
std::vector<Range> MFMailBulletinClearedInfo::rangesByInsertingRange(std::vector<Range> ranges, TimePoint from, TimePoint to) {
    auto at = std::upper_bound(ranges.begin(), ranges.end(), from, [](TimePoint t, const Range& r) { return t < r.first; });
    ranges.insert(at, Range{from, to});
    for (size_t i = 1; i < ranges.size();) {
        Range& previous = ranges[i - 1];
        const Range current = ranges[i];
        // Ranges that merely touch are merged too. The test for equal starts matters when the
        // previous range ends before it starts: [5,3] followed by [5,8] still becomes [5,8].
        if (current.first == previous.first || current.first <= previous.second) {
            // The larger end is taken because the current range may lie inside the previous one:
            // [1,10] and [2,4] stay [1,10].
            previous = {std::min(previous.first, current.first), std::max(previous.second, current.second)};
            // The index stays put after a merge, so the widened range is compared with its next
            // neighbour as well.
            ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return ranges;
}

prim::Ref<prim::Array> MFMailBulletinClearedInfo::arrayOfRanges(const std::vector<Range>& ranges) {
    auto array = prim::Array::make();
    for (const auto& [start, end] : ranges) {
        auto pair = prim::Array::make();
        pair->append(prim::Date::fromTimePoint(start));
        pair->append(prim::Date::fromTimePoint(end));
        array->append(pair);
    }
    return array;
}

prim::Ref<prim::Dictionary> MFMailBulletinClearedInfo::clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
    TimePoint from, TimePoint to, const prim::Ref<prim::Dictionary>& lastCleared) {
    auto fromText = describe(prim::Date::fromTimePoint(from)), toText = describe(prim::Date::fromTimePoint(to));
    logger().info("#Bulletins Clearing Mail Bulletins between %@ and %@, lastClearedInfo = %@", fromText, toText, describe(lastCleared));
    const TimePoint now = this->now();
    // The end is cut to the present so that the range does not reach over mail that arrives later:
    // clearing 08:00 to 20:00 at 15:00 records 08:00 to 15:00. The log texts were made before this
    // and show the end as asked for.
    if (to > now) to = now;
    auto result = _clearedInfoWithRemoteInfoUpdater(lastCleared, [&](const prim::Ref<prim::Dictionary>& base, bool&) {
        auto info = prim::deepCopy(base);
        info->set(MFMailBulletinClearedInfo::kClearedDateRangesKey, arrayOfRanges(rangesByInsertingRange(clearedRanges(base), from, to)));
        return info;
    });
    logger().info("#Bulletins Cleared Mail Bulletins between %@ and %@, new clearedInfo = %@", fromText, toText, describe(result));
    return result;
}

prim::Ref<prim::Dictionary> MFMailBulletinClearedInfo::clearedInfoForBulletinsLastClearedInfo(
    const std::vector<nh::NHBulletinRequest>& bulletins, const prim::Ref<prim::Dictionary>& lastCleared) {
    std::string ids;
    for (const auto& b : bulletins) ids += (ids.empty() ? "" : ", ") + b.recordID;
    logger().info("#Bulletins Clearing Mail Bulletins: %@, lastClearedInfo = %@", "(" + ids + ")", describe(lastCleared));
    auto result = _clearedInfoWithRemoteInfoUpdater(lastCleared, [&](const prim::Ref<prim::Dictionary>& base, bool&) {
        auto info = prim::deepCopy(base);
        std::vector<std::string> dismissed;
        if (auto list = info->getArray(MFMailBulletinClearedInfo::kDismissedKey))
            for (size_t i = 0; i < list->size(); ++i)
                if (auto s = list->get<prim::String>(i)) dismissed.push_back(s->value());
        for (const auto& bulletin : bulletins) {
            // Dismissals are stored by the message reference from the bulletin's context, not by
            // the record ID that is logged above. A bulletin without that reference leaves no
            // trace in the list.
            auto reference = bulletin.context ? bulletin.context->getString(MFMailBulletinContextMessageReference) : std::nullopt;
            if (!reference) continue;
            if (dismissed.size() >= MFMailBulletinClearedInfo::kMaxDismissed) dismissed.erase(dismissed.begin());
            if (std::find(dismissed.begin(), dismissed.end(), *reference) == dismissed.end()) dismissed.push_back(*reference);
        }
        auto list = prim::Array::make();
        for (const auto& d : dismissed) list->append(d);
        info->set(MFMailBulletinClearedInfo::kDismissedKey, list);
        return info;
    });
    logger().info("#Bulletins Cleared %lu Mail Bulletins, new clearedInfo = %@", bulletins.size(), describe(result));
    return result;
}

void MFMailBulletinClearedInfo::updateClearedInfoCutoffDatesForMailboxes(const std::map<std::string, TimePoint>& cutoffs) {
    bool firstChange;
    {
        std::lock_guard lock(copy_->lock);
        firstChange = copy_->state == kStateUnknown;
    }
    // Nothing to lay over a copy not known yet: it stays unknown, so that
    // the hub's own is taken when it comes.
    if (firstChange && cutoffs.empty()) return;
    // There is no hub info to pass on this path, hence the null. If the state is still unknown,
    // the base is a bare version-1 info and the result holds only these cutoffs.
    _clearedInfoWithRemoteInfoUpdater(nullptr, [&](const prim::Ref<prim::Dictionary>& base, bool& changed) {
        auto info = withLaterCutoffs(base, cutoffs, &changed);
        // Built on nothing, the copy pushed now would replace what the hub
        // keeps, and the user's dismissals and cleared spans would come back.
        if (firstChange && changed) copy_->hubCopyUnknown = true;
        return info;
    });
}

} // namespace tessel::quillon
