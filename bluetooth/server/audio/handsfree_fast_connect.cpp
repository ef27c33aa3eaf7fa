// The hands-free gateway's fast-connect operations: an RFCOMM session and
// the hands-free link on server channel 8 made without signalling, the
// gateway's descriptor, the unit's descriptor applied, and the unit tracked
// at the set-up's end (handsfree/handsfree_fast_connect.cpp).
#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/core/fast_connect.h"
#include "bluetooth/server/core/stack_lock_guard.h"

namespace kelp {

namespace {

class HfpProfile : public FastConnectProfile {
public:
    uint32_t mask() const override { return fastconnect::kProfileHfp; }
    const char* name() const override { return "HFP"; }

    // initHFPFastConnectL2CAP
    int32_t createChannels(FastConnectDevice& record) override {
        return HandsfreeAudioGateway::instance()->initHFPFastConnectL2CAP(record.address, &record.hfpL2capCid,
                                                                          &record.hfpHandle);
    }
    // composeHFPDescriptor
    int32_t writeDescriptor(FastConnectDevice& record, std::vector<uint8_t>& out) override {
        return HandsfreeAudioGateway::instance()->composeHFPDescriptor(out, record.device, record.hfpL2capCid,
                                                                       record.hfpHandle);
    }
    // parseHFPDescriptor
    int32_t readDescriptor(FastConnectDevice& record, Device* device, const uint8_t* bytes, size_t length) override {
        return HandsfreeAudioGateway::instance()->parseHFPDescriptor(bytes, length, device, record.hfpL2capCid,
                                                                     record.hfpHandle, &record.hfpSpeakerGain,
                                                                     &record.hfpMicrophoneGain,
                                                                     &record.hfpEcnrDisabled);
    }
    bool hasChannelData(const FastConnectDevice& record) const override { return record.hfpL2capCid != 0; }
    void channelsToOpen(const FastConnectDevice& record, std::vector<uint16_t>& cids) const override {
        if (record.hfpL2capCid) cids.push_back(record.hfpL2capCid);
    }
    bool channelsPresent(FastConnectDevice& record) override {
        StackLockGuard lock;
        return FastConnectChannelInfo(record.hfpL2capCid) != nullptr;
    }
    // fastConnectHFPSetupComplete
    int32_t complete(FastConnectDevice& record, Device* device) override {
        HandsfreeAudioGateway::instance()->fastConnectHFPSetupComplete(
            device, record.hfpHandle, record.hfpSpeakerGain, record.hfpMicrophoneGain, record.hfpEcnrDisabled, 0);
        return 0;
    }
    // HandsfreeAudioGateway::fastConnectCleanHFP
    void clean(FastConnectDevice& record, Device*, bool) override {
        HandsfreeAudioGateway::instance()->fastConnectCleanHFP(record.address, record.hfpL2capCid, record.hfpHandle);
    }
    void forget(FastConnectDevice& record) override {
        record.hfpL2capCid = 0;
        record.hfpHandle = 0;
        record.hfpSpeakerGain = record.hfpMicrophoneGain = 0;
        record.hfpEcnrDisabled = false;
    }
};

} // namespace

std::unique_ptr<FastConnectProfile> MakeHfpFastConnectProfile() { return std::make_unique<HfpProfile>(); }

} // namespace kelp
