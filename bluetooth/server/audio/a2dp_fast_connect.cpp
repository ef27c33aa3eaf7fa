// The audio sink profile's fast-connect operations: its signalling and
// media channels (AVDTP, PSM 25) are made without L2CAP signalling, their
// CIDs and MTUs and this side's stream endpoint travel in its descriptor,
// and the accessory's descriptor names its channels and an endpoint that
// the stream selection takes when its codec is SBC.
//
// Descriptor items (key, length, value; numbers little-endian):
//   1, 4: signalling CID, its MTU     2, 4: media CID, its MTU
//   3, 2: stream endpoint id, codec (0 SBC)
#include <cstring>

#include "bluetooth/server/core/fast_connect.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "platform/log/log.h"

namespace kelp {

using namespace fastconnect;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.FastConnect");

constexpr uint16_t kAvdtpPsm = 0x0019;
constexpr uint8_t kKeySignalling = 1;
constexpr uint8_t kKeyMedia = 2;
constexpr uint8_t kKeyEndpoint = 3;
constexpr uint8_t kLocalSeid = 1;
constexpr uint8_t kCodecSbc = 0;
constexpr uint16_t kStreamHandle = 1;


// Stack lock held.
ZB_STATUS makeChannel(uint16_t* cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const ZB_STATUS status = ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &channel, false);
    if (status != 0 || !channel) return status != 0 ? status : 104;
    channel->psm = kAvdtpPsm;
    *cid = channel->cid;
    return 0;
}

void freeChannel(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (cid != 0 && ZB_ChanMan_GetChannel(cid, &channel) == 0 && channel) ZB_ChanMan_FreeChannel(channel);
}

void appendChannel(std::vector<uint8_t>& out, uint8_t key, uint16_t cid) {
    const ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(cid);
    const uint16_t mtu = info ? info->inMtu : 0;
    const uint8_t value[4] = {uint8_t(cid), uint8_t(cid >> 8), uint8_t(mtu), uint8_t(mtu >> 8)};
    AppendItem(out, key, value, sizeof value);
}

class A2dpProfile : public FastConnectProfile {
public:
    explicit A2dpProfile(A2dpFastConnected connected) : connected_(std::move(connected)) {}
    uint32_t mask() const override { return kProfileA2dp; }
    const char* name() const override { return "A2DP"; }

    // initA2DPFastConnect
    int32_t createChannels(FastConnectDevice& record) override {
        StackLockGuard lock;
        ZB_STATUS status = makeChannel(&record.a2dpSignallingCid);
        if (status == 0) status = makeChannel(&record.a2dpMediaCid);
        return status;
    }
    // composeA2DPDescriptor
    int32_t writeDescriptor(FastConnectDevice& record, std::vector<uint8_t>& out) override {
        StackLockGuard lock;
        if (!FastConnectChannelInfo(record.a2dpSignallingCid) || !FastConnectChannelInfo(record.a2dpMediaCid)) return 403;
        appendChannel(out, kKeySignalling, record.a2dpSignallingCid);
        appendChannel(out, kKeyMedia, record.a2dpMediaCid);
        const uint8_t endpoint[2] = {kLocalSeid, kCodecSbc};
        AppendItem(out, kKeyEndpoint, endpoint, sizeof endpoint);
        return 0;
    }
    // parseA2DPDescriptor, then SelectStreamConfigFastConnect
    int32_t readDescriptor(FastConnectDevice& record, Device*, const uint8_t* bytes, size_t length) override {
        std::vector<Item> items;
        if (!SplitItems(bytes, length, &items)) return kFcStatusInvalidParameters;
        bool signalling = false, media = false, endpoint = false;
        StackLockGuard lock;
        for (const Item& item : items) {
            const size_t expected = item.key == kKeyEndpoint ? 2 : 4;
            if (item.key < kKeySignalling || item.key > kKeyEndpoint || item.length != expected) continue;
            if (item.key == kKeyEndpoint) {
                // Only an SBC endpoint can be chosen without asking its capabilities.
                if (item.value[1] != kCodecSbc || item.value[0] == 0) continue;
                record.a2dpRemoteSeid = item.value[0];
                endpoint = true;
                continue;
            }
            const uint16_t cid = uint16_t(item.value[0] | item.value[1] << 8);
            const uint16_t mtu = uint16_t(item.value[2] | item.value[3] << 8);
            ZB_L2CAP_DYNAMIC_INFO* info =
                FastConnectChannelInfo(item.key == kKeySignalling ? record.a2dpSignallingCid : record.a2dpMediaCid);
            if (!info) return 403;
            info->remoteCid = cid;
            info->outMtu = mtu;
            (item.key == kKeySignalling ? signalling : media) = true;
        }
        if (!signalling || !media || !endpoint) return kFcStatusInvalidParameters;
        record.a2dpStreamHandle = kStreamHandle;
        record.a2dpLocalSeid = kLocalSeid;
        record.a2dpStreamValue = 0;
        return 0;
    }
    int32_t writeConfigure(FastConnectDevice& record, std::vector<uint8_t>& out) override {
        out = ComposeA2dpConfigure(record.a2dpRemoteSeid, record.a2dpLocalSeid);
        return 0;
    }
    bool hasChannelData(const FastConnectDevice& record) const override {
        return record.a2dpSignallingCid != 0 || record.a2dpMediaCid != 0;
    }
    void channelsToOpen(const FastConnectDevice& record, std::vector<uint16_t>& cids) const override {
        if (record.a2dpMediaCid) cids.push_back(record.a2dpMediaCid);
        if (record.a2dpSignallingCid) cids.push_back(record.a2dpSignallingCid);
    }
    bool channelsPresent(FastConnectDevice& record) override {
        StackLockGuard lock;
        if (FastConnectChannelInfo(record.a2dpMediaCid) && FastConnectChannelInfo(record.a2dpSignallingCid)) return true;
        kLog.error("Failed to find A2DP media or signaling channel mediaCID:%d mediaResult:%d", record.a2dpMediaCid,
                   403);
        return false;
    }
    // fastConnectA2DPSetupComplete: the channels are open and stay; the
    // stream is configured with the endpoints chosen above.
    int32_t complete(FastConnectDevice& record, Device* device) override {
        uint16_t outMtu = 0;
        StackLockGuard lock;
        if (const ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(record.a2dpMediaCid)) outMtu = info->outMtu;
        kLog.notice("A2DP stream %d configured local SEID %d remote SEID %d media MTU %d", record.a2dpStreamHandle,
                    record.a2dpLocalSeid, record.a2dpRemoteSeid, outMtu);
        if (connected_) connected_(device, record.a2dpSignallingCid);
        return 0;
    }
    // A2DPClient::fastConnectCleanA2DP
    void clean(FastConnectDevice& record, Device*, bool) override {
        StackLockGuard lock;
        freeChannel(record.a2dpSignallingCid);
        freeChannel(record.a2dpMediaCid);
    }
    void forget(FastConnectDevice& record) override {
        record.a2dpSignallingCid = record.a2dpMediaCid = 0;
        record.a2dpStreamHandle = 0;
        record.a2dpLocalSeid = record.a2dpRemoteSeid = 0;
        record.a2dpStreamValue = 0;
    }

private:
    A2dpFastConnected connected_;
};

} // namespace

std::unique_ptr<FastConnectProfile> MakeA2dpFastConnectProfile(A2dpFastConnected connected) {
    return std::make_unique<A2dpProfile>(std::move(connected));
}

} // namespace kelp
