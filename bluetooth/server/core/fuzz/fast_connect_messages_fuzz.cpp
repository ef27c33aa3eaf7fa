// Fast-connect channel messages from a peer: any bytes decode as a Service
// Descriptor Rsp, a Setup Complete and a GATT descriptor without reading
// past them; what a Rsp yields composes into a message that decodes to the
// same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bluetooth/server/core/fast_connect_messages.h"

using namespace kelp::fastconnect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Header header;
    DecodeHeader(bytes, size, &header);

    DeviceInfo info;
    std::vector<ProfileEntry> entries;
    if (DecodeDescriptorRsp(bytes, size, &info, &entries)) {
        std::vector<ProfileEntry> kept;
        for (const ProfileEntry& entry : entries)
            if (entry.descriptor.size() >= 3) kept.push_back(entry); // entries the reader takes
        const std::vector<uint8_t> again =
            ComposeServiceDescriptor(0, info.profiles, info.extendedFeatures, info.fixedChannels, kept);
        DeviceInfo info2;
        std::vector<ProfileEntry> entries2;
        if (!DecodeDescriptorRsp(again.data(), again.size(), &info2, &entries2)) std::abort();
        if (entries2.size() != kept.size() || info2.profiles != info.profiles) std::abort();
        for (size_t i = 0; i < kept.size(); ++i)
            if (entries2[i].mask != kept[i].mask || entries2[i].descriptor != kept[i].descriptor) std::abort();
    }

    DeviceInfo setup;
    DecodeSetupComplete(bytes, size, &setup);

    GattDescriptor gatt;
    DecodeGattDescriptor(bytes, size, &gatt);
    std::vector<Item> items;
    SplitItems(bytes, size, &items);
    for (const Item& item : items)
        if (item.value < bytes || item.value + item.length > bytes + size) std::abort();
    return 0;
}
