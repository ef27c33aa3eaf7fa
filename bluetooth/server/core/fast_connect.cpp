// Fast connect negotiation and profile set-up (see fast_connect.h).
#include "bluetooth/server/core/fast_connect.h"

#include <cstdio>
#include <cstring>

#include "platform/log/log.h"

namespace kelp {

using namespace fastconnect;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.FastConnect");

std::string addressText(const BdAddr& a) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

constexpr const char* kStateNames[] = {"FC_STATE_IDLE",
                                       "FC_STATE_INITIAL",
                                       "FC_STATE_ECHO_SENT",
                                       "FC_STATE_ECHO_RECEIVED",
                                       "FC_STATE_DESCRIPTOR_SENT",
                                       "FC_STATE_DESCRIPTOR_RECEIVED",
                                       "FC_STATE_CONFIG_SENT",
                                       "FC_STATE_CONFIG_RECEIVED",
                                       "FC_STATE_SETUP_COMPLETE_SENT",
                                       "FC_STATE_SETUP_COMPLETE_RECEIVED"};

uint32_t elapsed(uint64_t now, uint64_t since) { return now > since ? uint32_t(now - since) : 0; }

} // namespace

const char* FastConnectStateName(uint32_t state) {
    return state < std::size(kStateNames) ? kStateNames[state] : "Unknown State";
}

int32_t FastConnectProfile::writeConfigure(FastConnectDevice&, std::vector<uint8_t>&) { return 0; }

FastConnectManager::FastConnectManager(std::unique_ptr<FastConnectEnvironment> environment,
                                       std::vector<std::unique_ptr<FastConnectProfile>> profiles,
                                       uint32_t supportedProfiles)
    : env_(std::move(environment)), profiles_(std::move(profiles)), supportedProfiles_(supportedProfiles) {
    kLog.notice("Source supported profiles = %x", supportedProfiles_);
}

FastConnectManager::~FastConnectManager() = default;

ZB_STATUS FastConnectManager::initialize() {
    if (env_->isInternalBuild() && env_->debugDisableFastConnect()) {
        kLog.notice("Fast connect disabled by debug setting");
        return 0;
    }
    const int32_t status = env_->registerEchoHandler();
    if (status != 0) {
        // Without the handler no accessory can reach us; outgoing attempts
        // still fall back through startFastConnect's status.
        kLog.error("Failed to register the echo request handler with status %d", status);
    }
    enabled_ = true;
    StackManager::instance()->addStackEventListener(this);
    return 0;
}

void FastConnectManager::shutdown() {
    env_->deregisterEchoHandler();
    StackManager::instance()->removeStackEventListener(this);
    enabled_ = false;
}

void FastConnectManager::stackDidStart() { kLog.notice("stackDidStart"); }
void FastConnectManager::stackWillStop() { kLog.notice("stackWillStop"); }

void FastConnectManager::stackDidStop() {
    kLog.notice("stackDidStop");
    kLog.notice("Destroy all devices");
    for (FastConnectDevice& record : devices_) {
        if (record.state != FC_STATE_IDLE) setState(record, FC_STATE_IDLE);
        record = FastConnectDevice();
    }
    publish();
}

// ---- Records ------------------------------------------------------------------------------

FastConnectDevice* FastConnectManager::findRecord(const BdAddr& address) {
    for (FastConnectDevice& record : devices_)
        if (record.state != FC_STATE_IDLE && record.address == address) return &record;
    return nullptr;
}

FastConnectDevice* FastConnectManager::findRecordByChannel(uint16_t cid) {
    for (FastConnectDevice& record : devices_)
        if (record.state != FC_STATE_IDLE && cid != 0 && record.channel == cid) return &record;
    return nullptr;
}

FastConnectDevice* FastConnectManager::takeRecord(const BdAddr& address) {
    if (FastConnectDevice* found = findRecord(address)) return found;
    for (FastConnectDevice& record : devices_) {
        if (record.state != FC_STATE_IDLE) continue;
        record = FastConnectDevice();
        record.address = address;
        record.profiles = supportedProfiles_;
        setState(record, FC_STATE_INITIAL);
        return &record;
    }
    return nullptr;
}

void FastConnectManager::setState(FastConnectDevice& record, uint32_t state) {
    kLog.notice("%{private,bluetooth:BD_ADDR}.6P state changed from %s to %s", addressText(record.address),
                FastConnectStateName(record.state), FastConnectStateName(state));
    record.state = state;
    publish();
}

void FastConnectManager::publish() {
    std::vector<Device*> devices;
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> channels;
    for (const FastConnectDevice& record : devices_) {
        if (record.state == FC_STATE_IDLE) continue;
        if (record.device) devices.push_back(record.device);
        if (record.channel == 0) continue;
        std::vector<uint16_t> cids;
        for (const auto& profile : profiles_)
            if (profile) profile->channelsToOpen(record, cids);
        channels.emplace_back(record.channel, std::move(cids));
    }
    std::lock_guard<std::mutex> guard(viewLock_);
    viewDevices_ = std::move(devices);
    viewChannels_ = std::move(channels);
}

void FastConnectManager::freeRecord(FastConnectDevice& record) {
    setState(record, FC_STATE_IDLE);
    record = FastConnectDevice();
    publish();
}

FastConnectProfile* FastConnectManager::profileFor(uint32_t mask) {
    for (auto& profile : profiles_)
        if (profile && profile->mask() == mask) return profile.get();
    return nullptr;
}

void FastConnectManager::getDevices(std::vector<Device*>& devices) {
    std::lock_guard<std::mutex> guard(viewLock_);
    devices.insert(devices.end(), viewDevices_.begin(), viewDevices_.end());
}

// ---- Initiator ------------------------------------------------------------------------------

int32_t FastConnectManager::startFastConnect(Device* device) {
    if (!device) return kFcStatusInvalidParameters;
    const BdAddr address = CoreDevices::address(device);
    const std::string name = addressText(address);
    FastConnectDevice* record = takeRecord(address);
    if (!record) {
        // Three accessories are already in fast connect: this one goes the
        // usual way, which "in progress" would stop.
        kLog.error("No free fast connect record for device %s", name);
        return kFcStatusNoResources;
    }
    if (record->state > FC_STATE_INITIAL) {
        kLog.error("PFC in progress for device %s, ignoring duplicate request - current state is %s", name,
                   FastConnectStateName(record->state));
        return kResultInProgress;
    }
    record->startMs = env_->nowMs();
    record->metrics = std::make_unique<FastConnectMetrics>();
    kLog.notice("Check Fast Connect Support for device %s", name);

    const int references = env_->aclReferenceCount(address);
    if (references > 2) {
        kLog.notice("Killing Fast Connect attempt, already connected %d", references);
        freeRecord(*record);
        return kResultLinkInUse;
    }
    uint16_t cid = 0;
    uint16_t mtu = 0;
    int32_t status = env_->allocateChannel(&cid, &mtu);
    if (status != 0) {
        kLog.error("Failed to allocate fast connect channel with status %d", status);
        freeRecord(*record);
        return status;
    }
    EchoBlock block;
    block.type = kMsgEchoRequest;
    block.version = kProtocolVersion;
    block.cid = cid;
    block.mtu = mtu;
    block.profiles = supportedProfiles_;
    block.roleFlags = kLocalRoleFlags;
    block.features = env_->localSupportedFeatures();
    block.sdpState = env_->localSdpDatabaseState();
    block.field28 = 1;
    status = env_->sendEchoRequest(address, cid, EncodeEchoBlock(block));
    if (status != 0) {
        kLog.notice("Failed to send Fast Connect Echo Request for device %s with status %d", name, status);
        env_->freeChannel(cid);
        freeRecord(*record);
        return status;
    }
    kLog.notice("Sent Fast Connect Echo Request for device %s with status %d", name, status);
    record->device = device;
    record->echoChannel = cid;
    setState(*record, FC_STATE_ECHO_SENT);
    return 0;
}

void FastConnectManager::linkDown(const BdAddr& address, int32_t reason) {
    FastConnectDevice* record = findRecord(address);
    // The channel is the record's once the echo came back; from then on it
    // is on the link, and its closing ends the attempt.
    if (!record || record->state != FC_STATE_ECHO_SENT || record->channel != 0) return;
    kLog.error("Link to device %s went down with the echo request outstanding, reason %d", addressText(address),
               reason);
    echoResponse(address, record->echoChannel, {}, reason != 0 ? reason : kFcStatusInvalidParameters);
}

int32_t FastConnectManager::checkPeer(Device* device, const EchoFields& fields, bool responder) {
    const char* prefix = responder ? "parseFastConnectEchoReq " : "";
    const uint32_t peerFeatures = fields.block.features;
    const uint32_t peerState = fields.hasSdpState ? fields.block.sdpState : 0;
    kLog.notice("remoteCorvexSupportedFeatures %x remoteSdpServiceDataBaseState %x", peerFeatures, peerState);
    if (!device) {
        kLog.error("fastConnectGetCorvexFeaturesAndSDPDatabaseState failed to find device");
        return 0;
    }
    const uint32_t features = env_->deviceSupportedFeatures(device);
    const uint32_t state = env_->deviceSdpDatabaseState(device);
    kLog.notice(responder ? "parseFastConnectEchoReq deviceCorvexSupportedFeatures %x deviceSdpServiceDataBaseState %x"
                          : "deviceCorvexSupportedFeatures %x deviceSdpServiceDataBaseState %x",
                features, state);
    if (fields.hasFeatures && features != peerFeatures) {
        kLog.error(std::string(prefix) + "DID expected %x received %x", features, peerFeatures);
        kLog.error("Updating DID for device %s to %d", addressText(CoreDevices::address(device)), peerFeatures);
        env_->setDeviceSupportedFeatures(device, peerFeatures);
    }
    if (fields.hasSdpState && state != peerState) {
        kLog.error(std::string(prefix) + "SDP expected %x received %x", state, peerState);
        return kResultSdpStateDiffers;
    }
    return 0;
}

void FastConnectManager::echoResponse(const BdAddr& address, uint16_t cid, std::vector<uint8_t> response,
                                      int32_t result) {
    if (!env_->channelExists(cid)) {
        kLog.error("fastConnectEchoRspEvent NULL channel result %d channel %p", result, nullptr);
        channelSupport(address, nullptr, 0, 0, result != 0 ? result : kFcStatusInvalidParameters, false);
        return;
    }
    Device* device = nullptr;
    {
        if (FastConnectDevice* record = findRecord(address)) device = record->device;
    }
    kLog.notice("fastConnectEchoRspEvent for device %s of length %d with result %d", addressText(address),
                response.size(), result);
    const EchoFields fields = DecodeEchoBlock(response.data(), response.size());
    if (result == 0 && response.size() >= kEchoMinExamined && fields.block.type == kMsgEchoResponse) {
        env_->setRemoteChannel(cid, fields.block.cid, fields.block.mtu);
        int32_t status = 0;
        if (fields.block.version > 1) status = checkPeer(device, fields, false);
        if (fields.block.roleFlags & kRoleSource) {
            kLog.error("PFC Source Not Supported");
            status = kResultPeerIsSource;
        }
        if (status == 0) {
            kLog.notice("fastConnectEchoRspEvent CID sizes Remote %d, Local %d, Remote MTU %d, local %d, "
                        "supported profiles %d",
                        fields.block.cid, cid, fields.block.mtu, 0, fields.block.profiles);
            if (fields.block.roleFlags & kRoleWeavePairing) env_->startWeavePairing(address);
            status = env_->openChannel(cid, address, false);
            if (status == 0) {
                channelSupport(address, device, cid, fields.block.profiles, 0, false);
                return;
            }
        }
        env_->freeChannel(cid);
        kLog.error("fastConnectEchoRspEvent failed with status %d", status);
        channelSupport(address, device, 0, 0, status, false);
        return;
    }
    if (result == 0 && response.size() >= kEchoMinExamined && fields.block.type == kMsgError) {
        result = fields.block.cid;
        kLog.error("fastConnectEchoRspEvent with errorCode %d", result);
    }
    // A response without the block (or of another type) is not a fast-connect
    // peer: the usual road takes over.
    if (result == 0) result = kFcStatusInvalidParameters;
    kLog.error("fastConnectEchoRspEvent with result %d", result);
    env_->freeChannel(cid);
    channelSupport(address, device, 0, 0, result, false);
}

// ---- Responder ------------------------------------------------------------------------------

void FastConnectManager::echoRequest(std::vector<uint8_t> signalling, uint16_t echoLength, uint8_t identifier,
                                     uint16_t handle) {
    BdAddr address{};
    if (!env_->addressOfConnection(handle, &address)) {
        kLog.error("Failed to get address from handle %p", reinterpret_cast<void*>(uintptr_t(handle)));
        return;
    }
    Device* device = env_->getDevice(address);
    const std::string name = addressText(address);
    kLog.notice("Received Echo Request from %s", name);
    const EchoFields fields = DecodeEchoRequest(signalling.data(), signalling.size(), echoLength);
    const int references = env_->aclReferenceCount(address);
    // The block must reach through the role flags to be a request at all.
    if (!fields.hasRoleFlags || fields.block.type != kMsgEchoRequest || references > 2) {
        kLog.error("Echo Request failed for device %s cmd:%d refCount:%d", name, unsigned(fields.block.type),
                   references);
        env_->sendEchoResponse(handle, identifier, nullptr);
        return;
    }
    const bool paired = env_->hasAuthenticatedLinkKey(handle);
    kLog.notice("parseFastConnectEchoReq isPaired %d", paired ? 1 : 0);
    int32_t result = kResultAcceptable;
    if (!paired) {
        kLog.error("device is not paired!");
        result = kResultNotPaired;
    } else {
        kLog.notice("parseFastConnectEchoReq version %d", unsigned(fields.block.version));
        if (fields.block.version > 1 && checkPeer(device, fields, true) == kResultSdpStateDiffers)
            result = kResultSdpStateDiffers;
        if (fields.block.roleFlags & kRoleSource) {
            kLog.error("PFC Source Not Supported");
            result = kResultPeerIsSource;
        }
    }
    uint16_t cid = 0;
    EchoBytes answer = EncodeEchoError(fields.block.byte1, result);
    if (result == kResultAcceptable) {
        uint16_t mtu = 0;
        int32_t status = env_->allocateChannel(&cid, &mtu);
        if (status != 0) {
            kLog.error("parseFastConnectEchoReq L2CAP channel alloc failed result %d", status);
            return;
        }
        env_->setRemoteChannel(cid, fields.block.cid, fields.block.mtu);
        if (fields.block.roleFlags & kRoleWeavePairing) env_->startWeavePairing(address);
        EchoBlock block;
        block.type = kMsgEchoResponse;
        block.byte1 = fields.block.byte1;
        block.version = kProtocolVersion;
        block.cid = cid;
        block.mtu = mtu;
        block.profiles = supportedProfiles_;
        block.roleFlags = kLocalRoleFlags;
        block.features = env_->localSupportedFeatures();
        block.sdpState = env_->localSdpDatabaseState();
        answer = EncodeEchoBlock(block);
        status = env_->openChannel(cid, address, true);
        if (status != 0) {
            kLog.error("Failed to register L2CAP Queue with status %d", status);
            env_->freeChannel(cid);
            return;
        }
        result = 0;
    }
    env_->sendEchoResponse(handle, identifier, &answer);
    if (paired) channelSupport(address, device, cid, fields.block.profiles, result, true);
}

// ---- Channel support and authentication -------------------------------------------------------

void FastConnectManager::channelSupport(const BdAddr& address, Device* device, uint16_t cid, uint32_t peerProfiles,
                                        int32_t result, bool incoming) {
    kLog.notice("Channel support came back with status %d", result);
    const std::string name = addressText(address);
    if (peerProfiles == 0 || result != 0) {
        kLog.error("PFC failed with status %d", result);
        // A channel opened for an echo exchange that led nowhere goes too.
        if (cid != 0) env_->disconnect(cid);
        if (incoming) return;
        FastConnectDevice* record = findRecord(address);
        if (!record || !record->device) return;
        Device* target = record->device;
        freeRecord(*record);
        if (result != kFcStatusAclAlreadyExists) env_->startConnectServices(target);
        return;
    }
    FastConnectDevice* record = nullptr;
    if (incoming) {
        record = takeRecord(address);
        if (!record) {
            kLog.error("Could not create fast connect device for incoming connection");
            env_->disconnect(cid);
            return;
        }
        if (record->state > FC_STATE_INITIAL) {
            kLog.error("PFC in progress for device %s, ignoring duplicate request - current state is %s", name,
                       FastConnectStateName(record->state));
            env_->disconnect(cid);
            return;
        }
        setState(*record, FC_STATE_ECHO_RECEIVED);
        record->incoming = true;
        record->startMs = env_->nowMs();
        record->metrics = std::make_unique<FastConnectMetrics>();
        record->device = device;
    } else {
        record = findRecord(address);
        if (!record) {
            kLog.error("Could not find fast connect device for outgoing connection");
            env_->disconnect(cid);
            return;
        }
        const uint32_t baseband = elapsed(env_->nowMs(), record->startMs);
        record->totalMs += baseband;
        if (record->metrics) (*record->metrics)[kFcBasebandKey] = baseband;
        kLog.notice("Baseband took %d ms", baseband);
        env_->traceNote("PFC Baseband took " + std::to_string(baseband));
    }
    kLog.notice("Fast Connect supported by device %s with profileMask %x", name, peerProfiles);
    record->authenticationStartMs = env_->nowMs();
    record->channel = cid;
    record->profiles &= peerProfiles;
    record->remoteProfiles = peerProfiles;
    publish();

    if (!env_->channelExists(cid)) {
        cleanUp(address, 403);
        return;
    }
    if (!record->device || !env_->isPaired(record->device)) {
        // Nothing would follow for an unpaired device; end the attempt so
        // the service manager goes on.
        cleanUp(address, kResultNotPaired);
        return;
    }
    if (record->profiles == 0) {
        cleanUp(address, kResultNotPaired);
        return;
    }
    const int32_t status = env_->registerPolicy(cid, address);
    if (status != 0) {
        kLog.error("Policy Mgr for PFC new connection failed %d", status);
        cleanUp(address, status);
    }
}

void FastConnectManager::policyResult(uint32_t policyHandle, int32_t status, bool securityFailed) {
    uint16_t cid = 0;
    if (!env_->channelOfPolicyHandleLocked(policyHandle, &cid)) {
        kLog.error("FastConnectWeavePolicyCB: Channel not found in PolicyCB!");
        return;
    }
    if (status != 0) {
        kLog.error("FastConnectWeavePolicyCB: Policy enforcement failed %{bluetooth:ZB_STATUS}u - cid 0x%x, "
                   "handle %d securityFailed %d",
                   unsigned(status), unsigned(cid), policyHandle, securityFailed ? 1 : 0);
    }
    kLog.notice("Weave Pairing came back with result %d", status);
    if (status == kFcStatusPolicyAclDisconnected) return;
    env_->post([this, policyHandle, status] { authenticationEvent(policyHandle, status); });
}

void FastConnectManager::authenticationEvent(uint32_t policyHandle, int32_t status) {
    uint16_t cid = 0;
    if (!env_->channelOfPolicyHandle(policyHandle, &cid)) return;
    BdAddr address{};
    FastConnectDevice* record = findRecordByChannel(cid);
    if (!record) return;
    address = record->address;
    if (status != 0) {
        kLog.error("Authentication failed: cleaning up fast connect channel");
        cleanUp(address, kFcStatusAuthenticationFailure);
        return;
    }
    const uint64_t now = env_->nowMs();
    const uint32_t authentication = elapsed(now, record->authenticationStartMs);
    record->totalMs += authentication;
    if (record->metrics) (*record->metrics)[kFcEncryptionKey] = authentication;
    kLog.notice("Authentication took %d ms", authentication);
    record->profileStartMs = now;
    env_->traceNote("PFC Authentication took " + std::to_string(authentication));
    composeProfileDescriptor(*record);
}

// ---- Clean-up --------------------------------------------------------------------------------

void FastConnectManager::cleanUp(const BdAddr& address, int32_t result) {
    kLog.notice("Cleanup with result %d", result);
    FastConnectDevice* found = findRecord(address);
    if (!found) return;
    FastConnectDevice record = std::move(*found);
    freeRecord(*found);
    // The record is free before anyone hears of the outcome, so a new
    // attempt for the device can start from the callbacks.
    if (record.channel != 0) env_->disconnect(record.channel);
    if (result != 0 && record.device) env_->processNextConnection(record.device, MapStackStatus(result, 20000));
    record.channel = 0;
    for (auto& profile : profiles_) {
        if (!profile || !profile->hasChannelData(record)) continue;
        kLog.notice("Forcing %s Clean", profile->name());
        profile->clean(record, record.device, record.state >= FC_STATE_DESCRIPTOR_RECEIVED);
        profile->forget(record);
    }
}

void FastConnectManager::channelDisconnected(uint16_t cid, int32_t status) {
    kLog.notice("Fast connect channel disconnected for CID %d with status %d", cid, status);
    if (status == kFcStatusLocalDisconnect) return;
    BdAddr address{};
    {
        FastConnectDevice* record = findRecordByChannel(cid);
        if (!record) {
            kLog.notice("Fast connect channel disconnected can not find FC device for cid %d", cid);
            return;
        }
        address = record->address;
    }
    cleanUp(address, status);
}

// ---- Profile set-up ------------------------------------------------------------------------------

void FastConnectManager::composeProfileDescriptor(FastConnectDevice& record) {
    const uint32_t offered = record.profiles & record.remoteProfiles;
    if (offered == 0) return;
    const BdAddr address = record.address;
    kLog.notice("Compose Profile Descriptor for device %s with supported profiles %x", addressText(address), offered);
    uint32_t kept = offered;
    std::vector<ProfileEntry> entries;
    for (auto& profile : profiles_) {
        if (!profile || !(offered & profile->mask())) continue;
        ProfileEntry entry{profile->mask(), {}};
        if (profile->createChannels(record) != 0 || profile->writeDescriptor(record, entry.descriptor) != 0) {
            profile->clean(record, record.device, false);
            profile->forget(record);
            kept &= ~profile->mask();
            continue;
        }
        entries.push_back(std::move(entry));
    }
    const std::vector<uint8_t> message = ComposeServiceDescriptor(
        record.headerField, offered, env_->extendedFeatureMask(), env_->fixedChannelsMask(), entries);
    record.profiles = kept;
    const int32_t status = env_->write(record.channel, address, message);
    if (status != 0) {
        kLog.error("Fast Connect L2CAP Write failed with result %d for data size %d", status, message.size());
        cleanUp(address, status);
        return;
    }
    setState(record, FC_STATE_DESCRIPTOR_SENT);
}

void FastConnectManager::channelDataLocked(uint16_t cid, const uint8_t* data, size_t length) {
    if (data && length > 0 && data[0] == kMsgSetupComplete) {
        kLog.notice("Setup Complete received, setting all channels to OPEN");
        std::vector<uint16_t> cids;
        {
            std::lock_guard<std::mutex> guard(viewLock_);
            for (const auto& [channel, open] : viewChannels_)
                if (channel == cid) cids = open;
        }
        if (!cids.empty()) env_->openChannelsLocked(cids);
    }
    std::vector<uint8_t> copy(data, data + (data ? length : 0));
    env_->post([this, cid, copy = std::move(copy)]() mutable { channelMessage(cid, std::move(copy)); });
}

void FastConnectManager::channelMessage(uint16_t cid, std::vector<uint8_t> message) {
    Header header;
    if (!DecodeHeader(message.data(), message.size(), &header)) {
        malformedMessage(cid);
        return;
    }
    switch (header.type) {
    case kMsgServiceDescriptor: kLog.notice("Service Descriptor received"); break;
    case kMsgServiceDescriptorRsp:
        kLog.notice("Service Descriptor Rsp received");
        parseProfileDescriptor(cid, message);
        break;
    case kMsgServiceConfigure: kLog.notice("Service Negotiation received"); break;
    case kMsgSetupComplete:
        kLog.notice("Setup Complete received");
        setupComplete(cid, message);
        break;
    case kMsgError: kLog.error("Error Message received"); break;
    default: kLog.error("Unknown message %d received", unsigned(header.type)); break;
    }
}

// A message whose lengths run past its end: the peer hears an Error
// message and the attempt ends, so the service manager takes the usual road.
void FastConnectManager::malformedMessage(uint16_t cid) {
    BdAddr address{};
    {
        FastConnectDevice* record = findRecordByChannel(cid);
        if (!record) {
            kLog.error("Malformed fast connect message on unknown CID %d", cid);
            return;
        }
        address = record->address;
    }
    kLog.error("Malformed fast connect message on CID %d", cid);
    env_->write(cid, address, ComposeError(kFcStatusInvalidParameters));
    cleanUp(address, kFcStatusInvalidParameters);
}

void FastConnectManager::applyDeviceInfo(const BdAddr& address, const DeviceInfo& info) {
    if (info.hasExtendedFeatures) env_->setPeerExtendedFeatures(address, info.extendedFeatures);
    if (info.hasFixedChannels) env_->setPeerFixedChannels(address, info.fixedChannels);
}

void FastConnectManager::parseProfileDescriptor(uint16_t cid, const std::vector<uint8_t>& message) {
    BdAddr address{};
    if (!env_->peerAddress(cid, &address)) {
        kLog.error("Wrong CID %d came with profile descriptor message", cid);
        return;
    }
    DeviceInfo info;
    std::vector<ProfileEntry> entries;
    if (!DecodeDescriptorRsp(message.data(), message.size(), &info, &entries)) {
        malformedMessage(cid);
        return;
    }
    Device* device = env_->getDevice(address);
    {
        FastConnectDevice* record = findRecordByChannel(cid);
        if (!record) {
            kLog.error("Wrong CID %d came with profile descriptor message", cid);
            return;
        }
        setState(*record, FC_STATE_DESCRIPTOR_RECEIVED);
        kLog.notice("Parsing Profile Descriptor for device %s", addressText(address));
        applyDeviceInfo(address, info);
        uint32_t received = 0;
        for (const ProfileEntry& entry : entries) {
            received |= entry.mask;
            FastConnectProfile* profile = profileFor(entry.mask);
            if (!profile || !(record->profiles & entry.mask)) continue;
            if (profile->readDescriptor(*record, device, entry.descriptor.data(), entry.descriptor.size()) != 0) {
                if (entry.mask == kProfileA2dp)
                    kLog.error("fastConnectParseProfileDescriptorMessage: Parse A2DP error!!!!");
                else
                    kLog.error("Parse %s error!!!!", profile->name());
                record->profiles &= ~entry.mask;
                profile->clean(*record, device, true);
                profile->forget(*record);
            }
        }
        if (received != record->profiles) {
            kLog.error("Profile mismatch error expected 0x%x received 0x%x", record->profiles, received);
            for (auto& profile : profiles_) {
                if (!profile || !(record->profiles & profile->mask()) || (received & profile->mask())) continue;
                profile->clean(*record, device, true);
                profile->forget(*record);
            }
            record->profiles &= received;
        }
    }
    composeServiceConfigure(cid);
}

void FastConnectManager::composeServiceConfigure(uint16_t cid) {
    BdAddr address{};
    if (!env_->peerAddress(cid, &address)) {
        kLog.error("fastConnectComposeServiceConfigureMessage Wrong CID %d came with fast connect channel support event",
                   cid);
        return;
    }
    FastConnectDevice* record = findRecordByChannel(cid);
    if (!record) return;
    kLog.notice("Compose Service Configure message for device %s with profiles %x", addressText(address),
                record->profiles);
    if (record->profiles == 0) {
        // Nothing in common is left: end the attempt for the usual road.
        cleanUp(address, kResultNotPaired);
        return;
    }
    std::vector<ProfileEntry> entries;
    for (auto& profile : profiles_) {
        if (!profile || !(record->profiles & profile->mask())) continue;
        ProfileEntry entry{profile->mask(), {}};
        if (profile->writeConfigure(*record, entry.descriptor) != 0) {
            profile->clean(*record, record->device, true);
            profile->forget(*record);
            record->profiles &= ~profile->mask();
            continue;
        }
        entries.push_back(std::move(entry));
    }
    const std::vector<uint8_t> message = ComposeServiceConfigure(entries);
    const int32_t status = env_->write(cid, address, message);
    if (status != 0) {
        kLog.error("L2CAP Write failed with result %d for data size %d", status, message.size());
        cleanUp(address, status);
        return;
    }
    setState(*record, FC_STATE_CONFIG_SENT);
}

void FastConnectManager::setupComplete(uint16_t cid, const std::vector<uint8_t>& message) {
    BdAddr address{};
    if (!env_->peerAddress(cid, &address)) {
        kLog.error("Wrong CID %d came with setup complete message", cid);
        return;
    }
    DeviceInfo info;
    if (!DecodeSetupComplete(message.data(), message.size(), &info)) {
        malformedMessage(cid);
        return;
    }
    Device* device = env_->getDevice(address);
    FastConnectDevice* record = findRecordByChannel(cid);
    if (!record) {
        kLog.error("Wrong CID %d came with setup complete message", cid);
        return;
    }
    setState(*record, FC_STATE_SETUP_COMPLETE_RECEIVED);
    kLog.notice("Setup Complete received from device %s", addressText(address));
    applyDeviceInfo(address, info);
    const uint32_t completed = info.profiles & record->profiles;
    for (auto& profile : profiles_) {
        if (!profile || !(completed & profile->mask())) continue;
        if (!profile->channelsPresent(*record)) {
            record->profiles &= ~profile->mask();
            continue; // cleaned up with the rest at the end
        }
        profile->complete(*record, device);
        profile->forget(*record);
    }
    kLog.notice("Setup Complete with profiles %x", completed);
    recordMetricsAndFinish(*record);
    cleanUp(address, 0);
}

void FastConnectManager::recordMetricsAndFinish(FastConnectDevice& record) {
    const uint32_t profile = elapsed(env_->nowMs(), record.profileStartMs);
    record.totalMs += profile;
    FastConnectMetrics metrics = record.metrics ? *record.metrics : FastConnectMetrics();
    metrics[kFcProfileKey] = profile;
    metrics[kFcTotalKey] = record.totalMs;
    kLog.notice("Profile Setup took %d ms", profile);
    kLog.notice("Total connection took %d ms!", record.totalMs);
    env_->submitMetrics(metrics);
    env_->traceNote("PFC Profile Setup took " + std::to_string(profile));
    env_->traceNote("PFC Total connection took " + std::to_string(record.totalMs));
}

} // namespace kelp
