// A body as the message page shows it: documents, text attachments and
// resources by content ID; character sets; attachment markup.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "platform/mailengine/mf_message_web_content.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::mail {
namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Each part as "doc <number> <type> <html>" or "att <number> <url>".
std::vector<std::string> described(const MFMessageWebContent& content) {
    std::vector<std::string> out;
    for (const auto& p : content.parts) {
        if (auto* d = std::get_if<MFWebMessageDocument>(&p))
            out.push_back("doc " + d->partNumber + " " + d->mimeType + " " + std::string(d->htmlData.begin(), d->htmlData.end()));
        else if (auto* a = std::get_if<MFMessageTextAttachment>(&p))
            out.push_back("att " + a->attachment->partNumber() + " " + a->attachment->url());
    }
    return out;
}

std::vector<std::string> contentIDs(const MFMessageWebContent& content) {
    std::vector<std::string> out;
    for (const auto& r : content.resources) out.push_back(r.contentID + " " + r.mimeType);
    return out;
}

TEST(StoreWebContent, EachPartBecomesADocumentAnAttachmentOrAResource) {
    const struct {
        const char* name;
        std::string message;
        std::vector<std::string> parts, resources;
    } cases[] = {
        {"a plain body is part 1, quotes cited",
         "Content-Type: text/plain\r\n\r\nmine\r\n> theirs\r\n",
         {"doc 1 text/plain <html><body>mine<br><blockquote type=\"cite\">theirs<br></blockquote></body></html>"},
         {}},
        {"the alternative shown; the other's resources stay",
         "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\nContent-ID: <p@x>\r\n\r\nplain\r\n"
         "--b\r\nContent-Type: text/html\r\n\r\n<b>rich</b>\r\n--b--\r\n",
         {"doc 2 text/html <b>rich</b>"},
         {"p@x text/plain"}},
        {"related: the start part is the root, the others resources",
         "Content-Type: multipart/related; boundary=b; start=\"<root@x>\"\r\n\r\n"
         "--b\r\nContent-Type: image/png\r\nContent-ID: <img@x>\r\n\r\nPNG\r\n"
         "--b\r\nContent-Type: text/html\r\nContent-ID: <root@x>\r\n\r\n<img src=cid:img@x>\r\n--b--\r\n",
         {"doc 2 text/html <img src=cid:img@x>"},
         {"img@x image/png"}},
        {"related without a start: the first",
         "Content-Type: multipart/related; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/html\r\n\r\n<p>r</p>\r\n"
         "--b\r\nContent-Type: image/gif\r\nContent-ID: <g@x>\r\n\r\nGIF\r\n--b--\r\n",
         {"doc 1 text/html <p>r</p>"},
         {"g@x image/gif"}},
        {"mixed: documents and attachments in order, numbered below; empty leaves left out",
         "Content-Type: multipart/mixed; boundary=a\r\n\r\n"
         "--a\r\nContent-Type: text/plain\r\n\r\none\r\n"
         "--a\r\nContent-Type: image/png\r\nContent-ID: <pic@x>\r\nContent-Disposition: attachment; filename=p.png\r\n\r\nPNG\r\n"
         "--a\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=t.txt\r\n\r\nfile\r\n"
         "--a\r\nContent-Type: text/plain\r\n\r\n\r\n"
         "--a\r\nContent-Type: image/png\r\n\r\n\r\n"
         "--a\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n"
         "--c\r\nContent-Type: text/html\r\n\r\n<i>two</i>\r\n--c--\r\n--a--\r\n",
         {"doc 1 text/plain <html><body>one<br></body></html>", "att 2 cid:pic@x", "att 3 *", "doc 6.1 text/html <i>two</i>"},
         {"pic@x image/png", "* text/plain"}},
        {"signed: the content shown, its signature no attachment",
         "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=s\r\n\r\n"
         "--s\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
         "--m\r\nContent-Type: text/plain\r\n\r\nsigned\r\n"
         "--m\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n\r\nPDF\r\n--m--\r\n"
         "--s\r\nContent-Type: application/pkcs7-signature; name=smime.p7s\r\n"
         "Content-Disposition: attachment; filename=smime.p7s\r\n\r\nSIG\r\n--s--\r\n",
         {"doc 1.1 text/plain <html><body>signed<br></body></html>", "att 1.2 *"},
         {"* application/pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = MFWebContentForMessage(MFParseMimeMessage(bytesOf(c.message)));
        auto parts = described(content);
        auto resources = contentIDs(content);
        // A made content ID: "part<number>.<8 hex digits>@tessel".
        const std::regex made("part[0-9.]+\\.[0-9a-f]{8}@tessel");
        for (size_t i = 0; i < parts.size() && i < c.parts.size(); ++i) {
            if (c.parts[i].size() > 2 && c.parts[i].substr(c.parts[i].size() - 2) == " *") {
                const std::string prefix = c.parts[i].substr(0, c.parts[i].size() - 1);
                ASSERT_EQ(parts[i].substr(0, prefix.size()), prefix);
                const std::string cid = parts[i].substr(prefix.size() + 4);
                EXPECT_TRUE(std::regex_match(cid, made)) << cid;
                EXPECT_EQ(cid.substr(0, 6), "part" + std::string(1, prefix[4]) + ".");
                parts[i] = c.parts[i];
            }
        }
        for (auto& r : resources)
            if (std::regex_match(r.substr(0, r.find(' ')), made)) r = "*" + r.substr(r.find(' '));
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(resources, c.resources);
        for (const auto& r : content.resources) EXPECT_EQ(content.resourceForContentID(r.contentID), &r);
        EXPECT_EQ(content.resourceForContentID("none@x"), nullptr);
    }
}

// Two leaves with one content ID: the first is the resource.
TEST(StoreWebContent, AContentIDNamesItsFirstPart) {
    auto content = MFWebContentForMessage(MFParseMimeMessage(bytesOf(
        "Content-Type: multipart/related; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<p>r</p>\r\n"
        "--b\r\nContent-Type: image/gif\r\nContent-ID: <same@x>\r\n\r\nFIRST\r\n"
        "--b\r\nContent-Type: image/gif\r\nContent-ID: <same@x>\r\n\r\nSECOND\r\n--b--\r\n")));
    ASSERT_EQ(content.resources.size(), 1u);
    EXPECT_EQ(std::string(content.resources[0].data.begin(), content.resources[0].data.end()), "FIRST");
    // A part of a body numbered from where it stands.
    auto mime = MFParseMimeMessage(bytesOf("Content-Type: multipart/mixed; boundary=a\r\n\r\n"
                                           "--a\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--a--\r\n"));
    EXPECT_EQ(described(MFWebContentForPart(mime.body, "3")), std::vector<std::string>{"doc 3.1 text/html <p>x</p>"});
}

TEST(StoreWebContent, CharsetNamesAndEncodings) {
    const struct {
        const char* name;
        const char* charset; // as given back; "" for none
    } names[] = {
        {"UTF-8", "utf-8"}, {"utf8", "utf-8"},  {" \"Latin1\" ", "iso-8859-1"}, {"cp1252", "windows-1252"},
        {"SJIS", "shift_jis"}, {"l1", "iso-8859-1"}, {"", ""}, {"\"\"", ""}, {"klingon", ""}, {"utf-16", "utf-16"},
    };
    for (const auto& n : names) EXPECT_EQ(MFCharsetForEncoding(MFEncodingForCharset(n.name)), n.charset) << n.name;
    EXPECT_EQ(MFEncodingForCharset("klingon"), kMFInvalidEncoding);
    EXPECT_EQ(MFCharsetForEncoding(MFUTF8Encoding()), "utf-8");
    EXPECT_EQ(MFCharsetForEncoding(-1), "");
    EXPECT_EQ(MFCharsetForEncoding(18), "");
    EXPECT_EQ(MFCharsetForEncoding(17), "utf-16");
}

TEST(StoreWebContent, BytesReadInTheirEncodingOrDetected) {
    const auto latin1 = MFEncodingForCharset("iso-8859-1");
    const auto ascii = MFEncodingForCharset("us-ascii");
    const struct {
        const char* name;
        std::string bytes;
        MFEncoding encoding;
        std::optional<std::string> text;
    } cases[] = {
        {"UTF-8 detected", "caf\xC3\xA9", kMFInvalidEncoding, "caf\xC3\xA9"},
        {"Windows-1252 detected", "\x93quoted\x94 caf\xE9", kMFInvalidEncoding, "\xE2\x80\x9Cquoted\xE2\x80\x9D caf\xC3\xA9"},
        {"Latin-1 where Windows-1252 has a hole", "a\x81" "b", kMFInvalidEncoding, "a\xC2\x81" "b"},
        {"Latin-1 named", "caf\xE9", latin1, "caf\xC3\xA9"},
        {"ASCII with a high byte", "caf\xE9", ascii, std::nullopt},
        {"UTF-8 named, two-byte", "\xC2\xA9", MFUTF8Encoding(), "\xC2\xA9"},
        {"UTF-8 named, four-byte", "\xF0\x9F\x98\x80", MFUTF8Encoding(), "\xF0\x9F\x98\x80"},
        {"UTF-8 named, overlong two-byte", "\xC1\xBF", MFUTF8Encoding(), std::nullopt},
        {"UTF-8 named, overlong three-byte", "\xE0\x9F\xBF", MFUTF8Encoding(), std::nullopt},
        {"UTF-8 named, a surrogate", "\xED\xA0\x80", MFUTF8Encoding(), std::nullopt},
        {"UTF-8 named, the last code point", "\xF4\x8F\xBF\xBF", MFUTF8Encoding(), "\xF4\x8F\xBF\xBF"},
        {"UTF-8 named, past the last code point", "\xF4\x90\x80\x80", MFUTF8Encoding(), std::nullopt},
        {"UTF-8 named, overlong four-byte", "\xF0\x8F\xBF\xBF", MFUTF8Encoding(), std::nullopt},
        {"UTF-8 named, cut short", "ab\xE2\x82", MFUTF8Encoding(), std::nullopt},
        {"UTF-8 named, a bad continuation", "\xE2\x28\xA1", MFUTF8Encoding(), std::nullopt},
        {"UTF-8 named, a lone continuation", "\x80", MFUTF8Encoding(), std::nullopt},
        {"an encoding past the table", "abc", 18, std::nullopt},
        // Plain ASCII is passed a word at a time: what follows it is still read.
        {"UTF-8 named, a bad sequence after whole words of ASCII", std::string(19, 'a') + "\xE2\x28\xA1", MFUTF8Encoding(),
         std::nullopt},
        {"UTF-8 named, a sequence across a word's end", std::string(7, 'a') + "\xE2\x82\xAC" + std::string(8, 'b'),
         MFUTF8Encoding(), std::string(7, 'a') + "\xE2\x82\xAC" + std::string(8, 'b')},
        {"UTF-8 named, a NUL among words of ASCII is text", std::string(9, 'a') + '\0' + std::string(9, 'b'),
         MFUTF8Encoding(), std::string(9, 'a') + '\0' + std::string(9, 'b')},
        {"UTF-8 named, a lone continuation after words of ASCII", std::string(16, 'a') + "\x80", MFUTF8Encoding(),
         std::nullopt},
        {"a long text grows its buffer", std::string(5000, '\xE9'), latin1, [] {
             std::string s;
             for (int i = 0; i < 5000; ++i) s += "\xC3\xA9";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MFCreateStringWithData(bytesOf(c.bytes), c.encoding), c.text);
    }
}

TEST(StoreWebContent, AttachmentMarkup) {
    auto picture = MFParseMimeMessage(bytesOf("Content-Type: image/png; name=\"a<b>.png\"\r\n"
                                              "Content-Disposition: attachment\r\n\r\nPNG\r\n"));
    MFAttachment image("cid:c@x", "1", picture.body);
    image.setContentID("c\"@x");
    EXPECT_TRUE(image.isDisplayableImage());
    const std::vector<uint8_t> data{1, 2, 3};
    EXPECT_EQ(image.markupStringForDisplayWithData(data, 0, 320.7, true),
              "<img src=\"cid:c&quot;@x\" alt=\"a&lt;b&gt;.png\" style=\"max-width: 320px\">");
    EXPECT_EQ(image.markupStringForDisplayWithData(data, 0, 0, true), "<img src=\"cid:c&quot;@x\" alt=\"a&lt;b&gt;.png\">");
    // Without its bytes a picture is an attachment like any other.
    EXPECT_EQ(image.markupStringForDisplayWithData(std::nullopt, 0, 0, true),
              "<attachment id=\"c&quot;@x\" title=\"a&lt;b&gt;.png\" type=\"image/png\" data-size=\"0\"></attachment>");

    auto document = MFParseMimeMessage(bytesOf("Content-Type: application/pdf\r\n"
                                               "Content-Disposition: attachment; filename=r&d.pdf\r\n\r\nPDF\r\n"));
    MFAttachment pdf("cid:d@x", "2", document.body);
    pdf.setContentID("d@x");
    EXPECT_FALSE(pdf.isDisplayableImage());
    EXPECT_EQ(pdf.markupStringForDisplayWithData(data, 0, 100, true),
              "<attachment id=\"d@x\" title=\"r&amp;d.pdf\" subtitle=\"3 bytes\" type=\"application/pdf\" "
              "data-size=\"3\"></attachment>");
    EXPECT_EQ(pdf.markupStringForDisplayWithData(data, 0, 100, false), "<div class=\"attachment\" data-cid=\"d@x\">r&amp;d.pdf</div>");
    // A picture type the viewer does not know is still not a picture when
    // sent as plain data.
    auto named = MFParseMimeMessage(bytesOf("Content-Type: application/octet-stream; name=x.png\r\n"
                                            "Content-Disposition: attachment\r\n\r\nPNG\r\n"));
    EXPECT_FALSE(MFAttachment("cid:e@x", "3", named.body).isDisplayableImage());

    EXPECT_EQ(MFShowAttachmentMarkup("<a>"), "<a><pre class=\"attachment-markup\">&lt;a&gt;</pre>");
    MFMessageTextAttachment none;
    EXPECT_FALSE(MFAttachmentManager().attachmentForTextAttachment(none));
    auto shown = std::make_shared<MFAttachment>("cid:d@x", "2", document.body);
    auto found = MFAttachmentManager().attachmentForTextAttachment({shown});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, shown);
}

TEST(StoreWebContent, AttributionLines) {
    const std::regex attribution(mf_attributionExpressionPattern());
    const struct {
        const char* line;
        bool matches;
    } lines[] = {
        {"On 4 Dec 2023, Ana Lima wrote:", true},
        {"  On Monday, Ana said:  ", true},
        {"Ana Lima <ana@example.com> wrote:", true},
        {"Ana Lima schrieb:", true},
        {"Ana wrote: more text", false},
        {"wrote:", false},
        {"On the way home", false},
    };
    for (const auto& l : lines) EXPECT_EQ(std::regex_search(l.line, attribution), l.matches) << l.line;
}

} // namespace
} // namespace tessel::mail
