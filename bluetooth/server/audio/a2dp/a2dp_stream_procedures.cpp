// The AVDTP procedures of one sink once its signalling channel is up:
// discovery and capabilities, the configuration either way, open, start,
// suspend, close, abort, reconfigure, security control and delay reports,
// with the stream state machine that ties them together.
#include <algorithm>
#include <cstring>

#include "bluetooth/server/audio/a2dp/a2dp_client.h"
#include "bluetooth/server/audio/a2dp/a2dp_device_database.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/services/avrcp_profile.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");

// The refusal codes this side sends. handleSetConfigInd answers with kErrSepInUse when a second
// configuration arrives for an open, streaming or suspending stream, and with
// kErrUnsupportedConfiguration when the proposed one cannot be taken. handleReconfigureInd answers
// with kErrNotSupportedCommand.
constexpr uint8_t kErrSepInUse = 0x13;
constexpr uint8_t kErrUnsupportedConfiguration = 0x29;
constexpr uint8_t kErrNotSupportedCommand = 0x19;
// The lowest AVDTP version that is asked with Get All Capabilities. A sink at 0x0102 gets the
// plain Get Capabilities request, one at 0x0103 or above the full one.
constexpr uint16_t kAvdtpGetAllCapsVersion = 0x0103;

// A null device gives the word "null", so the handlers can log a device before they have checked
// that it exists.
std::string text(Device* device) { return device ? BDAddrToString(device->getAddress().data()) : "null"; }

// The clock, sampling-speed and latency properties a published device and a
// reconfigured one both take from the stream's configuration.
void applyClockAndLatency(A2DPAudioDevice* audio, A2DPStreamConfig* config) {
    audio->setDynamicClock(true);
    audio->setSamplingSpeed(config->samplingSpeedEnabled != 0);
    audio->setSamplingSpeedParams(0, 1.0f);
    audio->setDynamicLatencySupported(config->dynamicLatencySupported != 0);
    // With dynamic latency the device also gets the configuration's latency in microseconds, and
    // aggregation is switched off. That last step changes the configuration and not the audio
    // device, so calling this function has an effect beyond the device passed in.
    if (config->dynamicLatencySupported) {
        audio->setDynamicLatencyDelayMicroSec(int32_t(config->latency()));
        config->aggregationOn = 0;
    }
}

} // namespace

// ---- 1. Discovery and capabilities ---------------------------------------------------------

void A2DPClient::requestCapabilities(uint16_t a2dpHandle, uint8_t seid, bool all) {
    ZB_STATUS status;
    {
        // The stack lock covers the AVDTP call and is released before any logging. Callers already
        // hold mutex_, so the order in this file is mutex_ first and the stack lock inside it.
        // Code that nests them the other way round could deadlock. The answer arrives later in
        // handleGetCapsCfm.
        StackLockGuard lock;
        uint8_t label = 0;
        status = all ? AVDTP_GetAllCaps(a2dpHandle, seid, &label) : AVDTP_GetCap(a2dpHandle, seid, &label);
    }
    if (status != ZB_OK) {
        if (all) kLog.error("Failed to get all capabilities with result %{bluetooth:ZB_STATUS}u", status);
        else kLog.error("Failed to get capabilities with result %{bluetooth:ZB_STATUS}u", status);
    }
}

// Stores the sink's endpoints and starts a walk over them: one capability request goes out here,
// and handleGetCapsCfm sends the next one after each answer until no untried endpoint is left. A
// failed discovery, or a list without a usable endpoint, disconnects the sink.
void A2DPClient::handleDiscoverCfm(uint16_t a2dpHandle, const std::vector<ZB_AVDTP_DISCOVER_ENTRY>& endpoints,
                                   uint8_t result) {
    MutexGuard guard(mutex_);
    Device* device = deviceForHandle(a2dpHandle);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (result != 0 || config == nullptr) {
        kLog.error("Received endpoint discovery failure with result %d on device %{private}s", int(result),
                   text(device).c_str());
        disconnectHandle(a2dpHandle);
        return;
    }
    kLog.notice("Endpoint discovery succeeded - found %d stream endpoint(s) for device %{private}s",
                int(endpoints.size()), text(device).c_str());
    for (size_t i = 0; i < endpoints.size(); ++i) {
        const auto& e = endpoints[i];
        kLog.notice("Endpoint[%d]: mediaType = %d, endpointType = %d, seid = %d, inUse = %d", int(i),
                    int(e.mediaType), int(e.tsep), int(e.seid), int(e.inUse));
    }
    if (endpoints.empty()) return;
    kLog.notice("Saving discovered peer endpoints for a2dp handle %d", int(a2dpHandle));
    config->setDiscoveredEndpoints(endpoints.data(), uint32_t(endpoints.size()));
    const uint32_t next = config->nextUntriedEndpoint();
    // 255 is nextUntriedEndpoint's mark for "none left". Reaching it here, before a single request
    // has gone out, means the sink has nothing to stream to, hence the disconnect. In
    // handleGetCapsCfm the same value is the normal end of the walk.
    if (next == 255) {
        kLog.error("Couldn't find any valid stream endpoint IDs for device %{private}s - disconnecting",
                   text(device).c_str());
        disconnectHandle(a2dpHandle);
        return;
    }
    kLog.notice("Querying stream capabilities of endpoint %u on device %{private}s", next, text(device).c_str());
    // The version test decides the request type for the whole walk, because handleGetCapsCfm
    // passes its own all flag on to the following request.
    requestCapabilities(a2dpHandle, uint8_t(next), config->avdtpVersion() >= kAvdtpGetAllCapsVersion);
}

void A2DPClient::handleGetCapsCfm(uint16_t a2dpHandle, uint8_t seid, const A2DPCapabilityCopy& caps, uint8_t result,
                                  bool all) {
    // mutex_ has to be recursive: SelectStreamConfig, called further down, takes it again while
    // this handler still holds it. A plain mutex would deadlock here and in the other methods that
    // call one another under the lock.
    MutexGuard guard(mutex_);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (result != 0 || config == nullptr) {
        if (all)
            kLog.error("Received get all capability failure with error %d for stream endpoint ID %u on a2dn handle "
                       "%d - disconnecting",
                       int(result), unsigned(seid), int(a2dpHandle));
        else
            kLog.error("Received get capability failure with error %d for stream endpoint ID %u on a2dp handle %d - "
                       "disconnecting",
                       int(result), unsigned(seid), int(a2dpHandle));
        disconnectHandle(a2dpHandle);
        return;
    }
    if (all) {
        kLog.notice("GetAllCapsCfm: Successfully retrieved capabilities for stream endpoint %u on a2dp handle %d",
                    unsigned(seid), int(a2dpHandle));
    } else {
        kLog.notice("GetCapsCfm: Successfully retrieved capabilities for stream endpoint %u on a2dp handle %d, "
                    "stream state 0x%d",
                    unsigned(seid), int(a2dpHandle), int(config->streamState));
        // A plain answer counts only while the stream is being set up.
        if (config->streamState != kStreamConnecting) return;
    }
    // The answer is merged into the configuration before the next endpoint is chosen, so that by
    // the time the walk ends and SelectStreamConfig runs, the last endpoint's capabilities are
    // there to choose from as well.
    config->parseRemoteCapabilities(uint32_t(caps.caps.size()), caps.caps.data(), seid);
    const uint32_t next = config->nextUntriedEndpoint();
    if (next == 255) {
        SelectStreamConfig(a2dpHandle);
        return;
    }
    if (all) kLog.notice("Querying stream capabilities of endpoint %u on a2dp handle %d", next, int(a2dpHandle));
    else kLog.notice("Querying stream capabilities of endpoint %u on a2dpHandle %d", next, int(a2dpHandle));
    requestCapabilities(a2dpHandle, uint8_t(next), all);
}

// ---- 2. The phone's configuration ----------------------------------------------------------

void A2DPClient::stackConfiguration(const A2DPStreamConfig::ChannelInfo& channel, bool remoteDelay,
                                    A2DPCapabilityCopy* out) {
    // The stack's records over the configuration's bytes.
    out->caps.clear();
    // One buffer per capability, at the same index as its source; the slots of capabilities other
    // than the media codec stay empty. The records in out->caps point into these buffers, so out
    // has to stay alive and unchanged until the stack call that reads the records has returned.
    out->data.assign(channel.configuration.size(), {});
    for (size_t i = 0; i < channel.configuration.size(); ++i) {
        const AVDTPServiceCapability& c = channel.configuration[i];
        ZB_AVDTP_CAP cap{c.category, 0, 0, 0, nullptr};
        if (c.category == ZB_AVDTP_CAT_MEDIA_CODEC) {
            out->data[i] = c.codecInfo;
            // The media type belongs in the upper four bits of the byte: type 1 becomes 0x10. A
            // type above 15 would lose its high bits in the cast.
            cap.first = uint8_t(c.mediaType << 4);
            cap.second = c.codecType;
            cap.third = uint8_t(out->data[i].size());
            cap.data = out->data[i].data();
        }
        out->caps.push_back(cap);
    }
    // A sink without delay reporting is not offered it.
    if (channel.localDelayReporting && !remoteDelay && !out->caps.empty() &&
        out->caps.back().category == ZB_AVDTP_CAT_DELAY_REPORTING)
        out->caps.pop_back();
}

// Finds the local endpoint for the codec and lets the configuration build itself against it. Just
// the low byte of codec takes part in the lookup, so 0x0102 would search for codec 2. The caller
// gets false when the build fails or no local endpoint matches.
bool A2DPClient::buildPreferredConfiguration(A2DPStreamConfig* config, uint32_t codec,
                                             const A2DPEndpointRecord** local) {
    *local = endpoints_.findByCodec(codec & 0xFF);
    return config->buildConfiguration(*local) && *local != nullptr;
}

// Chooses a codec, builds the configuration and proposes it to the sink. Reached at the end of the
// capability walk and from ConnectMediaStream for an idle stream. It returns 1 when there is no
// configuration, the stream state does not allow it, or nothing compatible was found. 0 means the
// proposal was handed to the stack; the sink's verdict comes later in handleSetConfigCfm.
int A2DPClient::SelectStreamConfig(uint16_t a2dpHandle) {
    MutexGuard guard(mutex_);
    kLog.notice("SelectStreamConfig for a2dpHandle %d", int(a2dpHandle));
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    Device* device = deviceForHandle(a2dpHandle);
    if (config == nullptr) return 1;
    const uint32_t codec = config->selectPreferredCodec();
    const A2DPEndpointRecord* local = nullptr;
    const bool built = buildPreferredConfiguration(config, codec, &local);
    // Past the connecting state a configuration has already been agreed, and proposing another
    // would collide with it. This case leaves the link up, while an incompatible sink is
    // disconnected just below.
    if (config->streamState != kStreamIdle && config->streamState != kStreamConnecting) {
        kLog.error("Invalid stream state %d, cannot select stream config unless in CONNECTING or INVALID state",
                   int(config->streamState));
        return 1;
    }
    if (!built) {
        kLog.error("Failed to find compatible stream configuration for device %{private}s - disconnecting",
                   text(device).c_str());
        disconnectHandle(a2dpHandle);
        return 1;
    }
    const auto& channel = config->channelInfo();
    const A2DPEndpointRecord* remote = config->findRemoteEndpoint(codec & 0xFF);
    // A sink with no remote endpoint for the codec counts as one without delay reporting.
    // stackConfiguration then leaves the delay reporting entry off the proposal when it is the
    // last one.
    const uint8_t remoteDelay = remote ? remote->delayReportingSupported : 0;
    kLog.notice("Setting stream configuration for local SEID %u and remote SEID %u on device %{private}s, remote "
                "delay reporting %d, local delay reporting %d",
                channel.localSEID, channel.remoteSEID, text(device).c_str(), int(remoteDelay),
                int(channel.localDelayReporting));
    // This local owns the codec bytes that the records in caps point to, so it must outlive the
    // AVDTP_SetConfig call below.
    A2DPCapabilityCopy configuration;
    stackConfiguration(channel, remoteDelay != 0, &configuration);
    std::vector<ZB_AVDTP_CAP>& caps = configuration.caps;
    uint16_t streamHandle = 0;
    ZB_STATUS status;
    {
        StackLockGuard lock;
        uint8_t label = 0;
        status = AVDTP_SetConfig(a2dpHandle, uint8_t(channel.remoteSEID), uint8_t(channel.localSEID), caps.data(),
                                 uint8_t(caps.size()), &label, &streamHandle);
    }
    if (status != ZB_OK) {
        kLog.error("Failed to set stream configuration with result %{bluetooth:ZB_STATUS}u", status);
        return 0;
    }
    kLog.notice("SelectStreamConfig setting a2dp stream handle to %d for device %{private}s", int(streamHandle),
                text(device).c_str());
    // The confirmations that follow carry the stream handle and not the a2dpHandle, so it has to
    // be stored before mutex_ is released. handleSetConfigCfm takes the same mutex and cannot look
    // for the handle before it is in place.
    config->setStreamHandle(streamHandle);
    return 0;
}

// A configuration's confirmation: false (the sink disconnected) when it
// failed.
bool A2DPClient::configurationConfirmed(uint16_t streamHandle, uint8_t result, const char* what,
                                        const char* failedWhat, uint16_t* a2dpHandle, Device** device) {
    *a2dpHandle = handleForStream(streamHandle);
    *device = *a2dpHandle ? deviceForHandle(*a2dpHandle) : nullptr;
    // Success is reported even when the stream handle belongs to no known sink, with *a2dpHandle
    // at 0 and *device null. A caller that needs the sink must test for that itself, as
    // handleSetConfigCfm does.
    if (result == 0) {
        kLog.notice("Received %s success from device %{private}s", what, text(*device).c_str());
        return true;
    }
    kLog.error("Received %s failure with result %u on device %{private}s", failedWhat, unsigned(result),
               text(*device).c_str());
    // A handle of 0 means that no sink was found for the stream, so there is nothing to
    // disconnect.
    if (*a2dpHandle) disconnectHandle(*a2dpHandle);
    return false;
}

// Sends the open request; the result comes back in handleOpenCfm, which sets the stream state. A
// refusal by the stack is logged and changes no state here.
void A2DPClient::openStream(uint16_t streamHandle) {
    ZB_STATUS status;
    {
        StackLockGuard lock;
        uint8_t label = 0;
        status = AVDTP_Open(streamHandle, &label);
    }
    if (status != ZB_OK) kLog.error("Failed to open stream with result %{bluetooth:ZB_STATUS}u", status);
}

void A2DPClient::handleSetConfigCfm(uint16_t streamHandle, uint8_t result) {
    MutexGuard guard(mutex_);
    uint16_t a2dpHandle = 0;
    Device* device = nullptr;
    if (!configurationConfirmed(streamHandle, result, "set stream configuration", "set stream configuration",
                                &a2dpHandle, &device)) return;
    // This can happen when the sink's own configuration was accepted while ours was still waiting:
    // handleSetConfigInd replaces the stored stream handle, and the confirmation for the earlier
    // one finds no owner. Opening that stream would work against the newer configuration.
    if (a2dpHandle == 0) {
        kLog.notice("Set stream configuration returned an unknown stream handle %d, stream handle was likely "
                    "reconfigured. Not moving to open AVDTP",
                    int(streamHandle));
        return;
    }
    kLog.notice("Attempting to open streaming channel to device %{private}s on handle %d", text(device).c_str(),
                int(streamHandle));
    openStream(streamHandle);
}

void A2DPClient::handleGetConfigCfm(uint16_t streamHandle, uint8_t result) {
    MutexGuard guard(mutex_);
    uint16_t a2dpHandle = 0;
    Device* device = nullptr;
    if (!configurationConfirmed(streamHandle, result, "get stream configuration", "get configuration",
                                &a2dpHandle, &device)) return;
    // Going on to open is left to the side that began the procedure. When localInitiated_ is not 1
    // nothing is sent from here; an open that comes from the sink is served by handleOpenInd.
    if (localInitiated_ != 1) return;
    kLog.notice("Attempting to open streaming channel to device %{private}s", text(device).c_str());
    openStream(streamHandle);
}

// ---- 3. The sink's configuration -----------------------------------------------------------

void A2DPClient::handleSetConfigInd(uint8_t label, uint16_t a2dpHandle, uint8_t localSeid, uint8_t remoteSeid,
                                    uint16_t streamHandle, const A2DPCapabilityCopy& caps) {
    MutexGuard guard(mutex_);
    // The count test comes first because operator[] on a map inserts an entry for a key it does
    // not have. Without it, a late indication for a sink that has left would add a null device to
    // handleToDevice_.
    Device* device = handleToDevice_.count(a2dpHandle) ? handleToDevice_[a2dpHandle] : nullptr;
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (device == nullptr || config == nullptr) {
        kLog.error("Device has gone away, skipping setting config");
        return;
    }
    // An earlier stream handle does not by itself refuse the sink. An open, streaming or
    // suspending stream is protected with kErrSepInUse; in other states, such as configured or
    // idle, the sink's choice wins and its handle replaces ours below.
    if (config->streamHandle() != 0) {
        const uint32_t state = config->streamState;
        if (state == kStreamOpen || state == kStreamStreaming || state == kStreamWait4SuspendCfm) {
            kLog.notice("Rejecting incoming set config from device %{private}s", text(device).c_str());
            StackLockGuard lock;
            AVDTP_SetConfigRsp(streamHandle, label, 0, kErrSepInUse);
            return;
        }
        kLog.notice("SetConfigInd, there already exists stream handle %d for device %{private}s, but accepting since "
                    "we are not in streaming state",
                    int(config->streamHandle()), text(device).c_str());
    }
    kLog.notice("SetConfigInd setting a2dp stream handle to %d for device %{private}s", int(streamHandle),
                text(device).c_str());
    // Stored before the proposal is judged, so from here on the configuration refers to the sink's
    // stream and no longer to one this side may have begun.
    config->setStreamHandle(streamHandle);
    kLog.notice("Received set stream configuration request for local SEID %u and remote SEID %u from a2dpHandle %d, "
                "stream handle %d",
                unsigned(localSeid), unsigned(remoteSeid), int(a2dpHandle), int(streamHandle));
    const std::vector<AVDTPServiceCapability> values = caps.values();
    const A2DPEndpointRecord* local = endpoints_.findBySEID(localSeid);
    // Zero means accept and any other value means refuse. An unknown local SEID is given 1 without
    // consulting the configuration, because acceptRemoteConfiguration is meant to compare against
    // a local endpoint record. The verdict's value does not reach the sink: each refusal goes out
    // as kErrUnsupportedConfiguration.
    const uint8_t verdict = local == nullptr ? uint8_t(1)
                                             : config->acceptRemoteConfiguration(localSeid, remoteSeid, streamHandle,
                                                                                 values.data(), uint32_t(values.size()),
                                                                                 local);
    if (verdict != 0) {
        kLog.error("Rejecting the suggested stream configuration from a2dpHandle %d as we were unable to select it",
                   int(a2dpHandle));
        ZB_STATUS status;
        {
            StackLockGuard lock;
            status = AVDTP_SetConfigRsp(streamHandle, label, 0, kErrUnsupportedConfiguration);
        }
        if (status != ZB_OK) kLog.error("Failed to reject stream configuration with result %{bluetooth:ZB_STATUS}u", status);
        return;
    }
    ZB_STATUS status;
    {
        StackLockGuard lock;
        status = AVDTP_SetConfigRsp(streamHandle, label, 0, 0);
    }
    // When the acceptance cannot be sent, the stream state stays as it was. Marking it configured
    // would suggest an agreement that the sink has not heard of.
    if (status != ZB_OK) {
        kLog.error("Failed to accept stream configuration with result %{bluetooth:ZB_STATUS}u", status);
        return;
    }
    const auto& channel = config->channelInfo();
    const A2DPEndpointRecord* remote = config->findRemoteEndpoint(channel.codecType & 0xFF);
    kLog.notice("Approved and configured incoming stream configuration for local SEID %d and remote SEID %d on "
                "device %{private}s, remote delay reporting %d, local delay reporting %d",
                int(localSeid), int(remoteSeid), text(device).c_str(), remote ? int(remote->delayReportingSupported) : 0,
                int(channel.localDelayReporting));
    // The sink made this configuration, so no open request is sent from here. Its own open command
    // arrives in handleOpenInd, which moves the state on to open.
    config->streamState = kStreamConfigured;
}

// ---- 4. Opening ----------------------------------------------------------------------------

void A2DPClient::handleOpenInd(uint8_t label, uint16_t streamHandle) {
    MutexGuard guard(mutex_);
    const uint16_t a2dpHandle = handleForStream(streamHandle);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    kLog.notice("Received open streaming channel request from device %{private}s",
                text(a2dpHandle ? deviceForHandle(a2dpHandle) : nullptr).c_str());
    ZB_STATUS status;
    {
        // The command is accepted even if no configuration is found for the stream; in that case
        // there is just no state to update. With one, the state becomes open after the response
        // has gone out without error.
        StackLockGuard lock;
        status = AVDTP_OpenRsp(label, streamHandle, 0);
    }
    if (status != ZB_OK) {
        kLog.error("Failed to accept stream open command with result %{bluetooth:ZB_STATUS}u", status);
        return;
    }
    if (config) config->streamState = kStreamOpen;
}

// Completes an open that this side asked for. The order matters: failures and a pending disconnect
// are dealt with first, then the state becomes open, and the audio device is configured last with
// the MTU that the stack reported.
void A2DPClient::handleOpenCfm(uint16_t streamHandle, uint16_t mtu, uint8_t result) {
    MutexGuard guard(mutex_);
    const uint16_t a2dpHandle = handleForStream(streamHandle);
    Device* device = a2dpHandle ? deviceForHandle(a2dpHandle) : nullptr;
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (result != 0 || device == nullptr || config == nullptr) {
        kLog.error("Failed to open streaming channel failure with result %u on device %{private}s", unsigned(result),
                   text(device).c_str());
        if (a2dpHandle) disconnectHandle(a2dpHandle);
        return;
    }
    kLog.notice("Successfully opened streaming channel to device %{private}s", text(device).c_str());
    // A disconnect can be decided while the open is still in flight, for example by
    // handleAbortInd. This test has to come before the state is set to open, which would wipe out
    // the mark and publish a device that is about to go.
    if (config->streamState == kStreamDisconnect) {
        kLog.notice("A disconnection is pending for device %{private}s -- disconnecting", text(device).c_str());
        disconnectHandle(a2dpHandle);
        return;
    }
    config->streamState = kStreamOpen;
    // Decided before configureAudioDevice, since applyClockAndLatency reads the configuration's
    // dynamic latency setting while the device is being published.
    decideDynamicLatency(a2dpHandle, false);
    configureAudioDevice(a2dpHandle, mtu, device);
}

void A2DPClient::configureAudioDevice(uint16_t a2dpHandle, uint32_t mtu, Device* device) {
    MutexGuard guard(mutex_);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
    if (config == nullptr || audio == nullptr) return;
    // The MTU goes in before configureCodec and before the packet values are read, so that what
    // reaches the audio device belongs to this channel and not to an earlier one.
    config->setMTU(mtu);
    kLog.notice("Configuring A2DP audio device %{private}s MTU=%u, RTP_len=%u", text(device).c_str(), mtu,
                config->rtpFrameLength());
    config->configureCodec();
    // publishAudioDevice returns 311 when the device was already published, 0 when it has just
    // been published with the full set of properties, and 1 when something it needs is missing.
    // Only 311 calls for the update below, which refreshes the media route and the stream's values
    // and leaves name, address, codec and volume alone.
    if (publishAudioDevice(a2dpHandle, device) != 311) return;
    kLog.notice("A2DP audio device already exists, since mtu size changed, need to reconfigure the audio device");
    setMediaRoute(a2dpHandle, uint16_t(config->streamHandle()), device->getAddress());
    audio->setRtpInterval(int32_t(config->rtpIntervalMicros()));
    audio->setBitpool(int32_t(config->bitpool()));
    audio->setFrameCount(int32_t(config->framesPerPacket()));
    audio->setFrameLen(int32_t(config->bytesPerFrame()));
    applyClockAndLatency(audio, config);
}

// Fills in the audio device from the configuration, the Bluetooth device and the accessory, then
// publishes it. A device that is already out is left untouched and reported with 311, which
// configureAudioDevice takes as the sign to update it instead.
int A2DPClient::publishAudioDevice(uint16_t a2dpHandle, Device* device) {
    MutexGuard guard(mutex_);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
    if (config == nullptr || audio == nullptr || device == nullptr) return 1;
    const std::string address = text(device);
    kLog.notice("Publishing audio device %s on a2dpHandle %d", address.c_str(), int(a2dpHandle));
    if (audio->isPublished()) {
        kLog.notice("Audio device %s on a2dpHandle %d is already published", address.c_str(), int(a2dpHandle));
        return 311;
    }
    A2DPAudioStreamInfo info;
    info.a2dpHandle = a2dpHandle;
    info.codecType = config->codecType();
    info.bytesPerCodecFrame = config->bytesPerFrame();
    info.rtpPacketIntervalMicros = config->rtpIntervalMicros();
    audio->setStreamInfo(info);
    audio->setDeviceUID(address);
    audio->setName(device->getName());
    audio->setDeviceAddress(address);
    audio->setCodec(int32_t(config->codecType()));
    float volume = 0;
    // Whether a volume can be read also decides if the volume is treated as absolute, both in the
    // configuration and on the audio device. Without one, the scalar is not set at all, so the 0
    // that volume starts with is never applied.
    const bool hasVolume = AVRCPProfile::instance()->getAbsoluteVolume(device, &volume);
    if (hasVolume) {
        kLog.notice("Setting audio device volume to %f", double(volume));
        audio->setVolumeScalar(volume);
    }
    config->setAbsoluteVolumeSupported(hasVolume);
    audio->setVolumeIsAbsolute(hasVolume);
    audio->setBitpool(int32_t(config->bitpool()));
    audio->setSampleRate(config->sampleRate());
    audio->setFrameCount(int32_t(config->framesPerPacket()));
    audio->setFrameLen(int32_t(config->bytesPerFrame()));
    audio->setRtpInterval(int32_t(config->rtpIntervalMicros()));
    kLog.notice("Setting audio device latency to %d", int(config->latency()));
    audio->setLatency(int32_t(config->latency()));
    audio->setCategory(int32_t(config->classifyDevice()));
    applyClockAndLatency(audio, config);
    setAccessoryProperties(audio, device);
    // Published after the properties are set, so that the device does not appear with half of its
    // values. A property added later belongs above this line.
    audio->publish();
    setMediaRoute(a2dpHandle, uint16_t(config->streamHandle()), device->getAddress());
    return 0;
}

void A2DPClient::setAccessoryProperties(A2DPAudioDevice* audio, Device* device) {
    A2DPAccessoryCommands* accessory = GetA2DPAccessoryCommands();
    // True just when accessory control exists, so the in-ear block below can use accessory without
    // another null check. Keep the two conditions joined if this line changes.
    const bool inEar = accessory && accessory->isInEarDetectionSupported(device);
    const bool maker = device->isFeatureSupported(kDeviceFeatureMakerAccessory);
    audio->setInEarDetection(inEar);
    audio->setIsCorvexAudioDevice(maker);
    bool inEarEnabled = false;
    if (inEar) {
        inEarEnabled = accessory->isInEarDetectionEnabled(device);
        audio->setInEarEnabled(inEarEnabled);
        audio->setInEarStatusPrimary(accessory->primaryInEarStatus(device));
        audio->setInEarStatusSecondary(accessory->secondaryInEarStatus(device));
        audio->setPrimaryBudSide(accessory->primaryBudSide(device));
        audio->setFixedMicRole(int32_t(device->getMicMode()));
    }
    // Without accessory control the stream state is unknown (3).
    if (maker) audio->setRemoteStreamState(accessory ? accessory->remoteStreamState(device) : 3);
    // A bit mask: feature 16 contributes 1 and feature 17 contributes 2, so a device with both
    // gets 3. With a mask of 0 the current listening mode is not read or set.
    const int32_t listenModes = (device->isFeatureSupported(16) ? 1 : 0) | (device->isFeatureSupported(17) ? 2 : 0);
    audio->setListenModeSupported(listenModes);
    if (listenModes != 0) audio->setListenMode(int32_t(device->getListeningMode()));
    kLog.notice("AudioDevice. SupportsInEarDetection %d, isCorvexAudioDevice %d, InEarDetectionEnabled %d", int(inEar),
                int(maker), int(inEarEnabled));
    const bool doap = device->isFeatureSupported(22);
    audio->setDOAPSupported(doap);
    if (doap) {
        const LeDeviceUuid id = LeDeviceManager::instance()->trackAddress(device->getAddress().data(), 1);
        uint8_t uuid[16];
        // The copy takes its length from id and not from the array, so LeDeviceUuid must not hold
        // more than 16 bytes.
        std::copy(id.begin(), id.end(), uuid);
        audio->setDOAPUuid(uuid);
    }
}

// ---- 5. Starting ---------------------------------------------------------------------------

void A2DPClient::startMediaLocked(uint16_t a2dpHandle, A2DPStreamConfig* config) {
    // Takes no mutex_ of its own: the caller must hold it, as ConnectMediaStream does. It returns
    // nothing, so success shows in the stream state, which becomes pending when the stack took the
    // request.
    Device* device = deviceForHandle(a2dpHandle);
    kLog.notice("Attempting to start streaming to device %{private}s", text(device).c_str());
    // An adjusted clock of 0 is taken to mean that no clock has been read yet, so a read is
    // requested before media starts to flow. handleStartInd does the same for a start that comes
    // from the sink.
    if (device && mediaClock_.adjustedClock() == 0) requestClockRead(device->getAddress());
    const uint16_t stream = uint16_t(config->streamHandle());
    ZB_STATUS status;
    {
        StackLockGuard lock;
        // The link is asked to leave sniff mode before the start is sent, because a link in sniff
        // mode exchanges packets only at intervals, which suits neither a quick start nor a steady
        // audio stream.
        if (device) ZB_DEVMGR_ExitSniffMode(device->getAddress().data());
        uint8_t label = 0;
        status = AVDTP_Start(&stream, 1, &label);
    }
    if (status != ZB_OK) {
        kLog.error("Failed to start streaming with result %{bluetooth:ZB_STATUS}u", status);
        // An invalid state can mean that a suspend is still being completed. The wish to start is
        // kept, and handleSuspendCfm takes it up if the audio device is still started by then.
        // Other errors leave neither a pending request nor a changed state.
        if (status == ZB_STATUS_INVALID_STATE) config->pendingRequest = kRequestStartPending;
        return;
    }
    // Pending keeps ConnectMediaStream from sending a second start before handleStartCfm has
    // brought the answer to this one.
    config->streamState = kStreamPending;
}

// Moves the stream one step towards playing, depending on where it stands; the confirmations do
// the rest. An idle stream is configured, an open one started, a suspending one marked for a later
// start. States without a case of their own, such as configured, are left alone. 0 therefore does
// not mean that audio is flowing, and 1 stands for an unknown sink or a start that was not sent.
int A2DPClient::ConnectMediaStream(uint16_t a2dpHandle) {
    MutexGuard guard(mutex_);
    Device* device = nullptr;
    A2DPStreamConfig* config = nullptr;
    if (!lookupSink(a2dpHandle, &device, &config)) return 1;
    kLog.notice("ConnectMediaStream for a2dpHandle %d", int(a2dpHandle));
    kLog.notice("Starting Media connection to device %{private}s. Current stream state is %d and pending stream "
                "request is %d ",
                text(device).c_str(), int(config->streamState), int(config->pendingRequest));
    switch (config->streamState) {
        case kStreamIdle: SelectStreamConfig(a2dpHandle); break;
        case kStreamOpen: {
            startMediaLocked(a2dpHandle, config);
            // startMediaLocked has no return value, so a state other than pending is how a failed
            // start is recognised.
            if (config->streamState != kStreamPending) return 1;
            break;
        }
        case kStreamPending:
            kLog.notice("Streaming state is pending response, can't call avdtp start multiple times");
            break;
        case kStreamStreaming: streamingStarted(a2dpHandle); break;
        // A start cannot be sent while the suspend is unanswered. The request is noted and
        // handleSuspendCfm picks it up once the stream is open again.
        case kStreamWait4SuspendCfm: config->pendingRequest = kRequestStartPending; break;
        default: break;
    }
    return 0;
}

int A2DPClient::handleStartCfm(const std::vector<uint16_t>& handles, uint8_t result) {
    MutexGuard guard(mutex_);
    if (handles.empty()) {
        kLog.error("Start failed, no handles, error=%{bluetooth:ZB_STATUS}u", unsigned(result));
        return 7;
    }
    // Looking at the first handle is enough, because the starts sent from this file name one
    // stream each.
    const uint16_t a2dpHandle = handleForStream(handles[0]);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    Device* device = a2dpHandle ? deviceForHandle(a2dpHandle) : nullptr;
    if (config == nullptr || device == nullptr) return 1;
    kLog.notice("Received confirm from %{private}s to start streaming", text(device).c_str());
    if (result != 0) {
        kLog.error("Failed to start streaming procedure with result %u on device %s - disconnecting", unsigned(result),
                   text(device).c_str());
        // A refusal does not matter when the stream already runs. This happens when both sides
        // start at once: handleStartInd has set the state to streaming, and our own start then
        // fails. Disconnecting here would cut a working stream.
        if (config->streamState != kStreamStreaming) disconnectHandle(a2dpHandle);
        return 0;
    }
    if (config->streamState == kStreamStreaming)
        kLog.notice("%{private}s was already in streaming state", text(device).c_str());
    config->streamState = kStreamStreaming;
    streamingStarted(a2dpHandle);
    return 0;
}

void A2DPClient::handleStartInd(uint8_t label, const std::vector<uint16_t>& handles) {
    MutexGuard guard(mutex_);
    if (handles.empty()) kLog.error("Invalid handles were passed from the stack");
    const uint16_t stream = handles.empty() ? 0 : handles[0];
    const uint16_t a2dpHandle = handleForStream(stream);
    Device* device = a2dpHandle ? deviceForHandle(a2dpHandle) : nullptr;
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    kLog.notice("Received start streaming command from device %{private}s", text(device).c_str());
    // For devices with this database flag, the sink's start is also treated as a play command and
    // passed to the listeners. The start itself still gets its normal response below.
    if (device && DeviceDatabaseEntryFor(device).avdtpStartWorkaround) {
        kLog.notice("StartInd, forwarding play command to RemoteClient for device %s", text(device).c_str());
        workaroundListeners_.notify([device](A2DPClientWorkaroundListener* l) { l->workaroundStartReceived(device); });
    }
    if (device && mediaClock_.adjustedClock() == 0) requestClockRead(device->getAddress());
    ZB_STATUS status;
    {
        StackLockGuard lock;
        if (device) ZB_DEVMGR_ExitSniffMode(device->getAddress().data());
        status = AVDTP_StartRsp(label, handles.data(), uint8_t(handles.size()), 0, 0);
    }
    if (status != ZB_OK) {
        kLog.error("Failed send start response with result %{bluetooth:ZB_STATUS}u", status);
        return;
    }
    if (config == nullptr) return;
    config->streamState = kStreamStreaming;
    // The sink's start alone does not start streaming: a silent media
    // server gets the stream suspended again.
    A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
    if (audio && !audio->isStarted()) scheduleStreamingCheck(a2dpHandle, kStreamingCheckAfterStartIndMs);
}

// ---- 6. Suspending -------------------------------------------------------------------------

ZB_STATUS A2DPClient::sendSuspend(A2DPStreamConfig* config) {
    // The stack takes an array of handles, so the one handle is copied into a local and passed
    // with a count of 1. The stream state is not touched here; both callers set it to waiting for
    // the suspend confirmation.
    const uint16_t stream = uint16_t(config->streamHandle());
    StackLockGuard lock;
    uint8_t label = 0;
    return AVDTP_Suspend(&stream, 1, &label);
}

// Both outputs are written even when the result is false, and either may then be null. Callers
// must go by the return value before using them.
bool A2DPClient::lookupSink(uint16_t a2dpHandle, Device** device, A2DPStreamConfig** config) {
    *device = deviceForHandle(a2dpHandle);
    *config = configForHandle(a2dpHandle);
    return *device != nullptr && *config != nullptr;
}

void A2DPClient::scheduleStreamingCheck(uint16_t a2dpHandle, uint64_t delayMs) {
    GetMediaQueue()->asyncAfter(delayMs, [this, a2dpHandle] {
        // Much can change during the delay, so the task keeps the handle and not a pointer to the
        // configuration, and looks the sink up again under mutex_. A sink that has left ends the
        // task; otherwise streamingCheck judges the state as it is now, not as it was when the
        // check was scheduled.
        MutexGuard guard(mutex_);
        if (sinks_.count(a2dpHandle) == 0) return;
        streamingCheck(a2dpHandle);
    });
}

// Suspends a stream that runs without a started audio device. It serves two cases: a sink that
// started the stream by itself while nothing is playing, and a suspend in suspendStream that has
// to be tried again. If audio has started in the meantime, the stream is left running.
void A2DPClient::streamingCheck(uint16_t a2dpHandle) {
    MutexGuard guard(mutex_);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (config == nullptr || config->streamState != kStreamStreaming) return;
    kLog.notice("Device is in streaming state, checking if we should suspend the stream");
    A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
    if (audio && audio->isStarted()) return;
    kLog.notice("There is no audio device or soundhostd is not streaming to us, suspend the stream!");
    stopStreaming(a2dpHandle);
    const ZB_STATUS status = sendSuspend(config);
    if (status != ZB_OK) kLog.error("Failed to suspend stream with result - %{bluetooth:ZB_STATUS}u", status);
    config->streamState = kStreamWait4SuspendCfm;
}

int A2DPClient::suspendStream(uint16_t a2dpHandle) {
    MutexGuard guard(mutex_);
    Device* device = nullptr;
    A2DPStreamConfig* config = nullptr;
    if (!lookupSink(a2dpHandle, &device, &config)) return 1;
    kLog.notice("Suspending A2DP audio stream to device %{private}s", text(device).c_str());
    // The local media side stops first, whatever the stream state, so sending ends even when there
    // is no suspend to request from the sink.
    stopStreaming(a2dpHandle);
    if (config->streamHandle() == 0) return 1;
    if (config->streamState != kStreamStreaming) {
        kLog.notice("Could not suspend, stream state is %d and pending request is %d", int(config->streamState),
                    int(config->pendingRequest));
        return 0;
    }
    const ZB_STATUS status = sendSuspend(config);
    if (status == ZB_OK) {
        config->streamState = kStreamWait4SuspendCfm;
        return 0;
    }
    kLog.error("Failed to suspend A2DP stream with result %{bluetooth:ZB_STATUS}u - trying again in %llu seconds",
               status, 2ull);
    // The state is still streaming at this point, which is what streamingCheck requires to send
    // the suspend again. If playback begins before the delay is over, the check finds the audio
    // device started and drops the retry.
    scheduleStreamingCheck(a2dpHandle, kSuspendRetryMs);
    return 0;
}

int A2DPClient::handleSuspendInd(uint8_t label, const std::vector<uint16_t>& handles) {
    MutexGuard guard(mutex_);
    if (handles.empty()) {
        kLog.error("Invalid handles were passed from the stack");
        return 7;
    }
    const uint16_t a2dpHandle = handleForStream(handles[0]);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    kLog.notice("Received suspend streaming request from device %s",
                text(a2dpHandle ? deviceForHandle(a2dpHandle) : nullptr).c_str());
    // Media is stopped before the response goes out, so that no packets follow once the sink has
    // been told that the stream is suspended.
    stopStreaming(a2dpHandle);
    if (config) config->streamState = kStreamOpen;
    StackLockGuard lock;
    AVDTP_SuspendRsp(label, handles.data(), uint8_t(handles.size()), 0, 0);
    return 0;
}

int A2DPClient::handleSuspendCfm(const std::vector<uint16_t>& handles, uint8_t result) {
    MutexGuard guard(mutex_);
    if (handles.empty()) {
        kLog.error("Invalid handles were passed from the stack");
        return 7;
    }
    const uint16_t a2dpHandle = handleForStream(handles[0]);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    Device* device = a2dpHandle ? deviceForHandle(a2dpHandle) : nullptr;
    if (result != 0) {
        // An error on a stream that is already open is expected when both sides suspend at once:
        // handleSuspendInd has set the state to open, and our own request then fails. From another
        // state the two sides no longer agree about the stream, so the sink is disconnected.
        if (config && config->streamState != kStreamOpen) {
            kLog.error("Failed to suspend stream with result %u on device %s, initiate device disconnection",
                       unsigned(result), text(device).c_str());
            disconnectHandle(a2dpHandle);
        } else {
            kLog.notice("Stream is already in open state, ignoring with suspend error %u on device %s",
                        unsigned(result), text(device).c_str());
        }
        return 0;
    }
    if (device == nullptr || config == nullptr) {
        kLog.error("A2DPClient device is invalid at suspend cfm");
        return 1;
    }
    kLog.notice("Successfully suspended stream to device %s", text(device).c_str());
    // Must come before the pending start is handled: ConnectMediaStream sends a start for an open
    // stream, but would just note the request again if the state still said waiting for the
    // suspend.
    config->streamState = kStreamOpen;
    if (config->pendingRequest == kRequestStartPending) {
        // Cleared before ConnectMediaStream runs, because startMediaLocked may set it again on an
        // invalid state. Clearing it afterwards would lose that new request.
        config->pendingRequest = kRequestNone;
        kLog.notice("Checking if soundhostd still thinks we are streaming, if so, start up A2DP stream if not done so "
                    "already");
        A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
        // The start was asked for while the suspend was under way and may be out of date by now,
        // so it is carried out only if the audio device is still started. In that case the method
        // returns early and the link keeps its high priority for the audio to come.
        if (audio && audio->isStarted()) {
            kLog.notice("Pending start stream, connecting media stream for %s", text(device).c_str());
            ConnectMediaStream(a2dpHandle);
            return 0;
        }
    }
    // The suspended link no longer needs the A2DP requester's priority.
    if (BluetoothController* controller = BluetoothController::instance())
        controller->writeHighPriorityConnection(device->getAddress().data(), device->getDeviceType(), 2, false, true,
                                                true);
    return 0;
}

// ---- 7. Close, abort, reconfigure, security control ---------------------------------------

void A2DPClient::handleCloseInd(uint8_t label, uint16_t streamHandle) {
    MutexGuard guard(mutex_);
    const uint16_t a2dpHandle = handleForStream(streamHandle);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    kLog.notice("Received close stream request from device %s",
                text(a2dpHandle ? deviceForHandle(a2dpHandle) : nullptr).c_str());
    stopStreaming(a2dpHandle);
    if (config) {
        // A start that was waiting for a suspend must not be carried over to a closed stream. With
        // the state back at idle, the next ConnectMediaStream begins again with
        // SelectStreamConfig.
        config->pendingRequest = kRequestNone;
        config->streamState = kStreamIdle;
    }
    StackLockGuard lock;
    AVDTP_CloseRsp(label, streamHandle, 0);
}

int A2DPClient::handleAbortInd(uint8_t label, uint16_t streamHandle) {
    MutexGuard guard(mutex_);
    const uint16_t a2dpHandle = handleForStream(streamHandle);
    Device* device = a2dpHandle ? deviceForHandle(a2dpHandle) : nullptr;
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (device == nullptr || config == nullptr) {
        kLog.notice("Received abort stream request after device disconnected");
        return 1;
    }
    kLog.notice("Received abort stream request from device %s", text(device).c_str());
    // Marked before the stack is called, so that an open confirmation still on its way is met by
    // the pending disconnect check in handleOpenCfm and does not bring the stream back to open.
    config->streamState = kStreamDisconnect;
    {
        StackLockGuard lock;
        // The response has to go out before disconnectHandle, since it travels over the signalling
        // connection that is about to be taken down.
        AVDTP_AbortRsp(label, streamHandle);
    }
    disconnectHandle(a2dpHandle);
    return 0;
}

void A2DPClient::handleReconfigureInd(uint8_t label, uint16_t streamHandle) {
    MutexGuard guard(mutex_);
    const uint16_t a2dpHandle = handleForStream(streamHandle);
    kLog.notice("Received reconfigure stream request from device %s",
                text(a2dpHandle ? deviceForHandle(a2dpHandle) : nullptr).c_str());
    ZB_STATUS status;
    {
        StackLockGuard lock;
        // Reconfiguring is refused in every case, and the stream keeps its state and its
        // configuration.
        status = AVDTP_ReconfigureRsp(streamHandle, label, 1, kErrNotSupportedCommand);
    }
    if (status != ZB_OK) kLog.error("Failed to send reconfigure response with result %{bluetooth:ZB_STATUS}u", status);
}

void A2DPClient::handleReconfigureOrSecurityCfm(uint16_t streamHandle) {
    MutexGuard guard(mutex_);
    // Used for both confirmations, which lead to the same next step: a start, if this side began
    // the procedure. The state is not changed here; handleStartCfm sets it to streaming when the
    // sink agrees.
    if (localInitiated_ != 1) return;
    ZB_STATUS status;
    {
        StackLockGuard lock;
        uint8_t label = 0;
        status = AVDTP_Start(&streamHandle, 1, &label);
    }
    if (status != ZB_OK) kLog.error("Failed to start streaming with result %{bluetooth:ZB_STATUS}u", status);
}

void A2DPClient::handleSecurityControlInd(uint8_t label, uint16_t streamHandle, const std::vector<uint8_t>& data) {
    MutexGuard guard(mutex_);
    ZB_STATUS status;
    {
        StackLockGuard lock;
        // The sink's bytes are returned as they came, with a result of 0. They are not interpreted
        // here and do not affect the stream state.
        status = AVDTP_SecurityControlRsp(streamHandle, label, data.data(), uint16_t(data.size()), 0);
    }
    if (status != ZB_OK)
        kLog.error("Failed to send security control response with result %{bluetooth:ZB_STATUS}u", status);
}

// ---- 8. Delay reports ----------------------------------------------------------------------

int A2DPClient::handleDelayReportInd(uint16_t streamHandle, uint8_t label, uint16_t delay) {
    MutexGuard guard(mutex_);
    const uint16_t a2dpHandle = handleForStream(streamHandle);
    // The count test keeps operator[] from adding an empty sink for a handle that has already
    // gone, and a handle of 0 is sorted out before the map is looked at.
    A2DPAudioDevice* audio = a2dpHandle && sinks_.count(a2dpHandle) ? sinks_[a2dpHandle].audio : nullptr;
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (audio == nullptr || config == nullptr) {
        kLog.notice("Received delay report on handle %d for a device that is already disconnected", int(streamHandle));
        return 1;
    }
    kLog.notice("Received delay report stream request from device %s, delay in 1/10th of milliseconds %d",
                text(deviceForHandle(a2dpHandle)).c_str(), int(delay));
    // A level change in progress takes the report as the sink's answer.
    if (!latencyDelayReport(a2dpHandle, delay)) {
        // The report counts tenths of a millisecond and the configuration keeps microseconds,
        // hence the factor 100: a delay of 1500 is 150 ms and is stored as 150000. The largest
        // report, 65535, gives 6553500 and fits easily. The audio device then gets the
        // configuration's resulting latency() and not the raw report.
        config->setDelayReportLatency(uint32_t(delay) * 100);
        audio->setLatency(int32_t(config->latency()));
    }
    // The report is acknowledged on both paths, whether latencyDelayReport took it or the latency
    // was updated here. The return above, for a sink that has already gone, sends no response.
    StackLockGuard lock;
    AVDTP_DelayReport_Rsp(streamHandle, label, true, 0);
    return 0;
}

} // namespace kelp
