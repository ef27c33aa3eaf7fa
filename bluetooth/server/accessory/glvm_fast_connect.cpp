#include "bluetooth/server/accessory/glvm_fast_connect.h"

#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/core/fast_connect_messages.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/stack/accessory/accessory.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GLVM");

constexpr uint8_t kKeyLongLength = 0x80;
constexpr uint8_t kKeyNumber = 0x7F;
constexpr size_t kL2capConfigLength = 7;
constexpr uint16_t kComposedMajor = 1;
constexpr uint16_t kComposedMinor = 2;
// The accessory protocol's own header on every packet.
constexpr uint16_t kGlvHeaderLength = 4;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void appendU16Item(std::vector<uint8_t>& out, uint8_t key, uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    fastconnect::AppendItem(out, key, bytes, sizeof bytes);
}

void skipped(GlvmDescriptorValues& values, uint8_t key, size_t count, size_t length) {
    kLog.error("parseGLVMDescriptor Key:%d Dumped %d of %d bytes ", key, int(count), int(length));
    ++values.skippedItems;
}


class GlvmFastConnectProfile final : public FastConnectProfile {
public:
    uint32_t mask() const override { return kServiceMaskGLVMService; }
    const char* name() const override { return "GLVM"; }
    int32_t createChannels(FastConnectDevice& record) override {
        StackLockGuard stack;
        return initGLVMFastConnectL2CAP(record.address, &record.glvmCid);
    }
    int32_t writeDescriptor(FastConnectDevice& record, std::vector<uint8_t>& out) override {
        StackLockGuard stack;
        return composeGLVMDescriptor(record.device, out, record.glvmCid);
    }
    int32_t readDescriptor(FastConnectDevice& record, Device*, const uint8_t* bytes, size_t length) override {
        return parseGLVMDescriptor(bytes, length, record.address, record.glvmCid);
    }
    int32_t writeConfigure(FastConnectDevice& record, std::vector<uint8_t>& out) override {
        return record.device ? composeGLVMFastConnectMessage(record.device, out) : 0;
    }
    bool hasChannelData(const FastConnectDevice& record) const override { return record.glvmCid != 0; }
    void channelsToOpen(const FastConnectDevice& record, std::vector<uint16_t>& cids) const override {
        if (record.glvmCid) cids.push_back(record.glvmCid);
    }
    bool channelsPresent(FastConnectDevice& record) override {
        StackLockGuard stack;
        if (FastConnectChannelInfo(record.glvmCid)) return true;
        kLog.error("Failed to find GLVM signaling channel CID:%d", record.glvmCid);
        return false;
    }
    int32_t complete(FastConnectDevice&, Device* device) override { return fastConnectGLVMSetupComplete(device, 0); }
    void clean(FastConnectDevice& record, Device* device, bool) override {
        if (device) GLVMClient::instance()->fastConnectCleanGLVM(device, record.glvmCid);
        else {
            StackLockGuard stack;
            GLVM_CLIENT_CleanFastConnect(record.address.data(), record.glvmCid);
        }
    }
    void forget(FastConnectDevice& record) override { record.glvmCid = 0; }
};

} // namespace

GlvmDescriptorValues ReadGlvmDescriptor(const uint8_t* bytes, size_t length) {
    GlvmDescriptorValues values;
    uint16_t serviceId = kGlvmDefaultServiceId;
    size_t pos = 0;
    while (bytes && pos < length) {
        const uint8_t keyByte = bytes[pos++];
        const uint8_t key = keyByte & kKeyNumber;
        const size_t lengthBytes = (keyByte & kKeyLongLength) ? 2 : 1;
        if (length - pos < lengthBytes) {
            kLog.error("parseGLVMDescriptor Key:%d has no length", key);
            values.truncated = true;
            break;
        }
        const size_t itemLength = lengthBytes == 2 ? le16(bytes + pos) : bytes[pos];
        pos += lengthBytes;
        if (length - pos < itemLength) {
            // Never read past the section: the rest of it is not an item.
            kLog.error("parseGLVMDescriptor Key:%d length %d runs past the section (%d bytes left)", key,
                       int(itemLength), int(length - pos));
            values.truncated = true;
            break;
        }
        const uint8_t* value = bytes + pos;
        pos += itemLength;
        switch (key) {
        case kGlvmKeyL2capConfig:
            if (itemLength < kL2capConfigLength) {
                skipped(values, key, itemLength, itemLength);
                break;
            }
            // The PSM (bytes 2, 3) and the mode (byte 6) are the peer's own.
            values.channels.push_back({le16(value), le16(value + 4), serviceId});
            if (itemLength > kL2capConfigLength)
                skipped(values, key, itemLength - kL2capConfigLength, itemLength);
            break;
        case kGlvmKeyMajorVersion:
        case kGlvmKeyMinorVersion:
        case kGlvmKeyServiceId:
            if (itemLength != 2) {
                skipped(values, key, itemLength, itemLength);
                break;
            }
            if (key == kGlvmKeyMajorVersion) values.major = le16(value);
            else if (key == kGlvmKeyMinorVersion) values.minor = le16(value);
            else serviceId = le16(value);
            break;
        default:
            kLog.error("parseGLVMDescriptor Key not recognized %d", key);
            skipped(values, key, itemLength, itemLength);
            break;
        }
    }
    return values;
}

int32_t initGLVMFastConnectL2CAP(const BdAddr& address, uint16_t* cid) {
    const ZB_STATUS status =
        BT_GLVM_CLIENT_fastConnectCreateChannel(address.data(), kGlvmFastConnectPsm, GLVMClient::callbacks(), cid);
    if (status != 0) kLog.error("initGLVMFastConnectL2CAP failed with status %d", status);
    return status;
}

int32_t composeGLVMDescriptor(Device* device, std::vector<uint8_t>& out, uint16_t cid) {
    if (device) GLVMClient::instance()->initInEarDetection(device);
    appendU16Item(out, kGlvmKeyMajorVersion, kComposedMajor);
    appendU16Item(out, kGlvmKeyMinorVersion, kComposedMinor);
    uint16_t psm = 0, mtu = 0;
    uint8_t mode = 0;
    const ZB_STATUS status = ZB_L2CAP_getL2CAPChannelInfo(cid, &psm, &mtu, &mode);
    if (status != 0) {
        kLog.error("composeGLVMDescriptor error getting signaling L2CAP data");
        return status;
    }
    std::vector<uint8_t> config;
    put16(config, cid);
    put16(config, psm);
    put16(config, mtu);
    config.push_back(mode);
    fastconnect::AppendItem(out, kGlvmKeyL2capConfig, config.data(), config.size());
    return 0;
}

int32_t composeGLVMFastConnectMessage(Device* device, std::vector<uint8_t>& out) {
    GLVMClient::instance()->initInEarDetection(device);
    std::vector<uint8_t> message;
    put16(message, GLVM_MSG_EVENT_MASKS);
    put16(message, 4);
    put16(message, 0xFFFF);
    put16(message, device->getInEarDetection() ? 0xFFFF : 0xFFFD);
    fastconnect::AppendItem(out, kGlvmKeyInitialMessage, message.data(), message.size());
    return 0;
}

int32_t parseGLVMDescriptor(const uint8_t* bytes, size_t length, const BdAddr& address, uint16_t cid) {
    const GlvmDescriptorValues values = ReadGlvmDescriptor(bytes, length);
    uint16_t mtu = 0;
    StackLockGuard stack;
    for (const GlvmDescriptorChannel& channel : values.channels) {
        if (ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(cid)) {
            info->remoteCid = channel.remoteCid;
            info->outMtu = channel.mtu;
            // An MTU that cannot hold the protocol's header leaves no room.
            mtu = channel.mtu > kGlvHeaderLength ? uint16_t(channel.mtu - kGlvHeaderLength) : 0;
            BT_GLV_Client_SetMtu(mtu, channel.serviceId, cid);
        } else {
            kLog.error("parseGLVMDescriptor L2CAP signal channel not found");
            mtu = channel.mtu;
        }
    }
    GLVM_CLIENT_SetConnectionInfo(values.minor, values.major, mtu, address.data());
    return 0;
}

int32_t fastConnectGLVMSetupComplete(Device* device, int32_t result) {
    GLVMClient::instance()->fastConnectSetupComplete(device, result);
    return 0;
}

void GLVMClient::fastConnectSetupComplete(Device* device, int32_t result) {
    kLog.notice("Fast Connect GLVM Setup Complete result %d", result);
    {
        StackLockGuard stack;
        connectionStarted(device, false);
        connectionCompleted(device, result == 0 ? 0 : MapStackStatus(ZB_STATUS(result), kGlvmStatusBase));
    }
    if (result == 0) setupConnection(device);
}

void GLVMClient::fastConnectCleanGLVM(Device* device, uint16_t cid) {
    {
        MutexGuard guard(connectionsLock_);
        if (GLVMConnection* connection = connectionOf(device)) destroyConnection(connection);
    }
    StackLockGuard stack;
    GLVM_CLIENT_CleanFastConnect(device->getAddress().data(), cid);
}

std::unique_ptr<FastConnectProfile> MakeGlvmFastConnectProfile() { return std::make_unique<GlvmFastConnectProfile>(); }

} // namespace kelp
