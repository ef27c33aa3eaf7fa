// Message-scheme URLs from outside: any text gives a Message-ID or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/app/model/mf_message_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view url(reinterpret_cast<const char*>(data), size);
    auto id = tessel::quillon::MFMessageIDHeaderFromMessageURL(url);
    if (id && (id->size() < 3 || id->front() != '<' || id->back() != '>')) __builtin_trap();
    return 0;
}
