/*
 * Turns a message's list headers into an unsubscribe mail and remembers which suggestions were
 * accepted or ignored. A mailto URL is picked out of the header, a suggestion is built from it,
 * and the generator writes that suggestion out as message bytes. Addresses are checked and the
 * subject is flattened while the suggestion is built, and the generator relies on this when it
 * joins them into header lines. The detector's records form one process-wide list, guarded by a
 * mutex.
 */
#include "platform/composesheet/mf_list_unsubscribe.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>

#include "platform/composesheet/mf_composition_context.h"

namespace tessel::compose {
namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Values from a message's headers go into the headers of a message we
// write: no line breaks or other controls may pass.
std::string oneLine(std::string_view s) {
    std::string out;
    for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? ' ' : char(c);
    return out;
}

// A bare address may be used as an addr-spec: no brackets, spaces,
// controls or quotes, and one '@' between non-empty parts.
bool isPlainAddress(std::string_view a) {
    // The test for npos comes before the one on at + 1, which would wrap round to 0 when there is
    // no '@'. Bytes above 0x7f pass, so an address may hold UTF-8.
    const auto at = a.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 >= a.size() || a.find('@', at + 1) != std::string_view::npos)
        return false;
    for (unsigned char c : a)
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == ',' || c == '(' || c == ')' || c == ';' ||
            c == '\\')
            return false;
    return true;
}

// Comments of the header, "(...)", nested; false when one is not closed.
bool skipComment(std::string_view v, size_t& i) {
    // Expects v[i] to be the opening bracket, which brings depth to 1. On success i stands just
    // past the matching ')'. A backslash hides the next character, so "(a\)b)" is one comment.
    int depth = 0;
    for (; i < v.size(); ++i) {
        if (v[i] == '\\') {
            ++i;
            continue;
        }
        if (v[i] == '(') ++depth;
        if (v[i] == ')' && --depth == 0) {
            ++i;
            return true;
        }
    }
    return false;
}

std::string normalizedBody(std::string_view body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // CR LF is taken as a pair, so it yields one line break and not two. A lone CR or a lone
        // LF becomes CR LF as well.
        if (c == '\r') {
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// The mutex and the list are allocated once and never destroyed, so code that still runs while the
// process exits can use them.
std::mutex& recordsMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<MFListUnsubscribeDetector::Record>& recordList() {
    static auto* r = new std::vector<MFListUnsubscribeDetector::Record>;
    return *r;
}

} // namespace

std::optional<std::string> MFListUnsubscribeMailtoURL(std::string_view v) {
    if (v.empty() || v.size() > kMFListUnsubscribeMaxHeaderBytes) return std::nullopt;
    std::vector<std::string> urls;
    size_t i = 0;
    // Set after a bracketed URL and cleared by a comma only. Two URLs with just spaces or a
    // comment between them therefore make the whole header unusable.
    bool needSeparator = false;
    while (i < v.size()) {
        const char c = v[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '(') {
            if (!skipComment(v, i)) return std::nullopt;
        } else if (c == ',') {
            needSeparator = false;
            ++i;
        } else if (c == '<' && !needSeparator) {
            const auto close = v.find('>', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            std::string url;
            // Whitespace inside the brackets (folding) is not part of the URL.
            for (char u : v.substr(i + 1, close - i - 1))
                if (u != ' ' && u != '\t' && u != '\r' && u != '\n') url += u;
            urls.push_back(std::move(url));
            needSeparator = true;
            i = close + 1;
        } else {
            return std::nullopt;
        }
    }
    // The header is read to its end before any URL is considered, so a syntax error near the end
    // rejects the earlier URLs too. The first usable one in header order is taken: with an https
    // URL first and a mailto second, the mailto is returned.
    for (const auto& url : urls) {
        if (!startsWithNoCase(url, "mailto:")) continue;
        auto fields = parseMailtoURL(url);
        if (!fields || fields->to.empty()) continue;
        bool usable = true;
        // One address that is not plain rules out the whole URL, and the next one is tried.
        for (const auto& a : fields->to) usable = usable && isPlainAddress(a);
        if (usable) return url;
    }
    return std::nullopt;
}

prim::TypeID MFListUnsubscribeSuggestion::staticTypeID() {
    static const prim::TypeID id = prim::registerType("MFListUnsubscribeSuggestion");
    return id;
}

prim::Ref<MFListUnsubscribeSuggestion> MFListUnsubscribeSuggestion::suggestionFromHeaders(
    const MFListUnsubscribeHeaders& headers) {
    // The recipient later becomes the From address, and its part after '@' the domain of the
    // Message-ID, so it must be plain before a suggestion can exist.
    if (!isPlainAddress(headers.recipient)) return nullptr;
    auto url = MFListUnsubscribeMailtoURL(headers.listUnsubscribe);
    if (!url) return nullptr;
    auto fields = parseMailtoURL(*url);
    if (!fields) return nullptr;
    auto s = prim::Ref<MFListUnsubscribeSuggestion>::adopt(new MFListUnsubscribeSuggestion);
    s->headers_ = headers;
    // Copies (cc, bcc) are not sent: the message goes to the list only.
    for (auto& a : fields->to)
        if (s->to_.size() < kMFListUnsubscribeMaxRecipients) s->to_.push_back(a);
    // A subject that is present but empty counts as missing. Percent-decoding can produce line
    // breaks, for example from %0D%0A, so the subject is flattened. The body may keep its breaks,
    // as it is written after the headers.
    s->subject_ = fields->subject && !fields->subject->empty() ? oneLine(*fields->subject) : "unsubscribe";
    s->body_ = fields->body && !fields->body->empty() ? *fields->body : "unsubscribe";
    return s;
}

std::string MFListUnsubscribeSuggestion::description() const {
    return prim::defaultDescription(*this) + " list " + oneLine(headers_.listID);
}

std::string MFListUnsubscribeMessageGenerator::senderForSuggestion(const MFListUnsubscribeSuggestion& s) {
    const auto& h = s.headers();
    // The first value that is not empty wins: name, then address, then list ID. The result is
    // empty when all three are.
    if (!h.fromName.empty()) return oneLine(h.fromName);
    if (!h.fromAddress.empty()) return oneLine(h.fromAddress);
    return oneLine(h.listID);
}

MFListUnsubscribeDelivery MFListUnsubscribeMessageGenerator::deliveryForSuggestion(const MFListUnsubscribeSuggestion& s) {
    const auto& recipient = s.headers().recipient;
    std::string to;
    // The ", " is unambiguous because isPlainAddress refuses addresses that contain a comma.
    for (const auto& a : s.unsubscribeRecipients()) to += (to.empty() ? "" : ", ") + a;

    char date[64];
    const time_t now = time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    std::random_device random;
    char id[40];
    // Two 32-bit random numbers give 16 hex digits, which tell apart messages written in the same
    // second.
    std::snprintf(id, sizeof id, "%08x%08x", random(), random());
    const std::string domain = recipient.substr(recipient.find('@') + 1);

    std::string text;
    text += "From: " + recipient + "\r\n";
    text += "To: " + to + "\r\n";
    text += "Subject: " + s.subject() + "\r\n";
    text += std::string("Date: ") + date + "\r\n";
    text += "Message-ID: <" + std::string(id) + "@" + domain + ">\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/plain; charset=utf-8\r\n";
    // The second line break is the empty line that ends the headers; whatever follows is body.
    text += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    text += normalizedBody(s.body()) + "\r\n";
    return {std::vector<uint8_t>(text.begin(), text.end())};
}

void MFListUnsubscribeDetector::acceptSuggestion(const prim::Ref<MFListUnsubscribeSuggestion>& s) {
    if (!s) return;
    std::lock_guard lock(recordsMutex());
    // Accepting only adds a record and sends nothing. The same suggestion may be recorded more
    // than once.
    recordList().push_back({true, s});
}

void MFListUnsubscribeDetector::ignoreSuggestion(const prim::Ref<MFListUnsubscribeSuggestion>& s) {
    if (!s) return;
    std::lock_guard lock(recordsMutex());
    recordList().push_back({false, s});
}

std::vector<MFListUnsubscribeDetector::Record> MFListUnsubscribeDetector::records() {
    // The list is copied under the lock, so callers can walk the result without holding it.
    std::lock_guard lock(recordsMutex());
    return recordList();
}

bool MFListUnsubscribeDetector::wasSettled(const MFListUnsubscribeSuggestion& s) {
    std::lock_guard lock(recordsMutex());
    // Accepted and ignored records count alike. A match needs the same recipient and the same
    // unsubscribe addresses in the same order, so another message of the list can match while its
    // subject or list ID differs.
    for (const auto& r : recordList())
        if (r.suggestion && r.suggestion->headers().recipient == s.headers().recipient &&
            r.suggestion->unsubscribeRecipients() == s.unsubscribeRecipients())
            return true;
    return false;
}

void MFListUnsubscribeDetector::removeAllPersistedSuggestions() {
    std::lock_guard lock(recordsMutex());
    // From here wasSettled answers false for every suggestion until a new one is recorded.
    recordList().clear();
}

// A temporary detector is enough, since the records belong to the process and not to an instance.
void MFListUnsubscribeDetector::resetForTesting() { MFListUnsubscribeDetector().removeAllPersistedSuggestions(); }

} // namespace tessel::compose
