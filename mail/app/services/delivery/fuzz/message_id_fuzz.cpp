// Message bytes a client hands the send services: any bytes come out with
// exactly the Message-ID they had, or with one put in front of them.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "mail/app/services/delivery/mf_message_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> in(data, data + size);
    const bool had = tessel::quillon::MFMessageDataHasMessageID(in);
    const auto out = tessel::quillon::MFMessageDataWithMessageID(in);
    if (in.empty()) {
        if (!out.empty()) std::abort();
        return 0;
    }
    if (had) {
        if (out != in) std::abort();
        return 0;
    }
    // A field of its own ahead of the bytes as they were, found afterwards.
    if (out.size() <= in.size() || !std::equal(in.begin(), in.end(), out.end() - in.size())) std::abort();
    if (!tessel::quillon::MFMessageDataHasMessageID(out)) std::abort();
    return 0;
}
