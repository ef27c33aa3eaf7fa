// The Message library: mailboxes, message records and messages of the mail
// engine, kept in one SQLite database under the mail data directory, with the
// message files beside it (MFMailDirectory).
//
// Objects are plain C++ classes held by std::shared_ptr. The library is
// thread-safe: one connection behind a mutex. Observers run on the thread
// that made the change, after the library's lock is released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

struct sqlite3;

namespace tessel::mail {

class MFMailMessageLibrary;
class MFMailMessageStore;
class MFMailMessage;
class MFLibraryMessage;
class MFMessageInfo;
class MFMessageCriterion;
class MFMailboxUid;

inline constexpr const char* kMFMessageLibraryErrorDomain = "com.corvex.mail.library";
enum MFMessageLibraryError : int64_t {
    kMFLibraryErrorDatabase = 1,     // SQLite failed or the schema is newer than ours
    kMFLibraryErrorNotFound = 2,     // no such message or mailbox
    kMFLibraryErrorInvalid = 3,      // a bad argument (empty data, unknown mailbox)
    kMFLibraryErrorFile = 4,         // a message file could not be written or read
};

// A value bound into a library statement.
using MFSQLValue = std::variant<int64_t, std::string, std::vector<uint8_t>, std::nullptr_t>;

// The largest signed 64-bit value: "not found" / "unknown" of counts and indexes.
inline constexpr uint64_t kMFNotFound = 0x7fffffffffffffffULL;

// ---------------------------------------------------------------------------
// Message flags (MFMailMessage messageFlags, 64 bits).
enum MFMessageFlag : uint64_t {
    kMFMessageFlagRead = 1ULL << 0,
    kMFMessageFlagDeleted = 1ULL << 1,
    kMFMessageFlagAnswered = 1ULL << 2,
    kMFMessageFlagFlagged = 1ULL << 4,
    kMFMessageFlagDraft = 1ULL << 6,
    // Stored because a server search found it, not by a fetch of its mailbox.
    kMFMessageFlagServerSearchResult = 1ULL << 7,
    kMFMessageFlagForwarded = 1ULL << 8,
    kMFMessageFlagHasAttachments = 1ULL << 10,
    kMFMessageFlagSenderIsVIP = 1ULL << 24,
    kMFMessageFlagJournaled = 1ULL << 32, // a local change not yet on the server
    kMFMessageFlagBeingDelivered = 1ULL << 37,   // an outbox message a delivery is sending now
    kMFMessageFlagQueuedForDelivery = 1ULL << 38, // an outbox message waiting to be sent
    kMFMessageFlagToMe = 1ULL << 39, // a To recipient is one of the user's addresses
    kMFMessageFlagCcMe = 1ULL << 40, // a Cc recipient is one of the user's addresses
};

// Keys of a flags dictionary (a change: key -> new value) and of the changed
// flags of a flag-change notification.
inline constexpr const char* MessageIsRead = "MessageIsRead";
inline constexpr const char* MessageIsDeleted = "MessageIsDeleted";
inline constexpr const char* MessageIsAnswered = "MessageIsAnswered";
inline constexpr const char* MessageIsFlagged = "MessageIsFlagged";
inline constexpr const char* MessageIsDraft = "MessageIsDraft";
inline constexpr const char* MessageIsForwarded = "MessageIsForwarded";
inline constexpr const char* MessageIsJournaled = "MessageIsJournaled";
inline constexpr const char* MessageIsBeingDelivered = "MessageIsBeingDelivered";
inline constexpr const char* MessageQueuedForDelivery = "MessageQueuedForDelivery";
// For criteria only: a server-search result (kMFMessageFlagServerSearchResult).
// No flag change sets or clears it.
inline constexpr const char* MessageIsServerSearchResult = "MessageIsServerSearchResult";
inline constexpr const char* MFMessageNumberOfAttachmentsChanged = "MFMessageNumberOfAttachmentsChanged";
using MFFlagsDictionary = std::map<std::string, bool>;

// The flags after applying a change dictionary; unknown keys change nothing.
uint64_t MFMessageFlagsByApplyingDictionary(uint64_t flags, const MFFlagsDictionary& change);

// Conversation flags (MFMailMessage conversationFlags).
enum MFConversationFlag : uint64_t {
    kMFConversationFlagNotify = 1,
    kMFConversationFlagMute = 2,
};

// ---------------------------------------------------------------------------
// Mailbox types as the application uses them.
enum MFMailboxType : int {
    kMFMailboxTypeOrdinary = 0,
    kMFMailboxTypeJunk = 1,
    kMFMailboxTypeArchive = 2,
    kMFMailboxTypeTrash = 3,
    kMFMailboxTypeSent = 4,
    kMFMailboxTypeDrafts = 5,
    kMFMailboxTypeOutbox = 6,
    kMFMailboxTypeInbox = 7,
    // An account's root: the top of its hierarchy, never a server folder.
    kMFMailboxTypeRoot = 8,
};

// A mailbox of the library: one row of the mailboxes table. Identity is the
// library's mailbox ID; the URL is "<account>/<path>" under the scheme the
// library gives it.
class MFMailboxUid {
public:
    MFMailboxUid(uint32_t mailboxID, std::string accountIdentifier, std::string path, int type);

    uint32_t mailboxID() const { return mailboxID_; }
    const std::string& accountIdentifier() const { return account_; }
    // Server path, hierarchy separated by '/'.
    const std::string& path() const { return path_; }
    // Last path component.
    std::string name() const;
    // A name for the user: the special name of its type, else its name.
    std::string displayName() const;
    // The path below `ancestor` ('/' separated); the whole path when the
    // ancestor is none, a root, or not above this mailbox; empty for itself.
    std::string pathRelativeToMailbox(const MFMailboxUid* ancestor) const;
    // The same with this mailbox's own display name as the last component.
    std::string pathRelativeToMailboxForDisplay(const MFMailboxUid* ancestor) const;
    int type() const { return type_; }
    // "x-corvex-mailbox://<account, escaped>/<path, escaped>".
    std::string URLString() const;

    bool isOutgoingMailboxUid() const { return isOutgoingMailboxType(type_); }
    // Whether the mailbox holds messages (an account's root holds none).
    bool isStore() const { return type_ != kMFMailboxTypeRoot; }
    bool isEqual(const MFMailboxUid& other) const { return mailboxID_ == other.mailboxID_; }

    static bool isDraftsMailboxType(int type) { return type == kMFMailboxTypeDrafts || type == 105; }
    // Mailboxes of messages waiting to go out (the outbox, local or not).
    static bool isOutgoingMailboxType(int type) { return type == kMFMailboxTypeOutbox || type == 106; }
    // Mailboxes of sent messages (the account's or the local one).
    static bool isSentMailboxType(int type) { return type == kMFMailboxTypeSent || type == 104; }
    // "Inbox", "Junk", "Archive", "Trash", "Sent", "Drafts", "Outbox"; empty for others.
    static std::string specialNameForType(int type);

private:
    uint32_t mailboxID_;
    std::string account_;
    std::string path_;
    int type_;
};
using MFMailboxUidRef = std::shared_ptr<MFMailboxUid>;

// The server path of a mailbox named `name` under `parent`; at the top level
// when the parent is none or an account's root (whose path is empty).
std::string MFChildMailboxPath(const MFMailboxUid* parent, std::string_view name);

// ---------------------------------------------------------------------------
// A message record: the small, copyable summary of one message the lists sort
// and filter. Setters change only this record, never the library.
class MFMessageInfo {
public:
    MFMessageInfo() = default;

    uint32_t uid() const { return uid_; } // the library ID when uidIsLibraryID()
    bool uidIsLibraryID() const { return uidIsLibraryID_; }
    uint32_t mailboxID() const { return mailboxID_; }
    int64_t conversationHash() const { return conversationHash_; }
    int64_t messageIDHash() const { return messageIDHash_; }
    uint32_t dateReceivedInterval() const { return dateReceived_; }
    uint32_t dateSentInterval() const { return dateSent_; }
    bool read() const { return read_; }
    bool flagged() const { return flagged_; }
    bool deleted() const { return deleted_; }
    bool isVIP() const { return vip_; }
    bool isKnownToHaveAttachments() const { return attachments_; }
    uint64_t generationNumber() const { return generation_; }

    void setUid(uint32_t uid, bool isLibraryID) { uid_ = uid; uidIsLibraryID_ = isLibraryID; }
    void setMailboxID(uint32_t id) { mailboxID_ = id; }
    void setConversationHash(int64_t hash) { conversationHash_ = hash; }
    void setMessageIDHash(int64_t hash) { messageIDHash_ = hash; }
    void setDateReceivedInterval(uint32_t t) { dateReceived_ = t; }
    void setDateSentInterval(uint32_t t) { dateSent_ = t; }
    void setRead(bool v) { read_ = v; }
    void setFlagged(bool v) { flagged_ = v; }
    void setDeleted(bool v) { deleted_ = v; }
    void setIsVIP(bool v) { vip_ = v; }
    void setKnownToHaveAttachments(bool v) { attachments_ = v; }
    void setGenerationNumber(uint64_t g) { generation_ = g; }

    // Same message in the same mailbox (library ID and mailbox).
    bool isEqual(const MFMessageInfo& other) const {
        return uid_ == other.uid_ && uidIsLibraryID_ == other.uidIsLibraryID_ && mailboxID_ == other.mailboxID_;
    }
    std::string description() const;

    // A process-wide increasing number; every draw is larger than the last.
    static uint64_t newGenerationNumber();

private:
    uint32_t uid_ = 0;
    bool uidIsLibraryID_ = false;
    uint32_t mailboxID_ = 0;
    int64_t conversationHash_ = 0;
    int64_t messageIDHash_ = 0;
    uint32_t dateReceived_ = 0;
    uint32_t dateSent_ = 0;
    bool read_ = false;
    bool flagged_ = false;
    bool deleted_ = false;
    bool vip_ = false;
    bool attachments_ = false;
    uint64_t generation_ = 0;
};
using MFMessageInfoRef = std::shared_ptr<MFMessageInfo>;

// The standard order of records: newer received first, then larger library
// ID first. Returns -1, 0 or 1 as the first sorts before, with or after.
// Inline, so that the record sets' sorts and searches can inline it.
inline int MessageInfoComparator(const MFMessageInfo& a, const MFMessageInfo& b) {
    if (a.dateReceivedInterval() != b.dateReceivedInterval())
        return a.dateReceivedInterval() > b.dateReceivedInterval() ? -1 : 1;
    if (a.uid() != b.uid()) return a.uid() > b.uid() ? -1 : 1;
    if (a.mailboxID() != b.mailboxID()) return a.mailboxID() < b.mailboxID() ? -1 : 1;
    return 0;
}
// The same by date sent (sent mailboxes).
int MessageInfoSentDateComparator(const MFMessageInfo& a, const MFMessageInfo& b);
using MFMessageInfoComparator = std::function<int(const MFMessageInfo&, const MFMessageInfo&)>;

// 64-bit hash of a Message-ID (angle brackets and case of the domain do not
// matter); never 0.
int64_t MFMessageIDHash(std::string_view messageID);

// ---------------------------------------------------------------------------
// Criteria. The codes are the ones callers write by number: 1 header
// (criterionIdentifier names it), 9 any recipient, 11 date received, 22
// mailbox (expression: its URL), 23 library IDs, 24 compound, 26 message
// flag, 32 free text, 33 conversations, 34 sender, 35 external ID, 38 To
// and 39 Cc recipients; qualifiers 0 contains, 3 equal to (any listed), 5
// before and 6 on or after. The other codes are this engine's own.
enum MFCriterionType : int {
    kMFCriterionTypeHeader = 1,            // criterionIdentifier = header name
    kMFCriterionTypeAnyAddress = 3,        // the sender or any recipient
    kMFCriterionTypeSubject = 7,
    kMFCriterionTypeAnyRecipient = 9,      // a To or Cc recipient
    kMFCriterionTypeDateReceived = 11,     // expression: seconds since 1970 ("%f" or whole)
    kMFCriterionTypeHasAttachments = 12,
    kMFCriterionTypeToMe = 13,
    kMFCriterionTypeCcMe = 14,
    kMFCriterionTypeIncludesMe = 15,
    kMFCriterionTypeConversationFlags = 16,// expression: a conversation flag bit
    kMFCriterionTypeVIPSender = 17,
    kMFCriterionTypeAccount = 18,          // expression: the account's identifier
    kMFCriterionTypeNot = 21,
    kMFCriterionTypeMailbox = 22,          // expression: mailbox URL
    kMFCriterionTypeLibraryID = 23,        // libraryIdentifiers, or expression of IDs
    kMFCriterionTypeCompound = 24,
    kMFCriterionTypeFlag = 26,             // criterionIdentifier: a flag key, expression "1"/"0"
    kMFCriterionTypeFreeText = 32,         // subject, addresses and body (the library's text index)
    kMFCriterionTypeConversationID = 33,   // expression: comma-separated decimal hashes
    kMFCriterionTypeFrom = 34,             // the sender
    kMFCriterionTypeExternalID = 35,       // expression: the server's remote ID
    kMFCriterionTypeMailboxID = 36,        // expression: decimal mailbox ID
    kMFCriterionTypeTo = 38,
    kMFCriterionTypeCc = 39,
};

enum MFCriterionQualifier : int {
    kMFCriterionQualifierContains = 0,
    kMFCriterionQualifierDoesNotContain = 2,
    kMFCriterionQualifierIsEqualTo = 3,
    kMFCriterionQualifierBeginsWith = 4,
    kMFCriterionQualifierIsLessThan = 5,           // dates: received before
    kMFCriterionQualifierIsGreaterThanOrEqual = 6, // dates: received on or after
    kMFCriterionQualifierIsGreaterThan = 7,
    kMFCriterionQualifierEndsWith = 8,
};

// The vocabulary of a stored criterion ("CriterionCodes" of its stored
// dictionary). Criteria stored before the codes above (version 1, no key)
// used 4, 5, 6 for sender, To and Cc, 8 for dates, 9 for mailboxes, 10 for
// flags, 11 for VIP senders, 20 for compounds, and qualifiers 1 contains,
// 5 ends with, 6 less than; reading them back translates them.
inline constexpr int kMFCriterionStoredCodesVersion = 2;

// The MIME library's header-name constant for Message-ID criteria.
inline constexpr const char* H_MESSAGE_ID = "message-id";
inline constexpr const char* H_SUBJECT = "subject";

class MFMessageCriterion;
using MFMessageCriterionRef = std::shared_ptr<const MFMessageCriterion>;

class MFMessageCriterion {
public:
    MFMessageCriterion() = default;
    MFMessageCriterion(int type, int qualifier, std::string expression, std::string identifier = {});

    int criterionType() const { return type_; }
    int qualifier() const { return qualifier_; }
    const std::string& expression() const { return expression_; }
    const std::string& criterionIdentifier() const { return identifier_; }
    const std::vector<uint32_t>& libraryIdentifiers() const { return libraryIDs_; }
    const std::vector<MFMessageCriterionRef>& criteria() const { return criteria_; }
    bool allCriteriaMustBeSatisfied() const { return all_; }
    const std::string& name() const { return name_; }
    // Whether messages of the same conversations in other mailboxes belong
    // with the matches (smart mailboxes turn it on while the list threads).
    bool includesRelatedMessages() const { return includesRelated_; }
    void setIncludesRelatedMessages(bool include) { includesRelated_ = include; }

    void setCriterionType(int type) { type_ = type; }
    void setQualifier(int q) { qualifier_ = q; }
    void setExpression(std::string e) { expression_ = std::move(e); }
    void setCriterionIdentifier(std::string id) { identifier_ = std::move(id); }
    void setLibraryIdentifiers(std::vector<uint32_t> ids) { libraryIDs_ = std::move(ids); }
    void setName(std::string name) { name_ = std::move(name); }

    bool hasCriterionOfType(int type) const;
    bool isEquivalentToCriterion(const MFMessageCriterion& other) const;
    bool isEqual(const MFMessageCriterion& other) const { return isEquivalentToCriterion(other); }
    std::string description() const;
    // A VIP-sender leaf.
    bool isVIPCriterion() const;
    // Whether the on-device index can answer it: free text, subject and
    // address leaves, mailboxes, and compounds made only of those.
    bool isFullTextSearchableCriterion() const;
    // The index query string of a full-text searchable criterion; none for
    // any other. Its text is quoted, so it never changes the query's form.
    std::optional<std::string> seekwellQueryString() const;

    // In memory, against one message (what the SQL query would say of it).
    bool doesMessageSatisfyCriterion(const MFLibraryMessage& message) const;

    // Builders.
    static MFMessageCriterionRef criterionForMailbox(const MFMailboxUid& mailbox);
    // Messages of every mailbox of the account (by its identifier).
    static MFMessageCriterionRef criterionForAccount(std::string_view accountIdentifier);
    // Text found anywhere in the message: subject, addresses or body.
    static MFMessageCriterionRef freeTextCriterion(std::string text);
    static MFMessageCriterionRef criterionForLibraryID(std::string_view decimalID);
    static MFMessageCriterionRef criterionForLibraryIDs(std::vector<uint32_t> ids);
    static MFMessageCriterionRef criterionForConversationIDs(const std::vector<int64_t>& hashes);
    static MFMessageCriterionRef flaggedMessageCriterion();
    static MFMessageCriterionRef unreadMessageCriterion();
    static MFMessageCriterionRef readMessageCriterion();
    static MFMessageCriterionRef hasAttachmentsCriterion();
    static MFMessageCriterionRef VIPSenderMessageCriterion();
    static MFMessageCriterionRef toMeCriterion();
    static MFMessageCriterionRef ccMeCriterion();
    static MFMessageCriterionRef includesMeCriterion(); // to or cc me
    static MFMessageCriterionRef messageIsJournaledCriterion(bool journaled);
    static MFMessageCriterionRef messageIsDeletedCriterion(bool deleted);
    static MFMessageCriterionRef messageIsServerSearchResultCriterion(bool isResult);
    static MFMessageCriterionRef mutedConversationCriterion();
    static MFMessageCriterionRef notifiedConversationCriterion();
    // Received in [from, to): seconds since 1970 (on or after `from`, 11/6,
    // and before `to`, 11/5); an absent end is open.
    static MFMessageCriterionRef dateReceivedCriterion(std::optional<int64_t> from, std::optional<int64_t> to);
    static MFMessageCriterionRef andCompoundCriterionWithCriteria(std::vector<MFMessageCriterionRef> criteria);
    static MFMessageCriterionRef orCompoundCriterionWithCriteria(std::vector<MFMessageCriterionRef> criteria);
    static MFMessageCriterionRef notCriterionWithCriterion(MFMessageCriterionRef criterion);

    // The stored form: one dictionary per criterion (for property lists),
    // marked with the codes it uses; reading back skips entries that are
    // not criteria and translates those stored with the earlier codes.
    static prim::Ref<prim::Array> defaultsArrayFromCriteria(const std::vector<MFMessageCriterionRef>& criteria);
    static std::vector<MFMessageCriterionRef> criteriaFromDefaultsArray(const prim::Array& array);

private:
    static MFMessageCriterionRef readStored(const prim::Dictionary& d, int depth, int64_t codes);
    int type_ = 0;
    int qualifier_ = kMFCriterionQualifierIsEqualTo;
    std::string expression_;
    std::string identifier_;
    std::vector<uint32_t> libraryIDs_;
    std::vector<MFMessageCriterionRef> criteria_;
    bool all_ = true;
    std::string name_;
    bool includesRelated_ = false;
};

// ---------------------------------------------------------------------------
// An address as it stands in a header, and its plain form.
struct MFAddress {
    std::string displayName;
    std::string address; // lower-cased addr-spec
    std::string formatted() const;
};

// "name <email>", with the name in quotes (and its quotes and backslashes
// escaped) when `useQuotes` is set and it holds anything but letters,
// digits, spaces and the characters an RFC 5322 atom allows; line breaks
// and other control characters in the name become spaces. Only the
// address without a name.
std::string MFFormattedAddressWithName(const std::string& name, const std::string& email, bool useQuotes);

// The longest body text the free-text index keeps of one message.
inline constexpr size_t kMFSearchableBodyTextLimit = 256 * 1024;

// A message. MFLibraryMessage is one stored in the library.
class MFMailMessage : public std::enable_shared_from_this<MFMailMessage> {
public:
    virtual ~MFMailMessage() = default;

    // A message that is not in any library, from its RFC 822 bytes; none when
    // the bytes are empty.
    static std::shared_ptr<MFMailMessage> messageWithRFC822Data(std::vector<uint8_t> data);

    virtual MFMessageInfoRef copyMessageInfo() const;
    int64_t conversationID() const { return conversationID_; }
    void setConversationID(int64_t id) { conversationID_ = id; }
    const std::string& remoteID() const { return remoteID_; }
    virtual MFMailboxUidRef mailbox() const { return nullptr; }
    uint64_t messageFlags() const { return flags_; }
    uint64_t conversationFlags() const { return conversationFlags_; }
    const std::string& subject() const { return subject_; }
    const std::string& messageID() const { return messageID_; }
    int64_t messageIDHash() const { return messageIDHash_; }
    int64_t dateReceived() const { return dateReceived_; } // seconds since 1970
    int64_t dateSent() const { return dateSent_; }
    const std::vector<MFAddress>& senders() const { return from_; }
    std::optional<MFAddress> firstSender() const;
    const std::vector<MFAddress>& to() const { return to_; }
    const std::vector<MFAddress>& cc() const { return cc_; }
    // Header name (lower case) -> decoded values, in order; none when the
    // headers are not at hand. The pointer stays valid as long as the
    // message: headers once at hand are never replaced.
    virtual const std::multimap<std::string, std::string>* headersIfAvailable() const;
    // The whole RFC 822 bytes; empty when not available.
    virtual std::vector<uint8_t> messageData() const { return data_; }
    // Drops a downloaded copy of the body so that the next load fetches it
    // again. The library keeps whole messages as their only copy, and a
    // message made from bytes has nothing to fetch them from, so there is
    // no separate download to drop: dropping them would lose the message.
    virtual void deleteBodyData() {}

    // Fills the fields from RFC 822 bytes (MIME through GMime). With
    // `bodyText`, also gives the body's text as the free-text index keeps
    // it (plain text, else the visible text of HTML; at most
    // kMFSearchableBodyTextLimit bytes).
    void loadFromRFC822(const std::vector<uint8_t>& data, bool keepData, std::string* bodyText = nullptr);
    void setMessageFlags(uint64_t flags) { flags_ = flags; }
    void setConversationFlags(uint64_t flags) { conversationFlags_ = flags; }
    void setRemoteID(std::string id) { remoteID_ = std::move(id); }
    void setDateReceived(int64_t t) { dateReceived_ = t; }
    // The first lines of the body as the lists show them; none until a body
    // loader has read the body. Main thread.
    const std::optional<std::string>& summary() const { return summary_; }
    void setSummary(std::optional<std::string> summary) { summary_ = std::move(summary); }
    // Copies what changes while a message is shown (flags and summary) from
    // another copy of it.
    void setMutableInfoFromMessage(const MFMailMessage& other) {
        flags_ = other.flags_;
        conversationFlags_ = other.conversationFlags_;
        if (other.summary_) summary_ = other.summary_;
    }

protected:
    int64_t conversationID_ = 0;
    std::string remoteID_;
    uint64_t flags_ = 0;
    uint64_t conversationFlags_ = 0;
    std::string subject_;
    std::string messageID_;
    int64_t messageIDHash_ = 0;
    int64_t dateReceived_ = 0;
    int64_t dateSent_ = 0;
    std::vector<MFAddress> from_, to_, cc_;
    std::vector<std::string> references_; // References then In-Reply-To
    // Of a stored message, read from its file on first use.
    mutable std::optional<std::multimap<std::string, std::string>> headers_;
    std::vector<uint8_t> data_;
    bool hasAttachments_ = false;
    std::optional<std::string> summary_;
    friend class MFMailMessageLibrary;
};
using MFMailMessageRef = std::shared_ptr<MFMailMessage>;

class MFLibraryMessage : public MFMailMessage {
public:
    uint32_t libraryID() const { return libraryID_; }
    uint32_t mailboxID() const { return mailboxID_; }
    MFMailboxUidRef mailbox() const override;
    MFMessageInfoRef copyMessageInfo() const override;
    std::vector<uint8_t> messageData() const override; // read from the message file
    // The header block of the message file, which is stored even while the
    // body is not; read once, from any thread. None when the file cannot be
    // read.
    const std::multimap<std::string, std::string>* headersIfAvailable() const override;
    std::shared_ptr<MFMailMessageLibrary> library() const { return library_.lock(); }
    bool hasAttachments() const { return hasAttachments_; }

    // Whether the whole message is stored (false: only its header block,
    // until the body is downloaded).
    bool isMessageContentsLocallyAvailable() const;

    // Per-message metadata values (for example "deliveryInfo"), stored bytes.
    std::optional<std::vector<uint8_t>> metadataValueForKey(std::string_view key) const;
    bool setMetadataValueForKey(std::string_view key, const std::vector<uint8_t>* value);

private:
    uint32_t libraryID_ = 0;
    uint32_t mailboxID_ = 0;
    std::weak_ptr<MFMailMessageLibrary> library_;
    friend class MFMailMessageLibrary;
};
using MFLibraryMessageRef = std::shared_ptr<MFLibraryMessage>;

// ---------------------------------------------------------------------------
// Notifications of the library and its stores.
inline constexpr const char* MailMessageStoreMessageFlagsChanged = "MailMessageStoreMessageFlagsChanged";
inline constexpr const char* MailMessageStoreMessagesAdded = "MailMessageStoreMessagesAdded";
inline constexpr const char* MailMessageStoreMessagesWillBeCompacted = "MailMessageStoreMessagesWillBeCompacted";
inline constexpr const char* MailMessageStoreMessagesCompacted = "MailMessageStoreMessagesCompacted";
inline constexpr const char* StoreServerCountChanged = "StoreServerCountChanged";
inline constexpr const char* MailMessageLibraryConversationHasMerged = "MailMessageLibraryConversationHasMerged";
inline constexpr const char* MailMessageLibraryConversationFlagsChanged = "MailMessageLibraryConversationFlagsChanged";
// A mailbox's status counts changed (adjusted, set or dropped by a sync).
inline constexpr const char* MailboxUserInfoDidChange = "MailboxUserInfoDidChange";
// Availability and reconciliation of the library (posted by whoever guards
// protected data and reconciles accounts; the library only names them).
inline constexpr const char* MailMessageLibraryWillBecomeUnavailable = "MailMessageLibraryWillBecomeUnavailable";
inline constexpr const char* MailMessageLibraryDidBecomeAvailable = "MailMessageLibraryDidBecomeAvailable";
inline constexpr const char* MailMessageLibraryDidFinishReconciliation = "MailMessageLibraryDidFinishReconciliation";
inline constexpr const char* MailMessageLibraryDidFinishReconciliationOfMailbox =
    "MailMessageLibraryDidFinishReconciliationOfMailbox";
// User-info keys, for callers that turn a notification into a dictionary.
inline constexpr const char* MailMessageStoreMessageKey = "MailMessageStoreMessageKey";
inline constexpr const char* MailMessageStoreChangedFlagsKey = "MailMessageStoreChangedFlagsKey";
inline constexpr const char* MailMessageStoreEarliestPreviousReceivedDate =
    "MailMessageStoreEarliestPreviousReceivedDate";
inline constexpr const char* MailMessageLibraryNotificationsConversationIDKey = "ConversationID";
inline constexpr const char* MailMessageLibraryNotificationsOldConversationIDKey = "OldConversationID";

struct MFLibraryNotification {
    std::string name;
    MFMailboxUidRef mailbox;                   // the store's mailbox, when there is one
    std::vector<MFLibraryMessageRef> messages; // MailMessageStoreMessageKey
    MFFlagsDictionary changedFlags;            // MailMessageStoreChangedFlagsKey
    int64_t oldConversationID = 0;             // MailMessageLibraryNotificationsOldConversationIDKey
    int64_t conversationID = 0;                // MailMessageLibraryNotificationsConversationIDKey
    bool fromServer = false;                   // flags set from what the server said, not by the user
    // Of messages added: the oldest date received (seconds since 1970) the
    // mailbox held before them; none when it held nothing
    // (MailMessageStoreEarliestPreviousReceivedDate).
    std::optional<int64_t> earliestPreviousReceivedDate;
};
using MFLibraryObserver = std::function<void(const MFLibraryNotification&)>;

// What the library tells its middleware about messages.
class MFMailMessageLibraryMiddleware {
public:
    virtual ~MFMailMessageLibraryMiddleware() = default;
    virtual void libraryWillAddMessage(MFMailMessageLibrary&, const MFMailMessage&) {}
    virtual void libraryDidAddMessages(MFMailMessageLibrary&, const std::vector<MFLibraryMessageRef>&) {}
};

// One message to add: the bytes as the server gave them and what the server
// says of them.
struct MFMessageImport {
    std::vector<uint8_t> rfc822;
    std::string remoteID;
    uint64_t flags = 0;
    std::optional<int64_t> dateReceived; // default: the Date header, else serverDate, else now
    // When the server received it (IMAP INTERNALDATE): the date of a message
    // without a Date header that can be read. (Initialized, so that brace
    // lists that end before it stay warning-free.)
    std::optional<int64_t> serverDate = std::nullopt;
    // `rfc822` is the header block only: the body is downloaded when first
    // asked for (MFMailMessageLibrary::downloadBodyForMessage).
    bool withoutBody = false;
};

// The metadata key marking a message stored without its body.
inline constexpr const char* kMFMessageMetadataBodyNotDownloaded = "bodyNotDownloaded";
class MFLibraryMessage;
// Fetches a message's whole bytes from its account's server and hands them
// to setFullDataForMessage.
using MFBodyDownloader = std::function<prim::Result<void>(const MFLibraryMessage& message)>;

enum class MFSortOrder { DateReceivedDescending, DateReceivedAscending, DateSentDescending };

// Takes the messages of a library search as the library finds them.
class MFMessageConsumer {
public:
    virtual ~MFMessageConsumer() = default;
    // One delivery, newest first; called on the searching thread.
    virtual void newMessagesAvailable(const std::vector<MFLibraryMessageRef>& messages) = 0;
    // Asked between deliveries: YES stops the search.
    virtual bool shouldCancel() const { return false; }
};

// What a server search of one mailbox found: the remote IDs of its matches
// by mailbox, newest first, and where a further page starts.
class MFMessageStoreSearchResult {
public:
    MFMessageStoreSearchResult(std::vector<std::pair<MFMailboxUidRef, std::vector<std::string>>> remoteIDs,
                               std::optional<int64_t> continueOffset)
        : remoteIDs_(std::move(remoteIDs)), continueOffset_(continueOffset) {}

    // The number of matches in this page.
    uint64_t count() const;
    // The received date (seconds since 1970) before which the next page
    // starts; none when the server has no more.
    const std::optional<int64_t>& continueOffset() const { return continueOffset_; }
    void enumerateMailboxesAndRemoteIDsUsingBlock(
        const std::function<void(const MFMailboxUidRef& mailbox, const std::vector<std::string>& remoteIDs)>& block) const;

private:
    std::vector<std::pair<MFMailboxUidRef, std::vector<std::string>>> remoteIDs_;
    std::optional<int64_t> continueOffset_;
};
using MFMessageStoreSearchResultRef = std::shared_ptr<const MFMessageStoreSearchResult>;

// Where a safe launch puts the library it set aside, in the library's directory.
inline constexpr const char* kMFPreviousLibraryDirectoryName = "Previous Library";

class MFMailMessageLibrary : public std::enable_shared_from_this<MFMailMessageLibrary> {
public:
    // 2: messages.deleted (kept from the flags by triggers) and the index of
    // a mailbox's listed messages by date. 3: message_text, the free-text
    // index of subjects, addresses and bodies (SQLite FTS5, trigram
    // tokenizer), filled from the stored messages when an older library is
    // moved on. 4: flag_journal, the local flag changes a server has yet to
    // acknowledge. Older libraries are moved on when opened.
    static constexpr int kSchemaVersion = 4;

    // The library of the mail data directory, opened on first use.
    static std::shared_ptr<MFMailMessageLibrary> defaultInstance();
    // A library in `directory` (database "Envelope Index", messages in "Messages").
    static prim::Result<std::shared_ptr<MFMailMessageLibrary>> open(const std::filesystem::path& directory);
    ~MFMailMessageLibrary();
    MFMailMessageLibrary(const MFMailMessageLibrary&) = delete;
    MFMailMessageLibrary& operator=(const MFMailMessageLibrary&) = delete;

    const std::filesystem::path& directory() const { return directory_; }

    // The application's suspension and memory. Before it suspends, the
    // write-ahead log is copied into the database and cut to nothing, so
    // that a suspended process (which may be ended unasked) leaves the
    // whole library in one file. Resuming needs nothing undone.
    void applicationWillSuspend();
    void applicationWillResume() {}
    // On a memory warning: the connection lets go of what it keeps between
    // uses (prepared statements, cached pages); they come back on use.
    void closeDatabaseConnections();
    // The bytes of pages the connection caches now.
    int64_t databaseCacheBytesInUse();
    // A safe launch starts from an empty library: the database is closed,
    // moved aside together with the message files it lists (the folder
    // kMFPreviousLibraryDirectoryName of the library's directory, replacing
    // an older one) or, when it cannot be moved, removed, and an empty one
    // is opened in its place. Observers, middleware and registrations stay.
    // Fails (domain kMFMessageLibraryErrorDomain) when the old database can
    // be neither moved nor removed (it is opened again as it was) or the
    // new one cannot be opened (the library then answers nothing).
    prim::Result<void> renameOrRemoveDatabase();

    // ---- Local flag changes on their way to a server (the journal) ----
    // A change of a message's server-known flags made here, not one its
    // server reported, is written to the journal in the change's own
    // transaction when the message's account has a replayer: there it stays
    // until the account acknowledges that the server has it, so a change
    // survives a restart whatever became of the account's queue.
    struct JournaledFlagChange {
        uint32_t libraryID = 0;
        uint64_t added = 0;   // the flag bits set
        uint64_t removed = 0; // and cleared
    };
    using FlagJournalReplayer = std::function<void(const std::vector<JournaledFlagChange>&)>;
    // Process-wide, by account identifier; null forgets the account's.
    static void setFlagJournalReplayerForAccount(const std::string& accountIdentifier, FlagJournalReplayer replayer);
    // At start-up: every journaled change not yet acknowledged is handed to
    // its account's replayer again (one call per account, oldest message
    // first); changes of an account without a replayer stay journaled.
    void reconcileJournalOnStartup();
    // The server has these bits of these messages: they leave the journal;
    // a later change of a bit the other way stays.
    void acknowledgeJournaledFlagChanges(const std::vector<JournaledFlagChange>& delivered);

    // Mailboxes.
    MFMailboxUidRef mailboxUidForAccountPath(std::string_view account, std::string_view path, int type,
                                             bool create = true);
    MFMailboxUidRef mailboxUidForMailboxID(uint32_t mailboxID);
    MFMailboxUidRef mailboxUidForURL(std::string_view url);
    std::vector<MFMailboxUidRef> allMailboxes();
    std::vector<MFMailboxUidRef> mailboxesForAccount(std::string_view account);
    bool removeMailbox(const MFMailboxUid& mailbox); // and its messages

    // Adding messages (in one transaction; a failure adds none of them).
    prim::Result<std::vector<MFLibraryMessageRef>> addMessages(const std::vector<MFMessageImport>& messages,
                                                               const MFMailboxUid& mailbox);
    // The same for a part of one batch stored over several calls: the
    // boundary the notification gives is `earliestPrevious`, what the
    // mailbox held before the batch began (none: it held nothing).
    prim::Result<std::vector<MFLibraryMessageRef>> addMessagesOfBatch(const std::vector<MFMessageImport>& messages,
                                                                      const MFMailboxUid& mailbox,
                                                                      std::optional<int64_t> earliestPrevious);

    // Messages and records.
    MFLibraryMessageRef messageWithLibraryID(uint32_t libraryID);
    MFLibraryMessageRef messageWithRemoteID(std::string_view remoteID, const MFMailboxUid& mailbox);
    std::vector<MFLibraryMessageRef> messagesWithRemoteIDs(const std::set<std::string>& remoteIDs,
                                                           const MFMailboxUid& mailbox);
    MFLibraryMessageRef messageForMessageID(std::string_view messageID);
    std::vector<MFLibraryMessageRef> messagesMatchingCriterion(const MFMessageCriterion* criterion,
                                                               MFSortOrder order = MFSortOrder::DateReceivedDescending,
                                                               uint64_t offset = 0, uint64_t limit = kMFNotFound);
    // The same, newest first; `options` (what to load eagerly) change nothing here.
    std::vector<MFLibraryMessageRef> messagesMatchingCriterionOptions(const MFMessageCriterion* criterion, uint32_t options) {
        (void)options;
        return messagesMatchingCriterion(criterion);
    }
    std::vector<MFMessageInfoRef> copyMessageInfosMatchingCriterion(const MFMessageCriterion* criterion,
                                                                    MFSortOrder order = MFSortOrder::DateReceivedDescending,
                                                                    uint64_t offset = 0, uint64_t limit = kMFNotFound);
    // Hands every message matching the criterion to the consumer, newest
    // first, in deliveries of at most kConsumerDeliverySize, and returns
    // when all were delivered or the consumer asked to stop. The library's
    // lock is not held while the consumer runs. `options` (what to load
    // eagerly) change nothing here.
    static constexpr uint64_t kConsumerDeliverySize = 128;
    void sendMessagesMatchingCriterionToOptions(const MFMessageCriterion* criterion, MFMessageConsumer& consumer,
                                                uint32_t options);
    std::vector<MFMessageInfoRef> copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
        const MFMessageCriterion* criterion);
    // Sender addresses of a conversation by library ID (at most `limit`).
    std::map<uint32_t, MFAddress> copySendersByLibraryIDForConversation(int64_t conversationID, uint32_t limit);

    // The criterion said of one stored message (the same test as the queries).
    bool messageSatisfiesCriterion(uint32_t libraryID, const MFMessageCriterion& criterion);

    // Counts (deleted messages are never counted).
    uint64_t countMatchingCriterion(const MFMessageCriterion* criterion);
    uint64_t countMessagesMatchingCriterion(const MFMessageCriterion* criterion) { return countMatchingCriterion(criterion); }
    uint64_t unreadCountMatchingCriterion(const MFMessageCriterion* criterion);
    uint64_t nonDeletedCountForMailbox(const MFMailboxUid& mailbox);
    uint64_t unreadCountForMailbox(const MFMailboxUid& mailbox);

    // Status counts: the unread count of a mailbox (by URL string) as its
    // account keeps it for badges. The application moves it with every
    // change it commits or takes back, and sets it after marking a whole
    // mailbox. The records here already change with most of those changes,
    // so only the part of an adjustment that the records did not show since
    // the mailbox's previous adjustment stays pending: statusCountDelta,
    // which counts add to the records' own. A mailbox's first adjustment is
    // taken as shown. A sync of the mailbox by its account drops what is
    // pending. Each call tells observers (MailboxUserInfoDidChange); an
    // unknown mailbox changes nothing.
    void adjustLastSyncStatusCountByForMailbox(int64_t adjustment, std::string_view url);
    void setLastSyncAndMostRecentStatusCountForMailbox(uint64_t count, std::string_view url);
    int64_t statusCountDeltaForMailbox(std::string_view url);
    void resetStatusCountsForMailbox(std::string_view url);
    // Recomputes a mailbox's unread count from its records: what was
    // pending of its status counts is dropped, so the count the account
    // keeps is the records' own again. Answers the count; none for an
    // unknown mailbox. Tells no observer (the caller announces it).
    std::optional<uint64_t> recomputeUnreadCountForMailboxWithURL(std::string_view url);
    // The server's unread count of a mailbox as its account last heard it
    // (kept in memory only); none before.
    void setServerUnreadCountForMailbox(uint32_t mailboxID, uint64_t count);
    std::optional<uint64_t> serverUnreadCountForMailbox(uint32_t mailboxID);
    // How many messages not marked deleted the server holds in a mailbox, as
    // its account last heard it (kept in memory only); kMFNotFound before.
    // A change is told to the mailbox's store observers
    // (StoreServerCountChanged).
    void setServerMessageCountForMailbox(const MFMailboxUidRef& mailbox, uint64_t count);
    uint64_t serverMessageCountForMailbox(uint32_t mailboxID);

    // Flag changes: applies `change` to each message, writes the library,
    // updates the message objects given and tells observers
    // (MailMessageStoreMessageFlagsChanged, one per mailbox) with the
    // messages whose flags really changed.
    bool setFlagsForMessages(const MFFlagsDictionary& change, const std::vector<MFLibraryMessageRef>& messages);
    // Sets the flags to what the server says (no journaling, still notifies).
    // Only the bits an IMAP server keeps are taken from `flags`.
    bool setServerFlagsForMessage(uint64_t flags, const MFLibraryMessageRef& message);

    // Removes messages and their files (MailMessageStoreMessagesWillBeCompacted,
    // then ...Compacted).
    bool compactMessages(const std::vector<MFLibraryMessageRef>& messages);
    // Moves messages to another mailbox: new records there, the old removed.
    std::vector<MFLibraryMessageRef> moveMessages(const std::vector<MFLibraryMessageRef>& messages,
                                                  const MFMailboxUid& destination);
    // Copies (the originals stay unless `deleteOriginals`); returns the new messages.
    std::vector<MFLibraryMessageRef> transferMessages(const std::vector<MFLibraryMessageRef>& messages,
                                                      const MFMailboxUid& destination, bool markAsRead,
                                                      bool deleteOriginals);

    // Conversations table.
    uint64_t conversationFlagsForConversation(int64_t conversationID);
    bool setConversationFlags(uint64_t flags, int64_t conversationID);
    // Every conversation with a flag bit set (mute or notify).
    std::vector<int64_t> conversationIDsWithFlag(uint64_t flag);
    std::vector<std::string> messageIDsForConversation(int64_t conversationID, uint32_t limit);

    // The user's own addresses (to/cc-me criteria) and the VIP senders.
    void setUserAddresses(const std::set<std::string>& addresses);
    // Adds to the user's addresses, keeping those already known.
    void addUserAddresses(const std::set<std::string>& addresses);
    void setVIPSenderAddresses(const std::set<std::string>& addresses);

    // Observers and middleware. Tokens are positive.
    int addObserver(MFLibraryObserver observer);
    void removeObserver(int token);
    void addMiddleware(std::shared_ptr<MFMailMessageLibraryMiddleware> middleware);

    // The store of one mailbox (made on demand, shared while held).
    std::shared_ptr<MFMailMessageStore> storeForMailbox(const MFMailboxUid& mailbox);

    // ---- Bodies not yet downloaded ----
    // The account that downloads the bodies of its messages (one for each
    // account identifier; none: forgets it).
    void setBodyDownloaderForAccount(const std::string& accountIdentifier, MFBodyDownloader downloader);
    // Downloads the body of a message stored without one, through its
    // account; a stored body is kept, never fetched again.
    prim::Result<void> downloadBodyForMessage(const MFLibraryMessage& message);
    // Replaces a message stored without its body by its whole bytes: the
    // file is replaced whole (a reader sees the old or the new one), then
    // the searchable text, the attachment bit and the size follow.
    prim::Result<void> setFullDataForMessage(const MFLibraryMessage& message, const std::vector<uint8_t>& rfc822);

    // ---- Room on the device ----
    // The directory of a mailbox ("<library>/Mailboxes/<mailbox ID>.mbox",
    // mode 0700, made on demand): where the mailbox's own files are kept.
    std::filesystem::path fullPathForMailbox(const MFMailboxUid& mailbox);
    // The bytes of the message files of a mailbox's messages.
    uint64_t messageDataSizeForMailbox(const MFMailboxUid& mailbox);
    // Drops the body and attachments of a stored message, keeping its header
    // block, so that the body downloads again on demand
    // (downloadBodyForMessage). Answers the bytes freed; 0 for a message
    // already without its body, gone, or whose file cannot be rewritten.
    int64_t purgeBodyForMessage(const MFLibraryMessage& message);
    // Stores the message files of a mailbox compressed (PostAid's file
    // compressor); they read as before. The cancel block is asked before
    // each file: true when every file is compressed, false when cancelled,
    // an error when a file could not be compressed (the others stay as
    // they are, each readable).
    prim::Result<bool> compressMessageFilesForMailbox(const MFMailboxUid& mailbox, const std::function<bool()>& shouldCancel);

    // Internal: per-message metadata and message files.
    std::optional<std::vector<uint8_t>> metadataValue(uint32_t libraryID, std::string_view key);
    bool setMetadataValue(uint32_t libraryID, std::string_view key, const std::vector<uint8_t>* value);
    std::vector<uint8_t> messageDataForLibraryID(uint32_t libraryID);

private:
    std::vector<uint8_t> compressedMessageDataForLibraryID(uint32_t libraryID);
    explicit MFMailMessageLibrary(std::filesystem::path directory);
    // Opens the database and the message directory of directory_ and
    // creates or moves on the schema.
    prim::Ref<prim::Error> openDatabase();
    // renameOrRemoveDatabase under the lock; `oldMailboxURLs` gets the
    // mailboxes the old database had.
    prim::Result<void> replaceDatabase(std::vector<std::string>* oldMailboxURLs);
    // Writes the free-text rows of every stored message (moving an older
    // library on; inside its transaction).
    bool fillMessageText();
    prim::Result<std::vector<MFLibraryMessageRef>> addMessagesWithBoundary(
        const std::vector<MFMessageImport>& imports, const MFMailboxUid& mailbox, bool boundaryGiven,
        std::optional<int64_t> earliestPrevious);
    // The steps of an add: parse, store in one transaction, read back,
    // announce.
    struct AddStatements;
    struct AddBatch;
    prim::Ref<prim::Error> parseImports(const std::vector<MFMessageImport>& imports, AddBatch& batch);
    prim::Ref<prim::Error> storeImports(const std::vector<MFMessageImport>& imports, const MFMailboxUid& mailbox,
                                        bool boundaryGiven, AddBatch& batch);
    // False when a statement failed (its error is the database's last).
    bool joinConversation(AddStatements& st, MFMailMessage& p, AddBatch& batch, int64_t* conversation);
    bool insertMessageRows(AddStatements& st, const MFMessageImport& import, size_t i, const MFMailboxUid& mailbox,
                           AddBatch& batch, uint32_t* libraryID);
    std::vector<MFLibraryMessageRef> readBackAdded(AddBatch& batch);
    void announceAdded(const AddBatch& batch, const std::vector<MFLibraryMessageRef>& added,
                       const MFMailboxUid& mailbox);
    // Records a change of the mailbox's unread count for its status counts.
    void noteUnreadCountChangeForMailbox(uint32_t mailboxID);
    void postMailboxUserInfoDidChange(const MFMailboxUidRef& mailbox);
    // `withRecipients` false leaves to and cc empty, for a caller that has them.
    std::vector<MFLibraryMessageRef> queryMessages(const std::string& tail, const std::vector<MFSQLValue>& binds,
                                                   bool withRecipients = true);
    std::vector<MFMessageInfoRef> queryInfos(const std::string& tail, const std::vector<MFSQLValue>& binds);
    std::string pageTail(const MFMessageCriterion* criterion, MFSortOrder order, uint64_t offset, uint64_t limit,
                         std::vector<MFSQLValue>* binds);
    // The library IDs of the messages matching `criterion`, in `order`.
    std::vector<uint32_t> libraryIDsMatchingCriterion(const MFMessageCriterion* criterion, MFSortOrder order);
    // The messages of the IDs [first, last) still listed, in `order`.
    std::vector<MFLibraryMessageRef> listedMessagesWithLibraryIDs(const uint32_t* first, const uint32_t* last,
                                                                  MFSortOrder order);
    bool applyFlags(const std::vector<MFLibraryMessageRef>& messages, const std::function<uint64_t(uint64_t)>& transform,
                    const MFFlagsDictionary& keys, bool fromServer);
    void replaceAddresses(const char* table, const std::set<std::string>& addresses, bool keepExisting = false);
    friend class MFMailMessageStore;
    struct Impl;
    std::filesystem::path directory_;
    std::unique_ptr<Impl> impl_;
};
using MFMailMessageLibraryRef = std::shared_ptr<MFMailMessageLibrary>;

// Option bits of MFMailMessageStore::fetchNumMessagesPreservingUIDOptions.
// Older messages are the only fetch by number this engine makes: a word
// without the bit is refused. The other bits callers pass (0x8 and 0x20 of
// the list's load of older messages) ask for nothing more here: messages
// always come whole, and no fetch compacts the mailbox to its window.
inline constexpr uint32_t kMFFetchOptionOlderMessages = 0x4;

// The messages of one mailbox, for the list sources: counts, records and the
// store notifications of that mailbox only.
class MFMailMessageStore : public std::enable_shared_from_this<MFMailMessageStore> {
public:
    MFMailMessageStore(MFMailMessageLibraryRef library, MFMailboxUidRef mailbox);
    ~MFMailMessageStore();

    const MFMailboxUidRef& mailbox() const { return mailbox_; }
    const MFMailMessageLibraryRef& library() const { return library_; }

    uint64_t nonDeletedCountIncludingServerSearchAndThreadSearch(bool serverSearch, bool threadSearch);
    uint64_t allNonDeletedCountIncludingServerSearchAndThreadSearch(bool serverSearch, bool threadSearch);
    uint64_t unreadCount();
    // kMFNotFound until the account has heard the server's count.
    uint64_t serverMessageCount() const { return library_->serverMessageCountForMailbox(mailbox_->mailboxID()); }
    void setServerMessageCount(uint64_t count) { library_->setServerMessageCountForMailbox(mailbox_, count); }
    // Unread messages the server holds beyond those stored here (outside
    // the fetch window): its last unread count less the stored unread ones.
    uint64_t serverUnreadOnlyOnServerCount() const;

    std::vector<MFMessageInfoRef> copyOfMessageInfosMatchingCriterion(const MFMessageCriterion* criterion);
    std::vector<MFMessageInfoRef> copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
        const MFMessageCriterion* criterion);
    std::vector<MFLibraryMessageRef> copyMessagesWithRemoteIDsOptions(const std::set<std::string>& remoteIDs,
                                                                       uint32_t options);
    MFLibraryMessageRef messageForMessageIDOptions(std::string_view messageID, uint32_t options);
    // Asks the mailbox's account to search its server for messages matching
    // the text and the criterion (server form): at most `limit`, newest
    // first, received before `offset` when one is given. Matches the library
    // lacks are stored, marked kMFMessageFlagServerSearchResult. Without a
    // result the error says why, and is also set on the calling thread's
    // activity monitor.
    MFMessageStoreSearchResultRef storeSearchResultMatchingSearchTextCriterionLimitOffsetError(
        const std::string& searchText, const MFMessageCriterion* criterion, uint32_t limit,
        std::optional<int64_t> offset, prim::Ref<prim::Error>* error);
    // Whether the mailbox's account can search its server.
    bool canFetchSearchResults() const;
    // Asks the mailbox's account for `count` more of the mailbox's server
    // messages: with kMFFetchOptionOlderMessages in `options`, the newest of
    // those older than every stored message. Returns how many were stored;
    // -1 on failure, the error set on the calling thread's activity monitor.
    // No fetch of this engine drops a stored message to keep within its
    // window, so `remoteIDToPreserve` asks for nothing more; a message gone
    // from the server (or a mailbox whose UIDVALIDITY changed) is dropped
    // at this fetch's sync as at every other.
    int64_t fetchNumMessagesPreservingUIDOptions(uint64_t count, const std::optional<std::string>& remoteIDToPreserve,
                                                 uint32_t options);
    // The oldest message of the mailbox (by date received) and its conversation; none / 0 when empty.
    MFLibraryMessageRef oldestKnownMessage();
    int64_t oldestKnownConversation();
    std::map<uint32_t, MFAddress> copySendersByLibraryIDForConversationLimit(int64_t conversationID, uint32_t limit);

    // A stored message's header block (through the blank line) and its body
    // after it; none when the message file is missing. A message stored
    // without its body has its header block only: with `downloadIfNecessary`
    // the body is downloaded first (`didDownload`; a failure is set on the
    // calling thread's activity monitor), otherwise no body is given and
    // `isComplete` is false.
    std::optional<std::vector<uint8_t>> headerDataForMessageDownloadIfNecessary(const MFLibraryMessage& message,
                                                                                bool downloadIfNecessary);
    std::optional<std::vector<uint8_t>> fullBodyDataForMessageAndHeaderDataIfReadilyAvailableIsCompleteDownloadIfNecessaryDidDownload(
        const MFLibraryMessage& message, std::optional<std::vector<uint8_t>>* headerData, bool* isComplete,
        bool downloadIfNecessary, bool* didDownload);

    struct TransferResult {
        std::vector<MFLibraryMessageRef> transferedMessages;
        std::vector<MFLibraryMessageRef> failedMessages;
    };
    TransferResult copyMessagesToMailboxMarkAsReadDeleteOriginalsIsDeletion(
        const std::vector<MFLibraryMessageRef>& messages, const MFMailboxUid& destination, bool markAsRead,
        bool deleteOriginals, bool isDeletion);

    // Store notifications for this mailbox.
    int addObserver(MFLibraryObserver observer);
    void removeObserver(int token);

    // Opening and closing are counted: every user that shows the store
    // opens it and closes it when it lets go, and it stays open while any
    // user holds it open. While open, the library keeps the store, so that
    // every caller asking for the mailbox's store gets this one; the last
    // close lets it go. The store reads nothing ahead, so an asynchronous
    // open is done at once. Opening a store whose mailbox the library no
    // longer lists fails (false), and the store stays closed; a close with
    // no open to match is ignored (false).
    bool openAsynchronously();
    bool openSynchronously();
    bool close();
    bool isOpened() const;
    unsigned openCount() const;

private:
    MFMailMessageLibraryRef library_;
    MFMailboxUidRef mailbox_;
    mutable std::mutex openMutex_;
    unsigned openCount_ = 0;
    std::mutex mutex_;
    std::map<int, int> tokens_; // store token -> library token
    int nextToken_ = 1;
};
using MFMailMessageStoreRef = std::shared_ptr<MFMailMessageStore>;

} // namespace tessel::mail
