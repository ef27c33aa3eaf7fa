// The device-to-device PAN profile of the gaming service: each side a PAN
// user connecting straight to the other's PANU service on PSM 0x100F. It
// publishes the "Local Network" PANU record listing the services the local
// device registered for peers, and runs one shared interface of role 2
// ("Bluetooth P2P", instance 1) for all its links.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/services/pan/pan_profile.h"
#include "bluetooth/stack/sdp/sdp.h"

namespace kelp {

inline constexpr uint16_t kPanDeviceToDevicePsm = 0x100F;
inline constexpr uint16_t kPanuServiceClass = 0x1115;
inline constexpr int32_t kPanDeviceToDeviceInstance = 1;

// One registered service of the local device, as the record lists it.
struct PanRecordService {
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
};

// The "Local Network" record: its attributes and everything they point to.
class LocalNetworkRecord {
public:
    LocalNetworkRecord(const std::vector<PanRecordService>& services, uint8_t generation);
    LocalNetworkRecord(const LocalNetworkRecord&) = delete;
    LocalNetworkRecord& operator=(const LocalNetworkRecord&) = delete;
    const ZB_SDPDB_RECORD& record() const { return record_; }
    // 2n + 6 attributes besides the service name.
    size_t attributeCount() const { return attributes_.size(); }
    const std::vector<ZB_SDPDB_ATTRIBUTE>& attributes() const { return attributes_; }

private:
    std::vector<std::string> texts_;
    ZB_DataElement classes_[1];
    ZB_DataElement l2cap_[2];
    ZB_DataElement types_[2];
    ZB_DataElement bnep_[3];
    ZB_DataElement protocols_[2];
    ZB_DataElement profile_[2];
    ZB_DataElement profiles_[1];
    std::vector<ZB_SDPDB_ATTRIBUTE> attributes_;
    ZB_SDPDB_ATTRIBUTE name_[1];
    ZB_SDPDB_RECORD record_{};
};

class PanUserProfile : public PanProfile {
public:
    static PanUserProfile* instance();

    uint32_t maxConnections() override { return 6; }
    int32_t registerWithStack() override;
    int32_t deregisterFromStack() override;
    int32_t connectDevice(Device* device) override;
    int32_t disconnectDevice(Device* device) override;

    // 105 when the profile is not started, 0 on success, 1 on failure.
    int32_t updateServiceRecord();
    // The published record's handle (0: none) and its service count.
    uint32_t recordHandle() const { return recordHandle_; }
    uint32_t registeredServiceCount() const { return registeredServiceCount_; }

    // The stack's incoming PANU connection (stack lock held).
    void incomingConnection(uint16_t handle, const uint8_t* address, uint32_t localRole, uint32_t remoteRole);

protected:
    const PAN_CONNECTION_CALLBACKS* connectionCallbacks() override;

private:
    PanUserProfile();
    void removeRecord();

    uint32_t recordHandle_ = 0;
    std::unique_ptr<LocalNetworkRecord> record_;
    uint32_t registeredServiceCount_ = 0;
};

} // namespace kelp
