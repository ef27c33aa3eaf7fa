/*
 * Connects the audio service's peer over one L2CAP channel and gives the other services here a
 * connect that refuses. For a connection, ChannelProfile reads the channel parameter from the
 * device's SDP records, has its subclass open the channel and files the returned handle under the
 * device. The stack's callbacks carry that handle, so they search a mutex-guarded list of live
 * profiles for the one of the same protocol that knows it, and that profile reports the result.
 * ChannelService marks a device as supported once its records hold the profile's class.
 */
#include "bluetooth/server/services/profile_services.h"

#include <algorithm>
#include <mutex>

#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/services/avrcp_profile.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

constexpr uint16_t kProtocolDescriptorList = 0x0004;
constexpr uint16_t kL2capProtocol = 0x0100;
constexpr uint16_t kAudioSinkClass = 0x110B;
constexpr int32_t kStackStatusBase = 10000;

// The live channel profiles, for the stack's callbacks to find theirs.
std::mutex gChannelProfilesLock;
std::vector<ChannelProfile*> gChannelProfiles;

// Returns a copy, so the lock is free again before a profile is called and a report may create or
// destroy profiles without deadlock. The copy does not keep a profile alive: one must not be
// destroyed while a callback is walking the list.
std::vector<ChannelProfile*> channelProfiles() {
    std::lock_guard<std::mutex> guard(gChannelProfilesLock);
    return gChannelProfiles;
}

// A link in one of the states in which it is up.
bool linkIsUp(const BdAddr& address) {
    const ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address.data());
    if (acl == nullptr) return false;
    const uint8_t state = acl->acl.state;
    // A link in any state other than these four counts as down, like an address with no link at
    // all.
    return state == ZB_HCI_CONN_CONNECTED || state == ZB_HCI_CONN_POST_CONNECT_BUSY ||
           state == ZB_HCI_CONN_ENFORCING_POLICY || state == ZB_HCI_CONN_SETTING_ROLE;
}

// ---- L2CAP: the audio sink's signalling channel ----
const ZB_L2CAP_SECURITY_REQUIREMENT kAudioSinkRequirement = ZB_L2CAP_ServiceRequirement(kAudioSinkClass);

// The L2CAP channel id serves as the profile's handle. The protocol goes with it, since a handle
// of another transport could have the same number.
void onL2capConnected(uint16_t cid, uint16_t, uint16_t, ZB_STATUS status) {
    ChannelProfile::channelOpened(kL2capProtocol, cid, status);
}
void onL2capClosed(uint16_t cid, ZB_STATUS reason) { ChannelProfile::channelClosed(kL2capProtocol, cid, reason); }
// Data arriving on the channel is dropped: the profile opens the channel but speaks no protocol
// over it.
void onL2capData(uint16_t, const uint8_t*, uint16_t) {}

} // namespace

// ---- ChannelProfile ----

ChannelProfile::ChannelProfile(int32_t kind, uint16_t recordClass, uint16_t protocol)
    : Profile(kind), recordClass_(recordClass), protocol_(protocol) {
    std::lock_guard<std::mutex> guard(gChannelProfilesLock);
    gChannelProfiles.push_back(this);
}

ChannelProfile::~ChannelProfile() {
    std::lock_guard<std::mutex> guard(gChannelProfilesLock);
    gChannelProfiles.erase(std::remove(gChannelProfiles.begin(), gChannelProfiles.end(), this),
                           gChannelProfiles.end());
}

bool ChannelProfile::findChannel(Device* device, uint32_t* parameter) const {
    if (device == nullptr) return false;
    const ZB_DataElement serviceClass = BT_DataElement_Uuid16(recordClass_);
    std::vector<ZB_DataElement> protocols;
    if (!device->getSdpAttributeUuids(serviceClass, kProtocolDescriptorList, &protocols)) return false;
    const ZB_DataElement wanted = BT_DataElement_Uuid16(protocol_);
    bool found = false;
    // The walk goes on after a match because each entry must be freed; found keeps the first
    // match's parameter from being overwritten.
    for (ZB_DataElement& entry : protocols) {
        // (protocol UUID, its parameter, ...)
        if (!found && entry.type == ZB_DATAELEM_SEQ && entry.size >= 2 && entry.value.elements != nullptr &&
            entry.value.elements[0].type == ZB_DATAELEM_UUID &&
            BT_DataElement_UuidEqual(&entry.value.elements[0], &wanted) &&
            entry.value.elements[1].type == ZB_DATAELEM_UINT && entry.value.elements[1].size <= 4) {
            // The size check above limits the value to four bytes, which is what u32 can hold. An
            // entry of (L2CAP UUID, 0x0019) yields 25.
            if (parameter) *parameter = entry.value.elements[1].value.u32;
            found = true;
        }
        BT_DataElement_Free(&entry);
    }
    return found;
}

bool ChannelProfile::canConnectOutgoing(Device* device) { return findChannel(device, nullptr); }

int32_t ChannelProfile::connectDevice(Device* device) {
    uint32_t parameter = 0;
    if (!findChannel(device, &parameter)) {
        kLog.error("\"%{public}s\" profile found no channel in the records of device %{private}s", getName(),
                   DescribeDevice(device));
        return kServiceNoServiceOrPort;
    }
    uint32_t handle = 0;
    const ZB_STATUS status = open(device->getAddress().data(), parameter, &handle);
    if (status != ZB_OK) {
        kLog.error("\"%{public}s\" profile could not open channel %u to device %{private}s: %d", getName(), parameter,
                   DescribeDevice(device), int(status));
        return MapStackStatus(status, kStackStatusBase);
    }
    // channelOpened and channelClosed find the device by this handle alone, so it has to be stored
    // before they look for it; a report for an unknown handle is answered with false and goes
    // nowhere.
    setDeviceHandle(device, handle);
    return 0;
}

int32_t ChannelProfile::disconnectDevice(Device* device) {
    const uint32_t handle = getDeviceHandle(device);
    // Handle 0 stands for no channel, which is why the lookups below skip it too.
    if (device == nullptr || handle == 0) return kServiceDeviceNotConnected;
    // A result of 0 says the stack took the close request; closed() reports the disconnection when
    // the callback comes.
    const ZB_STATUS status = close(handle);
    return status == ZB_OK ? 0 : MapStackStatus(status, kStackStatusBase);
}

void ChannelProfile::opened(Device* device, ZB_STATUS status) {
    if (status == ZB_OK) {
        connectionCompleted(device, 0);
        return;
    }
    // A device that went away while the channel was being opened ended the
    // connection; one that is still there refused it.
    if (!linkIsUp(device->getAddress())) {
        // The raw stack status goes along as the reason, while a refusal below is mapped to a
        // client code.
        disconnectionCompleted(device, false, int32_t(status));
        return;
    }
    connectionCompleted(device, MapStackStatus(status, kStackStatusBase));
}

void ChannelProfile::closed(Device* device, ZB_STATUS reason) { disconnectionCompleted(device, false, int32_t(reason)); }

// The first profile of the protocol that has a device for the handle takes the report, so a handle
// must belong to one device per protocol.
bool ChannelProfile::channelOpened(uint16_t protocol, uint32_t handle, ZB_STATUS status) {
    for (ChannelProfile* profile : channelProfiles()) {
        if (profile->protocol_ != protocol || handle == 0) continue;
        if (Device* device = profile->getDeviceForHandle(handle)) {
            profile->opened(device, status);
            return true;
        }
    }
    return false;
}

bool ChannelProfile::channelClosed(uint16_t protocol, uint32_t handle, ZB_STATUS reason) {
    for (ChannelProfile* profile : channelProfiles()) {
        if (profile->protocol_ != protocol || handle == 0) continue;
        if (Device* device = profile->getDeviceForHandle(handle)) {
            profile->closed(device, reason);
            return true;
        }
    }
    return false;
}

AudioSinkProfile::AudioSinkProfile() : ChannelProfile(kProfileKindA2dpSource, kAudioSinkClass, kL2capProtocol) {}

// 0x0019 passes the check (0x0019 & 0x0101 is 0x0001); 0x0018 fails on its even low octet and
// 0x0119 on its odd high one.
ZB_STATUS AudioSinkProfile::open(const uint8_t* address, uint32_t parameter, uint32_t* handle) {
    // A dynamic PSM is odd in its low octet and even in its high one.
    if (parameter == 0 || parameter > 0xFFFF || (parameter & 0x0101) != 0x0001) return ZB_STATUS_INVALID_PARAMETERS;
    uint16_t cid = 0;
    const ZB_STATUS status = ZB_L2CAP_Connect(onL2capConnected, onL2capClosed, onL2capData, uint16_t(parameter),
                                              address, nullptr, &cid, kAudioSinkRequirement.words);
    *handle = cid;
    return status;
}

ZB_STATUS AudioSinkProfile::close(uint32_t handle) { return ZB_L2CAP_Disconnect(uint16_t(handle)); }

// ---- ChannelService ----

ChannelService::ChannelService(std::string name, uint32_t mask, ChannelProfile* profile)
    : Service(std::move(name), int32_t(mask)), profile_(profile) {}

void ChannelService::updateServiceSupport(Device* device) {
    if (device == nullptr) return;
    const ZB_DataElement serviceClass = BT_DataElement_Uuid16(profile_->recordClass());
    if (!device->hasSdpServiceClass(serviceClass)) return;
    // A device already marked keeps its earlier time stamp. Nothing here takes the mark back when
    // the record is absent.
    if (device->getServiceSupport(uint32_t(getServiceMask())) == kServiceSupportSupported) return;
    ZB_Time now;
    ZB_Time_Now(&now);
    device->setServiceSupport(uint32_t(getServiceMask()), kServiceSupportSupported, now);
}


// The base gets the address of profile_ before that member is constructed, so its constructor may
// only store the pointer; registerProfile, which calls into the profile, waits for the body.
A2DPChannelService::A2DPChannelService() : ChannelService("A2DPService", 0x10, &profile_) { registerProfile(&profile_); }
A2DPChannelService* A2DPChannelService::instance() {
    // Initialised once even with concurrent first calls, and not deleted, so its profile stays
    // valid for late stack callbacks.
    static A2DPChannelService* service = new A2DPChannelService();
    return service;
}

LeastService::LeastService(std::string name, uint32_t mask, int32_t profileKind)
    : Service(std::move(name), int32_t(mask)), profile_(profileKind) {
    registerProfile(&profile_);
}

namespace {
// The answer of a service whose profile makes no outgoing connections.
int32_t refuseOutgoing(Service* service) {
    // Started is checked first, so that a stopped service says so rather than blaming the device.
    if (!service->isStarted()) {
        kLog.error("%{public}s is not started", service->name());
        return kServiceNotStarted;
    }
    return kServiceNotSupportedByDevice;
}
} // namespace

int32_t LeastService::connect(Device*) { return refuseOutgoing(this); }

RemoteService::RemoteService() : Service("RemoteService", 0x8) { registerProfile(AVRCPProfile::instance()); }
RemoteService* RemoteService::instance() {
    static RemoteService* service = new RemoteService();
    return service;
}
int32_t RemoteService::connect(Device*) { return refuseOutgoing(this); }

#define KELP_LEAST_SERVICE_BODY(Class, mask, kind)                                                                    \
    Class::Class() : LeastService(#Class, mask, kind) {}                                                              \
    Class* Class::instance() {                                                                                        \
        static Class* service = new Class();                                                                          \
        return service;                                                                                               \
    }

// Each mask is one bit, different from those of the services above (0x10 and 0x8), because support
// is recorded per device under the mask.
KELP_LEAST_SERVICE_BODY(PhonebookService, 0x2, kProfileKindPbapServer)
KELP_LEAST_SERVICE_BODY(WQlinkService, 0x80, kProfileKindWQlink)
KELP_LEAST_SERVICE_BODY(WQlinkSinkService, 0x20000, kProfileKindWQlinkSink)
KELP_LEAST_SERVICE_BODY(WirelessDashlinkService, 0x40000, kProfileKindNone)
#undef KELP_LEAST_SERVICE_BODY

} // namespace kelp
