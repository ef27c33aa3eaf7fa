/*
 * Converts property lists to and from bytes, and can place the encoded bytes in a freshly
 * allocated memory region described by address and length. Encoding and decoding failures are
 * logged here and reach the caller as null.
 */
#include "wifi/daemon/wifi_message_plists.h"

#include <cstring>
#include <span>

#include "platform/mach/port.h"
#include "platform/primlib/plist.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;

prim::Value* _WiFiCopyUnserialized(const void* bytes, size_t length) {
    if (!bytes || length == 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid buffer/buffersize.", __func__);
        return nullptr;
    }
    auto r = prim::readPlist(std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), length));
    if (!r) {
        WiFiLoggingPrint(kWiFiLogError, "%s: PlbPropertyListCreateWithData returned with error %@", __func__,
                         r.error());
        return nullptr;
    }
    // detach passes the reference to the caller, who must release it.
    return r.value().detach();
}

prim::Data* _PlbPropertyListCreateBinaryData(const void*, const prim::Value* plist) {
    // A null list returns quietly; only a failed encoding is logged.
    if (!plist) return nullptr;
    auto r = prim::writePlist(*plist, prim::PlistFormat::Binary);
    if (!r) {
        WiFiLoggingPrint(kWiFiLogError, "%s: PlbPropertyListCreateWithData returned with error %@", __func__,
                         r.error());
        return nullptr;
    }
    return prim::Data::make(std::move(r.value())).detach();
}

void WiFiCopyToOutOfLineMemory(const prim::Value* plist, uint64_t* address, uint32_t* length) {
    if (!address || !length) return;
    // adopt takes over the returned reference, so each return below releases the data.
    auto data = prim::Ref<prim::Data>::adopt(_PlbPropertyListCreateBinaryData(nullptr, plist));
    if (!data) return;
    *address = 0;
    *length = 0;
    const auto bytes = data->bytes();
    // The length is reported in 32 bits: 4294967296 bytes would be cast to 0.
    if (bytes.empty() || bytes.size() > UINT32_MAX) return;
    uint64_t region = 0;
    if (tessel::mach::vmAllocate(&region, bytes.size()) != tessel::mach::kSuccess || region == 0) return;
    std::memcpy(reinterpret_cast<void*>(region), bytes.data(), bytes.size());
    *address = region;
    *length = static_cast<uint32_t>(bytes.size());
}

void WiFiDeallocateOutOfLineMemory(uint64_t address, uint32_t length) {
    // A zeroed address and length mean no region, so such a pair can be passed here unchecked.
    if (address == 0 || length == 0) return;
    (void)tessel::mach::vmDeallocate(address, length);
}
