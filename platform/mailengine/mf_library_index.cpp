/*
 * Keeps a search index in step with a mail library and builds the query strings used to search it.
 * Messages become searchable items named by their decimal library ID; additions, removals and
 * reindex requests for one library all pass through that indexer's serial queue, so they reach the
 * index in the order they were queued. Attaching hooks an indexer to its library as middleware for
 * new messages and as observer for compacted ones. The free functions find the indexer again
 * through a process-wide, mutex-guarded registry.
 */
#include "platform/mailengine/mf_library_index.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/indexfeed/if_attributes.h"
#include "platform/indexfeed/if_query.h"
#include "platform/log/log.h"

namespace tessel::mail {

namespace {

const log::Logger& logger() {
    static log::Logger l("com.corvex.mail", "Index");
    return l;
}

// Allocated once and never deleted, so code that still runs while statics are being destroyed can
// lock it.
std::mutex& registryMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// Touch this only with registryMutex held. The entries are weak: the registry keeps no indexer
// alive, and a found entry may still lock to null.
std::map<const MFMailMessageLibrary*, std::weak_ptr<MFLibraryIndexer>>& registry() {
    static auto* r = new std::map<const MFMailMessageLibrary*, std::weak_ptr<MFLibraryIndexer>>;
    return *r;
}

// Letters come out in the fixed order c, d, w, so case-insensitive plus word-based gives "cw".
// Prefix and each-word have no letter; the functions below handle them.
std::string modifierLetters(unsigned modifiers) {
    std::string out;
    if (modifiers & kMFIndexQueryCaseInsensitive) out += 'c';
    if (modifiers & kMFIndexQueryDiacriticInsensitive) out += 'd';
    if (modifiers & kMFIndexQueryWordBased) out += 'w';
    return out;
}

// Matches when at least one attribute equals the value. With attributes A and B, value ann, prefix
// and case-insensitive set, the result is ((A == "ann*"c) || (B == "ann*"c)). Attribute names go
// in unquoted, so they must have passed validAttributeName.
std::string anyAttribute(const std::vector<std::string>& attributes, const std::string& value, unsigned modifiers) {
    // The value is escaped before the star is added, so the star is not part of the escaped text.
    const std::string quoted = "\"" + indexfeed::IFQueryEscapedString(value) + ((modifiers & kMFIndexQueryPrefix) ? "*" : "") + "\"" +
                               modifierLetters(modifiers);
    std::string out;
    for (size_t k = 0; k < attributes.size(); ++k) {
        if (k) out += " || ";
        out += "(" + attributes[k] + " == " + quoted + ")";
    }
    // The outer parentheses keep the || group whole when the caller joins several of these with
    // &&.
    return attributes.size() > 1 ? "(" + out + ")" : out;
}

// Guards the unquoted part of the query: a space, quote or parenthesis in a name would change the
// expression's structure. The explicit ASCII ranges keep the test independent of the locale.
bool validAttributeName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == ':'))
            return false;
    return true;
}

} // namespace

// An empty result means there is nothing to search for: no valid attribute name, an empty phrase,
// or a phrase without words. Invalid names are dropped silently and the rest still used. With
// each-word and prefix set and the single attribute subject, "ann lee" gives ((subject == "ann")
// && (subject == "lee*")).
std::string MFLibraryIndexQueryStringForPhrase(const std::string& phrase, const std::vector<std::string>& attributes,
                                               unsigned modifiers) {
    std::vector<std::string> names;
    for (const auto& a : attributes)
        if (validAttributeName(a)) names.push_back(a);
    if (names.empty()) return {};
    if (!(modifiers & kMFIndexQueryEachWord)) {
        if (phrase.empty()) return {};
        return anyAttribute(names, phrase, modifiers);
    }
    // Each word on its own: the words the index would see, so that "ann lee"
    // finds "Lee, Ann" as well; every word but the last is whole.
    const auto words = indexfeed::IFQueryWords(indexfeed::IFQueryFold(phrase, true));
    if (words.empty()) return {};
    std::string out;
    for (size_t k = 0; k < words.size(); ++k) {
        // A fresh copy for each word, so that clearing the prefix flag for an earlier word does
        // not take it from the last one.
        unsigned m = modifiers;
        if (k + 1 < words.size()) m &= ~unsigned(kMFIndexQueryPrefix);
        if (k) out += " && ";
        out += anyAttribute(names, words[k], m);
    }
    return words.size() > 1 ? "(" + out + ")" : out;
}

indexfeed::IFSearchableItemAttributeSetPtr MFLibraryIndexAttributeSetForMessage(const MFLibraryMessage& message) {
    using namespace indexfeed;
    auto set = IFSearchableItemAttributeSet::initWithItemContentType(IFContentTypeEmailMessage);
    std::vector<std::string> authorNames, authorAddresses, recipientNames, recipientAddresses;
    for (const auto& a : message.senders()) {
        authorNames.push_back(a.displayName);
        authorAddresses.push_back(a.address);
    }
    // The loop goes over pointers, which avoids copying the lists. All To recipients come before
    // the Cc ones, in names and addresses alike.
    for (const auto* list : {&message.to(), &message.cc()})
        for (const auto& a : *list) {
            recipientNames.push_back(a.displayName);
            recipientAddresses.push_back(a.address);
        }
    // Names and addresses stay parallel (an address without a name has an
    // empty name), so a name's address is found at the same index.
    auto keepIfAny = [](std::vector<std::string>& v) {
        // One non-empty name keeps the whole list, blanks included: {"", "Ann"} stays as it is,
        // while {"", ""} becomes empty. Removing single blanks would shift later names away from
        // their addresses.
        for (const auto& s : v)
            if (!s.empty()) return;
        v.clear();
    };
    keepIfAny(authorNames);
    keepIfAny(recipientNames);
    set->setStringsForAttribute(authorNames, IFAttributeAuthorNames);
    set->setStringsForAttribute(authorAddresses, IFAttributeAuthorEmailAddresses);
    set->setStringsForAttribute(recipientNames, IFAttributeRecipientNames);
    set->setStringsForAttribute(recipientAddresses, IFAttributeRecipientEmailAddresses);
    if (!message.subject().empty()) set->setValueForAttribute(prim::String::make(message.subject()), IFAttributeSubject);
    if (auto mailbox = message.mailbox()) set->setStringsForAttribute({mailbox->URLString()}, IFAttributeMailboxIdentifiers);
    set->setValueForAttribute(prim::Number::fromInt(message.dateReceived()), IFAttributeContentCreationDate);
    set->setRelatedUniqueIdentifier(std::to_string(message.libraryID()));
    return set;
}

namespace {
// Index writes still queued as the process exits are finished before it
// ends: the index would miss them otherwise, and a queue going on through
// the exit writes into files the rest of the exit may be removing (a test's
// root), making them again. Bounded, so that a stuck write cannot hold the
// exit for ever.
dispatch::GroupPtr& indexWritesInFlight() {
    // The exit handler is registered once, on the first queued write. Exit handlers run in reverse
    // order of registration, so statics completed before that first write still exist during the
    // wait. The group pointer is never freed, which lets the handler use it.
    static auto* group = [] {
        auto* g = new dispatch::GroupPtr(dispatch::Group::create());
        std::atexit([] { indexWritesInFlight()->wait(dispatch::timeFromNow(std::chrono::seconds(30))); });
        return g;
    }();
    return *group;
}
} // namespace

struct MFLibraryIndexer::Impl {
    // Serial, so blocks run one at a time in the order queued. The acknowledgements and
    // waitUntilIdle rely on this.
    dispatch::QueuePtr queue = dispatch::Queue::create("com.corvex.mail.library.indexer", dispatch::QueueKind::Serial,
                                                       dispatch::Queue::global(dispatch::QoS::Utility));
    // Shared with the queued work, which may outlive the indexer.
    std::shared_ptr<std::atomic<uint64_t>> pending = std::make_shared<std::atomic<uint64_t>>(0);
    // Work has to enter the queue through here to be counted in the group that the exit handler
    // waits for.
    void async(dispatch::Block block) { indexWritesInFlight()->async(queue, std::move(block)); }
};

MFLibraryIndexer::MFLibraryIndexer(MFMailMessageLibraryRef library, indexfeed::IFSearchableIndexRef index)
    : library_(library), index_(std::move(index)), impl_(std::make_unique<Impl>()) {}

// The library may already be gone, and the token is unset if no observer was ever added; in both
// cases there is nothing to unregister.
MFLibraryIndexer::~MFLibraryIndexer() {
    if (auto library = library_.lock(); library && observerToken_) library->removeObserver(observerToken_);
}

// Returns the live indexer if the library already has one, and then ignores the index argument. A
// null index selects the default one. The lock is held throughout, so two threads attaching the
// same library cannot both create an indexer.
MFLibraryIndexerRef MFLibraryIndexer::attachToLibrary(const MFMailMessageLibraryRef& library, indexfeed::IFSearchableIndexRef index) {
    if (!library) return nullptr;
    std::lock_guard lock(registryMutex());
    // Creates an empty slot for a new library; an expired slot is reused. References into a
    // std::map stay valid on insertion, so the slot can still be assigned further down.
    auto& slot = registry()[library.get()];
    if (auto existing = slot.lock()) return existing;
    auto indexer = MFLibraryIndexerRef(new MFLibraryIndexer(library, index ? std::move(index) : indexfeed::IFSearchableIndex::defaultSearchableIndex()));
    // The observer closure must not own the indexer: a strong reference would keep it alive, and
    // its destructor, which removes the observer, would not run.
    std::weak_ptr<MFLibraryIndexer> weak = indexer;
    indexer->observerToken_ = library->addObserver([weak](const MFLibraryNotification& n) {
        if (n.name != MailMessageStoreMessagesCompacted) return;
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::string> removed;
        for (const auto& m : n.messages)
            if (m) removed.push_back(std::to_string(m->libraryID()));
        self->enqueue({}, std::move(removed));
    });
    library->addMiddleware(indexer);
    slot = indexer;
    return indexer;
}

// Gives null for a library never attached and for one whose indexer has gone. The pointer is only
// compared, not dereferenced, and find adds no entry for an unknown library.
MFLibraryIndexerRef MFLibraryIndexer::indexerForLibrary(const MFMailMessageLibrary* library) {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(library);
    return it == registry().end() ? nullptr : it->second.lock();
}

namespace {
// The identifier must be the same decimal string that the compaction observer and the reindexing
// by identifier use, or deletions and updates would miss the item.
indexfeed::IFSearchableItemRef itemForMessage(const MFLibraryMessage& m) {
    auto mailbox = m.mailbox();
    return std::make_shared<indexfeed::IFSearchableItem>(std::to_string(m.libraryID()), mailbox ? mailbox->URLString() : "",
                                                         MFLibraryIndexAttributeSetForMessage(m));
}
} // namespace

// Items are built on the calling thread, so the queued block carries finished items rather than
// messages to be read later.
void MFLibraryIndexer::libraryDidAddMessages(MFMailMessageLibrary&, const std::vector<MFLibraryMessageRef>& messages) {
    std::vector<indexfeed::IFSearchableItemRef> items;
    items.reserve(messages.size());
    for (const auto& m : messages)
        if (m) items.push_back(itemForMessage(*m));
    enqueue(std::move(items), {});
}

// The block captures the index and the counter, not the indexer, so it completes even if the
// indexer is destroyed first. Failures are logged and not retried, and a failed indexing does not
// stop the removals.
void MFLibraryIndexer::enqueue(std::vector<indexfeed::IFSearchableItemRef> items, std::vector<std::string> removed) {
    if (items.empty() && removed.empty()) return;
    auto index = index_;
    auto pending = impl_->pending;
    // Must come before the move into the block, which would leave items empty. Counting ahead of
    // queueing also keeps the subtraction from running first and wrapping the unsigned counter.
    // Only additions count: 3 items and 2 removals add 3.
    pending->fetch_add(items.size());
    impl_->async([index, pending, items = std::move(items), removed = std::move(removed)] {
        if (!items.empty())
            if (auto r = index->indexSearchableItems(items); !r)
                logger().error("indexing %lu messages failed: %{public}s", static_cast<unsigned long>(items.size()),
                               r.error()->message().c_str());
        // Runs after a failed write too; otherwise the pending count would never return to zero.
        pending->fetch_sub(items.size());
        if (!removed.empty())
            if (auto r = index->deleteSearchableItemsWithIdentifiers(removed); !r)
                logger().error("dropping %lu messages from the index failed: %{public}s", static_cast<unsigned long>(removed.size()),
                               r.error()->message().c_str());
    });
}

// The messages are fetched when the block runs, newest first, so a limit keeps the most recent
// ones. The block holds the library strongly until then but the indexer weakly, and does nothing
// if the indexer has gone. These items are not part of the pending count.
void MFLibraryIndexer::indexExistingMessages(uint64_t limit) {
    auto library = library_.lock();
    if (!library) return;
    std::weak_ptr<MFLibraryIndexer> weak = weak_from_this();
    impl_->async([weak, library, limit] {
        auto self = weak.lock();
        if (!self) return;
        auto messages = library->messagesMatchingCriterion(nullptr, MFSortOrder::DateReceivedDescending, 0, limit);
        std::vector<indexfeed::IFSearchableItemRef> items;
        for (const auto& m : messages) items.push_back(itemForMessage(*m));
        if (auto r = self->index_->indexSearchableItems(items); !r)
            logger().error("indexing the library failed: %{public}s", r.error()->message().c_str());
    });
}

void MFLibraryIndexer::reindexAllSearchableItemsWithAcknowledgementHandler(std::function<void()> acknowledgementHandler) {
    // Behind whatever is queued, so that the index ends up as the library is.
    indexExistingMessages();
    // A block of its own, queued after the indexing one, so the serial queue runs the handler once
    // that has finished, whether or not it succeeded. The handler runs on the indexer's queue.
    impl_->async([acknowledgementHandler = std::move(acknowledgementHandler)] {
        if (acknowledgementHandler) acknowledgementHandler();
    });
}

// Each identifier is looked up when the block runs: a message that is found is indexed again, and
// an identifier that names none is deleted from the index. The handler is called after both
// writes, even if they fail.
void MFLibraryIndexer::reindexSearchableItemsWithIdentifiersAcknowledgementHandler(
    const std::vector<std::string>& identifiers, std::function<void()> acknowledgementHandler) {
    auto library = library_.lock();
    auto index = index_;
    impl_->async([library, index, identifiers, acknowledgementHandler = std::move(acknowledgementHandler)] {
        std::vector<indexfeed::IFSearchableItemRef> items;
        std::vector<std::string> gone;
        for (const auto& identifier : identifiers) {
            // Only a whole decimal library ID names a message.
            uint32_t id = 0;
            const char* end = identifier.data() + identifier.size();
            // from_chars stops at the first non-digit, hence the check that it reached the end:
            // "42" is looked up, "42x" is not. "4294967296" exceeds 32 bits and sets an error, as
            // does "-1".
            auto [p, ec] = std::from_chars(identifier.data(), end, id);
            auto message = library && ec == std::errc() && p == end && !identifier.empty() ? library->messageWithLibraryID(id)
                                                                                         : nullptr;
            if (message) items.push_back(itemForMessage(*message));
            else gone.push_back(identifier);
        }
        if (!items.empty())
            if (auto r = index->indexSearchableItems(items); !r)
                logger().error("indexing %lu messages again failed: %{public}s", static_cast<unsigned long>(items.size()),
                               r.error()->message().c_str());
        if (!gone.empty())
            if (auto r = index->deleteSearchableItemsWithIdentifiers(gone); !r)
                logger().error("dropping %lu messages from the index failed: %{public}s", static_cast<unsigned long>(gone.size()),
                               r.error()->message().c_str());
        if (acknowledgementHandler) acknowledgementHandler();
    });
}

// The handler is called either way, but on different threads: on the indexer's queue if there is
// an indexer, otherwise right here before returning. Callers must cope with both, for instance by
// not holding a lock that the handler takes.
void MFLibraryReindexAllSearchableItems(const MFMailMessageLibrary* library, std::function<void()> acknowledgementHandler) {
    if (auto indexer = MFLibraryIndexer::indexerForLibrary(library))
        return indexer->reindexAllSearchableItemsWithAcknowledgementHandler(std::move(acknowledgementHandler));
    if (acknowledgementHandler) acknowledgementHandler();
}

// Follows the same rule for the handler as the function above. The identifiers are copied into the
// queued block, so the caller's vector need not outlive the call.
void MFLibraryReindexSearchableItemsWithIdentifiers(const MFMailMessageLibrary* library,
                                                    const std::vector<std::string>& identifiers,
                                                    std::function<void()> acknowledgementHandler) {
    if (auto indexer = MFLibraryIndexer::indexerForLibrary(library))
        return indexer->reindexSearchableItemsWithIdentifiersAcknowledgementHandler(identifiers, std::move(acknowledgementHandler));
    if (acknowledgementHandler) acknowledgementHandler();
}

// An empty synchronous block on a serial queue returns only once everything queued before it has
// run. Do not call this from that queue, such as from an acknowledgement handler: it would wait
// for itself.
void MFLibraryIndexer::waitUntilIdle() { impl_->queue->sync([] {}); }

// A momentary value that other threads may change at once. It covers items passed to enqueue, not
// removals or reindexing.
uint64_t MFLibraryIndexer::pendingIndexItemsCount() const { return impl_->pending->load(); }

// Blocks put directly on this queue keep their order with the index writes but are not in the
// group awaited at exit.
const dispatch::QueuePtr& MFLibraryIndexer::queue() const { return impl_->queue; }

// Zero can mean that nothing is pending or that the library has no live indexer.
uint64_t MFLibraryPendingIndexItemsCount(const MFMailMessageLibrary* library) {
    auto indexer = MFLibraryIndexer::indexerForLibrary(library);
    return indexer ? indexer->pendingIndexItemsCount() : 0;
}

// Counts how many of the mailbox's newest messages, up to the limit, the index knows: with a limit
// of 20 and 18 of those indexed, the result is 18. It asks the index directly instead of through
// the queue, so writes still queued may not show yet.
uint64_t MFLibraryIndexer::indexedCountForMailbox(const MFMailboxUid& mailbox, uint64_t limit) {
    auto library = library_.lock();
    if (!library) return 0;
    auto criterion = MFMessageCriterion::criterionForMailbox(mailbox);
    auto infos = library->copyMessageInfosMatchingCriterion(criterion.get(), MFSortOrder::DateReceivedDescending, 0, limit);
    std::vector<std::string> ids;
    ids.reserve(infos.size());
    for (const auto& info : infos) ids.push_back(std::to_string(info->uid()));
    auto indexed = index_->indexedIdentifiers(ids);
    // A failed index query gives 0 as well, the same as when none of the messages is indexed.
    return indexed ? indexed->size() : 0;
}

} // namespace tessel::mail
