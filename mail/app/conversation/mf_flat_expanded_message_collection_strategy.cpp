/*
 * Shows opened threads inside a flat, one-section table: under the row of an opened thread (its
 * root row) come the rows of a second list model that holds just that thread. expandedRowsMap_
 * records which table rows are roots and which are opened rows; row i of a section model stands at
 * table row root + 1 + i, and requests about a row go to the model that owns it. Opening registers
 * the section model and an empty root, and the rows appear once that model reports its messages.
 * Changes of either model are turned into table paths here. The map is brought up to date before
 * the delegate or the table hears of a change, so that numberOfRowsInSection agrees with the paths
 * reported. While reloadExpandedCollections rebuilds the map, other changes to it are refused.
 */
#include "mail/app/conversation/mf_flat_expanded_message_collection_strategy.h"

#include <algorithm>

#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/threaded_mini_mall_source.h"
#include "platform/log/log.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

namespace {

// A function-local static: the logger is built at the first call, and the language makes that
// initialization happen once even with several threads.
const log::Logger& strategyLog() {
    static const log::Logger kLog("com.corvex.mail", "ExpandedMessageCollection");
    return kLog;
}

// The table has section 0 alone, so a row number is enough to name a path.
tv::TVIndexPath pathOfRow(int64_t row) { return tv::TVIndexPath::indexPathForRowInSection(row, 0); }

// The text names the rule that was broken; it is handed on only when the condition is false.
void check(bool condition, const char* text) {
    if (!condition) MFProgrammingError(text);
}

// The map counts in unsigned rows. A negative row is clamped to 0 instead of wrapping to a huge
// number, so -1 reads as the first row.
uint64_t rowOf(const tv::TVIndexPath& path) { return static_cast<uint64_t>(std::max<int64_t>(path.row(), 0)); }

constexpr uint64_t kEntryStyleExpanded = 3;
constexpr uint64_t kEntryStyleNormal = 0;

} // namespace

// The main list model must not be null, since its mappers are installed right here. The delegate
// is kept as given and may be null; the reports test it before use.
MFFlatExpandedMessageCollectionStrategy::MFFlatExpandedMessageCollectionStrategy(
    MessageMiniMallRef mall, MFExpandedMessageCollectionStrategyDelegate* delegate)
    : expandedRowsMap_(std::make_shared<MFExpandedRowsMap>()), mainMall_(std::move(mall)), delegate_(delegate) {
    // The functions hold the map, not the strategy: the list model may
    // outlive it.
    std::weak_ptr<MFExpandedRowsMap> map = expandedRowsMap_;
    // Main-model rows to table rows: rows below an opened thread move down by its opened rows.
    // With a root at row 2 and three opened rows, main row 3 is table row 6. Once the map is gone,
    // paths pass unchanged.
    mainMall_->setOutgoingIndexPathMapper([map](const IndexPath& p) -> std::optional<IndexPath> {
        auto m = map.lock();
        return m ? m->offsetIndexPath(p) : p;
    });
    // The way back, from table rows to main-model rows: table row 6 of the same example is main
    // row 3 again.
    mainMall_->setIncomingIndexPathMapper([map](const IndexPath& p) -> std::optional<IndexPath> {
        auto m = map.lock();
        return m ? m->unOffsetIndexPath(p) : p;
    });
    // An opened row has no counterpart in the main model, so its path is refused there; it has to
    // go through _mallAndIndexPath to the section model. Without a map there are no opened rows
    // and each path is accepted.
    mainMall_->setIncomingIndexPathValidator([map](const IndexPath& p) {
        auto m = map.lock();
        return !m || !m->isExpandedIndexPath(p);
    });
}

MFFlatExpandedMessageCollectionStrategy::~MFFlatExpandedMessageCollectionStrategy() {
    // Each section model was created with this object as its observer, so it has to let go before
    // the object disappears.
    for (auto& [key, mall] : collectionHashesToSectionMall_) mall->removeObserver(this);
    // Clears the three functions the constructor installed, so a main model that lives on works
    // with plain, unshifted rows.
    mainMall_->setOutgoingIndexPathMapper(nullptr);
    mainMall_->setIncomingIndexPathMapper(nullptr);
    mainMall_->setIncomingIndexPathValidator(nullptr);
}

// Called first by operations that alter the set of opened threads or report their changes: during
// a reload the map is only partly rebuilt and its rows can't be relied on.
void MFFlatExpandedMessageCollectionStrategy::checkNotReloading() const {
    check(!isReloading_, "Can't mutate during a reload");
}

// ---- Owners of rows ------------------------------------------------------------------

std::pair<MessageMiniMall*, tv::TVIndexPath> MFFlatExpandedMessageCollectionStrategy::_mallAndIndexPath(
    const IndexPath& indexPath) const {
    // Finds the model that owns a table row and the path to use with it. A row of the main model
    // keeps its table path, because that model converts it with the incoming mapper. The pointer
    // is borrowed and lasts as long as the section stays registered.
    if (!expandedRowsMap_->isExpandedIndexPath(indexPath)) return {mainMall_.get(), indexPath};
    auto root = expandedRowsMap_->rootIndexPathForExpandedRow(rowOf(indexPath));
    check(root.has_value(), "Could not find a matching root / parent index path");
    // Key 0 stands for "no thread" throughout, so a missing key and a zero key fail the same
    // check.
    const int64_t key = expandedRowsMap_->hasKeyAtRow(rowOf(*root)) ? expandedRowsMap_->keyForRootRow(rowOf(*root)) : 0;
    check(key != 0, "No key for that section");
    check(expandedCollections_.count(key) != 0, "Need non-nil section");
    // The root row itself is not a row of the section model, hence the extra 1: with the root at
    // row 2, table row 3 is section row 0 and table row 4 is section row 1.
    const int64_t offset = indexPath.row() - root->row() - 1;
    check(offset >= 0, "Bad offset, should be >= 0");
    auto mall = collectionHashesToSectionMall_.find(key);
    check(mall != collectionHashesToSectionMall_.end() && mall->second, "No mall found");
    return {mall->second.get(), pathOfRow(offset)};
}

// Gives the key under which a thread is registered in the maps of this class. A null message gives
// 0, which callers treat as no thread.
int64_t MFFlatExpandedMessageCollectionStrategy::collectionHashOfMessage(const MessageRef& message) const {
    return message ? MessageMiniMall::_messageCollectionHashForMessage(message) : 0;
}

// Answers null for a null message and for a thread that is not open, so callers use the result as
// the test for "this message's thread is open" before they ask the map for its root row.
MessageMiniMallRef MFFlatExpandedMessageCollectionStrategy::sectionMallOfMessage(const MessageRef& message) const {
    if (!message || !expandedRowsMap_->hasExpandedRows()) return nullptr;
    const int64_t key = collectionHashOfMessage(message);
    if (!expandedCollections_.count(key)) return nullptr;
    auto it = collectionHashesToSectionMall_.find(key);
    return it == collectionHashesToSectionMall_.end() ? nullptr : it->second;
}

// Notifications identify a section model by its address alone; this reverse table leads back to
// the key. It is filled and erased together with collectionHashesToSectionMall_, and the failure
// text comes from the caller.
int64_t MFFlatExpandedMessageCollectionStrategy::keyOfSectionMall(const MessageMiniMall* mall, const char* failure) const {
    auto it = sectionMallsToCollectionHash_.find(mall);
    check(it != sectionMallsToCollectionHash_.end(), failure);
    return it->second;
}

// ---- Rows ------------------------------------------------------------------------------

int64_t MFFlatExpandedMessageCollectionStrategy::numberOfRowsInSection(int64_t section) {
    check(section == 0, "Only one section is supported");
    size_t rows;
    {
        // The loaded rows only: loading here would report to the table in
        // the middle of its own reload.
        MessageMiniMallLock lock(*mainMall_);
        // The lock covers this count alone and is released before the map is asked. Ten loaded
        // rows and three opened ones make 13.
        rows = mainMall_->_nts_rowCount();
    }
    return static_cast<int64_t>(rows + expandedRowsMap_->numberOfExpandedRows());
}

void MFFlatExpandedMessageCollectionStrategy::updateEntryAtTableIndexPathAddressListOptions(
    MessageListEntry& entry, const IndexPath& indexPath, std::vector<mail::MFAddress>* addressList, uint64_t options) {
    // Decided from the table path before it is translated: afterwards a section path such as row 1
    // looks just like a main-model path.
    const bool expanded = expandedRowsMap_->isExpandedIndexPath(indexPath);
    auto [mall, path] = _mallAndIndexPath(indexPath);
    mall->updateEntryAtTableIndexPathAddressListOptionsEntryStyle(entry, path, addressList, options,
                                                                  expanded ? kEntryStyleExpanded : kEntryStyleNormal);
}

mail::MFMailMessageRef MFFlatExpandedMessageCollectionStrategy::messageAtTableIndexPath(
    const std::optional<IndexPath>& indexPath) {
    if (!indexPath) return nullptr;
    auto [mall, path] = _mallAndIndexPath(*indexPath);
    return mall->messageAtTableIndexPath(path);
}

std::vector<mail::MFMailMessageRef> MFFlatExpandedMessageCollectionStrategy::messagesAtTableIndexPath(
    const std::optional<IndexPath>& indexPath) {
    if (!indexPath) return {};
    // An opened row stands for a single message, so it yields a list of one, or an empty list if
    // the message can't be had. Other rows are left to the main model, which may answer with
    // several messages for one row.
    if (expandedRowsMap_->isExpandedIndexPath(indexPath)) {
        auto message = messageAtTableIndexPath(indexPath);
        return message ? std::vector<MessageRef>{message} : std::vector<MessageRef>{};
    }
    return mainMall_->messagesAtTableIndexPath(*indexPath);
}

std::vector<mail::MFMessageInfoRef> MFFlatExpandedMessageCollectionStrategy::messageInfosAtTableIndexPath(
    const IndexPath& indexPath) {
    if (expandedRowsMap_->isExpandedIndexPath(indexPath)) {
        check(expandedRowsMap_->rootIndexPathForExpandedRow(rowOf(indexPath)).has_value(),
              "No root row but index path must be expanded");
    }
    auto [mall, path] = _mallAndIndexPath(indexPath);
    return mall->messageInfosAtTableIndexPath(path);
}

// Prefers the message's own opened row to the row of its thread. With the root at row 4, section
// row 2 gives table row 7. If the thread is closed, has no rows yet or doesn't list the message,
// the main model's row for the message or its thread is the answer.
std::optional<tv::TVIndexPath> MFFlatExpandedMessageCollectionStrategy::tableIndexPathOfMessage(const MessageRef& message) {
    if (!message) return std::nullopt;
    if (auto section = sectionMallOfMessage(message)) {
        const int64_t key = collectionHashOfMessage(message);
        // A thread that is still opening has a root but no rows in the table, so a path computed
        // from its section model would point at a row of something else.
        if (expandedRowsMap_->numberOfExpandedRowsForKey(key) != 0) {
            if (auto inSection = section->tableIndexPathOfMessage(message))
                return pathOfRow(static_cast<int64_t>(expandedRowsMap_->rootRowForKey(key)) + inSection->row() + 1);
        }
    }
    return mainMall_->tableIndexPathOfMessageOrMessageCollection(message);
}

bool MFFlatExpandedMessageCollectionStrategy::shouldArchiveByDefaultForTableIndexPath(const std::optional<IndexPath>& indexPath) {
    // With no path there is nothing to decide from, and the answer is false.
    if (!indexPath) return false;
    auto [mall, path] = _mallAndIndexPath(*indexPath);
    return mall->shouldArchiveByDefaultForTableIndexPaths({path});
}

MFTableViewPrefetchOperationRef MFFlatExpandedMessageCollectionStrategy::tableViewPrefetcherPrefetchOperationAtIndexPath(
    MFTableViewPrefetcher& prefetcher, const IndexPath& indexPath) {
    // The operation comes from the model that owns the row, with the path in that model's terms.
    auto [mall, path] = _mallAndIndexPath(indexPath);
    return mall->tableViewPrefetcherPrefetchOperationAtIndexPath(prefetcher, path);
}

// ---- Opened threads ---------------------------------------------------------------------

bool MFFlatExpandedMessageCollectionStrategy::hasExpandedCollectionContainingMessage(const MessageRef& message) {
    return sectionMallOfMessage(message) != nullptr;
}

bool MFFlatExpandedMessageCollectionStrategy::isRootIndexPath(const std::optional<IndexPath>& indexPath) const {
    return expandedRowsMap_->isRootIndexPath(indexPath);
}

bool MFFlatExpandedMessageCollectionStrategy::isExpandedIndexPath(const std::optional<IndexPath>& indexPath) const {
    return expandedRowsMap_->isExpandedIndexPath(indexPath);
}

std::optional<tv::TVIndexPath> MFFlatExpandedMessageCollectionStrategy::rootOrUnexpandedIndexPathForIndexPath(
    const IndexPath& indexPath) const {
    // Leads from any row to the one that stands for the whole thread: with the root at row 2, row
    // 4 gives row 2, while an ordinary row or the root gives itself.
    if (!expandedRowsMap_->isExpandedIndexPath(indexPath)) return indexPath;
    return expandedRowsMap_->rootIndexPathForExpandedRow(rowOf(indexPath));
}

std::vector<tv::TVIndexPath> MFFlatExpandedMessageCollectionStrategy::expandedIndexPathsForRootIndexPath(
    const std::optional<IndexPath>& indexPath) const {
    // Opened rows and ordinary rows give an empty list; only a root has rows to name.
    if (!indexPath || !expandedRowsMap_->isRootIndexPath(indexPath)) return {};
    return expandedRowsMap_->indexPathsForEntriesFromRootRow(rowOf(*indexPath));
}

std::optional<tv::TVIndexPath> MFFlatExpandedMessageCollectionStrategy::indexPathOfRootMessageForCollectionContainingMessage(
    const MessageRef& message) {
    // The map may be asked for a root row only for a registered key, so this test comes first.
    if (!sectionMallOfMessage(message)) return std::nullopt;
    const int64_t key = collectionHashOfMessage(message);
    return pathOfRow(static_cast<int64_t>(expandedRowsMap_->rootRowForKey(key)));
}

std::optional<tv::TVIndexPath> MFFlatExpandedMessageCollectionStrategy::indexPathOfLastMessageForCollectionContainingMessage(
    const MessageRef& message) {
    auto section = sectionMallOfMessage(message);
    if (!section) return std::nullopt;
    const int64_t key = collectionHashOfMessage(message);
    // The root row plus the number of messages is the last opened row: root 4 with three messages
    // gives 7. The count comes from the section model, not from the map.
    return pathOfRow(static_cast<int64_t>(expandedRowsMap_->rootRowForKey(key) + section->messageCount()));
}

// Opens a closed thread or closes an open one. True means that opening has begun, not that rows
// are visible yet; false covers both a closed thread and a row without a collection. The path must
// be a main-model row, so an opened row can't be toggled.
bool MFFlatExpandedMessageCollectionStrategy::toggleCollectionAtIndexPath(const IndexPath& indexPath) {
    check(!expandedRowsMap_->isExpandedIndexPath(indexPath), "Can only expand non-expanded rows");
    checkNotReloading();
    const int64_t key = mainMall_->messageCollectionHashAtIndexPath(indexPath);
    if (key == 0) {
        strategyLog().info("Mall has no collection at indexPath %@", indexPath.description());
        return false;
    }
    // Registration decides, not visible rows, so a second toggle on a thread that is still opening
    // closes it again.
    if (expandedCollections_.count(key)) {
        _collapseSectionForCollectionHashIndexPath(key, indexPath);
        return false;
    }
    _expandSectionForCollectionHashIndexPath(key, indexPath);
    return true;
}

void MFFlatExpandedMessageCollectionStrategy::collapseCollectionAtIndexPath(const IndexPath& indexPath) {
    check(!expandedRowsMap_->isExpandedIndexPath(indexPath), "Can only expand non-expanded rows");
    checkNotReloading();
    const int64_t key = mainMall_->messageCollectionHashAtIndexPath(indexPath);
    // Unlike the toggle, this leaves a closed thread closed and silently ignores a row without a
    // collection.
    if (key != 0 && expandedCollections_.count(key)) _collapseSectionForCollectionHashIndexPath(key, indexPath);
}

void MFFlatExpandedMessageCollectionStrategy::collapseAllExpandedCollectionsInTableView(tv::TVTableView& table) {
    checkNotReloading();
    // The paths have to be collected before the reset, which empties the map. The reset in turn
    // must precede the deletion, as the table compares its new row count with the rows deleted.
    // The delegate is not told; the table is changed directly.
    auto rows = expandedRowsMap_->indexPathsForAllEntries();
    resetExpandedCollections();
    table.deleteRowsAtIndexPaths(rows, tv::TVTableViewRowAnimation::Automatic);
}

// Picks the rows that border an opened thread. With the root at row 2 and opened rows 3 to 5, rows
// 1, 2 and 5 answer true, rows 3 and 4 false.
bool MFFlatExpandedMessageCollectionStrategy::needsSeparatorForIndexPath(const IndexPath& indexPath) const {
    const auto& map = *expandedRowsMap_;
    if (!map.hasExpandedRows()) return false;
    const uint64_t row = rowOf(indexPath);
    if (map.isRootRow(row)) return true;
    if (map.isExpandedRow(row) && !map.isExpandedRow(row + 1)) return true;
    // The row just above a root is recognised by the opened row two further down: for row 1 above,
    // row 2 is not opened and row 3 is.
    return !map.isExpandedRow(row + 1) && map.isExpandedRow(row + 2);
}

// Registers a section model for the thread without showing rows yet. The order matters: the three
// tables and the empty root must be in place before a source is added, because the load report
// that follows looks up the key by the model's address and the root row by the key.
void MFFlatExpandedMessageCollectionStrategy::_expandSectionForCollectionHashIndexPath(int64_t key, const IndexPath& indexPath) {
    auto collection = mainMall_->messageCollectionAtTableIndexPath(indexPath);
    if (!collection) MFProgrammingError("There should have been a collection at " + indexPath.description());
    auto sources = mainMall_->sourcesForMessagesAtTableIndexPath(indexPath);
    auto section = MessageMiniMall::initWithObserverTag(this, kMiniMallTagExpandedConversationSection);
    // Takes over the main model's comparator, so that both models prefer the same copy of a
    // duplicated message.
    section->setDuplicatePreferenceComparator(mainMall_->duplicatePreferenceComparator(), mainMall_.get());
    expandedCollections_[key] = ExpandedSection{collection};
    collectionHashesToSectionMall_[key] = section;
    sectionMallsToCollectionHash_[section.get()] = key;
    expandedRowsMap_->addEmptyRootRow(rowOf(indexPath), key);
    // The thread's rows follow its first load report.
    for (const auto& source : sources) section->addSource(ThreadedMiniMallSource::initWithSourceConversationID(source, key));
}

// Closes a thread and reports its rows as removed. The path must be that of the root row. The row
// count and the paths are read first, since they can't be had from the map once its rows are gone.
void MFFlatExpandedMessageCollectionStrategy::_collapseSectionForCollectionHashIndexPath(int64_t key, const IndexPath& indexPath) {
    auto it = collectionHashesToSectionMall_.find(key);
    check(it != collectionHashesToSectionMall_.end() && it->second, "No mall found for section");
    const uint64_t root = rowOf(indexPath);
    const uint64_t shown = expandedRowsMap_->numberOfExpandedRowsForRootRow(root);
    std::vector<IndexPath> removed;
    if (shown != 0) {
        removed = expandedRowsMap_->indexPathsForEntriesFromRootRow(root);
        // The report is built from the map while the messages live in the section model; if the
        // two disagreed, the table would be told to remove the wrong number of rows.
        check(removed.size() == it->second->messageCount(), "counts of mall and expandedRowsMap do not match");
    }
    // A thread still opening has no rows whatever its list model has read
    // by now.
    expandedRowsMap_->removeExpandedRowsFromRootRow(root);
    _removeSectionAndMallForCollectionHash(key);
    // Sent even when no rows were shown; the delegate then gets a context without removed paths.
    auto context = std::make_shared<MMRowsChangedContext>();
    context->removedIndexPaths.insert(removed.begin(), removed.end());
    tellDelegate(context);
}

// Forgets the section model and its two table entries, but leaves expandedRowsMap_ alone: callers
// take the thread's rows out of the map first, or a root would remain whose key leads nowhere.
void MFFlatExpandedMessageCollectionStrategy::_removeSectionAndMallForCollectionHash(int64_t key) {
    expandedCollections_.erase(key);
    auto it = collectionHashesToSectionMall_.find(key);
    check(it != collectionHashesToSectionMall_.end() && it->second, "Mall does not exist");
    // A copy of the shared pointer keeps the model alive until the function ends, as its address
    // is still needed for the reverse table.
    auto mall = it->second;
    mall->removeObserver(this);
    sectionMallsToCollectionHash_.erase(mall.get());
    collectionHashesToSectionMall_.erase(it);
}

// Closes each open thread without telling the delegate or the table; whoever calls it has to bring
// the table up to date, as collapseAllExpandedCollectionsInTableView does.
void MFFlatExpandedMessageCollectionStrategy::resetExpandedCollections() {
    checkNotReloading();
    expandedRowsMap_->removeAllExpandedRows();
    std::vector<int64_t> keys;
    // The keys are copied because each removal erases from the very table being walked, which
    // would invalidate the iterator.
    for (const auto& [key, mall] : collectionHashesToSectionMall_) keys.push_back(key);
    for (auto key : keys) _removeSectionAndMallForCollectionHash(key);
    expandedCollections_.clear();
}

// Rebuilds the map after the main list has been read again, keeping threads open where possible.
// Nothing is reported to the delegate.
void MFFlatExpandedMessageCollectionStrategy::reloadExpandedCollections() {
    check(!isReloading_, "Can't reload during a reload");
    // From here to the end, load reports are skipped and operations that call checkNotReloading
    // are refused.
    isReloading_ = true;
    std::vector<int64_t> keys;
    for (const auto& [key, mall] : collectionHashesToSectionMall_) keys.push_back(key);
    // The old positions go first, so the map is rebuilt solely from where the main model now
    // places each thread.
    expandedRowsMap_->removeAllExpandedRows();
    for (auto key : keys) {
        // Holding the pointer here keeps the model usable to the end of this round, even if the
        // thread is dropped below.
        auto mall = collectionHashesToSectionMall_[key];
        auto row = mainMall_->tableIndexPathOfMessageCollectionHash(key);
        bool loaded;
        {
            // The lock is held for the loaded test alone and released before the messages are
            // counted.
            MessageMiniMallLock lock(*mall);
            loaded = mall->isLoaded();
        }
        // A model that hasn't loaded counts as 0, so a partial count can't open the thread with
        // too few rows.
        const uint64_t count = loaded ? mall->messageCount() : 0;
        // Three outcomes: a thread that has a row and, say, three messages gets its three rows
        // back; one still loading gets an empty root; one whose row has vanished, or that has
        // loaded with fewer than two messages, is forgotten.
        if (row && count > 1) {
            expandedRowsMap_->expandFromRootRowKeyNumEntries(rowOf(*row), key, count);
        } else if (row && !loaded) {
            // Still opening: it opens once its messages have loaded.
            expandedRowsMap_->addEmptyRootRow(rowOf(*row), key);
        } else {
            _removeSectionAndMallForCollectionHash(key);
        }
    }
    isReloading_ = false;
}

// ---- Changes ------------------------------------------------------------------------------

void MFFlatExpandedMessageCollectionStrategy::tellDelegate(const std::shared_ptr<MMRowsChangedContext>& context) {
    if (delegate_) delegate_->messageCollectionStrategyMessageCountDidChange(*this, context);
}

// Translates a change of the main model into table paths that allow for opened threads, and
// updates the map on the way. The delegate is not called; the result is returned instead. Without
// a context the answer is an empty one, and with no roots the original context is right as it
// stands.
std::shared_ptr<MMRowsChangedContext> MFFlatExpandedMessageCollectionStrategy::cascadeMiniMallMessageCountDidChange(
    const MessageMiniMallNotification& notification) {
    check(notification.object == mainMall_.get(), "This wasn't the main mall");
    auto context = notification.context<MMRowsChangedContext>();
    if (!context) return std::make_shared<MMRowsChangedContext>();
    if (!context->hasChanges() || expandedRowsMap_->numberOfRootRows() == 0) return context;
    std::map<int64_t, IndexPath> destinations;
    // The list model has changed already, the map not yet: a destination
    // path leads to the row's thread as it is now.
    for (const auto& path : context->destinationIndexPaths) {
        const int64_t key = mainMall_->messageCollectionHashAtIndexPath(path);
        // Remembers, per thread, where its row has gone, so that the map can carry an opened
        // thread to its new place. Rows without a collection are left out.
        if (key != 0) destinations[key] = path;
    }
    std::shared_ptr<MMRowsChangedContext> cascaded;
    std::vector<int64_t> removedKeys;
    expandedRowsMap_->updateRowsForContext(*context, destinations, &cascaded, &removedKeys);
    // The map has already dropped these threads; their section models follow. The count test
    // passes over keys that are no longer registered, which the removal would otherwise reject.
    for (auto key : removedKeys)
        if (collectionHashesToSectionMall_.count(key)) _removeSectionAndMallForCollectionHash(key);
    // If the map produced no context of its own, the one that came in is handed back.
    return cascaded ? cascaded : context;
}

// Brings the table in line with all the messages a section model now holds, whether this opens the
// thread or refreshes it.
void MFFlatExpandedMessageCollectionStrategy::sectionMallLoaded(int64_t key, MessageMiniMall& mall) {
    // Read before anything else: the collapse below can give up the last reference to this model,
    // which must not be touched afterwards.
    const uint64_t n = mall.messageCount();
    const uint64_t shown = expandedRowsMap_->numberOfExpandedRowsForKey(key);
    const uint64_t root = expandedRowsMap_->rootRowForKey(key);
    auto context = std::make_shared<MMRowsChangedContext>();
    if (n > 1 && shown == 0) {
        // First rows of the thread. With the root at row 4 and three messages, rows 5, 6 and 7 are
        // reported as inserted.
        expandedRowsMap_->expandFromKeyNumEntries(key, n);
        for (uint64_t i = 1; i <= n; ++i) context->insertedIndexPaths.insert(pathOfRow(static_cast<int64_t>(root + i)));
    } else if (n > 1) {
        // Already open: the rows common to both counts are redrawn and the difference is added or
        // removed at the end. With root 4, going from three rows to five updates 5 to 7 and
        // inserts 8 and 9; going from five to three updates 5 to 7 and removes 8 and 9.
        expandedRowsMap_->setNumEntriesForRootRow(n, root);
        for (uint64_t i = 1; i <= std::min(n, shown); ++i)
            context->updatedIndexPaths.insert(pathOfRow(static_cast<int64_t>(root + i)));
        for (uint64_t i = n + 1; i <= shown; ++i) context->removedIndexPaths.insert(pathOfRow(static_cast<int64_t>(root + i)));
        for (uint64_t i = shown + 1; i <= n; ++i) context->insertedIndexPaths.insert(pathOfRow(static_cast<int64_t>(root + i)));
    } else {
        strategyLog().info("Mall contained less than 2 messages, collapsing section again at row %ld",
                           static_cast<long>(root));
        check(shown == 0, "This case should only happen for empty rootRows.");
        // Fewer than two messages are not shown as an open thread. The collapse tells the delegate
        // itself, hence the return.
        _collapseSectionForCollectionHashIndexPath(key, pathOfRow(static_cast<int64_t>(root)));
        return;
    }
    tellDelegate(context);
}

void MFFlatExpandedMessageCollectionStrategy::miniMallDidLoadMessages(const MessageMiniMallNotification& notification) {
    // Tested before the key is looked up, because the reload may already have forgotten this
    // model. The reload reads each model's state itself.
    if (isReloading_) {
        strategyLog().info("Skipping miniMallDidLoadMessages: because we are reloading");
        return;
    }
    const int64_t key = keyOfSectionMall(notification.object, "No key found for mall");
    check(expandedCollections_.count(key) != 0, "No section found for mall");
    sectionMallLoaded(key, *notification.object);
}

void MFFlatExpandedMessageCollectionStrategy::miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) {
    checkNotReloading();
    const int64_t key = keyOfSectionMall(notification.object, "No key found for mall");
    check(expandedCollections_.count(key) != 0, "No section found for mall");
    auto context = notification.context<MMRowsChangedContext>();
    // Without a context there is no telling which rows changed, so nothing is reported.
    if (!context) return;
    // The translation below handles inserted, removed and updated rows; moved rows have no
    // counterpart in it.
    check(context->destinationIndexPaths.empty() && context->relocatedIndexPaths.empty(), "Relocation is not supported");
    const uint64_t shown = expandedRowsMap_->numberOfExpandedRowsForKey(key);
    if (shown == 0) {
        // Its first load was not heard (the list was being read again): this
        // report opens it.
        sectionMallLoaded(key, *notification.object);
        return;
    }
    const int64_t root = static_cast<int64_t>(expandedRowsMap_->rootRowForKey(key));
    // Section rows to table rows: with the root at row 4, section row 0 becomes 5 and section row
    // 2 becomes 7.
    auto translate = [root](const MMIndexPathSet& paths) {
        MMIndexPathSet out;
        for (const auto& p : paths) out.insert(pathOfRow(root + p.row() + 1));
        return out;
    };
    // Works on a copy, so the section model's own context keeps its section paths.
    auto reported = context->copy();
    reported->insertedIndexPaths = translate(context->insertedIndexPaths);
    reported->removedIndexPaths = translate(context->removedIndexPaths);
    reported->updatedIndexPaths = translate(context->updatedIndexPaths);
    const int64_t inserted = static_cast<int64_t>(context->insertedIndexPaths.size());
    const int64_t removed = static_cast<int64_t>(context->removedIndexPaths.size());
    // Equal numbers of insertions and removals leave the size of the thread and the map as they
    // are; the translated paths are all there is to report.
    if (inserted != removed) {
        // Three rows with one inserted and two removed leave two, and the thread stays open. Two
        // rows with one removed leave one, and it closes.
        const int64_t m = static_cast<int64_t>(shown) + inserted - removed;
        check(m >= 0, "New size is negative. WAT!");
        if (m > 1) {
            expandedRowsMap_->setNumEntriesForRootRow(static_cast<uint64_t>(m), static_cast<uint64_t>(root));
        } else {
            // One message left is no thread to show open: every former row
            // goes and the thread row is redrawn; nothing else of this
            // change can reach the table.
            auto former = expandedRowsMap_->indexPathsForEntriesFromRootRow(static_cast<uint64_t>(root));
            // Replaces the translated removals: the paths were read from the map while it still
            // held them, and they cover the whole former run.
            reported->removedIndexPaths = MMIndexPathSet(former.begin(), former.end());
            reported->insertedIndexPaths.clear();
            reported->updatedIndexPaths = {pathOfRow(root)};
            expandedRowsMap_->removeExpandedRowsFromRootRow(static_cast<uint64_t>(root));
            _removeSectionAndMallForCollectionHash(key);
        }
    }
    tellDelegate(reported);
}

void MFFlatExpandedMessageCollectionStrategy::miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) {
    checkNotReloading();
    const int64_t key = keyOfSectionMall(notification.object, "No key found for mall");
    auto context = notification.context<MMMessagesChangedContext>();
    // A thread without visible rows has nothing to redraw; its rows are drawn when they are
    // inserted.
    if (!context || expandedRowsMap_->numberOfExpandedRowsForKey(key) == 0) return;
    const int64_t root = static_cast<int64_t>(expandedRowsMap_->rootRowForKey(key));
    // The other contents of the context are kept; only the paths are replaced by table paths.
    auto reported = context->copy();
    reported->indexPaths.clear();
    for (const auto& p : context->indexPaths) reported->indexPaths.insert(pathOfRow(root + p.row() + 1));
    if (delegate_) delegate_->messageCollectionStrategyMessagesAtIndexPathsChanged(*this, reported);
}

// ---- Navigation ------------------------------------------------------------------------------

mail::MFMailMessageRef MFFlatExpandedMessageCollectionStrategy::messageToSelectAfterDeletedMessage(const MessageRef& message) {
    // Speaks for open threads only: null for a closed thread means that this class has no answer,
    // not that there is nothing left to select.
    if (!message) return nullptr;
    auto it = collectionHashesToSectionMall_.find(message->conversationID());
    if (it == collectionHashesToSectionMall_.end()) return nullptr;
    // The section model chooses by its own last direction, so the direction last used in the main
    // list is handed over before it is asked.
    it->second->setLastChangeDirection(mainMall_->lastChangeDirection());
    return it->second->messageToSelectAfterDeletedMessage(message);
}

mail::MFMailMessageRef MFFlatExpandedMessageCollectionStrategy::lastMessageOfThreadAboveRow(int64_t row,
                                                                                          MessageMiniMallRef* sectionMall) {
    // The open thread whose run ends just above the row.
    if (row <= 0) return nullptr;
    const auto& map = *expandedRowsMap_;
    // The row above must be an opened one and the row itself must not be, which is true just below
    // the end of a run. With the root at 2 and opened rows 3 to 5, row 6 qualifies, rows 4 and 5
    // don't.
    if (!map.isExpandedRow(static_cast<uint64_t>(row - 1)) || map.isExpandedRow(static_cast<uint64_t>(row))) return nullptr;
    auto root = map.rootIndexPathForExpandedRow(static_cast<uint64_t>(row - 1));
    if (!root || !map.hasKeyAtRow(rowOf(*root))) return nullptr;
    const int64_t key = map.keyForRootRow(rowOf(*root));
    auto section = expandedCollections_.find(key);
    auto mall = collectionHashesToSectionMall_.find(key);
    if (section == expandedCollections_.end() || mall == collectionHashesToSectionMall_.end()) return nullptr;
    // Filled in before the collection is examined, so the caller should rely on it only when a
    // message is returned.
    if (sectionMall) *sectionMall = mall->second;
    const auto& collection = section->second.collectionInfo;
    if (!collection || collection->isEmpty()) return nullptr;
    return mainMall_->messageForMessageInfo(collection->messageInfoAtIndex(collection->messagesCount() - 1));
}

// Finds the neighbour of a message, up (-1) or down (1), across the border between opened threads
// and the main list. Special cases set an answer directly and also name the model to ask if that
// answer turns out null; the rest go straight to the general step. showAsConversation is optional
// and is set to false before the first early return.
mail::MFMailMessageRef MFFlatExpandedMessageCollectionStrategy::messageToSelectFromMessageWithDirectionCurrentIndexPath(
    const MessageRef& message, int32_t direction, const std::optional<IndexPath>& currentIndexPath, bool* showAsConversation) {
    bool flag = false;
    if (showAsConversation) *showAsConversation = false;
    if (!message) return nullptr;
    auto mainRow = mainMall_->tableIndexPathOfMessageOrMessageCollection(message);
    // The row of the message or its thread in the main list, in table terms; -1 if it has none.
    const int64_t c = mainRow ? mainRow->row() : -1;
    auto section = sectionMallOfMessage(message);
    MessageRef answer;
    MessageMiniMallRef general; // the list model of the general step
    if (section) {
        const int64_t key = collectionHashOfMessage(message);
        const int64_t root = static_cast<int64_t>(expandedRowsMap_->rootRowForKey(key));
        auto inSection = section->tableIndexPathOfMessage(message);
        // The message's own opened row: root 4 and section row 2 give 7. It is -1 when the section
        // model doesn't list the message.
        const int64_t e = inSection ? root + inSection->row() + 1 : -1;
        // With root 4 and three rows the last one is 7; for a thread still opening it is the root
        // itself.
        const int64_t last = root + static_cast<int64_t>(expandedRowsMap_->numberOfExpandedRowsForKey(key));
        // True for the top row of an opened run, whose upper neighbour is the root and thus not an
        // opened row.
        const bool first = e >= 0 && expandedRowsMap_->isExpandedRow(static_cast<uint64_t>(e)) &&
                           (e == 0 || !expandedRowsMap_->isExpandedRow(static_cast<uint64_t>(e - 1)));
        // The root and an opened row can stand for the same message; only the current path tells
        // which of them is selected.
        const bool atRoot = currentIndexPath && currentIndexPath->row() == root;
        MessageMiniMallRef above;
        if (direction == -1 && inSection && inSection->row() == 1) {
            // Up from the second message leads to the first of the same thread.
            answer = section->messageAtTableIndexPath(pathOfRow(0));
            general = section;
        } else if (direction == -1 && first && (answer = lastMessageOfThreadAboveRow(c, &above))) {
            // Up from the first message, when another opened thread ends right above this root,
            // leads to that thread's last message.
            general = above;
        } else if (direction == -1) {
            // From the root or the first message, going up leaves the thread, so the main model is
            // asked; from further down the section model knows the neighbour.
            general = (atRoot || first) ? mainMall_ : section;
        } else if (direction == 1 && e >= 0 && e == last) {
            // Down from the last opened row: with e = 7, row 8 lies past the run and belongs to
            // the main model, which takes the table path.
            answer = mainMall_->messageAtTableIndexPath(pathOfRow(e + 1));
            general = section;
        } else if (direction == 1 && atRoot) {
            // Down from the root enters the thread at its first message.
            answer = section->messageAtTableIndexPath(pathOfRow(0));
            general = section;
        } else {
            general = section;
        }
    } else {
        MessageMiniMallRef above;
        if (direction == -1 && c >= 0 && expandedRowsMap_->isRootRow(static_cast<uint64_t>(c + 1))) {
            answer = c >= 1 ? mainMall_->messageAtTableIndexPath(pathOfRow(c - 1)) : nullptr;
            flag = answer != nullptr;
            general = mainMall_;
        } else if (direction == -1 && c >= 0 && (answer = lastMessageOfThreadAboveRow(c, &above))) {
            // The flag stays false: this answer lies in an open thread and is selected as a single
            // message there.
            general = above;
        } else {
            general = mainMall_;
        }
    }
    if (!answer && general) {
        // Reached when no special case applied or its answer was null.
        answer = general->conversationReferenceMessageToSelectFromMessageWithDirection(message, direction);
        // Shown as a conversation only if the step was up or down and the message found isn't part
        // of an open thread; inside one, the message has its own row.
        flag = (direction == -1 || direction == 1) && answer && !hasExpandedCollectionContainingMessage(answer);
    }
    if (showAsConversation) *showAsConversation = flag;
    return answer;
}

mail::MFMailMessageRef MFFlatExpandedMessageCollectionStrategy::messageToSelectFromMessageWithDirection(const MessageRef& message,
                                                                                                      int32_t direction) {
    // Takes the message's own opened row as the current position if it has one, otherwise the
    // thread's row, and drops the conversation flag.
    return messageToSelectFromMessageWithDirectionCurrentIndexPath(message, direction, tableIndexPathOfMessage(message), nullptr);
}

bool MFFlatExpandedMessageCollectionStrategy::canAdvanceToNextMessageFromMessageWithDirection(const MessageRef& message,
                                                                                             int32_t direction) {
    if (!message) return false;
    auto row = tableIndexPathOfMessage(message);
    if (!row) row = mainMall_->tableIndexPathOfMessageOrMessageCollection(message);
    if (!row) return false;
    const uint64_t d = rowOf(*row);
    // Any direction other than -1 counts as down. With 13 rows, row 11 can advance and row 12
    // can't.
    if (direction != -1) {
        const uint64_t count = static_cast<uint64_t>(numberOfRowsInSection(0));
        return d < count - 1; // unsigned: nothing after an empty list
    }
    // Under a root at row 0, the first opened row is row 1 and has only its own thread's root
    // above it, so it can't move up. Row 2 can, and so can a first opened row further down, such
    // as row 5.
    if (expandedRowsMap_->isExpandedRow(d)) {
        const bool first = d == 0 || !expandedRowsMap_->isExpandedRow(d - 1);
        return !(first && d <= 1);
    }
    return d != 0;
}

} // namespace tessel::quillon
