/*
 * Publishes an SDP record listing the local device's registered services, and starts, answers and
 * ends PANU links with peers. registerWithStack takes the role and installs the incoming handler;
 * updateServiceRecord then copies the services, builds a LocalNetworkRecord and adds it to the SDP
 * database under the stack lock. Handle, record memory and service count are kept in step, and a
 * count of 0 makes incoming links be refused. deregisterFromStack withdraws the record, the
 * handler and the role.
 */
#include "bluetooth/server/services/pan/pan_user_profile.h"

#include <algorithm>

#include "bluetooth/server/core/local_device.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/services/service.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.PAN");

constexpr uint16_t kL2capUuid = 0x0100;
constexpr uint16_t kBnepUuid = 0x000F;
// The record lists this PSM; connectDevice passes kPanDeviceToDevicePsm (0x100F) instead.
constexpr uint16_t kBnepPsm = 0x000F;
constexpr uint16_t kBnepVersion = 0x0100;
constexpr uint16_t kPanVersion = 0x0100;
constexpr uint16_t kIPv4 = 0x0800;
constexpr uint16_t kArp = 0x0806;

ZB_DataElement uint16Element(uint16_t v) { return ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, v); }
ZB_DataElement uuid16(uint16_t v) { return ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, v); }
ZB_DataElement seq(const ZB_DataElement* children, uint16_t count) {
    return ZB_DataElement_List(ZB_DATAELEM_SEQ, children, count);
}
// A text over bytes that may hold anything, zeros included.
ZB_DataElement bytesText(const std::string& bytes) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_TEXT;
    // An element's size is 16 bits; a longer string is listed cut.
    e.size = uint16_t(std::min<size_t>(bytes.size(), 0xFFFF));
    // The element borrows the string's buffer, so the string must neither die nor move while the
    // element is in use: a short string may keep its bytes inside the object, and a move then
    // changes their address.
    e.value.text = bytes.data();
    return e;
}

// Appends to services without clearing it. The counter's status is dropped, so the caller gives
// generation a value beforehand.
void localDeviceServices(std::vector<PanRecordService>* services, uint8_t* generation) {
    std::vector<RegisteredService> registered;
    LocalDevice::instance()->copyServices(&registered);
    (void)LocalDevice::instance()->getServiceChangeCounter(generation);
    for (const RegisteredService& s : registered) services->push_back({s.key, s.value});
}

} // namespace

// ---- LocalNetworkRecord ----

LocalNetworkRecord::LocalNetworkRecord(const std::vector<PanRecordService>& services, uint8_t generation) {
    // Two texts per service plus the name, so 5 for two services. Without the full reserve a
    // growing vector would move the strings and leave earlier bytesText pointers dangling.
    texts_.reserve(services.size() * 2 + 1);
    classes_[0] = uuid16(kPanuServiceClass);
    l2cap_[0] = uuid16(kL2capUuid);
    l2cap_[1] = uint16Element(kBnepPsm);
    types_[0] = uint16Element(kIPv4);
    types_[1] = uint16Element(kArp);
    bnep_[0] = uuid16(kBnepUuid);
    bnep_[1] = uint16Element(kBnepVersion);
    bnep_[2] = seq(types_, 2);
    protocols_[0] = seq(l2cap_, 2);
    protocols_[1] = seq(bnep_, 3);
    profile_[0] = uuid16(kPanuServiceClass);
    profile_[1] = uint16Element(kPanVersion);
    profiles_[0] = seq(profile_, 2);
    attributes_.push_back({0x0001, seq(classes_, 1)});
    attributes_.push_back({0x0004, seq(protocols_, 2)});
    attributes_.push_back({0x0009, seq(profiles_, 1)});
    attributes_.push_back({0x030A, ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 4, 0)});
    attributes_.push_back({0xF000, ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 1, generation)});
    attributes_.push_back({0x0200, ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 4, uint32_t(services.size()))});
    // Ids run in pairs after the count at 0x0200: the first service gets 0x0201 and 0x0202, the
    // second 0x0203 and 0x0204.
    uint16_t id = 0x0201;
    for (const PanRecordService& s : services) {
        texts_.emplace_back(s.first.begin(), s.first.end());
        attributes_.push_back({id++, bytesText(texts_.back())});
        texts_.emplace_back(s.second.begin(), s.second.end());
        attributes_.push_back({id++, bytesText(texts_.back())});
    }
    texts_.emplace_back("Local Network");
    name_[0] = {0x0100, bytesText(texts_.back())};
    // Filled in last, because a push_back above may reallocate attributes_ and change data().
    record_ = {attributes_.data(), uint16_t(attributes_.size()), name_, 1};
}

// ---- PanUserProfile ----

PanUserProfile::PanUserProfile()
    : PanProfile(kProfileKindDeviceToDevice, kPanRoleDeviceToDevice, kPanDeviceToDeviceInstance) {}

PanUserProfile* PanUserProfile::instance() {
    static PanUserProfile* profile = new PanUserProfile();
    return profile;
}

const PAN_CONNECTION_CALLBACKS* PanUserProfile::connectionCallbacks() { return PanCallbacksOf<PanUserProfile>(); }

int32_t PanUserProfile::registerWithStack() {
    recordHandle_ = 0;
    const ZB_STATUS s = PanuRoleAcquire();
    if (s != ZB_OK) {
        kLog.error("Impossible to register PAN User role %{bluetooth:ZB_STATUS}u", unsigned(s));
        return 1;
    }
    // The handler has no context argument, so it finds the profile through instance(), which is
    // never deleted.
    PanuRoleSetIncomingHandler([](uint16_t handle, const uint8_t* address, uint32_t localRole, uint32_t remoteRole) {
        instance()->incomingConnection(handle, address, localRole, remoteRole);
    });
    return 0;
}

// The database entry goes before the memory its attributes point into. With handle 0 the database
// is not called, so a repeated call changes nothing.
void PanUserProfile::removeRecord() {
    if (recordHandle_ != 0) (void)ZB_SDPDB_RemoveServiceRecord(recordHandle_);
    recordHandle_ = 0;
    record_.reset();
    registeredServiceCount_ = 0;
}

int32_t PanUserProfile::deregisterFromStack() {
    removeRecord();
    // Cleared before the release, so even when the release fails neither handler nor record
    // remains.
    PanuRoleSetIncomingHandler(nullptr);
    if (PanuRoleRelease() != ZB_OK) {
        kLog.error("Failed to deregister PAN User");
        return 1;
    }
    return 0;
}

int32_t PanUserProfile::connectDevice(Device* device) {
    const ZB_STATUS s = ZB_PAN_Connect(PAN_ROLE_PANU, PAN_ROLE_PANU, device->getAddress().data(),
                                       kPanDeviceToDevicePsm, connectionCallbacks());
    if (s != ZB_OK) {
        kLog.error("PanUserProfile Connection failed with %d!\n", int(s));
        return kServiceConnectionEnded;
    }
    return 0;
}

int32_t PanUserProfile::disconnectDevice(Device* device) {
    const uint32_t handle = getDeviceHandle(device);
    if (handle == 0 || ZB_PAN_Disconnect(uint16_t(handle)) != ZB_OK) return 1;
    // Reached only once the stack has taken the request; handle 0 or a refusal returns 1 before
    // it.
    disconnectionStarted(device);
    return 0;
}

// The count is nonzero only while a record is published, so it stands for the record here. A
// refusal also goes through answerIncoming, with false as its verdict.
void PanUserProfile::incomingConnection(uint16_t handle, const uint8_t* address, uint32_t, uint32_t remoteRole) {
    // Only a peer PAN user, and only while a record invites one.
    answerIncoming(handle, address, PAN_ROLE_PANU, remoteRole == PAN_ROLE_PANU && registeredServiceCount_ != 0);
}

int32_t PanUserProfile::updateServiceRecord() {
    if (getState() != kProfileStarted) return kServiceNotStarted;
    std::vector<PanRecordService> services;
    uint8_t generation = 0;
    localDeviceServices(&services, &generation);
    StackLockGuard stack;
    // The old record goes first, so an empty service list, or a failure below, leaves nothing
    // published and a count of 0.
    removeRecord();
    if (services.empty()) return 0;
    std::unique_ptr<LocalNetworkRecord> record(new (std::nothrow) LocalNetworkRecord(services, generation));
    if (!record) {
        kLog.error("Could not allocate buffer to store data.");
        return 1;
    }
    uint32_t handle = 0;
    const ZB_STATUS s = ZB_SDPDB_AddServiceRecord(&record->record(), &handle);
    if (s != ZB_OK) {
        kLog.error("Error : could not add service record %{bluetooth:ZB_STATUS}u", unsigned(s));
        return 1;
    }
    // The members are set only after the add succeeded; on the error path above the local pointer
    // frees the new record.
    record_ = std::move(record);
    recordHandle_ = handle;
    registeredServiceCount_ = uint32_t(services.size());
    return 0;
}

} // namespace kelp
