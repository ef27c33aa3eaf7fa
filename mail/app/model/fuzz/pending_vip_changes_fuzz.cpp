// The pending VIP changes file as read at start: any bytes, and what is
// read back must be address strings only.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mail/app/model/mf_vip_senders_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto changes = tessel::quillon::MFReadPendingVIPChanges(std::span<const uint8_t>(data, size));
    if (!changes) return 0;
    for (const auto* set : {&changes->adds, &changes->removes})
        for (const auto& address : *set)
            if (address.empty()) __builtin_trap();
    return 0;
}
