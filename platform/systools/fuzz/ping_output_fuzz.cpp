// Lines of ping output as the tool printed them: rewriting never fails
// badly, and a line that is not the summary or the round-trip line is
// kept as it stands.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/systools/systools.h"
#include "platform/testing/fuzz_check.h"

using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto out = tessel::systools::pingOutputLine(line);
    const bool rewritten = out.find("packets received") != std::string::npos ||
                           out.rfind("round-trip min/avg/max/stddev = ", 0) == 0;
    fuzzCheck(rewritten || out == line);
    return 0;
}
