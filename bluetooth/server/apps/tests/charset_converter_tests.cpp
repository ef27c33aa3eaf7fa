// The character-set converter: each kind, hexadecimal output, characters
// a set cannot hold and text that is not UTF-8.
#include "bluetooth/server/apps/charset_converter.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(CharsetConverter, EachKindAndTheHexadecimalForm) {
    const struct {
        uint32_t kind;
        bool hex;
        std::string in;
        std::string out;
    } cases[] = {
        {CharsetConverter::kASCII, false, "Call 123", "Call 123"},
        {CharsetConverter::kASCII, false, "Caf\xC3\xA9", "Caf?"},
        {CharsetConverter::kLatin1, true, "Caf\xC3\xA9", "436166E9"},
        {CharsetConverter::kLatin1, false, "\xE2\x82\xAC", "?"}, // the euro sign is not in 8859-1
        {CharsetConverter::kUCS2, true, "A\xC3\xA9", "004100E9"},
        {CharsetConverter::kUCS2, true, "\xE2\x82\xAC", "20AC"},
        {CharsetConverter::kUTF8, true, "\xC3\xA9", "C3A9"},
        {CharsetConverter::kGSM, true, "@A\xC3\xA9", "004105"},
        {CharsetConverter::kGSM, false, "{", "?"}, // only in the extension table
        {CharsetConverter::kUCS2, false, "bad \xC3", ""},
        {CharsetConverter::kASCII, false, "\xFF", ""},
        {7, false, "text", ""},
        {CharsetConverter::kASCII, true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CharsetConverter(c.kind, c.hex).convert(c.in), c.out) << "kind " << c.kind;
    }
}

} // namespace
} // namespace kelp
