#include "platform/mailengine/mf_html_own_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

namespace tessel::mail {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isAnyOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (equalsIgnoringCase(name, n)) return true;
    return false;
}

bool hasClassToken(std::string_view classes, std::string_view token) {
    size_t i = 0;
    while (i < classes.size()) {
        while (i < classes.size() && std::isspace(static_cast<unsigned char>(classes[i]))) ++i;
        size_t start = i;
        while (i < classes.size() && !std::isspace(static_cast<unsigned char>(classes[i]))) ++i;
        if (i > start && equalsIgnoringCase(classes.substr(start, i - start), token)) return true;
    }
    return false;
}

// "display:none" anywhere in a style attribute, spaces and case aside.
bool styleHidesElement(std::string_view style) {
    std::string compact;
    compact.reserve(std::min<size_t>(style.size(), 4096));
    for (char c : style.substr(0, 4096))
        if (!std::isspace(static_cast<unsigned char>(c))) compact.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return compact.find("display:none") != std::string::npos;
}

bool isWhitespace(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; });
}

struct OpenElement {
    std::string name;
    bool quote;
    bool hidden;
};

struct ParseState {
    const MFHTMLTextEventHandler* handler;
    htmlParserCtxtPtr context = nullptr;
    std::vector<OpenElement> open;
    unsigned quoteCount = 0;
    unsigned hiddenCount = 0;
    bool aborted = false;

    void report(MFHTMLTextEvent::Kind kind, std::string_view text) {
        if (aborted) return;
        MFHTMLTextEvent event;
        event.kind = kind;
        event.text = text;
        event.quoteCount = quoteCount;
        event.attributeFlags = hiddenCount ? kMFHTMLTextElementHidden : 0;
        if (!(*handler)(event)) {
            aborted = true;
            xmlStopParser(context);
        }
    }
};

bool isBlockBoundary(std::string_view name) {
    return isAnyOf(name, {"p", "div", "br", "li", "tr", "td", "table", "h1", "h2", "h3", "h4", "h5", "h6",
                          "blockquote", "pre", "hr", "ul", "ol"});
}

void startElement(void* ctx, const xmlChar* rawName, const xmlChar** attributes) {
    auto& state = *static_cast<ParseState*>(ctx);
    std::string_view name = rawName ? reinterpret_cast<const char*>(rawName) : "";
    bool quote = equalsIgnoringCase(name, "blockquote");
    bool hidden = isAnyOf(name, {"head", "script", "style", "template", "noscript", "title"});
    for (size_t i = 0; attributes && attributes[i]; i += 2) {
        std::string_view attribute = reinterpret_cast<const char*>(attributes[i]);
        const xmlChar* rawValue = attributes[i + 1];
        std::string_view value = rawValue ? reinterpret_cast<const char*>(rawValue) : "";
        if (equalsIgnoringCase(attribute, "class") && hasClassToken(value, "gmail_quote")) quote = true;
        else if (equalsIgnoringCase(attribute, "hidden")) hidden = true;
        else if (equalsIgnoringCase(attribute, "style") && styleHidesElement(value)) hidden = true;
    }
    if (isBlockBoundary(name)) state.report(MFHTMLTextEvent::Kind::Whitespace, "\n");
    state.open.push_back({std::string(name), quote, hidden});
    state.quoteCount += quote;
    state.hiddenCount += hidden;
}

void endElement(void* ctx, const xmlChar* rawName) {
    auto& state = *static_cast<ParseState*>(ctx);
    std::string_view name = rawName ? reinterpret_cast<const char*>(rawName) : "";
    // Close up to the innermost element of that name; a stray end tag
    // closes nothing.
    auto it = std::find_if(state.open.rbegin(), state.open.rend(),
                           [&](const OpenElement& e) { return equalsIgnoringCase(e.name, name); });
    if (it == state.open.rend()) return;
    size_t keep = static_cast<size_t>(state.open.rend() - it) - 1;
    while (state.open.size() > keep) {
        state.quoteCount -= state.open.back().quote;
        state.hiddenCount -= state.open.back().hidden;
        state.open.pop_back();
    }
    if (isBlockBoundary(name)) state.report(MFHTMLTextEvent::Kind::Whitespace, "\n");
}

void characters(void* ctx, const xmlChar* text, int length) {
    auto& state = *static_cast<ParseState*>(ctx);
    if (!text || length <= 0) return;
    std::string_view chunk(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    state.report(isWhitespace(chunk) ? MFHTMLTextEvent::Kind::Whitespace : MFHTMLTextEvent::Kind::Text, chunk);
}

void ignoreMessage(void*, const char*, ...) {}

size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1; // a stray byte counts alone
}

bool isSpaceCharacter(std::string_view c) {
    return (c.size() == 1 && (c[0] == ' ' || c[0] == '\t' || c[0] == '\n' || c[0] == '\r' || c[0] == '\f')) ||
           c == "\xC2\xA0"; // no-break space
}

} // namespace

bool MFParseHTMLOwnText(std::string_view html, const MFHTMLTextEventHandler& handler) {
    static std::once_flag initialized;
    std::call_once(initialized, [] { xmlInitParser(); });

    htmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.startElement = startElement;
    sax.endElement = endElement;
    sax.characters = characters;
    sax.cdataBlock = characters; // script and style bodies
    sax.warning = ignoreMessage;
    sax.error = ignoreMessage;

    ParseState state;
    state.handler = &handler;
    state.context = htmlCreatePushParserCtxt(&sax, &state, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    if (!state.context) return true;
    htmlCtxtUseOptions(state.context, HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                          HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC);
    // In pieces, so that an abort ends the work early and sizes fit an int.
    constexpr size_t kChunk = 64 * 1024;
    size_t offset = 0;
    while (offset < html.size() && !state.aborted) {
        size_t n = std::min(kChunk, html.size() - offset);
        htmlParseChunk(state.context, html.data() + offset, static_cast<int>(n), 0);
        offset += n;
    }
    if (!state.aborted) htmlParseChunk(state.context, nullptr, 0, 1);
    if (state.context->myDoc) xmlFreeDoc(state.context->myDoc);
    htmlFreeParserCtxt(state.context);
    return !state.aborted;
}

void MFStringAccumulator::appendCharacter(std::string_view c) {
    const bool collapse = options_ & kMFStringAccumulatorCollapseWhitespace;
    if (collapse && isSpaceCharacter(c)) {
        if (characters_ > 0) pendingSpace_ = true;
        return;
    }
    if (pendingSpace_) {
        pendingSpace_ = false;
        if (characters_ + 1 >= limit_) {
            full_ = true;
            return;
        }
        text_.push_back(' ');
        ++characters_;
    }
    text_.append(c);
    if (++characters_ >= limit_) full_ = true;
}

void MFStringAccumulator::appendString(std::string_view text) {
    if (limit_ == 0) full_ = true;
    size_t i = 0;
    while (i < text.size() && !full_) {
        size_t n = std::min(utf8SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
        appendCharacter(text.substr(i, n));
        i += n;
    }
}

std::string MFStringAccumulator::string() const { return text_; }

std::string MFCopyOwnTextOfHTML(std::string_view html, size_t limit) {
    MFStringAccumulator accumulator(kMFStringAccumulatorCollapseWhitespace, limit);
    if (limit == 0) return {};
    MFParseHTMLOwnText(html, [&](const MFHTMLTextEvent& event) {
        if (event.kind == MFHTMLTextEvent::Kind::Whitespace) accumulator.appendString(event.text);
        else if (event.quoteCount != 0) accumulator.appendString(" ");
        else if (!(event.attributeFlags & kMFHTMLTextElementHidden)) accumulator.appendString(event.text);
        return !accumulator.isFull();
    });
    return accumulator.string();
}

} // namespace tessel::mail
