// An HTML body as a message brings it: the message's own text is taken out
// of it, at most the limit the first byte picks, and the same bytes as
// plain text go through the plain-text-as-HTML writing and the parser again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mailengine/mf_html_own_text.h"
#include "platform/mailengine/mf_message_content.h"

namespace {

size_t codePoints(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

void check(std::string_view html, size_t limit) {
    std::string text = tessel::mail::MFCopyOwnTextOfHTML(html, limit);
    if (codePoints(text) > limit) __builtin_trap();
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t limit = data[0] % 2 ? 1000 : data[0] / 4;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    check(input, limit);
    check(tessel::mail::MFHTMLFromPlainText(input), limit);
    // The same bytes as an attachment URL: refused or of the one form.
    if (auto parsed = tessel::mail::MFParseAttachmentURL(input))
        if (tessel::mail::MFAttachmentURLForPart(parsed->first, parsed->second) != input) __builtin_trap();
    return 0;
}
