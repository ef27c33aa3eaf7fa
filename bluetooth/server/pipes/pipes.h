// The transport switch and LE pipes as the core and HCI see them: the
// switch's stack dump, the LE L2CAP channel manager and the scalable pipe
// manager. The companion link itself is the stack module
// (bluetooth/stack/companion); the pipes subsystem fills the rest in.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/clients/le_l2cap_channels.h"
#include "bluetooth/server/core/power_assertion.h"
#include "bluetooth/stack/companion/companion.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION; // HCI connection record
struct TsClientCallbacks;

// The transport switch (L2CAP hooks, stack dump, statistics records) is
// the stack module bluetooth/stack/companion.

namespace kelp {

struct MetricsEvent;
class Device;

// Consumer of the companion-link statistics, reached through its singleton.
class BrindleStatisticsConsumer {
public:
    static BrindleStatisticsConsumer* instance();
    void onStatistics(const uint8_t* record, int32_t linkIndex);
};

// What the scalable pipe manager tells a pipe client session, in slot order.
class ScalablePipeEventSink {
public:
    virtual ~ScalablePipeEventSink() = default;
    virtual void pipeConnectedWithSocket(const std::string& endpoint, const std::array<uint8_t, 16>& device,
                                         int64_t type, int64_t priority, int socket, uint16_t mtu, bool unreliable) = 0;
    virtual void pipeConnectedWithChannel(const std::string& endpoint, const std::array<uint8_t, 16>& device,
                                          int64_t type, int64_t priority, const std::array<uint8_t, 16>& channel,
                                          uint16_t mtu, bool unreliable) = 0;
    virtual void pipeDisconnected(const std::string& endpoint, const std::array<uint8_t, 16>& device) = 0;
    virtual void endpointAdded(const std::string& endpoint, int32_t status) = 0;
    virtual void endpointRemoved(const std::string& endpoint) = 0;
    virtual void powerStateChanged(int32_t powerState) = 0;
    virtual void hostStateChanged(const std::string& name, const std::array<uint8_t, 16>& device, bool active) = 0;
};

// One registered endpoint of a pipe client.
struct ScalablePipeEndpoint {
    std::string name;
    int64_t type = 0;     // 0 client, 1 server, 2 peer-to-peer
    int64_t priority = 0; // 0 low, 1 medium, 2 high, 3 isochronous
    int64_t options = 0;  // 0 a socket pipe, else a channel pipe
    bool requiresEncryption = true;
    bool disableReliability = false;
    bool stayConnectedWhenIdle = false;
};

// One open pipe of an endpoint: the peer device and the pipe id.
struct PipeMapping {
    std::array<uint8_t, 16> identifier{};
    uint16_t pipeHandle = 0;
    std::string description() const;
};

// Endpoints, pipes and link requirements of the LE pipe clients. Each
// endpoint is a companion-link service; each pipe a peer opens on it
// becomes a socket pair of the pipe platform, whose client end goes to the
// session. Every operation runs on the LE client queue
// ("com.corvex.bluetooth.shoalkit"); the companion-link callbacks only post
// work there.
class ScalablePipeManager {
public:
    // Results of the endpoint operations.
    static constexpr int32_t kFailed = 1;
    static constexpr int32_t kEmptyName = 5;
    static constexpr int32_t kDelayed = 10;
    static constexpr int32_t kNameTaken = 103;

    static ScalablePipeManager* instance();
    // Joins the stack's start and stop and the LE connection events; once.
    void initialize();

    // The record of the client's session, or null: a listener that checked
    // in already is refused.
    void* registerSession(ScalablePipeEventSink* sink, const std::string& clientName, const std::string& sessionName,
                          pid_t pid);
    void unregisterSession(ScalablePipeEventSink* sink);
    // 0, 1, 5, 10 (delayed: the result comes through endpointAdded) or 103.
    int32_t registerEndpoint(void* session, const ScalablePipeEndpoint& endpoint);
    // 0, 1 or 10 (the stack confirms later through endpointRemoved).
    int32_t unregisterEndpoint(void* session, const std::string& name);
    void setLinkRequirements(void* session, const std::array<uint8_t, 16>& device, int64_t packetsPerSecond,
                             int64_t inputBytesPerSecond, int64_t outputBytesPerSecond, const std::string& clientName);
    void setLinkRequirementsWithLatency(void* session, const std::array<uint8_t, 16>& device, int64_t latencyMs,
                                        int64_t inputBytesPerSecond, int64_t outputBytesPerSecond);
    const ScalablePipeEndpoint* endpointOf(void* session, const std::string& name) const;
    size_t sessionCount() const;
    bool sessionZombied(void* session) const;
    std::vector<std::array<uint8_t, 16>> getConnectedDevices() const;
    // The peer woke or went to sleep: each session with one of its pipes hears it.
    void deviceAwakeChanged(const std::array<uint8_t, 16>& device, bool awake);
    bool ready() const { return ready_; }
    void statedump() const;

    // The stack's start and stop (also reached from the stack manager's
    // events once initialized).
    void stackDidStart();
    void stackWillStop();

    // Companion-link service callbacks (stack thread, stack lock held).
    static void pipeOpened(ZB_HCI_CONNECTION* connection, uint16_t pipeId, const uint8_t* name, uint8_t nameLength,
                           uint32_t serviceType, uint8_t priority);
    static void pipeClosed(uint16_t pipeId);
    static void pipeDataReceived(uint16_t pipeId, const uint8_t* data, uint16_t length);
    static void serviceUnregistered(const uint8_t* name, uint8_t nameLength, uint32_t serviceType);

    // How the manager finds the peer device of a link and a device's link;
    // the LE connection manager's by default.
    struct DeviceLookup {
        std::function<std::optional<std::array<uint8_t, 16>>(ZB_HCI_CONNECTION*)> deviceForConnection;
        std::function<ZB_HCI_CONNECTION*(const std::array<uint8_t, 16>&)> connectionForDevice;
    };
    void setDeviceLookupForTesting(DeviceLookup lookup);
    // Makes the manager ready without starting the companion link, for
    // tests of the bookkeeping with the stack's services.
    void setReadyForTesting(bool ready);
    // Forgets every session, endpoint and pipe, and is not ready.
    void resetForTesting();

    static uint8_t stackPriority(int64_t priority);
    static int64_t endpointPriority(uint8_t stackPriority);

    // ---- The transport switch's side (scalable_pipe_transport.cpp) ----
    // The six callbacks handed to BT_TS_Init (stack thread, stack lock held).
    static const TsClientCallbacks* transportCallbacks();
    static void transportUpgraded(ZB_HCI_CONNECTION* connection, uint8_t transport, const uint8_t* linkAddress,
                                  uint8_t aclHighRate);
    static void transportDowngraded(ZB_HCI_CONNECTION* connection, uint8_t transport, uint32_t averageKbps);
    static void transportVersionKnown(ZB_HCI_CONNECTION* connection, uint8_t version, uint8_t classicHighRate,
                                      uint8_t le2M);
    static void transportConnectionEnded(uint8_t version, uint8_t zero, uint32_t startSeconds, uint32_t nowSeconds,
                                         uint32_t connectedSeconds, uint32_t upgradeCount, uint32_t upgradedSeconds,
                                         uint32_t averageSeconds);
    static void transportSwitchReport(uint32_t reason, uint8_t fromTech, const ZB_Time* lastSwitch, const ZB_Time* now,
                                      uint32_t seconds, uint32_t rateKBps, uint32_t kBytes, uint32_t upgradeSeconds,
                                      uint32_t upgradeMs);
    static void transportError(ZB_HCI_CONNECTION* connection, uint32_t module, uint32_t site, ZB_STATUS status);
    static const char* transportName(uint8_t transport);
    void releaseUpgradeAssertion();
    bool upgradeAssertionHeld() const { return upgradeAssertion_ != nullptr; }
    // The metrics timer's requests (metrics 16 and 22), queued on the LE
    // client queue; nothing while not ready.
    void requestRssiMetric();
    void requestLinkStatistics();
    void sendRssiMetric();
    void sendLinkStatistics();
    // The LE connection manager's answer to the RSSI read of metric 16
    // (LE client queue).
    void rssiMetricRead(bool failed, int32_t rssi);
    // The system's sleep and wake (asymmetric slave latency, Brindle mode).
    bool canSystemSleep() { return true; }
    void systemWillSleep();
    void systemHasPoweredOn();
    // A connection has a pipe and its local side is the LE slave.
    bool hasSlaveConnection();
    // The power manager's events: kind 1 (power state) reaches every session.
    void powerStateChanged(uint32_t kind, int32_t state);
    // An RSSI threshold crossed on a device's LE link.
    void rssiThresholdCrossed(const std::array<uint8_t, 16>& device, bool low, int32_t rssi);
    // Where the manager's metric records go (the metrics reporter by
    // default; empty restores it).
    void setMetricsSinkForTesting(std::function<void(const MetricsEvent&)> sink);
    // Radio power policy (scalable_pipe_power.cpp; its state is
    // ScalablePipePowerPolicy's). Joins the country-code news, once, at the
    // managers' start.
    void initializePowerPolicy();
    // At every stack start and stop (stackDidStart, stackWillStop): the
    // country-code and telephony news, and at start the country code.
    void attachPowerListeners();
    void detachPowerListeners();
    // After an upgrade of the device's link at a high ACL rate.
    void enableEpa(Device* device, bool lteFlag);
    // For every new pipe's LE link, and for every device with a pipe when
    // the country code changes.
    void updatePowerSettings(ZB_HCI_CONNECTION* connection);
    bool updateCountryCode();
    void registrationStatusChanged();
    void countryCodeChanged(const std::string& code, uint8_t country, uint8_t leFlag, uint8_t hdrFlag);
    void updatePowerSource(int32_t powerSource);
    void applyCountryPowerToAllDevices();

private:
    struct Endpoint {
        ScalablePipeEndpoint params;
        bool zombied = false;
        std::vector<PipeMapping> mappings;
    };
    struct Session {
        ScalablePipeEventSink* listener = nullptr;
        std::string applicationName, sessionName;
        std::vector<std::unique_ptr<Endpoint>> endpoints;
        bool zombied = false;
        bool hasLinkRequirements = false;
        pid_t pid = 0;
        // The session manager's session of this record, attached at
        // registration and detached when the record goes.
        uint64_t handle = 0;
    };
    struct Pending {
        Session* session = nullptr;
        ScalablePipeEndpoint params;
    };

    ScalablePipeManager();
    Session* sessionOf(void* session) const;
    int32_t registerInStack(const ScalablePipeEndpoint& endpoint);
    int32_t unregisterEndpointInStack(Session& session, Endpoint& endpoint);
    void eraseSession(Session* session);
    void releaseLinkRequirements();
    void pipeCreated(ZB_HCI_CONNECTION* connection, uint16_t pipeId, const std::string& name, int64_t priority);
    void pipeDestroyed(uint16_t pipeId);
    void endpointUnregistered(const std::string& name);
    void dropPendingPipe(uint16_t pipeId);
    size_t devicesWithPipes() const;
    bool startCompanionLink(bool peripheral, bool automaticPairing);
    bool startTransportSwitch();
    void stopCompanionLink();
    void submitMetric(const MetricsEvent& event);
    // A key of the debug section "Brindle", or `fallback` without one.
    static bool brindleSetting(const char* key, bool fallback);
    void enableAsymmetricLatencyIfSlave();

    bool ready_ = false;
    bool asymmetricSlaveLatency_ = false;
    std::unique_ptr<PowerAssertion> upgradeAssertion_;
    // Metric 16 waiting for its RSSI read.
    std::unique_ptr<MetricsEvent> pendingRssiMetric_;
    std::function<void(const MetricsEvent&)> metricsSink_;
    bool initialized_ = false;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::vector<Pending> pendingRegistrations_;
    std::mutex pendingPipesMu_; // the stack thread adds, the queue removes
    std::vector<uint16_t> pendingPipes_;
    // Early data chunks of a pipe still queued on the LE client queue: later
    // data queues behind them even once the pipe exists.
    std::map<uint16_t, uint32_t> queuedEarlyData_;
    DeviceLookup lookup_;
};

// A PSM an LE client publishes, with the parameters of its channels (0:
// the manager chooses).
struct L2capPublication {
    L2capChannelEventSink* sink = nullptr;
    pid_t pid = 0;
    bool requiresEncryption = false;
    uint16_t inMtu = 0;
    uint16_t inMps = 0;
    // Initial credits in the low 16 bits, credits returned at a time in the
    // high 16 bits.
    uint32_t credits = 0;
};

// What a publication is answered with while the manager cannot register
// PSMs with the stack.
inline constexpr int32_t kL2capNotStarted = 111;

// LE L2CAP channel manager of the LE clients: published PSMs (kept across
// power cycles and registered again at every stack start), outgoing and
// incoming LE credit-based channels, each handed to its session as a socket
// of the pipe platform. Every operation runs on the LE client queue; the
// stack callbacks (stack thread, stack lock held) only keep the pending
// channel ids and post work there.
class L2CAPChannelManager : public LeL2capChannels {
public:
    // Results sent to the sessions.
    static constexpr int32_t kFailed = 1;
    static constexpr int32_t kDelayed = 10;
    static constexpr int32_t kAlreadyPublished = 103;
    static constexpr int32_t kInvalidPsm = 1100;
    static constexpr int32_t kPsmTaken = 1101;
    static constexpr int32_t kNoResources = 1102;
    static constexpr int32_t kAlreadyConnected = 1103;
    static constexpr int32_t kNotReachable = 1104;
    static constexpr int32_t kPipeFailed = 1105;
    // The size the channel rule starts from, and the most our LE channels take.
    static constexpr uint16_t kDefaultSize = 1024;

    L2CAPChannelManager();
    ~L2CAPChannelManager() override = default;
    // The one instance (made on first use).
    static L2CAPChannelManager* instance();
    // Joins the stack's start and stop; once.
    void initialize();

    // The session went away: its outgoing channels are closed, its PSMs
    // unpublished; endpoints whose channels are still closing live on as
    // zombies until they have.
    void removeSession(void* appSession) override;

    // Answers through the sink's channelPublished: 0, 10 (the PSM is still
    // being unpublished by this session), 103, 111 (the stack is not
    // running), 1100, 1101, 1102 or 1. PSM 0: the lowest free one from 0xC0.
    void publish(void* appSession, L2capChannelEventSink* sink, pid_t pid, uint16_t psm, bool requiresEncryption,
                 uint16_t inMtu, uint16_t inMps, uint32_t credits) override;
    // Answers through channelUnpublished, at once or once the PSM's last
    // channel has closed; a session without publications gets no answer.
    void unpublish(void* appSession, uint16_t psm) override;
    // Sees each publication as asked, before it is answered; for tests of
    // what the sessions pass on. Empty stops that.
    void setPublishObserverForTesting(
        std::function<void(void* appSession, uint16_t psm, const L2capPublication&)> observer);
    // Opens a channel to the PSM of a connected device; answers through
    // channelOpenedWithSocket: 0 with the socket, 1104 without an LE link,
    // 1103 when this session has one to that device and PSM, 1105 when the
    // pipe could not be made, a mapped stack status, or the stack's result.
    void connect(void* appSession, L2capChannelEventSink* sink, pid_t pid, uint16_t psm, uint16_t inMtu,
                 uint16_t inMps, uint16_t initialCredits, uint16_t creditsAckDelta,
                 const std::array<uint8_t, 16>& device) override;
    // Closes the session's open channel to the device; channelClosed
    // follows with the stack's reason, or 1104 at once when none is open.
    void disconnect(void* appSession, L2capChannelEventSink* sink, uint16_t psm,
                    const std::array<uint8_t, 16>& device) override;
    // Every device with a channel entry in any session (opening or open).
    std::vector<std::array<uint8_t, 16>> getConnectedDevices() const;

    // Its stack event operations.
    virtual void stackDidStart();
    virtual void stackWillStop();

    // The parameters a PSM was published with (defaults applied), or none.
    std::optional<L2capPublication> publicationOf(void* appSession, uint16_t psm) const;
    bool started() const { return started_; }
    // Credit defaults: both 0 give 65535 initial credits, a delta of 0
    // becomes 30000.
    static void applyCreditDefaults(uint16_t* initialCredits, uint16_t* creditAckDelta);
    // The client result of a stack status.
    static int32_t mapStatus(ZB_STATUS status);
    // The payload one connection event of the LE link carries, less the
    // K-frame's header; 1024 on a peripheral link, 0 for no live LE link.
    // Stack lock held.
    static uint16_t getLeChannelMtu(ZB_HCI_CONNECTION* connection);
    // The channel size for an event MTU m: the smallest multiple of m above
    // 1024, at most what our LE channels accept (2048). 0 for m 0.
    static uint16_t channelSizeFor(uint16_t eventMtu);
    // The peer's MTU cut to whole events: a multiple of m when m is smaller.
    static uint16_t eventAlignedOutMtu(uint16_t outMtu, uint16_t eventMtu);
    void stateDump() const;

    // Stack callbacks (stack thread, stack lock held).
    static void connectionIndicationCb(uint16_t psm, const uint8_t* typedAddress, uint16_t cid);
    static void connectedCb(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS result);
    static void disconnectedCb(uint16_t cid, ZB_STATUS reason);
    static void dataCb(uint16_t cid, const uint8_t* data, uint16_t length);

    // How the manager finds a device's LE link and a link's device; the LE
    // connection manager's by default.
    struct DeviceLookup {
        std::function<ZB_HCI_CONNECTION*(const std::array<uint8_t, 16>&)> connectionForDevice;
        std::function<std::optional<std::array<uint8_t, 16>>(ZB_HCI_CONNECTION*)> deviceForConnection;
    };
    void setDeviceLookupForTesting(DeviceLookup lookup);
    // For tests: the zombie endpoints, whether a channel id still waits for
    // its pipe, and the channel entries of a session (cid, state).
    size_t zombieCount() const { return zombies_.size(); }
    bool cidPending(uint16_t cid);
    struct ChannelInfo {
        uint16_t cid;
        uint8_t state;
        uint16_t inMtu, outMtu;
    };
    std::vector<ChannelInfo> channelsOf(void* appSession) const;
    size_t pendingPublishCount() const { return pendingPublishes_.size(); }

private:
    struct Channel {
        uint16_t cid = 0;
        std::array<uint8_t, 16> device{};
        uint8_t state = 0; // 0 opening, 1 connected
        uint16_t inMtu = 0, outMtu = 0;
    };
    struct Endpoint {
        uint16_t psm = 0;
        bool isClient = false;
        bool unregistering = false;
        uint16_t inMtu = 0, inMps = 0, initialCredits = 0, creditAckDelta = 0;
        bool requiresAuth = false;
        std::vector<Channel> channels;
    };
    struct Record {
        L2capChannelEventSink* sink = nullptr;
        pid_t pid = 0;
        bool zombied = false;
        std::vector<std::unique_ptr<Endpoint>> endpoints;
    };
    struct Zombie {
        std::unique_ptr<Endpoint> endpoint;
        pid_t pid = 0;
    };
    struct PendingPublish {
        void* session = nullptr;
        uint16_t psm = 0;
        L2capChannelEventSink* sink = nullptr;
        bool requiresAuth = false;
        pid_t pid = 0;
        uint16_t inMtu = 0, inMps = 0, initialCredits = 0, creditAckDelta = 0;
    };
    // Where a channel id's entry is: its session (null for a zombie), its
    // endpoint and the entry.
    struct Found {
        void* session = nullptr;
        Record* record = nullptr;
        Endpoint* endpoint = nullptr;
        size_t zombie = 0;
        Channel* channel = nullptr;
    };
    int32_t unregisterEndpoint(Endpoint& endpoint);
    // The session's record, made with its listener and pid when it has none.
    Record& recordOf(void* appSession, L2capChannelEventSink* sink, pid_t pid);
    static Endpoint* endpointOf(Record& record, uint16_t psm, bool isClient);
    std::optional<Found> findChannel(uint16_t cid);
    // The entry left its endpoint: an unregistering endpoint without
    // channels finishes unpublishing (answered for a live session).
    void channelGone(const Found& where, bool answerUnpublish);
    static void applyChannelSize(Endpoint& endpoint, ZB_HCI_CONNECTION* connection);
    void onConnectionIndication(uint16_t psm, const std::array<uint8_t, 7>& typedAddress, uint16_t cid);
    void onChannelConnected(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS result);
    void onChannelDisconnected(uint16_t cid, ZB_STATUS reason);
    void onChannelData(uint16_t cid, const uint8_t* data, uint16_t length);
    void addPendingCid(uint16_t cid);
    void removePendingCid(uint16_t cid);
    // The pipe is registered: data may go straight to it once what was
    // queued for it has been delivered.
    void pipeRegistered(uint16_t cid);
    void deliverQueued(uint16_t cid, const uint8_t* data, size_t length);
    ZB_HCI_CONNECTION* connectionFor(const std::array<uint8_t, 16>& device) const;
    std::optional<std::array<uint8_t, 16>> deviceFor(ZB_HCI_CONNECTION* connection) const;
    void dumpEndpoint(const Endpoint& endpoint) const;

    bool started_ = false;
    bool initialized_ = false;
    std::map<void*, Record> sessions_;
    std::vector<PendingPublish> pendingPublishes_;
    std::vector<Zombie> zombies_;
    // Channels whose pipe is not registered yet: their data is queued behind
    // the registration. `queued` counts what waits on the LE client queue,
    // so later data cannot overtake it.
    struct PendingCid {
        uint16_t cid = 0;
        bool registered = false;
        uint32_t queued = 0;
    };
    std::mutex pendingMu_;
    std::vector<PendingCid> pendingCids_;
    DeviceLookup lookup_;
    std::mutex observerMu_;
    std::function<void(void*, uint16_t, const L2capPublication&)> publishObserver_;
};

// The LE pipe manager's part in the metrics: when the metrics service asks
// for the companion link's state (0xB0025) or PHY statistics (0xB0049) it
// builds metric events 16 and 22 and submits them to the reporter. No
// companion link exists yet, so there is nothing to report.
class LePipeManager {
public:
    static LePipeManager* instance();

    void submitLinkStateMetric();
    void submitPhyStatsMetric();
};

} // namespace kelp
