#include <gtest/gtest.h>
#include <glib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/mailengine/mf_mime.h"
#include "platform/mailengine/tests/mime_support.h"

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

// A text body's bytes are made valid UTF-8 wherever the fault sits, also
// deep inside long ASCII, which is checked a word at a time.
TEST(StoreMime, TextBodiesAreValidUTF8WhereverTheFaultSits) {
    const std::string words(16, 'a'), replacement = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string body;
        std::string text;
    } cases[] = {
        {"valid", words + "caf\xC3\xA9" + words, words + "caf\xC3\xA9" + words},
        {"a sequence across a word's end", std::string(7, 'a') + "\xE2\x82\xAC" + words,
         std::string(7, 'a') + "\xE2\x82\xAC" + words},
        {"a bad byte after whole words", words + "\xFF" + words, words + replacement + words},
        {"a NUL inside a word", std::string(11, 'a') + '\0' + words, std::string(11, 'a') + replacement + words},
        {"a cut-off sequence at the end", words + "\xE2\x82", words + replacement + replacement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = parse("Subject: t\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                       c.body);
        EXPECT_EQ(m.textBody(), c.text);
        EXPECT_TRUE(g_utf8_validate(m.textBody().data(), static_cast<gssize>(m.textBody().size()), nullptr));
    }
}

TEST(StoreMime, MalformedStructureShowsWhatItHolds) {
    const char* const kMixed = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    struct Case {
        const char* name;
        std::string raw;
        std::string subject;
        std::vector<std::string> texts;
    } cases[] = {
        // A Content-Type that is not type/subtype reads as text/plain.
        {"type without subtype", "Subject: t\r\nContent-Type: text\r\n\r\nHello\r\n", "t", {"Hello\r\n"}},
        {"type without subtype, with a charset", "Content-Type: text; charset=utf-8\r\n\r\nHi\r\n", "", {"Hi\r\n"}},
        {"subtype without type", "Content-Type: /plain\r\n\r\nHi\r\n", "", {"Hi\r\n"}},
        {"empty type", "Content-Type: \r\n\r\nHi\r\n", "", {"Hi\r\n"}},
        {"multipart without subtype shows its text",
         "Content-Type: multipart; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n", "", {"--b\r\n\r\nx\r\n--b--\r\n"}},
        // A line that cannot be a header field begins the body.
        {"body right after the headers", "Subject: s\r\nFirst line\r\nsecond: with a colon\r\n", "s",
         {"First line\r\nsecond: with a colon\r\n"}},
        {"body right after the headers, LF line ends", "Subject: lf\nbody at once\n", "lf", {"body at once\n"}},
        {"continuation lines stay in the header", "Subject: a\r\n b\r\nbody\r\n", "a b", {"body\r\n"}},
        {"no header section", "Just text\r\nno headers\r\n", "", {"Just text\r\nno headers\r\n"}},
        {"no header section, first line with a colon", "Dear Ann: hello\r\nthere\r\n", "",
         {"Dear Ann: hello\r\nthere\r\n"}},
        {"a broken header among good ones is dropped as before", "Subject: s\r\nX Bad: v\r\nTo: t@x.y\r\n\r\nbody\r\n",
         "s", {"body\r\n"}},
        {"parts without headers", std::string(kMixed) + "--b\r\none\r\n--b\r\ntwo words\r\nand more\r\n--b--\r\n", "",
         {"one", "two words\r\nand more"}},
        {"part header then its body at once",
         std::string(kMixed) + "--b\r\nContent-Type: text/plain\r\nword\r\n--b--\r\n", "", {"word"}},
        {"attached message without a blank line",
         std::string(kMixed) + "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: in\r\ninner body\r\n--b--\r\n", "",
         {"inner body"}},
        // Transport padding after a delimiter (spaces and tabs) is not part of it.
        {"padded delimiters",
         std::string(kMixed) + "--b \t\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--b  \r\nword\r\n--b-- \r\n", "",
         {"first", "word"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = parse(c.raw);
        EXPECT_EQ(m.subject, c.subject);
        EXPECT_EQ(testing::textBodies(m.body), c.texts);
    }

    auto typeless = parse("Content-Type: text; charset=iso-8859-1\r\n\r\ncaf\xe9\r\n");
    EXPECT_EQ(typeless.body.contentType, "text/plain");
    EXPECT_EQ(typeless.body.parameters, (std::map<std::string, std::string>{{"charset", "us-ascii"}}));
    auto html = parse("Content-Type: (c) text / html ; charset=utf-8\r\n\r\n<b>x</b>\r\n");
    EXPECT_EQ(html.body.contentType, "text/html");
    EXPECT_EQ(html.textBody(), "<b>x</b>\r\n");

    // Bytes that are not UTF-8 in a part's type or disposition (a header
    // run together with the next) are replaced, so that the type can be
    // shown in a page.
    auto garbled = parse(std::string(kMixed) +
                         "--b\r\nContent-Type: image/png\xf6\xbc\x90\x8atent\r\n"
                         "Content-Disposition: inline\xf6\xbc\r\n\r\nx\r\n--b--\r\n");
    ASSERT_EQ(garbled.body.subparts.size(), 1u);
    const auto& part = garbled.body.subparts.front();
    EXPECT_TRUE(g_utf8_validate(part.contentType.data(), gssize(part.contentType.size()), nullptr)) << part.contentType;
    EXPECT_EQ(part.contentType.rfind("image/png", 0), 0u) << part.contentType;
    EXPECT_TRUE(g_utf8_validate(part.disposition.data(), gssize(part.disposition.size()), nullptr)) << part.disposition;
}

TEST(StoreMime, NestedMultipartReusingTheBoundaryKeepsItsAttachment) {
    auto m = parse("Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                   "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                   "inner\r\n--b\r\nContent-Type: application/pdf; name=x.pdf\r\n"
                   "Content-Disposition: attachment; filename=x.pdf\r\n\r\nPDF\r\n--b--\r\n");
    EXPECT_EQ(m.textBody(), "inner");
    EXPECT_TRUE(m.hasAttachments);
}

TEST(StoreMime, PartsTellTheirKindNameAndIdentifier) {
    const std::string kMixed = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n";
    struct Case {
        const char* name;
        std::string part; // headers and body of the one part
        std::string disposition, filename, contentID;
        bool attachment;
    } cases[] = {
        {"disposition in capitals", "Content-Type: text/plain\r\nContent-Disposition: ATTACHMENT; filename=notes.txt\r\n\r\nn\r\n",
         "attachment", "notes.txt", "", true},
        {"a named text part shows inline", "Content-Type: text/plain; name=readme.txt\r\n\r\nn\r\n", "", "readme.txt", "",
         false},
        {"a named picture is an attachment", "Content-Type: image/png; name=p.png\r\n\r\nn\r\n", "", "p.png", "", true},
        {"a picture by its content ID", "Content-Type: image/png\r\nContent-ID: <img1@x>\r\n\r\nn\r\n", "", "", "img1@x",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = parse(kMixed + c.part + "--b--\r\n");
        ASSERT_EQ(m.body.subparts.size(), 1u);
        const auto& part = m.body.subparts.front();
        EXPECT_EQ(part.disposition, c.disposition);
        EXPECT_EQ(part.filename, c.filename);
        EXPECT_EQ(part.contentID, c.contentID);
        EXPECT_EQ(part.isAttachment(), c.attachment);
        EXPECT_EQ(m.hasAttachments, c.attachment);
    }

    // An attached message is an attachment, whatever its parts are.
    EXPECT_TRUE(parse(kMixed + "Content-Type: message/rfc822\r\n\r\nSubject: in\r\n\r\ninner\r\n--b--\r\n").hasAttachments);
    // The text shown is not that of a text attachment.
    auto withNotes = parse(kMixed +
                           "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=n.txt\r\n\r\nnotes\r\n"
                           "--b\r\nContent-Type: text/html\r\n\r\n<p>hi</p>\r\n--b--\r\n");
    EXPECT_EQ(withNotes.textBody(), "<p>hi</p>");
    // Parameter names are read whatever their case; text labelled US-ASCII
    // that is UTF-8 after all keeps its characters.
    auto capitals = parse("Content-Type: text/plain; CHARSET=iso-8859-1\r\n\r\ncaf\xe9\r\n");
    EXPECT_EQ(capitals.textBody(), "caf\xC3\xA9\r\n");
    EXPECT_EQ(capitals.body.parameters, (std::map<std::string, std::string>{{"charset", "iso-8859-1"}}));
    EXPECT_EQ(parse("Content-Type: text/plain; charset=us-ascii\r\n\r\ncaf\xc3\xa9\r\n").textBody(), "caf\xC3\xA9\r\n");
}

TEST(StoreMime, SendersKeepTheirNames) {
    struct Case {
        const char* from;
        std::vector<std::pair<std::string, std::string>> addresses; // name, address
    } cases[] = {
        // The null reverse path of a bounce: the name is all there is to show.
        {"MAILER DAEMON <>", {{"MAILER DAEMON", ""}}},
        {"\"Mail Delivery System\" < >", {{"Mail Delivery System", ""}}},
        {"=?utf-8?q?Mail_Daemon?= <>", {{"Mail Daemon", ""}}},
        {"<>", {}},
        {"Postmaster <>, b@c.d", {{"Postmaster", ""}, {"", "b@c.d"}}},
        {"Group: MAILER DAEMON <>, a@b.c;", {{"MAILER DAEMON", ""}, {"", "a@b.c"}}},
        {"\"quoted <> inside\" <q@x.y>", {{"quoted <> inside", "q@x.y"}}},
        {"(<> in a comment) c@x.y", {{"", "c@x.y"}}},
        // A comment after a bare address names it.
        {"fay@example.com (Fay Example)", {{"Fay Example", "fay@example.com"}}},
        // An escaped quote does not end the quoted name around it.
        {"\"quoted \\\" <> inside\" <q@x.y>", {{"quoted \" <> inside", "q@x.y"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        auto m = parse(std::string("From: ") + c.from + "\r\n\r\nx\r\n");
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& a : m.from) got.emplace_back(a.displayName, a.address);
        EXPECT_EQ(got, c.addresses);
    }
}

TEST(StoreMime, EncodedWordsInSubjectsAndSenders) {
    struct Case {
        const char* encoded;
        const char* decoded;
    } cases[] = {
        {"=?utf-8?q?caf=C3=A9?=", "caf\xC3\xA9"},
        {"=?UTF-8?B?Y2Fmw6k=?=", "caf\xC3\xA9"},
        {"=?utf-8?q?hello_world?=", "hello world"}, // "_" is a space in Q
        {"=?iso-8859-1?q?J=F6rg?=", "J\xC3\xB6rg"},
        {"=?ISO-8859-1?B?SvZyZw==?=", "J\xC3\xB6rg"},
        {"=?windows-1252?q?=80_5?=", "\xE2\x82\xAC 5"},
        {"=?koi8-r?b?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"=?iso-2022-jp?B?GyRCRnxLXDhsGyhC?=", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"=?shift_jis?B?k/qWe4zq?=", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"=?gb2312?B?1tDOxA==?=", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"=?utf-8*en?q?tagged?=", "tagged"}, // a language tag
        // White space between adjacent encoded words is not text...
        {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
        {"=?utf-8?q?a?=\r\n =?utf-8?q?b?=", "ab"},
        {"=?utf-8?q?J=C3=B6rg?= \t =?iso-8859-1?q?M=FCller?=", "J\xC3\xB6rgM\xC3\xBCller"},
        // ...so a character may be split across two of them...
        {"=?utf-8?q?caf=C3?= =?utf-8?q?=A9?=", "caf\xC3\xA9"},
        {"=?utf-8?b?Y2Fmw?= =?utf-8?b?6k=?=", "caf\xC3\xA9"},
        // ...and a padded word's text does not end the next one's.
        {"=?utf-8?b?Zmlyc3Qgd29yZA==?= =?utf-8?b?c2Vjb25kd29yZA==?=", "first wordsecondword"},
        {"=?utf-8?b?YQ==?=\r\n =?UTF-8?B?Yg==?= =?utf-8?b?Yw==?=", "abc"},
        {"=?utf-8?b?YWI=?= =?utf-8?q?c?= =?utf-8?b?ZA==?=", "abcd"},
        {"=?iso-8859-1?b?SvY=?= =?utf-8?b?w7xs?=", "J\xC3\xB6\xC3\xBCl"},
        {"=?utf-8?b?YQ==?= mid =?utf-8?b?Yg==?=", "a mid b"},
        // ...but between an encoded word and plain text it is.
        {"=?utf-8?b?w6k=?= plain =?utf-8?q?x?=", "\xC3\xA9 plain x"},
        {"Dear =?utf-8?q?caf=C3=A9?=", "Dear caf\xC3\xA9"},
        // Adjacent words join only under the same charset: ISO 8859-15 has
        // the euro sign where ISO 8859-1 has the currency sign.
        {"=?iso-8859-1?b?YQ==?= =?iso-8859-15?b?pA==?=", "a\xE2\x82\xAC"},
        // Words without a charset are no encoded words: shown as written.
        {"=??b?YQ==?= =??b?Yg==?=", "=??b?YQ==?= =??b?Yg==?="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        auto m = parse(std::string("From: ") + c.encoded + " <s@example.com>\r\nSubject: " + c.encoded + "\r\n\r\nx\r\n");
        EXPECT_EQ(m.subject, c.decoded);
        ASSERT_EQ(m.from.size(), 1u);
        EXPECT_EQ(m.from[0].displayName, c.decoded);
        EXPECT_EQ(m.from[0].address, "s@example.com");
    }
}

TEST(StoreMime, AddressesReferencesAndDate) {
    auto m = parse("From: \"Ann B\" <Ann@Example.COM>\r\nTo: x@e.com, Group: y@e.com, z@e.com;\r\n"
                   "Cc: =?utf-8?b?w5xsaQ==?= <u@e.com>\r\nMessage-ID: <id1@e.com>\r\n"
                   "References: <r1@e.com> <r2@e.com>\r\nIn-Reply-To: <r2@e.com>\r\n"
                   "Reply-To: Desk <desk@e.com>\r\nBcc: hidden@e.com\r\nX-Mailer: Quill 2\r\n"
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
    ASSERT_EQ(m.replyTo.size(), 1u);
    EXPECT_EQ(m.replyTo[0].address, "desk@e.com");
    ASSERT_EQ(m.bcc.size(), 1u);
    EXPECT_EQ(m.bcc[0].address, "hidden@e.com");
    EXPECT_EQ(m.header("x-mailer"), "Quill 2");
    EXPECT_EQ(m.header("x-none"), std::nullopt);

    // A message without a Reply-To has none; an empty identifier is no reference.
    auto plain = parse("From: a@e.com\r\nReferences: <r1@e.com>\r\nIn-Reply-To: <>\r\n\r\nx\r\n");
    EXPECT_TRUE(plain.replyTo.empty());
    EXPECT_EQ(plain.references, std::vector<std::string>{"<r1@e.com>"});
}

TEST(StoreMime, OverlongAndNumerousHeadersAreBounded) {
    std::string raw = "Subject: " + std::string(1 << 20, 'a') + "\r\n";
    for (int i = 0; i < 3000; ++i) raw += "X-H" + std::to_string(i) + ": v\r\n";
    raw += "\r\nbody\r\n";
    auto m = parse(raw);
    EXPECT_EQ(m.subject.size(), kMFMimeMaxHeaderValue);
    EXPECT_LE(m.headers.size(), kMFMimeMaxHeaders);
    EXPECT_EQ(m.textBody(), "body\r\n");

    // Cut on a character boundary: "a" then two-byte characters puts the
    // limit inside one.
    std::string accents = "a";
    while (accents.size() < kMFMimeMaxHeaderValue + 10) accents += "\xC3\xA9";
    auto cut = parse("Subject: " + accents + "\r\n\r\nx\r\n");
    EXPECT_EQ(cut.subject.size(), kMFMimeMaxHeaderValue - 1);
    EXPECT_TRUE(g_utf8_validate(cut.subject.data(), gssize(cut.subject.size()), nullptr));

    std::string many = "To: ";
    for (int i = 0; i < 3000; ++i) many += (i ? ", u" : "u") + std::to_string(i) + "@e.com";
    auto crowded = parse(many + "\r\n\r\nx\r\n");
    EXPECT_EQ(crowded.to.size(), kMFMimeMaxHeaders);
    EXPECT_EQ(crowded.to.back().address, "u999@e.com");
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

TEST(StoreMime, FieldsAndBodiesAsTheyGoOut) {
    EXPECT_EQ(MFEncodedAddressField("To", {{"", "a@b.c"}, {"Ann", "ann@b.c"}}), "To: a@b.c, Ann <ann@b.c>\r\n");
    // Line ends become CRLF; a "=" is escaped.
    EXPECT_EQ(MFQuotedPrintable("a\r\nb=c\r\nlast"), "a\r\nb=3Dc\r\nlast\r\n");

    // Each encoded word but the last holds whole three-byte groups, so that
    // none carries padding, and every line keeps within 78.
    std::string subject;
    for (int i = 0; i < 40; ++i) subject += "\xC3\xA9" "ab";
    const std::string field = MFEncodedTextField("Subject", subject);
    std::vector<std::string> lines;
    for (size_t at = 0; at < field.size();) {
        size_t end = field.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << field;
        lines.push_back(field.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_GT(lines.size(), 2u) << field;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_LE(lines[i].size(), 78u);
        const size_t open = lines[i].find("?B?"), close = lines[i].rfind("?=");
        ASSERT_TRUE(open != std::string::npos && close > open);
        if (i + 1 < lines.size()) EXPECT_EQ(lines[i].substr(open + 3, close - open - 3).find('='), std::string::npos);
    }
    auto back = parse(field + "\r\nx\r\n");
    EXPECT_EQ(back.subject, subject);
}

} // namespace
} // namespace tessel::mail
