// List-Unsubscribe values: only mailto URLs are used, the rest of the value
// is read as RFC 2369 writes it, and the message written from an offer
// carries nothing of the value beyond one-line header fields.
#include <gtest/gtest.h>

#include <string>

#include "platform/composesheet/mf_list_unsubscribe.h"

namespace tessel::compose {
namespace {

// Each row pairs a raw header value with the URL expected back, or nullopt where nothing may be
// used. The URL keeps its case and query as written; only the line break and space of the folding
// are taken out of it. Decoded, %20 would put a space into the address and %3C an angle bracket,
// so those URLs are passed over. A value that breaks the list form, as by a missing comma, gives
// nothing even when its first URL is good.
TEST(ListUnsubscribe, TheFirstUsableMailtoURLOfTheValue) {
    struct Case {
        std::string value;
        std::optional<std::string> url;
    } cases[] = {
        {"<mailto:leave@example.org>", "mailto:leave@example.org"},
        {"<https://example.org/u?id=1>, <mailto:leave@example.org?subject=stop>", "mailto:leave@example.org?subject=stop"},
        {"  <MAILTO:Leave@Example.org>  ", "MAILTO:Leave@Example.org"},
        // RFC 8058 one-click links and other schemes are never used.
        {"<https://example.org/unsubscribe>", std::nullopt},
        {"<http://example.org/u>, <ftp://example.org/u>", std::nullopt},
        {"<javascript:alert(1)>", std::nullopt},
        {"<file:///etc/passwd>", std::nullopt},
        // Folding and comments.
        {"<mailto:leave@example.org?\r\n subject=stop> (the list's address)", "mailto:leave@example.org?subject=stop"},
        {"(comment) <mailto:a@example.org>, (another (nested)) <mailto:b@example.org>", "mailto:a@example.org"},
        // A mailto URL naming no usable recipient is skipped.
        {"<mailto:?subject=x>, <mailto:b@example.org>", "mailto:b@example.org"},
        {"<mailto:a%20b@example.org>, <mailto:ok@example.org>", "mailto:ok@example.org"},
        {"<mailto:%3Cx@evil.example%3E>", std::nullopt},
        // Not a list of bracketed URLs.
        {"mailto:leave@example.org", std::nullopt},
        {"<mailto:leave@example.org", std::nullopt},
        {"<mailto:a@example.org> <mailto:b@example.org>", std::nullopt},
        {"(unclosed <mailto:a@example.org>", std::nullopt},
        {"", std::nullopt},
        {"<mailto:a@example.org>, " + std::string(kMFListUnsubscribeMaxHeaderBytes, ' '), std::nullopt},
    };
    // The last row holds a good URL of 22 characters, a comma and a space, then the limit's worth
    // of spaces, so it is 24 bytes over kMFListUnsubscribeMaxHeaderBytes and is refused whole. The
    // value is printed on failure to tell which row it was.
    for (const auto& c : cases) EXPECT_EQ(MFListUnsubscribeMailtoURL(c.value), c.url) << c.value;
}

// Fields other than List-Unsubscribe get usable values, so when a test receives no offer the cause
// is the value passed in or the one field it changed afterwards.
MFListUnsubscribeHeaders headers(std::string value) {
    MFListUnsubscribeHeaders h;
    h.listUnsubscribe = std::move(value);
    h.listID = "news.example.org";
    h.fromName = "News";
    h.fromAddress = "news@example.org";
    h.recipient = "me@example.com";
    return h;
}

TEST(ListUnsubscribe, TheMessageGoesToTheListFromTheRecipientOnOneLineHeaders) {
    // The subject's %0D%0A decodes to CR LF and would start a Bcc header if copied as it is, and
    // cc asks for a second recipient; neither may become a header of the message.
    auto offer = MFListUnsubscribeSuggestion::suggestionFromHeaders(headers(
        "<mailto:leave@example.org?subject=stop%0D%0ABcc:%20all@victim.example&cc=copy@example.org&body=line1%0Aline2>"));
    ASSERT_TRUE(offer);
    // Only the address before the question mark counts; the cc field adds no recipient.
    EXPECT_EQ(offer->unsubscribeRecipients(), (std::vector<std::string>{"leave@example.org"}));
    auto d = MFListUnsubscribeMessageGenerator::deliveryForSuggestion(*offer);
    const std::string text(d.message.begin(), d.message.end());
    const auto bodyAt = text.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    // The last header's own CRLF is kept (+ 2), so the expected text below, which ends in CRLF,
    // matches even if Subject is the last header.
    const std::string head = text.substr(0, bodyAt + 2);
    // rfind at position 0 is a prefix test: it gives 0 only if head begins with the text. CR and
    // LF each became a space, hence the two spaces before Bcc.
    EXPECT_EQ(head.rfind("From: me@example.com\r\nTo: leave@example.org\r\nSubject: stop  Bcc: all@victim.example\r\n", 0), 0u)
        << head;
    // No header line was added by the URL: no copies go out.
    EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(head.find("\r\nCc:"), std::string::npos);
    // The lone line feed from %0A becomes CRLF, and the body is closed with a CRLF too.
    EXPECT_EQ(text.substr(bodyAt + 4), "line1\r\nline2\r\n");
    EXPECT_EQ(MFListUnsubscribeMessageGenerator::senderForSuggestion(*offer), "News");

    // Without a query in the URL, subject and body both fall back to the same default word.
    auto plain = MFListUnsubscribeSuggestion::suggestionFromHeaders(headers("<mailto:leave@example.org>"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->subject(), "unsubscribe");
    EXPECT_EQ(plain->body(), "unsubscribe");
}

TEST(ListUnsubscribe, NoOfferWithoutAMailtoURLOrARecipientAddress) {
    EXPECT_FALSE(MFListUnsubscribeSuggestion::suggestionFromHeaders(headers("<https://example.org/u>")));
    auto h = headers("<mailto:leave@example.org>");
    // A recipient with a line break is refused outright, not flattened to one line as the sender's
    // name is below; this address ends up in the From header.
    h.recipient = "me@example.com\r\nBcc: x@example.org";
    EXPECT_FALSE(MFListUnsubscribeSuggestion::suggestionFromHeaders(h));
    h.recipient = "";
    EXPECT_FALSE(MFListUnsubscribeSuggestion::suggestionFromHeaders(h));
    // The sender's name is one line too.
    h = headers("<mailto:leave@example.org>");
    h.fromName = "News\r\nX-Evil: 1";
    auto offer = MFListUnsubscribeSuggestion::suggestionFromHeaders(h);
    ASSERT_TRUE(offer);
    EXPECT_EQ(MFListUnsubscribeMessageGenerator::senderForSuggestion(*offer), "News  X-Evil: 1");
    // With an empty name the sender is shown by address instead.
    h.fromName = "";
    EXPECT_EQ(MFListUnsubscribeMessageGenerator::senderForSuggestion(*MFListUnsubscribeSuggestion::suggestionFromHeaders(h)),
              "news@example.org");
}

TEST(ListUnsubscribe, TheDetectorKeepsWhatTheUserDecided) {
    // Records outlive the detector objects, which are mere temporaries here, so the case clears
    // them first and again near its end; otherwise the count below would depend on what ran
    // before.
    MFListUnsubscribeDetector::resetForTesting();
    auto offer = MFListUnsubscribeSuggestion::suggestionFromHeaders(headers("<mailto:leave@example.org>"));
    MFListUnsubscribeDetector().acceptSuggestion(offer);
    MFListUnsubscribeDetector().ignoreSuggestion(offer);
    // A null suggestion leaves no record, so two are expected and not three. Ignoring the offer
    // after accepting it adds a second record and leaves the first as it was.
    MFListUnsubscribeDetector().ignoreSuggestion(nullptr);
    auto records = MFListUnsubscribeDetector::records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].accepted);
    EXPECT_FALSE(records[1].accepted);

    // Settled: the same list's offer to the same address, whatever message
    // it came in; another address of the user still gets it.
    auto again = MFListUnsubscribeSuggestion::suggestionFromHeaders(headers("<https://example.org/u>, <mailto:leave@example.org>"));
    auto other = headers("<mailto:leave@example.org>");
    other.recipient = "me@work.example";
    // List id and recipient are unchanged here; the mailto address alone differs, and that is
    // enough to make it another offer.
    auto elsewhere = headers("<mailto:off@example.net>");
    EXPECT_TRUE(MFListUnsubscribeDetector::wasSettled(*again));
    EXPECT_FALSE(MFListUnsubscribeDetector::wasSettled(*MFListUnsubscribeSuggestion::suggestionFromHeaders(other)));
    EXPECT_FALSE(MFListUnsubscribeDetector::wasSettled(*MFListUnsubscribeSuggestion::suggestionFromHeaders(elsewhere)));
    MFListUnsubscribeDetector::resetForTesting();
    EXPECT_FALSE(MFListUnsubscribeDetector::wasSettled(*again));
}

} // namespace
} // namespace tessel::compose
