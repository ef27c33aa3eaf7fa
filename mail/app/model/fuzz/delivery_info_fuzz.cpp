// Stored delivery records: any bytes give a record or none, and a record
// read back encodes to one that reads the same.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mail/app/model/message_delivery_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tessel::quillon::MessageDeliveryInfo;
    auto info = MessageDeliveryInfo::decode(std::vector<uint8_t>(data, data + size));
    if (!info) return 0;
    (void)info->description();
    auto again = MessageDeliveryInfo::decode(info->encode());
    if (!again || again->numberOfFailures != info->numberOfFailures || again->size != info->size ||
        again->throughput != info->throughput || again->lastStatus != info->lastStatus ||
        again->lastAttempt.has_value() != info->lastAttempt.has_value())
        __builtin_trap();
    return 0;
}
