/*
 * Models the entries of the watch's mailbox selection and restores them from an archive. An entry
 * is a plain base item, a unified or smart mailbox described by a type number, or one mailbox of
 * one account described by account ID and URL. Encoding writes those plain values, and decoding is
 * given the classes from mailboxListClasses() as the ones to expect. The account entry looks up
 * its live mailbox when first needed and caches it; its name, icon, type and level all go through
 * that lookup. A starting selection is built from the active accounts.
 */
#include "mail/app/services/watch/mf_bangle_pairdeck_settings_mailbox.h"

#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/services/watch/mf_watch_quota_extensions.h"
#include "platform/banglemail/banglemail.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

namespace {

const log::Logger& mailLog() {
    static const log::Logger logger("com.corvex.quillon", "BangleMail");
    return logger;
}

std::string localized(const char* key) { return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Main"); }

// The base item has no members to read back, so the coder is ignored.
prim::Ref<prim::Value> baseWithCoder(const prim::Dictionary&) { return MFBanglePairdeckSettingsMailbox::make(); }

// These lists name the value classes found among an item's encoded members. They have to be
// changed together with the encodeWithCoder() of the item that uses them.
gnd::GndClassList noMembers() { return {}; }
gnd::GndClassList numberMembers() { return {&gnd::GndNumberClass()}; }
gnd::GndClassList accountMembers() {
    return {&gnd::GndStringClass(), &gnd::GndNumberClass(), &gnd::GndURLClass()};
}

// True for T and for classes derived from it, since dynamic_cast accepts both.
template <class T>
bool sameClass(const prim::Object& other) {
    return dynamic_cast<const T*>(&other) != nullptr;
}

std::optional<uint64_t> numberOf(const prim::Dictionary& coder, const char* key) {
    auto n = prim::cast<prim::Number>(coder.get(key));
    if (!n) return std::nullopt;
    // A number without an exact unsigned value goes through its signed one, so a stored -1 comes
    // out as 18446744073709551615. Only a missing or non-numeric entry gives none.
    return n->exactUInt64() ? n->exactUInt64() : std::optional<uint64_t>(static_cast<uint64_t>(n->int64Value()));
}

} // namespace

// --- base --------------------------------------------------------------------

prim::TypeID MFBanglePairdeckSettingsMailbox::staticTypeID() {
    // Registered on the first call and kept in a function-local static, which is initialised once
    // even when several threads arrive together.
    static const prim::TypeID id = prim::registerType("MFBanglePairdeckSettingsMailbox");
    return id;
}

MFBanglePairdeckSettingsMailboxRef MFBanglePairdeckSettingsMailbox::make() {
    return MFBanglePairdeckSettingsMailboxRef::adopt(new MFBanglePairdeckSettingsMailbox());
}

const gnd::GndCodingClass& MFBanglePairdeckSettingsMailbox::secureCodingClass() {
    static const gnd::GndCodingClass c{"MFBanglePairdeckSettingsMailbox", &baseWithCoder, &noMembers};
    return c;
}

// A base item holds no data, so the class is all there is to compare. A derived class that did not
// override this would be equal only to itself.
bool MFBanglePairdeckSettingsMailbox::isEqual(const prim::Object& other) const {
    // Of this item's class or one derived from it.
    return typeID() == staticTypeID() ? sameClass<MFBanglePairdeckSettingsMailbox>(other) : this == &other;
}

prim::Ref<prim::Value> MFBanglePairdeckSettingsMailbox::deepCopy() const {
    // Copies of a base item could not differ, so the same object is returned with one more
    // reference. The classes with fields override this and make a new object.
    return prim::Ref<prim::Value>::retain(const_cast<MFBanglePairdeckSettingsMailbox*>(this));
}

gnd::GndClassList MFBanglePairdeckSettingsMailbox::mailboxListClasses() {
    // The array itself has to be listed along with the items in it. A new item class belongs here
    // too, so that a list containing it can be decoded.
    return {&gnd::GndArrayClass(), &MFBanglePairdeckSettingsMailbox::secureCodingClass(),
            &MFBanglePairdeckSettingsUnifiedMailbox::secureCodingClass(),
            &MFBanglePairdeckSettingsSharedMailbox::secureCodingClass(),
            &MFBanglePairdeckSettingsAccountSpecificMailbox::secureCodingClass()};
}

// Compares the whole value and does not test bits: a mask with two filters combined matches no
// case and gives 0, as does the all-inboxes filter.
uint64_t MFBanglePairdeckSettingsMailbox::sourceTypeForMailboxFilterType(uint64_t filterType) {
    switch (filterType) {
    case kBangleFilterVIP: return kBangleSharedMailboxVIP;
    case kBangleFilterFlagged: return kBangleSharedMailboxFlagged;
    case kBangleFilterUnread: return kBangleSharedMailboxUnread;
    case kBangleFilterToOrCc: return kBangleSharedMailboxToOrCc;
    case kBangleFilterImportantThreads: return kBangleSharedMailboxImportantThreads;
    case kBangleFilterToday: return kBangleSharedMailboxToday;
    default: return 0;
    }
}

// The inverse of sourceTypeForMailboxFilterType(); a kind added to one switch has to be added to
// the other. A result of 0 means the type has no filter.
uint64_t MFBanglePairdeckSettingsMailbox::filterTypeForSourceType(uint64_t sourceType) {
    switch (sourceType) {
    case kBangleSharedMailboxVIP: return kBangleFilterVIP;
    case kBangleSharedMailboxFlagged: return kBangleFilterFlagged;
    case kBangleSharedMailboxUnread: return kBangleFilterUnread;
    case kBangleSharedMailboxToOrCc: return kBangleFilterToOrCc;
    case kBangleSharedMailboxImportantThreads: return kBangleFilterImportantThreads;
    case kBangleSharedMailboxToday: return kBangleFilterToday;
    default: return 0;
    }
}

bool MFBanglePairdeckSettingsMailbox::pairedDeviceSupportsMultipleMailboxes() {
    return banglemail::pairedDeviceSystemVersion() >= 0x40000;
}

// The order is account inboxes, then the unified item, then the smart mailboxes. Two accounts with
// one inbox item each give 2 + 1 = 3 entries, and 6 if the paired device supports several
// mailboxes. One account with one inbox item gives 1 or 4. Without active accounts the list is
// empty, smart mailboxes included.
std::vector<MFBanglePairdeckSettingsMailboxRef> MFBanglePairdeckSettingsMailbox::defaultSelectedMailboxes() {
    mailLog().notice("#BangleMail Generating default mailbox selection list");
    std::vector<MFBanglePairdeckSettingsMailboxRef> list;
    // An absent account list is treated like an empty one.
    const auto accounts = bangle_activeMailAccounts().value_or(std::vector<mail::MailAccountRef>{});
    if (accounts.empty()) {
        mailLog().notice("#BangleMail No active accounts. Mailbox Selection will be empty");
        return list;
    }
    auto inboxes = bangle_pairdeckSettingsInboxesFromAccounts(accounts);
    if (!inboxes.empty()) {
        std::string text;
        for (const auto& i : inboxes) text += i->description();
        mailLog().notice("#BangleMail Adding inbox specific item. %{public}s", text);
        list.insert(list.end(), inboxes.begin(), inboxes.end());
    } else {
        mailLog().error("#BangleMail No mailbox item for active accounts. Falling back to unified mailbox");
    }
    // With a single account the unified item is left out unless no inbox item was found. It then
    // takes the inbox's place, so the list is never empty while there is an active account.
    if (accounts.size() >= 2 || inboxes.empty()) {
        auto unified = MFBanglePairdeckSettingsUnifiedMailbox::initWithType(mail::kMFMailboxTypeInbox);
        mailLog().notice("#BangleMail Adding unified mailbox item. %{public}s", unified->description());
        list.push_back(unified);
    }
    if (pairedDeviceSupportsMultipleMailboxes()) {
        mailLog().notice("#BangleMail Adding Unread, Flagged and VIP items");
        for (uint64_t type : {kBangleSharedMailboxUnread, kBangleSharedMailboxFlagged, kBangleSharedMailboxVIP})
            list.push_back(MFBanglePairdeckSettingsSharedMailbox::initWithType(type));
    }
    return list;
}

// --- unified -----------------------------------------------------------------

prim::TypeID MFBanglePairdeckSettingsUnifiedMailbox::staticTypeID() {
    static const prim::TypeID id = prim::registerType("MFBanglePairdeckSettingsUnifiedMailbox");
    return id;
}

prim::Ref<MFBanglePairdeckSettingsUnifiedMailbox> MFBanglePairdeckSettingsUnifiedMailbox::initWithType(int32_t type) {
    return prim::Ref<MFBanglePairdeckSettingsUnifiedMailbox>::adopt(new MFBanglePairdeckSettingsUnifiedMailbox(type));
}

std::optional<std::string> MFBanglePairdeckSettingsUnifiedMailbox::displayName() const {
    // Only the inbox type has a name and an icon. Other types give none, so callers have to handle
    // the empty optional.
    if (type_ != mail::kMFMailboxTypeInbox) return std::nullopt;
    return localized("ALL_INBOXES");
}

std::optional<std::string> MFBanglePairdeckSettingsUnifiedMailbox::icon() const {
    if (type_ != mail::kMFMailboxTypeInbox) return std::nullopt;
    return std::string("inboxunified");
}

const gnd::GndCodingClass& MFBanglePairdeckSettingsUnifiedMailbox::secureCodingClass() {
    static const gnd::GndCodingClass c{"MFBanglePairdeckSettingsUnifiedMailbox", &initWithCoder, &numberMembers};
    return c;
}

void MFBanglePairdeckSettingsUnifiedMailbox::encodeWithCoder(prim::Dictionary& coder) const {
    coder.set(kNSCodingKeyType, prim::Number::fromInt(type_));
}

prim::Ref<prim::Value> MFBanglePairdeckSettingsUnifiedMailbox::initWithCoder(const prim::Dictionary& coder) {
    auto n = prim::cast<prim::Number>(coder.get(kNSCodingKeyType));
    // A missing or non-numeric type becomes 0 instead of failing, so decoding always yields an
    // item.
    return initWithType(n ? static_cast<int32_t>(n->int64Value()) : 0);
}

bool MFBanglePairdeckSettingsUnifiedMailbox::isEqual(const prim::Object& other) const {
    // The cast keeps the kinds apart: a smart item with the same type number is not equal to a
    // unified one.
    auto o = dynamic_cast<const MFBanglePairdeckSettingsUnifiedMailbox*>(&other);
    return o && o->type_ == type_;
}

std::string MFBanglePairdeckSettingsUnifiedMailbox::description() const {
    return "[MFBanglePairdeckSettingsUnifiedMailbox - " + std::to_string(static_cast<unsigned long>(type_)) + "]";
}

prim::Ref<prim::Value> MFBanglePairdeckSettingsUnifiedMailbox::deepCopy() const { return initWithType(type_); }

// --- shared (smart) ----------------------------------------------------------

prim::TypeID MFBanglePairdeckSettingsSharedMailbox::staticTypeID() {
    static const prim::TypeID id = prim::registerType("MFBanglePairdeckSettingsSharedMailbox");
    return id;
}

prim::Ref<MFBanglePairdeckSettingsSharedMailbox> MFBanglePairdeckSettingsSharedMailbox::initWithType(uint64_t type) {
    return prim::Ref<MFBanglePairdeckSettingsSharedMailbox>::adopt(new MFBanglePairdeckSettingsSharedMailbox(type));
}

// A type without a case here has no name, and it has no icon either. A new smart mailbox needs a
// case in both switches.
std::optional<std::string> MFBanglePairdeckSettingsSharedMailbox::displayName() const {
    switch (type_) {
    case kBangleSharedMailboxVIP: return localized("VIP");
    case kBangleSharedMailboxFlagged: return localized("FLAGGED");
    case kBangleSharedMailboxUnread: return localized("UNREAD");
    case kBangleSharedMailboxToOrCc: return localized("TO_OR_CC");
    case kBangleSharedMailboxImportantThreads: return localized("IMPORTANT_THREADS");
    case kBangleSharedMailboxToday: return localized("TODAY");
    default: return std::nullopt;
    }
}

std::optional<std::string> MFBanglePairdeckSettingsSharedMailbox::icon() const {
    switch (type_) {
    case kBangleSharedMailboxVIP: return std::string("star");
    // The style is asked for on every call, so a changed setting shows the next time the icon is
    // read. With style 0, Flagged uses the same image as Unread.
    case kBangleSharedMailboxFlagged: {
        // The watch's flag style decides between the flag and the dot.
        return std::string(bangleWatchFlagStyle() != 0 ? "list-flag" : "TVImageNameStandaloneIndicatorDot");
    }
    case kBangleSharedMailboxUnread: return std::string("TVImageNameStandaloneIndicatorDot");
    case kBangleSharedMailboxToOrCc: return std::string("includes-me");
    case kBangleSharedMailboxImportantThreads: return std::string("bell-lg-filled");
    case kBangleSharedMailboxToday: return std::string("today");
    default: return std::nullopt;
    }
}

const gnd::GndCodingClass& MFBanglePairdeckSettingsSharedMailbox::secureCodingClass() {
    static const gnd::GndCodingClass c{"MFBanglePairdeckSettingsSharedMailbox", &initWithCoder, &numberMembers};
    return c;
}

void MFBanglePairdeckSettingsSharedMailbox::encodeWithCoder(prim::Dictionary& coder) const {
    // Written as an unsigned number because this type is 64 bits wide, and read back through
    // numberOf(). The unified item stores a signed 32-bit type instead.
    coder.set(kNSCodingKeyType, prim::Number::fromUInt(type_));
}

prim::Ref<prim::Value> MFBanglePairdeckSettingsSharedMailbox::initWithCoder(const prim::Dictionary& coder) {
    return initWithType(numberOf(coder, kNSCodingKeyType).value_or(0));
}

bool MFBanglePairdeckSettingsSharedMailbox::isEqual(const prim::Object& other) const {
    auto o = dynamic_cast<const MFBanglePairdeckSettingsSharedMailbox*>(&other);
    return o && o->type_ == type_;
}

std::string MFBanglePairdeckSettingsSharedMailbox::description() const {
    return "[MFBanglePairdeckSettingsSharedMailbox - " + std::to_string(static_cast<unsigned long>(type_)) + "]";
}

prim::Ref<prim::Value> MFBanglePairdeckSettingsSharedMailbox::deepCopy() const { return initWithType(type_); }

// --- one mailbox of one account ----------------------------------------------

prim::TypeID MFBanglePairdeckSettingsAccountSpecificMailbox::staticTypeID() {
    static const prim::TypeID id = prim::registerType("MFBanglePairdeckSettingsAccountSpecificMailbox");
    return id;
}

prim::Ref<MFBanglePairdeckSettingsAccountSpecificMailbox>
MFBanglePairdeckSettingsAccountSpecificMailbox::initWithMailboxUidAccount(const mail::MFMailboxUidRef& mailbox,
                                                                          mail::MailAccountRef account) {
    // No item is made without a mailbox, so callers have to expect a null result.
    if (!mailbox) return nullptr;
    // The account ID comes from the account passed in, or from the one found through the mailbox's
    // identifier, or else is that identifier itself. The item can therefore be made even if the
    // account is not found.
    if (!account) account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
    auto item = prim::Ref<MFBanglePairdeckSettingsAccountSpecificMailbox>::adopt(
        new MFBanglePairdeckSettingsAccountSpecificMailbox(account ? account->uniqueId() : mailbox->accountIdentifier(),
                                                           mailbox->URLString(), mailbox->type()));
    // The mailbox is already at hand, so the cache is filled now and mailboxUid() does no search
    // until invalidateCachedData() clears it.
    item->mailbox_ = mailbox;
    return item;
}

prim::Ref<MFBanglePairdeckSettingsAccountSpecificMailbox>
MFBanglePairdeckSettingsAccountSpecificMailbox::initWithAccountUniqueIdentifierMailboxURL(std::string account,
                                                                                          std::string url) {
    // No type is passed in with the URL, so 0 is recorded. type() asks the resolved mailbox and
    // does not read this value.
    return prim::Ref<MFBanglePairdeckSettingsAccountSpecificMailbox>::adopt(
        new MFBanglePairdeckSettingsAccountSpecificMailbox(std::move(account), std::move(url), 0));
}

std::string MFBanglePairdeckSettingsAccountSpecificMailbox::mailboxURL() const { return url_; }

mail::MFMailboxUidRef MFBanglePairdeckSettingsAccountSpecificMailbox::mailboxUid() const {
    // A cached mailbox is returned without looking at the account again. After an account has
    // changed, invalidateCachedData() has to run before the checks below take effect.
    if (mailbox_) return mailbox_;
    auto account = mail::MailAccount::accountWithUniqueId(account_);
    // Only an active, non-local account can supply the mailbox. The failure is not cached, so the
    // next call tries again and can succeed once the account is active.
    if (!account || account->isLocalAccount() || !account->isActive()) {
        mailLog().error("#BangleMail Attempt to recover mailboxUid for MFBanglePairdeckSettingsAccountSpecificMailbox "
                        "failed. (Id: %{public}s, Active: %lu)",
                        account_, static_cast<unsigned long>(account && account->isActive()));
        return nullptr;
    }
    // An inbox is found by its type within the account, and the stored URL plays no part in it.
    // The false asks for no mailbox to be created, so the result can be null.
    if (recordedType_ == mail::kMFMailboxTypeInbox) {
        mailbox_ = account->mailboxUidOfTypeCreateIfNeeded(mail::kMFMailboxTypeInbox, false);
        return mailbox_;
    }
    auto lookup = [&](const std::string& url) -> mail::MFMailboxUidRef {
        auto library = mail::MFMailMessageLibrary::defaultInstance();
        auto m = library ? library->mailboxUidForURL(url) : nullptr;
        // Finding the URL is not enough: a mailbox that belongs to another account is turned down.
        return m && m->accountIdentifier() == account->uniqueId() ? m : nullptr;
    };
    mailbox_ = lookup(url_);
    if (!mailbox_) {
        // Second try, for a URL in the older form of account URL plus path. The converted URL has
        // to pass the same lookup before it is kept.
        auto converted = URLStringFromLegacyURLString(*account, url_);
        if (converted) mailbox_ = lookup(*converted);
        if (mailbox_) {
            // Keeps the form that worked, so later lookups and encodings start from it.
            url_ = *converted;
        } else {
            mailLog().error("#BangleMail Attempt to recover mailboxUid for MFBanglePairdeckSettingsAccountSpecificMailbox "
                            "failed. Account did not return valid mailboxUid for mailboxURL: %{public}s",
                            url_);
        }
    }
    return mailbox_;
}

void MFBanglePairdeckSettingsAccountSpecificMailbox::invalidateCachedData() { mailbox_ = nullptr; }

std::optional<std::string> MFBanglePairdeckSettingsAccountSpecificMailbox::mailboxId() const {
    auto m = mailboxUid();
    if (!m) return std::nullopt;
    return bangle_mailboxId(*m);
}

int32_t MFBanglePairdeckSettingsAccountSpecificMailbox::type() const {
    // The type comes from the live mailbox. An item whose mailbox cannot be found reports 0,
    // whatever type was recorded for it.
    auto m = mailboxUid();
    return m ? m->type() : 0;
}

std::optional<std::string> MFBanglePairdeckSettingsAccountSpecificMailbox::displayName() const {
    auto m = mailboxUid();
    if (!m) return std::nullopt;
    return bangle_displayName(*m);
}

std::optional<std::string> MFBanglePairdeckSettingsAccountSpecificMailbox::icon() const {
    auto m = mailboxUid();
    if (!m) return std::nullopt;
    return "mailbox-type-" + std::to_string(m->type());
}

uint64_t MFBanglePairdeckSettingsAccountSpecificMailbox::level() const {
    auto m = mailboxUid();
    // Depth in the folder tree, counted by the slashes in the path: "Work" gives 0 and
    // "Work/Plans/Old" gives 2. Mailboxes of a special type, and those that cannot be found, are
    // at level 0.
    if (!m || m->type() != mail::kMFMailboxTypeOrdinary) return 0;
    uint64_t depth = 0;
    for (char c : m->path())
        if (c == '/') ++depth;
    return depth;
}

const gnd::GndCodingClass& MFBanglePairdeckSettingsAccountSpecificMailbox::secureCodingClass() {
    static const gnd::GndCodingClass c{"MFBanglePairdeckSettingsAccountSpecificMailbox", &initWithCoder,
                                       &accountMembers};
    return c;
}

void MFBanglePairdeckSettingsAccountSpecificMailbox::encodeWithCoder(prim::Dictionary& coder) const {
    // The recorded type is written, not the live mailbox's, so encoding needs no lookup. The
    // cached mailbox stays out of the archive and is found again after decoding.
    coder.set(kNSCodingKeyAccount, prim::String::make(account_));
    coder.set(kNSCodingKeyURL, gnd::GndURLValue::make(url_));
    coder.set(kNSCodingKeyType, prim::Number::fromInt(recordedType_));
}

prim::Ref<prim::Value> MFBanglePairdeckSettingsAccountSpecificMailbox::initWithCoder(const prim::Dictionary& coder) {
    auto account = prim::cast<prim::String>(coder.get(kNSCodingKeyAccount));
    auto url = prim::cast<gnd::GndURLValue>(coder.get(kNSCodingKeyURL));
    auto type = prim::cast<prim::Number>(coder.get(kNSCodingKeyType));
    // Missing or mistyped values become an empty string or 0, so an item always results. Whether
    // its mailbox exists shows only when mailboxUid() is asked.
    auto item = prim::Ref<MFBanglePairdeckSettingsAccountSpecificMailbox>::adopt(
        new MFBanglePairdeckSettingsAccountSpecificMailbox(account ? account->value() : std::string(),
                                                           url ? url->text() : std::string(),
                                                           type ? static_cast<int32_t>(type->int64Value()) : 0));
    return item;
}

bool MFBanglePairdeckSettingsAccountSpecificMailbox::isEqual(const prim::Object& other) const {
    auto o = dynamic_cast<const MFBanglePairdeckSettingsAccountSpecificMailbox*>(&other);
    // The recorded type and the cached mailbox do not count, so an item made from a mailbox can
    // equal one made from just the account ID and URL.
    return o && o->url_ == url_ && o->account_ == account_;
}

// Hashing the URL alone is enough for the contract with isEqual(): equal items have equal URLs and
// so equal hashes. Items that share a URL but differ in account merely collide.
size_t MFBanglePairdeckSettingsAccountSpecificMailbox::hash() const { return std::hash<std::string>{}(url_); }

std::string MFBanglePairdeckSettingsAccountSpecificMailbox::description() const {
    return "[MFBanglePairdeckSettingsAccountSpecificMailbox - " + account_ + " - " + url_ + "]";
}

prim::Ref<prim::Value> MFBanglePairdeckSettingsAccountSpecificMailbox::deepCopy() const {
    auto copy = prim::Ref<MFBanglePairdeckSettingsAccountSpecificMailbox>::adopt(
        new MFBanglePairdeckSettingsAccountSpecificMailbox(account_, url_, recordedType_));
    // The copy starts with the mailbox already found, which spares it a lookup. Clearing the cache
    // of one does not clear the other's.
    copy->mailbox_ = mailbox_;
    return copy;
}

// A null value, or one that is not a mailbox item, gives a null reference, which the list decoder
// below uses to skip foreign elements.
MFBanglePairdeckSettingsMailboxRef MFBanglePairdeckSettingsMailboxFromValue(const prim::Ref<prim::Value>& value) {
    // prim::cast checks the exact type; an item is of one of four.
    return MFBanglePairdeckSettingsMailboxRef::retain(dynamic_cast<MFBanglePairdeckSettingsMailbox*>(value.get()));
}

std::optional<std::vector<MFBanglePairdeckSettingsMailboxRef>> MFBanglePairdeckSettingsMailboxListFromArchive(
    std::span<const uint8_t> bytes) {
    auto decoded =
        gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses(MFBanglePairdeckSettingsMailbox::mailboxListClasses(), bytes);
    // None means that the bytes could not be decoded or did not hold an array. An archived empty
    // array gives an empty list instead, so a caller can tell an unreadable selection from an
    // empty one.
    if (!decoded) return std::nullopt;
    auto array = prim::cast<prim::Array>(decoded.value());
    if (!array) return std::nullopt;
    std::vector<MFBanglePairdeckSettingsMailboxRef> list;
    for (size_t i = 0; i < array->size(); ++i)
        if (auto item = MFBanglePairdeckSettingsMailboxFromValue(array->at(i))) list.push_back(item);
    return list;
}

// --- the selection -----------------------------------------------------------

std::string MFPairdeckSettingsMailboxSelection::description() const {
    // IDs a and b are written as {(a, b)}, and an empty selection as {()}.
    std::string set = "{(";
    bool first = true;
    for (const auto& id : selectedMailboxes) {
        set += (first ? "" : ", ") + id;
        first = false;
    }
    set += ")}";
    std::string text = "Mailbox Selection: \nSelected mailboxes id: " + set + "\n";
    static const std::pair<uint64_t, const char*> kLines[] = {
        {kBangleFilterAllInboxes, "Unified mailbox selected \n"}, {kBangleFilterVIP, "VIP mailbox selected \n"},
        {kBangleFilterUnread, "Unread mailbox selected \n"},      {kBangleFilterFlagged, "Flagged mailbox selected \n"},
        {kBangleFilterToOrCc, "ToOrCC mailbox selected \n"},
        {kBangleFilterImportantThreads, "Important Threads mailbox selected \n"},
        {kBangleFilterToday, "Today mailbox selected \n"}};
    // Each bit is tested by itself, so a mask with Unread and VIP adds both lines. They follow the
    // order of the table, which puts VIP first.
    for (const auto& [bit, line] : kLines)
        if (inboxesFilterTypes & bit) text += line;
    return text;
}

std::optional<std::string> URLStringFromLegacyURLString(const mail::MailAccount& account, std::string_view legacy) {
    // The slash belongs to the prefix, so that account URL "A" matches "A/Work" but not "AB/Work".
    // For "A/Work/Plans" the path left over is "Work/Plans".
    const std::string prefix = account.URLString() + "/";
    // A prefix of one character means the account URL is empty, and would match anything that
    // starts with a slash. A legacy URL no longer than the prefix has no path after it. Both give
    // none.
    if (prefix.size() <= 1 || legacy.size() <= prefix.size() || legacy.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string path(legacy.substr(prefix.size()));
    // The account looks the path up and the mailbox it finds supplies the current URL; a path it
    // does not know gives none.
    auto mailbox = account.mailboxUidForPath(path);
    if (!mailbox) return std::nullopt;
    return mailbox->URLString();
}

} // namespace tessel::quillon
