/*
 * Takes one sink from endpoint discovery to encoder figures in stages that hand their results on
 * through member fields. Discovery fills remote_, and the capabilities parsed after it give each
 * endpoint its codec, from which selectPreferredCodec chooses. Then either buildConfiguration
 * makes the phone's own proposal or acceptRemoteConfiguration adopts the sink's, and both leave
 * the result in channel_, sampleRate_ and, for SBC, bitpool_. Last, configureCodec turns these and
 * the frame length from setMTU into frame size, packet count, bitrate and latency, so it has to
 * come after both. Debug settings and the device database can change the codec, rate, bitpool or
 * bitrate along the way.
 */
#include "bluetooth/server/audio/a2dp/a2dp_stream_config.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/devices/device.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");

// Doubles as the "none left" answer of nextUntriedEndpoint. Discovery drops a record with this
// SEID, so a stored endpoint can't be mistaken for that answer.
constexpr uint32_t kNoEndpoint = 255;
// The ceiling setMTU applies before taking off the RTP overhead, so a frame length is at most 1004
// - 16 = 988 bytes.
constexpr uint32_t kMaxMTU = 1004;
constexpr uint32_t kReducedPacketMTU = 679;
constexpr uint32_t kRtpOverhead = 16;
// Bounds how much audio one packet holds: 12 frames of 128 samples at 48 kHz are 32 ms.
constexpr uint32_t kMaxSBCFramesPerPacket = 12;
constexpr uint32_t kMaxAACELDFramesPerPacket = 3;
// In kbps. The floor for a user-set bitrate of both AAC-LC and AAC-ELD; a lower value is ignored,
// not raised to it.
constexpr int32_t kMinAACBitrate = 96;
constexpr uint8_t kMediaTypeAudio = 0;
constexpr uint8_t kEndpointSink = 1;

// The null result matters beyond logging: parseRemoteCapabilities stores a codec only if it has a
// name here, so a new case also makes that codec storable.
const char* remoteCodecName(uint8_t codec) {
    switch (codec) {
    case 0: return "SBC";
    case 1: return "MPEG-1,2";
    case 2: return "MPEG-2,4 AAC";
    case 255: return "VENDOR-SPECIFIC";
    default: return nullptr;
    }
}

// Every rate but 48000 gets 53. The exact comparison of doubles holds because the rates passed in
// are whole numbers.
uint32_t defaultBitpool(double rate) { return rate == 48000 ? 48 : 53; }

double kHz(double rate) { return rate / 1000.0; }

} // namespace

A2DPPlatformFacts A2DPPlatformFacts::current() {
    A2DPPlatformFacts facts;
    facts.internalBuild = DebugSettings::instance()->isInternalBuild();
    facts.reducedPacketSize = PlatformCapabilities::instance()->reducesA2dpPacketSize();
    facts.aacEldDisabled = PlatformCapabilities::instance()->disablesAacEld();
    // Without a controller chipsetId stays 0, which configureAAC treats as outside its
    // higher-bitrate range.
    if (BluetoothController* controller = BluetoothController::instance()) facts.chipsetId = controller->chipsetId;
    return facts;
}

// The platform facts are read here once; a later change reaches this object only through
// setPlatformFacts. The device pointer may be null, and is kept but never freed here, so the
// device has to outlive the config.
A2DPStreamConfig::A2DPStreamConfig(uint16_t a2dpHandle, Device* device)
    : facts_(A2DPPlatformFacts::current()), a2dpHandle_(a2dpHandle), device_(device) {
    kLog.debug("Created new stream config for device %{private}s", device_ ? device_->description() : std::string());
}

A2DPStreamConfig::~A2DPStreamConfig() { clear(); }

// Resets what was negotiated only. The sample rate, bitpool, encoder figures, stream handle and
// delay report keep their values until their own setters or the next configuration replace them.
void A2DPStreamConfig::clear() {
    remote_.clear();
    endpointsFound_ = 0;
    codecSet_ = 0;
    channel_ = ChannelInfo{};
}

bool A2DPStreamConfig::debugBool(const char* key, bool* out) const {
    return DebugSettings::instance()->getBool("A2DP", key, out);
}

// Starts a new negotiation. Codecs aren't known yet, so parseRemoteCapabilities must run for the
// endpoints before a codec can be chosen. A null array empties the list.
void A2DPStreamConfig::setDiscoveredEndpoints(const ZB_AVDTP_DISCOVER_ENTRY* records, uint32_t n) {
    remote_.clear();
    for (uint32_t i = 0; records && i < n; ++i) {
        const auto& r = records[i];
        // Only an idle audio sink can be configured by this side, so sources, other media types
        // and endpoints already in use are left out.
        if (r.mediaType != kMediaTypeAudio || r.tsep != kEndpointSink || r.inUse != 0 || r.seid == kNoEndpoint)
            continue;
        A2DPEndpointRecord entry;
        entry.seid = r.seid;
        entry.endpointType = kEndpointSink;
        remote_.push_back(std::move(entry));
    }
    kLog.debug("Available endpoints: %d", static_cast<int>(remote_.size()));
    // Counts what the sink reported, not what was kept: of 4 records with one in use and one not
    // audio, remote_ holds 2 while this says 4.
    endpointsFound_ = n;
    codecSet_ = 0;
}

// Codec types are gathered as bits across all endpoints. SBC is type 0 and adds no bit, so a sink
// with SBC and AAC gives 0x02, and one with SBC alone gives 0.
void A2DPStreamConfig::storeCapability(const AVDTPServiceCapability& cap, uint32_t seid) {
    if (cap.codecType == kA2DPCodecVendor) {
        // A vendor codec other than AAC-ELD is still stored on its endpoint below but leaves the
        // set as it was.
        if (isCorvexAACELD(cap.codecInfo)) codecSet_ = 0xFF;
    } else {
        codecSet_ |= cap.codecType;
    }
    for (auto& entry : remote_) {
        if (entry.seid != seid) continue;
        // An endpoint holds one codec capability. Clearing first means that parsing the same
        // endpoint again replaces the entry and doesn't add a second.
        entry.capabilities.clear();
        entry.capabilities.push_back(cap);
    }
}

// Fills in endpoints that are already in remote_; for an unknown SEID nothing is stored on an
// endpoint, though its codec still counts in codecSet_. Codec and delay reporting may come in
// either order, since storing the codec replaces only the capability list and not the delay
// reporting mark.
void A2DPStreamConfig::parseRemoteCapabilities(uint32_t n, const AVDTPServiceCapability* capabilities,
                                               uint32_t remoteSEID) {
    kLog.debug("Parsing Audio Codec ID and information for seid %d", static_cast<int>(remoteSEID));
    for (uint32_t i = 0; capabilities && i < n; ++i) {
        const AVDTPServiceCapability& cap = capabilities[i];
        if (cap.category == ZB_AVDTP_CAT_MEDIA_CODEC && cap.mediaType == kMediaTypeAudio) {
            const char* name = remoteCodecName(cap.codecType);
            if (name) storeCapability(cap, remoteSEID);
            else kLog.error("Found unknown Audio Codec ID %d", static_cast<int>(cap.codecType));
            kLog.notice("Audio Codec ID %s for remote SEID %d", name ? name : "Unknown", static_cast<int>(remoteSEID));
        } else if (cap.category == ZB_AVDTP_CAT_DELAY_REPORTING) {
            for (auto& entry : remote_)
                if (entry.seid == remoteSEID) entry.delayReportingSupported = 1;
            kLog.notice("Remote endpoint supports delay reporting (SEID %d)", static_cast<int>(remoteSEID));
        }
    }
}

// Converts the stack's records first, so that both overloads share one set of parsing rules. A
// null array gives an empty list and changes nothing.
void A2DPStreamConfig::parseRemoteCapabilities(uint32_t n, const ZB_AVDTP_CAP* capabilities, uint32_t remoteSEID) {
    std::vector<AVDTPServiceCapability> caps;
    for (uint32_t i = 0; capabilities && i < n; ++i) caps.push_back(AVDTPServiceCapability::fromStack(capabilities[i]));
    parseRemoteCapabilities(static_cast<uint32_t>(caps.size()), caps.data(), remoteSEID);
}

// Marks the endpoint as it hands it out, so repeated calls walk remote_ once in discovery order
// and then return 255. A new discovery starts the walk again.
uint32_t A2DPStreamConfig::nextUntriedEndpoint() {
    for (auto& entry : remote_) {
        if (entry.tried) continue;
        entry.tried = 1;
        return entry.seid;
    }
    return kNoEndpoint;
}

// The first match in discovery order wins, and an endpoint whose capabilities haven't been parsed
// can't match. The pointer goes into remote_, so it's valid only until the next discovery,
// accepted configuration or clear().
const A2DPEndpointRecord* A2DPStreamConfig::findRemoteEndpoint(uint32_t codecType) const {
    for (const auto& entry : remote_) {
        const AVDTPServiceCapability* codec = entry.mediaCodec();
        if (codec && codec->codecType == codecType) return &entry;
    }
    return nullptr;
}

// Candidates are tried from least to most preferred and each later one overwrites the last: SBC,
// then AAC, then AAC-ELD. SBC is the fallback even when the sink has shown no SBC endpoint, so
// callers must still check that findRemoteEndpoint finds one.
uint32_t A2DPStreamConfig::selectPreferredCodec() {
    bool disableAAC = false;
    if (facts_.internalBuild) debugBool("DisableAAC", &disableAAC);
    // An AAC-ELD sink sets every bit of the codec set; AAC is only a
    // candidate when the sink has an AAC endpoint to configure.
    uint32_t codec = kA2DPCodecSBC;
    if (!disableAAC && (codecSet_ & 0x02) && findRemoteEndpoint(kA2DPCodecAAC)) codec = kA2DPCodecAAC;

    // Begins with the platform's answer, which the debug key can override in either direction, but
    // on an internal build only.
    bool eldDisabled = facts_.aacEldDisabled;
    if (facts_.internalBuild) debugBool("DisableAACELD", &eldDisabled);
    if (!eldDisabled && codecSet_ != 0) {
        const A2DPEndpointRecord* vendor = findRemoteEndpoint(kA2DPCodecVendor);
        if (vendor && isCorvexAACELD(vendor->mediaCodec()->codecInfo)) codec = kA2DPCodecAACELD;
    }
    kLog.notice("Selected preferred codec %s (0x%0x) out of %d available endpoints", A2DPCodecLogName(codec),
                codec, static_cast<int>(endpointsFound_));
    return codec;
}

// Where channel_ holds only the general vendor type, looks at the sink's endpoint again to tell
// AAC-ELD apart. This works only while that endpoint is still in remote_.
uint32_t A2DPStreamConfig::codecType() const {
    if (channel_.codecType == kA2DPCodecVendor) {
        const A2DPEndpointRecord* vendor = findRemoteEndpoint(kA2DPCodecVendor);
        if (vendor && isCorvexAACELD(vendor->mediaCodec()->codecInfo)) return kA2DPCodecAACELD;
    }
    return channel_.codecType;
}

// The result is 44100 or 48000, decided in this order: a valid user rate, then the Default48KHz
// setting with its blacklist, then the whitelist. An unsupported user rate, such as 32000, is
// logged and the later rules decide.
uint32_t A2DPStreamConfig::GetPreferredSampleRate(uint32_t codecType) {
    DebugSettings* settings = DebugSettings::instance();
    uint32_t userRate = 0;
    if (settings->getUInt("A2DP", "SampleRate", &userRate)) {
        if (userRate == 48000 || userRate == 44100) {
            kLog.notice("GetPreferredSampleRate: Setting user defined A2DP Sample Rate to %d Hz", userRate);
            return userRate;
        }
        kLog.error("GetPreferredSampleRate: Cannot set user defined A2DP Sample Rate to %d Hz", userRate);
    }
    bool whitelisted = false, blacklisted = false;
    DeviceDatabaseEntry entry;
    // With no device or no database entry both flags stay false, which means 44100 unless
    // Default48KHz is on.
    if (device_ && device_->getDeviceDatabaseEntry(&entry)) {
        blacklisted = entry.quirk23;
        whitelisted = entry.quirk24;
    }
    bool default48 = false;
    if (settings->getBool("A2DP", "Default48KHz", &default48) && default48) {
        kLog.notice("GetPreferredSampleRate: Defaulting to 48 KHz based on defaults write - using blacklist instead of "
                    "whitelist");
        // The blacklist counts for AAC alone; with Default48KHz on, the other codecs get 48000
        // even on a listed device.
        if (codecType == kA2DPCodecAAC && blacklisted) {
            kLog.notice("GetPreferredSampleRate: Reducing sample rate - Device is in 48 KHz blacklist");
            return 44100;
        }
        return 48000;
    }
    if (whitelisted) {
        kLog.notice("GetPreferredSampleRate: Device is in 48 KHz whitelist");
        return 48000;
    }
    kLog.notice("GetPreferredSampleRate: Reducing sample rate - Device is NOT in 48 KHz whitelist");
    return 44100;
}

// Works in a fixed order: rate default, user setting, device database value, sink minimum, sink
// maximum. The maximum comes last, so it wins any conflict. At 44.1 kHz with no overrides and a
// sink range of 2 to 35, the default 53 comes down to 35.
uint32_t A2DPStreamConfig::sbcBitpool(double rate, const std::vector<uint8_t>& sinkInfo, uint32_t custom) {
    const uint32_t byDefault = defaultBitpool(rate);
    uint32_t bitpool = byDefault;
    uint32_t user = 0;
    if (DebugSettings::instance()->getUInt("A2DP", "SBCBitpool", &user)) {
        if (user >= 2 && user <= 250) {
            bitpool = user;
            kLog.notice("Setting user defined SBC Bitpool value to %d", static_cast<int>(user));
        } else {
            kLog.error("Cannot set SBC Bitpool to value specified");
        }
    }
    // Replaces even a valid user setting; the sink's limits below still apply to it.
    if (custom != 0) bitpool = custom;
    const uint32_t sinkMin = CodecInfoByte(sinkInfo, 2);
    // The minimum is judged against the rate's default, not the current choice. At 44.1 kHz a sink
    // minimum of 60 is ignored because it exceeds 53, while a minimum of 40 raises a user setting
    // of 30 to 40.
    if (sinkMin > byDefault) {
        kLog.error("Ignoring sink's SBC Minimum Bitpool Value of %d because it is too high", static_cast<int>(sinkMin));
    } else if (bitpool < sinkMin) {
        bitpool = sinkMin;
        kLog.notice("Increasing SBC Bitpool to %d based on sink's Minimum Bitpool Value", static_cast<int>(bitpool));
    }
    const uint32_t sinkMax = CodecInfoByte(sinkInfo, 3);
    // The lowest usable SBC bitpool is 2. Obeying a maximum of 0 or 1 would leave frames with
    // almost no audio in them.
    if (sinkMax <= 1) {
        kLog.notice("Ignoring sink's SBC Maximum Bitpool Value of %d because it is too low", static_cast<int>(sinkMax));
    } else if (bitpool > sinkMax) {
        bitpool = sinkMax;
        kLog.notice("Reducing SBC Bitpool to %d based on sink's Maximum Bitpool Value", static_cast<int>(bitpool));
    }
    return bitpool;
}

// Copies the local endpoint's codec information, which may still list several choices; the callers
// then narrow it to the chosen rate and, for SBC, channel mode and bitpool.
void A2DPStreamConfig::buildConfigurationRecord(const AVDTPServiceCapability& localCodec, uint32_t codecType) {
    channel_.configuration.clear();
    AVDTPServiceCapability transport;
    transport.category = ZB_AVDTP_CAT_MEDIA_TRANSPORT;
    AVDTPServiceCapability codec;
    codec.category = ZB_AVDTP_CAT_MEDIA_CODEC;
    codec.mediaType = kMediaTypeAudio;
    // AVDTP carries the codec type in one byte, so the wider value used here for AAC-ELD is cut to
    // its low byte.
    codec.codecType = static_cast<uint8_t>(codecType & 0xFF);
    codec.codecInfo = localCodec.codecInfo;
    AVDTPServiceCapability delay;
    delay.category = ZB_AVDTP_CAT_DELAY_REPORTING;
    // The order is relied on: configuredCodec takes the codec from index 1.
    channel_.configuration = {transport, codec, delay};
    channel_.localDelayReporting = 1;
}

// Null until a record has been built. The pointer goes into the vector, so it must not be kept
// past the next rebuild or clear().
AVDTPServiceCapability* A2DPStreamConfig::configuredCodec() {
    return channel_.configuration.size() > 1 ? &channel_.configuration[1] : nullptr;
}

namespace {

void setByte(std::vector<uint8_t>& info, size_t index, uint8_t value) {
    // Short codec information grows with zero bytes, so a write past its end extends it.
    if (index >= info.size()) info.resize(index + 1, 0);
    info[index] = value;
}

// AAC bytes 1 and 2: one sampling frequency and two channels.
void setAACRate(std::vector<uint8_t>& info, double rate) {
    // 44100 gives bytes 0x01 0x04, and any other rate 0x00 0x84. Bit 0x01 of byte 1 is 44.1 kHz,
    // bit 0x80 of byte 2 is 48 kHz and bit 0x04 is two channels.
    setByte(info, 1, rate == 44100 ? 0x01 : 0x00);
    setByte(info, 2, rate == 44100 ? 0x04 : 0x84);
}

} // namespace

// The phone's own proposal, used once the sink's capabilities are parsed. The local endpoint's
// codec isn't compared with the chosen one, so the caller must pass the endpoint for the codec
// that selectPreferredCodec will pick. On false the codec type in channel_ has already changed,
// but the SEIDs and the configuration are still the earlier ones.
bool A2DPStreamConfig::buildConfiguration(const A2DPEndpointRecord* localEndpoint) {
    const uint32_t codec = selectPreferredCodec();
    channel_.codecType = codec;
    // Endpoints store the one-byte AVDTP type, so the wider AAC-ELD value has to be masked before
    // the search.
    const A2DPEndpointRecord* remote = findRemoteEndpoint(codec & 0xFF);
    if (!remote) {
        kLog.error("Invalid stream configuration - no remote config for codec type %d", static_cast<int>(codec));
        return false;
    }
    const AVDTPServiceCapability* localCodec = localEndpoint ? localEndpoint->mediaCodec() : nullptr;
    if (!localCodec) {
        kLog.error("Invalid stream configuration - no local config for codec type %d", static_cast<int>(codec));
        return false;
    }
    channel_.localSEID = localEndpoint->seid;
    channel_.remoteSEID = remote->seid;
    buildConfigurationRecord(*localCodec, codec);
    sampleRate_ = GetPreferredSampleRate(codec);
    std::vector<uint8_t>& info = configuredCodec()->codecInfo;

    // For AAC-ELD the local codec information goes out as copied, and the chosen rate is kept in
    // sampleRate_ only.
    if (codec == kA2DPCodecAACELD) return true;
    if (codec == kA2DPCodecVendor) {
        kLog.notice("Selecting remote Vendor-Specific A2DP SEID %u", remote->seid);
    } else if (codec == kA2DPCodecAAC) {
        setAACRate(info, sampleRate_);
        kLog.notice("Selecting remote AAC SEID %u", remote->seid);
    } else if (codec == kA2DPCodecSBC) {
        const std::vector<uint8_t>& sink = remote->mediaCodec()->codecInfo;
        bitpool_ = sbcBitpool(sampleRate_, sink, 0);
        // The minimum never above the maximum: a sink minimum too high to
        // honour was ignored for the bitpool and must not come back here.
        const uint8_t minimum = std::max(CodecInfoByte(info, 2), CodecInfoByte(sink, 2));
        // With a local minimum of 2, a sink minimum of 60 and a bitpool of 53, the larger minimum
        // is 60 and is cut to 53, so the range sent is 53 to 53 and not an inverted 60 to 53.
        setByte(info, 2, static_cast<uint8_t>(std::min<uint32_t>(minimum, bitpool_)));
        setByte(info, 3, static_cast<uint8_t>(bitpool_));
        // A configuration must name one rate and one channel mode, so the byte is overwritten and
        // the local list of choices is dropped.
        setByte(info, 0, (sampleRate_ == 44100 ? kSBC44100 : kSBC48000) | kSBCJointStereo);
        kLog.notice("Selecting remote SBC SEID %u with bitpool %d", remote->seid, static_cast<int>(bitpool_));
    }
    return true;
}

// The sink's endpoint replaces everything discovered before, and the codec is then chosen as for
// an own proposal. A rejection returns before the stream handle, SEIDs and configuration are
// touched, but remote_ and the codec type have changed by then.
uint8_t A2DPStreamConfig::acceptRemoteConfiguration(uint32_t localSEID, uint32_t remoteSEID, uint32_t streamHandle,
                                                    const AVDTPServiceCapability* capabilities, uint32_t n,
                                                    const A2DPEndpointRecord* localEndpoint) {
    remote_.clear();
    A2DPEndpointRecord entry;
    // Already taken by the sink, so nextUntriedEndpoint must not offer it again.
    entry.tried = 1;
    entry.endpointType = kEndpointSink;
    entry.seid = remoteSEID;
    remote_.push_back(std::move(entry));
    endpointsFound_ = n;
    codecSet_ = 0;
    // Has to follow the push_back above, because parsing stores a codec only on an endpoint that
    // is already listed.
    parseRemoteCapabilities(n, capabilities, remoteSEID);

    const uint32_t codec = selectPreferredCodec();
    channel_.codecType = codec;
    const A2DPEndpointRecord* remote = findRemoteEndpoint(codec & 0xFF);
    if (!remote) {
        kLog.error("Invalid stream configuration - no remote config for codec type %s", A2DPCodecLogName(codec));
        return kA2DPConfigNoCodec;
    }
    const AVDTPServiceCapability* localCodec = localEndpoint ? localEndpoint->mediaCodec() : nullptr;
    if (!localCodec) {
        kLog.error("Invalid stream configuration - no local config for codec type %s", A2DPCodecLogName(codec));
        return kA2DPConfigNoCodec;
    }
    const std::vector<uint8_t> received = remote->mediaCodec()->codecInfo;
    if (codec == kA2DPCodecSBC) {
        const uint8_t local0 = CodecInfoByte(localCodec->codecInfo, 0), remote0 = CodecInfoByte(received, 0);
        // Byte 0 holds sampling rates in its high four bits and channel modes in its low four, and
        // each half needs a bit in common. Local 0x31 with remote 0x21 passes this test and the
        // next; remote 0x81 shares a channel mode but no rate and is refused here.
        if ((local0 & remote0 & 0xF0) == 0) {
            kLog.error("local sampling rate support 0x%02x, does not match remote 0x%02x", local0 & 0xF0,
                       remote0 & 0xF0);
            return kA2DPConfigSBCMismatch;
        }
        if ((local0 & remote0 & 0x0F) == 0) {
            kLog.error("local channel mode support 0x%02x, does not match remote 0x%02x", local0 & 0x0F,
                       remote0 & 0x0F);
            return kA2DPConfigSBCMismatch;
        }
    }
    buildConfigurationRecord(*localCodec, codec);
    setStreamHandle(streamHandle);
    channel_.localSEID = localSEID;
    channel_.remoteSEID = remoteSEID;
    std::vector<uint8_t>& info = configuredCodec()->codecInfo;

    if (codec == kA2DPCodecAACELD) {
        sampleRate_ = GetPreferredSampleRate(kA2DPCodecAACELD);
        kLog.notice("Accepting remote Vendor-Specific Corvex AAC-ELD SEID %u config with sample rate of %2.1f KHz",
                    remoteSEID, kHz(sampleRate_));
    } else if (codec == kA2DPCodecSBC) {
        const uint8_t offered = CodecInfoByte(received, 0);
        const bool has44 = offered & kSBC44100, has48 = offered & kSBC48000;
        // The preference decides only when the sink left both rates open; a single offered rate is
        // binding. Neither bit can be set when the two sides share only a lower SBC rate, and then
        // the default is used and the stream is still accepted.
        if (has44 && has48) sampleRate_ = GetPreferredSampleRate(codec);
        else if (has44) sampleRate_ = 44100;
        else if (has48) sampleRate_ = 48000;
        else {
            kLog.error("SBC set config received without any acceptable sample rate. Using default sample rate instead "
                       "of rejecting");
            sampleRate_ = GetPreferredSampleRate(codec);
        }
        setByte(info, 0, (sampleRate_ == 44100 ? kSBC44100 : kSBC48000) | kSBCJointStereo);
        uint32_t custom = 0;
        DeviceDatabaseEntry dbEntry;
        // A database value of 0 or less means no override. Larger ones stop at 250, the upper
        // limit of the user setting too, so 300 becomes 250 and fits in the byte.
        if (device_ && device_->getDeviceDatabaseEntry(&dbEntry) && dbEntry.customBitpool > 0)
            custom = static_cast<uint32_t>(std::min<int32_t>(dbEntry.customBitpool, 250));
        if (custom != 0) setByte(info, 3, static_cast<uint8_t>(custom));
        // Checked against the limits the sink sent, not the local ones: a database value of 60
        // with a sink maximum of 53 gives 53.
        bitpool_ = sbcBitpool(sampleRate_, received, custom);
        kLog.notice("Accepting remote SBC SEID %u config with bitpool %d and sample rate of %2.1f KHz", remoteSEID,
                    static_cast<int>(bitpool_), kHz(sampleRate_));
    } else if (codec == kA2DPCodecAAC) {
        // The same two bits that setAACRate writes. Received bytes 0x01 0x84 offer both rates, so
        // the preference decides.
        const bool has44 = CodecInfoByte(received, 1) & 0x01, has48 = CodecInfoByte(received, 2) & 0x80;
        if (has44 && has48) sampleRate_ = GetPreferredSampleRate(kA2DPCodecAAC);
        else if (has44) sampleRate_ = 44100;
        else if (has48) sampleRate_ = 48000;
        else {
            kLog.error("AAC-LC set config received without any acceptable sample rate. Using default sample rate "
                       "instead of rejecting");
            sampleRate_ = GetPreferredSampleRate(kA2DPCodecAAC);
        }
        setAACRate(info, sampleRate_);
        kLog.notice("Accepting remote AAC-LC SEID %u config with sample rate of %2.1f KHz\n", remoteSEID,
                    kHz(sampleRate_));
    } else {
        sampleRate_ = GetPreferredSampleRate(codec);
        kLog.error("Accepting remote UNKNOWN A2DP codec %x SEID %u config with sample rate of %2.1f KHz", codec,
                   remoteSEID, kHz(sampleRate_));
    }
    return kA2DPConfigAccepted;
}

// An MTU of 1500 is capped at 1004 and gives 988 bytes. On a platform with reduced packets it
// becomes 679 and gives 663, while an MTU of 672 is below the threshold and gives 656 on both.
void A2DPStreamConfig::setMTU(uint32_t mtu) {
    kLog.debug("Reported MTU = %d", static_cast<int>(mtu));
    uint32_t length = std::min(mtu, kMaxMTU);
    if (length >= 680 && facts_.reducedPacketSize) length = kReducedPacketMTU;
    // An MTU below the RTP header leaves no payload (not a huge one).
    rtpFrameLength_ = length > kRtpOverhead ? length - kRtpOverhead : 0;
    kLog.debug("Setting RTP frame length to %d", static_cast<int>(rtpFrameLength_));
}

// SBC and AAC are worked out only once a configuration record exists. An unknown codec type is
// logged and leaves the earlier figures in place.
void A2DPStreamConfig::configureCodec() {
    const uint32_t codec = channel_.codecType;
    switch (codec) {
    case kA2DPCodecSBC:
        kLog.debug("Found AVDTP_CODEC_SBC codec type 0x%x", codec);
        if (!channel_.configuration.empty()) configureSBC();
        break;
    case kA2DPCodecAAC:
        kLog.debug("Found AVDTP_CODEC_MPEG_AAC codec type 0x%x", codec);
        if (!channel_.configuration.empty()) configureAAC();
        break;
    case kA2DPCodecAACELD:
        kLog.debug("Found AVDTP_CODEC_CORVEX_AACELD codec type 0x%x", codec);
        configureAACELD();
        break;
    case kA2DPCodecVendor: kLog.error("Found unknown AVDTP_CODEC_VENDOR_SPECIFIC codec type 0x%x", codec); break;
    default: kLog.error("Found unknown AVDTP codec type 0x%x", codec); break;
    }
}

void A2DPStreamConfig::configureSBC() {
    const double fs = sampleRate_;
    const uint32_t L = rtpFrameLength_;
    // An SBC frame with 8 subbands, 16 blocks and joint stereo: 4 header bytes, 8 of scale
    // factors, 1 of join flags and 2 per bitpool step. Bitpool 53 gives 119 bytes. The result is
    // at least 13, so the division below never meets zero.
    const uint32_t F = 13 + 2 * bitpool_;
    bytesPerFrame_ = F;
    // A frame covers 128 samples. For 119 bytes at 44.1 kHz this is 327 kbps, with the fraction
    // dropped.
    bitrate_ = static_cast<uint32_t>(fs * 8 * F / 128 / 1000);
    framesPerPacket_ = std::min(L / F, kMaxSBCFramesPerPacket);
    // In microseconds. With 988 bytes 8 frames of 119 fit, so a packet goes out about every 23220
    // µs and the latency estimate of five packets is 116099 µs.
    rtpInterval_ = fs > 0 ? framesPerPacket_ * 1000000.0 * 128 / fs : 0;
    latencyEstimate_ = static_cast<uint32_t>(5 * rtpInterval_);
    kLog.notice("A2DP configured at %2.1f KHz. Codec: SBC, Bitpool: %d (%d kbps). %d frames * %d bytes = %d per RTP "
                "(max=%d) every %.2f ms",
                kHz(fs), static_cast<int>(bitpool_), static_cast<int>(bitrate_), static_cast<int>(framesPerPacket_),
                static_cast<int>(F), static_cast<int>(framesPerPacket_ * F), static_cast<int>(L),
                rtpInterval_ / 1000.0);
}

void A2DPStreamConfig::configureAAC() {
    const double fs = sampleRate_;
    const uint32_t L = rtpFrameLength_;
    // The default in kbps depends on the chipset id; an id of 0, as when there was no controller,
    // gives 244.
    int32_t bitrate = facts_.chipsetId >= 9 && facts_.chipsetId <= 3999 ? 256 : 244;
    kLog.debug("For this platform, the default AAC-LC bitrate is %d", static_cast<int>(bitrate));
    int32_t user = 0;
    if (DebugSettings::instance()->getInt("A2DP", "AACBitrate", &user)) {
        if (user < kMinAACBitrate) {
            kLog.error("Cannot set AAC-LC bitrate lower than %d kbps. Using default bitrate of %d", kMinAACBitrate,
                       static_cast<int>(bitrate));
        } else {
            bitrate = user;
            kLog.notice("Setting user defined AAC-LC bitrate: %d kbps", static_cast<int>(bitrate));
        }
    }
    // Before a configuration is made the rate is 0 and would be divided by below. The earlier
    // figures stay as they are.
    if (fs <= 0) return;
    // Bytes for one frame of 1024 samples at the full bitrate, rounded up: 256 kbps at 44.1 kHz
    // gives 744.
    uint32_t F = static_cast<uint32_t>(std::ceil(bitrate * 1000.0 * 1024 / fs / 8));
    uint32_t kbps = static_cast<uint32_t>(bitrate);
    // A frame and its 12 extra bytes must fit in one packet. With 663 bytes, 744 + 12 is too much,
    // so the frame shrinks to 651 and the bitrate is recomputed as 224 kbps.
    if (L < 12 + F) {
        F = L > 12 ? L - 12 : 0;
        kbps = static_cast<uint32_t>(fs * 8 * F / 1024 / 1000);
    }
    // AAC goes one frame to a packet. If the packet has no room for audio this is 0, and the
    // interval and latency become 0 with it.
    framesPerPacket_ = L >= F + 12 && F > 0 ? 1 : 0;
    bytesPerFrame_ = F;
    bitrate_ = kbps;
    rtpInterval_ = framesPerPacket_ * 1000000.0 * 1024 / fs;
    latencyEstimate_ = static_cast<uint32_t>(6 * rtpInterval_);
    kLog.notice("A2DP configured at %2.1f KHz. Codec: AAC-LC, VBR max: %d kbps. %d frames * (%d+%d) bytes = %d per "
                "RTP (max=%d) every %.2f ms",
                kHz(fs), static_cast<int>(kbps), static_cast<int>(framesPerPacket_), 12, static_cast<int>(F),
                static_cast<int>(framesPerPacket_ == 1 ? F + 12 : 0), static_cast<int>(L), rtpInterval_ / 1000.0);
}

void A2DPStreamConfig::configureAACELD() {
    const double fs = sampleRate_;
    const uint32_t L = rtpFrameLength_;
    int32_t bitrate = 256;
    int32_t user = 0;
    if (DebugSettings::instance()->getInt("A2DP", "AACELDBitrate", &user)) {
        if (user < kMinAACBitrate) {
            kLog.error("Cannot set AAC-ELD bitrate lower than %d kbps. Using default bitrate of %d", kMinAACBitrate,
                       static_cast<int>(bitrate));
        } else {
            bitrate = user;
            kLog.debug("Setting user defined AAC-ELD bitrate: %d kbps", static_cast<int>(bitrate));
        }
    }
    // Shortens the field itself while the sums below go on using L, the value from before. setMTU
    // therefore has to set the length afresh before each run, or a further 2 bytes would come off.
    rtpFrameLength_ = L > 2 ? L - 2 : 0;
    if (fs <= 0) return;
    // An AAC-ELD frame here is 480 samples: 256 kbps at 48 kHz gives 320 bytes.
    uint32_t F = static_cast<uint32_t>(std::ceil(bitrate * 480000.0 / fs / 8));
    uint32_t kbps = static_cast<uint32_t>(bitrate);
    // If not even one frame fits, the frame and bitrate shrink to the packet. A length of 200 at
    // 48 kHz gives 196 bytes and 156 kbps.
    if (L < 4 + F) {
        F = L > 4 ? L - 4 : 0;
        kbps = static_cast<uint32_t>(fs * 8 * F / 480 / 1000);
    }
    // With 988 bytes, 986 / 320 gives 3 frames, so the interval is 30000 µs and the latency
    // estimate 150000 µs. The test for zero prevents a division by zero when the packet has no
    // room.
    framesPerPacket_ = F > 0 ? std::min((L > 2 ? L - 2 : 0) / F, kMaxAACELDFramesPerPacket) : 0;
    bytesPerFrame_ = F;
    bitrate_ = kbps;
    rtpInterval_ = framesPerPacket_ * 1000000.0 * 480 / fs;
    latencyEstimate_ = static_cast<uint32_t>(5 * rtpInterval_);
    kLog.notice("A2DP configured at %2.1f KHz. Codec: AAC-ELD, VBR max: %d kbps. %d frames * (%d+%d) bytes = %d per "
                "RTP (max=%d) every %.2f ms",
                kHz(fs), static_cast<int>(kbps), static_cast<int>(framesPerPacket_), 2, static_cast<int>(F),
                static_cast<int>(framesPerPacket_ * (F + 2)), static_cast<int>(rtpFrameLength_),
                rtpInterval_ / 1000.0);
}

// In microseconds. The sink's own delay report is preferred; without one the answer is the
// estimate, which is 0 until configureCodec has run.
uint32_t A2DPStreamConfig::latency() const {
    if (delayReportLatency_ != 0) {
        kLog.notice("A2DP Latency = %d ms (DelayReport) using delay report from accessory",
                    static_cast<int>(delayReportLatency_ / 1000));
        return delayReportLatency_;
    }
    kLog.notice("A2DP Latency = %d ms (estimate) calculated based on RTP packet interval",
                static_cast<int>(latencyEstimate_ / 1000));
    return latencyEstimate_;
}

// Passing 0 withdraws the report, and latency() returns to the estimate.
void A2DPStreamConfig::setDelayReportLatency(uint32_t micros) {
    kLog.debug("Setting stream config delay report latency for %d", static_cast<int>(micros));
    delayReportLatency_ = micros;
}

void A2DPStreamConfig::setAbsoluteVolumeSupported(bool supported) {
    kLog.debug("Setting absolute volume support to %s", supported ? "supported" : "not supported");
    absoluteVolume_ = supported ? 1 : 0;
}

void A2DPStreamConfig::setStreamHandle(uint32_t handle) {
    kLog.notice("Set stream handle %d for a2dpHandle %d", static_cast<int>(handle), static_cast<int>(a2dpHandle_));
    streamHandle_ = handle;
}

// Returns the live record, not a copy. The next configuration or clear() changes it, so a caller
// must copy what it needs beyond the owner's lock.
const A2DPStreamConfig::ChannelInfo& A2DPStreamConfig::channelInfo() const {
    kLog.notice("Getting current channel info for a2dpHandle %d", static_cast<int>(a2dpHandle_));
    return channel_;
}

// Sorts by the exact text of the type name, so a name changed elsewhere would fall through to
// unknown without an error. A null device gives an empty name and is unknown too.
uint32_t A2DPStreamConfig::classifyDevice() const {
    const std::string name = device_ ? DeviceTypeName(device_->getDeviceType()) : "";
    if (name == "BT_DEVICE_TYPE_HEADSET" || name == "BT_DEVICE_TYPE_MICROPHONE" ||
        name == "BT_DEVICE_TYPE_HEADPHONES") {
        kLog.notice("Device type is headset");
        return kA2DPCategoryHeadset;
    }
    if (name == "BT_DEVICE_TYPE_SPEAKER" || name == "BT_DEVICE_TYPE_PORTABLE_AUDIO" ||
        name == "BT_DEVICE_TYPE_HIFI_STEREO") {
        kLog.notice("Device type is speaker");
        return kA2DPCategorySpeaker;
    }
    if (name == "BT_DEVICE_TYPE_HANDSFREE" || name == "BT_DEVICE_TYPE_CAR_STEREO") {
        kLog.notice("Device type is carkit");
        return kA2DPCategoryCarkit;
    }
    kLog.notice("Device type is unknown");
    return kA2DPCategoryUnknown;
}

} // namespace kelp
