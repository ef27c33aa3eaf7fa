/*
 * Makes Message-ID values and puts one in front of raw message bytes that lack it. The stamping
 * function scans the header block first, then parses the bytes for a sender, whose address gives
 * the domain. Nothing is remembered between calls, so two calls for one address give two different
 * identifiers.
 */
#include "mail/app/services/delivery/mf_message_id.h"

#include <cctype>

#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

namespace {

// The domain after the last "@", when it is a plain dot-atom a header can
// carry as it stands.
std::string domainOf(std::string_view address) {
    size_t at = address.rfind('@');
    if (at == std::string_view::npos) return {};
    std::string_view domain = address.substr(at + 1);
    while (!domain.empty() && (domain.back() == '>' || std::isspace(static_cast<unsigned char>(domain.back()))))
        domain.remove_suffix(1);
    if (domain.empty() || domain.front() == '.' || domain.back() == '.') return {};
    for (char c : domain)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return {};
    std::string out;
    for (char c : domain) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

} // namespace

std::string MFNewMessageIDForSendingAddress(std::string_view sendingAddress) {
    std::string domain = domainOf(sendingAddress);
    if (domain.empty()) domain = "localhost";
    // A random UUID is unique without a host name or a counter kept anywhere.
    return "<" + prim::UUID::random()->string() + "@" + domain + ">";
}

bool MFMessageDataHasMessageID(const std::vector<uint8_t>& rfc822) {
    static constexpr std::string_view kName = "message-id:";
    size_t i = 0;
    while (i < rfc822.size()) {
        size_t end = i;
        while (end < rfc822.size() && rfc822[end] != '\n') ++end;
        size_t length = end - i;
        // The "\r" of a CRLF ending is not content: a blank line "\r\n" has length 1 before this
        // and 0 after.
        if (length > 0 && rfc822[end - 1] == '\r') --length;
        if (length == 0) return false; // the end of the headers
        if (length >= kName.size()) {
            bool same = true;
            // kName is lower case, so folding the message's byte is enough; the length test keeps
            // i + k inside the line.
            for (size_t k = 0; k < kName.size() && same; ++k)
                same = std::tolower(static_cast<unsigned char>(rfc822[i + k])) == kName[k];
            if (same) return true;
        }
        i = end + 1;
    }
    return false;
}

std::vector<uint8_t> MFMessageDataWithMessageID(const std::vector<uint8_t>& rfc822) {
    if (rfc822.empty() || MFMessageDataHasMessageID(rfc822)) return rfc822;
    std::string sender;
    if (auto message = mail::MFMailMessage::messageWithRFC822Data(rfc822))
        if (auto first = message->firstSender()) sender = first->address;
    bool crlf = false;
    // The first line break decides, so the added field ends like the header line after it.
    for (size_t i = 0; i < rfc822.size(); ++i)
        if (rfc822[i] == '\n') {
            crlf = i > 0 && rfc822[i - 1] == '\r';
            break;
        }
    std::string field = "Message-ID: " + MFNewMessageIDForSendingAddress(sender) + (crlf ? "\r\n" : "\n");
    std::vector<uint8_t> out(field.begin(), field.end());
    out.insert(out.end(), rfc822.begin(), rfc822.end());
    return out;
}

} // namespace tessel::quillon
