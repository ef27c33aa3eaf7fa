// Any bytes through the MIME reader, and through what callers do with the
// result (text body, header lookups).
#include <cstddef>
#include <cstdint>

#include "platform/mailengine/mf_mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto m = tessel::mail::MFParseMimeMessage(data, size);
    (void)m.textBody();
    (void)m.header("message-id");
    return 0;
}
