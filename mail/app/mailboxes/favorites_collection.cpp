#include "mail/app/mailboxes/favorites_collection.h"

#include <algorithm>
#include <climits>

#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

log::Logger& collectionLog() {
    static log::Logger logger("com.corvex.mail", "general");
    return logger;
}

// Inbox, smart, unified, then mailbox items; accounts and the outbox after all.
int64_t displayRank(uint64_t type) {
    switch (type) {
    case ItemTypeInbox: return 0;
    case ItemTypeSharedMailbox: return 1;
    case ItemTypeUnifiedMailbox: return 2;
    case ItemTypeMailbox: return 3;
    default: return INT64_MAX;
    }
}

const FavoriteItem& allInboxesProbe() {
    static const auto probe = FavoriteItem::itemForUnifiedMailboxWithTypeSelected(mail::kMFMailboxTypeInbox, false);
    return *probe;
}

const char* baseTitleKey(uint64_t type) {
    switch (type) {
    case CollectionTypeMailboxes: return "INBOXES";
    case CollectionTypeOutbox: return "__OUTBOX__";
    case CollectionTypeAccounts: return "ACCOUNTS";
    default: return nullptr;
    }
}

} // namespace

std::shared_ptr<FavoritesCollection> FavoritesCollection::mailboxesCollection() {
    return std::make_shared<FavoritesCollection>(static_cast<uint64_t>(CollectionTypeMailboxes));
}

std::shared_ptr<FavoritesCollection> FavoritesCollection::accountsCollection() {
    return std::make_shared<FavoritesCollection>(static_cast<uint64_t>(CollectionTypeAccounts));
}

std::shared_ptr<FavoritesCollection> FavoritesCollection::outboxCollection() {
    auto c = std::make_shared<FavoritesCollection>(static_cast<uint64_t>(CollectionTypeOutbox));
    c->items_.push_back(FavoriteItem::itemForOutbox());
    return c;
}

std::shared_ptr<FavoritesCollection> FavoritesCollection::initWithDictionary(const prim::Dictionary& dictionary) {
    auto stored = dictionary.getInt("type").value_or(0);
    uint64_t type = stored >= 0 ? static_cast<uint64_t>(stored) : 0;
    if (type == 0) {
        // Older files named the collection instead.
        auto name = dictionary.getString("displayName").value_or(std::string());
        if (name == "__OUTBOX__") type = CollectionTypeOutbox;
        else if (name == "INBOXES" || name == "MAILBOXES") type = CollectionTypeMailboxes;
        else if (name == "ACCOUNTS" || name == "SINGLE_ACCOUNT_MAILBOXES") type = CollectionTypeAccounts;
    }
    auto collection = std::make_shared<FavoritesCollection>(type);
    std::vector<FavoriteItemRef> items;
    if (auto records = dictionary.get<prim::Array>("items")) {
        for (size_t i = 0; i < records->size(); ++i) {
            auto record = prim::cast<prim::Dictionary>(records->at(i));
            if (!record) continue;
            if (auto item = FavoriteItem::itemFromDictionary(*record)) items.push_back(item);
        }
    }
    collection->setItems(std::move(items));
    return collection;
}

prim::Ref<prim::Dictionary> FavoritesCollection::dictionaryRepresentation() const {
    auto records = prim::Array::make();
    for (const auto& item : items_) records->append(item->dictionaryRepresentation());
    return prim::dict({{"type", static_cast<int64_t>(type_)}, {"items", records}});
}

std::vector<FavoriteItemRef> FavoritesCollection::itemsOfType(uint64_t type) const {
    std::vector<FavoriteItemRef> out;
    for (const auto& item : items_)
        if (item->type() == type) out.push_back(item);
    return out;
}

void FavoritesCollection::appendVisible(const FavoriteItemRef& item, std::vector<FavoriteItemRef>& out) const {
    if (!item->isVisible()) return; // and its sub-items with it
    out.push_back(item);
    bool expands = editing_ ? item->isExpandableInEditMode() : item->isExpandable();
    if (!item->isExpanded() || !expands) return;
    for (const auto& sub : item->subItems()) appendVisible(sub, out);
}

std::vector<FavoriteItemRef> FavoritesCollection::visibleItems() {
    if (visibleItems_ && !visibleItems_->empty()) return *visibleItems_;
    std::vector<FavoriteItemRef> out;
    if (isMailboxesCollection()) {
        for (const auto& item : items_)
            if (editing_ || item->isSelected()) appendVisible(item, out);
    } else if (isAccountsCollection()) {
        std::vector<FavoriteItemRef> shown;
        for (const auto& item : items_)
            if (item->isVisible()) shown.push_back(item);
        if (shown.size() == 1) {
            // One account: its mailboxes stand without the account's row.
            if (editing_) shown.front()->setExpanded(true);
            for (const auto& sub : shown.front()->subItems()) appendVisible(sub, out);
        } else {
            for (const auto& item : items_) appendVisible(item, out);
        }
    } else {
        for (const auto& item : items_) appendVisible(item, out);
    }
    visibleItems_ = out;
    return out;
}

std::vector<FavoriteItemRef> FavoritesCollection::selectedItems() {
    if (selectedItems_ && !selectedItems_->empty()) return *selectedItems_;
    auto visible = visibleItems();
    std::vector<FavoriteItemRef> out;
    for (const auto& item : items_) {
        if (!item->isSelected()) continue;
        if (std::find(visible.begin(), visible.end(), item) != visible.end()) out.push_back(item);
    }
    selectedItems_ = out;
    return out;
}

FavoriteItemRef FavoritesCollection::itemWithSyncKey(const std::string& syncKey) const {
    for (const auto& item : items_)
        if (item->syncKey() == syncKey) return item;
    return nullptr;
}

bool FavoritesCollection::isShowingSharedMailboxOfType(uint64_t sourceType) {
    auto probe = FavoriteItem::itemForSharedMailboxWithTypeSelected(sourceType, false);
    auto visible = visibleItems();
    return std::any_of(visible.begin(), visible.end(), [&](const auto& i) { return i->isEqual(*probe); });
}

bool FavoritesCollection::isShowingAllInboxes() {
    auto visible = visibleItems();
    return std::any_of(visible.begin(), visible.end(), [](const auto& i) { return i->isEqual(allInboxesProbe()); });
}

std::string FavoritesCollection::displayName() const {
    const char* key = baseTitleKey(type_);
    if (isMailboxesCollection()) {
        auto shown = FavoriteItem::displayedAccounts();
        if (shown.size() == 1 && shown.front()) return shown.front()->displayName();
    }
    if (isAccountsCollection()) {
        size_t visible = 0;
        for (const auto& item : items_)
            if (item->isVisible()) ++visible;
        return MFLocalizedString(visible > 1 ? key : "SINGLE_ACCOUNT_MAILBOXES");
    }
    return key ? MFLocalizedString(key) : std::string();
}

std::string FavoritesCollection::description() const {
    std::string text = "<FavoritesCollection: " + MFPointerDescription(this) + "; type = " + displayName() + "; items = (";
    for (size_t i = 0; i < items_.size(); ++i) text += (i ? ", " : "") + items_[i]->description();
    return text + ")>";
}

void FavoritesCollection::setItems(std::vector<FavoriteItemRef> items) {
    items_ = std::move(items);
    invalidateVisibleItems();
}

void FavoritesCollection::setEditing(bool editing) {
    if (editing == editing_) return;
    editing_ = editing;
    invalidateVisibleItems();
}

std::optional<size_t> FavoritesCollection::indexOfItem(const FavoriteItem& item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->isEqual(item)) return i;
    return std::nullopt;
}

std::optional<size_t> FavoritesCollection::indexForNewItem(const FavoriteItem& item) const {
    if (items_.empty()) return std::nullopt;
    const int64_t rank = displayRank(item.type());
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->isEqual(allInboxesProbe())) continue; // nothing goes before All Inboxes
        if (displayRank(items_[i]->type()) > rank) return i;
    }
    return std::nullopt;
}

bool FavoritesCollection::addItemOrdered(const FavoriteItemRef& item, bool ordered) {
    if (!item || indexOfItem(*item)) return false;
    auto at = ordered ? indexForNewItem(*item) : std::nullopt;
    if (at) items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(*at), item);
    else items_.push_back(item);
    item->wasAddedToCollection(*this);
    invalidateVisibleItems();
    return true;
}

void FavoritesCollection::addOrUpdateItemReplacedItem(const FavoriteItemRef& item, FavoriteItemRef* replaced) {
    if (!item) return;
    std::optional<size_t> target;
    if (auto key = item->syncKey()) {
        for (size_t i = 0; i < items_.size() && !target; ++i)
            if (items_[i]->syncKey() == key) target = i;
    }
    if (!target) {
        target = indexOfItem(*item);
        if (target && replaced) *replaced = items_[*target]; // it carries another sync key
    }
    if (target) {
        items_[*target] = item;
        invalidateVisibleItems();
        return;
    }
    addItemOrdered(item, true);
}

FavoriteItemRef FavoritesCollection::removeItem(const FavoriteItem& item) {
    auto at = indexOfItem(item);
    if (!at) return nullptr;
    auto removed = items_[*at];
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*at));
    removed->wasRemovedFromCollecion(*this);
    invalidateVisibleItems();
    return removed;
}

FavoriteItemRef FavoritesCollection::removeItemAtIndex(size_t index) {
    if (index >= items_.size()) return nullptr;
    auto item = items_[index];
    return removeItem(*item);
}

FavoriteItemRef FavoritesCollection::removeItemWithSyncKey(const std::string& syncKey) {
    auto item = itemWithSyncKey(syncKey);
    return item ? removeItem(*item) : nullptr;
}

bool FavoritesCollection::moveItemFromIndexToIndex(size_t from, size_t to) {
    if (from >= items_.size() || to >= items_.size()) return false;
    auto item = items_[from];
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(from));
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(to), item);
    invalidateVisibleItems();
    return true;
}

void FavoritesCollection::invalidateVisibleItems() {
    collectionLog().debug("#Favorites invalidateVisibleItems %s", uniqueId());
    visibleItems_.reset();
    selectedItems_.reset();
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kFavoritesCollectionDidInvalidateVisibleItemsNotification,
                                                                     this);
}

void FavoritesCollection::prepareForWriting() const {
    if (!isAccountsCollection()) return;
    auto order = prim::Array::make();
    for (const auto& item : items_)
        if (item->account() && !item->account()->uniqueId().empty()) order->append(prim::str(item->account()->uniqueId()));
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    defaults.setObjectForKey(order, kMailAccountsOrderKey);
    defaults.synchronize();
}

} // namespace tessel::quillon
