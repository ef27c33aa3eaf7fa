/*
 * Checks how a mail message becomes what the watch shows: text, flags, attachment records and the
 * set of image URLs to load. Most tests build a whole message and send it through parseBytes,
 * while some hand the parser parts made by hand to reach a single rule. Two budgets run through
 * everything, one for text length and one for images; they are passed in directly except where
 * reading the watch's reported values is the point. The later tests cover the helpers beneath:
 * cutting text by UTF-16 units, the styled-text archive and image scaling. A disabled test writes
 * seed files.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mail/app/services/watch/mf_bangle_message_content_parser.h"
#include "mail/app/services/watch/tests/watch_content_messages.h"
#include "platform/banglemail/bangle_message_content.h"
#include "platform/mailengine/mf_message_content.h"

namespace tessel::quillon {
namespace {

using banglemail::BGMKAttachment;
using banglemail::BGMKContentAttributedStringHTMLParser;
using Parts = MFBangleServerMessageContentParser::PartsResult;

// `ok` is what the walk over the parts returned. `text` is trimmed for easy comparison, while
// `result.text` keeps its full length and is the one to hold against a budget.
struct Parsed {
    bool ok = false;
    Parts result;
    std::string text; // trimmed
};

// Takes the path of a real message: parse the MIME bytes, pick the parts to show, then walk them
// with the given budgets. The id 7 given to the body comes back in the attachment URLs, so tests
// that compare URLs have to use 7 too.
Parsed parseBytes(const std::string& rfc822, uint64_t maxLength, uint64_t maxImages) {
    auto mime = mail::MFParseMimeMessage(std::vector<uint8_t>(rfc822.begin(), rfc822.end()));
    auto content = mail::MFWebContentForMessage(mime);
    auto body = std::make_shared<MFBangleMessageBody>(mime, 7);
    auto parser = MFBangleServerMessageContentParser::init();
    Parsed p;
    p.ok = parser->parseMimeParts(content.parts, body, maxLength, 184, maxImages, true, std::nullopt, p.result);
    p.text = BGMKContentAttributedStringHTMLParser::trimAttributedString(p.result.text).text;
    return p;
}

// An image whose flag is unset counts the same as one set to false: neither is shown straight
// away.
size_t renderedImages(const std::vector<BGMKAttachment>& list) {
    return static_cast<size_t>(std::count_if(list.begin(), list.end(), [](const BGMKAttachment& a) {
        return a.isImageAttachment && a.renderOnClient == std::optional<bool>(true);
    }));
}

// The parser's cases: what text, flags and attachments each kind of message gives.
TEST(WatchContentParser, MessagesOfEveryKindGiveTheirTextFlagsAndAttachments) {
    using namespace watchtest;
    struct Case {
        const char* name;
        std::string message;
        uint64_t maxLength, maxImages;
        bool ok;
        std::string text;
        bool partial, alternative;
        size_t attachments, rendered, urls;
    };
    const std::string fifty(50, 'x');
    // Two rows show the budgets at work. Fifty characters with a limit of 16 give 16 and set the
    // partial flag. Five images with a limit of 2 keep all five places in the text and all five
    // records, but only two are rendered and only two URLs are loaded.
    const Case cases[] = {
        {"plain", plainMessage("p", "Hello watch."), 100, 5, true, "Hello watch.", false, false, 0, 0, 0},
        {"html", htmlMessage("h", "<html><body><p>Hello <b>bold</b> watch.</p></body></html>"), 100, 5, true,
         "Hello bold watch.", false, false, 0, 0, 0},
        {"alternative shows the HTML side",
         alternativeMessage("a", "Plain side.", "Content-Type: text/html; charset=utf-8\r\n\r\n<p>HTML side.</p>"), 100,
         5, true, "HTML side.", false, false, 0, 0, 0},
        {"related images", relatedMessage("r", {"one@x", "two@x"}), 100, 5, true, "Look at these.\n\xEF\xBF\xBC\xEF\xBF\xBC",
         false, false, 2, 2, 2},
        {"images beyond the limit", relatedMessage("r5", {"a@x", "b@x", "c@x", "d@x", "e@x"}), 100, 2, true,
         "Look at these.\n\xEF\xBF\xBC\xEF\xBF\xBC\xEF\xBF\xBC\xEF\xBF\xBC\xEF\xBF\xBC", false, false, 5, 2, 2},
        {"oversize text is cut at the limit", plainMessage("o", fifty), 16, 5, true, std::string(16, 'x'), true, false, 0,
         0, 0},
        {"bad charset shows with replacement characters", badCharsetMessage("b"), 100, 5, true,
         "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD broken", false, false, 0, 0, 0},
        {"unconvertible HTML falls back to the plain alternative", unconvertibleMessage("u"), 100, 5, true,
         "The plain side reads fine.", false, true, 0, 0, 0},
        {"mixed lists the attachment", mixedMessage("m"), 100, 5, true, "The report is attached.\n\n\xEF\xBF\xBC",
         false, false, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = parseBytes(c.message, c.maxLength, c.maxImages);
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(p.text, c.text);
        EXPECT_EQ(p.result.partiallyLoaded, c.partial);
        EXPECT_EQ(p.result.usingAlternativePart, c.alternative);
        EXPECT_EQ(p.result.attachments.size(), c.attachments);
        EXPECT_EQ(renderedImages(p.result.attachments), c.rendered);
        // Rendered images and URLs to load have to agree: an image marked to be shown but absent
        // from the set would not be fetched.
        EXPECT_EQ(p.result.imageAttachmentsURLsToLoad.size(), c.urls);
    }
}

// Text that fills the budget exactly leaves no room for the attachment's
// place that follows it: the attachment is still listed, and the text stays
// within the budget.
TEST(WatchContentParser, AnAttachmentAfterTextThatFillsTheBudgetIsListedWithoutItsPlace) {
    const std::string message = watchtest::mixedMessage("full");
    const auto roomy = parseBytes(message, 100, 5);
    ASSERT_EQ(roomy.result.attachments.size(), 1u);
    // The roomy pass measures the untrimmed text including the attachment's place, so the budget
    // below follows from the converter's real output and not from a fixed number.
    const uint64_t withPlace = roomy.result.text.length();
    ASSERT_GT(withPlace, 1u);
    const uint64_t budget = withPlace - 1; // the text before the attachment's place
    const auto full = parseBytes(message, budget, 5);
    EXPECT_LE(full.result.text.length(), budget);
    EXPECT_EQ(full.text, "The report is attached.");
    EXPECT_EQ(full.result.attachments.size(), 1u);
    // Leaving out the place does not count as cutting the text, so the partial flag stays false.
    EXPECT_FALSE(full.result.partiallyLoaded);
}

// Images attached between texts share one budget of images to load: once
// it is spent, later images are listed to be shown on demand only.
TEST(WatchContentParser, ImagesBetweenTextsShareOneBudget) {
    using namespace watchtest;
    // Three texts with an image after the first and the second, so the image budget has to last
    // across several separate parts.
    const std::string m = headerBlock("between", "multipart/mixed; boundary=\"mix\"") +
                          "\r\n--mix\r\nContent-Type: text/plain\r\n\r\nFirst.\r\n--mix\r\n" +
                          imagePart("one@x", "one.png", kWidePNG) +
                          "--mix\r\nContent-Type: text/plain\r\n\r\nSecond.\r\n--mix\r\n" +
                          imagePart("two@x", "two.png", kWidePNG) +
                          "--mix\r\nContent-Type: text/plain\r\n\r\nThird.\r\n--mix--\r\n";
    struct Case {
        uint64_t maxImages;
        size_t rendered;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 2}};
    // With 0 neither image is rendered, with 1 only one of them, and with 5 still just the two
    // that exist. Both are listed as attachments in every case.
    for (const auto& c : cases) {
        auto p = parseBytes(m, 1000, c.maxImages);
        ASSERT_TRUE(p.ok) << c.maxImages;
        EXPECT_EQ(p.result.attachments.size(), 2u) << c.maxImages;
        EXPECT_EQ(renderedImages(p.result.attachments), c.rendered) << c.maxImages;
        EXPECT_EQ(p.result.imageAttachmentsURLsToLoad.size(), c.rendered) << c.maxImages;
    }
}

TEST(WatchContentParser, ImageRecordsCarryTheirContentIdsPartsAndSizes) {
    // Three images with a budget of two, so the last record shows what an image over the budget
    // looks like.
    auto p = parseBytes(watchtest::relatedMessage("r", {"a@x", "b@x", "c@x"}), 100, 2);
    ASSERT_EQ(p.result.attachments.size(), 3u);
    const auto& first = p.result.attachments[0];
    EXPECT_TRUE(first.isImageAttachment);
    EXPECT_EQ(first.type, banglemail::kBGMKAttachmentTypeImage);
    EXPECT_EQ(first.contentId, "a@x");
    EXPECT_EQ(first.fileName, "pic1.png");
    // The HTML is part 1, so the three images are parts 2, 3 and 4. The budget of two puts the
    // URLs of parts 2 and 3 in the set and leaves part 4 out.
    EXPECT_EQ(first.mimePartNumber, std::optional<std::string>("2"));
    EXPECT_EQ(p.result.attachments[2].renderOnClient, std::optional<bool>(false));
    EXPECT_EQ(p.result.imageAttachmentsURLsToLoad,
              (std::set<std::string>{mail::MFAttachmentURLForPart(7, "2"), mail::MFAttachmentURLForPart(7, "3")}));
    // Encoded size 4 x ceil(n / 3) reported as encoded / 4 x 3.
    const auto bytes = std::string(watchtest::kWidePNG);
    // Padding is counted as data: this text ends in one "=", so the reported size is one byte more
    // than the decoded picture.
    EXPECT_EQ(first.fileSize, (bytes.size() / 4) * 3);
}

TEST(WatchContentParser, AttachmentSizeIsTheEncodedSizeInThreeQuarters) {
    // A 7-bit part of ten bytes: 10 / 4 = 2, x 3.
    const std::string m = watchtest::headerBlock("s", "multipart/mixed; boundary=\"b\"") +
                          "\r\n--b\r\nContent-Type: text/plain\r\n\r\nBody.\r\n--b\r\nContent-Type: application/octet-stream; "
                          "name=\"ten.bin\"\r\nContent-Disposition: attachment; filename=\"ten.bin\"\r\nContent-ID: <ten@x>\r\n\r\n0123456789\r\n--b--\r\n";
    auto p = parseBytes(m, 100, 5);
    ASSERT_EQ(p.result.attachments.size(), 1u);
    // The same sum is used for a part that is not base64, so ten real bytes are reported as 6.
    // Treat the size as an estimate.
    EXPECT_EQ(p.result.attachments[0].fileSize, 6u);
    EXPECT_EQ(p.result.attachments[0].fileName, "ten.bin");
}

TEST(WatchContentParser, ALaterStringPartGetsAnEmptyBudgetAndTheTopLevelAttachmentsStillCount) {
    auto parser = MFBangleServerMessageContentParser::init();
    auto mime = mail::MFParseMimeMessage(std::vector<uint8_t>());
    const std::string mixed = watchtest::mixedMessage("m");
    auto withAttachment = mail::MFParseMimeMessage(std::vector<uint8_t>(mixed.begin(), mixed.end()));
    // The body holds an attachment that the parts below do not mention, so its record can only
    // come from the pass over the body's top level.
    auto body = std::make_shared<MFBangleMessageBody>(withAttachment, 3);
    std::vector<mail::MFMessageContentPart> parts{std::string("0123456789"), std::string("more")};
    Parts r;
    // The limit of 10 is used up exactly by the first string, which leaves 0 for "more". The walk
    // still succeeds.
    EXPECT_TRUE(parser->parseMimeParts(parts, body, 10, 184, 5, true, std::nullopt, r));
    EXPECT_EQ(r.text.text, "0123456789");
    EXPECT_FALSE(r.partiallyLoaded) << "strings are cut without the flag";
    ASSERT_EQ(r.attachments.size(), 1u);
    EXPECT_EQ(r.attachments[0].fileName, "report.pdf");
}

TEST(WatchContentParser, APartiallyLoadedPartStopsTheWalkButNotTheTopLevelAttachments) {
    const std::string mixed = watchtest::mixedMessage("m");
    auto mime = mail::MFParseMimeMessage(std::vector<uint8_t>(mixed.begin(), mixed.end()));
    auto body = std::make_shared<MFBangleMessageBody>(mime, 3);
    // Forty characters against a limit of 20: the HTML part is cut to 20 and sets the partial
    // flag, which ends the walk before the string after it. The attachment is still found through
    // the body.
    const std::string html = "<p>" + std::string(40, 'y') + "</p>";
    std::vector<mail::MFMessageContentPart> parts{
        mail::MFWebMessageDocument{"text/html", "utf-8", std::vector<uint8_t>(html.begin(), html.end()), "1"},
        std::string("never reached")};
    Parts r;
    auto parser = MFBangleServerMessageContentParser::init();
    EXPECT_TRUE(parser->parseMimeParts(parts, body, 20, 184, 5, true, std::nullopt, r));
    EXPECT_TRUE(r.partiallyLoaded);
    EXPECT_EQ(r.text.text, std::string(20, 'y'));
    EXPECT_EQ(r.attachments.size(), 1u);
}

TEST(WatchContentParser, UnconvertibleHtmlTriesTheAlternativesFromTheSecondLastDown) {
    // Three alternatives, the HTML last and unreadable: the second is tried first.
    const std::string m = watchtest::headerBlock("t", "multipart/alternative; boundary=\"alt\"") +
                          "\r\n--alt\r\nContent-Type: text/plain\r\n\r\nFirst.\r\n--alt\r\nContent-Type: text/plain\r\n\r\n"
                          "Second.\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<!-- none -->\r\n--alt--\r\n";
    auto p = parseBytes(m, 100, 5);
    EXPECT_TRUE(p.ok);
    // The flag records that the text came from another alternative and not from the part chosen
    // first.
    EXPECT_TRUE(p.result.usingAlternativePart);
    EXPECT_EQ(p.text, "Second.");

    // Without any alternative the walk fails.
    const std::string lone = watchtest::headerBlock("l", "text/html; charset=utf-8") + "\r\n<!-- none -->\r\n";
    // The HTML is the whole message here, so there is nothing to fall back on and the walk reports
    // failure.
    auto failed = parseBytes(lone, 100, 5);
    EXPECT_FALSE(failed.ok);
}

TEST(WatchContentParser, AnAttachmentWithAContentIdIsListedOnceWithoutOneTwice) {
    auto parser = MFBangleServerMessageContentParser::init();
    auto build = [&](bool withContentId) {
        std::string m = watchtest::headerBlock("d", "multipart/mixed; boundary=\"b\"") +
                        "\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n--b\r\nContent-Type: application/pdf; "
                        "name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n" +
                        (withContentId ? "Content-ID: <doc@x>\r\n" : "") + "\r\n%PDF\r\n--b--\r\n";
        auto mime = mail::MFParseMimeMessage(std::vector<uint8_t>(m.begin(), m.end()));
        auto body = std::make_shared<MFBangleMessageBody>(mime, 4);
        Parts r;
        // The attachment is reached from its text attachment and again from the top level.
        EXPECT_TRUE(parser->parseMimeParts(mail::MFWebContentForMessage(mime).parts, body, 100, 184, 5, true, std::nullopt, r));
        return r.attachments.size();
    };
    // The Content-ID is what lets the second visit recognise the attachment from the first;
    // without one, both visits add a record.
    EXPECT_EQ(build(true), 1u);
    EXPECT_EQ(build(false), 2u);
}

TEST(WatchContentParser, IncompleteBodyGivesAnEmptyRecordThatIsValid) {
    auto parser = MFBangleServerMessageContentParser::init();
    compose::MFMessageLoadingContextEvent event;
    // The body has not fully arrived. The parser still returns a record marked valid, with an
    // empty attachment list and an archive that decodes to empty text, so readers need no special
    // case for missing data.
    event.hasLoadedCompleteBody = false;
    MFBangleMessageBodyRef body;
    std::optional<std::set<std::string>> urls;
    std::optional<BangleImageDataByContentId> images;
    auto record = parser->parseMessageWithLoadingContextEventMaxImageWidthMessageBodyImageAttachmentsURLsToLoadImageAttachmentsLoaded(
        event, 184, &body, &urls, &images);
    EXPECT_TRUE(record.mainAlternativeValid);
    EXPECT_FALSE(record.partiallyLoaded);
    ASSERT_TRUE(record.attachments);
    EXPECT_TRUE(record.attachments->empty());
    ASSERT_TRUE(record.textData);
    auto text = banglemail::BGMKUnarchiveAttributedString(*record.textData);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text.empty());
    // The optional results stay unset, which is different from a set or map that is present but
    // empty.
    EXPECT_FALSE(urls);
    EXPECT_FALSE(images);
}

// Budgets come from the paired watch's report, with defaults until it has one.
TEST(WatchContentBudgets, TheParserReadsTheWatchsBudgetsWhenMade) {
    struct Case {
        std::optional<std::pair<uint64_t, uint64_t>> reported;
        uint64_t text, images;
    };
    // The row without a report has to come first, because budgets set by a later row stay in force
    // for the process. A reported 0 is taken as a real limit of 0 and is not replaced by the
    // default.
    const Case cases[] = {{std::nullopt, banglemail::kBGMKDefaultMaxContentTextLength,
                           banglemail::kBGMKDefaultMaxImageAttachmentsToSync},
                          {std::make_pair(300u, 2u), 300, 2},
                          {std::make_pair(0u, 0u), 0, 0}};
    for (const auto& c : cases) {
        if (c.reported) ASSERT_TRUE(banglemail::BGMKSetContentBudgets(c.reported->first, c.reported->second));
        // The parser is made after the budgets are set because it reads them when it is made.
        auto parser = MFBangleServerMessageContentParser::init();
        EXPECT_EQ(parser->maxContentTextLength(), c.text);
        EXPECT_EQ(parser->maxImageAttachments(), c.images);
    }
    // Puts the defaults back, since tests that run later in this process would otherwise inherit
    // budgets of 0.
    ASSERT_TRUE(banglemail::BGMKSetContentBudgets(banglemail::kBGMKDefaultMaxContentTextLength,
                                                  banglemail::kBGMKDefaultMaxImageAttachmentsToSync));
}

TEST(WatchContentBudgets, TextLimitsCountUtf16UnitsAndNeverSplitACharacter) {
    struct Case {
        std::string text;
        size_t limit;
        std::string prefix;
    };
    // An accented letter is two bytes but one unit, so the second row keeps three bytes for a
    // limit of 2. In the third row the letter takes one unit and the emoji would need two more, 3
    // in all, so the emoji is dropped whole.
    const Case cases[] = {{"abc", 2, "ab"},
                          {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
                          {"a\xF0\x9F\x98\x80", 2, "a"}, // the emoji takes two units
                          {"a\xF0\x9F\x98\x80", 3, "a\xF0\x9F\x98\x80"},
                          {"", 4, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(banglemail::BGMKUTF8PrefixOfUTF16Length(c.text, c.limit), c.prefix);
    }
    EXPECT_EQ(banglemail::BGMKUTF16Length("a\xF0\x9F\x98\x80"), 3u);
}

TEST(WatchContentBudgets, TheStyledTextArchiveRoundTripsAndRejectsOtherBytes) {
    banglemail::BGMKAttributedString text;
    text.appendText("Hi ");
    text.append(BGMKContentAttributedStringHTMLParser::imageAttachmentAttributedStringWithContentIdImageSize("p@x", 0, 0));
    auto data = banglemail::BGMKArchiveAttributedString(text);
    auto back = banglemail::BGMKUnarchiveAttributedString(data);
    ASSERT_TRUE(back);
    // Compares the whole styled string, so the image's attributes have to survive as well as the
    // characters.
    EXPECT_EQ(*back, text);
    // Bytes that are no archive give an empty result, which callers must check for before using
    // the text.
    EXPECT_FALSE(banglemail::BGMKUnarchiveAttributedString({1, 2, 3}));
}

TEST(WatchContentBudgets, ImagesAreScaledToTheWatchsScreen) {
    const std::string encoded = watchtest::kWidePNG;
    std::string decoded;
    {
        // The PNG bytes of the base64 text.
        const std::string m = watchtest::relatedMessage("s", {"w@x"});
        // The MIME parser serves as the base64 decoder here: the HTML is the first subpart, and
        // the second holds the picture's decoded bytes.
        auto mime = mail::MFParseMimeMessage(std::vector<uint8_t>(m.begin(), m.end()));
        ASSERT_EQ(mime.body.subparts.size(), 2u);
        decoded.assign(mime.body.subparts[1].body.begin(), mime.body.subparts[1].body.end());
    }
    std::vector<uint8_t> png(decoded.begin(), decoded.end());
    // The width limit is 50 x 2 = 100 pixels, so the 400 x 20 picture shrinks by four to 100 x 5.
    auto scaled = BGMKContentAttributedStringHTMLParser::adjustedImageMaxWidthScreenScale(png, 50, 2);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->pixelWidth, 100u);
    EXPECT_EQ(scaled->pixelHeight, 5u);
    // Here the limit is 300 x 2 = 600 pixels, more than the picture's 400, so it keeps its width
    // and is not enlarged.
    auto unscaled = BGMKContentAttributedStringHTMLParser::adjustedImageMaxWidthScreenScale(png, 300, 2);
    ASSERT_TRUE(unscaled);
    EXPECT_EQ(unscaled->pixelWidth, 400u);
    // Bytes that are not a picture give no image at all.
    EXPECT_FALSE(BGMKContentAttributedStringHTMLParser::adjustedImageMaxWidthScreenScale({'n', 'o'}, 50, 2));
}

// Writes the fuzz target's seeds: WATCH_FUZZ_SEEDS_DIR=<dir> --gtest_also_run_disabled_tests.
TEST(WatchContentSeeds, DISABLED_WriteSeeds) {
    const char* dir = std::getenv("WATCH_FUZZ_SEEDS_DIR");
    ASSERT_TRUE(dir);
    for (const auto& [name, message] : watchtest::contentSeedMessages()) {
        // Binary mode keeps the line endings and the invalid bytes exactly as built. The directory
        // has to exist already, since opening a stream does not create it.
        std::ofstream out(std::filesystem::path(dir) / name, std::ofstream::binary);
        out << message;
    }
}

} // namespace
} // namespace tessel::quillon
