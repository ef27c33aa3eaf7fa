// Message bodies as the services read them: attachment URLs, part numbers
// and the alternative shown, header and body of stored bytes, the string
// accumulator's limit and the own text of HTML bodies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_html_own_text.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::mail {
namespace {

// The unnamed namespace keeps this helper apart from any other of the same name in the program.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST(MessageContent, AttachmentURLsHaveOneSpelling) {
    struct Case {
        const char* url;
        bool ok;
    };
    // The message number has no leading zero and must lie between 1 and the largest 32-bit value;
    // 4294967296 is one past it. Each component of the part number follows the same rule on zeros,
    // and none may be empty. The scheme is matched in lower case only.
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
        // Building the URL again from the parsed pair must give back the same text, so two
        // different strings never name the same part.
        if (parsed) EXPECT_EQ(MFAttachmentURLForPart(parsed->first, parsed->second), c.url);
    }
}

TEST(MessageContent, PartNumbersAndTheAlternativeShown) {
    // Part 1 is the alternative with 1.1 plain, 1.2 HTML and 1.3 calendar; part 2 is an attached
    // message and part 3 a picture.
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
    // The search goes down into the multipart, hence 1.3, but takes the attached message as one
    // part and does not list its content. The picture has no disposition and counts all the same;
    // it does have a name.
    EXPECT_EQ(numbers, (std::vector<std::string>{"1.3 text/calendar", "2 message/rfc822", "3 image/gif"}));
    // Part numbers start at 1 and the subparts at index 0, so this is part "1".
    const MFMimePart& alternative = mime.body.subparts.at(0);
    // The calendar cannot be shown, so the HTML is; the sender ranks the calendar first.
    EXPECT_EQ(MFBestAlternativePart(alternative)->contentType, "text/html");
    // The default is the last alternative whether or not it can be shown, since a sender puts the
    // preferred one last.
    EXPECT_EQ(MFDefaultAlternativePart(alternative)->contentType, "text/calendar");
    // A part that is not an alternative comes back as itself, the same object and not a copy.
    EXPECT_EQ(MFBestAlternativePart(mime.body), &mime.body);

    // The MIME type is matched in any case. Conformance passes up through several levels, from PNG
    // by way of image to item, and never down: an image need not be a PNG.
    EXPECT_TRUE(MFTypeIdentifierConformsTo(MFTypeIdentifierForMIMEType("IMAGE/GIF"), "public.image"));
    EXPECT_TRUE(MFTypeIdentifierConformsTo("public.png", "public.item"));
    EXPECT_FALSE(MFTypeIdentifierConformsTo("public.png", "public.text"));
    EXPECT_FALSE(MFTypeIdentifierConformsTo("public.image", "public.png"));
    EXPECT_EQ(MFTypeIdentifierForMIMEType("application/x-unknown"), "public.data");
}

// Part numbers name parts as IMAP does: a body that is not multipart is
// "1" and has no other; a number past the parts, or below a part that is
// not multipart, names none.
TEST(MessageContent, PartNumbersNameOnlyPartsThatAreThere) {
    // Part 2 has a single child, 2.1. Part 4 is an attached message that is itself multipart, to
    // check that numbers do not reach into it.
    auto mime = MFParseMimeMessage(bytesOf(
        "Content-Type: multipart/mixed; boundary=a\r\n\r\n"
        "--a\r\nContent-Type: text/plain\r\n\r\none\r\n"
        "--a\r\nContent-Type: multipart/related; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<p>two</p>\r\n--b--\r\n"
        "--a\r\nContent-Type: image/png; name=p.png\r\n\r\nPNG\r\n"
        "--a\r\nContent-Type: message/rfc822\r\n\r\nSubject: in\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n"
        "--i\r\nContent-Type: text/plain\r\n\r\ninner\r\n--i--\r\n--a--\r\n"));
    // An empty number names the whole body, while "0" names nothing because counting starts at 1.
    const struct {
        const char* number;
        const char* type; // null: none
    } cases[] = {
        {"1", "text/plain"}, {"2", "multipart/related"}, {"2.1", "text/html"}, {"3", "image/png"},
        {"5", nullptr},      {"2.2", nullptr},           {"3.1", nullptr},     {"1.1", nullptr},
        {"0", nullptr},      {"", "multipart/mixed"}, {"4", "message/rfc822"},
        {"4.1", nullptr}, // an attached message is one part
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const MFMimePart* part = MFMimePartWithNumber(mime.body, c.number);
        // Checks that a part is found just when one is expected; on a mismatch the test ends here,
        // before the part is used.
        ASSERT_EQ(part != nullptr, c.type != nullptr);
        if (part) EXPECT_EQ(part->contentType, c.type);
    }
    auto single = MFParseMimeMessage(bytesOf("Content-Type: text/plain\r\n\r\nonly\r\n"));
    // Compares addresses: the pointer leads into the parsed message, so that message must outlive
    // it.
    EXPECT_EQ(MFMimePartWithNumber(single.body, "1"), &single.body);
    EXPECT_EQ(MFMimePartWithNumber(single.body, "2"), nullptr);
    // A plain body is no attachment; an attachment sent alone is part "1".
    EXPECT_TRUE(MFAttachmentPartsOfBody(single.body).empty());
    auto alone = MFParseMimeMessage(bytesOf("Content-Type: application/pdf\r\n"
                                            "Content-Disposition: attachment; filename=a.pdf\r\n\r\nPDF\r\n"));
    auto parts = MFAttachmentPartsOfBody(alone.body);
    // The body is itself the attachment here, so it is listed although there is no multipart
    // around it.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].partNumber, "1");
}

// The alternative shown is the last that can be shown: plain, rich or HTML
// text that is not an attachment; with none, the first.
TEST(MessageContent, TheAlternativeShownIsTheLastReadableText) {
    // A type starting with text/ is not enough: in the last case text/calendar is passed over like
    // the picture, so nothing can be shown and the first part is taken. In the second case the
    // HTML comes last but is an attachment, so the choice falls back to the plain text.
    const struct {
        const char* name;
        std::string parts;
        const char* shown;
    } cases[] = {
        {"enriched text", "--b\r\nContent-Type: text/plain\r\n\r\np\r\n--b\r\nContent-Type: text/enriched\r\n\r\ne\r\n",
         "text/enriched"},
        {"an HTML attachment is not shown",
         "--b\r\nContent-Type: text/plain\r\n\r\np\r\n--b\r\nContent-Type: text/html\r\n"
         "Content-Disposition: attachment; filename=x.html\r\n\r\n<p>x</p>\r\n",
         "text/plain"},
        {"nothing readable: the first",
         "--b\r\nContent-Type: image/png\r\n\r\nP\r\n--b\r\nContent-Type: text/calendar\r\n\r\nC\r\n", "image/png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases hold only the parts; the closing boundary line is added here for all of them.
        auto mime = MFParseMimeMessage(
            bytesOf("Content-Type: multipart/alternative; boundary=b\r\n\r\n" + c.parts + "--b--\r\n"));
        EXPECT_EQ(MFBestAlternativePart(mime.body)->contentType, c.shown);
    }
}

TEST(MessageContent, TypeIdentifiersOfAttachments) {
    // A subtype without an identifier of its own gets the one for its main type, so image/webp
    // becomes public.image. The case of the MIME type does not matter.
    const struct {
        const char* mimeType;
        const char* identifier;
    } types[] = {
        {"image/webp", "public.image"}, {"text/x-log", "public.text"}, {"audio/ogg", "public.audio"},
        {"video/webm", "public.movie"}, {"application/PDF", "com.adobe.pdf"},
    };
    for (const auto& t : types) EXPECT_EQ(MFTypeIdentifierForMIMEType(t.mimeType), t.identifier) << t.mimeType;

    // The file name is from the disposition, else the type's name; plain
    // data is typed by its extension, in any case.
    const struct {
        // In the first case a.zip from the disposition wins over b.PDF, and the zip extension then
        // decides the type. Without a disposition name b.PDF is used, and its upper-case extension
        // still gives PDF. With no name at all the type stays public.data. In the last case the
        // declared image/png is kept although the file is called p.zip: the extension counts only
        // for application/octet-stream.
        const char* headers;
        std::optional<std::string> fileName;
        const char* identifier;
        std::optional<std::string> charset;
    } parts[] = {
        {"Content-Type: application/octet-stream; name=b.PDF\r\nContent-Disposition: attachment; filename=a.zip\r\n",
         "a.zip", "public.zip-archive", std::nullopt},
        {"Content-Type: application/octet-stream; name=b.PDF\r\nContent-Disposition: attachment\r\n", "b.PDF",
         "com.adobe.pdf", std::nullopt},
        {"Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n", std::nullopt, "public.data",
         std::nullopt},
        {"Content-Type: text/plain; charset=iso-8859-1; name=n.txt\r\nContent-Disposition: attachment\r\n", "n.txt",
         "public.plain-text", "iso-8859-1"},
        {"Content-Type: image/png\r\nContent-Disposition: attachment; filename=p.zip\r\n", "p.zip", "public.png",
         std::nullopt},
    };
    for (const auto& p : parts) {
        SCOPED_TRACE(p.headers);
        // Each header text already ends its last line, so the extra line break forms the blank
        // line before the body.
        auto mime = MFParseMimeMessage(bytesOf(std::string(p.headers) + "\r\nDATA\r\n"));
        MFAttachment attachment("x-attach://1/1", "1", mime.body);
        EXPECT_EQ(attachment.fileName(), p.fileName);
        EXPECT_EQ(attachment.typeIdentifier(), p.identifier);
        EXPECT_EQ(attachment.textEncodingName(), p.charset);
    }
}

// A part number is at most 128 characters.
TEST(MessageContent, OverlongPartNumbersAreRefused) {
    // The limit is on characters, not on value: 128 ones form a single component far too large for
    // an integer type, and it is still valid.
    const std::string longest(128, '1');
    EXPECT_TRUE(MFIsValidPartNumber(longest));
    EXPECT_FALSE(MFIsValidPartNumber(longest + "1"));
    // Only what follows the message number counts towards the 128; the scheme and the number do
    // not.
    EXPECT_TRUE(MFParseAttachmentURL("x-attach://17/" + longest));
    EXPECT_FALSE(MFParseAttachmentURL("x-attach://17/" + longest + "1"));
}

TEST(MessageContent, HeaderAndBodyOfStoredBytes) {
    struct Case {
        std::string rfc822, header, body;
    };
    // The first blank line ends the header and stays with it, so header and body joined always
    // give the input again. Later blank lines belong to the body. A blank line at the very start
    // is a header of its own, and without any blank line everything is header. Bare line feeds
    // work as CRLF does.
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
    // Limits count characters, so a two-byte letter counts once. A run of white space, no-break
    // spaces included, becomes one space, written only when more text follows: "a b" fills the
    // limit of 3, and the trailing spaces after "ab" leave no trace. In the third case 3
    // characters are kept, yet it counts as full, as a space could not be followed by anything.
    // The last literal is split because "b" would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {0, "abc", "", true},
        {3, "  a \t b\n\n c d", "a b", true},
        {4, "\xC3\xA9t\xC3\xA9 x", "\xC3\xA9t\xC3\xA9", true}, // a space would be the fourth: left out
        {10, "ab  ", "ab", false},
        {10, "a\xC2\xA0\xC2\xA0" "b", "a b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // White space is collapsed only because this flag asks for it.
        MFStringAccumulator a(kMFStringAccumulatorCollapseWhitespace, c.limit);
        a.appendString(c.in);
        EXPECT_EQ(a.string(), c.out);
        EXPECT_EQ(a.isFull(), c.full);
    }
}

TEST(MessageContent, OwnTextEventsAndEarlyStop) {
    std::vector<std::string> seen;
    // The parser reports quoted and hidden text as well and only marks it, with the quote depth
    // and a flag; leaving it out is up to the consumer.
    bool finished = MFParseHTMLOwnText("<p>mine<blockquote>theirs<blockquote>older</blockquote></blockquote>"
                                       "<span hidden>secret</span>end</p>",
                                       [&](const MFHTMLTextEvent& e) {
                                           // Events of other kinds arrive too and are passed over.
                                           // The record is text/depth, with an "h" added for
                                           // hidden text, so "older" two blockquotes deep gives
                                           // "older/2".
                                           if (e.kind == MFHTMLTextEvent::Kind::Text)
                                               seen.push_back(std::string(e.text) + "/" + std::to_string(e.quoteCount) +
                                                              (e.attributeFlags & kMFHTMLTextElementHidden ? "h" : ""));
                                           // True asks the parser to go on.
                                           return true;
                                       });
    EXPECT_TRUE(finished);
    EXPECT_EQ(seen, (std::vector<std::string>{"mine/0", "theirs/1", "older/2", "secret/0h", "end/0"}));

    // A consumer that has enough stops the parser: nothing more is reported.
    int events = 0;
    std::string big;
    // Far more text than five events need, so a parser that ran on after being stopped would be
    // noticed.
    for (int i = 0; i < 20000; ++i) big += "<p>word</p>";
    // The callback answers true four times and false on the fifth event, which makes the parse
    // return false. The count takes in events of every kind, not only text.
    EXPECT_FALSE(MFParseHTMLOwnText(big, [&](const MFHTMLTextEvent&) { return ++events < 5; }));
    EXPECT_EQ(events, 5);
    // A document naming another charset is still read as the UTF-8 it is.
    EXPECT_EQ(MFCopyOwnTextOfHTML("<meta charset=\"iso-8859-1\"><p>caf\xC3\xA9</p>", 100), "caf\xC3\xA9");
}

// What counts as the message's own text: quotes (blockquotes, a
// "gmail_quote" class among others, in any case) leave a space, hidden
// elements nothing, block edges a space.
TEST(MessageContent, OwnTextLeavesQuotedAndHiddenTextOut) {
    // A class must match as a whole word, so "gmail_quoted" is no quote and its text stays.
    // Scripts and styles leave nothing, not even a space, and neither do inline elements such as
    // <b>, so "a" and "b" join. White space inside a hidden element still separates the words
    // around it. Spaces from quotes or block edges never start or end the result: a quote before
    // "own" leaves just "own".
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"a<span class=\"x gmail_quote\">q</span>b", "a b"},
        {"a<span class=\"Gmail_Quote\">q</span>b", "a b"},
        {"a<span class=\"gmail_quoted\">q</span>b", "aqb"},
        {"<blockquote>q</blockquote>own", "own"},
        {"a<span style=\"color: red; DISPLAY : None\">h</span>b", "ab"},
        {"a<span style=\"display: inline\">s</span>b", "asb"},
        {"a<span hidden> </span>b", "a b"},
        {"a<script>var x = 1;</script>b<style>p { color: red }</style>c", "abc"},
        {"a<br>b", "a b"},
        {"<ul><li>a</li><li>b</li></ul>", "a b"},
        {"x<p>y</p>z", "x y z"},
        {"<div>x<div>y</div></div>", "x y"},
        {"<b>a</b><i>b</i>", "ab"},
        {"<p>the end", "the end"},
    };
    // The limit of 100 is well above each expected text, so nothing is cut here.
    for (const auto& c : cases) EXPECT_EQ(MFCopyOwnTextOfHTML(c.html, 100), c.text) << c.html;
    // The limit counts characters of any length.
    EXPECT_EQ(MFCopyOwnTextOfHTML("<p>\xF0\x9F\x98\x80\xF0\x9F\x98\x80x</p>", 2), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    // A limit of 0 gives an empty text, not an unlimited one.
    EXPECT_EQ(MFCopyOwnTextOfHTML("<p>abc</p>", 0), "");
}

} // namespace
} // namespace tessel::mail
