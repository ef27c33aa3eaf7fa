/*
 * Keeps the favourites as three collections in a fixed order and answers for their rows, their
 * items and the mailboxes behind them. The first accessor that needs them triggers a reload, which
 * reads the favourites file, falls back to defaults, matches the items to the displayed accounts
 * and then starts sync and event observing. Edits change the collections under mutex_ and write
 * the whole file before releasing it. Methods call each other with that lock held, so the mutex
 * has to be recursive. Index paths count only the visible collections and their visible rows.
 */
#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/model/mailbox_source.h"

#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/primlib/plist.h"

namespace tessel::quillon {

// Created on first use, so code that runs during static initialisation can log as well.
log::Logger& favoritesLog() {
    static log::Logger logger("com.corvex.mail", "general");
    return logger;
}

namespace {


// Guards only the slot with the shared instance, not the favourites, which have the manager's own
// mutex_. Being function statics, mutex and slot exist whenever they are first needed.
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<FavoritesManager>& sharedSlot() {
    static std::shared_ptr<FavoritesManager> s;
    return s;
}

// These positions must agree with the constructor, createDefaultCollections() and the order in the
// file. The reload checks a file against them before it takes its collections.
constexpr size_t kMailboxesIndex = 0;
constexpr size_t kOutboxIndex = 1;
constexpr size_t kAccountsIndex = 2;

// The accounts the favourites show: active, not local, in the user's order.
std::vector<mail::MailAccountRef> displayedAccounts(const std::vector<mail::MailAccountRef>& accounts) {
    std::vector<mail::MailAccountRef> shown;
    for (const auto& account : accounts) {
        if (!account || account->isLocalAccount() || !account->isActive()) continue;
        // An active account may have mail switched off; such an account gets neither an inbox nor
        // an account row.
        if (!account->isEnabledForDataclass(mail::kAccountDataclassMail)) continue;
        shown.push_back(account);
    }
    std::vector<std::string> order;
    if (auto stored = gnd::GndUserDefaults::standardUserDefaults().arrayForKey(kMailAccountsOrderKey)) {
        for (size_t i = 0; i < stored->size(); ++i) {
            if (auto s = prim::cast<prim::String>(stored->at(i))) order.push_back(s->value());
        }
    }
    // An account missing from the stored order ranks behind all listed ones. With the order B, A
    // and the accounts A, C, B, the ranks are 1, 2 and 0, which gives B, A, C.
    auto index = [&](const mail::MailAccountRef& a) {
        auto it = std::find(order.begin(), order.end(), a->uniqueId());
        return it == order.end() ? order.size() : static_cast<size_t>(it - order.begin());
    };
    // A stable sort, so accounts that are not in the stored order keep the sequence in which they
    // were passed in.
    std::stable_sort(shown.begin(), shown.end(), [&](const auto& a, const auto& b) { return index(a) < index(b); });
    return shown;
}

bool containsEqual(const std::vector<FavoriteItemRef>& items, const FavoriteItem& item) {
    return std::any_of(items.begin(), items.end(), [&](const FavoriteItemRef& i) { return i && i->isEqual(item); });
}

// Compares by isEqual() and not by pointer, since items are often built anew for the same mailbox.
// Null entries are skipped but still count in the index.
std::optional<size_t> indexOfEqual(const std::vector<FavoriteItemRef>& items, const FavoriteItem& item) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] && items[i]->isEqual(item)) return i;
    }
    return std::nullopt;
}

// There is one outbox: its items compare equal whatever their instance.
bool sameItems(const std::vector<FavoriteItemRef>& a, const std::vector<FavoriteItemRef>& b) {
    // Compares position by position, so the same items in another order count as a change, which
    // the list on screen has to follow.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        bool bothOutbox = a[i]->type() == ItemTypeOutbox && b[i]->type() == ItemTypeOutbox;
        if (!bothOutbox && !a[i]->isEqual(*b[i])) return false;
    }
    return true;
}

// The operating system's build, recorded in the file for diagnosis only.
std::string buildVersion() {
    struct utsname name {};
    if (uname(&name) != 0) return "";
    return name.release;
}

std::string indexPathText(const tv::TVIndexPath& path) {
    return "{" + std::to_string(path.section()) + ", " + std::to_string(path.row()) + "}";
}

} // namespace

// ---- FavoritesManager ----

std::shared_ptr<FavoritesManager> FavoritesManager::sharedInstance() {
    // The lock makes two threads that ask at the same time get one manager. Nothing is read from
    // disk here; loading waits for the first accessor that needs it.
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) slot = std::shared_ptr<FavoritesManager>(new FavoritesManager());
    return slot;
}

// The group is copied under the slot's lock and waited for after it is released, so queued work
// that calls sharedInstance() does not get stuck behind the waiter. Without a manager there is
// nothing to wait for and the result is true.
bool FavoritesManager::waitForEventWork(std::chrono::milliseconds timeout) {
    dispatch::GroupPtr work;
    {
        std::lock_guard lock(sharedMutex());
        if (auto& slot = sharedSlot()) work = slot->eventWork_;
    }
    return !work || work->wait(dispatch::timeFromNow(timeout));
}

// Empties the slot only; a manager that others still hold lives on. The accounts provider is
// cleared too, as it would keep the last displayed accounts alive.
void FavoritesManager::resetSharedInstanceForTesting() {
    std::lock_guard lock(sharedMutex());
    sharedSlot().reset();
    FavoriteItem::setDisplayedAccountsProvider(nullptr);
}

// Holds the manager's lock for the whole block, so other threads see its edits together. The block
// may call locking methods of the manager, but there is no rollback, and the transaction itself
// writes nothing.
void FavoritesManager::performTransaction(const std::function<void(FavoritesManager&)>& block) {
    auto manager = sharedInstance();
    std::lock_guard lock(manager->mutex_);
    if (block) block(*manager);
}

bool FavoritesManager::hasSubscribedConversations() {
    return MFConversationsLibrary::defaultInstance()->hasSubscribedConversations();
}

std::atomic<size_t>& FavoritesManager::liveManagerCount() {
    static std::atomic<size_t> count{0};
    return count;
}

size_t FavoritesManager::liveInstanceCountForTesting() { return liveManagerCount().load(); }

// Starts with three empty collections in their fixed order, so access by position is valid before
// the first load.
FavoritesManager::FavoritesManager()
    : storagePath_(mail::MFMailDirectory() / kFavoritesFileName),
      collections_{FavoritesCollection::mailboxesCollection(), FavoritesCollection::outboxCollection(),
                   FavoritesCollection::accountsCollection()} {
    ++liveManagerCount();
}

// Tells two outcomes apart: no value means the bytes are not a favourites file and the caller puts
// it aside; an empty list means a valid file without collections, which stays in place until the
// defaults overwrite it.
std::optional<std::vector<FavoritesCollectionRef>> FavoritesManager::collectionsFromFileData(
    std::span<const uint8_t> bytes) {
    auto read = prim::readPlist(bytes);
    if (!read) return std::nullopt;
    auto top = prim::cast<prim::Dictionary>(read.value());
    // Only the presence of the version counts; its value is not compared with anything.
    if (!top || !top->contains("version")) return std::nullopt;
    std::vector<FavoritesCollectionRef> collections;
    auto list = top->get("collections");
    if (!list) return collections;
    auto array = prim::cast<prim::Array>(list);
    if (!array) return std::nullopt;
    for (size_t i = 0; i < array->size(); ++i) {
        auto dictionary = prim::cast<prim::Dictionary>(array->at(i));
        // One entry of the wrong kind rejects the whole file, because skipping it would shift the
        // later collections to other positions.
        if (!dictionary) return std::nullopt;
        auto collection = FavoritesCollection::initWithDictionary(*dictionary);
        if (!collection) return std::nullopt;
        collections.push_back(std::move(collection));
    }
    return collections;
}

void FavoritesManager::reload() { reloadWithAccounts(mail::MailAccount::mailAccounts()); }

// Lets const accessors load on demand, hence the const_cast. The lock is released before reload(),
// which takes it itself and posts its notification after letting it go; accessors therefore call
// this before they lock.
void FavoritesManager::ensureLoaded() const {
    {
        std::lock_guard lock(mutex_);
        if (loaded_) return;
    }
    const_cast<FavoritesManager*>(this)->reload();
}

// Builds the state from the file and the given accounts, and may be called again at any time. The
// collections are put together under the lock; the notification, cloud sync and event observing
// follow once it is released. The reason text gathers what was changed, for the log entry of the
// write.
void FavoritesManager::reloadWithAccounts(const std::vector<mail::MailAccountRef>& allAccounts) {
    auto shown = displayedAccounts(allAccounts);
    // Items name accounts in their rows when more than one is shown.
    FavoriteItem::setDisplayedAccountsProvider([shown] { return shown; });
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // The item lists are copied because the collections are about to be replaced; they are
        // compared with the result at the end.
        std::vector<std::vector<FavoriteItemRef>> before;
        if (loaded_) {
            for (const auto& c : collections_) before.push_back(c->items());
        }
        shown_ = shown;
        // No account at all counts as a single one as well.
        showingSingleAccount_ = shown.size() < 2;
        std::string reason = "_reload";

        std::optional<std::vector<FavoritesCollectionRef>> fromFile;
        std::error_code ec;
        // The form with an error code reports trouble through ec and does not throw; a path that
        // cannot be examined is then treated like a missing file.
        if (std::filesystem::exists(storagePath_, ec)) {
            std::ifstream in(storagePath_, std::fstream::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.bad()) fromFile = collectionsFromFileData(bytes);
            if (!fromFile) {
                // Kept aside: the defaults written next would lose the user's favourites.
                auto aside = storagePath_;
                aside += kFavoritesCorruptSuffix;
                // Moving the file frees the path for the defaults that are written further down in
                // this same call.
                std::filesystem::rename(storagePath_, aside, ec);
                favoritesLog().error("#Favorites Could not read %s: %s; kept as %s",
                                     storagePath_.string(), in.bad() ? std::strerror(errno) : "not a favourites file",
                                     aside.string());
            } else if (!lastSelected_) {
                // Read only while no last item is known, so a later reload does not replace the
                // user's current choice with the stored one.
                if (auto record = gnd::GndUserDefaults::standardUserDefaults().dictionaryForKey(
                        kFavoritesLastSelectedItemKey)) {
                    lastSelected_ = FavoriteItem::itemFromDictionary(*record);
                    if (lastSelected_)
                        favoritesLog().info("#Favorites Loaded _lastSelectedItem : %s",
                                            lastSelected_->description());
                }
            }
        } else {
            favoritesLog().error("#Favorites Could not read %s: %s", storagePath_.string(),
                                 std::strerror(ENOENT));
        }

        // The accessors by position need the three known collections in order.
        bool usable = fromFile && fromFile->size() == 3 && (*fromFile)[kMailboxesIndex]->isMailboxesCollection() &&
                      (*fromFile)[kOutboxIndex]->isOutboxCollection() &&
                      (*fromFile)[kAccountsIndex]->isAccountsCollection();
        // A missing file, an unreadable one and one with other than the three expected collections
        // all end here.
        if (!usable) {
            favoritesLog().notice("#Favorites Creating default mailbox collection");
            createDefaultCollections(shown);
            // Comes after the default items exist, as it only sorts them, and before the write, so
            // that the file already has the user's older order.
            migrateItemOrder();
            reason += " << Creating default mailbox collections >>";
            writeLocalDataWithReason(reason);
        } else {
            // These are new objects. A collection handed out before the reload is no longer the
            // manager's, and edits to it would not reach the file.
            collections_ = std::move(*fromFile);
            bool fileChanged = false;
            // Makes the items of one type match the accounts shown. With accounts A and C and a
            // file that has A and B, B is removed and C added, while A keeps its stored item with
            // its selection and place. Items of other types are not touched.
            auto reconcile = [&](const FavoritesCollectionRef& collection, uint64_t type,
                                 const std::function<FavoriteItemRef(const mail::MailAccountRef&)>& make) {
                std::vector<FavoriteItemRef> wanted;
                for (const auto& account : shown) wanted.push_back(make(account));
                std::vector<FavoriteItemRef> removed;
                for (const auto& item : collection->itemsOfType(type)) {
                    // removeItem() can return null, which is why the loop over the names checks
                    // each entry.
                    if (!containsEqual(wanted, *item)) removed.push_back(collection->removeItem(*item));
                }
                if (!removed.empty()) {
                    std::string names;
                    for (const auto& r : removed)
                        if (r) names += (names.empty() ? "" : ", ") + r->description();
                    reason += " << removingItems " + names + " from collection " + collection->description() + " >>";
                    fileChanged = true;
                }
                for (const auto& item : wanted) {
                    if (containsEqual(collection->items(), *item)) continue;
                    // Ordered adding puts a new account's item at the place the collection chooses
                    // for its kind, not simply at the end.
                    collection->addItemOrdered(item, true);
                    reason += " << addingItem " + item->description() + " to collection " + collection->description() +
                              " >>";
                    fileChanged = true;
                }
            };
            reconcile(collections_[kMailboxesIndex], ItemTypeInbox,
                      [](const mail::MailAccountRef& a) { return FavoriteItem::itemForInboxWithAccountSelected(a, true); });
            reconcile(collections_[kAccountsIndex], ItemTypeAccount,
                      [](const mail::MailAccountRef& a) { return FavoriteItem::itemForAccount(a); });
            // Runs for a loaded file too, so an item the file lacks, such as the one for muted
            // threads after that feature is turned on, still appears.
            if (addSharedMailboxItems()) {
                reason += " << adding shared mailbox items >>";
                fileChanged = true;
            }
            // A reload that finds nothing to correct leaves the file alone.
            if (fileChanged) writeLocalDataWithReason(reason);
        }
        if (loaded_) {
            changed = before.size() != collections_.size();
            // The sizes were compared first; when they differ the loop does not run, so before[i]
            // always exists.
            for (size_t i = 0; !changed && i < collections_.size(); ++i) changed = !sameItems(before[i], collections_[i]->items());
        } else {
            changed = true;
        }
        // Set before the lock is released and the notification posted, so an observer that calls
        // an accessor does not start another load.
        loaded_ = true;
    }
    // Posted at once on the calling thread, unlike postFavoritesDidChange(), so observers have run
    // before sync and event observing start.
    if (changed) gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailApplicationFavoritesDidChange, this);
    startCloudSync();
    startObservingEvents();
}

// Replaces all three collections with new ones; the caller holds the lock and writes the file.
// Items are appended, so the order of the calls is the order of the rows: the unified inbox, the
// account inboxes, then the smart mailboxes.
void FavoritesManager::createDefaultCollections(const std::vector<mail::MailAccountRef>& shown) {
    auto mailboxes = FavoritesCollection::mailboxesCollection();
    auto accounts = FavoritesCollection::accountsCollection();
    collections_ = {mailboxes, FavoritesCollection::outboxCollection(), accounts};
    mailboxes->addItem(FavoriteItem::itemForUnifiedMailboxWithTypeSelected(mail::kMFMailboxTypeInbox, true));
    for (const auto& account : shown) mailboxes->addItem(FavoriteItem::itemForInboxWithAccountSelected(account, true));
    // Works on the collection stored in collections_, so it depends on the assignment above having
    // been made.
    addSharedMailboxItems();
    for (const auto& account : shown) accounts->addItem(FavoriteItem::itemForAccount(account));
}

bool FavoritesManager::addSharedMailboxItems() {
    auto& mailboxes = collections_[kMailboxesIndex];
    bool added = false;
    // An item that is already there is left as it is, so the selected flags passed below apply
    // only to new items and never override the user's choice.
    auto add = [&](const FavoriteItemRef& item, bool ordered) {
        if (!item || containsEqual(mailboxes->items(), *item)) return;
        mailboxes->addItemOrdered(item, ordered);
        added = true;
    };
    // The item is added either way; the stored badge count only decides whether it starts
    // selected. A later badge change can still select it.
    bool flaggedHasBadge =
        gnd::GndUserDefaults::standardUserDefaults().integerForKey("FlaggedMailboxControllerBadgeCount") > 0;
    add(FavoriteItem::itemForSharedMailboxWithTypeSelected(1, true), false);
    add(FavoriteItem::itemForSharedMailboxWithTypeSelected(2, flaggedHasBadge), false);
    for (uint64_t type : {3, 4, 5}) add(FavoriteItem::itemForSharedMailboxWithTypeSelected(type, false), false);
    for (int type : {mail::kMFMailboxTypeDrafts, mail::kMFMailboxTypeArchive, mail::kMFMailboxTypeSent,
                     mail::kMFMailboxTypeTrash})
        add(FavoriteItem::itemForUnifiedMailboxWithTypeSelected(type, false), false);
    // This item and those after it are placed by the collection's own order, so in an existing
    // list they do not just land at the bottom.
    add(FavoriteItem::itemForSharedMailboxWithTypeSelected(6, hasSubscribedConversations()), true);
    add(FavoriteItem::itemForSharedMailboxWithTypeSelected(7, false), true);
    if (FavoriteItem::isMuteThreadsEnabled())
        add(FavoriteItem::itemForSharedMailboxWithTypeSelected(kSharedMailboxSourceTypeMuteThreads, false), true);
    return added;
}

// Carries an older stored order over to the new collections. The key is removed as soon as it is
// read, so this happens once and cannot undo a later rearrangement.
void FavoritesManager::migrateItemOrder() {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    auto order = defaults.arrayForKey("InboxesOrder");
    if (!order) return;
    defaults.removeObjectForKey("InboxesOrder");
    std::vector<std::string> ids;
    for (size_t i = 0; i < order->size(); ++i) {
        if (auto s = prim::cast<prim::String>(order->at(i))) ids.push_back(s->value());
    }
    // An item without an id, or with an unlisted one, ranks last. With the ids X, Y and the items
    // U, Y, X, the ranks are 2, 1 and 0, which gives X, Y, U.
    auto rank = [&](const FavoriteItemRef& item) {
        auto id = item->persistentIdForMigration();
        auto it = id ? std::find(ids.begin(), ids.end(), *id) : ids.end();
        return static_cast<size_t>(it - ids.begin());
    };
    // One list serves both collections, since ids that match nothing in a collection have no
    // effect there.
    for (size_t index : {kMailboxesIndex, kAccountsIndex}) {
        auto items = collections_[index]->items();
        std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
        collections_[index]->setItems(std::move(items));
    }
}

// Writes all three collections, whichever one changed. The caller must hold mutex_, as nothing is
// locked here and another thread could edit a collection halfway through. The reason only goes to
// the log.
void FavoritesManager::writeLocalDataWithReason(const std::string& reason) {
    auto list = prim::array();
    for (const auto& collection : collections_) {
        collection->prepareForWriting();
        auto dictionary = collection->dictionaryRepresentation();
        if (collection->isMailboxesCollection())
            favoritesLog().notice("#Favorites Writing mailboxes collection with reason: << %s >> to %s",
                                  reason, dictionary->description());
        list->append(dictionary);
    }
    // The version has to be present, or collectionsFromFileData() would reject the file at the
    // next start; the build is not read back there.
    auto top = prim::dict({{"collections", list}, {"buildVersion", buildVersion()}, {"version", prim::num(1)}});
    // Failures leave the collections in memory authoritative; the next write is whole.
    (void)prim::writePlistFile(storagePath_, *top, prim::PlistFormat::Binary, 0600);
}

// Hands out the manager's own collection and not a copy. The lock is gone once this returns, so a
// caller who edits the collection or needs a steady view of it must hold the manager's lock again.
FavoritesCollectionRef FavoritesManager::collectionAt(size_t index) const {
    ensureLoaded();
    std::lock_guard lock(mutex_);
    return collections_[index];
}

FavoritesCollectionRef FavoritesManager::mailboxesCollection() const { return collectionAt(kMailboxesIndex); }
FavoritesCollectionRef FavoritesManager::accountsCollection() const { return collectionAt(kAccountsIndex); }

// The sections of the picker. While the outbox is hidden it takes up no section: the accounts are
// then section 1, and section 2 when it is shown. Index paths must therefore not be kept across a
// change of the outbox.
std::vector<FavoritesCollectionRef> FavoritesManager::visibleMailboxCollections() const {
    ensureLoaded();
    std::lock_guard lock(mutex_);
    std::vector<FavoritesCollectionRef> visible;
    for (const auto& collection : collections_) {
        if (collection->isOutboxCollection() && !showingOutbox_) continue;
        visible.push_back(collection);
    }
    return visible;
}

bool FavoritesManager::isShowingOutbox() const {
    std::lock_guard lock(mutex_);
    return showingOutbox_;
}

void FavoritesManager::setShowingOutbox(bool showing) {
    std::lock_guard lock(mutex_);
    showingOutbox_ = showing;
}

bool FavoritesManager::isShowingSingleAccount() const {
    ensureLoaded();
    std::lock_guard lock(mutex_);
    return showingSingleAccount_;
}

// The first visible row equal to the item wins. An item that exists but is not among the visible
// rows gives no path.
std::optional<tv::TVIndexPath> FavoritesManager::indexPathForItem(const FavoriteItem& item) const {
    auto collections = visibleMailboxCollections();
    std::lock_guard lock(mutex_);
    for (size_t section = 0; section < collections.size(); ++section) {
        if (auto row = indexOfEqual(collections[section]->visibleItems(), item))
            return tv::TVIndexPath::indexPathForRowInSection(static_cast<int64_t>(*row), static_cast<int64_t>(section));
    }
    return std::nullopt;
}

FavoriteItemRef FavoritesManager::itemAtIndexPath(const tv::TVIndexPath& indexPath) const {
    auto collections = visibleMailboxCollections();
    std::lock_guard lock(mutex_);
    // The sign is checked before the cast, since a negative section would turn into a huge
    // unsigned number. Paths outside the current rows give null, which can happen when the list
    // has changed since the path was made.
    if (indexPath.section() < 0 || static_cast<size_t>(indexPath.section()) >= collections.size()) return nullptr;
    auto visible = collections[static_cast<size_t>(indexPath.section())]->visibleItems();
    if (indexPath.row() < 0 || static_cast<size_t>(indexPath.row()) >= visible.size()) return nullptr;
    return visible[static_cast<size_t>(indexPath.row())];
}

void FavoritesManager::removeItemAtIndexPath(const tv::TVIndexPath& indexPath) {
    auto collections = visibleMailboxCollections();
    std::lock_guard lock(mutex_);
    // Locks again on this thread. Holding the outer lock across lookup and removal keeps the row
    // from changing in between.
    auto item = itemAtIndexPath(indexPath);
    if (!item) return;
    const auto& collection = collections[static_cast<size_t>(indexPath.section())];
    auto removed = collection->removeItem(*item);
    if (!removed) return;
    // Only the mailboxes collection syncs; removals from the others stay on this device.
    if (collection->doesSync()) syncLocalChangesNts({}, {removed});
    writeLocalDataWithReason("removeItemAtIndexPath:" + indexPathText(indexPath) + " item:" + removed->description());
}

// Applies an edit of the picker: wanted lists are matched with collections by position, and
// surplus ones on either side are ignored. Only membership is taken over; the order of items
// already present stays as it was. The return value tells whether any item was added or removed.
bool FavoritesManager::updateCollectionsWithItems(const std::vector<FavoritesCollectionRef>& collections,
                                                  const std::vector<std::vector<FavoriteItemRef>>& items) {
    favoritesLog().info("#Favorites updateCollections:%s withItems:%s", std::to_string(collections.size()),
                        std::to_string(items.size()));
    std::lock_guard lock(mutex_);
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    bool changed = false;
    std::vector<FavoriteItemRef> syncedAdds, syncedRemovals;
    for (size_t i = 0; i < collections.size() && i < items.size(); ++i) {
        const auto& collection = collections[i];
        const auto& wanted = items[i];
        // Both loops compare with this copy from before the edit, so removals in the first loop do
        // not affect what the second takes for new.
        auto snapshot = collection->items();
        for (const auto& item : snapshot) {
            if (containsEqual(wanted, *item)) continue;
            // An item that may not be deleted stays in the collection even when the wanted list
            // lacks it.
            if (item->isDeletable() && collection->removeItem(*item)) {
                changed = true;
                if (collection->doesSync()) syncedRemovals.push_back(item);
            }
            if (item->type() != ItemTypeSharedMailbox) continue;
            uint64_t source = item->sourceType();
            // Remembers that the user took the item away, so that a later badge change does not
            // select it again.
            if (source == 6) defaults.setBoolForKey(true, "ThreadNotificationsMailboxWasDismissed");
            if (source == 2) defaults.setBoolForKey(true, "FlaggedMailboxWasDismissed");
            // The stored last source must not point to a mailbox the user has just removed.
            if (defaults.hasValueForKey("LastSourceType") &&
                defaults.integerForKey("LastSourceType") == static_cast<int64_t>(source)) {
                defaults.removeObjectForKey("LastSourceType");
                defaults.synchronize();
            }
        }
        for (const auto& item : wanted) {
            if (!item || containsEqual(snapshot, *item)) continue;
            if (collection->addItemOrdered(item, true)) {
                changed = true;
                if (collection->doesSync()) syncedAdds.push_back(item);
            }
        }
    }
    // Additions and removals of all collections go to sync in one call, after the loops.
    if (!syncedAdds.empty() || !syncedRemovals.empty()) syncLocalChangesNts(syncedAdds, syncedRemovals);
    writeLocalDataWithReason("updateCollections:withItems:");
    return changed;
}

// Puts the item in place of its equal in the first visible collection that has one. The flag lets
// a caller with many items skip the writes and do a single one at the end. When no visible
// collection has the item, that is only logged.
void FavoritesManager::refreshCollectionForItemExpansion(const FavoriteItemRef& item, bool writeData) {
    if (!item) return;
    auto collections = visibleMailboxCollections();
    std::lock_guard lock(mutex_);
    for (const auto& collection : collections) {
        auto index = indexOfEqual(collection->items(), *item);
        if (!index) continue;
        collection->addOrUpdateItemReplacedItem(item, nullptr);
        if (writeData)
            writeLocalDataWithReason("Refreshing due to item expansion on collection:" + collection->description() +
                                     " itemIndex:" + std::to_string(*index) + " item:" + item->description());
        return;
    }
    favoritesLog().error("#Favorites Could not find collection for item:%s", item->description());
}

// Searches all collections, also the outbox while its section is hidden; the results follow the
// order of the collections.
std::vector<FavoriteItemRef> FavoritesManager::itemsOfType(uint64_t type) const {
    ensureLoaded();
    std::lock_guard lock(mutex_);
    std::vector<FavoriteItemRef> out;
    for (const auto& collection : collections_) {
        auto some = collection->itemsOfType(type);
        out.insert(out.end(), some.begin(), some.end());
    }
    return out;
}

std::vector<FavoriteItemRef> FavoritesManager::visibleItemsOfType(uint64_t type) const {
    auto items = itemsOfType(type);
    std::erase_if(items, [](const FavoriteItemRef& item) { return !item->isVisible(); });
    return items;
}

bool FavoritesManager::hasVisibleFavoriteMailboxes() const { return !visibleItemsOfType(ItemTypeMailbox).empty(); }

std::vector<mail::MFMailboxUidRef> FavoritesManager::orderedFavoriteMailboxesForAccount(
    const mail::MailAccountRef& account, bool includeUnifiedMailboxes) const {
    std::vector<FavoriteItemRef> sources;
    // The two modes differ in more than unified mailboxes: with them only visible rows are used,
    // without them every mailbox item, visible or not.
    if (includeUnifiedMailboxes) {
        auto mailboxes = mailboxesCollection();
        std::lock_guard lock(mutex_);
        sources = mailboxes->visibleItems();
    } else {
        sources = itemsOfType(ItemTypeMailbox);
    }
    std::vector<mail::MFMailboxUidRef> out;
    // A mailbox can be a favourite and also part of a unified one. It is listed once, at the place
    // where it is first met.
    std::set<uint32_t> seen;
    auto add = [&](const mail::MFMailboxUidRef& mailbox) {
        if (mailbox && seen.insert(mailbox->mailboxID()).second) out.push_back(mailbox);
    };
    for (const auto& item : sources) {
        if (item->type() == ItemTypeMailbox && item->account() == account) {
            add(item->representingMailbox());
        } else if (includeUnifiedMailboxes && item->type() == ItemTypeUnifiedMailbox && account) {
            // A unified mailbox spans accounts, so only the members that belong to the requested
            // account are taken.
            for (const auto& mailbox : item->representingMailboxes())
                if (mailbox && mailbox->accountIdentifier() == account->uniqueId()) add(mailbox);
        }
    }
    return out;
}

std::vector<mail::MFMailboxUidRef> FavoritesManager::favoriteMailboxesForAccount(const mail::MailAccountRef& account) const {
    return orderedFavoriteMailboxesForAccount(account, false);
}

std::vector<mail::MFMailboxUidRef> FavoritesManager::visibleMailboxUids() const {
    std::vector<mail::MFMailboxUidRef> out;
    std::set<uint32_t> seen;
    for (const auto& item : visibleItemsOfType(ItemTypeMailbox)) {
        for (const auto& mailbox : item->representingMailboxes())
            if (mailbox && seen.insert(mailbox->mailboxID()).second) out.push_back(mailbox);
    }
    return out;
}

void FavoritesManager::setIncludeFavoriteMailboxesDuringFetch(bool include) {
    std::lock_guard lock(mutex_);
    includeFavoriteMailboxesDuringFetch_ = include;
}

bool FavoritesManager::includeFavoriteMailboxesDuringFetch() const {
    std::lock_guard lock(mutex_);
    return includeFavoriteMailboxesDuringFetch_;
}

void FavoritesManager::bulletinSettingsObserverDidUpdateSubsections(MFBulletinSettingsObserver&,
                                                                    const std::vector<notifysettings::Subsection>& subsections) {
    // Stays false when the settings have no entry for favourite mailboxes, so these are then not
    // fetched with the inboxes.
    bool include = false;
    for (const auto& s : subsections)
        if (s.subsectionID == kMFMailBulletinSubsectionFavoriteMailboxes)
            include = s.alertType != notifysettings::kAlertTypeNone || s.showsInNotificationCenter || s.showsOnLockScreen;
    setIncludeFavoriteMailboxesDuringFetch(include);
}

// Collects the mailboxes to fetch, each once: first the inboxes of all shown accounts, whether or
// not their rows are visible, then those behind visible unified rows, and visible favourites only
// if their notification settings ask for it.
std::vector<MiniMallSourceRef> FavoritesManager::copyMailboxSources() const {
    ensureLoaded();
    std::vector<mail::MFMailboxUidRef> mailboxes;
    std::set<uint32_t> seen;
    auto add = [&](const mail::MFMailboxUidRef& mailbox) {
        if (mailbox && seen.insert(mailbox->mailboxID()).second) mailboxes.push_back(mailbox);
    };
    std::vector<FavoriteItemRef> visible;
    std::vector<mail::MailAccountRef> shown;
    bool includeFavorites;
    {
        // Only the inputs are copied under the lock; finding the mailboxes and building the
        // sources happens without it.
        std::lock_guard lock(mutex_);
        visible = collections_[kMailboxesIndex]->visibleItems();
        shown = shown_;
        includeFavorites = includeFavoriteMailboxesDuringFetch_;
    }
    for (const auto& account : shown) {
        for (const auto& inbox : FavoriteItem::itemForInboxWithAccountSelected(account, true)->representingMailboxes())
            add(inbox);
    }
    for (const auto& item : visible) {
        if (item->type() == ItemTypeUnifiedMailbox) {
            for (const auto& mailbox : item->representingMailboxes()) add(mailbox);
        } else if (item->type() == ItemTypeMailbox && includeFavorites) {
            add(item->representingMailbox());
        }
    }
    std::vector<MiniMallSourceRef> sources;
    for (const auto& mailbox : mailboxes) {
        if (auto source = MailboxSource::initWithMailbox(mailbox)) sources.push_back(std::move(source));
    }
    return sources;
}

FavoriteItemRef FavoritesManager::lastSelectedItem() const {
    ensureLoaded();
    std::lock_guard lock(mutex_);
    return lastSelected_;
}

void FavoritesManager::setLastSelectedItem(const FavoriteItemRef& item) {
    {
        std::lock_guard lock(mutex_);
        // An equal item replaces the held one, so newer data is kept, but the stored record is not
        // written again.
        if (item == lastSelected_ || (item && lastSelected_ && item->isEqual(*lastSelected_))) {
            lastSelected_ = item;
            return;
        }
        lastSelected_ = item;
    }
    // The defaults are written after the lock is released; a null item removes the record, so the
    // next start finds no last selection.
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    if (item) {
        favoritesLog().info("#Favorites Writing last selected item: %s", item->description());
        defaults.setObjectForKey(item->dictionaryRepresentation(), kFavoritesLastSelectedItemKey);
    } else {
        favoritesLog().info("#Favorites Removing last selected item");
        defaults.removeObjectForKey(kFavoritesLastSelectedItemKey);
    }
}

// The indexes count visible rows, while the collection moves by its full item list, so both ends
// are translated through the items themselves. Indexes out of range, or rows without an item of
// their own in the list, leave everything as it was.
void FavoritesManager::moveItemOfCollectionFromIndexToIndex(const FavoritesCollectionRef& collection, size_t from,
                                                            size_t to) {
    if (!collection) return;
    {
        std::lock_guard lock(mutex_);
        auto visible = collection->visibleItems();
        if (from >= visible.size() || to >= visible.size()) return;
        auto moving = visible[from];
        auto target = visible[to];
        if (collection->isAccountsCollection() && target->type() != ItemTypeAccount) {
            // A row under an account: the account that owns it is the target.
            for (size_t row = to; row-- > 0;) {
                // The search goes upwards from the drop row. With rows A, A's inbox, A's drafts,
                // B, dragging B from 3 to 2 hits the drafts; rows 1 and 0 are tried and A becomes
                // the target, so B moves to A's place.
                if (visible[row]->type() == ItemTypeAccount) {
                    target = visible[row];
                    break;
                }
            }
            favoritesLog().debug("#Favorites visibleItems:%s fromItem:%s toItem:%s",
                                 std::to_string(visible.size()), moving->description(), target->description());
        }
        // Hidden items count here. If the list is X, Y, Z with Y not visible, Z is visible row 1
        // but item 2.
        auto items = collection->items();
        auto fromIndex = indexOfEqual(items, *moving);
        auto toIndex = indexOfEqual(items, *target);
        if (!fromIndex || !toIndex) return;
        if (!collection->moveItemFromIndexToIndex(*fromIndex, *toIndex)) return;
        writeLocalDataWithReason("moveItemOfCollection:" + collection->description() + " from:" +
                                 std::to_string(*fromIndex) + " to:" + std::to_string(*toIndex));
    }
    // The quick actions follow the favourites' order from this manager.
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Posted after the lock is released, so observers can read the new order from any thread
    // without waiting for this one.
    if (collection->isAccountsCollection())
        center.postNotificationName(kMailApplicationAccountsOrderDidChange);
    else
        center.postNotificationName(kMailApplicationFavoritesOrderDidChange, this);
}

} // namespace tessel::quillon
