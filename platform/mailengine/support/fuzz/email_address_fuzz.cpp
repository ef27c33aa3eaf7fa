// Address texts as mail headers bring them: any bytes give an address part
// or nothing, and a set built from them keeps its invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/mailengine/support/mf_email_set.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bare = mail::mf_uncommentedAddress(text);
    if (bare) {
        if (bare->empty() || bare->find_first_of(" \t\r\n<") != std::string::npos) std::abort();
        // The address part of an address part is itself.
        if (mail::mf_uncommentedAddress(*bare) != bare) std::abort();
    }
    // Split at newlines into several entries.
    mail::MFEmailSet set;
    size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        set.addObject(text.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& a : set.allObjects())
        if (!set.containsObject(a)) std::abort();
    if (set.allUncommentedAddresses().size() != set.count()) std::abort();
    return 0;
}
