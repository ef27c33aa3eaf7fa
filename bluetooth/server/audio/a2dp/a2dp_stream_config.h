// What the phone knows and chose for one A2DP sink: the sink's stream
// endpoints, the codec (AAC-ELD, AAC or SBC), sample rate and SBC bitpool,
// the AVDTP configuration it sends (or the sink's that it adopts), and the
// encoder figures the media path needs: RTP frame length, codec frame
// size, frames per packet, bitrate, packet interval and a latency estimate.
// The owner locks around every call; the record has no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/server/audio/a2dp/a2dp_codec_info.h"
#include "bluetooth/server/audio/a2dp/a2dp_endpoint_record.h"
#include "bluetooth/stack/profiles/avdtp/avdtp.h"

namespace kelp {

class Device;

// The platform's answers the negotiation depends on, read once from the
// daemon's singletons (tests give their own).
struct A2DPPlatformFacts {
    bool internalBuild = false;
    bool reducedPacketSize = false;
    bool aacEldDisabled = false;
    uint32_t chipsetId = 0;
    static A2DPPlatformFacts current();
};

enum A2DPDeviceCategory : uint32_t {
    kA2DPCategoryUnknown = 0,
    kA2DPCategoryHeadset = 1,
    kA2DPCategoryCarkit = 2,
    kA2DPCategorySpeaker = 3,
};

// Results of acceptRemoteConfiguration.
inline constexpr uint8_t kA2DPConfigAccepted = 0;
inline constexpr uint8_t kA2DPConfigNoCodec = 1;
inline constexpr uint8_t kA2DPConfigSBCMismatch = 3;

class A2DPStreamConfig {
public:
    struct ChannelInfo {
        uint32_t localSEID = 0;
        uint32_t remoteSEID = 0;
        uint32_t codecType = 0;
        std::vector<AVDTPServiceCapability> configuration; // transport, codec, delay reporting
        uint8_t localDelayReporting = 0;
    };

    A2DPStreamConfig(uint16_t a2dpHandle, Device* device);
    ~A2DPStreamConfig();
    A2DPStreamConfig(const A2DPStreamConfig&) = delete;
    A2DPStreamConfig& operator=(const A2DPStreamConfig&) = delete;

    void clear();
    void setPlatformFacts(const A2DPPlatformFacts& facts) { facts_ = facts; }

    void setDiscoveredEndpoints(const ZB_AVDTP_DISCOVER_ENTRY* records, uint32_t n);
    void parseRemoteCapabilities(uint32_t n, const AVDTPServiceCapability* capabilities, uint32_t remoteSEID);
    void parseRemoteCapabilities(uint32_t n, const ZB_AVDTP_CAP* capabilities, uint32_t remoteSEID);
    uint32_t nextUntriedEndpoint();
    uint32_t selectPreferredCodec();
    const A2DPEndpointRecord* findRemoteEndpoint(uint32_t codecType) const;
    uint32_t codecType() const;

    bool buildConfiguration(const A2DPEndpointRecord* localEndpoint);
    uint8_t acceptRemoteConfiguration(uint32_t localSEID, uint32_t remoteSEID, uint32_t streamHandle,
                                      const AVDTPServiceCapability* capabilities, uint32_t n,
                                      const A2DPEndpointRecord* localEndpoint);
    uint32_t GetPreferredSampleRate(uint32_t codecType);

    void setMTU(uint32_t mtu);
    void configureCodec();
    uint32_t latency() const;
    void setDelayReportLatency(uint32_t micros);
    void setAbsoluteVolumeSupported(bool supported);
    void setStreamHandle(uint32_t handle);
    const ChannelInfo& channelInfo() const;
    void setAvdtpVersion(uint16_t version) { avdtpVersion_ = version; }
    uint16_t avdtpVersion() const { return avdtpVersion_; }
    uint32_t classifyDevice() const;

    uint16_t a2dpHandle() const { return a2dpHandle_; }
    uint32_t streamHandle() const { return streamHandle_; }
    uint32_t rtpFrameLength() const { return rtpFrameLength_; }
    uint32_t bytesPerFrame() const { return bytesPerFrame_; }
    uint32_t bitrateKbps() const { return bitrate_; }
    uint32_t framesPerPacket() const { return framesPerPacket_; }
    uint32_t bitpool() const { return bitpool_; }
    double sampleRate() const { return sampleRate_; }
    double rtpIntervalMicros() const { return rtpInterval_; }
    uint32_t latencyEstimate() const { return latencyEstimate_; }
    bool absoluteVolumeSupported() const { return absoluteVolume_ != 0; }
    const std::vector<A2DPEndpointRecord>& remoteEndpoints() const { return remote_; }
    uint32_t endpointsFound() const { return endpointsFound_; }
    uint8_t remoteCodecSet() const { return codecSet_; }

    // The A2DP client's dynamic-latency state (cleared at creation).
    uint8_t dynamicLatencySupported = 0;
    uint8_t dynamicLatencyChangeInProgress = 0;
    uint8_t aggregationOn = 0;
    uint16_t jitterBufferLevel = 0;
    uint8_t linkAdaptationActive = 0;
    uint8_t samplingSpeedEnabled = 0;
    float samplingSpeed = 1.0f;
    uint32_t streamState = 0;
    uint32_t pendingRequest = 0;

private:
    void storeCapability(const AVDTPServiceCapability& cap, uint32_t seid);
    void buildConfigurationRecord(const AVDTPServiceCapability& localCodec, uint32_t codecType);
    // The bitpool for `rate` against the sink's SBC information; `custom`
    // (the device database's, 0 for none) replaces the default first.
    uint32_t sbcBitpool(double rate, const std::vector<uint8_t>& sinkInfo, uint32_t custom);
    AVDTPServiceCapability* configuredCodec();
    bool debugBool(const char* key, bool* out) const;
    void configureSBC();
    void configureAAC();
    void configureAACELD();

    A2DPPlatformFacts facts_;
    mutable ChannelInfo channel_;
    uint16_t a2dpHandle_;
    Device* device_;
    uint8_t flags_ = 0;
    uint32_t streamHandle_ = 0;
    uint32_t rtpFrameLength_ = 0;
    uint32_t bytesPerFrame_ = 0;
    uint32_t bitrate_ = 0;
    uint32_t framesPerPacket_ = 0;
    uint32_t bitpool_ = 0;
    double sampleRate_ = 0;
    double rtpInterval_ = 0;
    uint32_t latencyEstimate_ = 0;
    uint32_t delayReportLatency_ = 0;
    uint8_t absoluteVolume_ = 0;
    uint16_t avdtpVersion_ = 0;
    uint32_t endpointsFound_ = 0;
    uint8_t codecSet_ = 0;
    std::vector<A2DPEndpointRecord> remote_;
};

} // namespace kelp
