#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_html_own_text.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::mail {

uint64_t MFMessageFlagsByApplyingDictionary(uint64_t flags, const MFFlagsDictionary& change) {
    static const std::pair<const char*, uint64_t> kBits[] = {
        {MessageIsRead, kMFMessageFlagRead},         {MessageIsDeleted, kMFMessageFlagDeleted},
        {MessageIsAnswered, kMFMessageFlagAnswered}, {MessageIsFlagged, kMFMessageFlagFlagged},
        {MessageIsDraft, kMFMessageFlagDraft},       {MessageIsForwarded, kMFMessageFlagForwarded},
        {MessageIsJournaled, kMFMessageFlagJournaled},
        {MessageIsBeingDelivered, kMFMessageFlagBeingDelivered},
        {MessageQueuedForDelivery, kMFMessageFlagQueuedForDelivery},
    };
    for (const auto& [key, bit] : kBits) {
        auto it = change.find(key);
        if (it == change.end()) continue;
        flags = it->second ? (flags | bit) : (flags & ~bit);
    }
    return flags;
}

std::string MFMessageInfo::description() const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "<MFMessageInfo uid=%u%s mailbox=%u conversation=%lld received=%u%s%s>", uid_,
                  uidIsLibraryID_ ? " (library)" : "", mailboxID_, static_cast<long long>(conversationHash_),
                  dateReceived_, read_ ? " read" : "", flagged_ ? " flagged" : "");
    return buf;
}

uint64_t MFMessageInfo::newGenerationNumber() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

int MessageInfoSentDateComparator(const MFMessageInfo& a, const MFMessageInfo& b) {
    if (a.dateSentInterval() != b.dateSentInterval()) return a.dateSentInterval() > b.dateSentInterval() ? -1 : 1;
    return MessageInfoComparator(a, b);
}

int64_t MFMessageIDHash(std::string_view id) {
    while (!id.empty() && (std::isspace(static_cast<unsigned char>(id.front())) || id.front() == '<'))
        id.remove_prefix(1);
    while (!id.empty() && (std::isspace(static_cast<unsigned char>(id.back())) || id.back() == '>'))
        id.remove_suffix(1);
    // FNV-1a; the domain is case-insensitive, the local part is not.
    uint64_t h = 1469598103934665603ULL;
    bool domain = false;
    for (char c : id) {
        if (c == '@') domain = true;
        unsigned char u = static_cast<unsigned char>(domain ? std::tolower(static_cast<unsigned char>(c)) : c);
        h ^= u;
        h *= 1099511628211ULL;
    }
    auto r = static_cast<int64_t>(h);
    return r == 0 ? 1 : r;
}

std::string MFAddress::formatted() const {
    if (displayName.empty()) return address;
    return "\"" + displayName + "\" <" + address + ">";
}

std::string MFFormattedAddressWithName(const std::string& name, const std::string& email, bool useQuotes) {
    std::string clean;
    clean.reserve(name.size());
    for (unsigned char c : name) clean += (c < 0x20 || c == 0x7f) ? ' ' : char(c);
    const auto first = clean.find_first_not_of(' ');
    if (first == std::string::npos) return email;
    clean = clean.substr(first, clean.find_last_not_of(' ') - first + 1);
    auto atomOrSpace = [](unsigned char c) {
        return std::isalnum(c) || c == ' ' || c >= 0x80 || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
    };
    const bool needsQuotes = useQuotes && !std::all_of(clean.begin(), clean.end(), atomOrSpace);
    if (!needsQuotes) return clean + " <" + email + ">";
    std::string quoted = "\"";
    for (char c : clean) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + email + ">";
}

// ---------------------------------------------------------------------------

std::shared_ptr<MFMailMessage> MFMailMessage::messageWithRFC822Data(std::vector<uint8_t> data) {
    if (data.empty()) return nullptr;
    auto m = std::make_shared<MFMailMessage>();
    m->loadFromRFC822(data, true);
    return m;
}

namespace {
// A recipient needs an address; a sender may have only a name, as a bounce
// from `MAILER DAEMON <>` (the null reverse path) does.
std::vector<MFAddress> convert(const std::vector<MFMimeAddress>& in, bool keepNameOnly = false) {
    std::vector<MFAddress> out;
    for (const auto& a : in)
        if (!a.address.empty() || (keepNameOnly && !a.displayName.empty())) out.push_back({a.displayName, a.address});
    return out;
}
} // namespace

namespace {
// The body as the free-text index keeps it: the plain text, else the text
// an HTML body shows (its hidden parts left out), cut at the limit.
std::string searchableBodyText(const MFMimeMessage& mime) {
    std::string text = mime.textBody();
    // textBody() answers HTML only when there is no plain part.
    std::vector<const MFMimePart*> stack{&mime.body};
    bool plain = false;
    while (!stack.empty() && !plain) {
        const MFMimePart* p = stack.back();
        stack.pop_back();
        if (p->contentType == "text/plain" && !p->isAttachment()) plain = true;
        for (const auto& sub : p->subparts) stack.push_back(&sub);
    }
    if (!plain && !text.empty()) {
        MFStringAccumulator acc(kMFStringAccumulatorCollapseWhitespace, kMFSearchableBodyTextLimit);
        MFParseHTMLOwnText(text, [&](const MFHTMLTextEvent& e) {
            if (e.attributeFlags & kMFHTMLTextElementHidden) return true;
            acc.appendString(e.kind == MFHTMLTextEvent::Kind::Text ? e.text : std::string_view(" "));
            return !acc.isFull();
        });
        text = acc.string();
    }
    if (text.size() > kMFSearchableBodyTextLimit) {
        size_t cut = kMFSearchableBodyTextLimit;
        // Never in the middle of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}
} // namespace

void MFMailMessage::loadFromRFC822(const std::vector<uint8_t>& data, bool keepData, std::string* bodyText) {
    auto mime = MFParseMimeMessage(data);
    if (bodyText) *bodyText = searchableBodyText(mime);
    // The parse is ours alone: its strings are taken, not copied.
    subject_ = std::move(mime.subject);
    messageID_ = std::move(mime.messageID);
    messageIDHash_ = messageID_.empty()
                         ? MFMessageIDHash(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))
                         : MFMessageIDHash(messageID_);
    dateSent_ = mime.date.value_or(0);
    if (dateReceived_ == 0) dateReceived_ = dateSent_;
    from_ = convert(mime.from, true);
    to_ = convert(mime.to);
    cc_ = convert(mime.cc);
    references_ = std::move(mime.references);
    hasAttachments_ = mime.hasAttachments;
    headers_ = std::move(mime.headers);
    if (keepData) data_ = data;
}

MFMessageInfoRef MFMailMessage::copyMessageInfo() const {
    auto info = std::make_shared<MFMessageInfo>();
    info->setConversationHash(conversationID_);
    info->setMessageIDHash(messageIDHash_);
    info->setDateReceivedInterval(static_cast<uint32_t>(std::clamp<int64_t>(dateReceived_, 0, UINT32_MAX)));
    info->setDateSentInterval(static_cast<uint32_t>(std::clamp<int64_t>(dateSent_, 0, UINT32_MAX)));
    info->setRead(flags_ & kMFMessageFlagRead);
    info->setFlagged(flags_ & kMFMessageFlagFlagged);
    info->setDeleted(flags_ & kMFMessageFlagDeleted);
    info->setIsVIP(flags_ & kMFMessageFlagSenderIsVIP);
    info->setKnownToHaveAttachments(hasAttachments_);
    return info;
}

std::optional<MFAddress> MFMailMessage::firstSender() const {
    if (from_.empty()) return std::nullopt;
    return from_.front();
}

const std::multimap<std::string, std::string>* MFMailMessage::headersIfAvailable() const {
    return headers_ ? &*headers_ : nullptr;
}

// ---------------------------------------------------------------------------

MFMailboxUidRef MFLibraryMessage::mailbox() const {
    auto lib = library_.lock();
    return lib ? lib->mailboxUidForMailboxID(mailboxID_) : nullptr;
}

MFMessageInfoRef MFLibraryMessage::copyMessageInfo() const {
    auto info = MFMailMessage::copyMessageInfo();
    info->setUid(libraryID_, true);
    info->setMailboxID(mailboxID_);
    return info;
}

std::vector<uint8_t> MFLibraryMessage::messageData() const {
    auto lib = library_.lock();
    return lib ? lib->messageDataForLibraryID(libraryID_) : std::vector<uint8_t>();
}

std::optional<std::vector<uint8_t>> MFLibraryMessage::metadataValueForKey(std::string_view key) const {
    auto lib = library_.lock();
    if (!lib) return std::nullopt;
    return lib->metadataValue(libraryID_, key);
}

namespace {
// Guards the headers stored messages read on first use; held only to look
// and to publish, never while a file is read.
std::mutex gStoredHeadersMutex;
} // namespace

const std::multimap<std::string, std::string>* MFLibraryMessage::headersIfAvailable() const {
    {
        std::lock_guard lock(gStoredHeadersMutex);
        if (headers_) return &*headers_;
    }
    auto lib = library_.lock();
    if (!lib) return nullptr;
    auto data = lib->messageDataForLibraryID(libraryID_);
    if (data.empty()) return nullptr;
    // Only the header block: a stored body may be large, and it is not
    // stored at all until it is downloaded.
    auto headers = std::move(MFParseMimeMessage(MFSplitHeaderAndBody(data).first).headers);
    std::lock_guard lock(gStoredHeadersMutex);
    if (!headers_) headers_ = std::move(headers);
    return &*headers_;
}

bool MFLibraryMessage::isMessageContentsLocallyAvailable() const {
    auto lib = library_.lock();
    return !lib || !lib->metadataValue(libraryID_, kMFMessageMetadataBodyNotDownloaded);
}

bool MFLibraryMessage::setMetadataValueForKey(std::string_view key, const std::vector<uint8_t>* value) {
    auto lib = library_.lock();
    return lib && lib->setMetadataValue(libraryID_, key, value);
}

} // namespace tessel::mail
