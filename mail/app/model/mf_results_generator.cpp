#include "mail/app/model/mf_results_generator.h"

#include <algorithm>
#include <cctype>

#include "mail/app/model/message_body_loader.h"
#include "mail/app/model/mf_address_scanner.h"
#include "mail/app/model/mf_bulletin_subsection_ids.h"
#include "mail/app/model/mf_message_references.h"
#include "mail/app/model/unread_counts.h"
#include "platform/composesheet/mf_closest_person.h"
#include "platform/letteraid/letteraid.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_html_own_text.h"
#include "platform/mailengine/mf_local_account.h"

namespace tessel::quillon {

prim::Ref<prim::Value> MFResultsGenerator::valueForKey(const std::string& key) {
    auto producer = selectorForKey(key);
    if (!producer) return nullptr;
    return producer(key);
}

prim::Ref<prim::Dictionary> MFResultsGenerator::results() {
    auto record = prim::Dictionary::make();
    for (const auto& key : keys_)
        if (auto value = valueForKey(key)) record->set(key, value);
    return record;
}

std::vector<std::string> MFResultsGenerator::resultKeys() {
    std::vector<std::string> out;
    for (const auto& key : keys_)
        if (valueForKey(key) && std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
    return out;
}

MFMailboxResultsGenerator::MFMailboxResultsGenerator(std::vector<std::string> keys, mail::MFMailboxUidRef mailboxUid,
                                                     std::vector<mail::MFMailboxUidRef> pushedMailboxUids)
    : MFResultsGenerator(std::move(keys)), mailboxUid_(std::move(mailboxUid)) {
    setPushedMailboxUids(pushedMailboxUids);
}

void MFMailboxResultsGenerator::setPushedMailboxUids(const std::vector<mail::MFMailboxUidRef>& pushed) {
    pushedMailboxIDs_.clear();
    for (const auto& mailbox : pushed)
        if (mailbox) pushedMailboxIDs_.insert(mailbox->mailboxID());
}

prim::Ref<prim::Dictionary> MFMailboxResultsGenerator::resultsDictionaryFromMailboxUidForKeys(
    mail::MFMailboxUidRef mailbox, std::vector<std::string> keys) {
    MFMailboxResultsGenerator generator(std::move(keys), std::move(mailbox));
    return generator.results();
}

int64_t MFMailboxResultsGenerator::levelOfMailbox(const mail::MFMailboxUid& mailbox) {
    std::string path = mailbox.path();
    while (!path.empty() && path.back() == '/') path.pop_back();
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return static_cast<int64_t>(std::count(path.begin(), path.end(), '/'));
}

MFResultsGenerator::Producer MFMailboxResultsGenerator::selectorForKey(const std::string& key) {
    using Member = prim::Ref<prim::Value> (MFMailboxResultsGenerator::*)(const std::string&);
    static const std::map<std::string, Member> table = {
        {PDMailboxResultsKeyDisplayName, &MFMailboxResultsGenerator::_displayName},
        {PDMailboxResultsRelativePath, &MFMailboxResultsGenerator::_relativePath},
        {PDMailboxResultsKeyType, &MFMailboxResultsGenerator::_type},
        {PDMailboxResultsKeyLevel, &MFMailboxResultsGenerator::_level},
        {PDMailboxResultsKeyPushState, &MFMailboxResultsGenerator::_pushState},
    };
    auto it = table.find(key);
    if (it == table.end() || !mailboxUid_) return nullptr;
    return [this, member = it->second](const std::string& k) { return (this->*member)(k); };
}

prim::Ref<prim::Value> MFMailboxResultsGenerator::_displayName(const std::string&) {
    return prim::String::make(mailboxUid_->displayName());
}

prim::Ref<prim::Value> MFMailboxResultsGenerator::_relativePath(const std::string&) {
    return prim::String::make(mailboxUid_->path());
}

prim::Ref<prim::Value> MFMailboxResultsGenerator::_type(const std::string&) {
    return prim::Number::fromInt(mailboxUid_->type());
}

prim::Ref<prim::Value> MFMailboxResultsGenerator::_level(const std::string&) {
    return prim::Number::fromInt(levelOfMailbox(*mailboxUid_));
}

prim::Ref<prim::Value> MFMailboxResultsGenerator::_pushState(const std::string&) {
    return prim::Boolean::get(pushedMailboxIDs_.count(mailboxUid_->mailboxID()) > 0);
}

// ---------------------------------------------------------------------------

namespace {

const log::Logger& servicesLog() {
    static const log::Logger logger("com.corvex.mail", "Services");
    return logger;
}

constexpr uint64_t kAttachmentCountShift = 10;
constexpr uint64_t kAttachmentCountMask = 63;
constexpr uint64_t kAttachmentCountUnknown = 63;
constexpr uint64_t kFlagToMe = mail::kMFMessageFlagToMe;
constexpr uint64_t kFlagCcMe = mail::kMFMessageFlagCcMe;

bool hasKnownAttachments(uint64_t flags) {
    uint64_t count = (flags >> kAttachmentCountShift) & kAttachmentCountMask;
    return count != 0 && count != kAttachmentCountUnknown;
}

prim::Ref<prim::Value> stringOrNull(const std::string& s) {
    if (s.empty()) return nullptr;
    return prim::String::make(s);
}

prim::Ref<prim::Value> urlString(const gnd::GndURLRef& url) { return url ? stringOrNull(url->absoluteString()) : nullptr; }

prim::Ref<prim::Value> dateValue(int64_t secondsSince1970) {
    if (secondsSince1970 == 0) return nullptr;
    return prim::Date::make(static_cast<double>(secondsSince1970) - prim::Date::kReferenceToUnix);
}

// The limiter tests an attachment key may name.
using AttachmentTest = bool (*)(const mail::MFAttachment&, const std::string& value);
const std::map<std::string, AttachmentTest>& knownAttachmentLimiterTests() {
    static const std::map<std::string, AttachmentTest> tests = {
        {"mimeType",
         [](const mail::MFAttachment& a, const std::string& v) {
             return a.mimeType().size() == v.size() &&
                    std::equal(v.begin(), v.end(), a.mimeType().begin(), [](char x, char y) {
                        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
                    });
         }},
        {"utiType", [](const mail::MFAttachment& a, const std::string& v) { return a.conformsToType(v); }},
    };
    return tests;
}

bool isLimiterValueCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

// Matches "<prefix>[<type>=<value>]" at the key's start, <type> one of
// the limiter tests and <value> of letters, digits, "." and "/" (what the
// key form allows); what follows the "]" does not matter.
std::optional<std::pair<std::string, std::string>> matchAttachmentKey(std::string_view key) {
    std::string_view prefix = _PDResultsKeyAttachmentsPrefix;
    if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
    key.remove_prefix(prefix.size());
    if (key.empty() || key.front() != '[') return std::nullopt;
    key.remove_prefix(1);
    for (const auto& [type, test] : knownAttachmentLimiterTests()) {
        (void)test;
        if (key.size() <= type.size() || key.substr(0, type.size()) != type || key[type.size()] != '=') continue;
        std::string_view rest = key.substr(type.size() + 1);
        size_t n = 0;
        while (n < rest.size() && isLimiterValueCharacter(rest[n])) ++n;
        if (n == 0 || n >= rest.size() || rest[n] != ']') return std::nullopt;
        return std::make_pair(type, std::string(rest.substr(0, n)));
    }
    return std::nullopt;
}

} // namespace

MFMessageResultsGenerator::MFMessageResultsGenerator(std::vector<std::string> keys, bool downloadIfNecessary)
    : MFResultsGenerator(std::move(keys)), shouldDownload_(downloadIfNecessary) {}

void MFMessageResultsGenerator::setMessage(mail::MFLibraryMessageRef message) {
    message_ = std::move(message);
    mime_.reset();
    mimeRead_ = false;
}

const std::map<std::string, MFMessageResultsGenerator::Member>& MFMessageResultsGenerator::producers() {
    using G = MFMessageResultsGenerator;
    static const std::map<std::string, Member> table = {
        {PDResultsKeyMessageReference, &G::_messageReference},
        {_PDResultsKeyLocalMessageReference, &G::_localMessageReference},
        {_PDResultsKeyPublisherBulletinID, &G::_publisherBulletinID},
        {PDResultsKeyAccountReference, &G::_accountReference},
        {PDResultsKeyMailboxURL, &G::_mailboxURL},
        {PDResultsKeyMessageIDHash, &G::_messageIDHash},
        {PDResultsKeyConversationReference, &G::_conversationReference},
        {PDResultsKeySubject, &G::_subject},
        {PDResultsKeyBodySummary, &G::_bodySummary},
        {PDResultsKeySender, &G::_sender},
        {PDResultsKeyRecipientBcc, &G::_recipientBcc},
        {PDResultsKeyRecipientCc, &G::_recipientCc},
        {PDResultsKeyRecipientTo, &G::_recipientTo},
        {PDResultsKeyDateSent, &G::_dateSent},
        {PDResultsKeyDateReceived, &G::_dateReceived},
        {PDResultsKeyStatus, &G::_status},
        {PDResultsKeyOutgoing, &G::_outgoing},
        {PDResultsKeyReceivingAddresses, &G::_receivingAddresses},
        {_PDResultsKeyIsLocalDraft, &G::_isLocalDraft},
        {_PDResultsKeyRFC822Data, &G::_rfc822Data},
        {_PDResultsKeySuppressionContexts, &G::_suppressionContexts},
        {_PDResultsKeyBestAlternativePart, &G::_bestAlternativePart},
        {_PDResultsKeyHeaderData, &G::_headerData},
        {_PDResultsKeyPredictiveModelSummary, &G::_predictiveModelSummary},
        {_PDResultsKeyLibraryID, &G::_messageLibraryID},
        {_PDResultsKeyMailboxType, &G::_mailboxType},
    };
    return table;
}

MFResultsGenerator::Producer MFMessageResultsGenerator::selectorForKey(const std::string& key) {
    if (!message_) return nullptr;
    Member member = nullptr;
    const auto& table = producers();
    if (auto it = table.find(key); it != table.end()) member = it->second;
    else if (key.rfind(_PDResultsKeyAttachmentsPrefix, 0) == 0) member = &MFMessageResultsGenerator::_attachmentValueForKey;
    else member = &MFMessageResultsGenerator::_headerValueForKey;
    return [this, member](const std::string& k) { return (this->*member)(k); };
}

uint64_t MFMessageResultsGenerator::statusForFlags(uint64_t flags, uint64_t conversationFlags) {
    uint64_t status = 0;
    if (!(flags & (1ULL << 0))) status |= PDMessageStatusUnread;
    if (flags & (1ULL << 2)) status |= PDMessageStatusReplied;
    if (flags & (1ULL << 8)) status |= PDMessageStatusForwarded;
    if (flags & (1ULL << 4)) status |= PDMessageStatusFlagged;
    if (hasKnownAttachments(flags)) status |= PDMessageStatusHasAttachments;
    if (flags & (1ULL << 24)) status |= PDMessageStatusVIP;
    if (flags & (1ULL << 21)) status |= PDMessageStatusBit21;
    if (conversationFlags & mail::kMFConversationFlagNotify) status |= PDMessageStatusNotifyThread;
    if (flags & (kFlagToMe | kFlagCcMe)) status |= PDMessageStatusToOrCcMe;
    return status;
}

const mail::MFMimeMessage* MFMessageResultsGenerator::mime() {
    if (!mimeRead_) {
        mimeRead_ = true;
        auto data = message_->messageData();
        if (!data.empty()) mime_ = mail::MFParseMimeMessage(data);
    }
    return mime_ ? &*mime_ : nullptr;
}

mail::MailAccountRef MFMessageResultsGenerator::account() const {
    auto mailbox = message_->mailbox();
    return mailbox ? MFAccountForMailbox(*mailbox) : nullptr;
}

mail::MFMailMessageStoreRef MFMessageResultsGenerator::store() const {
    auto mailbox = message_->mailbox();
    auto library = message_->library();
    return mailbox && library ? library->storeForMailbox(*mailbox) : nullptr;
}

std::string MFMessageResultsGenerator::externalReferenceString() const {
    auto url = mf_externalReference(*message_);
    return url ? url->absoluteString() : std::string();
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_messageReference(const std::string&) {
    if (auto global = MessageAddressScanner::globalMessageURL(*message_)) return prim::String::make(*global);
    return stringOrNull(externalReferenceString());
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_localMessageReference(const std::string&) {
    return stringOrNull(externalReferenceString());
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_publisherBulletinID(const std::string&) {
    if (auto acct = account())
        if (auto id = acct->uniqueServerIdForMessage(*message_)) return prim::String::make(*id);
    return stringOrNull(externalReferenceString());
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_accountReference(const std::string&) {
    auto acct = account();
    return acct ? stringOrNull(acct->uniqueId()) : nullptr;
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_mailboxURL(const std::string&) {
    auto mailbox = message_->mailbox();
    return mailbox ? stringOrNull(mailbox->URLString()) : nullptr;
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_messageIDHash(const std::string&) {
    return prim::String::make(std::to_string(message_->messageIDHash()));
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_conversationReference(const std::string&) {
    return urlString(mf_conversationReference(*message_));
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_subject(const std::string&) {
    return prim::String::make(message_->subject());
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_bodySummary(const std::string&) {
    // A summary the body loader already stored on the message is the one the
    // lists show; only without one is the body read (or downloaded) again.
    if (const auto& stored = message_->summary()) return prim::String::make(*stored);
    auto summary = MessageBodyLoader::copySummaryForMessage(message_, shouldDownload_);
    return summary ? prim::String::make(*summary) : nullptr;
}

std::string MFMessageResultsGenerator::_convertEmailAddress(const mail::MFAddress& address) {
    if (!cardfileAsked_) {
        cardfileAsked_ = true;
        if (letteraid::mf_isFeatureEnabled(2)) cardfile_ = cardfile::CrdCardfileCreateWithOptions(0);
    }
    if (!cardfile_) return address.formatted();
    auto name = compose::MFPreferredCompositeNameForAddressAndDisplayName(cardfile_, address.address, address.displayName);
    if (!name || *name == address.displayName) return address.formatted();
    return mail::MFFormattedAddressWithName(*name, address.address, true);
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_convertEmailAddresses(const std::vector<mail::MFAddress>& addresses) {
    if (addresses.empty()) return nullptr;
    auto list = prim::Array::make();
    for (const auto& a : addresses) list->append(prim::String::make(_convertEmailAddress(a)));
    return list;
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_sender(const std::string&) {
    auto sender = message_->firstSender();
    return sender ? prim::String::make(_convertEmailAddress(*sender)) : nullptr;
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_recipientBcc(const std::string&) {
    auto* parsed = mime();
    if (!parsed) return nullptr;
    std::vector<mail::MFAddress> bcc;
    for (const auto& a : parsed->bcc)
        if (!a.address.empty()) bcc.push_back({a.displayName, a.address});
    return _convertEmailAddresses(bcc);
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_recipientCc(const std::string&) {
    return _convertEmailAddresses(message_->cc());
}
prim::Ref<prim::Value> MFMessageResultsGenerator::_recipientTo(const std::string&) {
    return _convertEmailAddresses(message_->to());
}
prim::Ref<prim::Value> MFMessageResultsGenerator::_dateSent(const std::string&) { return dateValue(message_->dateSent()); }

prim::Ref<prim::Value> MFMessageResultsGenerator::_dateReceived(const std::string&) {
    return dateValue(message_->dateReceived());
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_status(const std::string&) {
    return prim::Number::fromUInt(statusForFlags(message_->messageFlags(), message_->conversationFlags()));
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_outgoing(const std::string&) {
    auto mailbox = message_->mailbox();
    return prim::Boolean::get(mailbox && mailbox->isOutgoingMailboxUid());
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_receivingAddresses(const std::string&) {
    auto acct = account();
    if (!acct) return nullptr;
    auto list = prim::Array::make();
    for (const auto& address : acct->emailAddresses()) list->append(prim::String::make(address));
    return list;
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_isLocalDraft(const std::string&) {
    bool draft = false;
    auto mailbox = message_->mailbox();
    if (auto local = std::dynamic_pointer_cast<mail::LocalAccount>(account()); local && mailbox)
        if (auto transient = local->transientDraftsFolder()) draft = transient->isEqual(*mailbox);
    return prim::String::make(draft ? "YES" : "NO");
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_rfc822Data(const std::string&) {
    auto messages = store();
    if (!messages) return nullptr;
    std::vector<uint8_t> data;
    if (auto header = messages->headerDataForMessageDownloadIfNecessary(*message_, false))
        data.insert(data.end(), header->begin(), header->end());
    if (auto body = messages->fullBodyDataForMessageAndHeaderDataIfReadilyAvailableIsCompleteDownloadIfNecessaryDidDownload(
            *message_, nullptr, nullptr, false, nullptr))
        data.insert(data.end(), body->begin(), body->end());
    return prim::Data::make(std::move(data));
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_suppressionContexts(const std::string&) {
    const uint64_t flags = message_->messageFlags();
    auto contexts = prim::Array::make();
    auto add = [&](const prim::Ref<prim::Value>& value) {
        if (value) contexts->append(value);
    };
    add(stringOrNull(externalReferenceString()));
    add(urlString(mf_conversationReference(*message_)));
    add(_mailboxURL(PDResultsKeyMailboxURL));
    if (flags & (1ULL << 24)) add(prim::String::make(kMFMailBulletinSubsectionVIP));
    if (flags & (1ULL << 4)) add(prim::String::make("com.corvex.quillon.context.flagged"));
    if (flags & (kFlagToMe | kFlagCcMe)) add(prim::String::make("com.corvex.quillon.context.toMe"));
    if (hasKnownAttachments(flags)) add(prim::String::make("com.corvex.quillon.context.hasAttachments"));
    if (message_->conversationFlags() & mail::kMFConversationFlagNotify)
        add(prim::String::make(kMFMailBulletinSubsectionThreadNotify));
    return contexts;
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_bestAlternativePart(const std::string&) {
    auto* parsed = mime();
    if (!parsed) return nullptr;
    const mail::MFMimePart* best = mail::MFBestAlternativePart(parsed->body);
    if (!best) return nullptr;
    auto record = prim::Dictionary::make();
    record->set(PDPartResultsKeyMimeType, prim::String::make(best->contentType));
    if (auto charset = best->parameters.find("charset"); charset != best->parameters.end())
        record->set(PDPartResultsKeyCharset, prim::String::make(best->isText() ? "utf-8" : charset->second));
    if (!best->body.empty()) record->set(PDPartResultsKeyData, prim::Data::make(best->body));
    return record;
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_headerData(const std::string&) {
    auto messages = store();
    if (!messages) return nullptr;
    auto header = messages->headerDataForMessageDownloadIfNecessary(*message_, false);
    return header ? prim::Data::make(std::move(*header)) : nullptr;
}

std::optional<std::string> MFMessageResultsGenerator::_copyPredictiveModelSummaryForMessageDownloadIfNecessary(
    bool download) {
    mail::MFMessageViewingContext context(message_, mail::MFAttachmentManager::defaultManager());
    context.loadAsHTML(download);
    if (!context.hasContent()) return std::nullopt;
    // Documents are UTF-8 already (the MIME reader converts every text
    // part), so the first one decodes; a plain-text part is one too, as HTML.
    if (context.contentParts().empty()) return std::nullopt;
    const auto& document = context.contentParts().front();
    std::string_view html(reinterpret_cast<const char*>(document.htmlData.data()), document.htmlData.size());
    if (html.empty()) return std::string();
    return mail::MFCopyOwnTextOfHTML(html, kPredictiveModelSummaryLength);
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_predictiveModelSummary(const std::string&) {
    auto summary = _copyPredictiveModelSummaryForMessageDownloadIfNecessary(shouldDownload_);
    return summary ? prim::String::make(*summary) : nullptr;
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_messageLibraryID(const std::string&) {
    return prim::Number::fromUInt(message_->libraryID());
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_mailboxType(const std::string&) {
    auto mailbox = message_->mailbox();
    return mailbox ? prim::Number::fromInt(mailbox->type()) : nullptr;
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_attachmentValueForKey(const std::string& key) {
    auto manager = attachmentManager_;
    if (!manager) return nullptr;
    auto urls = mail::MFAttachmentURLsOfMessage(*message_);
    auto converted = manager->attachmentsForURLs(urls);
    if (!converted.ok()) {
        servicesLog().notice("#Warning couldn't convert attachment URLs to attachment objects: %@",
                             converted.error()->description());
        return nullptr;
    }
    const auto& attachments = converted.value();
    if (attachments.empty()) return nullptr;
    auto match = matchAttachmentKey(key);
    if (!match) return nullptr;
    const auto& tests = knownAttachmentLimiterTests();
    auto test = tests.find(match->first);
    if (test == tests.end()) {
        servicesLog().notice("#Warning couldn't find a test for attachment limiter type '%@'", match->first);
        return nullptr;
    }
    prim::Ref<prim::Dictionary> result;
    for (const auto& attachment : attachments) {
        if (!test->second(*attachment, match->second)) continue;
        if (!result) result = prim::Dictionary::make();
        auto entry = prim::Dictionary::make();
        if (attachment->fileName()) entry->set(PDAttachmentResultsKeyFilename, prim::String::make(*attachment->fileName()));
        if (auto data = attachment->fetchLocalData()) entry->set(PDAttachmentResultsKeyData, prim::Data::make(std::move(*data)));
        result->set(attachment->partNumber(), entry);
    }
    return result;
}

prim::Ref<prim::Value> MFMessageResultsGenerator::_headerValueForKey(const std::string& key) {
    auto* parsed = mime();
    if (!parsed) return nullptr;
    if (mail::MFBestAlternativePart(parsed->body) != mail::MFDefaultAlternativePart(parsed->body))
        servicesLog().notice("#Warning Exchange message was not fully loaded.  We won't be able to get custom headers for it.");
    std::string name = key;
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto [first, last] = parsed->headers.equal_range(name);
    if (first == last) return nullptr;
    auto values = prim::Array::make();
    for (auto it = first; it != last; ++it) values->append(prim::String::make(it->second));
    return values;
}

} // namespace tessel::quillon
