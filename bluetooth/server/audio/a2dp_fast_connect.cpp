// The audio sink profile's fast-connect operations: its signalling and
// media channels (AVDTP, PSM 25) are made without L2CAP signalling; the
// descriptor (a2dp/a2dp_fast_connect_descriptor.h) carries the versions,
// this side's stream endpoints and both channels, and the accessory's
// names its channels and endpoints, of which the stream selection takes
// the first free SBC one.
#include <cstring>
#include <optional>
#include <utility>

#include "bluetooth/server/audio/a2dp/a2dp_fast_connect_descriptor.h"
#include "bluetooth/server/core/fast_connect.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/profiles/avdtp/avdtp.h"
#include "platform/log/log.h"

namespace kelp {

using namespace fastconnect;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.FastConnect");

constexpr uint16_t kAvdtpPsm = 0x0019;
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

// The channel's record for the descriptor; none when it cannot be read.
std::optional<A2DPFastConnectChannel> channelRecord(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(cid);
    if (!info || ZB_ChanMan_GetChannel(cid, &channel) != 0 || !channel) return std::nullopt;
    return A2DPFastConnectChannel{cid, channel->psm, info->inMtu, info->mode};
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
        uint8_t scratch[kA2DPFcEndpointsMax];
        ZB_AVDTP_WRITER writer = ZB_AVDTP_Writer(scratch, sizeof scratch);
        const ZB_STATUS status = ZB_AVDTP_WriteEndpoints(&writer);
        if (status != 0 || writer.bad) {
            kLog.error("composeA2DPDescriptor endpoints error");
            return status != 0 ? status : ZB_STATUS(106);
        }
        const auto signalling = channelRecord(record.a2dpSignallingCid);
        if (!signalling) kLog.error("composeA2DPDescriptor error getting signaling L2CAP data");
        const auto media = channelRecord(record.a2dpMediaCid);
        if (!media) kLog.error("composeA2DPDescriptor error getting media L2CAP data");
        ComposeA2DPFastConnectDescriptor(out, scratch, writer.pos, signalling, media);
        // The media channel's lookup is the result.
        return media ? 0 : 403;
    }
    // parseA2DPDescriptor, then SelectStreamConfigFastConnect
    int32_t readDescriptor(FastConnectDevice& record, Device*, const uint8_t* bytes, size_t length) override {
        const A2DPFastConnectDescriptor descriptor = ParseA2DPFastConnectDescriptor(bytes, length);
        StackLockGuard lock;
        for (const auto& [cid, channel] : {std::pair{record.a2dpSignallingCid, descriptor.signalling},
                                           std::pair{record.a2dpMediaCid, descriptor.media}}) {
            if (!channel) continue;
            ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(cid);
            if (!info) {
                kLog.error("parseA2DPDescriptor L2CAP signal channel not found");
                continue;
            }
            info->remoteCid = channel->cid;
            info->outMtu = channel->mtu;
        }
        // Only an SBC endpoint can be chosen without asking its capabilities.
        const uint8_t remote = A2DPFastConnectFindEndpoint(descriptor, kCodecSbc);
        if (!descriptor.signalling || !descriptor.media || remote == 0) {
            kLog.error("SelectStreamConfigFastConnectFailed to find compatible stream configuration");
            return kFcStatusInvalidParameters;
        }
        record.a2dpRemoteSeid = remote;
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
