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
// and it refuses a literal announced longer than kMaxLiteral.
// Every other byte passes as it came.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // The text given to an empty ALERT or PARSE code.
    static constexpr const char* kPlaceholderText = "(no text)";

    // Takes `n` bytes from the server; appends to `out` what is ready to be
    // parsed (whole lines and literal bytes).
    void feed(const char* data, size_t n, std::string& out);
    // At the end of the stream: the part of a line still held.
    void finish(std::string& out);
    // A line announced a literal over kMaxLiteral: neither it nor anything
    // after it is passed on, and the stream is to end with an error.
    bool refused() const { return refused_; }

private:
    void endLine(std::string& out);

    std::string line_;
    uint64_t literal_ = 0;  // literal bytes still to pass through
    bool pastGreeting_ = false;
    bool refused_ = false;
};

} // namespace tessel::mail
