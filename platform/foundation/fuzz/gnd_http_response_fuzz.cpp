// HTTP responses as any server may send them: the parser never reads past
// what it was given, a response fed in pieces reads exactly as fed whole,
// and the body it hands out is the body it counts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/gnd_http_transfer.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::testing::fuzzCheck;

namespace {

struct Read {
    gnd::GndHTTPResponseParser::State state;
    int status;
    std::string body;
};

Read parse(std::string_view bytes, size_t piece, bool close) {
    Read r{};
    gnd::GndHTTPResponseParser parser([&](std::string_view b) { r.body.append(b); });
    while (!bytes.empty()) {
        const size_t n = piece < bytes.size() ? piece : bytes.size();
        parser.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    r.state = close ? parser.finish() : parser.state();
    r.status = parser.response().statusCode;
    fuzzCheck(parser.bodyBytes() == r.body.size());
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool close : {false, true}) {
        const Read whole = parse(text, text.size() + 1, close);
        const Read pieces = parse(text, 7, close);
        fuzzCheck(whole.state == pieces.state);
        fuzzCheck(whole.body == pieces.body);
        if (whole.state == gnd::GndHTTPResponseParser::State::Done) fuzzCheck(whole.status == pieces.status);
        fuzzCheck(whole.body.size() <= text.size());
    }
    return 0;
}
