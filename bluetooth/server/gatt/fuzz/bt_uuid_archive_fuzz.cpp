// A UUID object's archive as a property list from a file or a peer: any
// bytes decode to an object or to none, and what decodes prints, compares
// and archives again to the same bytes, never reading past its data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "bluetooth/server/gatt/bt_uuid.h"
#include "platform/primlib/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    namespace prim = tessel::prim;
    auto read = prim::readPlist(std::span<const uint8_t>(bytes, size));
    if (!read) return 0;
    auto uuid = kelp::BTUUID::decode(read.value());
    if (!uuid) return 0;
    (void)uuid->description();
    (void)uuid->hash();
    (void)uuid->swappedData();
    (void)uuid->isEqualToUUID16(0x180D);
    auto heartRate = kelp::BTUUID::UUID16(0x180D);
    if (uuid->isEqual(*heartRate) != heartRate->isEqual(*uuid)) std::abort();
    auto again = kelp::BTUUID::decode(uuid->encode());
    if (!again || again->data() != uuid->data()) std::abort();
    return 0;
}
