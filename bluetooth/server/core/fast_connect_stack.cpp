// The fast-connect manager's environment in the daemon: the protocol stack
// through its public headers under the stack lock, the root work queue, the
// debug settings, and the device model and service manager as far as they
// exist; and the GATT profile, whose descriptor fast connect builds itself.
#include <chrono>
#include <cstring>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/fast_connect.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/singletons.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/core/service_hooks.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/gatt/att.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/security/weavePairing/BT_WeavePairing.h"
#include "bluetooth/stack/support/support.h"
#include "platform/gearbag/gearbag.h"
#include "platform/log/log.h"

namespace kelp {

using namespace fastconnect;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.FastConnect");

// Transmit queue of the fast-connect channel.
constexpr uint8_t kQueueDepth = 4;
constexpr uint8_t kQueuePriority = 5;
constexpr uint16_t kAvdtpUuid = 0x0019;
constexpr uint8_t kEchoResponseCode = 0x09;


void onChannelData(uint16_t cid, const uint8_t* data, uint16_t length);
void onEchoRequest(const uint8_t* signalling, uint16_t length, uint16_t echoLength, uint8_t identifier,
                   uint16_t handle);
void onEchoResponse(const uint8_t* address, void* context, const uint8_t* request, uint16_t requestLength,
                    const uint8_t* response, uint16_t responseLength, ZB_STATUS result);
void onChannelDisconnected(uint16_t cid, ZB_STATUS status);
void onPolicyResult(uint32_t handle, ZB_STATUS status, uint8_t securityFailed);
void onLinkDown(const uint8_t* address, ZB_STATUS reason);

class StackEnvironment : public FastConnectEnvironment {
public:
    void post(std::function<void()> work) override { GetRootQueue()->async(std::move(work)); }
    uint64_t nowMs() override {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    }
    bool isInternalBuild() override { return ZB_IsInternalBuild(); }
    bool debugDisableFastConnect() override {
        bool disable = false;
        DebugSettings::instance()->getBool("FastConnect", "DisableFastConnect", &disable);
        return disable;
    }

    uint32_t localSupportedFeatures() override { return StackManager::instance()->getDeviceIdFeatures(); }
    // The stack's SDP database does not publish its ServiceDatabaseState;
    // both sides then agree on 0 unless the accessory keeps one.
    uint32_t localSdpDatabaseState() override { return 0; }
    uint32_t extendedFeatureMask() override {
        uint8_t mask[4] = {};
        StackLockGuard lock;
        ZB_L2CAP_GetExtendedFeatureMask(mask);
        return uint32_t(mask[0]) | uint32_t(mask[1]) << 8 | uint32_t(mask[2]) << 16 | uint32_t(mask[3]) << 24;
    }
    std::array<uint8_t, 8> fixedChannelsMask() override {
        std::array<uint8_t, 8> mask{};
        StackLockGuard lock;
        ZB_ChanMan_GetFixedChannelMap(mask.data());
        return mask;
    }

    Device* getDevice(const BdAddr& address) override { return CoreDevices::device(address); }
    bool isPaired(Device* device) override { return CoreDevices::isPaired(device); }
    uint32_t deviceSupportedFeatures(Device* device) override {
        uint32_t bits = 0;
        return CoreDevices::supportedFeatures(device, &bits) ? bits : 0;
    }
    void setDeviceSupportedFeatures(Device* device, uint32_t bits) override {
        CoreDevices::setSupportedFeatures(device, bits);
    }
    uint32_t deviceSdpDatabaseState(Device* device) override {
        uint32_t state = 0;
        return CoreDevices::serviceDatabaseState(device, &state) ? state : 0;
    }
    // After a failed attempt the services connect the ordinary way, without
    // profile fast connect again.
    void startConnectServices(Device* device) override {
        CoreServices::startConnectServices(device, false);
    }
    void processNextConnection(Device* device, int32_t result) override {
        CoreServices::fastConnectProcessNextConnection(device, result);
    }
    void submitMetrics(const FastConnectMetrics& metrics) override {
        if (!tessel::gearbag::metricsLog(kFcMetricsEvent, metrics))
            kLog.notice("%s: %d values not submitted, Gearbag not available", kFcMetricsEvent, int(metrics.size()));
    }

    // The links that go down come with the echo handler: an echo request
    // outstanding on a link that drops is never answered.
    int32_t registerEchoHandler() override {
        StackLockGuard lock;
        ZB_L2CAP_SetLinkDownObserver(onLinkDown);
        return ZB_L2CAP_RegisterEchoRequestHandler(onEchoRequest);
    }
    void deregisterEchoHandler() override {
        StackLockGuard lock;
        ZB_L2CAP_DeregisterEchoRequestHandler();
        ZB_L2CAP_SetLinkDownObserver(nullptr);
    }
    int32_t sendEchoRequest(const BdAddr& address, uint16_t cid, const EchoBytes& block) override {
        StackLockGuard lock;
        return ZB_L2CAP_EchoRequest(onEchoResponse, reinterpret_cast<void*>(uintptr_t(cid)), address.data(),
                                    block.data(), uint16_t(block.size()));
    }
    int32_t sendEchoResponse(uint16_t handle, uint8_t identifier, const EchoBytes* block) override {
        StackLockGuard lock;
        if (!block) return ZB_L2CAP_SendSignal("", kEchoResponseCode, handle, identifier, nullptr, 0);
        return ZB_L2CAP_SendSignal("d", kEchoResponseCode, handle, identifier, block->data(),
                                   uint16_t(block->size()));
    }

    int aclReferenceCount(const BdAddr& address) override {
        StackLockGuard lock;
        ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address.data());
        return acl ? int(acl->acl.refCount) : -1;
    }
    bool addressOfConnection(uint16_t handle, BdAddr* address) override {
        StackLockGuard lock;
        return ZB_HCI_GetConnectionAddr(handle, address->data()) == 0;
    }
    bool hasAuthenticatedLinkKey(uint16_t handle) override {
        StackLockGuard lock;
        ZB_HCI_CONNECTION* acl = ZB_HCI_ConnectionFromHandle(handle);
        bool authenticated = false;
        return acl && ZB_SECMGR_HasAuthenticatedLinkKey(acl, &authenticated) && authenticated;
    }
    int32_t allocateChannel(uint16_t* cid, uint16_t* localMtu) override {
        StackLockGuard lock;
        ZB_L2CAP_CHANNEL* channel = nullptr;
        const ZB_STATUS status = ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &channel, false);
        if (status != 0 || !channel) return status != 0 ? status : 104;
        ZB_L2CAP_DYNAMIC_INFO* info = ZB_ChanMan_GetDynamicInfo(channel);
        *cid = channel->cid;
        *localMtu = info ? info->inMtu : ZB_L2CAP_DEFAULT_IN_MTU;
        channel->receiveCb = onChannelData;
        if (info) info->disconnectCb = onChannelDisconnected;
        return 0;
    }
    void freeChannel(uint16_t cid) override {
        StackLockGuard lock;
        ZB_L2CAP_CHANNEL* channel = nullptr;
        if (ZB_ChanMan_GetChannel(cid, &channel) == 0 && channel) ZB_ChanMan_FreeChannel(channel);
    }
    bool channelExists(uint16_t cid) override {
        StackLockGuard lock;
        ZB_L2CAP_CHANNEL* channel = nullptr;
        return cid != 0 && ZB_ChanMan_GetChannel(cid, &channel) == 0 && channel;
    }
    int32_t setRemoteChannel(uint16_t cid, uint16_t remoteCid, uint16_t outMtu) override {
        StackLockGuard lock;
        ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(cid);
        if (!info) return 403;
        info->remoteCid = remoteCid;
        info->outMtu = outMtu;
        return 0;
    }
    int32_t openChannel(uint16_t cid, const BdAddr& address, bool responder) override {
        StackLockGuard lock;
        ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(cid);
        ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address.data());
        if (!info || !acl) return 403;
        ZB_LP_ConnectionAdded(acl);
        info->connection = acl;
        std::memcpy(info->address, address.data(), 6);
        info->state = 4; // open
        if (responder) {
            info->outFlushTimeout = kFcFlushTimeoutMs;
            info->disconnectCb = onChannelDisconnected;
        }
        ZB_Sar_SetMTU(acl);
        ZB_L2CAP_TX_QUEUE* queue = nullptr;
        return BT_L2CAP_Queue_Register(cid, kQueueDepth, kQueuePriority, nullptr, &queue, ZB_L2CAP_NO_SERVICE_INTERVAL);
    }
    void startWeavePairing(const BdAddr& address) override {
        StackLockGuard lock;
        WP_FastConnectChannelReady(address.data());
    }
    int32_t registerPolicy(uint16_t cid, const BdAddr& address) override {
        ZB_POLICYMGR_CHANNEL_POLICY policy{};
        policy.securityRequirement.words[0] = ZB_POLICYMGR_RequirementHeader(4);
        policy.securityRequirement.words[1] = kAvdtpUuid;
        StackLockGuard lock;
        ZB_L2CAP_CHANNEL* channel = nullptr;
        if (ZB_ChanMan_GetChannel(cid, &channel) != 0 || !channel) return 403;
        return ZB_POLICYMGR_NewConnection(onPolicyResult, address.data(), &policy, &channel->policyHandle, 1);
    }
    bool channelOfPolicyHandle(uint32_t handle, uint16_t* cid) override {
        StackLockGuard lock;
        return channelOfPolicyHandleLocked(handle, cid);
    }
    // The policy manager calls back with the lock held, and it is not
    // recursive.
    bool channelOfPolicyHandleLocked(uint32_t handle, uint16_t* cid) override {
        ZB_L2CAP_CHANNEL* channel = ZB_ChanMan_FindChannelByPolicyHandle(handle);
        if (!channel) return false;
        *cid = channel->cid;
        return true;
    }
    int32_t write(uint16_t cid, const BdAddr& address, const std::vector<uint8_t>& message) override {
        StackLockGuard lock;
        const ZB_STATUS status = ZB_L2CAP_WriteMBUFToAddr(
            [](uint16_t, ZB_MBUF*, uint16_t length, ZB_STATUS result) {
                kLog.notice("Wrote %d bytes with result %d", length, result);
            },
            cid, address.data(), message.data(), uint16_t(message.size()));
        return status == 412 ? 0 : status;
    }
    void disconnect(uint16_t cid) override {
        StackLockGuard lock;
        ZB_L2CAP_Disconnect(cid);
    }
    bool peerAddress(uint16_t cid, BdAddr* address) override {
        StackLockGuard lock;
        return ZB_L2CAP_GetChannelParams(cid, address->data()) == 0;
    }
    // Kept as L2CAP keeps an information response's answer, and marked
    // known, so that no channel on this link asks the accessory again.
    void setPeerExtendedFeatures(const BdAddr& address, uint32_t mask) override {
        StackLockGuard lock;
        ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address.data());
        if (!acl) return;
        for (int i = 0; i < 4; ++i) acl->acl.l2capExtendedFeatures[i] = uint8_t(mask >> (8 * i));
        acl->acl.l2capFeaturesRequested = 1;
    }
    void setPeerFixedChannels(const BdAddr& address, const std::array<uint8_t, 8>& mask) override {
        StackLockGuard lock;
        if (ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address.data()))
            std::memcpy(acl->acl.l2capPeerFixedChannels, mask.data(), mask.size());
        // Weave pairing starts on fast connect's own signal, not on this
        // answer: its callback sits out the notification and comes back.
        const bool weaveRegistered = ZB_ConnectMan_Deregister_FixedChannelInfo_callback(WP_FixedChannelInfoCb) == ZB_OK;
        ZB_ConnectMan_NotifyFixedChannelInfo(address.data(), mask.data());
        if (weaveRegistered) {
            const ZB_STATUS status = ZB_ConnectMan_Register_FixedChannelInfo_callback(WP_FixedChannelInfoCb, WP_CID);
            if (status != ZB_OK) kLog.error("Fixed channel callback for weave pairing not registered again: %d", status);
        }
    }
    void openChannelsLocked(const std::vector<uint16_t>& cids) override {
        for (uint16_t cid : cids)
            if (ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(cid)) info->state = 4;
    }
    void traceNote(const std::string& text) override {
        StackLockGuard lock;
        HciTrace_LogNote(text.c_str());
    }
};

void onEchoRequest(const uint8_t* signalling, uint16_t length, uint16_t echoLength, uint8_t identifier,
                   uint16_t handle) {
    std::vector<uint8_t> copy(signalling, signalling + length);
    GetRootQueue()->async([copy = std::move(copy), echoLength, identifier, handle]() mutable {
        FastConnectManager::instance()->echoRequest(std::move(copy), echoLength, identifier, handle);
    });
}
void onEchoResponse(const uint8_t* address, void* context, const uint8_t*, uint16_t, const uint8_t* response,
                    uint16_t responseLength, ZB_STATUS result) {
    BdAddr peer{};
    std::memcpy(peer.data(), address, peer.size());
    const auto cid = uint16_t(reinterpret_cast<uintptr_t>(context));
    std::vector<uint8_t> copy;
    if (response) copy.assign(response, response + responseLength);
    GetRootQueue()->async([peer, cid, copy = std::move(copy), result]() mutable {
        FastConnectManager::instance()->echoResponse(peer, cid, std::move(copy), result);
    });
}
void onChannelData(uint16_t cid, const uint8_t* data, uint16_t length) {
    FastConnectManager::instance()->channelDataLocked(cid, data, length);
}
void onChannelDisconnected(uint16_t cid, ZB_STATUS status) {
    GetRootQueue()->async([cid, status] { FastConnectManager::instance()->channelDisconnected(cid, status); });
}
void onPolicyResult(uint32_t handle, ZB_STATUS status, uint8_t securityFailed) {
    FastConnectManager::instance()->policyResult(handle, status, securityFailed != 0);
}
void onLinkDown(const uint8_t* address, ZB_STATUS reason) {
    BdAddr peer{};
    std::memcpy(peer.data(), address, peer.size());
    GetRootQueue()->async([peer, reason] { FastConnectManager::instance()->linkDown(peer, reason); });
}

class UnavailableProfile : public FastConnectProfile {
public:
    UnavailableProfile(uint32_t mask, const char* name) : mask_(mask), name_(name) {}
    uint32_t mask() const override { return mask_; }
    const char* name() const override { return name_; }
    int32_t createChannels(FastConnectDevice&) override { return kFcStatusNotImplemented; }
    int32_t writeDescriptor(FastConnectDevice&, std::vector<uint8_t>&) override { return kFcStatusNotImplemented; }
    int32_t readDescriptor(FastConnectDevice&, Device*, const uint8_t*, size_t) override {
        return kFcStatusNotImplemented;
    }
    bool hasChannelData(const FastConnectDevice&) const override { return false; }
    void channelsToOpen(const FastConnectDevice&, std::vector<uint16_t>&) const override {}
    bool channelsPresent(FastConnectDevice&) override { return false; }
    int32_t complete(FastConnectDevice&, Device*) override { return kFcStatusNotImplemented; }
    void clean(FastConnectDevice&, Device*, bool) override {}
    void forget(FastConnectDevice&) override {}

private:
    uint32_t mask_;
    const char* name_;
};

class GattProfile : public FastConnectProfile {
public:
    uint32_t mask() const override { return kProfileGatt; }
    const char* name() const override { return "GATT"; }
    int32_t createChannels(FastConnectDevice& record) override {
        StackLockGuard lock;
        return BT_ATT_FastConnect_CreateChannel(record.address.data(), &record.attCid);
    }
    int32_t writeDescriptor(FastConnectDevice& record, std::vector<uint8_t>& out) override {
        uint16_t psm = 0, mtu = 0;
        uint8_t mode = 0;
        ZB_STATUS status;
        {
            StackLockGuard lock;
            status = ZB_L2CAP_getL2CAPChannelInfo(record.attCid, &psm, &mtu, &mode);
        }
        if (status != 0) {
            kLog.error("composeGATTDescriptor error getting signaling L2CAP data");
            return status;
        }
        out = ComposeGattDescriptor(record.attCid, psm, mtu, mode);
        return 0;
    }
    int32_t readDescriptor(FastConnectDevice& record, Device*, const uint8_t* bytes, size_t length) override {
        GattDescriptor descriptor;
        DecodeGattDescriptor(bytes, length, &descriptor);
        StackLockGuard lock;
        ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(record.attCid);
        if (!info) {
            kLog.error("parseGATTDescriptor L2CAP signal channel not found");
            return 0;
        }
        if (descriptor.found) {
            info->remoteCid = descriptor.cid;
            info->outMtu = descriptor.mtu;
        }
        return 0;
    }
    bool hasChannelData(const FastConnectDevice& record) const override { return record.attCid != 0; }
    void channelsToOpen(const FastConnectDevice& record, std::vector<uint16_t>& cids) const override {
        if (record.attCid) cids.push_back(record.attCid);
    }
    bool channelsPresent(FastConnectDevice&) override { return true; }
    int32_t complete(FastConnectDevice& record, Device* device) override {
        kLog.notice("GATT Setup Complete");
        StackLockGuard lock;
        ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(record.attCid);
        if (!info) return 0;
        // The profile counts the device as connecting before the bearer's
        // confirmation reaches it.
        CoreServices::gattFastConnectStarted(device);
        return BT_ATT_FastConnect_ClassicConnect(record.attCid, info->inMtu, info->outMtu, 0);
    }
    void clean(FastConnectDevice& record, Device*, bool) override {
        StackLockGuard lock;
        BT_ATT_ClassicFastDisconnectAtt(record.address.data(), record.attCid);
    }
    void forget(FastConnectDevice& record) override {
        record.attCid = 0;
        record.attParameter = 0;
    }
};

uint32_t platformProfiles() {
    uint32_t mask = 0;
    PlatformCapabilities* capabilities = PlatformCapabilities::instance();
    for (uint32_t profile : {kProfileHfp, kProfileAvrcp, kProfileA2dp, kProfileGlvm, kProfileGatt})
        if (capabilities->isServiceSupported(profile)) mask |= profile;
    return mask;
}

} // namespace

ZB_L2CAP_DYNAMIC_INFO* FastConnectChannelInfo(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (cid == 0 || ZB_ChanMan_GetChannel(cid, &channel) != 0 || !channel) return nullptr;
    return ZB_ChanMan_GetDynamicInfo(channel);
}

std::optional<fastconnect::ChannelRecord> FastConnectChannelRecord(uint16_t cid) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    const ZB_L2CAP_DYNAMIC_INFO* info = FastConnectChannelInfo(cid);
    if (!info || ZB_ChanMan_GetChannel(cid, &channel) != 0 || !channel) return std::nullopt;
    return fastconnect::ChannelRecord{cid, channel->psm, info->inMtu, info->mode};
}

std::unique_ptr<FastConnectProfile> MakeUnavailableFastConnectProfile(uint32_t mask, const char* name) {
    return std::make_unique<UnavailableProfile>(mask, name);
}

std::unique_ptr<FastConnectEnvironment> MakeStackFastConnectEnvironment() {
    return std::make_unique<StackEnvironment>();
}

std::unique_ptr<FastConnectProfile> MakeGattFastConnectProfile() {
    return std::make_unique<GattProfile>();
}

FastConnectManager* FastConnectManager::instance() {
    static std::once_flag once;
    static FastConnectManager* manager = nullptr;
    return singletonInstance(once, manager, [] {
        std::vector<std::unique_ptr<FastConnectProfile>> profiles;
        profiles.push_back(MakeA2dpFastConnectProfile());
        profiles.push_back(MakeHfpFastConnectProfile());
        profiles.push_back(MakeGlvmFastConnectProfile());
        profiles.push_back(MakeUnavailableFastConnectProfile(kProfileAvrcp, "AVRCP"));
        profiles.push_back(MakeGattFastConnectProfile());
        return new FastConnectManager(MakeStackFastConnectEnvironment(), std::move(profiles), platformProfiles());
    });
}

} // namespace kelp
