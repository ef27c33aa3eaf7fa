// The audio sink profile's fast-connect operations: its signalling and
// media channels (AVDTP, PSM 25) are made without L2CAP signalling; the
// descriptor (a2dp/a2dp_fast_connect_descriptor.h) carries the versions,
// this side's stream endpoints and both channels, and the accessory's
// names its channels and endpoints. The sink then goes to the A2DP client,
// which keeps it as one connected by signalling.
#include <cstring>
#include <optional>
#include <utility>

#include "bluetooth/server/audio/a2dp/a2dp_client.h"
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

class A2dpProfile : public FastConnectProfile {
public:
    uint32_t mask() const override { return kProfileA2dp; }
    const char* name() const override { return "A2DP"; }

    // initA2DPFastConnect
    int32_t createChannels(FastConnectDevice& record) override {
        StackLockGuard lock;
        return A2DPClient::instance()->initA2DPFastConnect(record.address, &record.a2dpSignallingCid,
                                                           &record.a2dpMediaCid);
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
        const auto signalling = FastConnectChannelRecord(record.a2dpSignallingCid);
        if (!signalling) kLog.error("composeA2DPDescriptor error getting signaling L2CAP data");
        const auto media = FastConnectChannelRecord(record.a2dpMediaCid);
        if (!media) kLog.error("composeA2DPDescriptor error getting media L2CAP data");
        ComposeA2DPFastConnectDescriptor(out, scratch, writer.pos, signalling, media);
        // The media channel's lookup is the result.
        return media ? 0 : 403;
    }
    // parseA2DPDescriptor, then SelectStreamConfigFastConnect. Always 0:
    // a sink left without a record fails at the completion instead.
    int32_t readDescriptor(FastConnectDevice& record, Device* device, const uint8_t* bytes, size_t length) override {
        const A2DPFastConnectDescriptor descriptor = ParseA2DPFastConnectDescriptor(bytes, length);
        {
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
        }
        A2DPClient* client = A2DPClient::instance();
        uint16_t handle = 0;
        if (client->parseA2DPEndpoints(descriptor, device, record.a2dpSignallingCid, &handle) != 0) return 0;
        record.a2dpHandle = handle;
        client->SelectStreamConfigFastConnect(handle, &record.a2dpLocalSeid, &record.a2dpRemoteSeid,
                                              &record.a2dpStreamHandle, record.a2dpMediaCid);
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
    // fastConnectA2DPSetupComplete: the sink opens with the media
    // channel's MTU.
    int32_t complete(FastConnectDevice& record, Device* device) override {
        uint16_t outMtu = 0;
        {
            StackLockGuard lock;
            if (const ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(record.a2dpMediaCid)) outMtu = info->outMtu;
        }
        return A2DPClient::instance()->fastConnectA2DPSetupComplete(device, record.a2dpHandle, outMtu, 0);
    }
    // A2DPClient::fastConnectCleanA2DP
    // The stack resets the local endpoint the stream was configured on (none
    // before a configuration).
    void clean(FastConnectDevice& record, Device*, bool) override {
        A2DPClient::instance()->fastConnectCleanA2DP(record.address, record.a2dpSignallingCid, record.a2dpMediaCid,
                                                     record.a2dpHandle, record.a2dpLocalSeid);
    }
    void forget(FastConnectDevice& record) override {
        record.a2dpSignallingCid = record.a2dpMediaCid = 0;
        record.a2dpStreamHandle = 0;
        record.a2dpLocalSeid = record.a2dpRemoteSeid = 0;
        record.a2dpStreamValue = 0;
        record.a2dpHandle = 0;
    }
};

} // namespace

std::unique_ptr<FastConnectProfile> MakeA2dpFastConnectProfile() {
    return std::make_unique<A2dpProfile>();
}

} // namespace kelp
