/*
 * Models one row of the mailbox list as an item that can be saved, compared, shown in a cell and
 * opened. Factories build items from live accounts and mailboxes, and itemFromDictionary rebuilds
 * them from saved records by their type number. The base class holds the shared flags and default
 * behaviour; each kind adds what it stands for and reports a tap to the selection target. Mailbox
 * items resolve their mailbox lazily, and turn push on or off as they enter or leave the mailboxes
 * collection.
 */
#include "mail/app/mailboxes/favorite_item.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mailbox_hierarchy_tree.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_locale.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {

using mail::MailAccountRef;
using mail::MFMailboxUidRef;

namespace {

// Guards the accounts provider below. Function-local statics are built on first use, so the hook
// can be set during start-up of other translation units.
std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}
std::function<std::vector<MailAccountRef>()>& displayedAccountsProvider() {
    static std::function<std::vector<MailAccountRef>()> provider;
    return provider;
}
// Atomic, so it can be read while a record is being parsed on one thread and set on another
// without taking hooksMutex.
std::atomic<bool> gMuteThreadsEnabled{false};

const char* yesNo(bool v) { return v ? "YES" : "NO"; }

// "YES" is true, "NO" false; any other text or value keeps the default.
bool readBool(const prim::Dictionary& record, std::string_view key, bool fallback) {
    auto text = record.getString(key);
    if (!text) return fallback;
    if (*text == "YES") return true;
    if (*text == "NO") return false;
    return fallback;
}

std::string lowercase(std::string text) {
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool enabledForMail(const MailAccountRef& account) {
    return account && account->isEnabledForDataclass(mail::kAccountDataclassMail);
}

// Compares each address of each account without regard to case and returns the first match, or
// null. A saved mailbox item names its account this way and not by unique identifier.
MailAccountRef accountContainingEmailAddress(const std::string& address) {
    // Inactive accounts count: a favourite outlives a switched-off account.
    for (const auto& account : mail::MailAccount::mailAccounts()) {
        for (const auto& a : account->emailAddresses())
            if (lowercase(a) == lowercase(address)) return account;
    }
    return nullptr;
}

// Gives the address under which a mailbox item is saved. An account with no address, or an empty
// first one, yields nothing, and the item then cannot be written.
std::optional<std::string> firstEmailAddress(const MailAccountRef& account) {
    if (!account) return std::nullopt;
    auto all = account->emailAddresses();
    if (all.empty() || all.front().empty()) return std::nullopt;
    return all.front();
}

// Puts the count in place of "%lu" in the localized pattern: a pattern of "(%lu)" with 12 gives
// "(12)". A translation without the placeholder falls back to the bare number.
std::string formatBadge(uint64_t count) {
    auto format = MFLocalizedString("UNREAD_COUNT_FORMAT %lu");
    auto at = format.find("%lu");
    if (at == std::string::npos) return std::to_string(count);
    return format.substr(0, at) + std::to_string(count) + format.substr(at + 3);
}

// Standardized types are looked up by type, the rest by path.
bool isStandardizedMailboxType(int type) { return type >= mail::kMFMailboxTypeJunk && type <= mail::kMFMailboxTypeInbox; }
// Messages may be moved into any mailbox but the outbox and drafts.
bool isValidTransferDestination(int type) {
    // 106 is the special outbox type in mailboxTypeName, so both kinds of outbox are refused.
    return type != mail::kMFMailboxTypeOutbox && type != 106 && !mail::MFMailboxUid::isDraftsMailboxType(type);
}

// A mailbox whose account cannot be found is counted in the default library. The mailbox itself
// must not be null.
mail::MFMailMessageLibraryRef libraryFor(const MFMailboxUidRef& mailbox) {
    auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
    return account ? account->library() : mail::MFMailMessageLibrary::defaultInstance();
}

} // namespace

const char* favoriteItemTypeName(uint64_t type) {
    switch (type) {
    case ItemTypeAccount: return "ItemTypeAccount";
    case ItemTypeMailbox: return "ItemTypeMailbox";
    case ItemTypeInbox: return "ItemTypeInbox";
    case ItemTypeUnifiedMailbox: return "ItemTypeUnifiedMailbox";
    case ItemTypeSharedMailbox: return "ItemTypeSharedMailbox";
    case ItemTypeOutbox: return "ItemTypeOutbox";
    default: return "ItemTypeMaxValue";
    }
}

// Carries identifiers and the type but neither display name nor path, so it can be logged as a
// public value.
std::string mailboxPublicDescription(const mail::MFMailboxUid& mailbox) {
    return "<MFMailboxUid: " + std::to_string(mailbox.mailboxID()) + "; type = " + mailboxTypeName(mailbox.type()) +
           "; account = " + mailbox.accountIdentifier() + ">";
}

// Returns static strings for log text; an unlisted number gives the invalid name and not an error.
const char* mailboxTypeName(int type) {
    switch (type) {
    case 0: return "GenericMailboxUid";
    case 1: return "JunkMailboxUid";
    case 2: return "ArchiveMailboxUid";
    case 3: return "TrashMailboxUid";
    case 4: return "SentMessagesUid";
    case 5: return "DraftsMailboxUid";
    case 6: return "OutboxUid";
    case 7: return "InboxUid";
    case 8: return "RootMailboxUid";
    case 100: return "INBOXSpecialMailboxUid";
    case 101: return "JunkSpecialMailboxUid";
    case 102: return "ArchiveSpecialMailboxUid";
    case 103: return "TrashSpecialMailboxUid";
    case 104: return "SentMessagesSpecialMailboxUid";
    case 105: return "DraftsSpecialMailboxUid";
    case 106: return "OutboxSpecialMailboxUid";
    case -100: return "RootlessMailboxUid";
    default: return "InvalidMailboxUidType";
    }
}

// ---- Base ----

FavoriteItem::FavoriteItem(uint64_t type) : type_(type) {}

void FavoriteItem::setDisplayedAccountsProvider(std::function<std::vector<MailAccountRef>()> provider) {
    std::lock_guard lock(hooksMutex());
    displayedAccountsProvider() = std::move(provider);
}

// Without a provider, the displayed accounts are the active ones that are not local and are
// enabled for mail. Titles, subtitles and the visibility of unified items depend on how many there
// are.
std::vector<MailAccountRef> FavoriteItem::displayedAccounts() {
    std::function<std::vector<MailAccountRef>()> provider;
    {
        std::lock_guard lock(hooksMutex());
        // The provider is copied under the lock and called after the lock is released. A provider
        // that itself touches this hook would otherwise deadlock, since the mutex is not
        // recursive.
        provider = displayedAccountsProvider();
    }
    if (provider) return provider();
    std::vector<MailAccountRef> shown;
    for (const auto& a : mail::MailAccount::activeAccounts())
        if (a && !a->isLocalAccount() && enabledForMail(a)) shown.push_back(a);
    return shown;
}

void FavoriteItem::setMuteThreadsEnabled(bool enabled) { gMuteThreadsEnabled = enabled; }
bool FavoriteItem::isMuteThreadsEnabled() { return gMuteThreadsEnabled; }

// Run first by each initWithDictionary. The constructor has already fixed type_, and a record of
// another type is refused before any flag is changed. A missing "shouldSync" means true for
// mailbox items and false for the other kinds.
bool FavoriteItem::readCommon(const prim::Dictionary& record) {
    auto type = record.getInt("type");
    if (!type || *type != static_cast<int64_t>(type_)) return false;
    selected_ = readBool(record, "selected", true);
    shouldSync_ = readBool(record, "shouldSync", type_ == ItemTypeMailbox);
    expanded_ = readBool(record, "expanded", true); // stored as read, expandable or not
    return true;
}

prim::Ref<prim::Dictionary> FavoriteItem::commonRecord() const {
    auto record = prim::dict({{"type", static_cast<int64_t>(type_)},
                              {"selected", std::string(yesNo(selected_))},
                              {"expanded", std::string(yesNo(expanded_))}});
    // Only a false value is written, so a record without this key leaves the choice to the default
    // in readCommon.
    if (!shouldSync_) record->set("shouldSync", std::string("NO"));
    return record;
}

prim::Ref<prim::Dictionary> FavoriteItem::dictionaryRepresentation() { return commonRecord(); }

// A request to expand an item that does not support it is logged and stored as false. The account
// factory and readCommon set the field directly and so bypass this check.
void FavoriteItem::setExpanded(bool expanded) {
    if (expanded && !isExpandable()) {
        favoritesLog().error("Attempting to set item expanded on an item the does not support expansion. Overriding to NO.");
        expanded = false;
    }
    expanded_ = expanded;
}

// Wraps the single mailbox in a list, or gives an empty list when it cannot be resolved, so
// callers never find a null entry here.
std::vector<MFMailboxUidRef> FavoriteItem::representingMailboxes() {
    auto m = representingMailbox();
    return m ? std::vector<MFMailboxUidRef>{m} : std::vector<MFMailboxUidRef>{};
}

// An item with no mailbox gets the icon of type 0, the generic mailbox.
std::string FavoriteItem::defaultIconName() {
    auto m = representingMailbox();
    return mailboxIconFileNameForType(m ? m->type() : 0);
}

std::shared_ptr<tv::TVImage> FavoriteItem::applicationShortcutIcon() const {
    auto name = applicationShortcutIconName();
    return name ? tv::TVImage::imageNamed(*name) : nullptr;
}

uint64_t FavoriteItem::unreadCount() {
    auto m = representingMailbox();
    return m ? libraryFor(m)->unreadCountForMailbox(*m) : 0;
}

// The count may have to ask the message library, so a call on the main thread is logged as a
// fault. The text is still computed and returned.
std::string FavoriteItem::badgeCountString() {
    if (runloop::RunLoop::isMainThread())
        favoritesLog().fault("This method must be called off the main thread");
    return formatBadge(unreadCount());
}

// Sets the parts common to the kinds: accessory, icon and tint. Overrides call it first and then
// change what differs, so anything they set before the call could be overwritten.
void FavoriteItem::configureCell(MailboxTableCell& cell) {
    cell.setAccessoryType(tv::TVTableViewCellAccessoryType::DisclosureIndicator);
    cell.setIconWithOffset(tv::TVImage::imageNamed(defaultIconName(), {24, 24}), iconOffset());
    if (auto tint = iconTintColor()) cell.imageView()->setTintColor(*tint);
}

std::string FavoriteItem::description() const {
    return "<FavoriteItem: " + MFPointerDescription(this) + "; type = " + favoriteItemTypeName(type_) +
           "; expanded:" + yesNo(expanded_) + " displayName = " + displayName() + ">";
}

// ---- Factories ----

FavoriteItemRef FavoriteItem::itemForAccount(const MailAccountRef& account) {
    // Account items start expanded and unselected; the flag is written directly, without the check
    // in setExpanded.
    auto item = std::make_shared<FavoriteItem_Account>(account);
    item->expanded_ = true;
    item->selected_ = false;
    return item;
}

FavoriteItemRef FavoriteItem::itemForMailboxSelected(const MFMailboxUidRef& mailbox, bool selected) {
    return itemForMailboxSelectedShouldSync(mailbox, selected, true);
}

FavoriteItemRef FavoriteItem::itemForMailboxSelectedShouldSync(const MFMailboxUidRef& mailbox, bool selected,
                                                               bool shouldSync) {
    // An outgoing mailbox always becomes the outbox item, and the two flags passed in are then
    // ignored.
    if (mailbox && mailbox->isOutgoingMailboxUid()) return itemForOutbox();
    auto item = std::make_shared<FavoriteItem_Mailbox>();
    item->setMailbox(mailbox);
    item->selected_ = selected;
    item->shouldSync_ = shouldSync;
    return item;
}

FavoriteItemRef FavoriteItem::itemForInboxWithAccountSelected(const MailAccountRef& account, bool selected) {
    auto item = std::make_shared<FavoriteItem_Inbox>(account);
    item->selected_ = selected;
    return item;
}

FavoriteItemRef FavoriteItem::itemForUnifiedMailboxWithTypeSelected(int mailboxType, bool selected) {
    auto item = std::make_shared<FavoriteItem_UnifiedMailbox>(mailboxType);
    item->selected_ = selected;
    return item;
}

FavoriteItemRef FavoriteItem::itemForSharedMailboxWithTypeSelected(uint64_t sourceType, bool selected) {
    auto item = std::make_shared<FavoriteItem_SharedMailbox>(sourceType);
    item->selected_ = selected;
    return item;
}

FavoriteItemRef FavoriteItem::itemForOutbox() { return std::make_shared<SharedItem_Outbox>(); }

FavoriteItemRef FavoriteItem::itemForMailbox(const MFMailboxUidRef& mailbox, const MailAccountRef& account) {
    auto item = itemForMailboxSelected(mailbox, true);
    // A caller that has the account object may hold one the account list does not.
    if (auto m = std::dynamic_pointer_cast<FavoriteItem_Mailbox>(item); m && account) m->setAccount(account);
    return item;
}

template <class Kind>
FavoriteItemRef FavoriteItem::readKind(const prim::Dictionary& record) {
    // An item that fails to read its record is dropped, so callers get a complete item or null and
    // never a half-filled one.
    auto item = std::make_shared<Kind>();
    return item->initWithDictionary(record) ? item : nullptr;
}

// Reads the type only to choose the class; readCommon checks it again against the constructed
// item. A missing or unknown type gives null.
FavoriteItemRef FavoriteItem::itemFromDictionary(const prim::Dictionary& record) {
    auto type = record.getInt("type");
    if (!type) return nullptr;
    switch (*type) {
    case ItemTypeAccount: return readKind<FavoriteItem_Account>(record);
    case ItemTypeInbox: return readKind<FavoriteItem_Inbox>(record);
    case ItemTypeMailbox: return readKind<FavoriteItem_Mailbox>(record);
    case ItemTypeUnifiedMailbox: return readKind<FavoriteItem_UnifiedMailbox>(record);
    case ItemTypeSharedMailbox: return readKind<FavoriteItem_SharedMailbox>(record);
    case ItemTypeOutbox: return readKind<SharedItem_Outbox>(record);
    default:
        favoritesLog().info("#Warning unsupported type");
        return nullptr;
    }
}

// ---- Account ----

bool FavoriteItem_Account::initWithDictionary(const prim::Dictionary& record) {
    // An account item is worth keeping only while its account can be found, so a record with an
    // unknown identifier fails to load.
    if (!readCommon(record)) return false;
    auto id = record.getString("uniqueID");
    if (!id) return false;
    account_ = mail::MailAccount::accountWithUniqueId(*id);
    return account_ != nullptr;
}

// Shared by the account and inbox items; the class name is used only in the log. Without an
// account or identifier the result is an empty dictionary, not null, so callers have to test for
// emptiness.
prim::Ref<prim::Dictionary> FavoriteItem_Account::accountRecord(const char* className) {
    if (!account_ || account_->uniqueId().empty()) {
        favoritesLog().error("#Favorites Failed to create %{public}s dictionary representation for %s", className,
                             description());
        return prim::dict();
    }
    auto record = commonRecord();
    record->set("uniqueID", account_->uniqueId());
    return record;
}

prim::Ref<prim::Dictionary> FavoriteItem_Account::dictionaryRepresentation() { return accountRecord("FavoriteItem_Account"); }

std::optional<std::string> FavoriteItem_Account::persistentIdForMigration() const {
    if (!account_) return std::nullopt;
    return account_->uniqueId();
}

std::string FavoriteItem_Account::displayName() const { return account_ ? account_->displayName() : std::string(); }
bool FavoriteItem_Account::isVisible() const { return enabledForMail(account_); }

MFMailboxUidRef FavoriteItem_Account::representingMailbox() {
    return account_ ? account_->mailboxUidOfType(mail::kMFMailboxTypeInbox) : nullptr;
}

void FavoriteItem_Account::configureCell(MailboxTableCell& cell) {
    FavoriteItem::configureCell(cell);
    auto inbox = representingMailbox();
    cell.setMailboxesShowUnreadCount(inbox ? std::optional(std::vector<MFMailboxUidRef>{inbox}) : std::nullopt, true);
    cell.setTitle(gnd::GndUppercaseString(displayName(), *gnd::GndLocale::currentLocale()));
    // The base call has just set an icon, so it has to be cleared after that call. Account rows
    // show a title in capitals, formed by the rules of the current locale.
    cell.setIcon(nullptr);
}

void FavoriteItem_Account::wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                                               const std::optional<tv::TVIndexPath>& indexPath, bool) {
    target.selectAccountItemIndexPathAnimated(account_, shared_from_this(), indexPath, true);
}

// The type test makes the cast valid and also keeps an inbox item from equalling the account item
// of the same account. An item without an account equals nothing, not even itself.
bool FavoriteItem_Account::isEqual(const FavoriteItem& other) const {
    if (other.type() != type_) return false;
    auto o = static_cast<const FavoriteItem_Account&>(other).account_;
    return account_ && o && account_->uniqueId() == o->uniqueId();
}

// Built from the same identifier that isEqual compares, so equal items have equal hashes.
size_t FavoriteItem_Account::hash() const { return std::hash<std::string>()(account_ ? account_->uniqueId() : ""); }

// ---- Inbox ----

prim::Ref<prim::Dictionary> FavoriteItem_Inbox::dictionaryRepresentation() { return accountRecord("FavoriteItem_Inbox"); }

// With several displayed accounts the row needs the account's name to be told apart; with one or
// none it is called by the inbox's own name.
std::string FavoriteItem_Inbox::displayName() const {
    if (displayedAccounts().size() > 1) return FavoriteItem_Account::displayName();
    return mail::MFMailboxUid::specialNameForType(mail::kMFMailboxTypeInbox);
}

mail::MFMessageCriterionRef FavoriteItem_Inbox::criterion() {
    auto inbox = representingMailbox();
    return inbox ? mail::MFMessageCriterion::criterionForMailbox(*inbox) : nullptr;
}

void FavoriteItem_Inbox::configureCell(MailboxTableCell& cell) {
    // Calls the base version and not the account version, so the inbox keeps its icon and its
    // title is not put in capitals.
    FavoriteItem::configureCell(cell);
    auto inbox = representingMailbox();
    cell.setMailboxesShowUnreadCount(inbox ? std::optional(std::vector<MFMailboxUidRef>{inbox}) : std::nullopt, true);
    cell.setTitle(displayName());
}

void FavoriteItem_Inbox::wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                                             const std::optional<tv::TVIndexPath>&, bool) {
    // Opens the inbox itself, where an account item would open the account.
    target.selectMailboxItemAnimated(representingMailbox(), shared_from_this(), true);
}

// ---- Mailbox ----

void FavoriteItem_Mailbox::setMailbox(const MFMailboxUidRef& mailbox) {
    mailbox_ = mailbox;
    if (!mailbox) return;
    // Copies type, path and name out of the mailbox as well as keeping it, because comparison and
    // saving use the copied path. With a null mailbox these fields keep their former values.
    account_ = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
    mailboxType_ = mailbox->type();
    accountRelativePath_ = mailbox->path();
    displayName_ = mailbox->displayName();
}

// Needs an address that belongs to a known account; missing path or name become empty text.
// mailbox_ is not set here, and representingMailbox looks for it on first use.
bool FavoriteItem_Mailbox::initWithDictionary(const prim::Dictionary& record) {
    if (!readCommon(record)) return false;
    auto email = record.getString("primaryEmail");
    if (!email) return false;
    account_ = accountContainingEmailAddress(*email);
    if (!account_) return false;
    accountRelativePath_ = record.getString("mailboxPath").value_or(std::string());
    displayName_ = record.getString("name").value_or(std::string());
    auto type = record.getInt("mailboxType").value_or(0);
    // A number outside the int range becomes 0, the generic type. Without the test, 4294967303
    // would narrow to 7 and turn the item into an inbox.
    mailboxType_ = type >= INT32_MIN && type <= INT32_MAX ? static_cast<int>(type) : 0;
    syncKey_ = record.getString("syncKey");
    // Only the presence of the key counts, not its value; the writer adds it only when the state
    // is true.
    originalPushState_ = record.contains("originalPushState");
    return true;
}

// Without an address the record could not be matched to an account again, so an empty dictionary
// is returned and nothing else is written. The name and type come from the live mailbox when there
// is one, otherwise from the stored fields.
prim::Ref<prim::Dictionary> FavoriteItem_Mailbox::dictionaryRepresentation() {
    auto primary = firstEmailAddress(account_);
    if (!primary) {
        favoritesLog().fault("(NOT A CRASH) FavoriteItem_Mailbox dictionaryRepresentation primary==nil "
                             "accountRelativePath:%s displayName:%s mailbox:%s sync:%s",
                             accountRelativePath_, displayName_, mailbox_ ? mailbox_->URLString() : "(null)",
                             syncKey_.value_or("(null)"));
        return prim::dict();
    }
    auto record = commonRecord();
    record->set("primaryEmail", *primary);
    record->set("mailboxPath", accountRelativePath_);
    record->set("name", displayName());
    record->set("mailboxType", static_cast<int64_t>(mailbox_ ? mailbox_->type() : mailboxType_));
    // syncKey creates a key when there is none, so the dereference always has a value. It also
    // means that the first save changes the item.
    record->set("syncKey", *syncKey());
    if (originalPushState_) record->set("originalPushState", std::string("YES"));
    return record;
}

std::optional<std::string> FavoriteItem_Mailbox::syncKey() {
    // Made once and kept in the record, so the item keeps it across saves and devices.
    if (!syncKey_) syncKey_ = prim::UUID::random()->string();
    return syncKey_;
}

// Starts from the saved record and drops the two entries that are not to be synced: whether the
// row is selected and whether push was already on. An empty record is passed through as it is.
prim::Ref<prim::Dictionary> FavoriteItem_Mailbox::syncValue() {
    auto record = dictionaryRepresentation();
    if (record->empty()) return record;
    record->remove("selected");
    record->remove("originalPushState");
    if (account_) record->set("usernameHostInfo", lowercase(account_->username() + "@" + account_->hostname()));
    return record;
}

std::string FavoriteItem_Mailbox::displayName() const { return mailbox_ ? mailbox_->displayName() : displayName_; }
bool FavoriteItem_Mailbox::isVisible() const { return enabledForMail(account_); }

// Returns the mailbox found earlier or looks it up, which needs an account enabled for mail.
// Standard types are found even when the saved path no longer fits, since only the type is used
// for them. A failure is logged but not remembered, so a mailbox that appears later is still
// found.
MFMailboxUidRef FavoriteItem_Mailbox::representingMailbox() {
    if (mailbox_) return mailbox_;
    bool enabled = enabledForMail(account_);
    if (enabled) {
        auto found = isStandardizedMailboxType(mailboxType_) ? account_->mailboxUidOfType(mailboxType_)
                                                            : account_->mailboxUidForPath(accountRelativePath_);
        if (found) {
            mailbox_ = found;
            return mailbox_;
        }
    }
    favoritesLog().info("#Favorites %s Could not find representingMailbox mailboxType:%ld accountIsEnabled:%ld account:%s",
                        description(), static_cast<long>(mailboxType_), static_cast<long>(enabled ? 1 : 0),
                        account_ ? account_->uniqueId() : "(null)");
    return nullptr;
}

// An unresolved mailbox takes no messages, whatever its saved type says.
bool FavoriteItem_Mailbox::acceptsMessageTransfers() {
    auto m = representingMailbox();
    return m && isValidTransferDestination(m->type());
}

mail::MFMessageCriterionRef FavoriteItem_Mailbox::criterion() {
    auto m = representingMailbox();
    return m ? mail::MFMessageCriterion::criterionForMailbox(*m) : nullptr;
}

void FavoriteItem_Mailbox::configureCell(MailboxTableCell& cell) {
    // The base call gives the row a disclosure arrow, so it has to come before the unresolved
    // branch, which takes the arrow away again.
    FavoriteItem::configureCell(cell);
    auto m = representingMailbox();
    if (m) {
        cell.setMailboxesShowUnreadCount(std::vector<MFMailboxUidRef>{m}, true);
    } else {
        // Unresolved: shown, disabled, without an accessory; the next use tries again.
        cell.setAccessoryType(tv::TVTableViewCellAccessoryType::None);
        cell.setMailboxesShowUnreadCount(std::nullopt, false);
        cell.setTitle(displayName_);
        cell.setCellEnabled(false);
    }
    // The account name is added only when more than one account is displayed, since only then can
    // two rows with the same mailbox name be confused.
    if (displayedAccounts().size() > 1 && account_) cell.setSubtitle(account_->displayName());
}

void FavoriteItem_Mailbox::wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                                               const std::optional<tv::TVIndexPath>&, bool) {
    auto m = representingMailbox();
    favoritesLog().info("#Favorites %s selectMailbox:%{public}s", description(), m ? mailboxPublicDescription(*m) : "(null)");
    // The mailbox may be null here, so the target has to cope with an item that could not be
    // resolved.
    target.selectMailboxItemAnimated(m, shared_from_this(), true);
}

void FavoriteItem_Mailbox::postAccountFavoritesDidChange() const {
    // The block captures the account and not the item, so the item may be destroyed before the
    // notification is posted. The account is the notification's object and may be null.
    auto account = account_;
    dispatch::Queue::global()->async([account] {
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMailApplicationAccountFavoritesDidChange,
                                                                         account.get());
    });
}

namespace {

// Compares with isEqual and skips null entries, because the account may hand out a different
// object for the same mailbox.
bool containsMailbox(const std::vector<mail::MFMailboxUidRef>& list, const mail::MFMailboxUid& mailbox) {
    return std::any_of(list.begin(), list.end(), [&](const auto& m) { return m && m->isEqual(mailbox); });
}

// Push changes of favourites run one after another, off the caller's thread.
const dispatch::QueuePtr& pushStatusQueue() {
    static const auto queue = dispatch::Queue::create("com.corvex.quillon.pushStatusUpdates");
    return queue;
}

// Turns push of the mailbox on or off. Only accounts that keep a set of
// pushed mailboxes (the IMAP ones) can be changed.
void changePushedMailbox(const MailAccountRef& account, const mail::MFMailboxUidRef& mailbox, bool push) {
    auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account);
    if (!imap || !mailbox) return;
    // The set is read inside the block and not before it. Changes run in turn, so each one starts
    // from the set the previous one stored; a set read by the caller could be stale and undo
    // another change.
    pushStatusQueue()->async([imap, mailbox, push] {
        auto pushed = imap->pushedMailboxUids();
        const bool present = containsMailbox(pushed, *mailbox);
        // Nothing is stored when the mailbox is already in the wanted state, which also prevents a
        // second entry for it.
        if (push == present) return;
        if (push) pushed.push_back(mailbox);
        else pushed.erase(std::remove_if(pushed.begin(), pushed.end(), [&](const auto& m) { return m && m->isEqual(*mailbox); }),
                          pushed.end());
        imap->setPushedMailboxUids(pushed);
    });
}

} // namespace

// Only the mailboxes collection affects push, and only when the mailbox can be resolved; in other
// cases neither push nor notification follows.
void FavoriteItem_Mailbox::wasAddedToCollection(const FavoritesCollection& collection) {
    FavoriteItem::wasAddedToCollection(collection);
    auto mailbox = collection.isMailboxesCollection() ? representingMailbox() : nullptr;
    if (!mailbox) return;
    // A mailbox the account pushed already stays pushed when the favourite goes.
    originalPushState_ = account_ && containsMailbox(account_->pushedMailboxUids(), *mailbox);
    if (!originalPushState_) changePushedMailbox(account_, mailbox, true);
    postAccountFavoritesDidChange();
}

// Turns push off only if this item's arrival turned it on and the mailbox is still pushed. The
// notification is posted whether or not push changed.
void FavoriteItem_Mailbox::wasRemovedFromCollecion(const FavoritesCollection& collection) {
    FavoriteItem::wasRemovedFromCollecion(collection);
    auto mailbox = collection.isMailboxesCollection() ? representingMailbox() : nullptr;
    if (!mailbox) return;
    if (!originalPushState_ && account_ && containsMailbox(account_->pushedMailboxUids(), *mailbox))
        changePushedMailbox(account_, mailbox, false);
    postAccountFavoritesDidChange();
}

void FavoriteItem_Mailbox::wasChangedExternally() {
    // Takes over the path of the live mailbox, so that the next save writes it. Comparison and
    // hash use the path too and change with it, so an item kept in a hashed container would have
    // to be inserted again.
    if (auto m = representingMailbox()) accountRelativePath_ = m->path();
    postAccountFavoritesDidChange();
}

namespace {
// Mailbox items compare accounts by identifier; an account object's
// identifier is asked once and kept.
std::string cachedAccountIdentifier(const MailAccountRef& account) {
    // Entries hold accounts weakly, so the cache does not keep a removed account alive. Dead
    // entries are erased while searching, up to the point where a match ends the search.
    static std::mutex mutex;
    static std::vector<std::pair<std::weak_ptr<mail::MailAccount>, std::string>> cache;
    // A null account gives an empty identifier, so two items without an account are equal when
    // their paths match.
    if (!account) return {};
    std::lock_guard lock(mutex);
    for (auto it = cache.begin(); it != cache.end();) {
        auto held = it->first.lock();
        if (!held) { it = cache.erase(it); continue; }
        if (held == account) return it->second;
        ++it;
    }
    // The identifier is asked for with the mutex held, so uniqueId must not lead back into this
    // function.
    cache.emplace_back(account, account->uniqueId());
    return cache.back().second;
}
} // namespace

// Name, type, flags and sync key do not count: the same path in the same account is the same
// favourite, even after the mailbox was renamed for display.
bool FavoriteItem_Mailbox::isEqual(const FavoriteItem& other) const {
    if (other.type() != type_) return false;
    const auto& o = static_cast<const FavoriteItem_Mailbox&>(other);
    return cachedAccountIdentifier(account_) == cachedAccountIdentifier(o.account_) &&
           accountRelativePath_ == o.accountRelativePath_;
}

// Uses only the path, so "Work" in two accounts gives the same hash; isEqual then tells them apart
// by account. Equal items still always hash alike.
size_t FavoriteItem_Mailbox::hash() const { return std::hash<std::string>()(accountRelativePath_); }

// ---- Unified mailbox ----

bool FavoriteItem_UnifiedMailbox::initWithDictionary(const prim::Dictionary& record) {
    if (!readCommon(record)) return false;
    auto type = record.getInt("mailboxType").value_or(0);
    // Out-of-range numbers become the generic type 0 here as well, so the narrowing cannot produce
    // some other valid type.
    mailboxType_ = type >= INT32_MIN && type <= INT32_MAX ? static_cast<int>(type) : 0;
    return true;
}

prim::Ref<prim::Dictionary> FavoriteItem_UnifiedMailbox::dictionaryRepresentation() {
    auto record = commonRecord();
    record->set("mailboxType", static_cast<int64_t>(mailboxType_));
    return record;
}

std::optional<std::string> FavoriteItem_UnifiedMailbox::persistentIdForMigration() const {
    // Only the unified inbox has an identifier for migration; the other unified types give none.
    if (mailboxType_ == mail::kMFMailboxTypeInbox) return std::string("AllInboxes");
    return std::nullopt;
}

std::string FavoriteItem_UnifiedMailbox::displayName() const {
    // The listed types have a title of their own for all accounts together; others, such as junk,
    // use the plain mailbox name.
    switch (mailboxType_) {
    case 2: return MFLocalizedString("ALL_ARCHIVE");
    case 3: return MFLocalizedString("ALL_TRASH");
    case 4: return MFLocalizedString("ALL_SENT");
    case 5: return MFLocalizedString("ALL_DRAFTS");
    case 7: return MFLocalizedString("ALL_INBOXES_LONG");
    default: return mail::MFMailboxUid::specialNameForType(mailboxType_);
    }
}

// A list of accounts set on the item takes the place of the displayed ones.
std::vector<MailAccountRef> FavoriteItem_UnifiedMailbox::shownAccounts() const {
    return accounts_ ? *accounts_ : displayedAccounts();
}

// Joining mailboxes makes sense only across accounts, so the row is hidden when fewer than two are
// shown.
bool FavoriteItem_UnifiedMailbox::isVisible() const { return shownAccounts().size() > 1; }

std::vector<MFMailboxUidRef> FavoriteItem_UnifiedMailbox::representingMailboxes() {
    std::vector<MFMailboxUidRef> out;
    // Accounts set on the item are used whatever their number. Without them the list is empty
    // unless the row is visible, and it then covers the active accounts other than local ones.
    if (!accounts_ && !isVisible()) return out;
    auto accounts = accounts_ ? *accounts_ : mail::MailAccount::activeAccounts();
    for (const auto& account : accounts)
        if (account && !account->isLocalAccount())
            if (auto m = account->mailboxUidOfType(mailboxType_)) out.push_back(m);
    return out;
}

bool FavoriteItem_UnifiedMailbox::acceptsMessageTransfers() { return isValidTransferDestination(mailboxType_); }

std::string FavoriteItem_UnifiedMailbox::defaultIconName() {
    return mailboxType_ == mail::kMFMailboxTypeInbox ? "inboxunified.png" : mailboxIconFileNameForType(mailboxType_);
}

std::optional<std::string> FavoriteItem_UnifiedMailbox::applicationShortcutIconName() const {
    return std::string(shorcutIconNameForMailboxType(mailboxType_));
}

uint64_t FavoriteItem_UnifiedMailbox::unreadCount() {
    std::vector<MFMailboxUidRef> counted;
    // Outbox mailboxes are left out of the unread total. If none remain, the answer is 0 without
    // asking the change manager.
    for (const auto& m : representingMailboxes())
        if (m->type() != mail::kMFMailboxTypeOutbox) counted.push_back(m);
    return counted.empty() ? 0 : MailChangeManager::sharedChangeManager()->unreadCountForMailboxes(counted);
}

// Replaces the base version, so no fault is logged when this is called on the main thread.
std::string FavoriteItem_UnifiedMailbox::badgeCountString() { return formatBadge(unreadCount()); }

void FavoriteItem_UnifiedMailbox::configureCell(MailboxTableCell& cell) {
    FavoriteItem::configureCell(cell);
    // Collected from the shown accounts and not through representingMailboxes, which returns
    // nothing when just one account is displayed. Accounts without a mailbox of this type are
    // skipped.
    std::vector<MFMailboxUidRef> boxes;
    for (const auto& account : shownAccounts())
        if (auto m = account ? account->mailboxUidOfType(mailboxType_) : nullptr) boxes.push_back(m);
    cell.setMailboxesShowUnreadCount(boxes, true);
    cell.setTitle(displayName());
}

void FavoriteItem_UnifiedMailbox::wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                                                      const std::optional<tv::TVIndexPath>&, bool) {
    target.selectCombinedMailboxWithTypeItemAnimated(mailboxType_, shared_from_this(), true);
}

// Two unified items are the same when they join the same mailbox type; the accounts set on them
// are not compared.
bool FavoriteItem_UnifiedMailbox::isEqual(const FavoriteItem& other) const {
    return other.type() == type_ && other.unifiedMailboxType() == mailboxType_;
}

std::string FavoriteItem_UnifiedMailbox::description() const {
    return "<FavoriteItem_UnifiedMailbox: " + MFPointerDescription(this) + "; mailboxType = " +
           mailboxTypeName(mailboxType_) + "; displayName = " + displayName() + ">";
}

// ---- Smart mailbox ----

bool FavoriteItem_SharedMailbox::initWithDictionary(const prim::Dictionary& record) {
    if (!readCommon(record)) return false;
    auto source = record.getInt("sourceType");
    // A value of -1 becomes 18446744073709551615, so the single upper limit below refuses
    // negatives too. A missing source becomes 0, which is accepted.
    uint64_t value = source ? static_cast<uint64_t>(*source) : 0; // read unsigned: negatives are too large
    if (value > kSharedMailboxSourceTypeMuteThreads) return false;
    // The mute-threads item loads only while that feature is on, so a saved record of it gives no
    // item while the feature is off. The flag has to be set before the records are read.
    if (value == kSharedMailboxSourceTypeMuteThreads && !gMuteThreadsEnabled) return false;
    sourceType_ = value;
    return true;
}

prim::Ref<prim::Dictionary> FavoriteItem_SharedMailbox::dictionaryRepresentation() {
    auto record = commonRecord();
    record->set("sourceType", static_cast<int64_t>(sourceType_));
    return record;
}

std::optional<std::string> FavoriteItem_SharedMailbox::persistentIdForMigration() const {
    return "SharedMailbox-" + std::to_string(sourceType_);
}

namespace {
// Source 0 has no controller. The callers in this class test for null and then answer with empty
// text, no criterion, no tint or a zero badge.
SharedMailboxController::Ref controllerFor(uint64_t sourceType) {
    return sourceType == 0 ? nullptr : SharedMailboxController::sharedInstanceForSourceType(sourceType);
}
} // namespace

std::string FavoriteItem_SharedMailbox::displayName() const {
    auto c = controllerFor(sourceType_);
    return c ? c->mailboxTitle().value_or(std::string()) : std::string();
}

mail::MFMessageCriterionRef FavoriteItem_SharedMailbox::criterion() {
    auto c = controllerFor(sourceType_);
    return c ? c->criterion() : nullptr;
}

std::string FavoriteItem_SharedMailbox::defaultIconName() {
    auto c = controllerFor(sourceType_);
    // The controller's own icon is preferred; without a controller or an icon the generic mailbox
    // icon is used.
    auto icon = c ? c->icon() : nullptr;
    return icon ? icon->name() : std::string(mailboxIconFileNameForType(0));
}

std::optional<tv::TVColor> FavoriteItem_SharedMailbox::iconTintColor() const {
    auto c = controllerFor(sourceType_);
    return c ? c->iconTintColor() : std::nullopt;
}

std::optional<std::string> FavoriteItem_SharedMailbox::applicationShortcutIconName() const {
    auto c = controllerFor(sourceType_);
    if (!c) return std::nullopt;
    // The image's name wins over the name the controller gives as text. An empty name is turned
    // into no value, so callers need to test only one case.
    if (auto image = c->applicationShortcutIconImage()) return image->name();
    auto name = c->applicationShortcutIconName();
    return name.empty() ? std::nullopt : std::optional(name);
}

std::string FavoriteItem_SharedMailbox::badgeCountString() {
    auto c = controllerFor(sourceType_);
    return c ? c->badgeCountString() : std::string();
}

void FavoriteItem_SharedMailbox::configureCell(MailboxTableCell& cell) {
    FavoriteItem::configureCell(cell);
    // Smart rows have no mailboxes of their own to count, so the unread display is turned off and
    // the badge comes from the controller.
    cell.setMailboxesShowUnreadCount(std::nullopt, false);
    cell.setTitle(displayName());
    auto c = controllerFor(sourceType_);
    // The controller's count is signed. A negative one is raised to 0 first, because -1 cast to an
    // unsigned type would show as an enormous badge.
    cell.setBadgeCount(c ? static_cast<uint64_t>(std::max<int64_t>(0, c->badgeCount())) : 0);
}

void FavoriteItem_SharedMailbox::wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                                                     const std::optional<tv::TVIndexPath>&,
                                                                     bool accessoryTapped) {
    // Only the VIP row does something when its accessory is tapped. The return keeps such a tap
    // from also opening the mailbox.
    if (accessoryTapped) {
        if (sourceType_ == kSharedMailboxSourceTypeVIP) target.showVIPSettingsAnimated(true);
        return;
    }
    if (sourceType_ == kSharedMailboxSourceTypeVIP) {
        auto vips = MFVIPSendersLibrary::defaultInstance();
        // With no VIP senders the mailbox would have nothing to show, so a tap on the row opens
        // the settings in which they are chosen.
        if (!vips || !vips->hasVIPSenders()) {
            target.showVIPSettingsAnimated(true);
            return;
        }
    }
    target.selectCombinedInboxWithFavoriteItemAnimated(shared_from_this(), true);
}

// There is one smart mailbox per source, so the source number is its whole identity.
bool FavoriteItem_SharedMailbox::isEqual(const FavoriteItem& other) const {
    return other.type() == type_ && other.sourceType() == sourceType_;
}

// ---- Outbox ----

std::string SharedItem_Outbox::displayName() const {
    return mail::MFMailboxUid::specialNameForType(mail::kMFMailboxTypeOutbox);
}

// Asked of the account class and not of one account, so the outbox item needs no account and saves
// no more than the common record.
MFMailboxUidRef SharedItem_Outbox::representingMailbox() { return mail::MailAccount::outboxMailboxUid(); }

void SharedItem_Outbox::configureCell(MailboxTableCell& cell) {
    FavoriteItem::configureCell(cell);
    auto outbox = representingMailbox();
    cell.setMailboxesShowUnreadCount(outbox ? std::optional(std::vector<MFMailboxUidRef>{outbox}) : std::nullopt, true);
    cell.setTitle(displayName());
}

void SharedItem_Outbox::wasSelectedIndexPathAccessoryTapped(FavoriteItemSelectionTarget& target,
                                                            const std::optional<tv::TVIndexPath>&, bool) {
    target.selectMailboxItemAnimated(representingMailbox(), shared_from_this(), true);
}

} // namespace tessel::quillon
