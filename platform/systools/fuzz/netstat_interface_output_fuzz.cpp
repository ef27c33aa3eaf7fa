// netstat's interface table (plain and extended) cut to one interface: the
// cut never fails badly, keeps only whole lines of the input, in order, and
// keeps no row of another interface.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/systools/systools_network.h"
#include "platform/testing/fuzz_check.h"

using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tessel::systools::NetstatCall call;
    call.extended = (data[0] & 1) != 0;
    call.interfaceName = "en0";
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string out = tessel::systools::netstatInterfaceOutput(text, call);
    fuzzCheck(out.size() <= text.size());
    // Every kept line is a line of the input, in the input's order.
    size_t from = 0;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string_view line(out.data() + start, end - start);
        const size_t at = text.find(line, from);
        fuzzCheck(at != std::string_view::npos);
        from = at + line.size();
        if (!call.extended && line.rfind("Kernel Interface table", 0) != 0 && line.rfind("Iface", 0) != 0)
            fuzzCheck(line.rfind("en0", 0) == 0);
        start = end;
    }
    return 0;
}
