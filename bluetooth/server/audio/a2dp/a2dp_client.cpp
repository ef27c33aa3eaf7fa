/*
 * Runs the sending side of Bluetooth audio: it registers with the stack's AVDTP layer, takes its
 * connection events, and keeps for each connected sink a stream configuration and a system audio
 * device. A confirmed connection creates the sink and begins endpoint discovery; the audio
 * device's later start, stop and volume calls are queued to the media queue and act on the sink by
 * its handle. The maps from handle to sink and device are shared under mutex_. Where both locks
 * are needed, mutex_ is taken before the stack lock, so code entered with the stack lock held must
 * hand its work to the media queue.
 */
#include "bluetooth/server/audio/a2dp/a2dp_client.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/server/audio/a2dp/a2dp_device_database.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/services/avrcp_profile.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");

// Bluetooth assigned numbers: the service class UUID of an audio sink, the protocol UUID of AVDTP,
// and the SDP attribute that lists a service's protocols.
constexpr uint16_t kAudioSinkClass = 0x110B;
constexpr uint16_t kAvdtpProtocol = 0x0019;
constexpr uint16_t kProtocolDescriptorList = 0x0004;
// Handed to MapStackStatus with the stack's status when a connection fails, so that the profile
// base gets a mapped result instead of the raw status.
constexpr int32_t kConnectionFailureBase = 20000;
constexpr int32_t kEventStreamingStarted = 201;
constexpr int32_t kEventStreamingStopped = 202;

// Accepts null, so log lines can name a device before or without checking the pointer.
std::string addressText(Device* device) { return device ? BDAddrToString(device->getAddress().data()) : "null"; }

} // namespace

// ---- Capability copies --------------------------------------------------------------------

A2DPCapabilityCopy::A2DPCapabilityCopy(const ZB_AVDTP_CAP* list, uint8_t count) {
    // A null list gives an empty copy, whatever count says.
    if (list == nullptr) return;
    for (uint8_t i = 0; i < count; ++i) {
        const ZB_AVDTP_CAP& c = list[i];
        caps.push_back(c);
        // Only these two categories are treated as having a data pointer, with its length in the
        // field third. The others get an empty vector, which keeps caps and data at the same
        // length and index.
        const bool carries = c.category == ZB_AVDTP_CAT_MEDIA_CODEC || c.category == ZB_AVDTP_CAT_CONTENT_PROTECTION;
        data.emplace_back(carries && c.data ? std::vector<uint8_t>(c.data, c.data + c.third) : std::vector<uint8_t>());
    }
    // Until here each copied entry still holds the caller's pointer. This pass points it at the
    // bytes owned by this object, or at null where there are none, so the copy outlives the
    // stack's list.
    for (size_t i = 0; i < caps.size(); ++i) caps[i].data = data[i].empty() ? nullptr : data[i].data();
}

// A memberwise copy would leave caps pointing into the other object's buffers, which dangle once
// that object goes. The pointers are therefore set again to this object's own vectors after both
// have been copied.
A2DPCapabilityCopy& A2DPCapabilityCopy::operator=(const A2DPCapabilityCopy& other) {
    if (this == &other) return *this;
    caps = other.caps;
    data = other.data;
    for (size_t i = 0; i < caps.size(); ++i) caps[i].data = data[i].empty() ? nullptr : data[i].data();
    return *this;
}

std::vector<AVDTPServiceCapability> A2DPCapabilityCopy::values() const {
    std::vector<AVDTPServiceCapability> out;
    for (const ZB_AVDTP_CAP& c : caps) out.push_back(AVDTPServiceCapability::fromStack(c));
    return out;
}

// ---- The object ----------------------------------------------------------------------------

A2DPClient::A2DPClient() : Profile(kProfileKindA2dpSource) {}

// Allocated once and never deleted, so queued blocks and stack callbacks that use the instance
// don't meet a destructor at process exit.
A2DPClient* A2DPClient::instance() {
    static A2DPClient* client = new A2DPClient();
    return client;
}

int32_t A2DPClient::initialize() {
    DeviceManager::instance()->addListener(this);
    audioLogging_ = 0;
    auto* settings = DebugSettings::instance();
    // The audio logging setting is read on internal builds only; elsewhere, or when the setting is
    // absent, logging stays 0.
    if (settings->isInternalBuild()) {
        bool on = false;
        if (settings->getBool("KelpSoundHost", "KelpSoundHostEnableAudioLogging", &on)) audioLogging_ = on ? 1 : 0;
    }
    return 0;
}

// Works in three steps: build the local endpoints, register the callbacks and channel parameters
// with AVDTP, then register the endpoints. Returns 0 on success and 1 if either registration
// fails.
int32_t A2DPClient::registerWithStack() {
    endpoints_.buildLocalEndpoints();
    ZB_L2CAP_CONNECT_PARAMS signalling{};
    signalling.inMtu = 1004;
    signalling.flushTimeout = 0xFFFF;
    signalling.linkTimeout = 5000;
    signalling.queueLimit = 8;
    signalling.queuePriority = 9;
    // The media channel shares the signalling values except for the flush timeout: 200 instead of
    // 0xFFFF, so that late audio is dropped rather than retried for long. A debug setting can
    // replace the 200.
    ZB_L2CAP_CONNECT_PARAMS media = signalling;
    media.flushTimeout = 200;
    int32_t flush = 0;
    if (DebugSettings::instance()->getInt("A2DP", "mediaFlushTimeoutMs", &flush)) {
        kLog.notice("Setting user defined media flush timeout to %d ms", flush);
        media.flushTimeout = uint16_t(flush);
    }
    signallingParams_ = signalling;
    mediaParams_ = media;
    const ZB_STATUS status = AVDTP_Register(A2DPClientCallbacks(), false, &signalling, &media);
    if (status != ZB_OK) {
        kLog.error("A2DP callback registration failed with result %{bluetooth:ZB_STATUS}u", status);
        return 1;
    }
    return endpoints_.registerLocalEndpoints() == 0 ? 0 : 1;
}

// Undoes registerWithStack in reverse. The endpoints are freed only once AVDTP has let go; if
// deregistration fails they stay allocated and the result is 1.
int32_t A2DPClient::deregisterFromStack() {
    endpoints_.deregisterLocalEndpoints();
    const ZB_STATUS status = AVDTP_Deregister();
    if (status != ZB_OK) {
        kLog.error("A2DP callback deregistration failed with result %{bluetooth:ZB_STATUS}u", status);
        return 1;
    }
    endpoints_.freeLocalEndpoints();
    return 0;
}

int32_t A2DPClient::cleanup() {
    DeviceManager::instance()->removeListener(this);
    return 0;
}

void A2DPClient::deviceChanged(Device* device) {
    if (device == nullptr) return;
    // The block captures the address by value rather than the device pointer, and finds the device
    // again in the map when it runs.
    const BdAddr address = device->getAddress();
    GetMediaQueue()->async([this, address] {
        MutexGuard guard(mutex_);
        for (auto& [handle, d] : handleToDevice_) {
            if (d->getAddress() != address) continue;
            auto sink = sinks_.find(handle);
            // The matching handle has no audio device to rename, and an address is matched at most
            // once here, so the search ends.
            if (sink == sinks_.end() || sink->second.audio == nullptr) return;
            kLog.notice("Device %s name changed to %s", addressText(d).c_str(), d->getName().c_str());
            sink->second.audio->setName(d->getName());
            sink->second.audio->setCategory(int32_t(sink->second.config->classifyDevice()));
            return;
        }
    });
}

// ---- Lookups -------------------------------------------------------------------------------

Device* A2DPClient::deviceForHandle(uint16_t a2dpHandle) {
    // The lookups take mutex_ themselves and are also called by methods that already hold it, so
    // it has to be a recursive lock. A caller that goes on using the returned pointer should hold
    // mutex_ across that use, as a disconnect removes the entry.
    MutexGuard guard(mutex_);
    auto it = handleToDevice_.find(a2dpHandle);
    if (it == handleToDevice_.end()) {
        kLog.error("No device was found for a2dpHandle %d", int(a2dpHandle));
        return nullptr;
    }
    return it->second;
}

A2DPAudioDevice* A2DPClient::audioDeviceForHandle(uint16_t a2dpHandle) {
    MutexGuard guard(mutex_);
    auto it = sinks_.find(a2dpHandle);
    if (it == sinks_.end()) {
        kLog.error("No audio device was found for a2dpHandle %d", int(a2dpHandle));
        return nullptr;
    }
    return it->second.audio;
}

// Unlike the two lookups above, this one returns null without logging, so callers can use it to
// test whether a sink still exists.
A2DPStreamConfig* A2DPClient::configForHandle(uint16_t a2dpHandle) {
    MutexGuard guard(mutex_);
    auto it = sinks_.find(a2dpHandle);
    return it == sinks_.end() ? nullptr : it->second.config.get();
}

uint16_t A2DPClient::handleForStream(uint32_t streamHandle) {
    MutexGuard guard(mutex_);
    // A sink without a stream reports stream handle 0, so a search for 0 must match nothing
    // instead of the first idle sink. The result 0 means that no sink was found.
    for (const auto& [handle, sink] : sinks_)
        if (streamHandle != 0 && sink.config->streamHandle() == streamHandle) return handle;
    kLog.error("No a2dpHandle found for streamHandle %d", int(streamHandle));
    return 0;
}

// Devices are compared by address, not by pointer. The result 0 means not found, and callers such
// as withAudioDevice test for it.
uint16_t A2DPClient::handleForDevice(Device* device) {
    MutexGuard guard(mutex_);
    if (device != nullptr)
        for (const auto& [handle, d] : handleToDevice_)
            if (d->getAddress() == device->getAddress()) return handle;
    kLog.error("No corresponding device for %s found in fA2dpHandleToDeviceMap (%lu devices)",
               addressText(device).c_str(), static_cast<unsigned long>(handleToDevice_.size()));
    return 0;
}

size_t A2DPClient::sinkCount() {
    MutexGuard guard(mutex_);
    return sinks_.size();
}

// Reads the AVDTP version from the sink's protocol descriptor list. A result of true means only
// that the attribute was read: version is 0 if no entry matches. On false, version is left
// untouched.
bool A2DPClient::avdtpVersionFromRecord(Device* device, uint16_t* version) {
    const ZB_DataElement sink = BT_DataElement_Uuid16(kAudioSinkClass);
    std::vector<ZB_DataElement> protocols;
    if (device == nullptr || !device->getSdpAttributeUuids(sink, kProtocolDescriptorList, &protocols)) return false;
    const ZB_DataElement avdtp = BT_DataElement_Uuid16(kAvdtpProtocol);
    uint16_t found = 0;
    for (ZB_DataElement& entry : protocols) {
        // Takes the first sequence that starts with the AVDTP UUID followed by an unsigned integer
        // of at most two bytes. For example, the entry (UUID 0x0019, 0x0103) gives version 0x0103,
        // while an L2CAP entry is passed over because its UUID differs.
        if (found == 0 && entry.type == ZB_DATAELEM_SEQ && entry.size >= 2 && entry.value.elements != nullptr &&
            entry.value.elements[0].type == ZB_DATAELEM_UUID &&
            BT_DataElement_UuidEqual(&entry.value.elements[0], &avdtp) &&
            entry.value.elements[1].type == ZB_DATAELEM_UINT && entry.value.elements[1].size <= 2)
            found = uint16_t(entry.value.elements[1].value.u32);
        // Runs for every entry, matched or not, since the elements handed out by
        // getSdpAttributeUuids are released here. That is why the loop doesn't stop at the first
        // match.
        BT_DataElement_Free(&entry);
    }
    *version = found;
    return true;
}

// Returns the bitmap of codecs for which 48 kHz is to be disabled: 0 disables none and 0xFFFFFFFF
// disables all. A debug sample rate is asked first, then the default-on setting with the
// blacklist, and last the whitelist.
uint32_t A2DPClient::bad48KHzCodecs(Device* device) {
    auto* settings = DebugSettings::instance();
    int32_t rate = 0;
    if (settings->getInt("A2DP", "SampleRate", &rate)) {
        // Only these two rates override the device database. 48000 returns 0 and 44100 returns
        // 0xFFFFFFFF, whereas 32000 is logged and the choice falls through to the database.
        if (rate == 48000 || rate == 44100) {
            kLog.notice("Bad48KHzCodecs: Setting user defined A2DP Sample Rate for our endpoints to %d Hz", rate);
            return rate == 48000 ? 0 : 0xFFFFFFFF;
        }
        kLog.notice("Bad48KHzCodecs: Cannot set user defined A2DP Sample Rate for our endpoints to %d Hz", rate);
    }
    const A2DPDeviceQuirks entry = DeviceDatabaseEntryFor(device);
    bool default48 = false;
    if (settings->getBool("A2DP", "Default48KHz", &default48) && default48) {
        kLog.notice("Bad48KHzCodecs: Defaulting to 48 KHz based on defaults write - using blacklist instead of "
                    "whitelist");
        // In this mode 48 kHz is allowed unless the device is listed, and a listed device loses it
        // only for the codec behind bit value 2. Without the setting the rule turns round: an
        // unlisted device loses it for every codec.
        if (entry.aac48KHzBlacklisted) {
            kLog.notice("Bad48KHzCodecs: Disabling 48 KHz - Device is in 48 KHz AAC blacklist");
            return 2;
        }
        return 0;
    }
    if (entry.aac48KHzWhitelisted) {
        kLog.notice("Bad48KHzCodecs: Device is in 48 KHz AAC whitelist");
        return 0;
    }
    kLog.notice("Bad48KHzCodecs: Disabling 48 KHz - Device is NOT in 48 KHz AAC whitelist");
    return 0xFFFFFFFF;
}

// ---- Connections ---------------------------------------------------------------------------

int32_t A2DPClient::connectDevice(Device* device) {
    // Stack lock held by the profile base.
    localInitiated_ = 1;
    const ZB_DataElement sink = BT_DataElement_Uuid16(kAudioSinkClass);
    // Without an audio sink record there is nothing to connect to, so the attempt ends before the
    // stack is asked.
    if (device == nullptr || !device->hasSdpAttribute(sink, kProtocolDescriptorList)) {
        kLog.notice("Audio sink service not supported by device %{private}s", addressText(device).c_str());
        return kServiceConnectionEnded;
    }
    const ZB_STATUS status = AVDTP_Connect(device->getAddress().data());
    if (status != ZB_OK) kLog.error("Failed to connect - result was %{bluetooth:ZB_STATUS}u", status);
    // This is only the result of starting the attempt. The outcome arrives later in
    // handleConnectCfm, which completes the connection with the profile base.
    return int32_t(status);
}

int32_t A2DPClient::disconnectDevice(Device* device) {
    // Stack lock held by the profile base.
    // The handle is looked up on the media queue: the client's lock is
    // always taken before the stack lock, which is held here.
    GetMediaQueue()->async([device] {
        // An unknown device gives handle 0, which disconnectHandle then rejects with a log line.
        A2DPClient* client = A2DPClient::instance();
        client->disconnectHandle(client->handleForDevice(device));
    });
    return 0;
}

// Answers an incoming connection, either directly from handleConnectInd or from queryComplete once
// the SDP records have been fetched. Both callers hold mutex_, so the stack lock is taken second
// here.
void A2DPClient::acceptIncoming(Device* device, uint16_t a2dpHandle) {
    bool accept = false;
    ZB_STATUS status;
    {
        // One hold of the stack lock covers the decision, the answer and the start notice, so the
        // state canAcceptIncoming judged can't change under that lock before the answer is given.
        StackLockGuard lock;
        accept = canAcceptIncoming(device);
        kLog.notice("%s incoming connection attempt from device %{private}s", accept ? "Accepting" : "Rejecting",
                    addressText(device).c_str());
        // The stack is answered in either case; accept tells it whether to take or refuse the
        // connection.
        status = AVDTP_Accept(a2dpHandle, accept);
        if (status == ZB_OK && accept) connectionStarted(device, true);
    }
    if (status != ZB_OK) {
        kLog.error("Failed to accept connection attempt - result was %{bluetooth:ZB_STATUS}u", status);
        return;
    }
    // Marks the connection as the remote side's, which makes handleConnectCfm wait before it
    // discovers endpoints. It is left alone after a rejection or a failed accept.
    if (accept) localInitiated_ = 0;
}

void A2DPClient::handleConnectInd(const BdAddr& address, uint16_t a2dpHandle) {
    MutexGuard guard(mutex_);
    Device* device = DeviceManager::instance()->getDevice(address, true);
    kLog.notice("ConnectInd from device %s on a2dpHandle %d", addressText(device).c_str(), int(a2dpHandle));
    if (device == nullptr) return;
    if (device->hasSdpRecords()) {
        acceptIncoming(device, a2dpHandle);
        return;
    }
    kLog.notice("Delaying incoming connection attempt for device %{private}s as SDP is missing",
                addressText(device).c_str());
    // The stack's request stays unanswered until the query ends and queryComplete picks it up.
    SdpManager::instance()->startQuery(device, this, true);
}

void A2DPClient::queryComplete(Device* device, int32_t) {
    MutexGuard guard(mutex_);
    if (device == nullptr) return;
    uint16_t handle = 0;
    ZB_STATUS status;
    {
        StackLockGuard lock;
        // The query callback carries only the device, so the handle is fetched again from the
        // stack. This also catches a connection that went away during the query, when the lookup
        // fails or gives 0.
        status = ZB_AVDTP_GetHandleFromAddr(device->getAddress().data(), &handle);
    }
    if (status != ZB_OK || handle == 0) {
        kLog.error("Failed to lookup AVDTP handle for device %s with status %{bluetooth:ZB_STATUS}u",
                   addressText(device).c_str(), status);
        return;
    }
    acceptIncoming(device, handle);
}

// Finishes a connection attempt. On failure it only reports the mapped status; on success it
// creates the sink, settles its link and 48 kHz rules, and then discovers the remote endpoints, at
// once or after a delay depending on who started the connection.
void A2DPClient::handleConnectCfm(const BdAddr& address, uint16_t a2dpHandle, ZB_STATUS result) {
    MutexGuard guard(mutex_);
    Device* device = DeviceManager::instance()->getDevice(address, true);
    if (device == nullptr) return;
    if (result != ZB_OK) {
        kLog.error("Connection to device %{private}s failed - result was %{bluetooth:ZB_STATUS}u",
                   addressText(device).c_str(), result);
        StackLockGuard lock;
        connectionCompleted(device, MapStackStatus(result, kConnectionFailureBase));
        return;
    }
    {
        // The scope ends the hold before createSink and the steps after it, which take the stack
        // lock themselves only where they call the stack.
        StackLockGuard lock;
        connectionCompleted(device, 0);
    }
    Sink& sink = createSink(device, a2dpHandle);
    kLog.notice("Creating A2DPAudioDevice for device %{private}s with handle %d", addressText(device).c_str(),
                int(a2dpHandle));
    applyThreeEdrRule(device);
    const uint32_t bitmap = bad48KHzCodecs(device);
    kLog.notice("Disable48KHz bitmap for device %{private}s with handle %d is %x", addressText(device).c_str(),
                int(a2dpHandle), bitmap);
    {
        StackLockGuard lock;
        // Set before discovery is started below, so the restriction is in place by the time the
        // remote endpoints are learned.
        ZB_AVDTP_Disable48KHz(a2dpHandle, bitmap);
    }
    // Marks a sink whose stream nobody has configured yet. The delayed discovery below goes ahead
    // only while this state still holds.
    sink.config->streamState = kStreamConnecting;
    uint16_t version = 0;
    if (avdtpVersionFromRecord(device, &version)) sink.config->setAvdtpVersion(version);
    else kLog.error("Failed to find AVDTP version");

    // Whoever opened the connection is expected to set up the stream. For a local connection
    // discovery starts now; for an incoming one the remote side gets kIncomingDiscoveryDelayMs to
    // do it first.
    if (localInitiated_ == 1) {
        kLog.notice("Attempting to initiate discover stream endpoints for device %{private}s",
                    addressText(device).c_str());
        ZB_STATUS status;
        {
            StackLockGuard lock;
            uint8_t label = 0;
            status = AVDTP_Discover(a2dpHandle, &label);
        }
        if (status != ZB_OK) {
            kLog.error("Failed to discover stream endpoints with result %{bluetooth:ZB_STATUS}u", status);
            // Discovery never started, so the connection no longer counts as one that this side is
            // setting up.
            localInitiated_ = 0;
        }
    } else {
        kLog.notice("Delaying A2DP endpoint discovery %llu msec for incoming device %{private}s before initiating "
                    "discover stream endpoints",
                    static_cast<unsigned long long>(kIncomingDiscoveryDelayMs), addressText(device).c_str());
        // Captures the handle and not the sink reference above: the sink may be gone when the
        // delay ends, and configForHandle then returns null.
        GetMediaQueue()->asyncAfter(kIncomingDiscoveryDelayMs, [this, a2dpHandle] {
            MutexGuard inner(mutex_);
            A2DPStreamConfig* config = configForHandle(a2dpHandle);
            // A sink that configured the stream itself meanwhile is left alone.
            if (config == nullptr || config->streamState != kStreamConnecting) return;
            ZB_STATUS status;
            {
                StackLockGuard lock;
                uint8_t label = 0;
                status = AVDTP_Discover(a2dpHandle, &label);
            }
            if (status != ZB_OK)
                kLog.error("Failed to discover stream endpoints with result %{bluetooth:ZB_STATUS}u", status);
        });
    }
    if (DeviceDatabaseEntryFor(device).avdtpStartWorkaround) {
        kLog.notice("Device %s that requires a workaround for AVDTP start connected", addressText(device).c_str());
        workaroundListeners_.notify([device](A2DPClientWorkaroundListener* l) { l->workaroundDeviceConnected(device); });
    }
}

// Enters the device in both maps, which have to hold the same handles. The caller must hold
// mutex_, and the returned reference is good only until the sink is erased.
A2DPClient::Sink& A2DPClient::createSink(Device* device, uint16_t a2dpHandle) {
    handleToDevice_[a2dpHandle] = device;
    Sink& sink = sinks_[a2dpHandle];
    sink.config = std::make_unique<A2DPStreamConfig>(a2dpHandle, device);
    sink.config->setPlatformFacts(A2DPPlatformFacts::current());
    A2DPAudioStreamInfo info;
    info.a2dpHandle = a2dpHandle;
    // If the handle is already in the map its configuration is replaced, but an existing audio
    // device is kept so that a second one isn't published.
    if (sink.audio == nullptr) sink.audio = new A2DPAudioDevice(this, info);
    return sink;
}

// Stops any streaming, closes the media channel and then the signalling channel. It returns 1 only
// for an unknown handle; failures of the stack calls are logged and still give 0. The map entries
// stay until handleDisconnectInd removes them.
int A2DPClient::disconnectHandle(uint16_t a2dpHandle) {
    MutexGuard guard(mutex_);
    Device* device = deviceForHandle(a2dpHandle);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (device == nullptr || config == nullptr) {
        kLog.error("Attempting to disconnect from invalid device");
        return 1;
    }
    // Streaming is stopped before the state changes to kStreamDisconnect, because stopStreaming
    // reads the state to decide whether there is anything to stop.
    const uint32_t state = config->streamState;
    if (state == kStreamPending || state == kStreamStreaming || state == kStreamWait4SuspendCfm)
        stopStreaming(a2dpHandle);
    config->streamState = kStreamDisconnect;
    // A sink without a stream yet has no media channel to close: only the
    // signalling channel goes.
    if (config->streamHandle() != 0) {
        kLog.notice("Closing media channel for handle %d", int(a2dpHandle));
        StackLockGuard lock;
        uint8_t label = 0;
        const ZB_STATUS closed = AVDTP_Close(uint16_t(config->streamHandle()), &label);
        if (closed != ZB_OK)
            kLog.error("Failed to close the streaming channel from device %{private}s with result "
                       "%{bluetooth:ZB_STATUS}u",
                       addressText(device).c_str(), closed);
    }
    ZB_STATUS status;
    {
        StackLockGuard lock;
        status = AVDTP_Disconnect(a2dpHandle);
    }
    // A link that is already down is the wanted result, so that status isn't logged as an error.
    if (status != ZB_OK && status != ZB_STATUS_NOT_CONNECTED)
        kLog.error("Failed to disconnect A2DP profile from device %{private}s with result %{bluetooth:ZB_STATUS}u",
                   addressText(device).c_str(), status);
    return 0;
}

void A2DPClient::handleDisconnectInd(const BdAddr& address, uint16_t a2dpHandle, ZB_STATUS reason) {
    MutexGuard guard(mutex_);
    Device* device = DeviceManager::instance()->getDevice(address, false);
    auto it = sinks_.find(a2dpHandle);
    if (it != sinks_.end()) {
        // Has to come while both map entries exist: stopStreaming looks up the configuration and
        // the device by handle to tell the listeners.
        stopStreaming(a2dpHandle);
        // The pointer is saved because erasing the entry destroys the Sink that holds it. Closing
        // comes after the erase, so lookups can no longer hand out the closing audio device.
        A2DPAudioDevice* audio = it->second.audio;
        removeMediaRoute(a2dpHandle);
        sinks_.erase(it);
        if (audio) audio->close();
        kLog.notice("Current number of A2DP devices: %lu", static_cast<unsigned long>(sinks_.size()));
        handleToDevice_.erase(a2dpHandle);
        if (device && DeviceDatabaseEntryFor(device).avdtpStartWorkaround) {
            kLog.notice("Device %s that requires a workaround for AVDTP start disconnected",
                        addressText(device).c_str());
            workaroundListeners_.notify(
                [device](A2DPClientWorkaroundListener* l) { l->workaroundDeviceDisconnected(device); });
        }
    }
    if (device == nullptr) return;
    // The profile base is told last, and even if there was no sink for the handle, as with a
    // connection that ended before it was confirmed.
    StackLockGuard lock;
    disconnectionCompleted(device, false, int32_t(reason));
}

// ---- Streaming as the listeners see it -----------------------------------------------------

int A2DPClient::streamingStarted(uint16_t a2dpHandle) {
    // Each stream start numbers its RTP packets from 1 again.
    rtpSequence_ = 1;
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (config == nullptr || config->streamHandle() == 0) {
        kLog.error("Failed to start streaming as stream handle was null");
        return 1;
    }
    Device* device = deviceForHandle(a2dpHandle);
    A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
    if (device == nullptr || audio == nullptr) {
        kLog.error("Failed to start streaming as device was null");
        return 1;
    }
    kLog.notice("Starting A2DP audio streaming to device %{private}s", addressText(device).c_str());
    // Set before the audio device and the listeners are told, so any of them that looks at the
    // state already finds the stream running.
    config->streamState = kStreamStreaming;
    audio->sendStreamReady();
    DaemonServer::instance()->setA2dpStreaming(true, device);
    // Low latency is reported only when the sink supports dynamic latency and aggregation is off.
    const bool lowLatency = config->dynamicLatencySupported && !config->aggregationOn;
    const uint16_t bitrate = uint16_t(config->bitrateKbps());
    listeners_.notify([&](A2DPClientListener* l) { l->a2dpStreamingChanged(device, a2dpHandle, true, lowLatency, bitrate); });
    const uint32_t codec = config->codecType();
    const uint32_t chipset = A2DPPlatformFacts::current().chipsetId;
    // Link adaptation needs one of these two codec values and a chipset id from 9 to 3999. Codec 2
    // on chipset 9 qualifies; the same codec on chipset 8 doesn't.
    if ((codec == 2 || codec == 0x80FF) && chipset >= 9 && chipset <= 3999) {
        // Remembered so that stopStreaming sends the matching stop notice, and sends it just once.
        config->linkAdaptationActive = 1;
        listeners_.notify(
            [&](A2DPClientListener* l) { l->a2dpLinkAdaptationStarted(device, a2dpHandle, bitrate, codec); });
    }
    kLog.notice("Reporting A2DP audio is connected and streaming for %s", addressText(device).c_str());
    postServiceEvent(device, kEventStreamingStarted, 0);
    return 0;
}

// Announces the end of streaming and undoes the settings that go with it. It returns 1 when a
// stream exists but wasn't running, and 0 otherwise, also when there is no stream or device. It
// leaves streamState alone, so the caller moves it on.
int A2DPClient::stopStreaming(uint16_t a2dpHandle) {
    MutexGuard guard(mutex_);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (config == nullptr || config->streamHandle() == 0) {
        kLog.notice("Stop streaming issued when there is no active stream handle for a2dp handle %d", int(a2dpHandle));
        return 0;
    }
    Device* device = deviceForHandle(a2dpHandle);
    if (device == nullptr) {
        kLog.error("Unable to find device for handle %d", int(a2dpHandle));
        return 0;
    }
    const uint32_t state = config->streamState;
    // The test relies on the order of the state values: everything from kStreamPending to
    // kStreamWait4SuspendCfm counts as streaming. Adding or moving a state changes what is stopped
    // here.
    if (state < kStreamPending || state > kStreamWait4SuspendCfm) {
        kLog.notice("Device %s was not streaming and there is no sendthread to stop", addressText(device).c_str());
        return 1;
    }
    // Drops a request that was still waiting, so it isn't acted on after the stop.
    config->pendingRequest = kRequestNone;
    kLog.notice("Reporting media channel has closed for device %{private}s", addressText(device).c_str());
    postServiceEvent(device, kEventStreamingStopped, 0);
    DaemonServer::instance()->setA2dpStreaming(false, device);
    listeners_.notify([&](A2DPClientListener* l) { l->a2dpStreamingChanged(device, a2dpHandle, false, false, 0); });
    if (config->dynamicLatencyChangeInProgress) {
        // The stop ends a level change that was under way.
        config->dynamicLatencyChangeInProgress = 0;
        delayReportTimeout_ = 0;
        endLatencyChange(a2dpHandle);
    }
    if (config->linkAdaptationActive) {
        config->linkAdaptationActive = 0;
        listeners_.notify([&](A2DPClientListener* l) { l->a2dpLinkAdaptationStopped(device, a2dpHandle); });
    }
    undoDynamicLatency(a2dpHandle);
    kLog.notice("Stopping A2DP audio streaming");
    return 0;
}

// ---- The audio devices' calls --------------------------------------------------------------

void A2DPClient::queueForDevice(A2DPAudioDevice* device, std::function<void(uint16_t)> call) {
    // The handle is read now, while the caller's device is certainly there; the block captures the
    // handle alone and never touches the pointer later.
    const uint16_t handle = uint16_t(device->a2dpHandle());
    GetMediaQueue()->async([this, handle, call] {
        MutexGuard guard(mutex_);
        // The sink may have gone (and its device with it) meanwhile.
        if (sinks_.count(handle) == 0) return;
        call(handle);
    });
}

namespace {

// Whether the sink's ACL link reported EDR in its LMP features; false
// without a link.
bool linkHasEdr(Device* device) {
    // Held across both the lookup and the read, as the connection record belongs to the stack and
    // could go away between the two.
    StackLockGuard lock;
    const ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(device->getAddress().data());
    return acl != nullptr && acl->acl.remoteEdr != 0;
}

} // namespace

void A2DPClient::streamingLinkSettings(uint16_t a2dpHandle, bool playing) {
    BluetoothController* controller = BluetoothController::instance();
    Device* device = deviceForHandle(a2dpHandle);
    if (controller == nullptr || device == nullptr) return;
    const uint8_t* address = device->getAddress().data();
    // The priority stays raised after the media server stops: the A2DP
    // requester lets it go with the link.
    if (playing) controller->writeHighPriorityConnection(address, device->getDeviceType(), 2, true, true, true);
    controller->setA2dpAclSimultaneous(playing ? 1 : 0, true);
    // Only links without EDR have this setting changed: it is turned on while playing and off
    // again afterwards. Links with EDR are left as they are.
    if (!linkHasEdr(device)) controller->setIgnoreFec(address, playing ? 1 : 0, true);
}

void A2DPClient::audioStarted(A2DPAudioDevice* device) {
    queueForDevice(device, [this](uint16_t handle) {
        kLog.notice("Received system 'audio started' notification from soundhostd on a2dpHandle %d", int(handle));
        // The start reads the controller clock again.
        mediaClock_.reset();
        // The stream is connected first and the link tuned for playing afterwards; audioStopped
        // likewise suspends the stream before it resets the link.
        ConnectMediaStream(handle);
        streamingLinkSettings(handle, true);
    });
}

void A2DPClient::audioStopped(A2DPAudioDevice* device) {
    queueForDevice(device, [this](uint16_t handle) {
        kLog.notice("Received system 'audio stop' notification from soundhostd on a2dpHandle %d", int(handle));
        suspendStream(handle);
        streamingLinkSettings(handle, false);
    });
}

void A2DPClient::setAbsoluteVolumeSupported(Device* device, bool on) {
    // Support is recorded in both places: the configuration keeps it for the stream, and the audio
    // device is told that its volume is absolute.
    withAudioDevice(device, [&](A2DPAudioDevice* audio, A2DPStreamConfig* config) {
        config->setAbsoluteVolumeSupported(on);
        audio->setVolumeIsAbsolute(on);
    });
}

// Carries a volume change from the remote side to the system's audio device. The opposite way,
// from the system to the remote side, is setVolume.
void A2DPClient::setRemoteVolume(Device* device, float scalar) {
    kLog.notice("AVRCP REMOTE DEVICE: Volume set to %f", double(scalar * 100));
    withAudioDevice(device, [&](A2DPAudioDevice* audio, A2DPStreamConfig*) { audio->setVolumeScalar(scalar); });
}

void A2DPClient::withAudioDevice(Device* device,
                                 const std::function<void(A2DPAudioDevice*, A2DPStreamConfig*)>& call) {
    // The call runs at once on the caller's thread with mutex_ held, so the lambdas may capture
    // locals by reference and both pointers stay valid throughout. If there is no sink or audio
    // device, the call is skipped without a result.
    MutexGuard guard(mutex_);
    const uint16_t handle = handleForDevice(device);
    auto it = sinks_.find(handle);
    if (handle != 0 && it != sinks_.end() && it->second.audio) call(it->second.audio, it->second.config.get());
}

void A2DPClient::setRemoteStreamState(Device* device, int32_t state) {
    withAudioDevice(device, [&](A2DPAudioDevice* audio, A2DPStreamConfig*) { audio->setRemoteStreamState(state); });
}

void A2DPClient::updateInEarStatus(Device* device) {
    A2DPAccessoryCommands* accessory = GetA2DPAccessoryCommands();
    // Without accessory support there is no in-ear state to pass on, so the audio device keeps its
    // values.
    if (accessory == nullptr) return;
    withAudioDevice(device, [&](A2DPAudioDevice* audio, A2DPStreamConfig*) {
        audio->setInEarStatusPrimary(accessory->primaryInEarStatus(device));
        audio->setInEarStatusSecondary(accessory->secondaryInEarStatus(device));
        audio->setPrimaryBudSide(accessory->primaryBudSide(device));
        audio->setFixedMicRole(int32_t(device->getMicMode()));
    });
}

void A2DPClient::updateInEarEnabled(Device* device) {
    A2DPAccessoryCommands* accessory = GetA2DPAccessoryCommands();
    if (accessory == nullptr) return;
    withAudioDevice(device, [&](A2DPAudioDevice* audio, A2DPStreamConfig*) {
        audio->setInEarEnabled(accessory->isInEarDetectionEnabled(device));
    });
}

void A2DPClient::updateListenMode(Device* device) {
    withAudioDevice(device, [&](A2DPAudioDevice* audio, A2DPStreamConfig*) {
        audio->setListenMode(int32_t(device->getListeningMode()));
    });
}

void A2DPClient::streamReset(A2DPAudioDevice* device) {
    // Suspends the stream as audioStopped does, but leaves the link settings for playing in place.
    queueForDevice(device, [this](uint16_t handle) { suspendStream(handle); });
}

void A2DPClient::setVolume(A2DPAudioDevice* device, float volume) {
    queueForDevice(device, [this, volume](uint16_t handle) {
        // The scalar is logged as a percentage, so 0.5 appears as 50; the value sent on is the
        // unscaled one.
        kLog.notice("Sending volume %d", int(volume * 100));
        AVRCPProfile::instance()->sendAbsoluteVolume(deviceForHandle(handle), volume);
    });
}

void A2DPClient::pipeLate(A2DPAudioDevice* device, uint32_t milliseconds) {
    const uint16_t handle = uint16_t(device->a2dpHandle());
    // Told directly on the calling thread, without the queue or mutex_, so listeners must be ready
    // to be called there.
    listeners_.notify([&](A2DPClientListener* l) { l->a2dpAudioPipeLate(handle, milliseconds); });
}

void A2DPClient::audioErrorNeedsDisconnect(A2DPAudioDevice* device) {
    const uint16_t handle = uint16_t(device->a2dpHandle());
    GetMediaQueue()->async([this, handle] {
        MutexGuard guard(mutex_);
        // Counting first avoids the error that deviceForHandle logs for an unknown handle, since a
        // sink that left before this block ran is an ordinary case.
        Device* sink = sinks_.count(handle) ? deviceForHandle(handle) : nullptr;
        if (sink == nullptr) {
            kLog.notice("Device disconnected in dispatched audioErrorNeedsDisconnect");
            return;
        }
        kLog.error("Detected error from the plugin, disconnecting audio device %s", addressText(sink).c_str());
        ZB_STATUS status;
        {
            StackLockGuard lock;
            // Drops the whole device by its address instead of closing the stream and signalling
            // channels in turn, as disconnectHandle does.
            status = ForceDisconnect(sink->getAddress().data(), 0x14);
        }
        kLog.notice("Forced disconnect with return status %{bluetooth:ZB_STATUS}u", status);
    });
}

} // namespace kelp
