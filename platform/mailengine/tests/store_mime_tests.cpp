#include <gtest/gtest.h>

#include <string>

#include "platform/mailengine/mf_mime.h"

namespace tessel::mail {
namespace {

MFMimeMessage parse(const std::string& s) {
    return MFParseMimeMessage(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

struct MimeCase {
    const char* name;
    std::string raw;
    std::string subject;
    std::string text;
    bool attachments;
};

TEST(StoreMime, MessagesParseToWhatCanBeShown) {
    const MimeCase cases[] = {
        {"encoded subject",
         "From: \"A\" <A@Example.com>\r\nSubject: =?utf-8?q?caf=C3=A9?=\r\n\r\nHello\r\n", "caf\xC3\xA9", "Hello\r\n",
         false},
        {"quoted-printable latin-1 with a pdf",
         "From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "caf=E9\r\n--b1\r\nContent-Type: application/pdf; name=\"x.pdf\"\r\nContent-Disposition: attachment; "
         "filename=\"x.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n",
         "", "caf\xC3\xA9", true},
        {"base64 with garbage",
         "Subject: b\r\nContent-Transfer-Encoding: base64\r\n\r\nSGVs!!bG8=\r\n", "b", "Hello", false},
        {"unknown charset keeps valid text",
         "Subject: u\r\nContent-Type: text/plain; charset=x-no-such\r\n\r\nok \xff\r\n", "u", "ok \xEF\xBF\xBD\r\n", false},
        {"boundary missing", "Subject: m\r\nContent-Type: multipart/mixed\r\n\r\n--x\r\nbody\r\n", "m", "", false},
        {"headers only", "Subject: h\r\n", "h", "", false},
        {"not mail at all", "\x00\x01\x02 garbage without headers", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = parse(c.raw);
        EXPECT_EQ(m.subject, c.subject);
        EXPECT_EQ(m.textBody(), c.text);
        EXPECT_EQ(m.hasAttachments, c.attachments);
    }
}

TEST(StoreMime, AddressesReferencesAndDate) {
    auto m = parse("From: \"Ann B\" <Ann@Example.COM>\r\nTo: x@e.com, Group: y@e.com, z@e.com;\r\n"
                   "Cc: =?utf-8?b?w5xsaQ==?= <u@e.com>\r\nMessage-ID: <id1@e.com>\r\n"
                   "References: <r1@e.com> <r2@e.com>\r\nIn-Reply-To: <r2@e.com>\r\n"
                   "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nx\r\n");
    ASSERT_EQ(m.from.size(), 1u);
    EXPECT_EQ(m.from[0].displayName, "Ann B");
    EXPECT_EQ(m.from[0].address, "ann@example.com");
    ASSERT_EQ(m.to.size(), 3u); // group members flattened
    EXPECT_EQ(m.to[2].address, "z@e.com");
    ASSERT_EQ(m.cc.size(), 1u);
    EXPECT_EQ(m.cc[0].displayName, "\xC3\x9cli");
    EXPECT_EQ(m.messageID, "<id1@e.com>");
    EXPECT_EQ(m.references, (std::vector<std::string>{"<r1@e.com>", "<r2@e.com>"}));
    EXPECT_EQ(m.date, 1704103200);
}

TEST(StoreMime, OverlongAndNumerousHeadersAreBounded) {
    std::string raw = "Subject: " + std::string(1 << 20, 'a') + "\r\n";
    for (int i = 0; i < 3000; ++i) raw += "X-H" + std::to_string(i) + ": v\r\n";
    raw += "\r\nbody\r\n";
    auto m = parse(raw);
    EXPECT_EQ(m.subject.size(), kMFMimeMaxHeaderValue);
    EXPECT_LE(m.headers.size(), kMFMimeMaxHeaders);
    EXPECT_EQ(m.textBody(), "body\r\n");
}

TEST(StoreMime, DeepNestingStopsAtTheLimit) {
    std::string raw = "Subject: deep\r\n";
    for (int i = 0; i < 200; ++i)
        raw += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" + std::to_string(i) + "\r\n";
    raw += "Content-Type: text/plain\r\n\r\ninner\r\n";
    auto m = parse(raw);
    EXPECT_EQ(m.subject, "deep");
    int depth = 0;
    for (const MFMimePart* p = &m.body; !p->subparts.empty(); p = &p->subparts.front()) ++depth;
    EXPECT_LE(depth, kMFMimeMaxDepth);
}

} // namespace
} // namespace tessel::mail
