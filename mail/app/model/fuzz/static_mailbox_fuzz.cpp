// A static mailbox file: any bytes; every entry read back must keep within
// the value limit, and its date either parses or reads as 0.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mail/app/model/static_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel::quillon;
    auto entries = StaticReadMessageEntries(std::span<const uint8_t>(data, size));
    if (!entries) return 0;
    for (const auto& e : *entries) {
        for (const auto* s : {&e.sender, &e.subject, &e.to, &e.dateReceived, &e.body})
            if (s->size() > kStaticMessageMaxValueLength) __builtin_trap();
        (void)StaticParseDateReceived(e.dateReceived);
    }
    return 0;
}
