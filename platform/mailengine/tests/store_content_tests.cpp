// Message bodies as the services read them: attachment URLs, part numbers
// and the alternative shown, header and body of stored bytes, the string
// accumulator's limit and the own text of HTML bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mailengine/mf_html_own_text.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::mail {
namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST(MessageContent, AttachmentURLsHaveOneSpelling) {
    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {
        {"x-attach://17/2", true},    {"x-attach://17/3.1.2", true}, {"x-attach://017/2", false},
        {"x-attach://17/02", false},  {"x-attach://17/2.0", false},  {"x-attach://17/2..1", false},
        {"x-attach://17/.2", false},  {"x-attach://17/2.", false},   {"x-attach://17/", false},
        {"x-attach://0/1", false},    {"x-attach://-1/1", false},    {"x-attach://4294967296/1", false},
        {"x-attach:17/1", false},     {"X-ATTACH://17/1", false},    {"x-attach://17/1a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = MFParseAttachmentURL(c.url);
        EXPECT_EQ(parsed.has_value(), c.ok);
        if (parsed) EXPECT_EQ(MFAttachmentURLForPart(parsed->first, parsed->second), c.url);
    }
}

TEST(MessageContent, PartNumbersAndTheAlternativeShown) {
    auto mime = MFParseMimeMessage(bytesOf(
        "Content-Type: multipart/mixed; boundary=a\r\n\r\n"
        "--a\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<b>rich</b>\r\n"
        "--b\r\nContent-Type: text/calendar\r\nContent-Disposition: attachment; filename=i.ics\r\n\r\nBEGIN\r\n--b--\r\n"
        "--a\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nhi\r\n"
        "--a\r\nContent-Type: image/gif; name=x.gif\r\n\r\nGIF\r\n--a--\r\n"));
    std::vector<std::string> numbers;
    for (const auto& p : MFAttachmentPartsOfBody(mime.body)) numbers.push_back(p.partNumber + " " + p.part->contentType);
    EXPECT_EQ(numbers, (std::vector<std::string>{"1.3 text/calendar", "2 message/rfc822", "3 image/gif"}));
    const MFMimePart& alternative = mime.body.subparts.at(0);
    // The calendar cannot be shown, so the HTML is; the sender ranks the calendar first.
    EXPECT_EQ(MFBestAlternativePart(alternative)->contentType, "text/html");
    EXPECT_EQ(MFDefaultAlternativePart(alternative)->contentType, "text/calendar");
    EXPECT_EQ(MFBestAlternativePart(mime.body), &mime.body);

    EXPECT_TRUE(MFTypeIdentifierConformsTo(MFTypeIdentifierForMIMEType("IMAGE/GIF"), "public.image"));
    EXPECT_TRUE(MFTypeIdentifierConformsTo("public.png", "public.item"));
    EXPECT_FALSE(MFTypeIdentifierConformsTo("public.png", "public.text"));
    EXPECT_FALSE(MFTypeIdentifierConformsTo("public.image", "public.png"));
    EXPECT_EQ(MFTypeIdentifierForMIMEType("application/x-unknown"), "public.data");
}

TEST(MessageContent, HeaderAndBodyOfStoredBytes) {
    struct Case {
        std::string rfc822, header, body;
    };
    const Case cases[] = {
        {"A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore", "A: 1\r\nB: 2\r\n\r\n", "body\r\n\r\nmore"},
        {"A: 1\nB: 2\n\nbody", "A: 1\nB: 2\n\n", "body"},
        {"\r\nbody only", "\r\n", "body only"},
        {"A: 1\r\nno blank line", "A: 1\r\nno blank line", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        auto [header, body] = MFSplitHeaderAndBody(bytesOf(c.rfc822));
        EXPECT_EQ(std::string(header.begin(), header.end()), c.header);
        EXPECT_EQ(std::string(body.begin(), body.end()), c.body);
    }
}

TEST(MessageContent, AccumulatorKeepsWholeCharactersUpToItsLimit) {
    struct Case {
        size_t limit;
        const char* in;
        const char* out;
        bool full;
    };
    const Case cases[] = {
        {0, "abc", "", true},
        {3, "  a \t b\n\n c d", "a b", true},
        {4, "\xC3\xA9t\xC3\xA9 x", "\xC3\xA9t\xC3\xA9", true}, // a space would be the fourth: left out
        {10, "ab  ", "ab", false},
        {10, "a\xC2\xA0\xC2\xA0" "b", "a b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        MFStringAccumulator a(kMFStringAccumulatorCollapseWhitespace, c.limit);
        a.appendString(c.in);
        EXPECT_EQ(a.string(), c.out);
        EXPECT_EQ(a.isFull(), c.full);
    }
}

TEST(MessageContent, OwnTextEventsAndEarlyStop) {
    std::vector<std::string> seen;
    bool finished = MFParseHTMLOwnText("<p>mine<blockquote>theirs<blockquote>older</blockquote></blockquote>"
                                       "<span hidden>secret</span>end</p>",
                                       [&](const MFHTMLTextEvent& e) {
                                           if (e.kind == MFHTMLTextEvent::Kind::Text)
                                               seen.push_back(std::string(e.text) + "/" + std::to_string(e.quoteCount) +
                                                              (e.attributeFlags & kMFHTMLTextElementHidden ? "h" : ""));
                                           return true;
                                       });
    EXPECT_TRUE(finished);
    EXPECT_EQ(seen, (std::vector<std::string>{"mine/0", "theirs/1", "older/2", "secret/0h", "end/0"}));

    // A consumer that has enough stops the parser: nothing more is reported.
    int events = 0;
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "<p>word</p>";
    EXPECT_FALSE(MFParseHTMLOwnText(big, [&](const MFHTMLTextEvent&) { return ++events < 5; }));
    EXPECT_EQ(events, 5);
    // A document naming another charset is still read as the UTF-8 it is.
    EXPECT_EQ(MFCopyOwnTextOfHTML("<meta charset=\"iso-8859-1\"><p>caf\xC3\xA9</p>", 100), "caf\xC3\xA9");
}

} // namespace
} // namespace tessel::mail
