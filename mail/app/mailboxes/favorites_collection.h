// One section of the picker's favourites: an ordered list of favourite items
// of one collection type, the rows it shows in normal and in edit mode,
// where a new item goes, and its dictionary in the favourites file. The
// favourites manager's lock guards it; it has none of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/mailboxes/favorite_item.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* kFavoritesCollectionDidInvalidateVisibleItemsNotification =
    "FavoritesCollectionDidInvalidateVisibleItemsNotification";

enum FavoritesCollectionType : uint64_t {
    CollectionTypeNone = 0,
    CollectionTypeMailboxes = 1,
    CollectionTypeOutbox = 2,
    CollectionTypeAccounts = 3,
};

class FavoritesCollection : public std::enable_shared_from_this<FavoritesCollection> {
public:
    explicit FavoritesCollection(uint64_t type = CollectionTypeNone) : type_(type) {}
    // The shell's older form: the accounts collection, else the mailboxes one.
    explicit FavoritesCollection(bool isAccountsCollection)
        : type_(isAccountsCollection ? CollectionTypeAccounts : CollectionTypeMailboxes) {}
    static std::shared_ptr<FavoritesCollection> mailboxesCollection();
    static std::shared_ptr<FavoritesCollection> accountsCollection();
    static std::shared_ptr<FavoritesCollection> outboxCollection();
    // From its dictionary in the favourites file; records that make no item are dropped.
    static std::shared_ptr<FavoritesCollection> initWithDictionary(const prim::Dictionary& dictionary);
    prim::Ref<prim::Dictionary> dictionaryRepresentation() const;

    uint64_t type() const { return type_; }
    bool isMailboxesCollection() const { return type_ == CollectionTypeMailboxes; }
    bool isOutboxCollection() const { return type_ == CollectionTypeOutbox; }
    bool isAccountsCollection() const { return type_ == CollectionTypeAccounts; }
    bool doesSync() const { return isMailboxesCollection(); }
    bool hidesHeader() const { return type_ >= CollectionTypeMailboxes && type_ <= CollectionTypeAccounts; }
    bool isVisible() const { return true; }

    std::vector<FavoriteItemRef> items() const { return items_; }
    std::vector<FavoriteItemRef> itemsOfType(uint64_t type) const;
    std::vector<FavoriteItemRef> visibleItems();
    std::vector<FavoriteItemRef> selectedItems();
    FavoriteItemRef itemWithSyncKey(const std::string& syncKey) const;
    bool isShowingSharedMailboxOfType(uint64_t sourceType);
    bool isShowingAllInboxes();
    std::string displayName() const;
    std::string uniqueId() const { return "Collection-" + std::to_string(type_); }
    std::string description() const;

    void setItems(std::vector<FavoriteItemRef> items);
    bool isEditing() const { return editing_; }
    void setEditing(bool editing);
    bool addItem(const FavoriteItemRef& item) { return addItemOrdered(item, false); }
    bool addItemOrdered(const FavoriteItemRef& item, bool ordered);
    // The merge of a cloud entry: replaces the item with its sync key, else
    // an equal item (handed back in `replaced`), in place; else adds it in order.
    void addOrUpdateItemReplacedItem(const FavoriteItemRef& item, FavoriteItemRef* replaced);
    FavoriteItemRef removeItem(const FavoriteItem& item);
    FavoriteItemRef removeItemAtIndex(size_t index);
    FavoriteItemRef removeItemWithSyncKey(const std::string& syncKey);
    bool moveItemFromIndexToIndex(size_t from, size_t to);
    void invalidateVisibleItems();
    // The accounts collection stores its order of accounts in the user defaults.
    void prepareForWriting() const;
    // Where a new item of this kind goes; none to append.
    std::optional<size_t> indexForNewItem(const FavoriteItem& item) const;

private:
    std::optional<size_t> indexOfItem(const FavoriteItem& item) const;
    void appendVisible(const FavoriteItemRef& item, std::vector<FavoriteItemRef>& out) const;

    uint64_t type_;
    std::vector<FavoriteItemRef> items_;
    std::optional<std::vector<FavoriteItemRef>> visibleItems_;
    std::optional<std::vector<FavoriteItemRef>> selectedItems_;
    bool editing_ = false;
};
using FavoritesCollectionRef = std::shared_ptr<FavoritesCollection>;

} // namespace tessel::quillon
