// The PBAP agent's reading of the phone-book service's replies, against
// any frame that decodes to a message.
#include <cstddef>
#include <cstdint>
#include <span>

#include "bluetooth/server/services/phonebook/recent_call.h"
#include "platform/hopwire/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto frame = tessel::hopwire::wire::decode(std::span(data, size), {});
    if (!frame) return 0;
    kelp::RecentCall call = kelp::RecentCallFromReply(frame->message);
    (void)kelp::SizeFromReply(frame->message);
    // A reply that is no dictionary gives the defaults.
    if (kelp::SizeFromReply(nullptr) != 0 || !kelp::RecentCallFromReply(nullptr).callerId.empty()) __builtin_trap();
    (void)call;
    return 0;
}
