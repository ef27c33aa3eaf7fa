// The device information records the cloud sends back, taken alone and as
// the records of a device information blob. A record that decodes encodes
// again to one that decodes to the same fields; one that does not decode
// leaves its output untouched; nothing is read past the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bluetooth/server/accessory/cloud_pairing_client.h"
#include "bluetooth/server/accessory/weave_device_info.h"

using namespace kelp;

namespace {

void check(const uint8_t* bytes, size_t length) {
    WeaveDeviceInfo info;
    info.name = "-";
    if (DecodeWeaveDeviceInfo(bytes, length, &info) != WeaveDeviceInfoError::kNone) {
        if (info.name != "-") __builtin_trap();
        return;
    }
    if (info.name.size() > kWeaveDeviceInfoMaxName) __builtin_trap();
    const WeaveDeviceInfoRecord again = EncodeWeaveDeviceInfo(info);
    WeaveDeviceInfo back;
    if (DecodeWeaveDeviceInfo(again.bytes.data(), again.bytes.size(), &back) != WeaveDeviceInfoError::kNone)
        __builtin_trap();
    if (back.address != info.address || back.accessoryKey != info.accessoryKey || back.hint != info.hint ||
        back.irk != info.irk || back.encKey != info.encKey || back.ratchet != info.ratchet ||
        back.name != info.name || back.services != info.services || back.vendorId != info.vendorId ||
        back.productId != info.productId || back.settings != info.settings || back.doubleTap != info.doubleTap ||
        back.colour != info.colour || back.version != info.version)
        __builtin_trap();
    if (WeaveDoubleTapByte(WeaveDoubleTapAction(info.doubleTap)) != info.doubleTap) __builtin_trap();
    if (WeaveMicModeOf(info.settings) > 2) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(size ? data : nullptr, size);
    CloudDeviceInfo blob;
    if (ParseCloudDeviceInfoBlob(size ? data : nullptr, size, &blob) == CloudBlobStatus::kOk)
        for (const WeaveDeviceInfoRecord& r : blob.records) check(r.bytes.data(), r.bytes.size());
    return 0;
}
