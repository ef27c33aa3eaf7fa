// The items of the watch's mailbox list: the unified inbox, a smart
// mailbox (VIP, Flagged, Unread ...) or one mailbox of one account. They are
// archived into the watch settings, compared and hashed when the list
// becomes a set, and folded into the compact selection record that the
// watch account handler turns into the watch's own selection.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

// Filter-type bits of what the watch shows of inboxes.
enum BangleMailboxFilterType : uint64_t {
    kBangleFilterAllInboxes = 1, // a single mailbox: all its messages
    kBangleFilterVIP = 2,
    kBangleFilterFlagged = 4,
    kBangleFilterUnread = 8,
    kBangleFilterToOrCc = 16,
    kBangleFilterImportantThreads = 32,
    kBangleFilterToday = 64,
};

// Smart mailbox types of the shared item.
enum BangleSharedMailboxType : uint64_t {
    kBangleSharedMailboxVIP = 1,
    kBangleSharedMailboxFlagged = 2,
    kBangleSharedMailboxUnread = 3,
    kBangleSharedMailboxToOrCc = 4,
    kBangleSharedMailboxImportantThreads = 6,
    kBangleSharedMailboxToday = 7,
};

inline constexpr const char* kNSCodingKeyType = "kNSCodingKeyType";
inline constexpr const char* kNSCodingKeyAccount = "kNSCodingKeyAccount";
inline constexpr const char* kNSCodingKeyURL = "kNSCodingKeyURL";

class MFBanglePairdeckSettingsMailbox;
using MFBanglePairdeckSettingsMailboxRef = prim::Ref<MFBanglePairdeckSettingsMailbox>;

class MFBanglePairdeckSettingsMailbox : public gnd::GndSecureCodingObject {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static MFBanglePairdeckSettingsMailboxRef make();

    virtual uint64_t mailboxFilterType() const { return 0; }
    virtual std::optional<std::string> displayName() const { return std::nullopt; }
    // The name of the item's image; none for no icon.
    virtual std::optional<std::string> icon() const { return std::nullopt; }
    virtual uint64_t level() const { return 0; }
    virtual bool isValid() const { return true; }

    static bool supportsSecureCoding() { return true; }
    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary&) const override {}

    // Equal to any item of this class or a subclass of it.
    bool isEqual(const prim::Object& other) const override;
    prim::Ref<prim::Value> deepCopy() const override;

    // The default mailbox list.
    static std::vector<MFBanglePairdeckSettingsMailboxRef> defaultSelectedMailboxes();
    // Smart mailbox type of one filter bit; 0 for any other value.
    static uint64_t sourceTypeForMailboxFilterType(uint64_t filterType);
    // Filter bit of a smart mailbox type; 0 for any other type.
    static uint64_t filterTypeForSourceType(uint64_t sourceType);
    // The active paired watch's system version is 0x40000 or above.
    static bool pairedDeviceSupportsMultipleMailboxes();
    // The classes a stored mailbox list may hold (arrays and the items).
    static gnd::GndClassList mailboxListClasses();

protected:
    MFBanglePairdeckSettingsMailbox() = default;
};

class MFBanglePairdeckSettingsUnifiedMailbox final : public MFBanglePairdeckSettingsMailbox {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    // Only type 7 (all inboxes) is ever made.
    static prim::Ref<MFBanglePairdeckSettingsUnifiedMailbox> initWithType(int32_t type);
    int32_t type() const { return type_; }

    uint64_t mailboxFilterType() const override { return kBangleFilterAllInboxes; }
    std::optional<std::string> displayName() const override;
    std::optional<std::string> icon() const override;

    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    static prim::Ref<prim::Value> initWithCoder(const prim::Dictionary& coder);

    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override { return static_cast<size_t>(type_); }
    std::string description() const override;
    prim::Ref<prim::Value> deepCopy() const override;

private:
    explicit MFBanglePairdeckSettingsUnifiedMailbox(int32_t type) : type_(type) {}
    int32_t type_;
};

class MFBanglePairdeckSettingsSharedMailbox final : public MFBanglePairdeckSettingsMailbox {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static prim::Ref<MFBanglePairdeckSettingsSharedMailbox> initWithType(uint64_t type);
    uint64_t type() const { return type_; }

    uint64_t mailboxFilterType() const override { return filterTypeForSourceType(type_); }
    std::optional<std::string> displayName() const override;
    std::optional<std::string> icon() const override;

    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    static prim::Ref<prim::Value> initWithCoder(const prim::Dictionary& coder);

    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override { return static_cast<size_t>(type_); }
    std::string description() const override;
    prim::Ref<prim::Value> deepCopy() const override;

private:
    explicit MFBanglePairdeckSettingsSharedMailbox(uint64_t type) : type_(type) {}
    uint64_t type_;
};

class MFBanglePairdeckSettingsAccountSpecificMailbox final : public MFBanglePairdeckSettingsMailbox {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    // The account is the mailbox's when none is given; none without a mailbox.
    static prim::Ref<MFBanglePairdeckSettingsAccountSpecificMailbox> initWithMailboxUidAccount(
        const mail::MFMailboxUidRef& mailbox, mail::MailAccountRef account);
    static prim::Ref<MFBanglePairdeckSettingsAccountSpecificMailbox> initWithAccountUniqueIdentifierMailboxURL(
        std::string accountUniqueIdentifier, std::string mailboxURL);

    const std::string& accountUniqueIdentifier() const { return account_; }
    std::string mailboxURL() const;
    // The resolved mailbox's watch mailbox id; none when it does not resolve.
    std::optional<std::string> mailboxId() const;
    // The resolved mailbox's type (0 when unresolved).
    int32_t type() const;
    // The type recorded when the item was made or stored.
    int32_t recordedType() const { return recordedType_; }
    mail::MFMailboxUidRef mailboxUid() const;
    void invalidateCachedData();

    uint64_t mailboxFilterType() const override { return kBangleFilterAllInboxes; }
    std::optional<std::string> displayName() const override;
    std::optional<std::string> icon() const override;
    uint64_t level() const override;
    bool isValid() const override { return mailboxUid() != nullptr; }

    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    static prim::Ref<prim::Value> initWithCoder(const prim::Dictionary& coder);

    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;
    std::string description() const override;
    prim::Ref<prim::Value> deepCopy() const override;

private:
    MFBanglePairdeckSettingsAccountSpecificMailbox(std::string account, std::string url, int32_t type)
        : account_(std::move(account)), url_(std::move(url)), recordedType_(type) {}
    std::string account_;
    // Replaced by the converted URL when the stored one was of the older form.
    mutable std::string url_;
    int32_t recordedType_ = 0;
    // Resolved on first need and kept; an item is used by one thread at a time.
    mutable mail::MFMailboxUidRef mailbox_;
};

// A value as an item of any of the classes above; null for anything else.
MFBanglePairdeckSettingsMailboxRef MFBanglePairdeckSettingsMailboxFromValue(const prim::Ref<prim::Value>& value);

// The items of a stored mailbox list (a secure archive of an array of
// items); none when the bytes are not such an archive. Members of the
// array that are not items are left out.
std::optional<std::vector<MFBanglePairdeckSettingsMailboxRef>> MFBanglePairdeckSettingsMailboxListFromArchive(
    std::span<const uint8_t> bytes);

// The compact form of a mailbox list.
struct MFPairdeckSettingsMailboxSelection {
    uint64_t inboxesFilterTypes = 0;
    std::set<std::string> selectedMailboxes;
    std::string description() const;
};

// The mailbox URL of an account's mailbox in the older form
// ("<account URL>/<path>") turned into today's; none when it is not of that
// account's older form.
std::optional<std::string> URLStringFromLegacyURLString(const mail::MailAccount& account, std::string_view legacy);

// The watch settings' flag style (0 colour), for the Flagged item's icon.
uint64_t bangleWatchFlagStyle();


} // namespace tessel::quillon
