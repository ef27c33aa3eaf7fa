// The message-URL functions over any text: an answer is either nothing or
// what their rules allow.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail/app/model/mf_message_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    if (auto id = tessel::quillon::MFMessageIDHeaderFromMessageURL(url)) {
        if (id->size() < 3 || id->front() != '<' || id->back() != '>') std::abort();
    }
    if (auto number = tessel::quillon::MFMessageAttachmentNumberFromMessageURL(url)) {
        if (url.find('/') == std::string_view::npos || number->size() > url.size()) std::abort();
    }
    return 0;
}
