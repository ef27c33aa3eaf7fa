/*
 * Fills a compose delegate from a composition model and later writes an RFC 822 message from
 * whatever the delegate then holds. Setup copies the recipients, chooses subject and sending
 * address, adds threading headers and puts the quoted original under the user's text. The writing
 * step reads those fields back, so changes made between the two steps reach the message. The steps
 * share no state but the delegate and its body field, which guards its contents with a mutex.
 * Account lookup serves both the choice of sending address and the making of account proxies.
 * Failures to write come back as ready futures holding an error.
 */
#include "platform/composesheet/mf_compose_type_factory.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string_view>

#include "platform/mailengine/mf_mime.h"

namespace tessel::compose {

namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter too: tolower is undefined for a negative char, which a UTF-8 byte can be.
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The bare address of "Name <addr>" or of "addr".
std::string bareAddress(std::string_view text) {
    auto open = text.rfind('<');
    auto close = text.rfind('>');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        text = text.substr(open + 1, close - open - 1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// Header values are one line: a line break in a field from outside must
// not start a header of its own.
std::string oneLine(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    // Each CR or LF becomes one space instead of being dropped, so the length stays the same and a
    // non-empty value stays non-empty. Setup relies on that when it looks at the first character
    // of a message ID.
    for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    return out;
}

// Three bytes are packed into 24 bits and read out as four 6-bit table indexes, with '=' standing
// in for missing bytes. The single byte 0x4D gives indexes 19 and 16, hence "TQ==". Empty input
// gives an empty string.
std::string base64(const uint8_t* data, size_t size, bool wrap) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t n = uint32_t(data[i]) << 16;
        if (i + 1 < size) n |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < size) n |= data[i + 2];
        out.push_back(table[(n >> 18) & 63]);
        out.push_back(table[(n >> 12) & 63]);
        out.push_back(i + 1 < size ? table[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < size ? table[n & 63] : '=');
        // 19 groups of four characters fill a line of 76, so a wrapped line carries 57 input
        // bytes.
        if (wrap && (line += 4) >= 76) {
            out += "\r\n";
            line = 0;
        }
    }
    // Ends a partly filled last line. After exactly 57 bytes the loop has already written the CRLF
    // and line is 0, so no blank line is added.
    if (wrap && line) out += "\r\n";
    return out;
}

// A recipient as the fields hold it ("Name <addr>", "\"Last, First\" <addr>"
// or "addr"); none for a blank one.
std::optional<mail::MFMimeAddress> mailboxOf(std::string_view field) {
    // This copy must live as long as the views below, since both the trimmed text and the name
    // point into it.
    const std::string text = oneLine(field);
    auto trimmed = [](std::string_view t) {
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
        return t;
    };
    std::string_view all = trimmed(text);
    if (all.empty()) return std::nullopt;
    mail::MFMimeAddress mailbox;
    const auto open = all.rfind('<'), close = all.rfind('>');
    // Without a usable pair of brackets the whole trimmed text is taken as the address and the
    // display name stays empty.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        mailbox.address = std::string(all);
        return mailbox;
    }
    mailbox.address = std::string(trimmed(all.substr(open + 1, close - open - 1)));
    std::string_view name = trimmed(all.substr(0, open));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        name = name.substr(1, name.size() - 2);
        for (size_t i = 0; i < name.size(); ++i) {
            // A backslash is skipped and the character after it taken literally, so \" becomes a
            // plain quote. A backslash in last place has nothing to escape and is kept.
            if (name[i] == '\\' && i + 1 < name.size()) ++i;
            mailbox.displayName += name[i];
        }
    } else {
        mailbox.displayName = std::string(name);
    }
    return mailbox;
}

// Blank entries vanish here, so an empty result means that no entry held any text. The message
// writer uses that as its test for missing recipients.
std::vector<mail::MFMimeAddress> mailboxesOf(const std::vector<std::string>& fields) {
    std::vector<mail::MFMimeAddress> out;
    for (const auto& f : fields)
        if (auto m = mailboxOf(f)) out.push_back(std::move(*m));
    return out;
}

// The field of these addresses, folded; nothing when there are none.
std::string addressField(std::string_view name, const std::vector<std::string>& fields) {
    const auto mailboxes = mailboxesOf(fields);
    // The empty string lets the caller append the result without a check: a message without Cc
    // then has no Cc line at all, not an empty one.
    return mailboxes.empty() ? std::string() : mail::MFEncodedAddressField(name, mailboxes);
}

// A line longer than a message line may be (998 octets without its CRLF).
bool hasOverlongLine(std::string_view text) {
    size_t start = 0;
    // The comparison is <= so that text ending in '\n' gets one more pass over its empty last
    // line, which then leaves through the break.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        size_t length = (end == std::string_view::npos ? text.size() : end) - start;
        // The CR of a CRLF is not part of the line's length. A line of 998 octets passes with
        // either kind of line end, and one of 999 does not.
        if (length > 0 && end != std::string_view::npos && text[end - 1] == '\r') --length;
        if (length > 998) return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

// Line ends become CRLF.
std::string crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Only a '\n' without a '\r' before it gains one, so text that already has CRLF is not
        // doubled: "a\nb\r\n" becomes "a\r\nb\r\n". A lone '\r' is left as it is.
        if (c == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += c;
    }
    return out;
}

// The time is broken down in UTC, which is what makes the fixed +0000 zone true. A value of 0
// gives "Thu, 01 Jan 1970 00:00:00 +0000".
std::string rfc822Date(std::time_t when) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return date;
}

// Clock ticks, a random number and a process-wide counter form the left side. The counter keeps
// two IDs made within the same tick apart, and being atomic it does so across threads as well.
std::string newMessageID(const std::string& fromAddress) {
    static std::atomic<uint64_t> counter{0};
    std::random_device rd;
    char id[96];
    std::snprintf(id, sizeof id, "%016llx.%08x.%llu",
                  static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count()), rd(),
                  static_cast<unsigned long long>(++counter));
    // The right side is the sender's domain. "localhost" replaces it when there is no '@', when
    // nothing follows it, or when it holds brackets or white space that would break the
    // <id@domain> form.
    auto at = fromAddress.rfind('@');
    std::string domain = at == std::string::npos ? "localhost" : fromAddress.substr(at + 1);
    if (domain.empty() || domain.find_first_of("<>\r\n \t") != std::string::npos) domain = "localhost";
    return "<" + std::string(id) + "@" + domain + ">";
}

std::string formattedAddress(const mail::MFAddress& a) {
    return mail::MFFormattedAddressWithName(a.displayName, a.address, true);
}

std::string formattedList(const std::vector<mail::MFAddress>& list) {
    std::string out;
    for (const auto& a : list) {
        if (!out.empty()) out += ", ";
        out += formattedAddress(a);
    }
    return out;
}

// The original's text as the content items give it (plain text first).
std::string originalText(const MFMailCompositionContext& model) {
    // A text/plain content item wins over the stored message because it needs no parsing. Items of
    // other types are passed over, and the stored bytes are parsed only when no plain item is
    // found.
    for (const auto& item : model.originalContent)
        if (item.mimeType == "text/plain") return std::string(item.data.begin(), item.data.end());
    if (auto original = model.originalMessage()) {
        auto data = original->messageData();
        if (!data.empty()) return mail::MFParseMimeMessage(data).textBody();
    }
    return std::string();
}

// What goes below the user's text of a reply or forward, as plain text.
std::string quotedOriginal(const MFMailCompositionContext& model) {
    const auto& original = model.originalMessage();
    if (!original) return std::string();
    const std::string text = originalText(model);
    const auto sender = original->firstSender();
    const std::string senderText = sender ? formattedAddress(*sender) : std::string();
    // A sent date of 0 counts as unknown. The forward header then has no Date line, and the
    // reply's introduction says "an earlier day".
    const std::string date = original->dateSent() ? rfc822Date(static_cast<std::time_t>(original->dateSent())) : "";
    std::string out;
    // A forward repeats the original's main headers and then its text unchanged, while the other
    // branch puts "> " before each line of the text.
    if (model.composeType() == MFMailComposeTypeForward) {
        out += "\n\nBegin forwarded message:\n\n";
        if (!senderText.empty()) out += "From: " + senderText + "\n";
        out += "Subject: " + original->subject() + "\n";
        if (!date.empty()) out += "Date: " + date + "\n";
        if (!original->to().empty()) out += "To: " + formattedList(original->to()) + "\n";
        if (!original->cc().empty()) out += "Cc: " + formattedList(original->cc()) + "\n";
        out += "\n" + text;
    } else {
        out += "\n\nOn " + (date.empty() ? std::string("an earlier day") : date) + ", " +
               (senderText.empty() ? std::string("the sender") : senderText) + " wrote:\n\n";
        size_t start = 0;
        // Splits at '\n' and includes the piece after the last one, so "a\nb" becomes "> a\n>
        // b\n". An empty original still gives one "> " line.
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
            // The CR is cut so that each quoted line ends in a bare '\n'. The CRLF form is made
            // later, when the message is written.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            out += "> ";
            out += line;
            out += "\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return out;
}

// Replies to one and to all are treated alike here: both get "Re: " and the threading headers,
// which a forward does not.
bool isAnswer(MFMailComposeType type) {
    return type == MFMailComposeTypeReply || type == MFMailComposeTypeReplyAll;
}

// Avoids stacking prefixes by comparing the start of the subject without regard to case. A reply
// to "RE: Lunch" keeps it as it is, while a forward of it becomes "Fwd: RE: Lunch", since just the
// prefix of the type at hand is looked for.
std::string prefixedSubject(const std::string& subject, MFMailComposeType type) {
    const std::string_view prefix = type == MFMailComposeTypeForward ? "Fwd: " : "Re: ";
    // No space after the colon here, so that "Re:Lunch" also counts as prefixed.
    const std::string_view check = type == MFMailComposeTypeForward ? "fwd:" : "re:";
    if (subject.size() >= check.size() && equalNoCase(std::string_view(subject).substr(0, check.size()), check))
        return subject;
    return std::string(prefix) + subject;
}

// The user's address the original was sent to, if any.
std::optional<std::string> addressOriginalWasSentTo(const mail::MFMailMessage& original) {
    // Recipients are matched against active accounts only, so a reply is not set to go out from an
    // account that has been switched off. The address is returned as the original spelled it.
    std::vector<mail::MFAddress> recipients = original.to();
    recipients.insert(recipients.end(), original.cc().begin(), original.cc().end());
    for (const auto& r : recipients)
        if (MFAccountContainingEmailAddress(r.address, false)) return r.address;
    return std::nullopt;
}

// Walks the MIME tree depth first, so attachments keep their order in the message. A part with
// subparts is treated purely as a container and is never collected itself.
void collectAttachments(const mail::MFMimePart& part, std::vector<MFComposeAttachment>& out) {
    if (!part.subparts.empty()) {
        for (const auto& p : part.subparts) collectAttachments(p, out);
        return;
    }
    if (!part.isAttachment()) return;
    out.push_back({part.body, part.contentType, part.filename, part.contentID, false});
}

prim::Ref<prim::Error> factoryError(int64_t code, std::string text) {
    return prim::Error::make(kMFComposeTypeFactoryErrorDomain, code, std::move(text));
}

} // namespace

// Escaping works character by character in one pass, so the '&' of an entity just written is not
// escaped again. '\r' is dropped, which makes both CRLF and '\n' a single <br/>: "a<b\r\n" becomes
// "a&lt;b<br/>".
std::string MFHTMLOfPlainText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "<br/>"; break;
        case '\r': break;
        default: out += c;
        }
    }
    return out;
}

// ---- Body field ---------------------------------------------------------

void MFComposeBodyField::setDelegate(MFComposeBodyFieldDelegate* delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}
MFComposeBodyFieldDelegate* MFComposeBodyField::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}
// Text and HTML flag change under one lock, so they are replaced as a pair. Once the field is
// invalidated the call does nothing and reports nothing.
void MFComposeBodyField::setMessageBodyIsHTML(std::string body, bool isHTML) {
    std::lock_guard lock(mutex_);
    if (invalidated_) return;
    body_ = std::move(body);
    isHTML_ = isHTML;
}
// Returns a copy made under the lock; a reference would let the caller read the string while
// another thread replaces it.
std::string MFComposeBodyField::messageBody() const {
    std::lock_guard lock(mutex_);
    return body_;
}
bool MFComposeBodyField::containsRichText() const {
    std::lock_guard lock(mutex_);
    return isHTML_;
}
void MFComposeBodyField::setAttachments(std::vector<MFComposeAttachment> attachments) {
    std::lock_guard lock(mutex_);
    if (!invalidated_) attachments_ = std::move(attachments);
}
std::vector<MFComposeAttachment> MFComposeBodyField::attachments() const {
    std::lock_guard lock(mutex_);
    return attachments_;
}
// Clears the delegate pointer and blocks later changes to body and attachments. What was stored
// stays readable, and there is no way back to an editable field.
void MFComposeBodyField::invalidate() {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    delegate_ = nullptr;
}
bool MFComposeBodyField::isInvalidated() const {
    std::lock_guard lock(mutex_);
    return invalidated_;
}

// ---- Accounts -----------------------------------------------------------

mail::MailAccountRef MFAccountContainingEmailAddress(const std::string& address, bool includingInactive) {
    // Both sides are reduced to the bare address, so an account entry of the form "Name <addr>"
    // still matches. A blank address is turned away early and finds no account.
    const std::string bare = bareAddress(address);
    if (bare.empty()) return nullptr;
    auto accounts = includingInactive ? mail::MailAccount::mailAccounts() : mail::MailAccount::activeAccounts();
    // The first account that matches wins, so the order of the account list decides when two
    // accounts share an address.
    for (const auto& account : accounts) {
        if (!account) continue;
        for (const auto& a : account->emailAddresses())
            if (equalNoCase(bareAddress(a), bare)) return account;
    }
    return nullptr;
}

MFMailAccountProxyRef
MFMailAccountProxyGenerator::accountProxyContainingEmailAddressIncludingInactiveOriginatingBundleIDSourceAccountManagement(
    const std::string& address, bool includingInactive, const std::optional<std::string>&, int64_t) const {
    auto account = MFAccountContainingEmailAddress(address, includingInactive);
    if (!account) return nullptr;
    // A restricted account gives the same null as an unknown address, so a caller cannot tell the
    // two apart from the result. The proxy made below keeps the address in the caller's spelling,
    // without a display name.
    if (!allowsRestricted_ && MFAccountIsRestrictedFromSendingExternally(*account)) return nullptr;
    return std::make_shared<MFMailAccountProxy>(MFMailAccountProxy{account, bareAddress(address)});
}

std::optional<std::string> MFDefaultSendingEmailAddress() {
    auto account = mail::MailAccount::defaultMailAccountForDelivery();
    // Without a default account setup gets no address from here and, having no other, leaves the
    // delegate's sending address alone.
    if (!account) return std::nullopt;
    return account->emailAddresses().front();
}

bool MFAccountIsRestrictedFromSendingExternally(const mail::MailAccount& account) {
    // The comparison is with the exact text "1"; other values, such as "true", do not restrict the
    // account.
    return account.valueForKey(kMFAccountRestrictedFromSendingExternallyKey) == "1";
}

// ---- Factory ------------------------------------------------------------

void MFComposeTypeFactory::setupWithCompositionModelDelegate(const MFMailCompositionContext& model,
                                                             MFComposeTypeFactoryDelegate& delegate) {
    const MFMailComposeType type = model.composeType();
    const auto& original = model.originalMessage();
    delegate.setToRecipients(model.toRecipients);
    delegate.setCcRecipients(model.ccRecipients);
    delegate.setBccRecipients(model.bccRecipients);
    std::string subject = model.subject;
    // A subject given by the model is passed on without a prefix, even for a reply. The original's
    // subject is used only when the model has none.
    if (subject.empty() && original && (isAnswer(type) || type == MFMailComposeTypeForward))
        subject = prefixedSubject(original->subject(), type);
    delegate.setSubject(subject);

    // The sources are tried in order of how specific they are: the model's own choice, then the
    // address the original reached, then the default account.
    std::optional<std::string> sending = model.sendingAddress;
    if (!sending && original) sending = addressOriginalWasSentTo(*original);
    if (!sending) sending = MFDefaultSendingEmailAddress();
    if (sending) delegate.setSendingEmailAddressAddIfNotPresent(*sending, false);

    // The headers are handed over even when empty, so a new message or a forward replaces whatever
    // the delegate had saved before.
    MFMessageHeaders headers;
    if (original && isAnswer(type) && !original->messageID().empty()) {
        std::string id = oneLine(original->messageID());
        if (id.front() != '<') id = "<" + id + ">";
        headers["In-Reply-To"] = id;
        std::string references;
        if (const auto* h = original->headersIfAvailable()) {
            auto it = h->find("references");
            if (it != h->end()) references = oneLine(it->second);
        }
        // The original's ID goes after its own references, which keeps the thread in order:
        // references "<a@x> <b@x>" and ID "<c@x>" give "<a@x> <b@x> <c@x>". Without references the
        // ID stands alone.
        headers["References"] = references.empty() ? id : references + " " + id;
    }
    delegate.setSavedHeaders(headers);

    std::string body = model.messageBody;
    if ((isAnswer(type) || type == MFMailComposeTypeForward) && original) {
        const std::string quote = quotedOriginal(model);
        body += model.messageBodyIsHTML ? MFHTMLOfPlainText(quote) : quote;
    }
    delegate.bodyField().setMessageBodyIsHTML(std::move(body), model.messageBodyIsHTML);
    std::vector<MFComposeAttachment> attachments = model.attachments;
    // Attachments of the original are carried only by a forward that asks for them, and they
    // follow the ones the model already has.
    if (type == MFMailComposeTypeForward && model.includeAttachments && original) {
        auto carried = MFAttachmentsOfMessage(*original);
        attachments.insert(attachments.end(), carried.begin(), carried.end());
    }
    delegate.bodyField().setAttachments(std::move(attachments));
}

prim::Future<mail::MFMailMessageRef> MFComposeTypeFactory::messageFromDelegateOriginatingBundleIDSourceAccountManagement(
    MFComposeTypeFactoryDelegate& delegate, const std::optional<std::string>&, int64_t) {
    using R = prim::Result<mail::MFMailMessageRef>;
    const std::string from = oneLine(delegate.sendingEmailAddress());
    const auto to = delegate.toRecipients(), cc = delegate.ccRecipients(), bcc = delegate.bccRecipients();
    if (bareAddress(from).empty())
        return prim::Future<mail::MFMailMessageRef>::ready(R(factoryError(1, "no sending address")));
    // Counts parsed mailboxes rather than list entries, so lists that hold only blank strings are
    // refused too. A message with Bcc recipients alone is accepted.
    if (mailboxesOf(to).empty() && mailboxesOf(cc).empty() && mailboxesOf(bcc).empty())
        return prim::Future<mail::MFMailMessageRef>::ready(R(factoryError(2, "no recipient")));

    mail::MFMimeAddress sender = mailboxOf(from).value_or(mail::MFMimeAddress{});
    if (auto proxy = delegate.sendingAccountProxy()) {
        const std::string name = proxy->account->valueForKey("FullUserName");
        // The account's full name fills in only when the sending address came without brackets; a
        // name written with the address is kept.
        if (!name.empty() && from.find('<') == std::string::npos) sender.displayName = oneLine(name);
    }

    std::string m;
    m += mail::MFEncodedAddressField("From", {sender});
    m += addressField("To", to);
    m += addressField("Cc", cc);
    // The delivery sends to these and leaves the field out of what it sends.
    m += addressField("Bcc", bcc);
    m += mail::MFEncodedTextField("Subject", oneLine(delegate.subject()));
    m += "Date: " + rfc822Date(std::time(nullptr)) + "\r\n";
    m += "Message-ID: " + newMessageID(bareAddress(from)) + "\r\n";
    for (const auto& [name, value] : delegate.savedHeaders()) m += oneLine(name) + ": " + oneLine(value) + "\r\n";
    m += "MIME-Version: 1.0\r\n";

    // The content type follows the delegate's answer, not the flag stored in the body field.
    const bool html = delegate.shouldCreateRichTextRepresentation();
    const std::string bodyText = delegate.bodyField().messageBody();
    // Lines over the limit cannot go as 8bit: such a body is quoted-printable.
    const bool quoted = hasOverlongLine(bodyText);
    // Both encodings add a line end after the body, so that a boundary following it starts on a
    // line of its own.
    const std::string textPart = std::string("Content-Type: ") + (html ? "text/html" : "text/plain") +
                                 "; charset=utf-8\r\nContent-Transfer-Encoding: " +
                                 (quoted ? "quoted-printable\r\n\r\n" + mail::MFQuotedPrintable(bodyText + "\n")
                                         : "8bit\r\n\r\n" + crlf(bodyText) + "\r\n");
    auto attachments = delegate.bodyField().attachments();
    for (auto& a : delegate.attachments()) attachments.push_back(std::move(a));
    // Without attachments the text part's headers continue the message's own header block. With
    // them the same string becomes the first part of a multipart.
    if (attachments.empty()) {
        m += textPart;
    } else {
        // The substring skips the '<' and takes 24 characters of time and random digits, which
        // makes a boundary of 33 characters, under MIME's limit of 70. Base64 has no '-', so
        // attachment data cannot contain it.
        const std::string boundary = "Boundary-" + newMessageID("x@b").substr(1, 24);
        m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
        m += "--" + boundary + "\r\n" + textPart;
        for (const auto& a : attachments) {
            m += "--" + boundary + "\r\n";
            std::string type = oneLine(a.mimeType.empty() ? std::string("application/octet-stream") : a.mimeType);
            const std::string name = oneLine(a.fileName);
            // A non-ASCII name: RFC 2231 in the disposition, and an encoded
            // word in the type's name for readers that know only that.
            m += name.empty() ? "Content-Type: " + type + "\r\n"
                              : mail::MFEncodedParameterField("Content-Type", type, "name", name, false);
            m += "Content-Transfer-Encoding: base64\r\n";
            m += name.empty() ? std::string("Content-Disposition: attachment\r\n")
                              : mail::MFEncodedParameterField("Content-Disposition", "attachment", "filename", name, true);
            if (!a.contentID.empty()) m += "Content-ID: <" + oneLine(a.contentID) + ">\r\n";
            // The leading CRLF is the blank line that ends the part's headers. Wrapped base64 ends
            // in CRLF, so the next boundary again starts a line.
            m += "\r\n" + base64(a.data.data(), a.data.size(), true);
        }
        // The two extra dashes mark the end of the multipart; without them a reader would expect
        // another part.
        m += "--" + boundary + "--\r\n";
    }
    auto message = mail::MFMailMessage::messageWithRFC822Data({m.begin(), m.end()});
    if (!message) return prim::Future<mail::MFMailMessageRef>::ready(R(factoryError(3, "message not written")));
    return prim::Future<mail::MFMailMessageRef>::ready(R(message));
}

// The attachments of a message, for a forward that carries them.
std::vector<MFComposeAttachment> MFAttachmentsOfMessage(const mail::MFMailMessage& message) {
    std::vector<MFComposeAttachment> out;
    auto data = message.messageData();
    // With no stored bytes there is nothing to parse, and the forward goes on without the
    // original's attachments.
    if (data.empty()) return out;
    collectAttachments(mail::MFParseMimeMessage(data).body, out);
    return out;
}

} // namespace tessel::compose
