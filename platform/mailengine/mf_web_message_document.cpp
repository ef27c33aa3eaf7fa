/*
 * Turns a parsed MIME tree into an ordered list of body parts and a list of resources keyed by
 * content ID, with the text and charset helpers that go with it. MFWebContentForMessage starts a
 * Walker at the root: walk decides what is shown, collectResources gathers what is only referred
 * to, and both append to the same output. An attachment goes into both lists under one content ID,
 * which is how MFAttachmentManager later finds its bytes. The charset functions share one table,
 * whose row index is the encoding number.
 */
#include "platform/mailengine/mf_web_message_document.h"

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
    // Written in lower case, because MFEncodingForCharset lowers the name it looks up before
    // comparing; null slots are skipped.
    std::array<const char*, 4> names;
    const char* iconvName;
};
// A row's position is its MFEncoding value, and the three constants below are positions too. Add
// rows at the end: one inserted above windows-1252 would make kWindows1252 name another charset.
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

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Strict check: overlong forms, surrogates and values past U+10FFFF fail. Empty data and NUL bytes
// pass.
bool validUTF8(const std::vector<uint8_t>& d) {
    size_t i = 0, n = d.size();
    while (i < n) {
        uint8_t c = d[i];
        // The lead byte gives the sequence length; 0 marks a byte that cannot lead, such as a
        // stray continuation byte 0x80. The bounds test that follows must come before any read at
        // i + k.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (!len || i + len > n) return false;
        // 0xC0 and 0xC1 could only start overlong ASCII: C0 AF would decode to 0x2F, a slash.
        if (len == 2 && c < 0xC2) return false;
        for (size_t k = 1; k < len; ++k)
            if ((d[i + k] & 0xC0) != 0x80) return false;
        if (len == 3) {
            uint32_t cp = ((c & 0x0F) << 12) | ((d[i + 1] & 0x3F) << 6) | (d[i + 2] & 0x3F);
            // ED A0 80 decodes to 0xD800, a surrogate, and E0 80 80 to 0, an overlong form; both
            // are refused.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        }
        if (len == 4) {
            uint32_t cp = ((c & 0x07) << 18) | ((d[i + 1] & 0x3F) << 12) | ((d[i + 2] & 0x3F) << 6) | (d[i + 3] & 0x3F);
            // F4 90 80 80 decodes to 0x110000, one past the last code point.
            if (cp < 0x10000 || cp > 0x10FFFF) return false;
        }
        i += len;
    }
    return true;
}

// Gives nothing when iconv does not know the charset or the bytes are not valid in it; a partly
// converted text is never returned.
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
        // iconv moves the pointers and counts past what it has converted, so after a full buffer
        // the next call goes on from where this one stopped.
        if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) {
            // Growing the string may move its storage, so the write position is kept as an offset
            // and the pointer rebuilt from it.
            size_t used = static_cast<size_t>(o - out.data());
            out.resize(out.size() * 2);
            o = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        ok = false; // an invalid or cut-off sequence
        break;
    }
    // A call without input writes out what the converter still holds back, which matters for
    // stateful charsets such as ISO-2022-JP.
    if (ok && iconv(cd, nullptr, nullptr, &o, &outLeft) == static_cast<size_t>(-1)) ok = false;
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

std::string madeContentID(size_t index, const MFMimePart& part) {
    // Stable for one message: its position and a hash of its bytes.
    size_t h = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(part.body.data()), part.body.size()));
    char buf[64];
    // The third leaf gets an ID like part3.0012ab9f@tessel. The mask keeps 32 bits of the hash,
    // hence eight hex digits, and the position tells apart two parts with equal bytes.
    snprintf(buf, sizeof buf, "part%zu.%08zx@tessel", index, h & 0xffffffffu);
    return buf;
}

struct Walker {
    MFMessageWebContent out;
    // Raised before each leaf is handled, so the first is 1. Both walk and collectResources
    // advance it, which keeps the numbers unique within a message.
    size_t leafIndex = 0;

    std::string contentIDOf(const MFMimePart& part) {
        return part.contentID.empty() ? madeContentID(leafIndex, part) : part.contentID;
    }

    // The first part to claim a content ID keeps it; later ones with the same ID are dropped.
    void resource(const MFMimePart& part, const std::string& cid) {
        if (out.resourceForContentID(cid)) return;
        out.resources.push_back({cid, part.contentType, part.body});
    }

    void document(const MFMimePart& part) {
        MFWebMessageDocument doc;
        doc.preferredCharset = "utf-8"; // the reader gives text parts in UTF-8
        if (part.contentType == "text/html") {
            doc.htmlData = part.body;
        } else {
            auto html = MFHTMLForPlainText(std::string_view(reinterpret_cast<const char*>(part.body.data()), part.body.size()));
            doc.htmlData.assign(html.begin(), html.end());
        }
        out.parts.emplace_back(std::move(doc));
    }

    // The ID is worked out once and used for both the resource and the text attachment, since the
    // bytes can only be found again if the two agree.
    void attachment(const MFMimePart& part) {
        auto cid = contentIDOf(part);
        resource(part, cid);
        MFMessageTextAttachment a;
        a.contentID = cid;
        a.filename = part.filename;
        a.mimeType = part.contentType;
        a.size = part.body.size();
        out.parts.emplace_back(std::move(a));
    }

    // True for a text leaf that belongs in the body. The type comparisons are exact, and a bare
    // "text" is treated as plain text.
    static bool showsAsDocument(const MFMimePart& part) {
        if (part.isAttachment() || !part.subparts.empty()) return false;
        if (part.disposition == "attachment") return false;
        return part.contentType == "text/plain" || part.contentType == "text/html" || part.contentType == "text";
    }

    // How well an alternative shows: 0 not at all.
    static int richness(const MFMimePart& part) {
        // A related part ranks above bare HTML as soon as one child can be shown: between
        // text/plain (1) and a related part of HTML and an image (3), the related part is chosen.
        if (part.contentType == "multipart/related") {
            for (const auto& s : part.subparts)
                if (richness(s)) return 3;
            return 0;
        }
        // Other containers are worth their best child, so a mixed part holding plain text and HTML
        // ranks 2.
        if (part.contentType.rfind("multipart/", 0) == 0) {
            int best = 0;
            for (const auto& s : part.subparts) best = std::max(best, richness(s));
            return best;
        }
        if (!showsAsDocument(part)) return 0;
        return part.contentType == "text/html" ? 2 : 1;
    }

    // Handles alternatives first, then related parts, then other containers, and leaves last.
    // Anything nested deeper than the limit is left out without an error.
    void walk(const MFMimePart& part, int depth) {
        if (depth > kMFMimeMaxDepth) return;
        if (part.contentType == "multipart/alternative" && !part.subparts.empty()) {
            // The last of the richest kind wins, as senders list them plainest first.
            const MFMimePart* best = nullptr;
            int bestRank = 0;
            for (const auto& s : part.subparts) {
                int r = richness(s);
                // The >= lets a later part win a tie: with ranks 1, 2, 2 the third is taken.
                if (r && r >= bestRank) {
                    best = &s;
                    bestRank = r;
                }
            }
            // With nothing showable the first alternative is still walked, so its content can at
            // least appear as an attachment.
            if (!best) best = &part.subparts.front();
            walk(*best, depth + 1);
            // The other alternatives' resources stay reachable.
            for (const auto& s : part.subparts)
                if (&s != best) collectResources(s, depth + 1);
            return;
        }
        if (part.contentType == "multipart/related" && !part.subparts.empty()) {
            // The first child is the root unless the start parameter names another; a start value
            // that matches no child leaves the first in place.
            const MFMimePart* root = &part.subparts.front();
            auto start = part.parameters.find("start");
            if (start != part.parameters.end()) {
                std::string want = start->second;
                // Content IDs are held without angle brackets, so they are stripped from the
                // parameter before comparing.
                if (want.size() > 1 && want.front() == '<' && want.back() == '>') want = want.substr(1, want.size() - 2);
                for (const auto& s : part.subparts)
                    if (s.contentID == want) root = &s;
            }
            for (const auto& s : part.subparts)
                if (&s != root) collectResources(s, depth + 1);
            walk(*root, depth + 1);
            return;
        }
        if (!part.subparts.empty()) {
            for (const auto& s : part.subparts) walk(s, depth + 1);
            return;
        }
        ++leafIndex;
        if (showsAsDocument(part)) {
            if (!part.body.empty()) document(part);
            return;
        }
        if (part.contentType.rfind("multipart/", 0) == 0) return; // an empty multipart
        // A leaf with neither bytes nor a name is skipped, but an empty file that has a name still
        // shows, with size 0.
        if (part.body.empty() && part.filename.empty()) return;
        attachment(part);
    }

    void collectResources(const MFMimePart& part, int depth) {
        if (depth > kMFMimeMaxDepth) return;
        if (!part.subparts.empty()) {
            for (const auto& s : part.subparts) collectResources(s, depth + 1);
            return;
        }
        ++leafIndex;
        // Only a leaf with its own content ID is kept, as nothing in the body could refer to it
        // otherwise.
        if (!part.contentID.empty()) resource(part, part.contentID);
    }
};

} // namespace

// The pointer leads into the resources vector, so it is valid only until that vector changes or is
// destroyed.
const MFContentIDResource* MFMessageWebContent::resourceForContentID(std::string_view contentID) const {
    for (const auto& r : resources)
        if (r.contentID == contentID) return &r;
    return nullptr;
}

MFMessageWebContent MFWebContentForMessage(const MFMimeMessage& message) {
    Walker w;
    w.walk(message.body, 0);
    // A member is not moved implicitly on return; without std::move all part bytes would be
    // copied.
    return std::move(w.out);
}

// Works in one pass, so the ampersands it writes are not escaped again. Quotes are covered because
// the markup below puts the result inside quoted attributes.
std::string MFStringByEscapingHTMLCodes(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string MFHTMLForPlainText(std::string_view text) {
    std::string out = "<div dir=auto style=\"white-space: pre-wrap\">";
    // Number of blockquotes open so far, carried from line to line. For "> a", ">> b", "c" the
    // levels are 1, 2, 0: one opens, a second opens inside it, then both close.
    int depth = 0;
    size_t pos = 0;
    // The <= gives empty text, and the empty line after a final newline, a pass of their own.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The quote depth: ">" marks, single blanks between them allowed;
        // one blank after the last mark belongs to it.
        int level = 0;
        size_t i = 0;
        while (i < line.size()) {
            // In "> > x" the marks count 2, the blank between them is passed over and the one
            // after the last is dropped, leaving "x". Two blanks before a mark end the count.
            if (line[i] == '>') {
                ++level;
                ++i;
            } else if (level > 0 && line[i] == ' ' && i + 1 < line.size() && line[i + 1] == '>') {
                ++i;
            } else {
                break;
            }
        }
        if (level > 0 && i < line.size() && line[i] == ' ') ++i;
        std::string_view rest = level > 0 ? line.substr(i) : line;
        while (depth < level) {
            out += "<blockquote type=\"cite\">";
            ++depth;
        }
        while (depth > level) {
            out += "</blockquote>";
            --depth;
        }
        out += MFStringByEscapingHTMLCodes(rest);
        if (end < text.size()) out += "<br>";
        pos = end + 1;
        if (end == text.size()) break;
    }
    while (depth-- > 0) out += "</blockquote>";
    out += "</div>";
    return out;
}

// Case, quotes and outer blanks do not matter: a quoted "Latin1" gives 2, the row of iso-8859-1.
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

std::string MFCharsetForEncoding(MFEncoding encoding) {
    if (encoding < 0 || static_cast<size_t>(encoding) >= std::size(kCharsets)) return {};
    return kCharsets[encoding].names[0];
}

std::optional<std::string> MFCreateStringWithData(const std::vector<uint8_t>& data, MFEncoding encoding) {
    // UTF-8 is tried first because other text rarely happens to be valid UTF-8: a lone E9 fails
    // and is read as é in Windows-1252. That charset leaves a few bytes undefined, such as 0x81,
    // while ISO-8859-1 gives each byte a character.
    if (encoding == kMFInvalidEncoding) {
        if (validUTF8(data)) return std::string(data.begin(), data.end());
        if (auto s = convert(data, kCharsets[kWindows1252].iconvName)) return s;
        return convert(data, kCharsets[kLatin1].iconvName);
    }
    if (encoding < 0 || static_cast<size_t>(encoding) >= std::size(kCharsets)) return std::nullopt;
    if (encoding == kUTF8) {
        if (!validUTF8(data)) return std::nullopt;
        return std::string(data.begin(), data.end());
    }
    return convert(data, kCharsets[encoding].iconvName);
}

bool MFAttachment::isDisplayableImage() const {
    const auto& t = info_.mimeType;
    return t == "image/png" || t == "image/jpeg" || t == "image/jpg" || t == "image/gif" || t == "image/webp" ||
           t == "image/bmp";
}

// The data argument only decides whether an image can be shown; its bytes are not embedded, and
// the element names them by a cid URL.
std::string MFAttachment::markupStringForDisplayWithData(const std::vector<uint8_t>& data, int /*displayStyle*/,
                                                         double printableWidth, bool allowAttachmentElement) const {
    const auto cid = MFStringByEscapingHTMLCodes(info_.contentID);
    const auto name = MFStringByEscapingHTMLCodes(info_.filename);
    if (isDisplayableImage() && !data.empty()) {
        // The cast drops the fraction, so 600.7 gives 600px; a width of 0 or less sets no limit.
        std::string style = printableWidth > 0 ? " style=\"max-width: " + std::to_string(static_cast<int>(printableWidth)) + "px\"" : "";
        return "<img src=\"" + std::string(MFContentIDScheme) + ":" + cid + "\" alt=\"" + name + "\"" + style + ">";
    }
    if (allowAttachmentElement)
        return "<attachment id=\"" + cid + "\" title=\"" + name + "\" type=\"" +
               MFStringByEscapingHTMLCodes(info_.mimeType) + "\" data-size=\"" + std::to_string(info_.size) +
               "\"></attachment>";
    return "<div class=\"attachment\" data-cid=\"" + cid + "\">" + name + "</div>";
}

MFAttachmentRef MFAttachmentManager::attachmentForTextAttachment(const MFMessageTextAttachment& attachment,
                                                                 std::string* error) const {
    // The description comes from the text attachment and the bytes are copied from the resource,
    // so the result does not depend on the manager staying alive.
    for (const auto& r : resources_)
        if (r.contentID == attachment.contentID) return std::make_shared<MFAttachment>(attachment, r.data);
    if (error) *error = "no part of content ID " + attachment.contentID;
    return nullptr;
}

std::string MFShowAttachmentMarkup(const std::string& markup) {
    return markup + "<pre class=\"attachment-markup\">" + MFStringByEscapingHTMLCodes(markup) + "</pre>";
}

} // namespace tessel::mail
