#include "bluetooth/server/core/fast_connect_messages.h"

#include <algorithm>
#include <cstring>

#include "platform/log/log.h"

namespace kelp::fastconnect {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.FastConnect");

// Little-endian cursor over peer bytes: every read says whether its bytes
// were there, and nothing is read past the end.
class Cursor {
public:
    Cursor(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(bytes ? length : 0) {}

    size_t remaining() const { return length_ - position_; }
    const uint8_t* here() const { return bytes_ + position_; }

    template <typename T>
    bool read(T* out) {
        if (remaining() < sizeof(T)) return false;
        uint64_t value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value |= uint64_t(bytes_[position_ + i]) << (8 * i);
        position_ += sizeof(T);
        *out = T(value);
        return true;
    }
    bool skip(size_t n) {
        if (remaining() < n) return false;
        position_ += n;
        return true;
    }

private:
    const uint8_t* bytes_;
    size_t length_;
    size_t position_ = 0;
};

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(uint8_t(uint64_t(value) >> (8 * i)));
}

template <typename T>
void putAt(uint8_t* out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = uint8_t(uint64_t(value) >> (8 * i));
}

void putHeader(std::vector<uint8_t>& out, uint8_t type, uint16_t field) {
    out.push_back(type);
    out.push_back(0);
    put<uint16_t>(out, field);
}

void putEntries(std::vector<uint8_t>& out, const std::vector<ProfileEntry>& entries) {
    put<uint16_t>(out, kElementProfileList);
    for (const ProfileEntry& entry : entries) {
        put<uint32_t>(out, entry.mask);
        put<uint16_t>(out, uint16_t(entry.descriptor.size()));
        out.insert(out.end(), entry.descriptor.begin(), entry.descriptor.end());
    }
}

uint64_t readLittle(const uint8_t* bytes, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

struct ItemsTexts {
    const char* notRecognized;
    const char* dumped;
};
constexpr ItemsTexts kRspTexts = {"fastConnectParseProfileDescriptorMessage Key not recognized %d",
                                  "fastConnectParseProfileDescriptorMessage Key:%d Dumped %d of %d bytes "};
constexpr ItemsTexts kSetupCompleteTexts = {"Key %d not recognized in setup complete message",
                                            "Key:%d Dumped %d of %d bytes "};

size_t expectedLength(uint8_t key) {
    switch (key) {
    case kKeyProfiles:
    case kKeyExtendedFeatures: return 4;
    case kKeyReserved:
    case kKeyFixedChannels: return 8;
    default: return 0;
    }
}

// Device Info: element id (1 expected; another is logged and read on), the
// items' length and the items.
bool readDeviceInfo(Cursor& cursor, ItemsContext context, DeviceInfo* info) {
    const ItemsTexts& texts = context == ItemsContext::DescriptorRsp ? kRspTexts : kSetupCompleteTexts;
    uint16_t id = 0;
    uint16_t itemsLength = 0;
    if (!cursor.read(&id)) return false;
    if (id != kElementDeviceInfo) {
        kLog.error(context == ItemsContext::DescriptorRsp ? "Expected Device Info but received %d"
                                                          : "Device Info Expected but received %d",
                   unsigned(id));
    }
    if (!cursor.read(&itemsLength) || cursor.remaining() < itemsLength) return false;
    std::vector<Item> items;
    const bool whole = SplitItems(cursor.here(), itemsLength, &items);
    cursor.skip(itemsLength);
    for (const Item& item : items) {
        const size_t expected = expectedLength(item.key);
        if (expected == 0) {
            kLog.error(texts.notRecognized, unsigned(item.key));
            if (item.length != 0) kLog.error(texts.dumped, unsigned(item.key), item.length, item.length);
            continue;
        }
        if (item.length == 0) continue;
        if (item.length != expected) {
            kLog.error(texts.dumped, unsigned(item.key), item.length, item.length);
            continue;
        }
        switch (item.key) {
        case kKeyProfiles:
            info->hasProfiles = true;
            info->profiles = uint32_t(readLittle(item.value, 4));
            break;
        case kKeyExtendedFeatures:
            info->hasExtendedFeatures = true;
            info->extendedFeatures = uint32_t(readLittle(item.value, 4));
            break;
        case kKeyFixedChannels:
            info->hasFixedChannels = true;
            std::memcpy(info->fixedChannels.data(), item.value, 8);
            break;
        default: break; // reserved
        }
    }
    return whole;
}

} // namespace

// ---- Echo block --------------------------------------------------------------------------------

EchoBytes EncodeEchoBlock(const EchoBlock& block) {
    EchoBytes out{};
    out[0] = block.type;
    out[1] = block.byte1;
    putAt<uint16_t>(&out[2], block.version);
    putAt<uint16_t>(&out[4], block.cid);
    putAt<uint16_t>(&out[6], block.mtu);
    putAt<uint32_t>(&out[8], block.profiles);
    putAt<uint64_t>(&out[12], block.roleFlags);
    putAt<uint32_t>(&out[20], block.features);
    putAt<uint32_t>(&out[24], block.sdpState);
    putAt<uint16_t>(&out[28], block.field28);
    putAt<uint32_t>(&out[30], block.field30);
    return out;
}

EchoBytes EncodeEchoError(uint8_t requestByte1, int32_t result) {
    EchoBytes out{};
    out[0] = kMsgError;
    out[1] = requestByte1;
    putAt<uint16_t>(&out[2], kProtocolVersion);
    putAt<uint16_t>(&out[4], uint16_t(result));
    return out;
}

EchoFields DecodeEchoBlock(const uint8_t* bytes, size_t length) {
    EchoFields fields;
    Cursor cursor(bytes, length);
    EchoBlock& b = fields.block;
    fields.hasHeader = cursor.read(&b.type) && cursor.read(&b.byte1) && cursor.read(&b.version);
    fields.hasChannel = fields.hasHeader && cursor.read(&b.cid) && cursor.read(&b.mtu);
    fields.hasProfiles = fields.hasChannel && cursor.read(&b.profiles);
    fields.hasRoleFlags = fields.hasProfiles && cursor.read(&b.roleFlags);
    fields.hasFeatures = fields.hasRoleFlags && cursor.read(&b.features);
    fields.hasSdpState = fields.hasFeatures && cursor.read(&b.sdpState);
    if (fields.hasSdpState && cursor.read(&b.field28)) cursor.read(&b.field30);
    return fields;
}

EchoFields DecodeEchoRequest(const uint8_t* signalling, size_t total, size_t echoLength) {
    if (!signalling || total <= kEchoRequestPrefix || echoLength <= 2) return {};
    const size_t block = std::min(total - kEchoRequestPrefix, echoLength - 2);
    return DecodeEchoBlock(signalling + kEchoRequestPrefix, block);
}

// ---- Items ------------------------------------------------------------------------------------------

bool SplitItems(const uint8_t* bytes, size_t length, std::vector<Item>* items) {
    Cursor cursor(bytes, length);
    while (cursor.remaining() > 0) {
        uint8_t keyByte = 0;
        cursor.read(&keyByte);
        size_t itemLength = 0;
        if (keyByte & kItemLongLength) {
            uint16_t value = 0;
            if (!cursor.read(&value)) return false;
            itemLength = value;
        } else {
            uint8_t value = 0;
            if (!cursor.read(&value)) return false;
            itemLength = value;
        }
        if (cursor.remaining() < itemLength) return false;
        items->push_back({uint8_t(keyByte & ~kItemLongLength), cursor.here(), itemLength});
        cursor.skip(itemLength);
    }
    return true;
}

void AppendItem(std::vector<uint8_t>& out, uint8_t key, const void* value, size_t length) {
    length = std::min<size_t>(length, 0xFFFF);
    if (length > 0xFF) {
        out.push_back(uint8_t(key | kItemLongLength));
        put<uint16_t>(out, uint16_t(length));
    } else {
        out.push_back(uint8_t(key & ~kItemLongLength));
        out.push_back(uint8_t(length));
    }
    const auto* p = static_cast<const uint8_t*>(value);
    if (p) out.insert(out.end(), p, p + length);
}

void AppendChannelRecord(std::vector<uint8_t>& out, uint8_t key, const ChannelRecord& record) {
    std::vector<uint8_t> value;
    put<uint16_t>(value, record.cid);
    put<uint16_t>(value, record.psm);
    put<uint16_t>(value, record.mtu);
    value.push_back(record.mode);
    AppendItem(out, key, value.data(), value.size());
}

ChannelRecord ReadChannelRecord(const uint8_t* value) {
    return ChannelRecord{uint16_t(readLittle(value, 2)), uint16_t(readLittle(value + 2, 2)),
                         uint16_t(readLittle(value + 4, 2)), value[6]};
}

bool DecodeHeader(const uint8_t* bytes, size_t length, Header* header) {
    Cursor cursor(bytes, length);
    return cursor.read(&header->type) && cursor.read(&header->byte1) && cursor.read(&header->field);
}

// ---- Messages --------------------------------------------------------------------------------------

std::vector<uint8_t> ComposeServiceDescriptor(uint16_t headerField, uint32_t offeredProfiles,
                                              uint32_t extendedFeatures,
                                              const std::array<uint8_t, 8>& fixedChannels,
                                              const std::vector<ProfileEntry>& entries) {
    std::vector<uint8_t> items;
    uint8_t word[4];
    putAt<uint32_t>(word, offeredProfiles);
    AppendItem(items, kKeyProfiles, word, 4);
    const uint8_t reserved[8] = {};
    AppendItem(items, kKeyReserved, reserved, 8);
    putAt<uint32_t>(word, extendedFeatures);
    AppendItem(items, kKeyExtendedFeatures, word, 4);
    AppendItem(items, kKeyFixedChannels, fixedChannels.data(), 8);

    std::vector<uint8_t> out;
    putHeader(out, kMsgServiceDescriptor, headerField);
    put<uint16_t>(out, kElementDeviceInfo);
    put<uint16_t>(out, uint16_t(items.size()));
    out.insert(out.end(), items.begin(), items.end());
    putEntries(out, entries);
    return out;
}

std::vector<uint8_t> ComposeServiceConfigure(const std::vector<ProfileEntry>& entries) {
    std::vector<uint8_t> out;
    putHeader(out, kMsgServiceConfigure, kProtocolVersion);
    putEntries(out, entries);
    return out;
}

std::vector<uint8_t> ComposeError(int32_t result) {
    std::vector<uint8_t> out;
    putHeader(out, kMsgError, kProtocolVersion);
    put<uint16_t>(out, uint16_t(result));
    return out;
}

bool DecodeDescriptorRsp(const uint8_t* bytes, size_t length, DeviceInfo* info,
                         std::vector<ProfileEntry>* entries) {
    Cursor cursor(bytes, length);
    if (!cursor.skip(kHeaderSize) || !readDeviceInfo(cursor, ItemsContext::DescriptorRsp, info)) return false;
    uint16_t id = 0;
    if (!cursor.read(&id)) return false;
    if (id != kElementProfileList) {
        kLog.error("fastConnectParseProfileDescriptorMessage FC_ELEMENT_PROFILE_LIST Expected but received %d",
                   unsigned(id));
    }
    // An entry's mask and length take 6 bytes; fewer than 9 left hold no
    // descriptor worth reading.
    while (cursor.remaining() > 8) {
        ProfileEntry entry;
        uint16_t descriptorLength = 0;
        cursor.read(&entry.mask);
        cursor.read(&descriptorLength);
        if (cursor.remaining() < descriptorLength) return false;
        entry.descriptor.assign(cursor.here(), cursor.here() + descriptorLength);
        cursor.skip(descriptorLength);
        entries->push_back(std::move(entry));
    }
    return true;
}

bool DecodeSetupComplete(const uint8_t* bytes, size_t length, DeviceInfo* info) {
    Cursor cursor(bytes, length);
    return cursor.skip(kHeaderSize) && readDeviceInfo(cursor, ItemsContext::SetupComplete, info);
}

// ---- Descriptors --------------------------------------------------------------------------------

std::vector<uint8_t> ComposeGattDescriptor(uint16_t cid, uint16_t psm, uint16_t mtu, uint8_t mode) {
    uint8_t value[7];
    putAt<uint16_t>(&value[0], cid);
    putAt<uint16_t>(&value[2], psm);
    putAt<uint16_t>(&value[4], mtu);
    value[6] = mode;
    std::vector<uint8_t> out;
    AppendItem(out, 1, value, sizeof value);
    return out;
}

bool DecodeGattDescriptor(const uint8_t* bytes, size_t length, GattDescriptor* out) {
    std::vector<Item> items;
    const bool whole = SplitItems(bytes, length, &items);
    for (const Item& item : items) {
        const size_t expected = item.key == 1 ? 7 : (item.key == 3 || item.key == 16) ? 2 : 0;
        if (expected == 0) {
            kLog.error("parseGATTDescriptor Key not recognized %d", unsigned(item.key));
            if (item.length != 0)
                kLog.error("parseGATTDescriptor Key:%d Dumped %d of %d bytes ", unsigned(item.key), item.length,
                           item.length);
            continue;
        }
        if (item.length != expected) {
            kLog.error("parseGATTDescriptor Key:%d Dumped %d of %d bytes ", unsigned(item.key), item.length,
                       item.length);
            continue;
        }
        if (item.key != 1) continue;
        out->found = true;
        out->cid = uint16_t(readLittle(item.value, 2));
        out->psm = uint16_t(readLittle(item.value + 2, 2));
        out->mtu = uint16_t(readLittle(item.value + 4, 2));
        out->mode = item.value[6];
    }
    return whole;
}

std::vector<uint8_t> ComposeA2dpConfigure(uint8_t remoteSeid, uint8_t localSeid) {
    std::vector<uint8_t> out;
    AppendItem(out, kKeyA2dpRemoteSeid, &remoteSeid, 1);
    AppendItem(out, kKeyA2dpLocalSeid, &localSeid, 1);
    return out;
}

} // namespace kelp::fastconnect
