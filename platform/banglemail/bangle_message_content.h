// BangleMail stand-in: what the watch shows of one message's content. The
// paired watch's screen and content budgets, the content record and its
// attachment records, styled text with attachment placeholders, the watch
// framework's HTML-to-text conversion and the scaling of images for the
// watch's screen.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::banglemail {

// The active paired watch's screen, as the paired-device registry reports
// it: width in points and the pixels per point. A registry without a
// recorded watch answers the defaults.
struct BGMKPairedDeviceInfo {
    double screenWidth = 0;
    double screenScale = 1;
    bool operator==(const BGMKPairedDeviceInfo&) const = default;
};
inline constexpr double kBGMKDefaultScreenWidth = 184;
inline constexpr double kBGMKDefaultScreenScale = 2;
// Kept in the registry domain "com.corvex.banglemail.registry" under
// "screenWidth" and "screenScale".
BGMKPairedDeviceInfo BGMKCurrentPairedDeviceInfo();
bool BGMKSetPairedDeviceScreen(double screenWidth, double screenScale);

// The content budgets the watch framework exports: the characters (UTF-16
// code units) of text one message's content may carry, and how many of its
// images the watch receives to show inline. The watch reports them to the
// registry ("maxContentTextLength", "maxImageAttachmentsToSync"); the
// defaults hold until it has.
inline constexpr uint64_t kBGMKDefaultMaxContentTextLength = 10000;
inline constexpr uint64_t kBGMKDefaultMaxImageAttachmentsToSync = 5;
uint64_t BGMKHTMLParserMaxContentTextLength();
uint64_t BGMKHTMLParserMaxImageAttachmentsToSync();
bool BGMKSetContentBudgets(uint64_t maxContentTextLength, uint64_t maxImageAttachmentsToSync);

// Watch attachment type of an image.
inline constexpr uint64_t kBGMKAttachmentTypeImage = 5;

// Styled text: UTF-8 text in which each attachment stands as one U+FFFC at
// the UTF-16 offset its placeholder records.
struct BGMKAttributedString {
    struct Placeholder {
        size_t offset = 0; // UTF-16 code units
        std::string contentId;
        bool image = false;
        double width = 0, height = 0;
        bool operator==(const Placeholder&) const = default;
    };
    std::string text;
    std::vector<Placeholder> placeholders;

    size_t length() const; // UTF-16 code units
    void append(const BGMKAttributedString& other);
    void appendText(std::string_view utf8);
    bool operator==(const BGMKAttributedString&) const = default;
};
// UTF-16 length of UTF-8 text (a malformed byte counts as one unit).
size_t BGMKUTF16Length(std::string_view utf8);
// The longest prefix of `utf8` of at most `maxUnits` UTF-16 code units
// that does not split a character.
std::string_view BGMKUTF8PrefixOfUTF16Length(std::string_view utf8, size_t maxUnits);

// A record of one attachment; an image (type 5) is the image record, which
// also says whether its data is sent for the watch to render.
struct BGMKAttachment {
    bool isImageAttachment = false;
    std::string contentId;
    std::string fileName;
    uint64_t fileSize = 0;
    std::optional<std::string> mimePartNumber;
    uint64_t type = 0;
    std::optional<bool> renderOnClient; // images only
    bool operator==(const BGMKAttachment&) const = default;
};

// The content record of one message.
struct BGMKMessageContent {
    std::string messageId;
    bool mainAlternativeValid = false;
    std::optional<bool> hasTextData;
    std::optional<std::vector<uint8_t>> textData; // keyed archive of the styled text
    std::optional<std::vector<BGMKAttachment>> attachments;
    bool partiallyLoaded = false;
    std::optional<uint64_t> originalContentSize;
    std::optional<std::vector<uint8_t>> htmlContentData;

    // The optional properties; this framework knows them all.
    static bool respondsToSetHasTextData() { return true; }
    static bool respondsToSetOriginalContentSize() { return true; }
    static bool respondsToSetHtmlContentData() { return true; }
};

// The styled text as a keyed archive, and back (none for bytes that do not
// decode to one).
std::vector<uint8_t> BGMKArchiveAttributedString(const BGMKAttributedString& text);
std::optional<BGMKAttributedString> BGMKUnarchiveAttributedString(const std::vector<uint8_t>& data);

// An image made for the watch: encoded bytes (PNG) and its pixel size.
struct BGMKImage {
    std::vector<uint8_t> data;
    uint32_t pixelWidth = 0, pixelHeight = 0;
};

// The watch framework's HTML conversion.
class BGMKContentAttributedStringHTMLParser {
public:
    // The text of `html` (UTF-8; `encoding` names what it was read from),
    // at most `maxLength` UTF-16 units, images as placeholders. None when
    // the HTML cannot be converted (it holds no readable markup).
    // `partiallyParsed` is set when the limit cut the text. Images written
    // into the HTML itself (data: URLs) are decoded into
    // `imageAttachmentsLoaded`, keyed by content identifier. Every "cid:"
    // URL the HTML names goes into `urlsFound` (the form without
    // validation), or, with validation, the conversion fails when the HTML
    // names a "cid:" URL not among `urlsForValidation`.
    std::optional<BGMKAttributedString> parseHTMLBodyEncodingMaxLengthMaxImageWidthPartiallyParsedImageAttachmentsLoadedUrlsFound(
        std::string_view html, std::string_view encoding, uint64_t maxLength, double maxImageWidth, bool* partiallyParsed,
        std::map<std::string, std::vector<uint8_t>>* imageAttachmentsLoaded, std::set<std::string>* urlsFound);
    std::optional<BGMKAttributedString>
    parseHTMLBodyEncodingMaxLengthMaxImageWidthPartiallyParsedImageAttachmentsLoadedUrlsForValidation(
        std::string_view html, std::string_view encoding, uint64_t maxLength, double maxImageWidth, bool* partiallyParsed,
        std::map<std::string, std::vector<uint8_t>>* imageAttachmentsLoaded, const std::set<std::string>& urlsForValidation);

    static BGMKAttributedString imageAttachmentAttributedStringWithContentIdImageSize(const std::string& contentId,
                                                                                      double width, double height);
    static BGMKAttributedString attachmentAttributedStringWithContentId(const std::string& contentId);
    // Without leading and trailing white space and with runs of blank lines
    // made one.
    static BGMKAttributedString trimAttributedString(const BGMKAttributedString& text);
    // `data` decoded and, when wider than `maxWidth` points at
    // `screenScale`, scaled down to that width; none when it is no image.
    static std::optional<BGMKImage> adjustedImageMaxWidthScreenScale(const std::vector<uint8_t>& data, double maxWidth,
                                                                     double screenScale);
};

} // namespace tessel::banglemail
