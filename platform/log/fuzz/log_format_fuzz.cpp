// Arbitrary format strings against a fixed set of arguments of every kind.
// The first byte picks whether private values are shown and how many of the
// arguments are passed; the rest is the format.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace {

struct Thing {
    std::string description() const { return "Thing"; }
};

void registerOnce() {
    static bool done = [] {
        tessel::log::registerFormatter("fuzz:echo", [](const tessel::log::FormatterValue& v) {
            return std::to_string(v.index());
        });
        return true;
    }();
    (void)done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    registerOnce();
    if (size == 0) return 0;
    const uint8_t control = data[0];
    std::string_view fmt(reinterpret_cast<const char*>(data + 1), size - 1);
    tessel::log::setShowPrivateValues(control & 1);

    static const Thing thing;
    static const auto shared = std::make_shared<Thing>();
    const std::string text = "text";
    std::string out;
    switch ((control >> 1) % 4) {
    case 0: out = tessel::log::format(fmt); break;
    case 1: out = tessel::log::format(fmt, -1, "str"); break;
    case 2: out = tessel::log::format(fmt, 3.5, 'c', static_cast<const void*>(data), thing, 0xFFFFFFFFull); break;
    default:
        out = tessel::log::format(fmt, text, shared, static_cast<short>(-7), nullptr, 1e300, -2147483647 - 1,
                                  static_cast<unsigned char>(255), true);
        break;
    }
    // The bound holds for every input.
    if (out.size() > tessel::log::kMaxMessageBytes + 3) __builtin_trap();
    return 0;
}
