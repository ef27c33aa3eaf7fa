// One row of the mailbox picker's favourites: an account, a mailbox of an
// account, an account's inbox, one kind of mailbox across accounts, a smart
// mailbox or the outbox. Each kind keeps the identity of what it stands for,
// writes itself as an item record (the favourites file and the cloud store
// keep these) and answers the row's name, icon, badge, cell and selection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/background/mf_favorites_notifications.h"
#include "mail/app/model/message_mini_mall.h"
#include "platform/mailengine/mf_account.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_index_path.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// Forward declarations are enough here, as both classes appear only as references in signatures.
// Code that uses their members must include their own headers.
class MailboxTableCell;
class FavoritesCollection;

// Values start at 1, so 0 names no kind. ItemTypeMaxValue is one past the last kind: a type is in
// range when it is at least 1 and below 7, and a new kind has to move that bound.
enum FavoriteItemType : uint64_t {
    ItemTypeAccount = 1,
    ItemTypeMailbox = 2,
    ItemTypeInbox = 3,
    ItemTypeUnifiedMailbox = 4,
    ItemTypeSharedMailbox = 5,
    ItemTypeOutbox = 6,
    ItemTypeMaxValue = 7,
    // The names the shell knows them by.
    kFavoriteItemTypeAccount = ItemTypeAccount,
    // These are second names for the same numbers, so a switch may use one set or the other. Both
    // names of one kind as case labels would not compile.
    kFavoriteItemTypeMailbox = ItemTypeMailbox,
    kFavoriteItemTypeAccountInbox = ItemTypeInbox,
    kFavoriteItemTypeUnifiedMailbox = ItemTypeUnifiedMailbox,
    // The shared and the smart mailbox are the same kind, both 5; only the word differs.
    kFavoriteItemTypeSmartMailbox = ItemTypeSharedMailbox,
    kFavoriteItemTypeOutbox = ItemTypeOutbox,
};

// These tell smart mailboxes apart within the one item type. 0 is neither of them and is what
// sourceType() answers for the other kinds.
inline constexpr uint64_t kSharedMailboxSourceTypeVIP = 1;
inline constexpr uint64_t kSharedMailboxSourceTypeMuteThreads = 8;

class FavoriteItem;
using FavoriteItemRef = std::shared_ptr<FavoriteItem>;

// What a tapped favourite asks of the picker.
class FavoriteItemSelectionTarget {
public:
    virtual ~FavoriteItemSelectionTarget() = default;
    // The only call here that carries an index path. It is optional, so an implementer has to
    // handle a selection that comes without a row position.
    virtual void selectAccountItemIndexPathAnimated(const mail::MailAccountRef& account, const FavoriteItemRef& item,
                                                    const std::optional<tv::TVIndexPath>& indexPath, bool animated) = 0;
    virtual void selectMailboxItemAnimated(const mail::MFMailboxUidRef& mailbox, const FavoriteItemRef& item,
                                           bool animated) = 0;
    virtual void selectCombinedMailboxWithTypeItemAnimated(int mailboxType, const FavoriteItemRef& item,
                                                           bool animated) = 0;
    // Unlike the call above, this takes no mailbox type; the item is all that tells the
    // implementer what was picked.
    virtual void selectCombinedInboxWithFavoriteItemAnimated(const FavoriteItemRef& item, bool animated) = 0;
    virtual void showVIPSettingsAnimated(bool animated) = 0;
};

// An item can hand itself to a selection target as a FavoriteItemRef only through
// shared_from_this(). Wrapping the raw pointer in a new shared_ptr would create a second owner and
// delete the item twice. It must already be held by a shared_ptr by then, so this cannot be done
// in a constructor.
class FavoriteItem : public std::enable_shared_from_this<FavoriteItem> {
public:
    virtual ~FavoriteItem() = default;

    // ---- Factories ----
    static FavoriteItemRef itemForAccount(const mail::MailAccountRef& account);
    static FavoriteItemRef itemForMailboxSelected(const mail::MFMailboxUidRef& mailbox, bool selected);
    static FavoriteItemRef itemForMailboxSelectedShouldSync(const mail::MFMailboxUidRef& mailbox, bool selected,
                                                           bool shouldSync);
    static FavoriteItemRef itemForInboxWithAccountSelected(const mail::MailAccountRef& account, bool selected);
    static FavoriteItemRef itemForUnifiedMailboxWithTypeSelected(int mailboxType, bool selected);
    static FavoriteItemRef itemForSharedMailboxWithTypeSelected(uint64_t sourceType, bool selected);
    static FavoriteItemRef itemForOutbox();
    // The item a record names; none for a record of the wrong shape.
    static FavoriteItemRef itemFromDictionary(const prim::Dictionary& record);
    // Older names the shell and the manager use.
    static FavoriteItemRef itemForAccountInbox(const mail::MailAccountRef& account) {
        // The older name has no selected argument, so an inbox made this way always starts out
        // selected. Use itemForInboxWithAccountSelected when that state must be chosen.
        return itemForInboxWithAccountSelected(account, true);
    }
    static FavoriteItemRef itemForMailbox(const mail::MFMailboxUidRef& mailbox, const mail::MailAccountRef& account);

    // The accounts the picker shows (more than one names accounts in rows).
    static void setDisplayedAccountsProvider(std::function<std::vector<mail::MailAccountRef>()> provider);
    // Returns the list by value, so a caller may iterate or change its copy without affecting the
    // picker.
    static std::vector<mail::MailAccountRef> displayedAccounts();
    // The mute-threads smart mailbox is behind a feature switch.
    static void setMuteThreadsEnabled(bool enabled);
    // The switch is static, one for all items, not a property of a single smart mailbox.
    static bool isMuteThreadsEnabled();

    // ---- Record and sync ----
    virtual prim::Ref<prim::Dictionary> dictionaryRepresentation();
    // Empty until something sets syncKey_. The mailbox kind is the one that overrides both this
    // and syncValue(); the other kinds keep the null value below.
    virtual std::optional<std::string> syncKey() { return syncKey_; }
    virtual prim::Ref<prim::Dictionary> syncValue() { return nullptr; }
    // None here means the mailbox and outbox kinds have no such identifier. The inbox gets the
    // account kind's override by inheritance.
    virtual std::optional<std::string> persistentIdForMigration() const { return std::nullopt; }

    // ---- Presentation ----
    virtual std::string displayName() const = 0;
    virtual bool isVisible() const { return true; }
    virtual bool isMovable() const { return true; }
    // Rows cannot be deleted unless their kind says so; only the mailbox kind does.
    virtual bool isDeletable() const { return false; }
    virtual bool isExpandable() const { return false; }
    virtual bool isExpandableInEditMode() const { return false; }
    virtual mail::MailAccountRef account() const { return nullptr; }
    // Null is a normal answer, for instance from the unified and smart kinds, so callers must
    // check it. The unified kind overrides the plural form below instead.
    virtual mail::MFMailboxUidRef representingMailbox() { return nullptr; }
    virtual std::vector<mail::MFMailboxUidRef> representingMailboxes();
    virtual bool acceptsMessageTransfers() { return false; }
    virtual mail::MFMessageCriterionRef criterion() { return nullptr; }
    virtual uint64_t sourceType() const { return 0; }
    // 0 does not prove that an item is not unified, since a unified item built with the default
    // type also answers 0. Check type() first.
    virtual int unifiedMailboxType() const { return 0; }
    // The image file name of the row's icon and the quick-action image name.
    virtual std::string defaultIconName();
    virtual std::optional<tv::TVColor> iconTintColor() const { return std::nullopt; }
    virtual tv::TVPoint iconOffset() const { return {0, 0}; }
    // An override may return no name, so users of the result have to handle the empty case.
    virtual std::optional<std::string> applicationShortcutIconName() const { return "MFInboxFavoriteIcon"; }
    // Not virtual: a kind varies its shortcut through applicationShortcutIconName() above.
    std::shared_ptr<tv::TVImage> applicationShortcutIcon() const;
    // "UNREAD_COUNT_FORMAT %lu" with the count. The account, mailbox and
    // inbox kinds read the library: never on the main thread.
    virtual std::string badgeCountString();
    virtual uint64_t unreadCount();
    virtual void configureCell(MailboxTableCell& cell);
    // The default ignores the tap. Every concrete kind below overrides it, and a new one that
    // forgets to would give a row that does nothing when selected.
    virtual void wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                                     const std::optional<tv::TVIndexPath>& indexPath, bool accessoryTapped) {
        (void)target; (void)indexPath; (void)accessoryTapped;
    }

    // ---- Collections ----
    virtual void wasAddedToCollection(const FavoritesCollection& collection) { (void)collection; }
    // Overrides must repeat this name exactly as spelt. With any other spelling, override fails to
    // compile, and without override the hook is silently never called.
    virtual void wasRemovedFromCollecion(const FavoritesCollection& collection) { (void)collection; }
    virtual void wasChangedExternally() {}

    // Forwards to the virtual method, so a kind that overrides representingMailboxes() changes
    // both.
    std::vector<mail::MFMailboxUidRef> mailboxes() { return representingMailboxes(); }
    // Same kind and identity; the base and the outbox compare by identity.
    virtual bool isEqual(const FavoriteItem& other) const { return this == &other; }
    // The address matches the identity comparison above. A kind that overrides isEqual must
    // override hash() as well, because equal items have to hash equally in unordered containers.
    virtual size_t hash() const { return reinterpret_cast<size_t>(this); }
    virtual std::string description() const;

    uint64_t type() const { return type_; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s) { selected_ = s; }
    bool shouldSync() const { return shouldSync_; }
    void setShouldSync(bool s) { shouldSync_ = s; }
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    // A reference into the item: setSubItems() invalidates iterators and element references taken
    // from it, so copy the list if it may be replaced while in use.
    const std::vector<FavoriteItemRef>& subItems() const { return subItems_; }
    void setSubItems(std::vector<FavoriteItemRef> items) { subItems_ = std::move(items); }

    // The outbox has no keys beyond the common ones.
    bool initWithDictionary(const prim::Dictionary& record) { return readCommon(record); }

protected:
    // Protected, so items come from the concrete kinds, each of which passes its own type.
    explicit FavoriteItem(uint64_t type);
    // Kind is the concrete class. It has to be named because initWithDictionary is not virtual, so
    // a call through the base type would not reach a kind's own reader.
    template <class Kind>
    static FavoriteItemRef readKind(const prim::Dictionary& record);
    // The common keys of a record; false when the record has no item.
    bool readCommon(const prim::Dictionary& record);
    prim::Ref<prim::Dictionary> commonRecord() const;

    std::optional<std::string> syncKey_;
    // Not const, because the inbox constructor replaces the value its account base has set.
    uint64_t type_;
    bool selected_ = false;
    bool shouldSync_ = false;
    // Expanded is the starting state, also for kinds that are not expandable. Check isExpandable()
    // as well before treating a row as open.
    bool expanded_ = true;
    // Strong references: an item placed under itself, directly or through a child, would never be
    // freed.
    std::vector<FavoriteItemRef> subItems_;
};

class FavoriteItem_Account : public FavoriteItem {
public:
    // The null default allows an item to be built first and filled from a record afterwards, so
    // account() can be null.
    explicit FavoriteItem_Account(mail::MailAccountRef account = nullptr)
        : FavoriteItem(ItemTypeAccount), account_(std::move(account)) {}
    // Hides the base method and does not override it. Call it on the concrete type; through a
    // FavoriteItem reference only the common keys are read.
    bool initWithDictionary(const prim::Dictionary& record);
    prim::Ref<prim::Dictionary> dictionaryRepresentation() override;
    std::optional<std::string> persistentIdForMigration() const override;
    std::string displayName() const override;
    bool isVisible() const override;
    bool isExpandable() const override { return true; }
    bool isExpandableInEditMode() const override { return true; }
    mail::MailAccountRef account() const override { return account_; }
    mail::MFMailboxUidRef representingMailbox() override;
    void configureCell(MailboxTableCell& cell) override;
    void wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                             const std::optional<tv::TVIndexPath>& indexPath, bool accessoryTapped) override;
    bool isEqual(const FavoriteItem& other) const override;
    size_t hash() const override;

protected:
    // The class name is a parameter so that the inbox kind can build the same account record under
    // its own name.
    prim::Ref<prim::Dictionary> accountRecord(const char* className);
    mail::MailAccountRef account_;
};

// Reuses the account kind's identity, visibility, representing mailbox, equality and hash. A
// change to any of those there also changes inbox rows.
class FavoriteItem_Inbox : public FavoriteItem_Account {
public:
    explicit FavoriteItem_Inbox(mail::MailAccountRef account = nullptr) : FavoriteItem_Account(std::move(account)) {
        // The account base has already set the type to 1; this makes it 3. Without it type() would
        // report an inbox as an account.
        type_ = ItemTypeInbox;
    }
    prim::Ref<prim::Dictionary> dictionaryRepresentation() override;
    std::string displayName() const override;
    // Switches off the expansion inherited from the account kind, which answers true to both
    // questions.
    bool isExpandable() const override { return false; }
    bool isExpandableInEditMode() const override { return false; }
    bool acceptsMessageTransfers() override { return true; }
    mail::MFMessageCriterionRef criterion() override;
    void configureCell(MailboxTableCell& cell) override;
    void wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                             const std::optional<tv::TVIndexPath>& indexPath, bool accessoryTapped) override;
};

class FavoriteItem_Mailbox : public FavoriteItem {
public:
    // The only kind that starts with syncing on; the base default is false. A factory asked for an
    // item that does not sync must clear the flag after construction.
    FavoriteItem_Mailbox() : FavoriteItem(ItemTypeMailbox) { shouldSync_ = true; }
    bool initWithDictionary(const prim::Dictionary& record);
    void setMailbox(const mail::MFMailboxUidRef& mailbox);
    // Replaces only the account. The mailbox, relative path and display name stay as they were, so
    // a caller moving an item to another account must update those too.
    void setAccount(mail::MailAccountRef account) { account_ = std::move(account); }
    prim::Ref<prim::Dictionary> dictionaryRepresentation() override;
    std::optional<std::string> syncKey() override;
    prim::Ref<prim::Dictionary> syncValue() override;
    std::string displayName() const override;
    bool isVisible() const override;
    // Tied to visibility: a hidden mailbox row cannot be deleted, and a change to isVisible()
    // changes both.
    bool isDeletable() const override { return isVisible(); }
    mail::MailAccountRef account() const override { return account_; }
    mail::MFMailboxUidRef representingMailbox() override;
    bool acceptsMessageTransfers() override;
    mail::MFMessageCriterionRef criterion() override;
    void configureCell(MailboxTableCell& cell) override;
    void wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                             const std::optional<tv::TVIndexPath>& indexPath, bool accessoryTapped) override;
    void wasAddedToCollection(const FavoritesCollection& collection) override;
    void wasRemovedFromCollecion(const FavoritesCollection& collection) override;
    void wasChangedExternally() override;
    bool isEqual(const FavoriteItem& other) const override;
    size_t hash() const override;

    // Refers to the item's own string, so copy it if it must outlive the item or a later change of
    // mailbox.
    const std::string& accountRelativePath() const { return accountRelativePath_; }
    int mailboxType() const { return mailboxType_; }
    bool originalPushState() const { return originalPushState_; }

private:
    void postAccountFavoritesDidChange() const;
    // Null until a mailbox is set. The type, path and name below are stored separately, so they
    // can hold values while this is null.
    mail::MFMailboxUidRef mailbox_;
    mail::MailAccountRef account_;
    int mailboxType_ = 0;
    std::string accountRelativePath_;
    std::string displayName_;
    bool originalPushState_ = false;
};

class FavoriteItem_UnifiedMailbox : public FavoriteItem {
public:
    explicit FavoriteItem_UnifiedMailbox(int mailboxType = 0)
        : FavoriteItem(ItemTypeUnifiedMailbox), mailboxType_(mailboxType) {}
    bool initWithDictionary(const prim::Dictionary& record);
    prim::Ref<prim::Dictionary> dictionaryRepresentation() override;
    std::optional<std::string> persistentIdForMigration() const override;
    std::string displayName() const override;
    bool isVisible() const override;
    // One row stands for several mailboxes, so this is the override that matters; the singular
    // representingMailbox() stays null.
    std::vector<mail::MFMailboxUidRef> representingMailboxes() override;
    bool acceptsMessageTransfers() override;
    int unifiedMailboxType() const override { return mailboxType_; }
    std::string defaultIconName() override;
    tv::TVPoint iconOffset() const override { return {0, -1}; }
    std::optional<std::string> applicationShortcutIconName() const override;
    std::string badgeCountString() override;
    uint64_t unreadCount() override;
    void configureCell(MailboxTableCell& cell) override;
    void wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                             const std::optional<tv::TVIndexPath>& indexPath, bool accessoryTapped) override;
    bool isEqual(const FavoriteItem& other) const override;
    // Uses only the mailbox type, whatever accounts were set. Items of one type with different
    // accounts land in the same bucket, and isEqual decides between them.
    size_t hash() const override { return static_cast<size_t>(mailboxType_); }
    std::string description() const override;
    // The accounts shown when the item was made for given accounts.
    void setAccounts(std::vector<mail::MailAccountRef> accounts) { accounts_ = std::move(accounts); }

private:
    std::vector<mail::MailAccountRef> shownAccounts() const;
    int mailboxType_;
    // Unset and empty differ: it has no value until setAccounts() is called, while setAccounts({})
    // stores a list of no accounts. Test has_value(), not just the size.
    std::optional<std::vector<mail::MailAccountRef>> accounts_;
};

class FavoriteItem_SharedMailbox : public FavoriteItem {
public:
    explicit FavoriteItem_SharedMailbox(uint64_t sourceType = 0)
        : FavoriteItem(ItemTypeSharedMailbox), sourceType_(sourceType) {}
    bool initWithDictionary(const prim::Dictionary& record);
    prim::Ref<prim::Dictionary> dictionaryRepresentation() override;
    std::optional<std::string> persistentIdForMigration() const override;
    std::string displayName() const override;
    uint64_t sourceType() const override { return sourceType_; }
    mail::MFMessageCriterionRef criterion() override;
    std::string defaultIconName() override;
    std::optional<tv::TVColor> iconTintColor() const override;
    std::optional<std::string> applicationShortcutIconName() const override;
    std::string badgeCountString() override;
    void configureCell(MailboxTableCell& cell) override;
    void wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                             const std::optional<tv::TVIndexPath>& indexPath, bool accessoryTapped) override;
    bool isEqual(const FavoriteItem& other) const override;
    // A smart mailbox with source type 1 and a unified item with mailbox type 1 both hash to 1.
    // That is only a collision, as equality also compares the kind.
    size_t hash() const override { return static_cast<size_t>(sourceType_); }

private:
    uint64_t sourceType_;
};

// The outbox of the local account, shown while it holds messages.
class SharedItem_Outbox : public FavoriteItem {
public:
    // Has no record reader, equality or hash of its own. Two outbox items built separately are
    // therefore unequal, though they stand for the same outbox.
    SharedItem_Outbox() : FavoriteItem(ItemTypeOutbox) {}
    std::string displayName() const override;
    mail::MFMailboxUidRef representingMailbox() override;
    void configureCell(MailboxTableCell& cell) override;
    void wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                             const std::optional<tv::TVIndexPath>& indexPath, bool accessoryTapped) override;
};

// The enumerator name of an item type and the name of a mailbox type.
const char* favoriteItemTypeName(uint64_t type);
// Takes a mailbox type, not an item type. Both are plain integers, so passing a FavoriteItemType
// compiles without complaint and looks up the wrong set of names.
const char* mailboxTypeName(int type);
// A mailbox as a public log line may name it: its number, type and account,
// never its name or path, which are the user's words.
std::string mailboxPublicDescription(const mail::MFMailboxUid& mailbox);

} // namespace tessel::quillon
