/*
 * Turns a parsed MIME tree into what a web view shows: an ordered list of documents and
 * attachments, plus a pool of resources found by content ID. A recursive walk picks the parts to
 * show and numbers them by position. Each attachment gets a content ID, its bytes enter the pool
 * under that ID, and the markup built later refers to the same ID through MFContentIDScheme.
 * Beside this, a charset table maps names to encoding numbers and drives the conversion of raw
 * bytes to UTF-8.
 */
#include "platform/mailengine/mf_message_web_content.h"

#include "platform/foundation/gnd_byte_count_formatter.h"
#include "platform/mailengine/mf_utf8_runs.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>

namespace tessel::mail {

namespace {

// The character sets mail is written in, by encoding number; the first name
// of a row is the one given back, the others are aliases.
struct Charset {
    // Spelled in lower case, because a looked-up name is lowered before the exact comparison;
    // nullptr fills the unused places.
    std::array<const char*, 4> names;
    const char* iconvName;
};
// A row's index is its MFEncoding value, so moving or inserting a row renumbers those after it,
// and the three constants below must follow.
constexpr Charset kCharsets[] = {
    {{"utf-8", "utf8", nullptr, nullptr}, "UTF-8"},
    {{"us-ascii", "ascii", "ansi_x3.4-1968", nullptr}, "US-ASCII"},
    {{"iso-8859-1", "latin1", "iso_8859-1", "l1"}, "ISO-8859-1"},
    {{"windows-1252", "cp1252", nullptr, nullptr}, "WINDOWS-1252"},
    {{"iso-8859-15", "latin-9", "latin9", nullptr}, "ISO-8859-15"},
    {{"iso-8859-2", "latin2", nullptr, nullptr}, "ISO-8859-2"},
    {{"windows-1250", "cp1250", nullptr, nullptr}, "WINDOWS-1250"},
    {{"windows-1251", "cp1251", nullptr, nullptr}, "WINDOWS-1251"},
    {{"koi8-r", nullptr, nullptr, nullptr}, "KOI8-R"},
    {{"iso-8859-5", nullptr, nullptr, nullptr}, "ISO-8859-5"},
    {{"iso-8859-7", nullptr, nullptr, nullptr}, "ISO-8859-7"},
    {{"iso-2022-jp", nullptr, nullptr, nullptr}, "ISO-2022-JP"},
    {{"shift_jis", "shift-jis", "sjis", nullptr}, "SHIFT_JIS"},
    {{"euc-jp", nullptr, nullptr, nullptr}, "EUC-JP"},
    {{"gb2312", "gbk", nullptr, nullptr}, "GBK"},
    {{"big5", nullptr, nullptr, nullptr}, "BIG5"},
    {{"euc-kr", nullptr, nullptr, nullptr}, "EUC-KR"},
    {{"utf-16", nullptr, nullptr, nullptr}, "UTF-16"},
};
constexpr MFEncoding kUTF8 = 0;
constexpr MFEncoding kWindows1252 = 3;
constexpr MFEncoding kLatin1 = 2;

// Changes A to Z only, whatever the locale; bytes of 0x80 and up stay as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One run of bytes, sequence by sequence.
bool validUTF8Sequences(const uint8_t* d, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint8_t c = d[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte's high bits give the length; 0 means a stray continuation byte or an
        // impossible lead.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (!len || i + len > n) return false;
        // C0 and C1 could only encode values below 0x80, which must take one byte.
        if (len == 2 && c < 0xC2) return false;
        for (size_t k = 1; k < len; ++k)
            if ((d[i + k] & 0xC0) != 0x80) return false;
        if (len == 3) {
            uint32_t cp = ((c & 0x0F) << 12) | ((d[i + 1] & 0x3F) << 6) | (d[i + 2] & 0x3F);
            // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800) and the UTF-16
            // surrogates.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        }
        if (len == 4) {
            uint32_t cp = ((c & 0x07) << 18) | ((d[i + 1] & 0x3F) << 12) | ((d[i + 2] & 0x3F) << 6) | (d[i + 3] & 0x3F);
            // The same for four bytes, with the Unicode ceiling: F4 90 80 80 gives 0x110000 and
            // fails.
            if (cp < 0x10000 || cp > 0x10FFFF) return false;
        }
        i += len;
    }
    return true;
}

bool validUTF8(const std::vector<uint8_t>& bytes) {
    return detail::MFValidUTF8ByRuns(bytes.data(), bytes.size(), true, validUTF8Sequences);
}

// Strict conversion to UTF-8: an unknown charset name, or one invalid or cut-off sequence, gives
// nullopt instead of partial text. Empty data gives an empty string.
std::optional<std::string> convert(const std::vector<uint8_t>& data, const char* from) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.resize(data.size() * 4 + 16);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    size_t inLeft = data.size();
    char* o = out.data();
    size_t outLeft = out.size();
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) continue;
        // iconv has already advanced `in` and `o` past what it converted, so the loop resumes
        // there with a larger buffer. The resize may move the string, so `o` is rebuilt from its
        // offset.
        if (errno == E2BIG) {
            size_t used = static_cast<size_t>(o - out.data());
            out.resize(out.size() * 2);
            o = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        ok = false; // an invalid or cut-off sequence
        break;
    }
    // A call without input flushes what a stateful converter still holds back; it must come before
    // the descriptor is closed and the length is taken from `o`.
    if (ok && iconv(cd, nullptr, nullptr, &o, &outLeft) == static_cast<size_t>(-1)) ok = false;
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

std::string madeContentID(const std::string& number, const MFMimePart& part) {
    // Stable for one message: its part number and a hash of its bytes.
    size_t h = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(part.body.data()), part.body.size()));
    char buf[96];
    snprintf(buf, sizeof buf, "part%s.%08zx@tessel", number.c_str(), h & 0xffffffffu);
    return buf;
}

// Part numbers count from 1 and are joined by dots: index 0 under "2" gives "2.1", and under the
// empty root gives "1".
std::string childNumber(const std::string& parent, size_t index) {
    return (parent.empty() ? "" : parent + ".") + std::to_string(index + 1);
}

struct Walker {
    MFMessageWebContent out;

    // The first part with a given content ID wins; later ones, and parts without an ID, are
    // dropped.
    void resource(const MFMimePart& part, const std::string& cid) {
        if (cid.empty() || out.resourceForContentID(cid)) return;
        out.resources.push_back({cid, part.contentType, part.body});
    }

    void attachment(const MFMimePart& part, const std::string& number) {
        auto cid = part.contentID.empty() ? madeContentID(number, part) : part.contentID;
        resource(part, cid);
        auto a = std::make_shared<MFAttachment>(std::string(MFContentIDScheme) + ":" + cid, number, part);
        a->setContentID(cid);
        out.parts.emplace_back(MFMessageTextAttachment{std::move(a)});
    }

    static bool showsAsDocument(const MFMimePart& part) {
        if (part.isAttachment() || !part.subparts.empty() || part.disposition == "attachment") return false;
        return part.contentType == "text/plain" || part.contentType == "text/html" || part.contentType == "text";
    }

    // Gathers the leaves of a branch that is not shown itself, so that references to their content
    // IDs still resolve. Nothing is added to `out.parts`.
    void collectResources(const MFMimePart& part, int depth) {
        if (depth > kMFMimeMaxDepth) return;
        for (const auto& s : part.subparts) collectResources(s, depth + 1);
        if (part.subparts.empty()) resource(part, part.contentID);
    }

    void walk(const MFMimePart& part, const std::string& number, int depth) {
        // Bounds the recursion on deeply nested mail; what lies below the limit is left out
        // without an error.
        if (depth > kMFMimeMaxDepth) return;
        if (part.contentType == "multipart/alternative" && !part.subparts.empty()) {
            // The choice is recognised by address below, so `best` has to point into
            // `part.subparts`.
            const MFMimePart* best = MFBestAlternativePart(part);
            for (size_t i = 0; i < part.subparts.size(); ++i) {
                // The other alternatives' resources stay reachable.
                if (&part.subparts[i] == best) walk(*best, childNumber(number, i), depth + 1);
                else collectResources(part.subparts[i], depth + 1);
            }
            return;
        }
        // A signed body shows its content; the signature part beside it is
        // the sender's proof, told by the signed status, not a file of the
        // message.
        if (part.contentType == "multipart/signed" && !part.subparts.empty()) {
            walk(part.subparts[0], childNumber(number, 0), depth + 1);
            return;
        }
        if (part.contentType == "multipart/related" && !part.subparts.empty()) {
            // The first subpart is the root unless `start` names another. Its angle brackets are
            // stripped before the comparison with contentID, and a `start` that matches nothing
            // leaves the root at 0.
            size_t root = 0;
            if (auto start = part.parameters.find("start"); start != part.parameters.end()) {
                std::string want = start->second;
                if (want.size() > 1 && want.front() == '<' && want.back() == '>') want = want.substr(1, want.size() - 2);
                for (size_t i = 0; i < part.subparts.size(); ++i)
                    if (part.subparts[i].contentID == want) root = i;
            }
            // The siblings go into the pool only, so an inline picture is not listed as an
            // attachment too. The root keeps the number of its real position, even when it is not
            // first.
            for (size_t i = 0; i < part.subparts.size(); ++i)
                if (i != root) collectResources(part.subparts[i], depth + 1);
            walk(part.subparts[root], childNumber(number, root), depth + 1);
            return;
        }
        if (!part.subparts.empty()) {
            for (size_t i = 0; i < part.subparts.size(); ++i) walk(part.subparts[i], childNumber(number, i), depth + 1);
            return;
        }
        // A message that is a single leaf has no number yet and becomes part "1".
        const auto leafNumber = number.empty() ? std::string("1") : number;
        if (showsAsDocument(part)) {
            if (part.body.empty()) return;
            if (part.contentType == "text/html") {
                // The bytes pass through unconverted under a utf-8 label, so the walk relies on
                // text bodies being UTF-8 already.
                out.parts.emplace_back(MFWebMessageDocument{part.contentType, "utf-8", part.body, leafNumber});
            } else {
                auto html = MFHTMLFromPlainText(
                    std::string_view(reinterpret_cast<const char*>(part.body.data()), part.body.size()));
                // contentType still says what the part was, although the bytes are HTML now.
                out.parts.emplace_back(
                    MFWebMessageDocument{part.contentType, "utf-8", std::vector<uint8_t>(html.begin(), html.end()),
                                         leafNumber});
            }
            return;
        }
        if (part.contentType.rfind("multipart/", 0) == 0) return; // an empty multipart
        // An empty leaf is kept only if it has a filename; it then shows as an attachment of zero
        // bytes.
        if (part.body.empty() && part.filename.empty()) return;
        attachment(part, leafNumber);
    }
};

} // namespace

// The pointer leads into `resources` and is valid until that vector changes.
const MFContentIDResource* MFMessageWebContent::resourceForContentID(std::string_view contentID) const {
    for (const auto& r : resources)
        if (r.contentID == contentID) return &r;
    return nullptr;
}

MFMessageWebContent MFWebContentForMessage(const MFMimeMessage& message) { return MFWebContentForPart(message.body, ""); }

// `partNumber` is the prefix for everything below, so walking part "2" alone numbers its first
// child "2.1", as in a walk of the whole message.
MFMessageWebContent MFWebContentForPart(const MFMimePart& part, const std::string& partNumber) {
    Walker w;
    w.walk(part, partNumber, 0);
    // A member of a local is not moved implicitly; without the move, all part and resource bytes
    // would be copied.
    return std::move(w.out);
}

MFEncoding MFEncodingForCharset(std::string_view charset) {
    auto name = lower(charset);
    // Quotes and blanks around a parameter value are not part of it.
    while (!name.empty() && (name.back() == ' ' || name.back() == '"')) name.pop_back();
    while (!name.empty() && (name.front() == ' ' || name.front() == '"')) name.erase(name.begin());
    if (name.empty()) return kMFInvalidEncoding;
    for (size_t i = 0; i < std::size(kCharsets); ++i)
        for (const char* n : kCharsets[i].names)
            if (n && name == n) return static_cast<MFEncoding>(i);
    return kMFInvalidEncoding;
}

MFEncoding MFUTF8Encoding() { return kUTF8; }

// Gives the first name of the row, so an alias does not survive a round trip: "GBK" maps to 14,
// and 14 gives "gb2312".
std::string MFCharsetForEncoding(MFEncoding encoding) {
    if (encoding < 0 || static_cast<size_t>(encoding) >= std::size(kCharsets)) return {};
    return kCharsets[encoding].names[0];
}

std::optional<std::string> MFCreateStringWithData(const std::vector<uint8_t>& data, MFEncoding encoding) {
    if (encoding == kMFInvalidEncoding) {
        // With no known encoding, UTF-8 is tried first because its strict form rarely fits other
        // text by accident. A lone E9 fails it and becomes é through windows-1252; a byte that set
        // leaves undefined, such as 81, falls through to ISO-8859-1, which maps every byte.
        if (validUTF8(data)) return std::string(reinterpret_cast<const char*>(data.data()), data.size());
        if (auto s = convert(data, kCharsets[kWindows1252].iconvName)) return s;
        return convert(data, kCharsets[kLatin1].iconvName);
    }
    // A named encoding gets no fallback: bytes that do not fit it give nullopt, and the caller
    // decides what to try next.
    if (encoding < 0 || static_cast<size_t>(encoding) >= std::size(kCharsets)) return std::nullopt;
    if (encoding == kUTF8) {
        if (!validUTF8(data)) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(data.data()), data.size());
    }
    return convert(data, kCharsets[encoding].iconvName);
}

bool MFAttachment::isDisplayableImage() const {
    return conformsToType("public.image") && mimeType_.rfind("image/", 0) == 0;
}

// Chooses among three forms: an img for a displayable image with bytes, else an attachment element
// where allowed, else a plain div. An image whose data is absent or empty therefore falls to the
// later two.
std::string MFAttachment::markupStringForDisplayWithData(const std::optional<std::vector<uint8_t>>& data,
                                                         int /*displayStyle*/, double printableWidth,
                                                         bool allowAttachmentElement) const {
    // Both values end up inside quoted attributes, so they are escaped once here for every form.
    const auto cid = MFStringByEscapingHTMLCodes(contentID_);
    const auto name = MFStringByEscapingHTMLCodes(fileName_.value_or(""));
    if (isDisplayableImage() && data && !data->empty()) {
        // The width is cut to whole pixels (612.7 gives 612px); zero or less sets no limit.
        std::string style = printableWidth > 0
                                ? " style=\"max-width: " + std::to_string(static_cast<int>(printableWidth)) + "px\""
                                : "";
        return "<img src=\"" + std::string(MFContentIDScheme) + ":" + cid + "\" alt=\"" + name + "\"" + style + ">";
    }
    // Absent data reads as 0 here, the same as empty data; only the missing subtitle tells them
    // apart.
    const auto size = std::to_string(data ? data->size() : 0);
    // The element's second line, under its name: the size as a person
    // reads it, once the bytes are here to tell it.
    const std::string subtitle =
        data ? " subtitle=\"" + MFStringByEscapingHTMLCodes(gnd::GndByteCountFormatter::stringFromByteCount(data->size())) + "\""
             : std::string();
    if (allowAttachmentElement)
        return "<attachment id=\"" + cid + "\" title=\"" + name + "\"" + subtitle + " type=\"" +
               MFStringByEscapingHTMLCodes(mimeType_) + "\" data-size=\"" + size + "\"></attachment>";
    return "<div class=\"attachment\" data-cid=\"" + cid + "\">" + name + "</div>";
}

prim::Result<MFAttachmentRef> MFAttachmentManager::attachmentForTextAttachment(
    const MFMessageTextAttachment& textAttachment) const {
    if (!textAttachment.attachment)
        return prim::makeError(kMFMessageLibraryErrorDomain, kMFLibraryErrorNotFound, "no attachment");
    return textAttachment.attachment;
}

const std::string& mf_attributionExpressionPattern() {
    static const std::string pattern =
        R"(^\s*(On\s.+\s(wrote|said):|.+\s(<[^>]+>\s)?(wrote|schrieb|a\s\u00e9crit|escribi\u00f3):)\s*$)";
    return pattern;
}

// The markup appears twice, once to render and once escaped, so its source can be read below the
// result.
std::string MFShowAttachmentMarkup(const std::string& markup) {
    return markup + "<pre class=\"attachment-markup\">" + MFStringByEscapingHTMLCodes(markup) + "</pre>";
}

} // namespace tessel::mail
