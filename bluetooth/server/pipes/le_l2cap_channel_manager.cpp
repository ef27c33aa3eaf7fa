// The LE L2CAP channel manager's publications: PSMs the LE client sessions
// publish, their channel parameters, and their registration with the stack
// at every start.
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/pipes/pipe_platform.h"
#include "bluetooth/server/pipes/pipes.h"
#include "bluetooth/server/pipes/stack_event_forwarder.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_stack.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.L2CAPChannel");

constexpr uint16_t kDefaultSize = 1024;

// Incoming channels are not taken here yet: the stack is told no, so the
// peer is answered rather than left waiting.
void connectionIndication(uint16_t psm, const uint8_t* /*typedAddress*/, uint16_t cid) {
    kLog.error("Could not find a session, endpoint or pipe for cid:%d PSM:%d", int(cid), int(psm));
    ZB_LE_L2CAP_PARAMS params{};
    params.mtu = kDefaultSize;
    params.mps = kDefaultSize;
    (void)LE_L2CAP_Accept([](uint16_t, uint16_t, uint16_t, ZB_STATUS) {}, [](uint16_t, ZB_STATUS) {},
                          [](uint16_t, const uint8_t*, uint16_t) {}, cid, &params, false);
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
                    unsigned(psm), "", int(started_));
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
        kLog.notice("Automatically selected psm:%d for session session \"%s\"", int(psm), "");
    }
    uint16_t initialCredits = uint16_t(credits & 0xFFFF), creditAckDelta = uint16_t(credits >> 16);
    applyCreditDefaults(&initialCredits, &creditAckDelta);
    if (inMtu == 0) inMtu = kDefaultSize;
    if (inMps == 0) inMps = kDefaultSize;
    kLog.notice("trying to publish psm:%d inMTU:%d inMPS:%d initialCredits:%d creditAckDelta:%d for session session "
                "\"%s\"",
                int(psm), int(inMtu), int(inMps), int(initialCredits), int(creditAckDelta), "");
    auto [it, created] = sessions_.try_emplace(appSession);
    Record& record = it->second;
    if (created) {
        kLog.notice("Creating a new session for \"%s\"", "");
        record.sink = sink;
        record.pid = pid;
    }
    Endpoint* existing = nullptr;
    for (Endpoint& e : record.endpoints)
        if (e.psm == psm) existing = &e;
    if (existing == nullptr) {
        kLog.notice("Registering L2CAP Channel with PSM 0x%04x for session \"%{public}s\"", unsigned(psm), "");
        ZB_STATUS status;
        {
            StackLockGuard stack;
            status = LE_L2CAP_Register(psm, connectionIndication);
        }
        if (status != ZB_OK) {
            kLog.error("Failed to register L2CAP Channel with PSM 0x%04x for session \"%{public}s\" with result "
                       "%{bluetooth:ZB_STATUS}u",
                       unsigned(psm), "", unsigned(status));
            sessions_.erase(it);
            return answer(mapStatus(status));
        }
        kLog.notice("New Endpoint created inMTU=%d inMPS=%d requiresAuth=%d creditSignalDelta=%d initialCredits=%d "
                    "maxLatencyinMS=%d",
                    int(inMtu), int(inMps), int(requiresEncryption), int(creditAckDelta), int(initialCredits), -1);
        record.endpoints.push_back(
            Endpoint{psm, false, inMtu, inMps, initialCredits, creditAckDelta, requiresEncryption});
        return answer(0);
    }
    int32_t result;
    if (existing->unregistering) {
        for (const PendingPublish& p : pendingPublishes_)
            if (p.psm == psm)
                kLog.error("Failed to register L2CAP Channel PSM 0x%04x as it is already pending registration by "
                           "session \"%s\"",
                           unsigned(psm), "");
        kLog.debug("Delaying registration of L2CAP PSM 0x%04x as it is currently being unregistered by session "
                   "\"%{public}s\"",
                   unsigned(psm), "");
        pendingPublishes_.push_back(PendingPublish{appSession, psm, sink, requiresEncryption, pid, inMtu, inMps,
                                                   initialCredits, creditAckDelta});
        result = kDelayed;
    } else {
        kLog.error("Failed to register L2CAP Channel with PSM 0x%04x as it is already registered by session "
                   "\"%{public}s\"",
                   unsigned(psm), "");
        // The record goes; its PSMs stay registered with the stack.
        sessions_.erase(it);
        result = kAlreadyPublished;
    }
    kLog.notice("Registering L2CAP Channel with PSM 0x%04x for session \"%{public}s\" failed with error %d",
                unsigned(psm), "", int(result));
    answer(result);
}

int32_t L2CAPChannelManager::unregisterEndpoint(Endpoint& endpoint) {
    if (!started_) return 0;
    endpoint.unregistering = true;
    // No channel is opened on a published PSM here, so none waits to close.
    StackLockGuard stack;
    (void)LE_L2CAP_Deregister(endpoint.psm);
    return 0;
}

void L2CAPChannelManager::unpublish(void* appSession, uint16_t psm) {
    kLog.notice("trying to unpublish psm:%d for session session \"%s\"", int(psm), "");
    auto it = sessions_.find(appSession);
    if (it == sessions_.end()) return;
    Record& record = it->second;
    auto answer = [&](int32_t result) {
        if (record.sink != nullptr) record.sink->channelUnpublished(psm, result);
    };
    for (auto p = pendingPublishes_.begin(); p != pendingPublishes_.end(); ++p) {
        if (p->session != appSession || p->psm != psm) continue;
        kLog.notice("Unregistering pending L2CAP Channel 0x%04x for session \"%{public}s\"", unsigned(psm), "");
        pendingPublishes_.erase(p);
        return answer(0);
    }
    for (auto e = record.endpoints.begin(); e != record.endpoints.end(); ++e) {
        if (e->psm != psm) continue;
        if (e->unregistering) {
            kLog.notice("L2CAP Channel 0x%04x for session \"%{public}s\" is already being unregistered",
                        unsigned(psm), "");
            return;
        }
        const int32_t result = unregisterEndpoint(*e);
        if (result == kDelayed) return;
        if (result == 0) record.endpoints.erase(e);
        return answer(result);
    }
    answer(0);
}

void L2CAPChannelManager::removeSession(void* appSession) {
    auto it = sessions_.find(appSession);
    if (it == sessions_.end()) return;
    for (Endpoint& e : it->second.endpoints) (void)unregisterEndpoint(e);
    sessions_.erase(it);
    std::erase_if(pendingPublishes_, [appSession](const PendingPublish& p) { return p.session == appSession; });
}

void L2CAPChannelManager::setPublishObserverForTesting(
    std::function<void(void* appSession, uint16_t psm, const L2capPublication&)> observer) {
    std::lock_guard<std::mutex> lock(observerMu_);
    publishObserver_ = std::move(observer);
}

std::optional<L2capPublication> L2CAPChannelManager::publicationOf(void* appSession, uint16_t psm) const {
    auto it = sessions_.find(appSession);
    if (it == sessions_.end()) return std::nullopt;
    for (const Endpoint& e : it->second.endpoints)
        if (e.psm == psm)
            return L2capPublication{it->second.sink, it->second.pid, e.requiresAuth, e.inMtu, e.inMps,
                                    uint32_t(e.initialCredits) | uint32_t(e.creditAckDelta) << 16};
    return std::nullopt;
}

void L2CAPChannelManager::connect(void*, L2capChannelEventSink* sink, pid_t, uint16_t psm, uint16_t, uint16_t,
                                  uint16_t, uint16_t, const std::array<uint8_t, 16>& device) {
    ZB_HCI_CONNECTION* connection = nullptr;
    const bool linked = LeConnectionManager::instance()->getConnection(device, &connection) && connection != nullptr;
    if (!linked) kLog.notice("could not connect to device on PSM:0x%04x", unsigned(psm));
    if (sink != nullptr) sink->channelOpenedWithSocket(device, linked ? kFailed : kNotReachable, psm, 0, -1);
}

void L2CAPChannelManager::disconnect(void*, L2capChannelEventSink* sink, uint16_t psm,
                                     const std::array<uint8_t, 16>& device) {
    if (sink != nullptr) sink->channelClosed(device, kNotReachable, psm, 0);
}

void L2CAPChannelManager::stackDidStart() {
    kLog.notice("Stack did start");
    started_ = true;
    for (auto& [session, record] : sessions_) {
        for (auto e = record.endpoints.begin(); e != record.endpoints.end();) {
            ZB_STATUS status;
            {
                StackLockGuard stack;
                if (!LE_IsEnabled()) return;
                status = LE_L2CAP_Register(e->psm, connectionIndication);
            }
            if (status == ZB_OK) {
                ++e;
                continue;
            }
            kLog.error("Failed to re-register endpoint with psm 0x%04x after power cycle, for session \"%{public}s\" "
                       "with result %{bluetooth:ZB_STATUS}u",
                       unsigned(e->psm), "", unsigned(status));
            e = record.endpoints.erase(e);
        }
    }
    kLog.notice("Initialized L2CAPChannel.");
}

void L2CAPChannelManager::stackWillStop() {
    kLog.notice("Stack will stop");
    {
        StackLockGuard stack;
        if (!LE_IsEnabled()) return;
    }
    started_ = false;
    pendingPublishes_.clear();
}

void L2CAPChannelManager::stateDump() const {
    kLog.notice("statedump: ------------------ LE L2CAP Channels -------------------");
    kLog.notice("statedump: Registered Sessions:");
    for (const auto& [session, record] : sessions_) {
        kLog.notice("statedump: \"%s\" pid:%d", "", int(record.pid));
        kLog.notice("statedump:    Zombied: %{public}s", "No");
        kLog.notice("statedump:    Endpoints:");
        for (const Endpoint& e : record.endpoints) {
            kLog.notice("statedump:          %s PSM:0x%04x Zombied:%s", "Listener for", unsigned(e.psm),
                        e.unregistering ? "Yes" : "No");
            kLog.notice("statedump:          Params:");
            kLog.notice("statedump:              creditSignalDelta:%d", int(e.creditAckDelta));
            kLog.notice("statedump:              initialCredits:%d", int(e.initialCredits));
            kLog.notice("statedump:              inMPS:%d", int(e.inMps));
            kLog.notice("statedump:              inMTU:%d", int(e.inMtu));
            kLog.notice("statedump:              requiresAuth:%d", int(e.requiresAuth));
            kLog.notice("statedump:          Connected devices:");
        }
    }
    kLog.notice("statedump: Registered Sessions:");
    for (const PendingPublish& p : pendingPublishes_)
        kLog.notice("statedump: \"%s\" psm:0z%0x requiresEncryption:%s pid:%d", "", unsigned(p.psm),
                    p.requiresAuth ? "YES" : "NO", int(p.pid));
    kLog.notice("statedump: Zombied listeners");
    PipePlatform::instance()->stateDump();
}

} // namespace kelp
