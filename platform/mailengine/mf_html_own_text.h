// The message's own text out of an HTML body: an HTML body parser (libxml2's
// forgiving HTML reader), the subparser that tells text written in this
// message from quoted earlier messages and hidden text, and a string
// accumulator that stops once it holds enough.
//
// The HTML is outside bytes of any size and shape: it is read as UTF-8 (any
// charset the document names is ignored, the caller has already converted
// it), nothing is fetched, and parsing stops as soon as the consumer says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tessel::mail {

// Attribute flags of a text element.
enum MFHTMLTextElementFlag : uint32_t {
    // Not shown: inside head, script, style, template or noscript, or an
    // element with the hidden attribute or display:none.
    kMFHTMLTextElementHidden = 0x40,
};

// What the subparser reports, in document order.
struct MFHTMLTextEvent {
    enum class Kind { Text, Whitespace };
    Kind kind = Kind::Text;
    // Text: the element's inner text (entities decoded, UTF-8).
    // Whitespace: the block as written, or one line break where a block
    // element (paragraph, division, line break, list item, row) begins or ends.
    std::string_view text;
    // How many quoting elements (blockquote, a "gmail_quote" container)
    // enclose a text element: not zero means earlier messages' text.
    unsigned quoteCount = 0;
    uint32_t attributeFlags = 0;
};
// Returns false to abort parsing.
using MFHTMLTextEventHandler = std::function<bool(const MFHTMLTextEvent&)>;

// Parses `html`, reporting its text elements and whitespace blocks. Returns
// false when the handler aborted.
bool MFParseHTMLOwnText(std::string_view html, const MFHTMLTextEventHandler& handler);

// Options of MFStringAccumulator.
enum MFStringAccumulatorOption : uint32_t {
    // Runs of whitespace become one space; none at the start.
    kMFStringAccumulatorCollapseWhitespace = 1,
};

// A string that takes at most `limit` characters (Unicode code points; a
// sequence is never cut) and then reports itself full.
class MFStringAccumulator {
public:
    MFStringAccumulator(uint32_t options, size_t limit) : options_(options), limit_(limit) {}

    void appendString(std::string_view text);
    bool isFull() const { return full_; }
    // The text, without trailing whitespace when collapsing.
    std::string string() const;

private:
    void appendCharacter(std::string_view utf8);
    uint32_t options_;
    size_t limit_;
    size_t characters_ = 0;
    bool full_ = false;
    bool pendingSpace_ = false;
    std::string text_;
};

// The message's own text of an HTML document, at most `limit` characters:
// quoted text leaves one space in its place, hidden text nothing, whitespace
// is kept as written (then collapsed); parsing stops once the limit is met.
std::string MFCopyOwnTextOfHTML(std::string_view html, size_t limit);

} // namespace tessel::mail
