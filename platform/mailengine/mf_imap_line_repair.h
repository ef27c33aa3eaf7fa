// What the server sends, passed to libetpan's parser line by line (with
// literals passed through untouched), mending the status lines and
// continuation requests that parser cannot survive:
// - an ALERT or PARSE response code with no text after it ("* OK [ALERT]"),
//   which the grammar does not allow and on which libetpan reads a null
//   text: such a line gets a placeholder text;
// - a PERMANENTFLAGS code whose list does not follow the grammar, and in
//   the greeting a PERMANENTFLAGS or BADCHARSET code with a list, on which
//   libetpan walks a list it never made: the code is left out and the
//   line's text kept (the placeholder when there is none);
// and it refuses a literal announced longer than kMaxLiteral, a response
// nested deeper than kMaxNesting and a line longer than kMaxLine.
// Every other byte passes as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tessel::mail {

class MFIMAPLineRepair {
public:
    // A line with no end this long is passed on as it stands.
    static constexpr size_t kMaxHeldLine = 64 * 1024;
    // A literal announced longer than this is refused: libetpan would set
    // the whole length aside before reading a byte of it. Bigger messages
    // are refused by the engine anyway.
    static constexpr uint64_t kMaxLiteral = 64u << 20;
    // Parentheses open at once in a response, outside quoted strings and
    // literals: libetpan's parser descends once for each (a BODYSTRUCTURE
    // nested some ten thousand deep overflows its stack). Real structures
    // nest a few levels; MIME parts past 32 are not read anyway.
    static constexpr size_t kMaxNesting = 100;
    // Bytes of one line, literals aside. The longest honest lines are
    // SEARCH answers (some 300,000 UIDs); a mailbox name in a line this
    // long would be kept, and copied, whole.
    static constexpr size_t kMaxLine = 2u << 20;
    // The text given to an empty ALERT or PARSE code.
    static constexpr const char* kPlaceholderText = "(no text)";

    // Takes `n` bytes from the server; appends to `out` what is ready to be
    // parsed (whole lines and literal bytes).
    void feed(const char* data, size_t n, std::string& out);
    // At the end of the stream: the part of a line still held.
    void finish(std::string& out);
    enum class Refusal { None, Literal, Nesting, Line };
    // A line went past one of the bounds: neither it nor anything after it
    // is passed on, and the stream is to end with an error.
    bool refused() const { return refusal_ != Refusal::None; }
    Refusal refusal() const { return refusal_; }
    // What was refused, for an error message; empty when nothing was.
    std::string refusalDescription() const;

private:
    void endLine(std::string& out);
    // Follows the parentheses of the line's bytes from `from` on; false
    // when they nest past kMaxNesting.
    bool scanNesting(size_t from);
    void refuse(Refusal why);

    std::string line_;
    uint64_t literal_ = 0;  // literal bytes still to pass through
    bool pastGreeting_ = false;
    Refusal refusal_ = Refusal::None;
    // Of the response under way: open parentheses (they go on across its
    // literals), and of the line: its bytes seen, whether a quoted string
    // is open (and a backslash before the next byte), whether it is text.
    size_t depth_ = 0;
    size_t lineBytes_ = 0;
    bool quoted_ = false;
    bool escaped_ = false;
    std::optional<bool> lineIsText_;
};

} // namespace tessel::mail
