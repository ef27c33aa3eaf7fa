// MIME reading through GMime 3: headers, the part tree, decoded bodies.
// Any bytes parse: malformed structure, bad encodings and over-long headers
// give what can be shown (possibly an empty message), never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::mail {

struct MFMimeAddress {
    std::string displayName;
    std::string address; // lower case; empty for a group or when unreadable
};

struct MFMimePart {
    std::string contentType;   // "text/plain" (lower case)
    std::map<std::string, std::string> parameters; // charset, name, boundary (lower-case keys)
    std::string transferEncoding;                  // "base64", "quoted-printable", ...
    std::string disposition;                       // "attachment", "inline" or empty
    std::string filename;
    std::string contentID;
    // Decoded body bytes of a leaf part; text parts converted to UTF-8. Of
    // an attached message, the whole message it carries.
    std::vector<uint8_t> body;
    bool isText() const { return contentType.rfind("text/", 0) == 0; }
    bool isAttachment() const;
    std::vector<MFMimePart> subparts; // of a multipart or an attached message
};

struct MFMimeMessage {
    // Header names in lower case, values decoded (RFC 2047) to UTF-8, in order.
    std::multimap<std::string, std::string> headers;
    std::string subject;
    std::string messageID;              // with angle brackets, as written
    std::vector<std::string> references; // References, then In-Reply-To, without duplicates
    std::vector<MFMimeAddress> from, to, cc, replyTo, bcc;
    std::optional<int64_t> date;        // seconds since 1970
    MFMimePart body;                    // the top part
    bool hasAttachments = false;

    // The first text/plain part (else text/html) as UTF-8.
    std::string textBody() const;
    std::optional<std::string> header(const std::string& lowerName) const;
};

// Header values longer than this are cut; more headers than kMaxHeaders are
// dropped; parts nested deeper than kMaxDepth are not descended into.
inline constexpr size_t kMFMimeMaxHeaderValue = 64 * 1024;
inline constexpr size_t kMFMimeMaxHeaders = 1000;
inline constexpr int kMFMimeMaxDepth = 32;

MFMimeMessage MFParseMimeMessage(const uint8_t* data, size_t size);
inline MFMimeMessage MFParseMimeMessage(const std::vector<uint8_t>& data) {
    return MFParseMimeMessage(data.data(), data.size());
}

// Header fields and bodies as they go out, each field ending with CRLF and
// folded at 78 columns where the value allows, so that no line passes the
// 998 a message line may have.
// "To: Name <a@b>, ...": names as quoted phrases or, when not ASCII, UTF-8
// encoded words; folds between addresses.
std::string MFEncodedAddressField(std::string_view field, const std::vector<MFMimeAddress>& addresses);
// An unstructured field (Subject): non-ASCII text as UTF-8 encoded words of
// at most 75 characters each, split between characters.
std::string MFEncodedTextField(std::string_view field, std::string_view text);
// "Content-Disposition: attachment; filename=...": a non-ASCII parameter
// value as RFC 2231 (rfc2231) or as an encoded word in quotes, for older
// readers of Content-Type's name.
std::string MFEncodedParameterField(std::string_view field, std::string_view value, std::string_view parameter,
                                    std::string_view parameterValue, bool rfc2231);
// The text as quoted-printable lines of at most 76 characters, CRLF ends.
std::string MFQuotedPrintable(std::string_view text);

} // namespace tessel::mail
