// mailto URLs as any link may spell them: the parser turns any bytes into
// fields or nothing, and no header field it gives holds a line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/composesheet/mf_composition_context.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view url(reinterpret_cast<const char*>(data), size);
    auto fields = compose::parseMailtoURL(url);
    if (!fields) return 0;
    auto oneLine = [](std::string_view s) {
        if (s.find_first_of("\r\n") != std::string_view::npos) std::abort();
    };
    for (const auto* list : {&fields->to, &fields->cc, &fields->bcc})
        for (const auto& a : *list) oneLine(a);
    if (fields->subject) oneLine(*fields->subject);
    auto context = compose::MFMailCompositionContext::initWithURL(url);
    auto again = compose::MFMailCompositionContext::contextWithDictionaryRepresentation(*context->dictionaryRepresentation());
    if (again->toRecipients != context->toRecipients || again->subject != context->subject) std::abort();
    return 0;
}
