// The LE L2CAP channel manager: PSMs the LE client sessions publish, the
// channels they open and accept on them, each channel's pipe of the pipe
// platform, and the registrations made again at every stack start.
//
// The books live on the LE client queue. The stack calls in on its own
// thread with the stack lock held; those callbacks keep the channel ids
// whose pipe is not registered yet and post the rest to the queue, so a
// channel's first data reaches its pipe after the pipe exists, in order.
#include <algorithm>
#include <cstring>
#include <set>

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/core/uuid_value.h"
#include "bluetooth/server/pipes/pipe_platform.h"
#include "bluetooth/server/pipes/pipes.h"
#include "bluetooth/server/pipes/stack_event_forwarder.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_stack.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.L2CAPChannel");

// No socket in an answer that carries none.
constexpr int kNoSocket = -1;

// Runs on the LE client queue, inline when already there.
void onShoalkit(const WorkBlock& work) {
    WorkQueue* queue = GetShoalkitQueue();
    if (queue->isCurrent())
        work();
    else
        queue->sync(work);
}

std::string uuidText(const std::array<uint8_t, 16>& device) { return UUIDToString(device.data()); }

std::string addressText(const std::array<uint8_t, 7>& typed) {
    char text[24];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", typed[1], typed[2], typed[3], typed[4],
                  typed[5], typed[6]);
    return text;
}

} // namespace

void L2CAPChannelManager::initialize() {
    if (initialized_) return;
    initialized_ = true;
    static StackEventForwarder<L2CAPChannelManager> events;
    StackManager::instance()->addStackEventListener(&events);
    if (StackManager::instance()->isReady()) stackDidStart();
}

void L2CAPChannelManager::applyCreditDefaults(uint16_t* initialCredits, uint16_t* creditAckDelta) {
    if (*initialCredits == 0 && *creditAckDelta == 0) *initialCredits = 65535;
    if (*creditAckDelta == 0) *creditAckDelta = 30000;
}

int32_t L2CAPChannelManager::mapStatus(ZB_STATUS status) {
    switch (status) {
    case ZB_OK: return 0;
    case 482: return kInvalidPsm;
    case 402: return kPsmTaken;
    case ZB_STATUS_NO_RESOURCES: return kNoResources;
    default: return kFailed;
    }
}

void L2CAPChannelManager::setDeviceLookupForTesting(DeviceLookup lookup) { lookup_ = std::move(lookup); }

ZB_HCI_CONNECTION* L2CAPChannelManager::connectionFor(const std::array<uint8_t, 16>& device) const {
    if (lookup_.connectionForDevice) return lookup_.connectionForDevice(device);
    ZB_HCI_CONNECTION* connection = nullptr;
    return LeConnectionManager::instance()->getConnection(device, &connection) ? connection : nullptr;
}

std::optional<std::array<uint8_t, 16>> L2CAPChannelManager::deviceFor(ZB_HCI_CONNECTION* connection) const {
    if (lookup_.deviceForConnection) return lookup_.deviceForConnection(connection);
    LeDeviceUuid uuid{};
    if (!LeConnectionManager::instance()->getUuidForConnection(connection, &uuid)) return std::nullopt;
    return uuid;
}

// ---- Channel sizes ---------------------------------------------------------------------------------

uint16_t L2CAPChannelManager::getLeChannelMtu(ZB_HCI_CONNECTION* connection) {
    if (!ZB_HCI_IsLeConnection(connection)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_L2CAP, "Invalid LE Handle");
        return 0;
    }
    const uint32_t interval = connection->le.interval; // 1.25 ms units
    const uint16_t eventLength = uint16_t(interval == 0 ? 7500u : interval * 625u);
    const bool peripheral = LE_ConnectionIsSlave(connection);
    const ZB_LE_CONNECTION* le = LE_GetConnection(connection);
    const int32_t rxPhy = le != nullptr ? le->rxPhy : 1, txPhy = le != nullptr ? le->txPhy : 1;
    const int32_t probe = le != nullptr ? le->probeState : 0;
    const uint16_t rx = connection->le.maxRxOctets, tx = connection->le.maxTxOctets;
    uint16_t m = kDefaultSize;
    if (!peripheral) {
        const uint16_t c = uint16_t(LE_BytesPerInterval(rx, tx, eventLength, rxPhy, txPhy));
        if (c == 0)
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "Calculated MTU is zero for rx %d, tx %d, and CE %d us, probe %d",
                        int(rx), int(tx), int(eventLength), int(probe));
        else
            m = uint16_t(c > 4 ? c - 4 : 1);
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_L2CAP, "L2CAP %s MTU %d: for rx %d bytes, tx %d bytes, ce %d us, probestate %d",
                peripheral ? "slave" : "master", int(m), int(rx), int(tx), int(eventLength), int(probe));
    return m;
}

uint16_t L2CAPChannelManager::channelSizeFor(uint16_t m) {
    if (m == 0) return 0;
    // Above the largest SDU our LE channels take the stack would refuse the
    // channel outright (a fast central link's event carries more than 2048).
    const uint32_t size = uint32_t(m) * (kDefaultSize / m + 1u);
    return uint16_t(std::min<uint32_t>(size, LE_L2CAP_MAX_MTU));
}

uint16_t L2CAPChannelManager::eventAlignedOutMtu(uint16_t outMtu, uint16_t m) {
    if (m == 0 || m >= outMtu) return outMtu;
    return uint16_t(m * (outMtu / m));
}

void L2CAPChannelManager::applyChannelSize(Endpoint& endpoint, ZB_HCI_CONNECTION* connection) {
    // A link gone meanwhile keeps the sizes the client asked for; the stack
    // refuses the channel itself.
    const uint16_t size = channelSizeFor(getLeChannelMtu(connection));
    if (size == 0) return;
    endpoint.inMtu = size;
    endpoint.inMps = size;
}

namespace {
ZB_LE_L2CAP_PARAMS paramsOf(uint16_t inMtu, uint16_t inMps, bool requiresAuth, uint16_t creditAckDelta,
                            uint16_t initialCredits) {
    ZB_LE_L2CAP_PARAMS p{};
    p.mtu = inMtu;
    p.mps = inMps;
    p.encryptionRequired = requiresAuth ? 1 : 0;
    p.authenticationRequired = 0;
    p.creditThreshold = creditAckDelta;
    p.initialCredits = initialCredits;
    p.queueServiceInterval = 0; // no latency bound
    return p;
}
} // namespace

namespace {
// The client session's name, as the app manager knows it ("" once it is gone).
std::string sessionNameOf(void* appSession) { return AppManager::instance()->sessionName(appSession); }
} // namespace

L2CAPChannelManager::Record& L2CAPChannelManager::recordOf(void* appSession, L2capChannelEventSink* sink, pid_t pid) {
    auto [it, created] = sessions_.try_emplace(appSession);
    if (created) {
        kLog.notice("Creating a new session for \"%s\"", sessionNameOf(appSession).c_str());
        it->second.sink = sink;
        it->second.pid = pid;
    }
    return it->second;
}

L2CAPChannelManager::Endpoint* L2CAPChannelManager::endpointOf(Record& record, uint16_t psm, bool isClient) {
    for (auto& e : record.endpoints)
        if (e->isClient == isClient && e->psm == psm) return e.get();
    return nullptr;
}

// ---- Publishing ------------------------------------------------------------------------------------

void L2CAPChannelManager::publish(void* appSession, L2capChannelEventSink* sink, pid_t pid, uint16_t psm,
                                  bool requiresEncryption, uint16_t inMtu, uint16_t inMps, uint32_t credits) {
    std::function<void(void*, uint16_t, const L2capPublication&)> observer;
    {
        std::lock_guard<std::mutex> lock(observerMu_);
        observer = publishObserver_;
    }
    if (observer) observer(appSession, psm, L2capPublication{sink, pid, requiresEncryption, inMtu, inMps, credits});
    auto answer = [&](int32_t result) {
        if (sink != nullptr) sink->channelPublished(psm, result);
    };
    if (!started_) {
        kLog.notice("Registering L2CAP Channel with PSM 0x%04x for session \"%{public}s\" failed , fStarted=%d",
                    unsigned(psm), sessionNameOf(appSession).c_str(), int(started_));
        return answer(kL2capNotStarted);
    }
    if (psm == 0) {
        ZB_STATUS status;
        {
            StackLockGuard stack;
            status = LE_L2CAP_AllocatePsm(&psm);
        }
        if (status != ZB_OK) {
            kLog.error("LE_GetNextAvailableLePSM failed with error %d", int(status));
            return answer(mapStatus(status));
        }
        kLog.notice("Automatically selected psm:%d for session session \"%s\"", int(psm), sessionNameOf(appSession).c_str());
    }
    uint16_t initialCredits = uint16_t(credits & 0xFFFF), creditAckDelta = uint16_t(credits >> 16);
    applyCreditDefaults(&initialCredits, &creditAckDelta);
    if (inMtu == 0) inMtu = kDefaultSize;
    if (inMps == 0) inMps = kDefaultSize;
    kLog.notice("trying to publish psm:%d inMTU:%d inMPS:%d initialCredits:%d creditAckDelta:%d for session session "
                "\"%s\"",
                int(psm), int(inMtu), int(inMps), int(initialCredits), int(creditAckDelta), sessionNameOf(appSession).c_str());
    Record& record = recordOf(appSession, sink, pid);
    Endpoint* existing = endpointOf(record, psm, false);
    if (existing == nullptr) {
        kLog.notice("Registering L2CAP Channel with PSM 0x%04x for session \"%{public}s\"", unsigned(psm),
                    sessionNameOf(appSession).c_str());
        ZB_STATUS status;
        {
            StackLockGuard stack;
            status = LE_L2CAP_Register(psm, connectionIndicationCb);
        }
        if (status != ZB_OK) {
            kLog.error("Failed to register L2CAP Channel with PSM 0x%04x for session \"%{public}s\" with result "
                       "%{bluetooth:ZB_STATUS}u",
                       unsigned(psm), sessionNameOf(appSession).c_str(), unsigned(status));
            sessions_.erase(appSession);
            return answer(mapStatus(status));
        }
        kLog.notice("New Endpoint created inMTU=%d inMPS=%d requiresAuth=%d creditSignalDelta=%d initialCredits=%d "
                    "maxLatencyinMS=%d",
                    int(inMtu), int(inMps), int(requiresEncryption), int(creditAckDelta), int(initialCredits), -1);
        auto endpoint = std::make_unique<Endpoint>();
        *endpoint = Endpoint{psm, false, false, inMtu, inMps, initialCredits, creditAckDelta, requiresEncryption, {}};
        record.endpoints.push_back(std::move(endpoint));
        return answer(0);
    }
    int32_t result;
    if (existing->unregistering) {
        for (const PendingPublish& p : pendingPublishes_)
            if (p.psm == psm)
                kLog.error("Failed to register L2CAP Channel PSM 0x%04x as it is already pending registration by "
                           "session \"%s\"",
                           unsigned(psm), sessionNameOf(p.session).c_str());
        kLog.debug("Delaying registration of L2CAP PSM 0x%04x as it is currently being unregistered by session "
                   "\"%{public}s\"",
                   unsigned(psm), sessionNameOf(appSession).c_str());
        pendingPublishes_.push_back(PendingPublish{appSession, psm, sink, requiresEncryption, pid, inMtu, inMps,
                                                   initialCredits, creditAckDelta});
        result = kDelayed;
    } else {
        kLog.error("Failed to register L2CAP Channel with PSM 0x%04x as it is already registered by session "
                   "\"%{public}s\"",
                   unsigned(psm), sessionNameOf(appSession).c_str());
        // The record goes; its PSMs stay registered with the stack.
        sessions_.erase(appSession);
        result = kAlreadyPublished;
    }
    kLog.notice("Registering L2CAP Channel with PSM 0x%04x for session \"%{public}s\" failed with error %d",
                unsigned(psm), sessionNameOf(appSession).c_str(), int(result));
    answer(result);
}

int32_t L2CAPChannelManager::unregisterEndpoint(Endpoint& endpoint) {
    if (!started_) return 0;
    endpoint.unregistering = true;
    {
        StackLockGuard stack;
        for (const Channel& channel : endpoint.channels) {
            const ZB_STATUS status = LE_L2CAP_Disconnect(channel.cid);
            if (status != ZB_OK) kLog.error("Failed to disconnect channel %x status=%d", unsigned(channel.cid), int(status));
        }
    }
    if (!endpoint.channels.empty()) {
        kLog.notice("We are still waiting for some channels to disconnect, we'll complete the unpublishing when "
                    "disconnection complete.");
        return kDelayed;
    }
    // Only a published PSM is ours to take back; a client endpoint's PSM is
    // the peer's (and may be another session's publication here).
    if (!endpoint.isClient) {
        StackLockGuard stack;
        (void)LE_L2CAP_Deregister(endpoint.psm);
    }
    return 0;
}

void L2CAPChannelManager::unpublish(void* appSession, uint16_t psm) {
    kLog.notice("trying to unpublish psm:%d for session session \"%s\"", int(psm), sessionNameOf(appSession).c_str());
    auto it = sessions_.find(appSession);
    if (it == sessions_.end()) return;
    Record& record = it->second;
    auto answer = [&](int32_t result) {
        if (record.sink != nullptr) record.sink->channelUnpublished(psm, result);
    };
    for (auto p = pendingPublishes_.begin(); p != pendingPublishes_.end(); ++p) {
        if (p->session != appSession || p->psm != psm) continue;
        kLog.notice("Unregistering pending L2CAP Channel 0x%04x for session \"%{public}s\"", unsigned(psm),
                    sessionNameOf(appSession).c_str());
        pendingPublishes_.erase(p);
        return answer(0);
    }
    for (auto e = record.endpoints.begin(); e != record.endpoints.end(); ++e) {
        if ((*e)->psm != psm) continue;
        if ((*e)->unregistering) {
            kLog.notice("L2CAP Channel 0x%04x for session \"%{public}s\" is already being unregistered",
                        unsigned(psm), sessionNameOf(appSession).c_str());
            return;
        }
        const int32_t result = unregisterEndpoint(**e);
        if (result == kDelayed) return;
        if (result == 0) record.endpoints.erase(e);
        return answer(result);
    }
    answer(0);
}

void L2CAPChannelManager::setPublishObserverForTesting(
    std::function<void(void* appSession, uint16_t psm, const L2capPublication&)> observer) {
    std::lock_guard<std::mutex> lock(observerMu_);
    publishObserver_ = std::move(observer);
}

std::optional<L2capPublication> L2CAPChannelManager::publicationOf(void* appSession, uint16_t psm) const {
    auto it = sessions_.find(appSession);
    if (it == sessions_.end()) return std::nullopt;
    for (const auto& e : it->second.endpoints)
        if (!e->isClient && e->psm == psm)
            return L2capPublication{it->second.sink, it->second.pid, e->requiresAuth, e->inMtu, e->inMps,
                                    uint32_t(e->initialCredits) | uint32_t(e->creditAckDelta) << 16};
    return std::nullopt;
}

// ---- Outgoing channels -----------------------------------------------------------------------------

void L2CAPChannelManager::connect(void* appSession, L2capChannelEventSink* sink, pid_t pid, uint16_t psm,
                                  uint16_t inMtu, uint16_t inMps, uint16_t initialCredits, uint16_t creditAckDelta,
                                  const std::array<uint8_t, 16>& device) {
    applyCreditDefaults(&initialCredits, &creditAckDelta);
    if (inMtu == 0) inMtu = kDefaultSize;
    if (inMps == 0) inMps = kDefaultSize;
    const std::string deviceText = uuidText(device);
    kLog.notice("Session \"%{public}s\" trying to connect to device %{public}s on PSM:0x%04x inMTU:%d inMPS:%d "
                "initialCredits:%d creditAckDelta:%d",
                sessionNameOf(appSession).c_str(), deviceText.c_str(), unsigned(psm), int(inMtu), int(inMps),
                int(initialCredits),
                int(creditAckDelta));
    auto answer = [&](L2capChannelEventSink* to, int32_t result) {
        if (to != nullptr) to->channelOpenedWithSocket(device, result, psm, 0, kNoSocket);
    };
    ZB_HCI_CONNECTION* connection = connectionFor(device);
    if (connection == nullptr) {
        kLog.notice("could not connect to device %{public}s on PSM:0x%04x", deviceText.c_str(), unsigned(psm));
        return answer(sink, kNotReachable);
    }
    Record& record = recordOf(appSession, sink, pid);
    Endpoint* endpoint = endpointOf(record, psm, true);
    if (endpoint != nullptr) {
        for (const Channel& channel : endpoint->channels)
            if (channel.device == device) {
                kLog.error("Already connected to device %{public}s", deviceText.c_str());
                return answer(record.sink, kAlreadyConnected);
            }
    } else {
        kLog.notice("New Endpoint created inMTU=%d inMPS=%d requiresAuth=%d creditSignalDelta=%d initialCredits=%d "
                    "maxLatencyinMS=%d",
                    int(inMtu), int(inMps), 0, int(creditAckDelta), int(initialCredits), -1);
        auto e = std::make_unique<Endpoint>();
        *e = Endpoint{psm, true, false, inMtu, inMps, initialCredits, creditAckDelta, false, {}};
        endpoint = e.get();
        record.endpoints.push_back(std::move(e));
    }
    uint16_t cid = 0;
    ZB_STATUS status;
    {
        StackLockGuard stack;
        applyChannelSize(*endpoint, connection);
        kLog.notice("Connecting PSM:0x%04x device %{public}s inMTU=%d inMPS=%d", unsigned(psm), deviceText.c_str(),
                    int(endpoint->inMtu), int(endpoint->inMps));
        const ZB_LE_L2CAP_PARAMS params = paramsOf(endpoint->inMtu, endpoint->inMps, endpoint->requiresAuth,
                                                   endpoint->creditAckDelta, endpoint->initialCredits);
        status = LE_L2CAP_Connect(connectedCb, disconnectedCb, dataCb, psm, connection, &params, &cid);
    }
    if (status != ZB_OK) return answer(record.sink, mapStatus(status));
    endpoint->channels.push_back(Channel{cid, device, 0, 0, 0});
}

void L2CAPChannelManager::disconnect(void* appSession, L2capChannelEventSink* /*sink*/, uint16_t psm,
                                     const std::array<uint8_t, 16>& device) {
    const std::string deviceText = uuidText(device);
    kLog.notice("Session \"%{public}s\" trying to disconnect device %{public}s on PSM:0x%04x",
                sessionNameOf(appSession).c_str(), deviceText.c_str(),
                unsigned(psm));
    auto it = sessions_.find(appSession);
    if (it == sessions_.end()) return;
    {
        StackLockGuard stack;
        for (const auto& e : it->second.endpoints)
            for (const Channel& channel : e->channels)
                if (channel.state == 1 && channel.device == device && LE_L2CAP_Disconnect(channel.cid) == ZB_OK)
                    return; // the disconnected event answers
    }
    if (it->second.sink != nullptr) it->second.sink->channelClosed(device, kNotReachable, psm, 0);
}

void L2CAPChannelManager::removeSession(void* appSession) {
    auto it = sessions_.find(appSession);
    if (it == sessions_.end()) return;
    Record& record = it->second;
    record.zombied = true;
    for (auto& endpoint : record.endpoints) {
        if (endpoint->isClient) {
            StackLockGuard stack;
            for (const Channel& channel : endpoint->channels)
                if (channel.state == 1) (void)LE_L2CAP_Disconnect(channel.cid);
        } else {
            (void)unregisterEndpoint(*endpoint);
        }
        // Channels still opening close once their connection completes.
        if (!endpoint->channels.empty()) {
            endpoint->unregistering = true;
            zombies_.push_back(Zombie{std::move(endpoint), record.pid});
        }
    }
    sessions_.erase(it);
    std::erase_if(pendingPublishes_, [appSession](const PendingPublish& p) { return p.session == appSession; });
}

std::vector<std::array<uint8_t, 16>> L2CAPChannelManager::getConnectedDevices() const {
    std::set<std::array<uint8_t, 16>> devices;
    for (const auto& [session, record] : sessions_)
        for (const auto& e : record.endpoints)
            for (const Channel& channel : e->channels) devices.insert(channel.device);
    return {devices.begin(), devices.end()};
}

std::vector<L2CAPChannelManager::ChannelInfo> L2CAPChannelManager::channelsOf(void* appSession) const {
    std::vector<ChannelInfo> out;
    auto it = sessions_.find(appSession);
    if (it == sessions_.end()) return out;
    for (const auto& e : it->second.endpoints)
        for (const Channel& c : e->channels) out.push_back(ChannelInfo{c.cid, c.state, c.inMtu, c.outMtu});
    return out;
}

// ---- Channel events --------------------------------------------------------------------------------

std::optional<L2CAPChannelManager::Found> L2CAPChannelManager::findChannel(uint16_t cid) {
    for (auto& [session, record] : sessions_)
        for (auto& e : record.endpoints)
            for (Channel& channel : e->channels) {
                kLog.debug("device=%s cid=%x", uuidText(channel.device).c_str(), unsigned(channel.cid));
                if (channel.cid == cid) return Found{session, &record, e.get(), 0, &channel};
            }
    for (size_t i = 0; i < zombies_.size(); ++i)
        for (Channel& channel : zombies_[i].endpoint->channels)
            if (channel.cid == cid) return Found{nullptr, nullptr, zombies_[i].endpoint.get(), i, &channel};
    return std::nullopt;
}

void L2CAPChannelManager::channelGone(const Found& where, bool answerUnpublish) {
    Endpoint* endpoint = where.endpoint;
    const uint16_t cid = where.channel->cid;
    std::erase_if(endpoint->channels, [cid](const Channel& c) { return c.cid == cid; });
    if (!endpoint->unregistering || !endpoint->channels.empty()) return;
    const int32_t result = unregisterEndpoint(*endpoint);
    if (where.record == nullptr) {
        zombies_.erase(zombies_.begin() + std::ptrdiff_t(where.zombie));
        return;
    }
    if (result == kDelayed) return;
    const uint16_t psm = endpoint->psm;
    const bool listener = !endpoint->isClient;
    L2capChannelEventSink* sink = where.record->sink;
    std::erase_if(where.record->endpoints, [endpoint](const auto& e) { return e.get() == endpoint; });
    if (answerUnpublish && listener && sink != nullptr) sink->channelUnpublished(psm, result);
}

void L2CAPChannelManager::connectionIndicationCb(uint16_t psm, const uint8_t* typedAddress, uint16_t cid) {
    std::array<uint8_t, 7> address{};
    if (typedAddress != nullptr) std::memcpy(address.data(), typedAddress, address.size());
    GetShoalkitQueue()->async([psm, address, cid] { instance()->onConnectionIndication(psm, address, cid); });
}

void L2CAPChannelManager::onConnectionIndication(uint16_t psm, const std::array<uint8_t, 7>& typedAddress,
                                                 uint16_t cid) {
    const std::string addr = addressText(typedAddress);
    kLog.notice("Connection Indication PSM:0x%04x Address: %{private}s) cid:%d", unsigned(psm), addr.c_str(), int(cid));
    // Only a live publication takes channels: a session's outgoing endpoint
    // of the same number is the peer's PSM, and one being unpublished waits
    // for its channels to close.
    Endpoint* endpoint = nullptr;
    for (auto& [session, record] : sessions_) {
        for (auto& e : record.endpoints)
            if (!e->isClient && !e->unregistering && e->psm == psm) {
                endpoint = e.get();
                break;
            }
        if (endpoint != nullptr) break;
    }
    auto refuse = [&] {
        // The peer hears no rather than waiting for an answer that never comes.
        StackLockGuard stack;
        const ZB_LE_L2CAP_PARAMS params = paramsOf(kDefaultSize, kDefaultSize, false, 0, 0);
        (void)LE_L2CAP_Accept(connectedCb, disconnectedCb, dataCb, cid, &params, false);
    };
    if (endpoint == nullptr) {
        kLog.error("Could not find a session, endpoint or pipe for cid:%d PSM:%d", int(cid), int(psm));
        return refuse();
    }
    ZB_HCI_CONNECTION* connection;
    {
        StackLockGuard stack;
        connection = ZB_HCI_LeConnectionFromAddr(typedAddress.data());
    }
    const std::optional<std::array<uint8_t, 16>> device =
        connection != nullptr ? deviceFor(connection) : std::nullopt;
    if (!device || *device == std::array<uint8_t, 16>{}) {
        kLog.error("Connection manager wasn't tracking a device for connection handle %p!",
                   static_cast<void*>(connection));
        return refuse();
    }
    ZB_STATUS status;
    {
        StackLockGuard stack;
        applyChannelSize(*endpoint, connection);
        kLog.notice("Accepting connection for PSM:0x%04x Address: %{private}s) cid:%d inMTU=%d inMPS=%d",
                    unsigned(psm), addr.c_str(), int(cid), int(endpoint->inMtu), int(endpoint->inMps));
        const ZB_LE_L2CAP_PARAMS params = paramsOf(endpoint->inMtu, endpoint->inMps, endpoint->requiresAuth,
                                                   endpoint->creditAckDelta, endpoint->initialCredits);
        status = LE_L2CAP_Accept(connectedCb, disconnectedCb, dataCb, cid, &params, true);
    }
    if (status != ZB_OK) {
        kLog.error("LE_L2CAP_Accept failed with status %d", int(status));
        return;
    }
    // A channel accepted with no initial credits gets its grant once its
    // pipe is there (the connected event), as an outgoing one does: a grant
    // here as well would hand the peer twice what the client asked for.
    endpoint->channels.push_back(Channel{cid, *device, 0, 0, 0});
}

void L2CAPChannelManager::connectedCb(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS result) {
    L2CAPChannelManager* manager = instance();
    manager->addPendingCid(cid);
    if (result == ZB_OK) {
        ZB_L2CAP_CHANNEL* channel = nullptr;
        ZB_L2CAP_DYNAMIC_INFO* info = nullptr;
        if (ZB_ChanMan_GetChannel(cid, &channel) == ZB_OK) info = ZB_ChanMan_GetDynamicInfo(channel);
        if (info != nullptr && info->connection != nullptr)
            outMtu = eventAlignedOutMtu(outMtu, getLeChannelMtu(info->connection));
    }
    GetShoalkitQueue()->async(
        [manager, cid, inMtu, outMtu, result] { manager->onChannelConnected(cid, inMtu, outMtu, result); });
}

void L2CAPChannelManager::onChannelConnected(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS result) {
    kLog.notice("connectedCB cid:0x%04x inMTU:%d outMTU:%d result:%d", unsigned(cid), int(inMtu), int(outMtu),
                int(result));
    std::optional<Found> where = findChannel(cid);
    if (!where) {
        kLog.error("Could not find a session, endpoijnt or pipe for cid:%d", int(cid));
        removePendingCid(cid);
        return;
    }
    Channel& channel = *where->channel;
    const std::array<uint8_t, 16> device = channel.device;
    const uint16_t psm = where->endpoint->psm;
    L2capChannelEventSink* sink = where->record != nullptr ? where->record->sink : nullptr;
    auto answer = [&](int32_t code, int socket) {
        if (sink != nullptr) sink->channelOpenedWithSocket(device, code, psm, cid, socket);
    };
    if (result != ZB_OK) {
        kLog.error("L2CAP Channel connect failure %d", int(result));
        removePendingCid(cid);
        answer(int32_t(result), kNoSocket);
        channelGone(*where, true);
        return;
    }
    channel.inMtu = inMtu;
    channel.outMtu = outMtu;
    channel.state = 1;
    if (where->record == nullptr) {
        // Its session went while the channel was opening: nobody takes it.
        removePendingCid(cid);
        StackLockGuard stack;
        (void)LE_L2CAP_Disconnect(cid);
        return;
    }
    ZB_HCI_CONNECTION* connection = connectionFor(device);
    if (connection == nullptr) {
        kLog.error("Connection manager wasn't tracking \"%s\" !", uuidText(device).c_str());
        removePendingCid(cid);
        answer(kNotReachable, kNoSocket);
        return;
    }
    kLog.notice("Registering pipe cid:0x%04x inMTU:%d outMTU:%d", unsigned(cid), int(inMtu), int(outMtu));
    int socket = kNoSocket;
    if (PipePlatform::instance()->addL2capChannelPipe(connection, cid, where->record->pid, outMtu, &socket) !=
        PipePlatform::kOk) {
        kLog.error("Failed to register a socket for channel 0x%04x on device \"%s\"", unsigned(cid),
                   uuidText(device).c_str());
        {
            StackLockGuard stack;
            (void)LE_L2CAP_Disconnect(cid);
        }
        removePendingCid(cid);
        answer(kPipeFailed, kNoSocket);
        channelGone(*where, true);
        return;
    }
    ZB_STATUS credits = ZB_OK;
    const Endpoint& endpoint = *where->endpoint;
    {
        StackLockGuard stack;
        (void)ZB_Sar_SetMTU(connection);
    }
    pipeRegistered(cid);
    if (endpoint.initialCredits == 0) {
        StackLockGuard stack;
        credits = LE_L2CAP_GrantCredits(cid, endpoint.creditAckDelta);
    }
    if (credits != ZB_OK)
        kLog.error("LE_L2CAP_SendChannelCredits cid=%d credits=%d failed with status %d", int(cid),
                   int(endpoint.creditAckDelta), int(credits));
    answer(0, socket);
}

void L2CAPChannelManager::disconnectedCb(uint16_t cid, ZB_STATUS reason) {
    L2CAPChannelManager* manager = instance();
    GetShoalkitQueue()->async([manager, cid, reason] { manager->onChannelDisconnected(cid, reason); });
}

void L2CAPChannelManager::onChannelDisconnected(uint16_t cid, ZB_STATUS reason) {
    kLog.notice("disconnectedCB cid:%d reason:%d", int(cid), int(reason));
    std::optional<Found> where = findChannel(cid);
    if (!where) return;
    // A channel that closed before its connection completed never got a pipe.
    removePendingCid(cid);
    PipePlatform::instance()->removePipe(cid);
    if (where->record != nullptr && where->record->sink != nullptr)
        where->record->sink->channelClosed(where->channel->device, int32_t(reason), where->endpoint->psm, cid);
    channelGone(*where, true);
}

// ---- Data and pending channel ids ------------------------------------------------------------------

void L2CAPChannelManager::dataCb(uint16_t cid, const uint8_t* data, uint16_t length) {
    instance()->onChannelData(cid, data, length);
}

void L2CAPChannelManager::onChannelData(uint16_t cid, const uint8_t* data, uint16_t length) {
    {
        std::lock_guard<std::mutex> lock(pendingMu_);
        auto p = std::find_if(pendingCids_.begin(), pendingCids_.end(),
                              [cid](const PendingCid& e) { return e.cid == cid; });
        if (p == pendingCids_.end()) {
            // Delivered under the lock, so no queued packet of this channel can
            // be handed over behind it.
            PipePlatform::instance()->deliverChannelData(cid, data, length);
            return;
        }
        kLog.notice("Queueing initial data on channel 0x%04x as the L2CAP Channel hasn't finished registration",
                    unsigned(cid));
        ++p->queued;
    }
    RefPtr<ByteBuffer> bytes = ByteBuffer::create(data, length);
    GetShoalkitQueue()->async(
        [this, cid, bytes] { deliverQueued(cid, ByteBuffer::data(bytes), ByteBuffer::length(bytes)); });
}

void L2CAPChannelManager::deliverQueued(uint16_t cid, const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(pendingMu_);
    PipePlatform::instance()->deliverChannelData(cid, data, length);
    auto p = std::find_if(pendingCids_.begin(), pendingCids_.end(), [cid](const PendingCid& e) { return e.cid == cid; });
    if (p == pendingCids_.end()) return;
    if (p->queued > 0) --p->queued;
    if (p->registered && p->queued == 0) pendingCids_.erase(p);
}

void L2CAPChannelManager::addPendingCid(uint16_t cid) {
    ZB_LOG_TEXT(ZB_LOG_DEBUG, ZB_MODULE_L2CAP, "cid:0x%04x", unsigned(cid));
    std::lock_guard<std::mutex> lock(pendingMu_);
    pendingCids_.push_back(PendingCid{cid, false, 0});
}

void L2CAPChannelManager::removePendingCid(uint16_t cid) {
    kLog.debug("cid:0x%04x", unsigned(cid));
    std::lock_guard<std::mutex> lock(pendingMu_);
    auto p = std::find_if(pendingCids_.begin(), pendingCids_.end(), [cid](const PendingCid& e) { return e.cid == cid; });
    if (p != pendingCids_.end()) pendingCids_.erase(p);
}

void L2CAPChannelManager::pipeRegistered(uint16_t cid) {
    std::lock_guard<std::mutex> lock(pendingMu_);
    auto p = std::find_if(pendingCids_.begin(), pendingCids_.end(), [cid](const PendingCid& e) { return e.cid == cid; });
    if (p == pendingCids_.end()) return;
    if (p->queued == 0)
        pendingCids_.erase(p);
    else
        p->registered = true; // the last queued packet takes it off
}

bool L2CAPChannelManager::cidPending(uint16_t cid) {
    std::lock_guard<std::mutex> lock(pendingMu_);
    return std::any_of(pendingCids_.begin(), pendingCids_.end(), [cid](const PendingCid& e) { return e.cid == cid; });
}

// ---- Stack start and stop --------------------------------------------------------------------------

void L2CAPChannelManager::stackDidStart() {
    kLog.notice("Stack did start");
    onShoalkit([this] {
        started_ = true;
        for (auto& [session, record] : sessions_) {
            for (auto e = record.endpoints.begin(); e != record.endpoints.end();) {
                if ((*e)->isClient) {
                    ++e;
                    continue;
                }
                ZB_STATUS status;
                {
                    StackLockGuard stack;
                    if (!LE_IsEnabled()) return;
                    status = LE_L2CAP_Register((*e)->psm, connectionIndicationCb);
                }
                if (status == ZB_OK) {
                    ++e;
                    continue;
                }
                kLog.error("Failed to re-register endpoint with psm 0x%04x after power cycle, for session "
                           "\"%{public}s\" with result %{bluetooth:ZB_STATUS}u",
                           unsigned((*e)->psm), sessionNameOf(session).c_str(), unsigned(status));
                e = record.endpoints.erase(e);
            }
        }
    });
    kLog.notice("Initialized L2CAPChannel.");
}

void L2CAPChannelManager::stackWillStop() {
    kLog.notice("Stack will stop");
    onShoalkit([this] {
        {
            StackLockGuard stack;
            if (!LE_IsEnabled()) return;
        }
        started_ = false;
        // Pipes are removed without the stack lock: their removal waits for
        // the pipe queue, whose writes take it.
        std::vector<uint16_t> cids;
        std::vector<std::pair<L2capChannelEventSink*, uint16_t>> unpublished;
        for (auto& [session, record] : sessions_) {
            for (auto e = record.endpoints.begin(); e != record.endpoints.end();) {
                Endpoint& endpoint = **e;
                for (const Channel& channel : endpoint.channels) cids.push_back(channel.cid);
                endpoint.channels.clear();
                if (endpoint.isClient) {
                    kLog.notice("Clearing out outgoing connections to PSM 0x%04x for session %{public}s",
                                unsigned(endpoint.psm), sessionNameOf(session).c_str());
                    e = record.endpoints.erase(e);
                } else if (endpoint.unregistering) {
                    // Its last channel is gone with the stack: the unpublishing is done.
                    unpublished.emplace_back(record.sink, endpoint.psm);
                    e = record.endpoints.erase(e);
                } else {
                    ++e;
                }
            }
        }
        for (const Zombie& zombie : zombies_)
            for (const Channel& channel : zombie.endpoint->channels) cids.push_back(channel.cid);
        zombies_.clear();
        pendingPublishes_.clear();
        {
            std::lock_guard<std::mutex> lock(pendingMu_);
            pendingCids_.clear();
        }
        for (uint16_t cid : cids) PipePlatform::instance()->removePipe(cid);
        for (const auto& [sink, psm] : unpublished)
            if (sink != nullptr) sink->channelUnpublished(psm, 0);
    });
}

// ---- State dump ------------------------------------------------------------------------------------

void L2CAPChannelManager::dumpEndpoint(const Endpoint& e) const {
    kLog.notice("statedump:          %s PSM:0x%04x Zombied:%s", e.isClient ? "Client for" : "Listener for",
                unsigned(e.psm), e.unregistering ? "Yes" : "No");
    kLog.notice("statedump:          Params:");
    kLog.notice("statedump:              creditSignalDelta:%d", int(e.creditAckDelta));
    kLog.notice("statedump:              initialCredits:%d", int(e.initialCredits));
    kLog.notice("statedump:              inMPS:%d", int(e.inMps));
    kLog.notice("statedump:              inMTU:%d", int(e.inMtu));
    kLog.notice("statedump:              requiresAuth:%d", int(e.requiresAuth));
    kLog.notice("statedump:          Connected devices:");
    for (const Channel& c : e.channels)
        kLog.notice("statedump:             %s (0x%04x) intMTU:%d outMTU:%d state:%d", uuidText(c.device).c_str(),
                    unsigned(c.cid), int(c.inMtu), int(c.outMtu), int(c.state));
}

void L2CAPChannelManager::stateDump() const {
    kLog.notice("statedump: ------------------ LE L2CAP Channels -------------------");
    kLog.notice("statedump: Registered Sessions:");
    for (const auto& [session, record] : sessions_) {
        kLog.notice("statedump: \"%s\" pid:%d", sessionNameOf(session).c_str(), int(record.pid));
        kLog.notice("statedump:    Zombied: %{public}s", record.zombied ? "Yes" : "No");
        kLog.notice("statedump:    Endpoints:");
        for (const auto& e : record.endpoints) dumpEndpoint(*e);
    }
    kLog.notice("statedump: Registered Sessions:");
    for (const PendingPublish& p : pendingPublishes_)
        kLog.notice("statedump: \"%s\" psm:0z%0x requiresEncryption:%s pid:%d", sessionNameOf(p.session).c_str(),
                    unsigned(p.psm),
                    p.requiresAuth ? "YES" : "NO", int(p.pid));
    kLog.notice("statedump: Zombied listeners");
    for (const Zombie& z : zombies_) dumpEndpoint(*z.endpoint);
    PipePlatform::instance()->stateDump();
}

} // namespace kelp
