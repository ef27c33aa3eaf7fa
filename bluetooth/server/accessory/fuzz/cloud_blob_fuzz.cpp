// What the cloud pairing client reads from the service: the input is taken
// as a master key blob, as a device information blob, and, when it decodes
// as a Hopwire frame, as an event whose arguments carry the blobs. A blob
// that reads must hold what it claims; nothing is read past its end.
#include <cstddef>
#include <cstdint>
#include <span>

#include "bluetooth/server/accessory/cloud_pairing_client.h"
#include "platform/hopwire/wire.h"

using namespace kelp;
namespace hw = tessel::hopwire;

namespace {

void readBlobs(const uint8_t* data, size_t size) {
    CloudMasterKeys keys;
    const CloudBlobStatus master = ParseCloudMasterKeyBlob(data, size, &keys);
    if (master == CloudBlobStatus::kOk && (size != kCloudMasterKeyBlobSize || data[0] != 2)) __builtin_trap();
    if (master == CloudBlobStatus::kShort) __builtin_trap();

    CloudDeviceInfo info;
    const CloudBlobStatus devices = ParseCloudDeviceInfoBlob(data, size, &info);
    if (devices == CloudBlobStatus::kWrongKeyCount) __builtin_trap();
    if (devices == CloudBlobStatus::kOk) {
        if (info.records.size() != info.count || info.expectedLength > size) __builtin_trap();
        for (size_t i = 0; i < info.count; ++i) (void)info.records[i].name();
    }
    if (devices == CloudBlobStatus::kShort && info.expectedLength <= size) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readBlobs(size ? data : nullptr, size);
    auto frame = hw::wire::decode(std::span(data, size), {});
    if (!frame) return 0;
    auto args = frame->message->getDictionary("kMsgArgs");
    if (!args) return 0;
    for (const char* key : {"kMasterKeyBlob", "kDeviceInfoBlob"})
        if (auto blob = args->get<hw::Data>(key)) readBlobs(blob->size() ? blob->bytes().data() : nullptr, blob->size());
    return 0;
}
