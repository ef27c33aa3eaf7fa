// Fast connect into the client's bookkeeping: a sink whose AVDTP channels
// were made without signalling gets the same record and audio device a
// signalling connection gives it, its stream is configured directly in the
// stack, and the set-up's completion opens it as an opened media channel
// would. A failure of the manager ends in fastConnectCleanA2DP.
#include <memory>
#include <vector>

#include "bluetooth/server/audio/a2dp/a2dp_client.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");

// Offset handed to MapStackStatus when a failed set-up's stack status is reported as a connection
// result.
constexpr int32_t kConnectionFailureBase = 20000;
// The sink has no audio device to open.
constexpr int kFastConnectNoAudioDevice = 7;

// Accepts null because the log lines that use it can run for a handle whose device is no longer
// known.
std::string text(Device* device) { return device ? BDAddrToString(device->getAddress().data()) : "null"; }

} // namespace

// The client mutex is deliberately not taken: the other methods lock it first and the stack lock
// second, so taking it here under the stack lock could deadlock. The raw stack status is returned,
// with 0 not translated or mapped further.
int32_t A2DPClient::initA2DPFastConnect(const BdAddr& address, uint16_t* signallingCid, uint16_t* mediaCid) {
    // Stack lock held by the caller.
    const ZB_STATUS status =
        ZB_AVDTP_createA2DPChannels(address.data(), &signallingParams_, &mediaParams_, signallingCid, mediaCid);
    if (status != ZB_OK) kLog.error("initA2DPFastConnect error creating A2DP media");
    return int32_t(status);
}

int32_t A2DPClient::parseA2DPEndpoints(const A2DPFastConnectDescriptor& descriptor, Device* device,
                                       uint16_t signallingCid, uint16_t* a2dpHandle) {
    // Everything that can fail the call is checked before createSink, so an error return leaves no
    // sink behind and does not write *a2dpHandle.
    MutexGuard guard(mutex_);
    // The descriptor reader already logged an empty or cut-short list.
    if (!descriptor.hasEndpoints || descriptor.endpointsStatus != 0 || descriptor.endpoints.empty() ||
        device == nullptr)
        return kA2DPFcEndpointsFailed;
    uint16_t handle = 0;
    ZB_STATUS status;
    {
        // The stack lock covers just this lookup and is released before the record is made. A zero
        // handle is refused below even with a good status, since 0 stands for "no sink" in
        // fastConnectCleanA2DP.
        StackLockGuard lock;
        status = ZB_AVDTP_GetHandleFromCid(signallingCid, &handle);
    }
    if (status != ZB_OK || handle == 0) {
        kLog.error("parseA2DPEndpoints - Error Finding A2DP Handle for CID  %d", int(signallingCid));
        return kA2DPFcEndpointsFailed;
    }
    // The reference points into the sinks_ map and is used to the end of the method; it stays
    // valid because the mutex is held throughout and map insertions do not move elements.
    Sink& sink = createSink(device, handle);
    kLog.notice("parseA2DPEndpoints Creating A2DPAudioDevice for device %{private}s with handle %d",
                device->getName().c_str(), int(handle));
    *a2dpHandle = handle;
    applyThreeEdrRule(device);
    A2DPStreamConfig* config = sink.config.get();
    // SelectStreamConfigFastConnect accepts a sink only in the idle or connecting state, so this
    // is what lets the next step proceed.
    config->streamState = kStreamConnecting;
    config->setAvdtpVersion(descriptor.avdtpVersion);

    // Two passes: first the whole endpoint list, in-use ones included, is registered as a
    // discovery answer would be, then capabilities are added per SEID. The mask keeps only the
    // high four bits of the media type, so 0x13 would become 0x10.
    std::vector<ZB_AVDTP_DISCOVER_ENTRY> entries;
    for (const A2DPFastConnectEndpoint& e : descriptor.endpoints)
        entries.push_back({uint8_t(e.mediaType & 0xF0), e.tsep, e.seid, uint8_t(e.inUse ? 1 : 0)});
    config->setDiscoveredEndpoints(entries.data(), uint32_t(entries.size()));
    for (const A2DPFastConnectEndpoint& e : descriptor.endpoints) {
        // In-use endpoints were skipped with their bytes by the reader.
        if (e.inUse || e.capabilities.empty()) continue;
        ZB_AVDTP_CAP* caps = nullptr;
        uint8_t count = 0;
        uint8_t parsed;
        {
            StackLockGuard lock;
            ZB_AVDTP_READER reader = ZB_AVDTP_Reader(e.capabilities.data(), uint16_t(e.capabilities.size()));
            parsed = ZB_AVDTP_ParseCaps(&reader, &caps, &count);
        }
        // A parse result of 0 means success. A failed or empty list is logged and only that
        // endpoint goes without capabilities; the loop continues and the method still returns 0.
        if (parsed == 0 && count > 0) config->parseRemoteCapabilities(count, caps, e.seid);
        else kLog.error("parseA2DPEndpoints Endpoint Caps Parse ERROR");
        // Tested on the pointer, not on the parse result, so records left by a failed parse are
        // released too. This must come after parseRemoteCapabilities has read them.
        if (caps != nullptr) ZB_AVDTP_FreeCaps(caps, count);
    }
    // A delay report the reader kept (it came after the endpoints).
    if (descriptor.delayReport) config->setDelayReportLatency(uint32_t(*descriptor.delayReport) * 100);
    // Runs after any delay report has been stored, so the device gets the updated latency. AVDTP
    // counts delay in tenths of a millisecond, hence the factor 100 above: a report of 1500
    // becomes 150000 microseconds.
    if (sink.audio != nullptr) {
        sink.audio->setLatency(int32_t(config->latency()));
        if (config->dynamicLatencySupported) sink.audio->setDynamicLatencyDelayMicroSec(int32_t(config->latency()));
    }
    return 0;
}

// Returns 1 for an unknown sink or a wrong stream state. Other failures return 0, so success shows
// in a nonzero *streamHandle, which is cleared first.
int A2DPClient::SelectStreamConfigFastConnect(uint16_t a2dpHandle, uint8_t* localSeid, uint8_t* remoteSeid,
                                              uint16_t* streamHandle, uint16_t mediaCid) {
    MutexGuard guard(mutex_);
    *streamHandle = 0;
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    Device* device = deviceForHandle(a2dpHandle);
    if (config == nullptr) return 1;
    const uint32_t codec = config->selectPreferredCodec();
    const A2DPEndpointRecord* local = nullptr;
    const bool built = buildPreferredConfiguration(config, codec, &local);
    if (config->streamState != kStreamIdle && config->streamState != kStreamConnecting) {
        kLog.error("SelectStreamConfigFastConnect Invalid stream state %d, cannot select stream config unless in "
                   "CONNECTING or INVALID state",
                   int(config->streamState));
        return 1;
    }
    if (!built) {
        // The manager does not look at the result; the completion then
        // finds a sink without a stream, and the sink stays connected.
        kLog.error("SelectStreamConfigFastConnectFailed to find compatible stream configuration for device "
                   "%{private}s - disconnecting",
                   text(device).c_str());
        return 0;
    }
    const auto& channel = config->channelInfo();
    // Only the low byte of the codec value selects the remote endpoint, so 0x0102 would look up
    // 0x02. When none is found, remoteDelay is false and delay reporting is withdrawn from the
    // configuration.
    const A2DPEndpointRecord* remote = config->findRemoteEndpoint(codec & 0xFF);
    const bool remoteDelay = remote != nullptr && remote->delayReportingSupported;
    *localSeid = uint8_t(channel.localSEID);
    *remoteSeid = uint8_t(channel.remoteSEID);
    A2DPCapabilityCopy configuration;
    stackConfiguration(channel, remoteDelay, &configuration);
    uint16_t handle = 0;
    ZB_STATUS status;
    {
        StackLockGuard lock;
        // The remote SEID comes before the local one, the reverse of this method's own parameters.
        // The configuration object owns the records passed here and must outlive the call.
        status = ZB_AVDTP_FastConnectSetConfig(a2dpHandle, *remoteSeid, *localSeid, configuration.caps.data(),
                                               uint8_t(configuration.caps.size()), &handle, mediaCid);
    }
    if (status != ZB_OK) {
        kLog.error("SelectStreamConfigFastConnect Failed to set stream configuration with result "
                   "%{bluetooth:ZB_STATUS}u",
                   status);
        return 0;
    }
    *streamHandle = handle;
    // Reached only on success; later AVDTP events name just the stream handle, and this is what
    // maps them back to the sink.
    config->setStreamHandle(handle);
    return 0;
}

int A2DPClient::fastConnectA2DPSetupComplete(Device* device, uint16_t a2dpHandle, uint32_t mtu, int32_t result) {
    kLog.notice("Fast Connect A2DP Setup Complete result %d", int(result));
    MutexGuard guard(mutex_);
    {
        StackLockGuard lock;
        // Start and completion are reported back to back under one hold of the stack lock. On
        // failure the sink's record is left as it is, for fastConnectCleanA2DP to remove.
        connectionStarted(device, true);
        if (result != 0) {
            connectionCompleted(device, MapStackStatus(ZB_STATUS(result), kConnectionFailureBase));
            return 0;
        }
        connectionCompleted(device, 0);
    }
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (audioDeviceForHandle(a2dpHandle) == nullptr || config == nullptr) {
        kLog.error("fastConnectA2DPSetupComplete Failed to open streaming channel failure on device %{private}s",
                   text(device).c_str());
        disconnectHandle(a2dpHandle);
        return kFastConnectNoAudioDevice;
    }
    // No open confirmation arrives on this path, so the state is set by hand. Dynamic latency is
    // decided before the audio device is configured.
    config->streamState = kStreamOpen;
    decideDynamicLatency(a2dpHandle, true);
    configureAudioDevice(a2dpHandle, mtu, device);
    return 0;
}

void A2DPClient::fastConnectCleanA2DP(const BdAddr& address, uint16_t signallingCid, uint16_t mediaCid,
                                      uint16_t a2dpHandle, uint8_t localSeid) {
    MutexGuard guard(mutex_);
    if (a2dpHandle != 0) {
        // Stopping comes first because it finds the sink through the maps that the next lines
        // empty.
        stopStreaming(a2dpHandle);
        handleToDevice_.erase(a2dpHandle);
        A2DPAudioDevice* audio = nullptr;
        auto it = sinks_.find(a2dpHandle);
        if (it != sinks_.end()) {
            // The sink holds a plain pointer, so erasing the record does not close the device; it
            // is taken out first and closed afterwards. The media route goes before that, so the
            // send path no longer finds the sink while it closes.
            audio = it->second.audio;
            removeMediaRoute(a2dpHandle);
            sinks_.erase(it);
        }
        if (audio != nullptr) audio->close();
        else kLog.error("No audio device was found for a2dpHandle %d", int(a2dpHandle));
    }
    // Runs for a zero handle as well. The stack lock is taken only now, so it is not held while
    // close waits for the audio pipe's reader thread.
    StackLockGuard lock;
    ZB_AVDTP_cleanFastConnectA2DP(address.data(), signallingCid, mediaCid, localSeid);
}

} // namespace kelp
