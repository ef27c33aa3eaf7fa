/*
 * Turns one message's HTML into plain text with marked attachment positions for a paired watch,
 * and shrinks images to its screen width. Screen size and content budgets come from a preferences
 * domain, with defaults where nothing usable is stored. For a conversion, libxml2 parses the HTML
 * and one TextWalk passes over the tree, collapsing white space, turning block elements into line
 * breaks and stopping early when the text budget runs out or a cid: URL is refused. Text is held
 * as UTF-8 while budgets and placeholder offsets count UTF-16 code units, so code that steps
 * through the bytes must share one counting rule.
 */
#include "platform/banglemail/bangle_message_content.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace tessel::banglemail {
namespace {

constexpr const char* kRegistryDomain = "com.corvex.banglemail.registry";

// Empty when the domain does not open, so the caller picks the default. The domain is opened anew
// on each call; nothing is cached here.
std::optional<double> registryDouble(const char* key) {
    auto domain = prefs::Domain::open(kRegistryDomain);
    if (!domain) return std::nullopt;
    return (*domain)->getDouble(key);
}

// A stored negative number counts as missing, since the cast would turn -1 into a huge budget. A
// stored 0 is kept and means a budget of zero, not the fallback.
uint64_t registryCount(const char* key, uint64_t fallback) {
    auto domain = prefs::Domain::open(kRegistryDomain);
    if (!domain) return fallback;
    auto v = (*domain)->getInt(key);
    return v && *v >= 0 ? static_cast<uint64_t>(*v) : fallback;
}

// Stops at the first value that is refused, so earlier values may already be set in the domain
// when this returns false. Synchronizing comes once, after the last value, and its outcome decides
// the result.
bool setRegistryValues(std::initializer_list<std::pair<const char*, prim::Ref<prim::Number>>> values) {
    auto domain = prefs::Domain::open(kRegistryDomain);
    if (!domain) return false;
    for (const auto& [key, value] : values)
        if (!(*domain)->setValue(key, value)) return false;
    return static_cast<bool>((*domain)->synchronize());
}

// The length of the UTF-8 sequence led by `c`; 1 for a byte that leads none.
size_t sequenceLength(unsigned char c) {
    // C0, C1 and F5 to FF never occur in valid UTF-8, and 80 to BF only continue a character, so
    // these give 1 and callers step over them singly.
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

} // namespace

BGMKPairedDeviceInfo BGMKCurrentPairedDeviceInfo() {
    BGMKPairedDeviceInfo info{kBGMKDefaultScreenWidth, kBGMKDefaultScreenScale};
    // Width and scale fall back separately: a stored width of 200 without a scale gives 200 and 2.
    // The comparison with 0 also turns away NaN.
    if (auto w = registryDouble("screenWidth"); w && *w > 0) info.screenWidth = *w;
    if (auto s = registryDouble("screenScale"); s && *s > 0) info.screenScale = *s;
    return info;
}

// Stores the values as given, without a range check. A width of 0 is written, but the reader above
// passes over it and answers the default.
bool BGMKSetPairedDeviceScreen(double screenWidth, double screenScale) {
    return setRegistryValues({{"screenWidth", prim::Number::fromDouble(screenWidth)},
                              {"screenScale", prim::Number::fromDouble(screenScale)}});
}

uint64_t BGMKHTMLParserMaxContentTextLength() {
    return registryCount("maxContentTextLength", kBGMKDefaultMaxContentTextLength);
}

uint64_t BGMKHTMLParserMaxImageAttachmentsToSync() {
    return registryCount("maxImageAttachmentsToSync", kBGMKDefaultMaxImageAttachmentsToSync);
}

bool BGMKSetContentBudgets(uint64_t maxContentTextLength, uint64_t maxImageAttachmentsToSync) {
    return setRegistryValues({{"maxContentTextLength", prim::Number::fromUInt(maxContentTextLength)},
                              {"maxImageAttachmentsToSync", prim::Number::fromUInt(maxImageAttachmentsToSync)}});
}

// Steps from lead byte to lead byte without checking the continuation bytes. A four-byte character
// needs a surrogate pair in UTF-16: an "é" (2 bytes) and an emoji (4 bytes) give 1 + 2 = 3 units.
size_t BGMKUTF16Length(std::string_view utf8) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = sequenceLength(static_cast<unsigned char>(utf8[i]));
        // A sequence that would run past the end is counted byte by byte: a text ending in the
        // first two bytes of a three-byte character gains 2 units for them.
        if (n == 1 || i + n > utf8.size()) {
            ++units;
            ++i;
            continue;
        }
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

// Must step exactly as BGMKUTF16Length does, or the prefix would measure differently from what was
// allowed. The result is a view into the caller's bytes and lives no longer than they do.
std::string_view BGMKUTF8PrefixOfUTF16Length(std::string_view utf8, size_t maxUnits) {
    size_t units = 0, i = 0;
    while (i < utf8.size()) {
        size_t n = sequenceLength(static_cast<unsigned char>(utf8[i]));
        if (i + n > utf8.size()) n = 1;
        const size_t u = n == 4 ? 2 : 1;
        // A surrogate pair is taken whole or not at all: with one unit left, an emoji ends the
        // prefix one unit short of the limit.
        if (units + u > maxUnits) break;
        units += u;
        i += n;
    }
    return utf8.substr(0, i);
}

size_t BGMKAttributedString::length() const { return BGMKUTF16Length(text); }

void BGMKAttributedString::appendText(std::string_view utf8) { text.append(utf8); }

void BGMKAttributedString::append(const BGMKAttributedString& other) {
    // Taken before the text grows, because the other string's offsets count from its own start.
    // Appended to a text of 5 units, a placeholder at 0 moves to 5.
    const size_t base = length();
    for (auto p : other.placeholders) {
        p.offset += base;
        placeholders.push_back(std::move(p));
    }
    text += other.text;
}

} // namespace tessel::banglemail

namespace tessel::banglemail {
namespace {

// Three bytes in UTF-8 but a single UTF-16 unit, so a mark adds 1 to lengths and offsets.
constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC"; // U+FFFC

// ASCII white space only. A no-break space takes two bytes in UTF-8, neither of them listed here,
// so it survives collapsing and trimming.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string lowerName(const xmlChar* name) {
    std::string s = name ? reinterpret_cast<const char*>(name) : "";
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<std::string> attribute(xmlNode* node, const char* name) {
    // xmlGetProp returns an allocated copy that the caller has to release with xmlFree, hence the
    // copy into a std::string first. A missing attribute gives null and so an empty optional.
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!v) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// The walk skips these elements with everything beneath them, which keeps scripts, style sheets
// and the page title out of the message text.
bool isHidden(const std::string& name) {
    return name == "head" || name == "script" || name == "style" || name == "template" || name == "noscript" ||
           name == "title";
}

bool isBlock(const std::string& name) {
    static const std::set<std::string> blocks = {"p",  "div", "br", "li", "tr", "h1",  "h2",         "h3",
                                                 "h4", "h5",  "h6", "ul", "ol", "pre", "blockquote", "table",
                                                 "hr", "dl",  "dt", "dd"};
    return blocks.count(name) > 0;
}

// Collects 6 bits per character and writes a byte whenever 8 are ready. "TWE=" gives 'M' after 12
// bits, 'a' after the next 6, and drops the 2 bits left over. White space is skipped and missing
// padding accepted, but any other character outside the alphabet fails the whole decoding.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
    static const auto table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
        return t;
    }();
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (isSpace(c)) continue;
        if (c == '=') break;
        int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Old bits may be shifted out at the top without loss: at most 12 bits are still pending
        // at this point, and those above them have already been written.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Walks a parsed document into styled text within the budget.
struct TextWalk {
    uint64_t maxLength = 0;
    double maxImageWidth = 0;
    const std::set<std::string>* validation = nullptr; // cid: URLs allowed; null: any
    std::set<std::string>* urlsFound = nullptr;
    std::map<std::string, std::vector<uint8_t>>* imagesLoaded = nullptr;
    BGMKAttributedString out;
    // Running UTF-16 count of `out`, which spares room() from measuring the whole text each time.
    // Code that appends to `out.text` has to raise it as well.
    size_t length = 0;
    // Set once something did not fit. It ends the walk and is reported to the caller as
    // partiallyParsed.
    bool cut = false;
    // Set by a cid: URL outside the validation set. It ends the walk and makes the whole
    // conversion return nothing.
    bool invalid = false;
    // White space seen but not yet written. It outlives a single text node, so "a " followed by a
    // bold "b" still becomes "a b".
    bool pendingSpace = false;
    // A depth rather than a flag, so that leaving an inner pre element does not end the outer one.
    int preDepth = 0;
    size_t inlineImages = 0;

    bool room(size_t units) const { return length + units <= maxLength; }

    void appendRaw(std::string_view utf8) {
        const size_t units = BGMKUTF16Length(utf8);
        if (!room(units)) {
            // Keeps as many whole characters as still fit before the walk is stopped.
            auto prefix = BGMKUTF8PrefixOfUTF16Length(utf8, maxLength - length);
            out.text.append(prefix);
            length += BGMKUTF16Length(prefix);
            cut = true;
            return;
        }
        out.text.append(utf8);
        length += units;
    }

    void lineBreak() {
        pendingSpace = false;
        // For two paragraphs "a" and "b", closing the first gives "a\n" and opening the second
        // gives "a\n\n". Further breaks find two newlines at the end and add nothing, and an empty
        // text never starts with a break.
        if (out.text.empty() || out.text.back() == '\n') {
            // At most one blank line between blocks.
            if (out.text.size() >= 2 && out.text[out.text.size() - 2] == '\n') return;
            if (out.text.empty()) return;
        }
        appendRaw("\n");
    }

    void text(std::string_view raw) {
        // Inside pre the text goes out unchanged, line breaks and runs of spaces included.
        if (preDepth > 0) {
            appendRaw(raw);
            return;
        }
        std::string collapsed;
        for (char c : raw) {
            if (isSpace(c)) {
                pendingSpace = true;
                continue;
            }
            // A run of white space is written as one space only when a visible character follows:
            // "a  \n b" becomes "a b". At the start of the text or right after a newline it is
            // dropped.
            if (pendingSpace && !collapsed.empty()) collapsed.push_back(' ');
            else if (pendingSpace && !out.text.empty() && out.text.back() != '\n') collapsed.push_back(' ');
            pendingSpace = false;
            collapsed.push_back(c);
        }
        if (!collapsed.empty()) appendRaw(collapsed);
    }

    void placeholder(const std::string& contentId, bool image, double width, double height) {
        if (!room(1)) {
            cut = true;
            return;
        }
        if (pendingSpace && !out.text.empty() && out.text.back() != '\n') appendRaw(" ");
        pendingSpace = false;
        if (cut) return;
        // The offset is the length before the mark is appended, which is the position the mark
        // itself will take.
        out.placeholders.push_back({length, contentId, image, width, height});
        out.text.append(kObjectReplacement);
        length += 1;
    }

    void image(xmlNode* node) {
        auto src = attribute(node, "src").value_or("");
        // strtod reads the leading number, so "120px" gives 120, and a missing or unreadable
        // attribute gives 0. Infinite, NaN and negative sizes are set to 0 below.
        double width = std::strtod(attribute(node, "width").value_or("0").c_str(), nullptr);
        double height = std::strtod(attribute(node, "height").value_or("0").c_str(), nullptr);
        if (!std::isfinite(width) || width < 0) width = 0;
        if (!std::isfinite(height) || height < 0) height = 0;
        // Keeps the proportions: 400 by 200 with a limit of 184 becomes 184 by 92. A limit of 0
        // turns the scaling off, and narrower images keep their size.
        if (width > maxImageWidth && maxImageWidth > 0) {
            height = height * maxImageWidth / width;
            width = maxImageWidth;
        }
        // The scheme matches in any letter case. The URL sets hold the whole URL as written,
        // scheme included, while the placeholder's content identifier leaves out the first four
        // characters.
        if (src.size() > 4 && strncasecmp(src.c_str(), "cid:", 4) == 0) {
            if (validation && !validation->count(src)) {
                invalid = true;
                return;
            }
            if (urlsFound) urlsFound->insert(src);
            placeholder(src.substr(4), true, width, height);
            return;
        }
        if (src.size() > 5 && strncasecmp(src.c_str(), "data:", 5) == 0) {
            const size_t comma = src.find(',');
            if (comma == std::string::npos) return;
            std::string_view meta(src.data() + 5, comma - 5);
            // Only base64 data with an image type is taken. Other data: URLs leave no mark in the
            // text.
            if (meta.rfind("image/", 0) != 0 || meta.find(";base64") == std::string_view::npos) return;
            auto data = decodeBase64(std::string_view(src).substr(comma + 1));
            if (!data || data->empty()) return;
            // The number rises only after a successful decode, so identifiers run from
            // inline-image-1@bangle without gaps and tie the stored bytes to their placeholder.
            const std::string contentId = "inline-image-" + std::to_string(++inlineImages) + "@bangle";
            if (imagesLoaded) (*imagesLoaded)[contentId] = std::move(*data);
            placeholder(contentId, true, width, height);
        }
        // Remote images are never fetched for the watch.
    }

    void walk(xmlNode* node, int depth) {
        // Goes through siblings in a loop and into children by recursion. Both flags are tested
        // before each sibling, so a stop deep in the tree also ends the loops of the callers above
        // it.
        for (xmlNode* n = node; n && !cut && !invalid; n = n->next) {
            if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
                if (n->content) text(reinterpret_cast<const char*>(n->content));
                continue;
            }
            if (n->type != XML_ELEMENT_NODE) continue;
            const std::string name = lowerName(n->name);
            if (isHidden(name)) continue;
            if (name == "img") {
                image(n);
                continue;
            }
            const bool block = isBlock(name);
            if (block) lineBreak();
            if (name == "pre") ++preDepth;
            // Bounds the recursion, so deeply nested markup cannot exhaust the stack. Content
            // below this depth is left out.
            if (depth < 512) walk(n->children, depth + 1);
            if (name == "pre") --preDepth;
            // After a cut nothing more may follow. Where an emoji failed to fit into one remaining
            // unit, a newline would still have slipped in.
            if (block && !cut) lineBreak();
        }
    }
};

std::optional<BGMKAttributedString> convertHTML(std::string_view html, uint64_t maxLength, double maxImageWidth,
                                                bool* partiallyParsed,
                                                std::map<std::string, std::vector<uint8_t>>* imagesLoaded,
                                                std::set<std::string>* urlsFound,
                                                const std::set<std::string>* validation) {
    // Reset before the early returns, so the caller's flag is defined even when the conversion
    // fails.
    if (partiallyParsed) *partiallyParsed = false;
    // htmlReadMemory takes its size as an int, so a larger input would not survive the cast below.
    if (html.empty() || html.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc) return std::nullopt;
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!root) {
        xmlFreeDoc(doc);
        return std::nullopt;
    }
    TextWalk walk;
    walk.maxLength = maxLength;
    walk.maxImageWidth = maxImageWidth;
    walk.validation = validation;
    walk.urlsFound = urlsFound;
    // Decoded images gather here first and reach the caller's map only after validation has
    // passed. A refused document therefore leaves that map as it was.
    std::map<std::string, std::vector<uint8_t>> images;
    walk.imagesLoaded = &images;
    walk.walk(root, 0);
    // The tree can go now, because the walk copied the text and attributes it needed into its own
    // strings.
    xmlFreeDoc(doc);
    if (walk.invalid) return std::nullopt;
    if (partiallyParsed) *partiallyParsed = walk.cut;
    if (imagesLoaded)
        for (auto& [cid, data] : images) (*imagesLoaded)[cid] = std::move(data);
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // text would be copied.
    return std::move(walk.out);
}

} // namespace

// Collects cid: URLs and refuses none. The encoding argument is unused: the bytes are always
// parsed as UTF-8.
std::optional<BGMKAttributedString>
BGMKContentAttributedStringHTMLParser::parseHTMLBodyEncodingMaxLengthMaxImageWidthPartiallyParsedImageAttachmentsLoadedUrlsFound(
    std::string_view html, std::string_view, uint64_t maxLength, double maxImageWidth, bool* partiallyParsed,
    std::map<std::string, std::vector<uint8_t>>* imageAttachmentsLoaded, std::set<std::string>* urlsFound) {
    return convertHTML(html, maxLength, maxImageWidth, partiallyParsed, imageAttachmentsLoaded, urlsFound, nullptr);
}

// Refuses instead of collecting: the first cid: URL outside the set makes the result empty.
// Matching is exact, so the set needs the URLs with their scheme.
std::optional<BGMKAttributedString>
BGMKContentAttributedStringHTMLParser::parseHTMLBodyEncodingMaxLengthMaxImageWidthPartiallyParsedImageAttachmentsLoadedUrlsForValidation(
    std::string_view html, std::string_view, uint64_t maxLength, double maxImageWidth, bool* partiallyParsed,
    std::map<std::string, std::vector<uint8_t>>* imageAttachmentsLoaded, const std::set<std::string>& urlsForValidation) {
    return convertHTML(html, maxLength, maxImageWidth, partiallyParsed, imageAttachmentsLoaded, nullptr,
                       &urlsForValidation);
}

// A string that is nothing but the mark, with its placeholder at 0; append() shifts that offset
// when the piece joins a longer text.
BGMKAttributedString BGMKContentAttributedStringHTMLParser::imageAttachmentAttributedStringWithContentIdImageSize(
    const std::string& contentId, double width, double height) {
    BGMKAttributedString s;
    s.placeholders.push_back({0, contentId, true, width, height});
    s.text = std::string(kObjectReplacement);
    return s;
}

BGMKAttributedString BGMKContentAttributedStringHTMLParser::attachmentAttributedStringWithContentId(
    const std::string& contentId) {
    BGMKAttributedString s;
    s.placeholders.push_back({0, contentId, false, 0, 0});
    s.text = std::string(kObjectReplacement);
    return s;
}

BGMKAttributedString BGMKContentAttributedStringHTMLParser::trimAttributedString(const BGMKAttributedString& text) {
    // Placeholders by the byte they stand at.
    const std::string& s = text.text;
    // Maps byte positions to placeholders in one pass over the text. That needs the placeholders
    // in ascending order, each at the start of a character: one that is passed over blocks those
    // after it, and unmatched ones are missing from the result. The pointers refer to the
    // argument's own list.
    std::map<size_t, const BGMKAttributedString::Placeholder*> at;
    {
        size_t units = 0;
        auto next = text.placeholders.begin();
        for (size_t i = 0; i < s.size() && next != text.placeholders.end();) {
            while (next != text.placeholders.end() && next->offset == units) at[i] = &*next++;
            size_t n = sequenceLength(static_cast<unsigned char>(s[i]));
            if (i + n > s.size()) n = 1;
            units += n == 4 ? 2 : 1;
            i += n;
        }
    }
    // Both ends move inward over white space but halt at a byte where a placeholder stands.
    size_t begin = 0, end = s.size();
    while (begin < end && isSpace(s[begin]) && !at.count(begin)) ++begin;
    while (end > begin && isSpace(s[end - 1]) && !at.count(end - 1)) --end;
    BGMKAttributedString out;
    size_t newlines = 0;
    for (size_t i = begin; i < end;) {
        if (auto p = at.find(i); p != at.end()) {
            auto placeholder = *p->second;
            // Removed characters shift what follows, so the offset is measured anew on the output,
            // before the mark is added.
            placeholder.offset = out.length();
            out.placeholders.push_back(std::move(placeholder));
            size_t n = sequenceLength(static_cast<unsigned char>(s[i]));
            if (i + n > s.size()) n = 1;
            out.text.append(s, i, n);
            i += n;
            newlines = 0;
            continue;
        }
        const char c = s[i];
        if (c == '\n') {
            // Spaces before a line break go; more than one blank line goes.
            while (!out.text.empty() && (out.text.back() == ' ' || out.text.back() == '\t')) out.text.pop_back();
            // The first newline ends the line and the second makes one blank line; later ones are
            // dropped until other content resets the count. "a \n\n\n b" becomes "a\n\nb", the
            // spaces next to the breaks being removed too.
            if (++newlines <= 2) out.text.push_back('\n');
            ++i;
            continue;
        }
        if ((c == ' ' || c == '\t') && newlines > 0) {
            ++i;
            continue;
        }
        newlines = 0;
        out.text.push_back(c);
        ++i;
    }
    return out;
}

// The key names and value types have to stay in step with BGMKUnarchiveAttributedString. A failed
// encoding gives an empty vector.
std::vector<uint8_t> BGMKArchiveAttributedString(const BGMKAttributedString& text) {
    auto root = prim::Dictionary::make();
    root->set("text", prim::String::make(text.text));
    auto list = prim::Array::make();
    for (const auto& p : text.placeholders) {
        auto d = prim::Dictionary::make();
        d->set("offset", static_cast<uint64_t>(p.offset));
        d->set("contentId", prim::String::make(p.contentId));
        d->set("image", p.image);
        d->set("width", p.width);
        d->set("height", p.height);
        list->append(d);
    }
    root->set("attachments", list);
    auto data = gnd::GndKeyedArchiver::archivedData(*root);
    return data ? std::move(*data) : std::vector<uint8_t>{};
}

// The text is required and the attachment list optional. One malformed entry rejects the whole
// archive rather than losing a single attachment.
std::optional<BGMKAttributedString> BGMKUnarchiveAttributedString(const std::vector<uint8_t>& data) {
    auto value = gnd::GndKeyedUnarchiver::unarchivedObject(prim::Dictionary::staticTypeID(), data);
    if (!value) return std::nullopt;
    auto root = prim::cast<prim::Dictionary>(*value);
    if (!root) return std::nullopt;
    BGMKAttributedString out;
    auto text = root->getString("text");
    if (!text) return std::nullopt;
    out.text = *text;
    const size_t length = out.length();
    if (auto list = root->getArray("attachments")) {
        for (size_t i = 0; i < list->size(); ++i) {
            auto d = prim::cast<prim::Dictionary>(list->at(i));
            if (!d) return std::nullopt;
            auto offset = d->getInt("offset");
            // An offset must fall on an existing unit, as the mark itself occupies one: in a text
            // of 3 units, 0 to 2 are accepted and 3 is refused. The other fields have defaults.
            if (!offset || *offset < 0 || static_cast<uint64_t>(*offset) >= length) return std::nullopt;
            out.placeholders.push_back({static_cast<size_t>(*offset), d->getString("contentId").value_or(""),
                                        d->getBool("image").value_or(false), d->getDouble("width").value_or(0),
                                        d->getDouble("height").value_or(0)});
        }
    }
    return out;
}

std::optional<BGMKImage> BGMKContentAttributedStringHTMLParser::adjustedImageMaxWidthScreenScale(
    const std::vector<uint8_t>& data, double maxWidth, double screenScale) {
    if (data.empty()) return std::nullopt;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), nullptr);
    // A loader has to be closed before its last reference goes, even after a failed write, so the
    // close stands first and `ok` is tested second.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pixbuf) {
        g_object_unref(loader);
        return std::nullopt;
    }
    // The loader owns the pixbuf it returns, so a reference of our own is needed before the loader
    // is released.
    g_object_ref(pixbuf);
    g_object_unref(loader);
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    // Converts points to pixels: 184 points at scale 2 allow 368. A scale of 0 or less counts as
    // 1.
    const double limit = std::floor(maxWidth * (screenScale > 0 ? screenScale : 1));
    // Images are only ever made smaller, and a limit below one pixel turns scaling off. An 800 by
    // 600 image with a limit of 368 becomes 368 by 276.
    if (limit >= 1 && width > limit) {
        const int w = static_cast<int>(limit);
        // A very flat image would round to height 0, as 2000 by 1 does at width 368, so at least
        // one row is kept.
        const int h = std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * w / width)));
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, w, h, GDK_INTERP_BILINEAR);
        g_object_unref(pixbuf);
        pixbuf = scaled;
        if (!pixbuf) return std::nullopt;
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    BGMKImage image;
    // The first null declines error details and the second ends the option list. On failure the
    // data stays empty, which the check at the end turns into no result.
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
        image.data.assign(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
        g_free(buffer);
    }
    image.pixelWidth = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.pixelHeight = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
    g_object_unref(pixbuf);
    if (image.data.empty()) return std::nullopt;
    return image;
}

} // namespace tessel::banglemail
