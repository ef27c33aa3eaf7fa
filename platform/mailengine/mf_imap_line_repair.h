// What the server sends, passed to libetpan's parser line by line (with
// literals passed through untouched), mending the one kind of malformed
// status line that parser cannot survive: an ALERT or PARSE response code
// with no text after it ("* OK [ALERT]"), which the grammar does not allow
// and on which libetpan reads a null text and crashes. Such a line gets a
// placeholder text; every other byte passes as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessel::mail {

class MFIMAPLineRepair {
public:
    // A line with no end this long is passed on as it stands.
    static constexpr size_t kMaxHeldLine = 64 * 1024;
    // The text given to an empty ALERT or PARSE code.
    static constexpr const char* kPlaceholderText = "(no text)";

    // Takes `n` bytes from the server; appends to `out` what is ready to be
    // parsed (whole lines and literal bytes).
    void feed(const char* data, size_t n, std::string& out);
    // At the end of the stream: the part of a line still held.
    void finish(std::string& out);

private:
    void endLine(std::string& out);

    std::string line_;
    uint64_t literal_ = 0;  // literal bytes still to pass through
};

} // namespace tessel::mail
