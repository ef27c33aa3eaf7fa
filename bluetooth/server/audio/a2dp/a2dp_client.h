// The daemon's A2DP source: the profile of the A2DP service that connects
// audio sinks, negotiates their streams over AVDTP and keeps one
// `A2DPAudioDevice` per connected sink for the media server to play into.
//
// The stack's AVDTP callbacks (stack thread, stack lock held) only copy
// their arguments and queue the handler on the media queue. Every handler
// runs there under the client's recursive mutex, and takes the stack lock
// inside it around each single stack call; the stack lock is never held
// while the client mutex is taken. Everything is keyed by the 16-bit
// signalling handle (`a2dpHandle`); a stream handle is mapped back by
// scanning the sinks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "bluetooth/server/audio/a2dp/a2dp_endpoint_table.h"
#include "bluetooth/server/audio/a2dp/a2dp_fast_connect_descriptor.h"
#include "bluetooth/server/audio/a2dp/a2dp_media_clock.h"
#include "bluetooth/server/audio/a2dp/a2dp_stream_config.h"
#include "bluetooth/server/audio/devices/a2dp_audio_device.h"
#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/sdp_manager.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/profiles/avdtp/avdtp.h"

namespace kelp {

class Device;

// Stream states, as the state names of the endpoint table give them.
enum A2DPStreamState : uint32_t {
    kStreamIdle = 0,
    kStreamConnecting = 1,
    kStreamConfigured = 2,
    kStreamOpen = 3,
    kStreamPending = 4,
    kStreamStreaming = 5,
    kStreamWait4SuspendCfm = 6,
    kStreamDisconnect = 7,
};
inline constexpr uint32_t kRequestNone = 0;
inline constexpr uint32_t kRequestStartPending = 1;

// The audio link manager's view of A2DP.
class A2DPClientListener {
public:
    virtual void a2dpStreamingChanged(Device* device, uint16_t a2dpHandle, bool streaming, bool lowLatencyActive,
                                      uint16_t bitrateKbps) = 0;
    virtual void a2dpLinkAdaptationStarted(Device* device, uint16_t a2dpHandle, uint16_t bitrateKbps,
                                           uint32_t codecType) = 0;
    virtual void a2dpLinkAdaptationStopped(Device* device, uint16_t a2dpHandle) = 0;
    virtual void a2dpGameModeChanged(uint16_t a2dpHandle, bool on) = 0;
    virtual void a2dpScreenspeakChanged(uint16_t a2dpHandle, bool on) = 0;
    virtual void a2dpDynamicLatencyChangeFinished() = 0;
    virtual void a2dpAudioPipeLate(uint16_t a2dpHandle, uint32_t milliseconds) = 0;

protected:
    ~A2DPClientListener() = default;
};

// Sinks whose device-database entry asks for the AVDTP start workaround.
class A2DPClientWorkaroundListener {
public:
    virtual void workaroundDeviceConnected(Device* device) = 0;
    virtual void workaroundDeviceDisconnected(Device* device) = 0;
    virtual void workaroundStartReceived(Device* device) = 0;

protected:
    ~A2DPClientWorkaroundListener() = default;
};

// A capability list as the handlers keep it: the stack's records with
// their data copied.
struct A2DPCapabilityCopy {
    std::vector<ZB_AVDTP_CAP> caps;
    std::vector<std::vector<uint8_t>> data;
    A2DPCapabilityCopy() = default;
    A2DPCapabilityCopy(const ZB_AVDTP_CAP* list, uint8_t count);
    A2DPCapabilityCopy(const A2DPCapabilityCopy& other) { *this = other; }
    A2DPCapabilityCopy& operator=(const A2DPCapabilityCopy& other);
    std::vector<AVDTPServiceCapability> values() const;
};

class A2DPClient : public Profile,
                   public A2DPAudioDeviceListener,
                   public SdpQueryListener,
                   public DeviceEventListener {
public:
    static constexpr uint32_t kMaxSinks = 3;
    static constexpr uint64_t kIncomingDiscoveryDelayMs = 2000;
    static constexpr uint64_t kStreamingCheckAfterStartIndMs = 12000;
    static constexpr uint64_t kSuspendRetryMs = 2000;

    static A2DPClient* instance();

    // ---- Profile
    uint32_t maxConnections() override { return kMaxSinks; }
    int32_t initialize() override;
    int32_t registerWithStack() override;
    int32_t deregisterFromStack() override;
    int32_t cleanup() override;
    int32_t connectDevice(Device* device) override;
    int32_t disconnectDevice(Device* device) override;

    // ---- The audio devices' calls
    void audioStarted(A2DPAudioDevice* device) override;
    void audioStopped(A2DPAudioDevice* device) override;
    void setVolume(A2DPAudioDevice* device, float volume) override;
    void streamReset(A2DPAudioDevice* device) override;
    void speedChangeComplete(A2DPAudioDevice* device, bool status) override;
    void pipeLate(A2DPAudioDevice* device, uint32_t milliseconds) override;
    void audioErrorNeedsDisconnect(A2DPAudioDevice* device) override;
    // From the audio pipe's reader thread: one packet of encoded audio.
    void sendAudio(A2DPAudioDevice* device, const uint8_t* data, size_t size, uint32_t frameCount,
                   uint32_t codec) override;
    void gameStateChanged(A2DPAudioDevice* device, bool on) override;
    void screenspeakChanged(A2DPAudioDevice* device, bool on) override;
    void aggregationStateChanged(A2DPAudioDevice* device, bool on) override;

    // ---- Fast connect into the client's own bookkeeping
    // (a2dp_client_fast_connect.cpp). The fast-connect manager calls these
    // on its queue; the first with the stack lock held, the others take the
    // client mutex and then the stack lock around each stack call.
    // Both AVDTP channels made in the stack with the client's parameters.
    int32_t initA2DPFastConnect(const BdAddr& address, uint16_t* signallingCid, uint16_t* mediaCid);
    // The sink's record and audio device from a peer's endpoints, as a
    // signalling connection would make them; 0, or kA2DPFcEndpointsFailed
    // with no record made.
    int32_t parseA2DPEndpoints(const A2DPFastConnectDescriptor& descriptor, Device* device, uint16_t signallingCid,
                               uint16_t* a2dpHandle);
    int SelectStreamConfigFastConnect(uint16_t a2dpHandle, uint8_t* localSeid, uint8_t* remoteSeid,
                                      uint16_t* streamHandle, uint16_t mediaCid);
    // 0, or 7 when the sink has no audio device.
    int fastConnectA2DPSetupComplete(Device* device, uint16_t a2dpHandle, uint32_t mtu, int32_t result);
    // `a2dpHandle` 0: only the stack's part is undone; the stack resets the
    // local endpoint `localSeid` (0: none).
    void fastConnectCleanA2DP(const BdAddr& address, uint16_t signallingCid, uint16_t mediaCid, uint16_t a2dpHandle,
                              uint8_t localSeid);

    // ---- The device manager: a sink's name change reaches its audio device
    void deviceChanged(Device* device) override;
    void phonebookSyncPermissionChanged(Device*) override {}

    // ---- SDP for an incoming connection
    void queryComplete(Device* device, int32_t status) override;

    // ---- What AVRCP and the accessory control call (a sink without an
    // audio device is ignored)
    void setAbsoluteVolumeSupported(Device* device, bool on);
    void setRemoteVolume(Device* device, float scalar);
    void setRemoteStreamState(Device* device, int32_t state);
    // What accessory control last learnt of the sink: in-ear status of both
    // buds, the primary bud and the microphone mode; the in-ear detection
    // setting; the listening mode.
    void updateInEarStatus(Device* device);
    void updateInEarEnabled(Device* device);
    void updateListenMode(Device* device);

    // ---- Listeners
    void addListener(A2DPClientListener* listener) { listeners_.add(listener); }
    void removeListener(A2DPClientListener* listener) { listeners_.remove(listener); }
    void addWorkaroundListener(A2DPClientWorkaroundListener* l) { workaroundListeners_.add(l); }
    void removeWorkaroundListener(A2DPClientWorkaroundListener* l) { workaroundListeners_.remove(l); }

    // ---- Handlers of the AVDTP events (media queue; they take the mutex)
    void handleConnectInd(const BdAddr& address, uint16_t a2dpHandle);
    void handleConnectCfm(const BdAddr& address, uint16_t a2dpHandle, ZB_STATUS result);
    void handleDisconnectInd(const BdAddr& address, uint16_t a2dpHandle, ZB_STATUS reason);
    void handleDiscoverCfm(uint16_t a2dpHandle, const std::vector<ZB_AVDTP_DISCOVER_ENTRY>& endpoints,
                           uint8_t result);
    void handleGetCapsCfm(uint16_t a2dpHandle, uint8_t seid, const A2DPCapabilityCopy& caps, uint8_t result,
                          bool all);
    void handleSetConfigInd(uint8_t label, uint16_t a2dpHandle, uint8_t localSeid, uint8_t remoteSeid,
                            uint16_t streamHandle, const A2DPCapabilityCopy& caps);
    void handleSetConfigCfm(uint16_t streamHandle, uint8_t result);
    void handleGetConfigCfm(uint16_t streamHandle, uint8_t result);
    void handleOpenCfm(uint16_t streamHandle, uint16_t mtu, uint8_t result);
    void handleOpenInd(uint8_t label, uint16_t streamHandle);
    void handleCloseInd(uint8_t label, uint16_t streamHandle);
    void handleStartInd(uint8_t label, const std::vector<uint16_t>& handles);
    int handleStartCfm(const std::vector<uint16_t>& handles, uint8_t result);
    int handleSuspendInd(uint8_t label, const std::vector<uint16_t>& handles);
    int handleSuspendCfm(const std::vector<uint16_t>& handles, uint8_t result);
    void handleReconfigureInd(uint8_t label, uint16_t streamHandle);
    void handleReconfigureOrSecurityCfm(uint16_t streamHandle);
    void handleSecurityControlInd(uint8_t label, uint16_t streamHandle, const std::vector<uint8_t>& data);
    int handleAbortInd(uint8_t label, uint16_t streamHandle);
    int handleDelayReportInd(uint16_t streamHandle, uint8_t label, uint16_t delay);

    // ---- Stream procedures
    // The chosen configuration as the stack's capability records; delay
    // reporting is withdrawn from a sink that does not offer it.
    static void stackConfiguration(const A2DPStreamConfig::ChannelInfo& channel, bool remoteDelay,
                                   A2DPCapabilityCopy* out);
    int SelectStreamConfig(uint16_t a2dpHandle);
    int ConnectMediaStream(uint16_t a2dpHandle);
    int suspendStream(uint16_t a2dpHandle);
    int disconnectHandle(uint16_t a2dpHandle);
    int streamingStarted(uint16_t a2dpHandle);
    int stopStreaming(uint16_t a2dpHandle);
    void configureAudioDevice(uint16_t a2dpHandle, uint32_t mtu, Device* device);
    // 0, or 311 when the audio device was already published.
    int publishAudioDevice(uint16_t a2dpHandle, Device* device);
    void streamingCheck(uint16_t a2dpHandle);

    // ---- The media send path (a2dp_media_send.cpp)
    // One RTP packet to the sink's media channel; the last stack status, 0
    // for an empty packet, 120 for a sink without a published audio device.
    // It runs on the audio pipe's reader thread and never takes the client
    // mutex (a closing audio device waits for that thread under it).
    int32_t sendMediaPacket(const uint8_t* data, size_t size, uint32_t frameCount, uint16_t a2dpHandle);
    // The controller clock for the sink's link (stack lock taken here).
    void requestClockRead(const BdAddr& address);
    void clockReadDone(ZB_STATUS status, uint32_t clock, uint16_t accuracy, uint64_t eventTicks);
    // The controller flushed a media packet of the sink (media queue).
    void controllerFlushed(uint16_t a2dpHandle);
    A2DPMediaClock& mediaClock() { return mediaClock_; }

    // ---- Dynamic latency (a2dp_client_latency.cpp; client mutex taken)
    void setDynamicPacketType(uint16_t a2dpHandle, bool limited);
    void configureJitterBuffer(uint16_t a2dpHandle, uint16_t level);
    // True when the speed was only stored (no audio device, a level change
    // running, or the 60 ms level).
    bool setDeliverySpeed(uint16_t a2dpHandle, float speed);
    void setLinkAdaptEncoderBitrate(uint16_t a2dpHandle, int32_t kbps);
    // At the media channel's open: whether the stream may use dynamic
    // latency, and whether the delivery speed may change.
    void decideDynamicLatency(uint16_t a2dpHandle, bool fastConnect);
    // At connect: limit the link to 2 Mb/s EDR when 3 Mb/s is disabled.
    void applyThreeEdrRule(Device* device);
    // A delay report while a level change runs; false when none runs.
    bool latencyDelayReport(uint16_t a2dpHandle, uint16_t delay);
    // At stream stop: the link and the media server back to normal.
    void undoDynamicLatency(uint16_t a2dpHandle);
    // Whether the audio link manager has the dynamic-latency feature on
    // (the media server's game, screen-reader and aggregation events wait
    // for it).
    void setDynamicLatencyFeatureEnabled(bool on) { dynamicLatencyFeature_.store(on); }
    uint16_t rtpSequence() const { return rtpSequence_.load(); }
    void setRtpSequenceForTesting(uint16_t sequence) { rtpSequence_.store(sequence); }
    // The send path's route of a sink, as publishing its audio device sets it.
    void setMediaRouteForTesting(uint16_t a2dpHandle, uint16_t streamHandle, const BdAddr& address) {
        setMediaRoute(a2dpHandle, streamHandle, address);
    }
    void removeMediaRouteForTesting(uint16_t a2dpHandle) { removeMediaRoute(a2dpHandle); }

    // ---- Lookups (client mutex held)
    Device* deviceForHandle(uint16_t a2dpHandle);
    A2DPAudioDevice* audioDeviceForHandle(uint16_t a2dpHandle);
    A2DPStreamConfig* configForHandle(uint16_t a2dpHandle);
    uint16_t handleForStream(uint32_t streamHandle);
    uint16_t handleForDevice(Device* device);

    // For tests and the state dump.
    size_t sinkCount();
    A2DPEndpointTable& endpoints() { return endpoints_; }
    Mutex& mutex() { return mutex_; }
    // The AVDTP version the sink's Audio Sink record names (false when the
    // record has no protocol descriptor list).
    static bool avdtpVersionFromRecord(Device* device, uint16_t* version);
    // Bit 0 withdraws 48 kHz from SBC, bit 1 from AAC-LC.
    static uint32_t bad48KHzCodecs(Device* device);

private:
    A2DPClient();
    // The sink's audio device under the client mutex, then `call` on it;
    // nothing for a device without one.
    // The link's controller settings while the media server plays (on) or
    // after it stopped: high priority, A2DP beside ACL, FEC ignored without EDR.
    void streamingLinkSettings(uint16_t a2dpHandle, bool playing);
    void withAudioDevice(Device* device, const std::function<void(A2DPAudioDevice*, A2DPStreamConfig*)>& call);
    struct Sink {
        A2DPAudioDevice* audio = nullptr; // owned: closed when the sink goes
        std::unique_ptr<A2DPStreamConfig> config;
    };
    void acceptIncoming(Device* device, uint16_t a2dpHandle);
    // The configuration for the codec's local endpoint, built in the sink's
    // record; false when there is no such endpoint or nothing compatible.
    bool buildPreferredConfiguration(A2DPStreamConfig* config, uint32_t codec, const A2DPEndpointRecord** local);
    // A connected sink's record and audio device (client mutex held).
    Sink& createSink(Device* device, uint16_t a2dpHandle);
    void requestCapabilities(uint16_t a2dpHandle, uint8_t seid, bool all);
    bool configurationConfirmed(uint16_t streamHandle, uint8_t result, const char* what, const char* failedWhat,
                                uint16_t* a2dpHandle, Device** device);
    void openStream(uint16_t streamHandle);
    ZB_STATUS sendSuspend(A2DPStreamConfig* config);
    // The sink's device and stream record; false when either is gone.
    bool lookupSink(uint16_t a2dpHandle, Device** device, A2DPStreamConfig** config);
    void startMediaLocked(uint16_t a2dpHandle, A2DPStreamConfig* config);
    void scheduleStreamingCheck(uint16_t a2dpHandle, uint64_t delayMs);
    // What the send path needs of a sink whose audio device is published,
    // under the send path's own lock (it takes no other lock under it).
    struct MediaRoute {
        uint16_t streamHandle = 0;
        BdAddr address{};
    };
    void setMediaRoute(uint16_t a2dpHandle, uint16_t streamHandle, const BdAddr& address);
    void removeMediaRoute(uint16_t a2dpHandle);
    bool mediaRoute(uint16_t a2dpHandle, MediaRoute* route);
    void endLatencyChange(uint16_t a2dpHandle);
    // False when the level is not one of the table (the change then ended).
    bool applyLatencyLevel(uint16_t a2dpHandle);
    void requestJitterBufferCorrection(uint16_t a2dpHandle, uint32_t delayMs);
    void requestDeliverySpeedChange(uint16_t a2dpHandle, int32_t target, float speed);
    void writeFlushTimeout(Device* device, uint32_t milliseconds);
    // The maker's accessory's properties and its DOAP identifier.
    void setAccessoryProperties(A2DPAudioDevice* audio, Device* device);
    void speedChangeDone(uint16_t a2dpHandle, bool status);
    // On the media queue: tells the listeners when the stream may use
    // dynamic latency.
    void tellLatencyListeners(A2DPAudioDevice* device, std::function<void(A2DPClientListener*, uint16_t)> tell);
    // On the media queue under the client mutex, while the sink is known.
    void queueForDevice(A2DPAudioDevice* device, std::function<void(uint16_t)> call);

    A2DPEndpointTable endpoints_;
    ListenerList<A2DPClientListener> listeners_;
    ListenerList<A2DPClientWorkaroundListener> workaroundListeners_;
    std::map<uint16_t, Device*> handleToDevice_;
    std::map<uint16_t, Sink> sinks_;
    ZB_L2CAP_CONNECT_PARAMS signallingParams_{};
    ZB_L2CAP_CONNECT_PARAMS mediaParams_{};
    Mutex mutex_;
    uint8_t localInitiated_ = 0;
    std::atomic<uint16_t> rtpSequence_{0};
    std::atomic<bool> dynamicLatencyFeature_{false};
    uint64_t delayReportTimeout_ = 0; // the armed time-out's token; 0 none
    A2DPMediaClock mediaClock_;
    std::mutex routeLock_;
    std::map<uint16_t, MediaRoute> routes_;
    uint8_t audioLogging_ = 0;
};

// The accessory-control commands of the maker's accessories (the
// accessory layer sits above audio and installs itself).
class A2DPAccessoryCommands {
public:
    virtual int32_t sendControlCommand(Device* device, uint8_t type, uint32_t value) = 0;
    // What the accessory last reported (statuses and sides 3 when unknown).
    virtual bool isInEarDetectionSupported(Device* device) = 0;
    virtual bool isInEarDetectionEnabled(Device* device) = 0;
    virtual int32_t primaryInEarStatus(Device* device) = 0;
    virtual int32_t secondaryInEarStatus(Device* device) = 0;
    virtual int32_t primaryBudSide(Device* device) = 0;
    virtual int32_t remoteStreamState(Device* device) = 0;

protected:
    ~A2DPAccessoryCommands() = default;
};
void SetA2DPAccessoryCommands(A2DPAccessoryCommands* commands);
// The installed commands; none before kelpd installs them.
A2DPAccessoryCommands* GetA2DPAccessoryCommands();

// The A2DP client's AVDTP callback table.
const ZB_AVDTP_CALLBACKS* A2DPClientCallbacks();

} // namespace kelp
