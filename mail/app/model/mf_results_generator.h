// Results generators: records of plain values, keyed by the mail services'
// result keys, that the application's services hand to other processes. A
// client names the keys it wants and gets exactly those it can be given.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/cardfile/cardfile.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* PDMailboxResultsKeyDisplayName = "PDMailboxResultsKeyDisplayName";
inline constexpr const char* PDMailboxResultsRelativePath = "PDMailboxResultsRelativePath";
inline constexpr const char* PDMailboxResultsKeyType = "PDMailboxResultsKeyType";
inline constexpr const char* PDMailboxResultsKeyLevel = "PDMailboxResultsKeyLevel";
inline constexpr const char* PDMailboxResultsKeyPushState = "PDMailboxResultsKeyPushState";

// Message result keys, shared with the services' clients.
inline constexpr const char* PDResultsKeyMessageReference = "PDResultsKeyMessageReference";
inline constexpr const char* _PDResultsKeyLocalMessageReference = "_PDResultsKeyLocalMessageReference";
inline constexpr const char* _PDResultsKeyPublisherBulletinID = "_PDResultsKeyPublisherBulletinID";
inline constexpr const char* PDResultsKeyAccountReference = "PDResultsKeyAccountReference";
inline constexpr const char* PDResultsKeyMailboxURL = "PDResultsKeyMailboxURL";
inline constexpr const char* PDResultsKeyMessageIDHash = "PDResultsKeyMessageIDHash";
inline constexpr const char* PDResultsKeyConversationReference = "PDResultsKeyConversationReference";
inline constexpr const char* PDResultsKeySubject = "PDResultsKeySubject";
inline constexpr const char* PDResultsKeyBodySummary = "PDResultsKeyBodySummary";
inline constexpr const char* PDResultsKeySender = "PDResultsKeySender";
inline constexpr const char* PDResultsKeyRecipientBcc = "PDResultsKeyRecipientBcc";
inline constexpr const char* PDResultsKeyRecipientCc = "PDResultsKeyRecipientCc";
inline constexpr const char* PDResultsKeyRecipientTo = "PDResultsKeyRecipientTo";
inline constexpr const char* PDResultsKeyDateSent = "PDResultsKeyDateSent";
inline constexpr const char* PDResultsKeyDateReceived = "PDResultsKeyDateReceived";
inline constexpr const char* PDResultsKeyStatus = "PDResultsKeyStatus";
inline constexpr const char* PDResultsKeyOutgoing = "PDResultsKeyOutgoing";
inline constexpr const char* PDResultsKeyReceivingAddresses = "PDResultsKeyReceivingAddresses";
inline constexpr const char* _PDResultsKeyIsLocalDraft = "_PDResultsKeyIsLocalDraft";
inline constexpr const char* _PDResultsKeyRFC822Data = postdesk::_PDResultsKeyRFC822Data;
inline constexpr const char* _PDResultsKeySuppressionContexts = "_PDResultsKeySuppressionContexts";
inline constexpr const char* _PDResultsKeyBestAlternativePart = "_PDResultsKeyBestAlternativePart";
inline constexpr const char* _PDResultsKeyHeaderData = "_PDResultsKeyHeaderData";
inline constexpr const char* _PDResultsKeyPredictiveModelSummary = "_PDResultsKeyPredictiveModelSummary";
inline constexpr const char* _PDResultsKeyLibraryID = "_PDResultsKeyLibraryID";
inline constexpr const char* _PDResultsKeyMailboxType = "_PDResultsKeyMailboxType";
// "<prefix>[mimeType=image/png]", "<prefix>[utiType=public.image]".
inline constexpr const char* _PDResultsKeyAttachmentsPrefix = "_PDResultsKeyAttachments";
inline constexpr const char* PDAttachmentResultsKeyFilename = "PDAttachmentResultsKeyFilename";
inline constexpr const char* PDAttachmentResultsKeyData = "PDAttachmentResultsKeyData";
// Keys of the best alternative part's record.
inline constexpr const char* PDPartResultsKeyMimeType = "PDPartResultsKeyMimeType";
inline constexpr const char* PDPartResultsKeyCharset = "PDPartResultsKeyCharset";
inline constexpr const char* PDPartResultsKeyData = "PDPartResultsKeyData";

// Status bits of PDResultsKeyStatus.
enum PDMessageStatus : uint64_t {
    PDMessageStatusUnread = 1,
    PDMessageStatusReplied = 2,
    PDMessageStatusForwarded = 4,
    PDMessageStatusFlagged = 8,
    PDMessageStatusHasAttachments = 16,
    PDMessageStatusVIP = 32,
    PDMessageStatusBit21 = 64,
    PDMessageStatusNotifyThread = 128,
    PDMessageStatusToOrCcMe = 256,
};

// The services' base generator: the ordered keys given at creation and the
// record built from them. For each key in order the subclass's producer is
// asked; keys without a producer and null values are left out.
class MFResultsGenerator {
public:
    using Producer = std::function<prim::Ref<prim::Value>(const std::string& key)>;

    explicit MFResultsGenerator(std::vector<std::string> keys) : keys_(std::move(keys)) {}
    MFResultsGenerator() = delete; // a generator is always made with its keys
    virtual ~MFResultsGenerator() = default;

    const std::vector<std::string>& keys() const { return keys_; }
    // The record of every key that has a value.
    prim::Ref<prim::Dictionary> results();
    // The keys of results(), in the order they were asked.
    std::vector<std::string> resultKeys();
    // One value; null when the key has no producer or no value.
    prim::Ref<prim::Value> valueForKey(const std::string& key);

protected:
    // The producer of `key`, or none.
    virtual Producer selectorForKey(const std::string& key) = 0;

private:
    std::vector<std::string> keys_;
};

// One record per mailbox, for the mailbox listing service.
class MFMailboxResultsGenerator : public MFResultsGenerator {
public:
    // `pushedMailboxUids`: the account's mailboxes with push on (may be empty).
    MFMailboxResultsGenerator(std::vector<std::string> keys, mail::MFMailboxUidRef mailboxUid,
                              std::vector<mail::MFMailboxUidRef> pushedMailboxUids = {});

    // One mailbox's record of `keys`; push state is false.
    static prim::Ref<prim::Dictionary> resultsDictionaryFromMailboxUidForKeys(mail::MFMailboxUidRef mailbox,
                                                                             std::vector<std::string> keys);

    const mail::MFMailboxUidRef& mailboxUid() const { return mailboxUid_; }
    // The listing service sets each mailbox in turn and collects results().
    void setMailboxUid(mail::MFMailboxUidRef mailbox) { mailboxUid_ = std::move(mailbox); }
    void setPushedMailboxUids(const std::vector<mail::MFMailboxUidRef>& pushed);

    // Nesting level: 0 for a top-level mailbox, one more per enclosing one.
    static int64_t levelOfMailbox(const mail::MFMailboxUid& mailbox);

protected:
    Producer selectorForKey(const std::string& key) override;

private:
    prim::Ref<prim::Value> _displayName(const std::string& key);
    prim::Ref<prim::Value> _relativePath(const std::string& key);
    prim::Ref<prim::Value> _type(const std::string& key);
    prim::Ref<prim::Value> _level(const std::string& key);
    prim::Ref<prim::Value> _pushState(const std::string& key);

    mail::MFMailboxUidRef mailboxUid_;
    std::set<uint32_t> pushedMailboxIDs_;
};

// One record per message, for the search results queue, the new-mail
// notifications and the watch companion. Set the message (and the
// attachment manager when attachment keys are asked) before results() or
// valueForKey(); the generator may be reused for the next message. Belongs
// to its caller's thread or serial queue.
class MFMessageResultsGenerator : public MFResultsGenerator {
public:
    // `downloadIfNecessary`: whether the two summaries may fetch missing
    // content from the server.
    MFMessageResultsGenerator(std::vector<std::string> keys, bool downloadIfNecessary);

    const mail::MFLibraryMessageRef& message() const { return message_; }
    void setMessage(mail::MFLibraryMessageRef message);
    const mail::MFAttachmentManagerRef& attachmentManager() const { return attachmentManager_; }
    void setAttachmentManager(mail::MFAttachmentManagerRef manager) { attachmentManager_ = std::move(manager); }

    // The message's status bits (PDMessageStatus) from its flags and its
    // conversation's.
    static uint64_t statusForFlags(uint64_t messageFlags, uint64_t conversationFlags);
    // The longest prediction summary, in characters.
    static constexpr size_t kPredictiveModelSummaryLength = 1000;

protected:
    Producer selectorForKey(const std::string& key) override;

private:
    using Member = prim::Ref<prim::Value> (MFMessageResultsGenerator::*)(const std::string&);
    static const std::map<std::string, Member>& producers();

    prim::Ref<prim::Value> _messageReference(const std::string& key);
    prim::Ref<prim::Value> _localMessageReference(const std::string& key);
    prim::Ref<prim::Value> _publisherBulletinID(const std::string& key);
    prim::Ref<prim::Value> _accountReference(const std::string& key);
    prim::Ref<prim::Value> _mailboxURL(const std::string& key);
    prim::Ref<prim::Value> _messageIDHash(const std::string& key);
    prim::Ref<prim::Value> _conversationReference(const std::string& key);
    prim::Ref<prim::Value> _subject(const std::string& key);
    prim::Ref<prim::Value> _bodySummary(const std::string& key);
    prim::Ref<prim::Value> _sender(const std::string& key);
    prim::Ref<prim::Value> _recipientBcc(const std::string& key);
    prim::Ref<prim::Value> _recipientCc(const std::string& key);
    prim::Ref<prim::Value> _recipientTo(const std::string& key);
    prim::Ref<prim::Value> _dateSent(const std::string& key);
    prim::Ref<prim::Value> _dateReceived(const std::string& key);
    prim::Ref<prim::Value> _status(const std::string& key);
    prim::Ref<prim::Value> _outgoing(const std::string& key);
    prim::Ref<prim::Value> _receivingAddresses(const std::string& key);
    prim::Ref<prim::Value> _isLocalDraft(const std::string& key);
    prim::Ref<prim::Value> _rfc822Data(const std::string& key);
    prim::Ref<prim::Value> _suppressionContexts(const std::string& key);
    prim::Ref<prim::Value> _bestAlternativePart(const std::string& key);
    prim::Ref<prim::Value> _headerData(const std::string& key);
    prim::Ref<prim::Value> _predictiveModelSummary(const std::string& key);
    prim::Ref<prim::Value> _messageLibraryID(const std::string& key);
    prim::Ref<prim::Value> _mailboxType(const std::string& key);
    prim::Ref<prim::Value> _attachmentValueForKey(const std::string& key);
    prim::Ref<prim::Value> _headerValueForKey(const std::string& key);

    std::optional<std::string> _copyPredictiveModelSummaryForMessageDownloadIfNecessary(bool download);
    // The message's parsed MIME form, read once per message; none without
    // stored bytes.
    const mail::MFMimeMessage* mime();
    mail::MailAccountRef account() const;
    mail::MFMailMessageStoreRef store() const;
    std::string externalReferenceString() const;
    // An address or list under the address book's preferred names, when the
    // platform's feature 2 is on; else as stored.
    std::string _convertEmailAddress(const mail::MFAddress& address);
    prim::Ref<prim::Value> _convertEmailAddresses(const std::vector<mail::MFAddress>& addresses);

    bool shouldDownload_;
    // Made on first need, only with the address-book feature on.
    cardfile::CrdCardfileRef cardfile_;
    bool cardfileAsked_ = false;
    mail::MFAttachmentManagerRef attachmentManager_;
    mail::MFLibraryMessageRef message_;
    std::optional<mail::MFMimeMessage> mime_;
    bool mimeRead_ = false;
};

} // namespace tessel::quillon
