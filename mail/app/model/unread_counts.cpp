// Unread counts as they will be once the pending changes are committed: the
// count helpers over the engine, and the counting members of the change
// manager with their two caches per mailbox.
#include "mail/app/model/unread_counts.h"

#include <algorithm>
#include <cinttypes>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mini_mall_source.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

// The static is built on the first call, and C++ makes that initialization thread-safe, so logging
// does not depend on the order in which globals are set up.
const log::Logger& countLog() {
    static const log::Logger kLog("com.corvex.mail", "ChangeManager");
    return kLog;
}

// Wraps a borrowed pointer through the aliasing constructor of an empty shared_ptr: there is no
// control block and nothing is ever deleted. The criterion must outlive each compound built from
// the result, which holds here because the compounds are locals of functions whose caller supplies
// the criterion.
mail::MFMessageCriterionRef nonOwning(const mail::MFMessageCriterion* criterion) {
    return mail::MFMessageCriterionRef(mail::MFMessageCriterionRef{}, criterion);
}

// Matches a message in at least one of the mailboxes. Both callers return before this for an empty
// list, so the OR has at least one part.
mail::MFMessageCriterionRef mailboxesCriterion(const std::vector<std::string>& URLStrings) {
    std::vector<mail::MFMessageCriterionRef> parts;
    for (const auto& url : URLStrings)
        parts.push_back(std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeMailbox,
                                                                   mail::kMFCriterionQualifierIsEqualTo, url));
    return mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(parts));
}

// The source's criterion (none for a source that filters nothing).
mail::MFMessageCriterionRef criterionOfSource(const MiniMallSource& source) { return source.criterion(); }

} // namespace

// True when the criterion adds nothing to an unread count: there is none, or it is the unread
// criterion by name. The change manager uses its caches for these cases only, since their keys
// carry a mailbox URL and no criterion.
bool MFCriterionIsNoneForUnreadCount(const mail::MFMessageCriterion* criterion) {
    return !criterion || criterion->name() == UnreadCriterionName;
}

// True when each match is sure to be flagged: the criterion is "flagged is 1" itself, or an AND
// compound with such a part at some depth. AND(flagged, X) qualifies; OR(flagged, X) does not, as
// a match may be unflagged. The count functions then count all matches, read or unread.
bool mf_useFlaggedForUnreadCount(const mail::MFMessageCriterion* criterion) {
    if (!criterion) return false;
    if (criterion->criterionType() == mail::kMFCriterionTypeFlag &&
        criterion->criterionIdentifier() == mail::MessageIsFlagged && criterion->expression() == "1")
        return true;
    if (criterion->criterionType() == mail::kMFCriterionTypeCompound && criterion->allCriteriaMustBeSatisfied()) {
        for (const auto& part : criterion->criteria())
            if (mf_useFlaggedForUnreadCount(part.get())) return true;
    }
    return false;
}

mail::MailAccountRef MFAccountForMailbox(const mail::MFMailboxUid& mailbox) {
    if (mailbox.accountIdentifier().empty()) return nullptr;
    return mail::MailAccount::accountWithUniqueId(mailbox.accountIdentifier());
}

// Falls back to the default library both when the mailbox has no account and when its account has
// no library, so the result is null only if the default instance is.
mail::MFMailMessageLibraryRef MFLibraryForMailbox(const mail::MFMailboxUid& mailbox) {
    if (auto account = MFAccountForMailbox(mailbox))
        if (auto library = account->library()) return library;
    return mail::MFMailMessageLibrary::defaultInstance();
}

mail::MFMailMessageStoreRef MFStoreForMailbox(const mail::MFMailboxUid& mailbox) {
    auto library = MFLibraryForMailbox(mailbox);
    return library ? library->storeForMailbox(mailbox) : nullptr;
}

// For outgoing and drafts mailboxes the number shown is that of the messages not deleted, whether
// read or not.
bool mf_shouldUseNonDeletedForUnreadCount(const mail::MFMailboxUid& mailbox) {
    return mailbox.isOutgoingMailboxUid() || mail::MFMailboxUid::isDraftsMailboxType(mailbox.type());
}

// A signed correction, to be added to a store or library count with MFAddClamped; 0 without a
// library.
int64_t mf_statusCountDelta(const mail::MFMailboxUid& mailbox) {
    auto library = MFLibraryForMailbox(mailbox);
    return library ? library->statusCountDeltaForMailbox(mailbox.URLString()) : 0;
}

// The not-found marker becomes 0 here, so that callers can add a delta without taking the marker
// for a real count.
uint64_t mf_serverUnreadCount(const mail::MFMailboxUid& mailbox) {
    auto store = MFStoreForMailbox(mailbox);
    if (!store) return 0;
    uint64_t count = store->unreadCount();
    return count == mail::kMFNotFound ? 0 : count;
}

uint64_t mf_serverNonDeletedCount(const mail::MFMailboxUid& mailbox) {
    auto library = MFLibraryForMailbox(mailbox);
    if (!library) return 0;
    uint64_t count = library->nonDeletedCountForMailbox(mailbox);
    return count == mail::kMFNotFound ? 0 : count;
}

uint64_t mf_serverUnreadOnlyOnServerCount(const mail::MFMailboxUid& mailbox) {
    auto store = MFStoreForMailbox(mailbox);
    return store ? store->serverUnreadOnlyOnServerCount() : 0;
}

// Picks one of three counts: unread in the mailbox if the criterion adds nothing, all matches if
// it requires flagged messages, otherwise unread matches. No status delta and no pending change is
// included.
uint64_t mf_unreadCountMatchingCriterion(const mail::MFMailboxUid& mailbox, const mail::MFMessageCriterion* criterion) {
    auto library = MFLibraryForMailbox(mailbox);
    if (!library) return 0;
    auto inMailbox = mail::MFMessageCriterion::criterionForMailbox(mailbox);
    if (MFCriterionIsNoneForUnreadCount(criterion)) return library->unreadCountMatchingCriterion(inMailbox.get());
    auto both = mail::MFMessageCriterion::andCompoundCriterionWithCriteria({inMailbox, nonOwning(criterion)});
    if (mf_useFlaggedForUnreadCount(criterion)) return library->countMatchingCriterion(both.get());
    return library->unreadCountMatchingCriterion(both.get());
}

// Makes the same three-way choice as mf_unreadCountMatchingCriterion, with one query over all the
// mailboxes instead of one per mailbox.
uint64_t mf_unreadCountForAggregatedMailboxesMatchingCriterion(const mail::MFMailMessageLibraryRef& library,
                                                               const std::vector<std::string>& URLStrings,
                                                               const mail::MFMessageCriterion* criterion) {
    if (!library || URLStrings.empty()) return 0;
    auto inMailboxes = mailboxesCriterion(URLStrings);
    if (MFCriterionIsNoneForUnreadCount(criterion)) return library->unreadCountMatchingCriterion(inMailboxes.get());
    auto both = mail::MFMessageCriterion::andCompoundCriterionWithCriteria({inMailboxes, nonOwning(criterion)});
    uint64_t count = mf_useFlaggedForUnreadCount(criterion) ? library->countMatchingCriterion(both.get())
                                                            : library->unreadCountMatchingCriterion(both.get());
    // The library answers a 32-bit count.
    return std::min<uint64_t>(count, UINT32_MAX);
}

uint64_t mf_nonDeletedCountForAggregatedMailboxes(const mail::MFMailMessageLibraryRef& library,
                                                  const std::vector<std::string>& URLStrings) {
    if (!library || URLStrings.empty()) return 0;
    auto inMailboxes = mailboxesCriterion(URLStrings);
    return std::min<uint64_t>(library->countMatchingCriterion(inMailboxes.get()), UINT32_MAX);
}

// Adds a signed delta and saturates instead of wrapping: 5 and 3 give 8, 5 and -8 give 0, and a
// sum past UINT64_MAX stays at UINT64_MAX.
uint64_t MFAddClamped(uint64_t base, int64_t delta) {
    if (delta >= 0) {
        uint64_t d = static_cast<uint64_t>(delta);
        return base > UINT64_MAX - d ? UINT64_MAX : base + d;
    }
    // Takes the magnitude without negating INT64_MIN, which would overflow. For -3 it is -(-2) + 1
    // = 3; for INT64_MIN the final + 1 is done unsigned and gives 2^63.
    uint64_t d = static_cast<uint64_t>(-(delta + 1)) + 1;
    return base > d ? base - d : 0;
}

// ---- Members of MailChangeManager -----------------------------------------

uint64_t MailChangeManager::_serverUnreadCountForMailbox(const mail::MFMailboxUidRef& mailbox) {
    return mailbox ? mf_serverUnreadCount(*mailbox) : 0;
}

uint64_t MailChangeManager::_serverNonDeletedCountForMailbox(const mail::MFMailboxUidRef& mailbox) {
    return mailbox ? mf_serverNonDeletedCount(*mailbox) : 0;
}

// Null entries are skipped, but a mailbox listed twice is added twice, so the list should hold
// each one once.
uint64_t MailChangeManager::_serverUnreadOnlyOnServerCountForMailboxes(
    const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    uint64_t sum = 0;
    for (const auto& m : mailboxes)
        if (m) sum += mf_serverUnreadOnlyOnServerCount(*m);
    return sum;
}

uint64_t MailChangeManager::unreadCountForMailbox(const mail::MFMailboxUidRef& mailbox) {
    return unreadCountForMailboxCriteria(mailbox, nullptr);
}

// Answers from the post-change cache when the criterion adds nothing, and otherwise recounts. A
// mailbox without a URL has no cache key and gets the plain server count, with neither status
// delta nor pending changes.
uint64_t MailChangeManager::unreadCountForMailboxCriteria(const mail::MFMailboxUidRef& mailbox,
                                                          const mail::MFMessageCriterionRef& criterion) {
    if (!mailbox) return 0;
    _observeLibraryOfMailbox(*mailbox);
    std::string key = mailbox->URLString();
    if (key.empty()) return _serverUnreadCountForMailbox(mailbox);
    mail::MFMessageCriterionRef effective = MFCriterionIsNoneForUnreadCount(criterion.get()) ? nullptr : criterion;
    // The lock is held for the lookup only. It has to be released before the recount, which takes
    // it again and must be able to let go of it while reading the stores.
    if (!effective) {
        std::lock_guard guard(lock_);
        if (!mailboxPostChangeUnreadCounts_)
            mailboxPostChangeUnreadCounts_ = std::make_unique<std::map<std::string, uint64_t>>();
        auto it = mailboxPostChangeUnreadCounts_->find(key);
        if (it != mailboxPostChangeUnreadCounts_->end()) return it->second;
    }
    countLog().debug("#ChangeSetActions no post-change unread count for %{public}s", key);
    return _unreadCountAfterChangesForMailboxWithKeyCriteria(mailbox, key, effective);
}

// Works in two stages: a base count, from the pre-change cache or the stores, then the adjustments
// of the pending changes for this mailbox. Each stage has its own cache, so new pending changes
// need only the second one redone. Call it without holding lock_: the lock is recursive, and the
// unlock below gives back one level only.
uint64_t MailChangeManager::_unreadCountAfterChangesForMailboxWithKeyCriteria(
    const mail::MFMailboxUidRef& mailbox, const std::string& key, const mail::MFMessageCriterionRef& criterion) {
    if (!mailbox) return 0;
    const std::string path = MCSMailboxFullPath(*mailbox);
    const bool useCache = !key.empty() && MFCriterionIsNoneForUnreadCount(criterion.get());
    // Null from here on means plain unread. When the cache is not used and there is a key, the
    // criterion is a real filter.
    const mail::MFMessageCriterion* countCriterion = useCache ? nullptr : criterion.get();

    std::unique_lock guard(lock_);
    uint64_t count = 0;
    // A count read while the stores changed may be older than what the
    // change already put in the cache: it is not cached over it.
    bool stale = false;
    // Reads the stores at most four times, for attempts 0 to 3. Each retry looks in the pre-change
    // cache first, because _updateUnreadCountForMailbox may have filled it meanwhile.
    for (int attempt = 0;; ++attempt) {
        if (useCache && mailboxPreChangeUnreadCounts_) {
            auto it = mailboxPreChangeUnreadCounts_->find(key);
            if (it != mailboxPreChangeUnreadCounts_->end()) {
                count = it->second;
                // An earlier attempt may have left this set. The cached base is current, so the
                // result may go into the post-change cache.
                stale = false;
                countLog().debug("#ChangeSetActions found cached pre-change unread count %lu for %{public}s",
                                 static_cast<unsigned long>(count), key);
                break;
            }
        }
        // Base counts come from the stores, without the manager's lock.
        const uint64_t generation = unreadCountsGeneration_;
        guard.unlock();
        // Tested before the criterion, so the base count of an outgoing or drafts mailbox is not
        // narrowed by it. A count of 12 with a status delta of -2 starts at 10.
        if (mf_shouldUseNonDeletedForUnreadCount(*mailbox)) {
            count = MFAddClamped(_serverNonDeletedCountForMailbox(mailbox), mf_statusCountDelta(*mailbox));
        } else if (!key.empty() && countCriterion) {
            count = mf_unreadCountMatchingCriterion(*mailbox, countCriterion);
        } else {
            count = MFAddClamped(_serverUnreadCountForMailbox(mailbox), mf_statusCountDelta(*mailbox));
        }
        guard.lock();
        // The generation is shared by all mailboxes, so a change to another mailbox also makes
        // this reading stale. That costs an extra reading but never keeps an old count.
        stale = generation != unreadCountsGeneration_;
        // Count again, from the cache if the change filled it; a store that
        // never stops changing gets the last reading, uncached.
        if (stale && attempt < 3) continue;
        if (useCache && !stale) {
            if (!mailboxPreChangeUnreadCounts_)
                mailboxPreChangeUnreadCounts_ = std::make_unique<std::map<std::string, uint64_t>>();
            // An entry can appear without a new generation: _updateUnreadCountForMailbox raises
            // the generation first and stores its count later, and this reading may have begun in
            // between.
            auto it = mailboxPreChangeUnreadCounts_->find(key);
            if (it != mailboxPreChangeUnreadCounts_->end() && it->second != count)
                countLog().info("#ChangeSetActions Warning: overwriting unread count %lu with %lu for %{public}s",
                                static_cast<unsigned long>(it->second), static_cast<unsigned long>(count), key);
            (*mailboxPreChangeUnreadCounts_)[key] = count;
            countLog().debug("#ChangeSetActions set %lu for %{public}s", static_cast<unsigned long>(count), key);
        }
        break;
    }
    countLog().debug("#ChangeSetActions Started with %lu for %{public}s", static_cast<unsigned long>(count), key);
    // Changes apply in order, each to the result of the one before: if the first turns 10 into 7,
    // the second starts from 7. A change that has no part for this mailbox's path is skipped. The
    // lock is held throughout, so the list and the cached result belong together.
    if (pendingChanges_) {
        for (const auto& change : *pendingChanges_) {
            auto part = change->copyChangeSetForFullPath(path);
            if (!part) continue;
            uint64_t before = count;
            count = part->adjustUnreadCountWithCriterion(count, countCriterion);
            countLog().debug("#ChangeSetActions %{public}s adjusted unread count (%lu -> %lu)", part->description(),
                             static_cast<unsigned long>(before), static_cast<unsigned long>(count));
        }
    }
    countLog().debug("#ChangeSetActions Ended with %lu for %{public}s", static_cast<unsigned long>(count), key);
    // A stale count is still returned, but not kept, so the next call counts again. The not-found
    // marker is not kept either.
    if (useCache && !stale && count != mail::kMFNotFound) {
        if (!mailboxPostChangeUnreadCounts_)
            mailboxPostChangeUnreadCounts_ = std::make_unique<std::map<std::string, uint64_t>>();
        (*mailboxPostChangeUnreadCounts_)[key] = count;
        countLog().debug("#ChangeSetActions set %lu for %{public}s", static_cast<unsigned long>(count), key);
    }
    return count;
}

// Without a key it clears every mailbox. With onlyPostChange the base counts stay, and the next
// request just applies the pending changes to them again.
void MailChangeManager::_invalidateUnreadCountsForKeyOnlyPostChange(const std::optional<std::string>& key,
                                                                    bool onlyPostChange) {
    countLog().debug("#ChangeSetActions invalidating %{public}s unread counts for %{public}s",
                     onlyPostChange ? "only post-change" : "pre- and post-change", key ? *key : std::string("all keys"));
    std::lock_guard guard(lock_);
    // Tells readers now busy with the stores that their base may be outdated. Dropping post-change
    // counts alone leaves base readings valid, so the generation stays as it is.
    if (!onlyPostChange) ++unreadCountsGeneration_;
    auto drop = [&](std::unique_ptr<std::map<std::string, uint64_t>>& counts) {
        if (!counts) return;
        if (key) counts->erase(*key);
        else counts->clear();
    };
    drop(mailboxPostChangeUnreadCounts_);
    if (!onlyPostChange) drop(mailboxPreChangeUnreadCounts_);
}

// Drops both counts of the mailbox, then reads a new base from the stores without the lock and
// caches it. The post-change count stays empty until someone asks for it. Without a mailbox or a
// URL, the counts of all mailboxes are dropped and nothing is read.
void MailChangeManager::_updateUnreadCountForMailbox(const mail::MFMailboxUidRef& mailbox) {
    std::optional<std::string> key;
    if (mailbox && !mailbox->URLString().empty()) key = mailbox->URLString();
    countLog().debug("#ChangeSetActions Received mailbox change with notification key %{public}s",
                     key ? *key : std::string("(null)"));
    uint64_t generation;
    {
        // Held across both steps so that the generation remembered is the one this invalidation
        // made; otherwise a change slipping in between would go unnoticed below. The callee locks
        // again, which requires lock_ to be recursive.
        std::lock_guard guard(lock_);
        _invalidateUnreadCountsForKeyOnlyPostChange(key, false);
        generation = unreadCountsGeneration_;
    }
    if (!key) return;
    // The mailbox is not null here, since a key exists only for a mailbox with a URL.
    uint64_t base = mf_shouldUseNonDeletedForUnreadCount(*mailbox) ? _serverNonDeletedCountForMailbox(mailbox)
                                                                   : _serverUnreadCountForMailbox(mailbox);
    int64_t delta = mf_statusCountDelta(*mailbox);
    uint64_t count = delta == 0 ? base : MFAddClamped(base, delta);
    std::lock_guard guard(lock_);
    // A later change recounts for itself; this reading may predate it.
    if (generation != unreadCountsGeneration_) return;
    if (!mailboxPreChangeUnreadCounts_)
        mailboxPreChangeUnreadCounts_ = std::make_unique<std::map<std::string, uint64_t>>();
    (*mailboxPreChangeUnreadCounts_)[*key] = count;
    countLog().debug("#ChangeSetActions set %lu for %{public}s", static_cast<unsigned long>(count), *key);
}

// The notification's object must point to an MFMailboxUid, as the cast is unchecked. Without an
// object nothing is recounted or posted.
void MailChangeManager::_mailboxUserInfoDidChange(const gnd::GndNotification& notification) {
    countLog().debug("#ChangeSetActions MCM handling %{public}s", notification.name);
    if (!notification.object) return;
    // The poster speaks for a mailbox; take a copy of it to count with.
    auto mailbox = std::make_shared<mail::MFMailboxUid>(*static_cast<const mail::MFMailboxUid*>(notification.object));
    _updateUnreadCountForMailbox(mailbox);
    // Posted after the caches are refreshed, so an observer that asks for the count at once does
    // not get the old one. It carries the original object, not the copy.
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailChangeSetUnreadCountChanged,
                                                                     notification.object, notification.userInfo);
}

// The changed mailboxes arrive as an array of URL strings or as one string. Array elements of
// another type are skipped, and a missing value leaves nothing to do.
void MailChangeManager::_mailMessageStoreMessagesCompacted(const gnd::GndNotification& notification) {
    countLog().debug("#ChangeSetActions MCM handling %{public}s", notification.name);
    if (!notification.userInfo) return;
    auto value = notification.userInfo->get(MailMessageStoreChangedMailboxesKey);
    std::vector<std::string> urls;
    if (auto array = prim::cast<prim::Array>(value)) {
        for (const auto& v : *array)
            if (auto s = prim::cast<prim::String>(v)) urls.push_back(s->value());
    } else if (auto s = prim::cast<prim::String>(value)) {
        urls.push_back(s->value());
    }
    for (const auto& url : urls) {
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        auto mailbox = library ? library->mailboxUidForURL(url) : nullptr;
        // A URL the library cannot resolve still loses its cached counts, but there is no mailbox
        // to recount or to post a notification for.
        if (!mailbox) {
            _invalidateUnreadCountsForKeyOnlyPostChange(url, false);
            continue;
        }
        _updateUnreadCountForMailbox(mailbox);
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailChangeSetUnreadCountChanged,
                                                                         mailbox.get(), notification.userInfo);
    }
}

uint64_t MailChangeManager::unreadCountForMailboxes(const std::vector<mail::MFMailboxUidRef>& mailboxes) {
    return unreadCountForMailboxesCriteria(mailboxes, nullptr);
}

// Combines one library query over all mailboxes with the separate count of each. The query does
// not know the pending changes, while the separate counts include them, so these set the limits
// for the query's answer.
uint64_t MailChangeManager::unreadCountForMailboxesCriteria(const std::vector<mail::MFMailboxUidRef>& given,
                                                            const mail::MFMessageCriterionRef& criterion) {
    // A set: each mailbox once.
    std::vector<mail::MFMailboxUidRef> mailboxes;
    // Identity is the mailbox ID; the first of several references with the same ID is kept, and
    // nulls are dropped.
    std::set<uint32_t> seen;
    for (const auto& m : given)
        if (m && seen.insert(m->mailboxID()).second) mailboxes.push_back(m);
    if (mailboxes.empty()) return 0;
    if (mailboxes.size() == 1) {
        uint64_t count = unreadCountForMailboxCriteria(mailboxes.front(), criterion);
        countLog().debug("#ChangeSetActions unread count %lu for mailbox %{public}s", static_cast<unsigned long>(count),
                         mailboxes.front()->URLString());
        return count;
    }
    auto library = MFLibraryForMailbox(*mailboxes.front());
    std::vector<std::string> urls;
    bool nonDeleted = false;
    // A single outgoing or drafts mailbox switches the whole combined query to messages not
    // deleted, and that query takes no criterion.
    for (const auto& m : mailboxes) {
        urls.push_back(m->URLString());
        nonDeleted = nonDeleted || mf_shouldUseNonDeletedForUnreadCount(*m);
    }
    uint64_t combined = nonDeleted ? mf_nonDeletedCountForAggregatedMailboxes(library, urls)
                                   : mf_unreadCountForAggregatedMailboxesMatchingCriterion(library, urls, criterion.get());
    // Messages that are unread only on the server are added just for a plain unread count, not
    // when a further criterion applies.
    if (MFCriterionIsNoneForUnreadCount(criterion.get())) combined += _serverUnreadOnlyOnServerCountForMailboxes(mailboxes);
    uint64_t sum = 0, largest = 0;
    for (const auto& m : mailboxes) {
        uint64_t c = unreadCountForMailboxCriteria(m, criterion);
        sum += c;
        largest = std::max(largest, c);
    }
    // Keeps the total between the largest single count and the sum. With counts 5 and 7, a
    // combined 9 stays 9, a combined 20 is cut to 12, and a combined 3 is raised to 7.
    uint64_t result = std::max(largest, std::min(combined, sum));
    countLog().debug("#ChangeSetActions unread count %lu for mailboxes %lu, with largest individual: %lu, combined: %lu",
                     static_cast<unsigned long>(result), static_cast<unsigned long>(mailboxes.size()),
                     static_cast<unsigned long>(largest), static_cast<unsigned long>(sum));
    return result;
}

// Adds up the source's mailboxes one by one under its own criterion. Duplicates are not removed
// here, unlike in unreadCountForMailboxesCriteria.
uint64_t MailChangeManager::unreadCountForSource(const std::shared_ptr<MiniMallSource>& source) {
    if (!source) return 0;
    auto criterion = criterionOfSource(*source);
    uint64_t sum = 0;
    for (const auto& mailbox : source->mailboxUids()) sum += unreadCountForMailboxCriteria(mailbox, criterion);
    return sum;
}

// Counts all sources in one go if the criteria they have are equivalent, and source by source
// otherwise. Each criterion is compared with the first one found, and the first mismatch settles
// it.
uint64_t MailChangeManager::unreadCountForSources(const std::vector<std::shared_ptr<MiniMallSource>>& sources) {
    if (sources.size() == 1) return unreadCountForSource(sources.front());
    mail::MFMessageCriterionRef reference;
    bool differ = false;
    for (const auto& source : sources) {
        if (!source) continue;
        auto criterion = criterionOfSource(*source);
        if (!criterion) continue;
        if (!reference) {
            reference = criterion;
        } else if (!criterion->isEquivalentToCriterion(*reference)) {
            differ = true;
            break;
        }
    }
    // One query cannot serve different filters, so the counts are added; a mailbox that belongs to
    // two sources contributes to both.
    if (differ) {
        uint64_t sum = 0;
        for (const auto& source : sources) sum += unreadCountForSource(source);
        return sum;
    }
    // Sources may share mailboxes; the repeats are collected here and removed by
    // unreadCountForMailboxesCriteria, so each counts once. With no sources the list is empty and
    // the answer is 0.
    std::vector<mail::MFMailboxUidRef> mailboxes;
    for (const auto& source : sources)
        if (source)
            for (const auto& m : source->mailboxUids()) mailboxes.push_back(m);
    return unreadCountForMailboxesCriteria(mailboxes, reference);
}

} // namespace tessel::quillon
