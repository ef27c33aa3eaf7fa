// The compose-type factory: what a composition model gives the delegate,
// and that the fields written into a message cannot add header lines.
#include <gtest/gtest.h>

#include "platform/composesheet/mf_compose_type_factory.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::compose {
namespace {

// An in-memory delegate that the factory uses twice: setup writes the model's values in through
// the setters, then written() hands the same object back and the message is built from what the
// getters return. A test can read or alter the stored values between the two steps.
class Fields final : public MFComposeTypeFactoryDelegate {
public:
    MFMailAccountProxyGenerator& accountProxyGenerator() override { return generator; }
    MFComposeBodyField& bodyField() override { return body; }
    void setToRecipients(const std::vector<std::string>& r) override { to = r; }
    std::vector<std::string> toRecipients() override { return to; }
    void setCcRecipients(const std::vector<std::string>& r) override { cc = r; }
    std::vector<std::string> ccRecipients() override { return cc; }
    void setBccRecipients(const std::vector<std::string>& r) override { bcc = r; }
    std::vector<std::string> bccRecipients() override { return bcc; }
    void setSubject(const std::string& s) override { subject_ = s; }
    std::string subject() override { return subject_; }
    void setSavedHeaders(const MFMessageHeaders& h) override { headers = h; }
    MFMessageHeaders savedHeaders() override { return headers; }
    // The flag is ignored: a new address simply replaces the one before it.
    void setSendingEmailAddressAddIfNotPresent(const std::string& a, bool) override { from = a; }
    std::string sendingEmailAddress() override { return from; }
    MFMailAccountProxyRef sendingAccountProxy() override { return nullptr; }
    bool hasAnyHiddenTrailingEmptyQuote() override { return false; }
    // Empty even when the model has attachments. The PDF in HeadersAndBodiesAsTheyGoOut still
    // becomes a part of the message, so it does not travel through this list.
    std::vector<MFComposeAttachment> attachments() override { return {}; }
    bool shouldCreateRichTextRepresentation() override { return body.containsRichText(); }

    MFMailAccountProxyGenerator generator{false};
    MFComposeBodyField body{"ctx"};
    std::vector<std::string> to, cc, bcc;
    std::string subject_, from;
    MFMessageHeaders headers;
};

// Builds the message from fields that setup has already filled. A failure comes back as "error "
// and its code, so one string carries either outcome and a table row can expect either.
std::string written(Fields& fields) {
    auto future = MFComposeTypeFactory::messageFromDelegateOriginatingBundleIDSourceAccountManagement(fields, std::nullopt, 0);
    const auto& r = future.result();
    if (!r) return "error " + std::to_string(r.error()->code());
    auto data = (*r)->messageData();
    return std::string(data.begin(), data.end());
}

// The subject and the recipient carry CR LF and the sending address a bare LF, so both kinds of
// line break are tried.
TEST(ComposeTypeFactory, FieldsCannotAddHeaderLines) {
    MFMailCompositionContext model;
    model.subject = "Hi\r\nBcc: evil@example.com";
    model.toRecipients = {"you@example.com\r\nX-Injected: 1"};
    model.setSendingAddress("me@example.org\nX-From: 2");
    model.messageBody = "text";
    Fields fields;
    MFComposeTypeFactory::setupWithCompositionModelDelegate(model, fields);
    const std::string m = written(fields);
    // The message is parsed rather than searched, because the text "Bcc:" rightly stays inside the
    // subject; only a header of that name would be wrong.
    auto parsed = mail::MFParseMimeMessage(std::vector<uint8_t>(m.begin(), m.end()));
    EXPECT_FALSE(parsed.header("bcc")) << m;
    EXPECT_FALSE(parsed.header("x-injected")) << m;
    EXPECT_FALSE(parsed.header("x-from")) << m;
    // CR and LF each turn into one space, hence two spaces after "Hi". The rest of the text is
    // kept, not cut off at the break.
    EXPECT_EQ(parsed.subject, "Hi  Bcc: evil@example.com");
}

// Missing recipients give code 2 and a missing sender code 1; blanks alone do not count as a
// recipient. In the encoded subject, "Grüße" is seven UTF-8 bytes, so its Base64 has twelve
// characters, the last two being padding.
TEST(ComposeTypeFactory, WhatAMessageNeeds) {
    struct Case {
        const char* what;
        std::vector<std::string> to;
        std::string from, subject;
        std::string expect; // a line of the message, or the error
    } cases[] = {
        {"no recipient", {}, "me@example.org", "s", "error 2"},
        {"blank recipient", {"  "}, "me@example.org", "s", "error 2"},
        {"no sending address", {"a@example.net"}, "", "s", "error 1"},
        {"non-ASCII subject is an encoded word", {"a@example.net"}, "me@example.org", "Grüße",
         "Subject: =?UTF-8?B?R3LDvMOfZQ==?="},
        {"plain", {"a@example.net", "b@example.net"}, "me@example.org", "s", "To: a@example.net, b@example.net"},
    };
    for (const auto& c : cases) {
        MFMailCompositionContext model;
        model.toRecipients = c.to;
        if (!c.from.empty()) model.setSendingAddress(c.from);
        model.subject = c.subject;
        Fields fields;
        MFComposeTypeFactory::setupWithCompositionModelDelegate(model, fields);
        // Cleared after setup, so the address is empty whatever setup stored and the row tests the
        // building step.
        if (c.from.empty()) fields.from.clear();
        const std::string m = written(fields);
        // An error must match the whole result. Any other expectation is looked for with its CR
        // LF, so a recipient list that went on after the expected text would not match.
        if (c.expect.rfind("error", 0) == 0) EXPECT_EQ(m, c.expect) << c.what;
        else EXPECT_NE(m.find(c.expect + "\r\n"), std::string::npos) << c.what << "\n" << m;
    }
}

TEST(ComposeTypeFactory, ARepliesSubjectAndThreadingHeaders) {
    // The original has both a Message-ID and a References header, since the reply's own References
    // is made from the two: the old chain first, then the ID of the message answered.
    std::string original = "From: Ann <ann@example.net>\r\nTo: me@example.org\r\nSubject: Plans\r\n"
                           "Message-ID: <p-1@example.net>\r\nReferences: <p-0@example.net>\r\n\r\nSee you at 5\r\n";
    auto message = mail::MFMailMessage::messageWithRFC822Data({original.begin(), original.end()});
    ASSERT_TRUE(message);
    auto model = MFMailCompositionContext::initReplyToMessage(message);
    model->toRecipients = {"ann@example.net"};
    model->setSendingAddress("me@example.org");
    model->messageBody = "Yes";
    Fields fields;
    MFComposeTypeFactory::setupWithCompositionModelDelegate(*model, fields);
    EXPECT_EQ(fields.subject(), "Re: Plans");
    EXPECT_EQ(fields.headers["In-Reply-To"], "<p-1@example.net>");
    EXPECT_EQ(fields.headers["References"], "<p-0@example.net> <p-1@example.net>");
    const std::string body = fields.body.messageBody();
    // rfind with position 0 matches only at the start: the typed text comes first, then a blank
    // line and the line introducing the quote. What follows "On " is left open.
    EXPECT_EQ(body.rfind("Yes\n\nOn ", 0), 0u) << body;
    EXPECT_NE(body.find("> See you at 5"), std::string::npos) << body;
}

// Splits at CR LF only, so a lone CR or LF stays within its line. Empty lines are kept, because
// the caller finds the end of a header block by them.
std::vector<std::string> linesOf(const std::string& m) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = m.find("\r\n", start)) != std::string::npos; start = nl + 2) out.push_back(m.substr(start, nl - start));
    // Adds a last line that has no CR LF. If the text ends in CR LF, start equals the size and no
    // extra empty line appears.
    if (start < m.size()) out.push_back(m.substr(start));
    return out;
}

// Checks only that each lead byte is followed by the right number of continuation bytes, which is
// what shows a character cut in two. Overlong forms are not looked for.
bool validUTF8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4
        // is 14, so three. A continuation byte fits no case and gives 0.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// Decodes up to the first character outside the alphabet, normally the padding. Fewer than eight
// leftover bits are dropped.
std::string fromBase64(std::string_view in) {
    static const std::string table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : in) {
        const auto v = table.find(c);
        if (v == std::string::npos) break;
        bits = (bits << 6) | uint32_t(v);
        // For "R3", the values 17 and 55 make twelve bits; the top eight are 0x47, "G", and four
        // wait for the next character.
        if ((count += 6) >= 8) out += char((bits >> (count -= 8)) & 0xFF);
    }
    return out;
}

// What goes out: names that cannot add recipients, encoded words of legal
// length that each hold whole characters, folded address fields, no line
// over 998 octets, and nothing 8-bit in a header; the message reads back
// as it was written.
TEST(ComposeTypeFactory, HeadersAndBodiesAsTheyGoOut) {
    std::string subject;
    // Each round is 19 bytes of one-, two- and three-byte characters, about 760 in all, so the
    // subject needs many encoded words and a split by byte count would cut characters.
    for (int i = 0; i < 40; ++i) subject += "Grüße ✓ 日本 ";
    subject.pop_back();
    // A bare comma in a name would split it into two recipients, so names with a comma are tried
    // both unquoted and quoted.
    std::vector<std::string> to = {"Smith, John <john@example.com>", "Jürgen Müller <jm@example.com>",
                                   "\"Doe, Jane\" <jane@example.com>", "plain@example.com"};
    std::vector<std::string> cc;
    for (int i = 0; i < 60; ++i) to.push_back("Person Number " + std::to_string(i) + " <person" + std::to_string(i) + "@example.com>");
    for (int i = 0; i < 40; ++i) cc.push_back("Ünïcode Copy " + std::to_string(i) + " <copy" + std::to_string(i) + "@example.com>");
    // Three times the 998-octet limit, so the text cannot go out as it stands and must be encoded
    // with line breaks.
    const std::string longLine(3000, 'x');
    const std::string body = "Hello\n" + longLine + "é\nend";
    const std::string fileName = "Präsentation über die Zukunft – Entwurf Nummer zwölf für den Vorstand.pdf";

    MFMailCompositionContext model;
    model.toRecipients = to;
    model.ccRecipients = cc;
    model.subject = subject;
    model.setSendingAddress("Zoë Sender <me@example.org>");
    model.messageBody = body;
    model.attachments = {{{'%', 'P', 'D', 'F'}, "application/pdf", fileName, "", false}};
    Fields fields;
    MFComposeTypeFactory::setupWithCompositionModelDelegate(model, fields);
    const std::string m = written(fields);

    const auto lines = linesOf(m);
    // Tracks header blocks: an empty line ends one, and a line starting with "--" outside a header
    // is taken for a boundary and opens the next. The test body must therefore have no line that
    // starts so.
    bool inHeader = true;
    std::string field;
    for (const auto& line : lines) {
        EXPECT_LE(line.size(), 998u) << line.substr(0, 80);
        if (line.empty()) inHeader = false;
        if (!inHeader && line.rfind("--", 0) == 0) inHeader = true; // a part's own header block
        if (!inHeader) continue;
        // A folded line starts with a space or tab and keeps the name of the field it continues,
        // so the 78-character check covers it too.
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') field = line.substr(0, line.find(':'));
        for (char c : line) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "8-bit header line: " << line;
        // Address fields fold between addresses, the subject between words.
        if (field == "To" || field == "Cc" || field == "From" || field == "Subject")
            EXPECT_LE(line.size(), 78u) << line;
        // Encoded words: at most 75 characters, each of whole characters.
        for (size_t at = 0; (at = line.find("=?", at)) != std::string::npos;) {
            // The search for the closing mark starts after the charset and encoding. In
            // "=?UTF-8?Q?=C3", the "?=" before "C3" is no end; the search begins at index 10, past
            // it.
            const size_t end = line.find("?=", at + 2 + line.substr(at + 2).find('?') + 3);
            ASSERT_NE(end, std::string::npos) << line;
            const std::string word = line.substr(at, end + 2 - at);
            EXPECT_LE(word.size(), 75u) << word;
            // Ten characters of prefix and two of closing mark surround the Base64 text, hence
            // size minus 12. Each word is decoded alone, as a reader would do.
            if (word.rfind("=?UTF-8?B?", 0) == 0 || word.rfind("=?UTF-8?b?", 0) == 0)
                EXPECT_TRUE(validUTF8(fromBase64(word.substr(10, word.size() - 12)))) << "split character: " << word;
            at = end + 2;
        }
    }

    auto parsed = mail::MFParseMimeMessage(std::vector<uint8_t>(m.begin(), m.end()));
    EXPECT_TRUE(parsed.subject == subject) << parsed.subject.substr(0, 100);
    // Stops the test on a wrong count, because the lines below index the list. With 4 + 60
    // recipients written, a comma that split a name would show here.
    ASSERT_EQ(parsed.to.size(), to.size()) << m.substr(0, 2000);
    EXPECT_EQ(parsed.to[0].displayName, "Smith, John");
    EXPECT_EQ(parsed.to[0].address, "john@example.com");
    EXPECT_EQ(parsed.to[1].displayName, "Jürgen Müller");
    EXPECT_EQ(parsed.to[2].displayName, "Doe, Jane");
    EXPECT_EQ(parsed.to[3].address, "plain@example.com");
    ASSERT_EQ(parsed.cc.size(), cc.size());
    EXPECT_EQ(parsed.cc[39].displayName, "Ünïcode Copy 39");
    ASSERT_EQ(parsed.from.size(), 1u);
    EXPECT_EQ(parsed.from[0].displayName, "Zoë Sender");
    std::string text = parsed.textBody();
    // Line ends may come back as CR LF while the body was written with LF, so CR is dropped before
    // comparing.
    std::erase(text, '\r');
    EXPECT_TRUE(text == body) << text.size() << " " << text.substr(0, 40);
    ASSERT_EQ(parsed.body.subparts.size(), 2u);
    EXPECT_EQ(parsed.body.subparts[0].transferEncoding, "quoted-printable");
    EXPECT_EQ(parsed.body.subparts[1].filename, fileName);
    EXPECT_EQ(parsed.body.subparts[1].parameters["name"], fileName);
    // Looked for in the raw message, because the parsed name would not tell how it was encoded.
    EXPECT_NE(m.find("filename*"), std::string::npos) << "no RFC 2231 file name";
}

} // namespace
} // namespace tessel::compose
