// BangleMail stand-in: the records the watch mail framework speaks in (a
// watch message, mailbox and account) and the keys and defaults of the watch
// mail settings. The phone fills the records; what the watch does with them
// is the framework's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/gnd_secure_coding.h"

namespace tessel::banglemail {

// Keys of the watch settings domain "com.corvex.BangleMail" and their
// defaults; the watch side reads the same ones.
inline constexpr const char* BangleMailDomain = "com.corvex.BangleMail";
inline constexpr const char* BangleMailLinesOfPreviewKey = "BangleMailLinesOfPreview";
inline constexpr const char* BangleMailFlagStyleKey = "BangleMailFlagStyle";
inline constexpr const char* BangleMailAskBeforeDeletingKey = "BangleMailAskBeforeDeleting";
inline constexpr const char* BangleMailLoadRemoteImagesKey = "BangleMailLoadRemoteImages";
inline constexpr const char* BangleMailOrganizeByThreadKey = "BangleMailOrganizeByThread";
inline constexpr const char* BangleMailSwipeRightActionKey = "BangleMailSwipeRightAction";
inline constexpr uint64_t BangleMailDefaultLinesOfPreview = 2;
inline constexpr uint64_t BangleMailDefaultFlagStyle = 0; // colour
inline constexpr bool BangleMailDefaultAskBeforeDeleting = false;
inline constexpr bool BangleMailDefaultLoadRemoteImages = true;
inline constexpr bool BangleMailDefaultOrganizeByThread = true;
inline constexpr const char* BangleMailDefaultSwipeRightAction = "BangleMailSwipeActionArchiveOrTrash";
// The signature's default text when the settings hold none.
inline constexpr const char* BangleMailDefaultSignature = "Sent from my Bangle";

struct BGMKAddress {
    std::string displayName;
    std::string address;
    bool operator==(const BGMKAddress&) const = default;
};

// A watch message. Dates are seconds since 1970.
struct BGMKMessage {
    std::string messageId;
    std::optional<std::string> publisherBulletinId;
    std::string notificationMessageId;
    std::string accountId;
    std::string conversationId;
    std::string mailboxId;
    int64_t dateSent = 0;
    int64_t dateReceived = 0;
    std::optional<BGMKAddress> from;
    std::vector<BGMKAddress> to, cc, bcc;
    std::string subject;
    // The first lines of the body; filled when its content is sent.
    std::optional<std::string> preview;
    std::string messageIdHeader;
    uint64_t status = 0;

    // The notification id the watch matches a phone notification with: the
    // folder name and the server's id of the message.
    static std::string generateNotificationIdWithFolderIdRemoteId(const std::string& folderId,
                                                                  const std::string& remoteId);
};

// A watch mailbox. Types: 1 inbox, 2 sent, 3 archive, 4 trash, 5 junk,
// 6 drafts, 7 outbox, 8 root, 0 any other.
struct BGMKMailbox {
    std::string mailboxId;
    uint64_t type = 0;
    std::string url;
    std::string accountId;
    std::optional<std::string> accountLocalId;
    std::string customName;
    uint64_t filterType = 0;
    bool syncEnabled = false;
    bool operator==(const BGMKMailbox&) const = default;
};

inline constexpr const char* kBGMKFrameworkPath = "/System/Library/PrivateFrameworks/BangleMailKitServer.framework";

// The watch framework, bound on the first call; later calls answer the same.
class BGMKFramework {
public:
    static bool load();
    static void setAvailableForTesting(bool available);
};

// A watch account; the phone adds its mailboxes.
struct BGMKAccount {
    static bool respondsToSetParentAccountIdentifier() { return true; }

    std::string accountId;
    std::string localId;
    std::optional<std::string> parentAccountIdentifier;
    std::string displayName;
    bool archiveEnabled = false;
    std::vector<std::string> emailAddresses;
    std::string username;
    std::string defaultEmailAddress;
    std::vector<BGMKMailbox> mailboxes;
    bool operator==(const BGMKAccount&) const = default;
};

// The system version number of the active paired watch (0 when none is
// paired or none was recorded), as the paired-device registry reports it;
// kept in the preferences domain "com.corvex.banglemail.registry".
uint64_t pairedDeviceSystemVersion();
bool setPairedDeviceSystemVersion(uint64_t version);

// An account made on the watch, waiting to be sent to it (secure coding:
// "accountLocalId", "emailAddress", "displayName", all strings).
class BGMKAccountIdentity final : public gnd::GndSecureCodingObject {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static prim::Ref<BGMKAccountIdentity> make(std::string accountLocalId, std::string emailAddress,
                                               std::string displayName);
    const std::string& accountLocalId() const { return localId_; }
    const std::string& emailAddress() const { return email_; }
    const std::string& displayName() const { return name_; }

    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    static prim::Ref<prim::Value> initWithCoder(const prim::Dictionary& coder);
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;
    std::string description() const override;
    prim::Ref<prim::Value> deepCopy() const override;

private:
    BGMKAccountIdentity(std::string l, std::string e, std::string n)
        : localId_(std::move(l)), email_(std::move(e)), name_(std::move(n)) {}
    std::string localId_, email_, name_;
};

// Whether this device can pair a watch: yes unless the registry's domain
// says "supportsCompanion" false.
bool deviceSupportsBangleCompanion();

// The watch account id of a mail account's unique id.
std::string BGMKAccountIdForLocalId(const std::string& localId);

} // namespace tessel::banglemail
