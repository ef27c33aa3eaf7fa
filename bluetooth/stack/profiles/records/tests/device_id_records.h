// What a peer's search finds of the PnP Information records in the local SDP
// database; for the tests of the records' module and of those who register one.
#pragma once

#include <cstdint>
#include <vector>

#include "bluetooth/stack/sdp/sdp.h"

namespace device_id_test {

// Handles of the database's records of service class 0x1200.
inline std::vector<uint32_t> pnpRecords() {
    ZB_DataElement uuid{};
    uuid.type = ZB_DATAELEM_UUID;
    uuid.size = 2;
    uuid.value.u32 = 0x1200;
    std::vector<uint32_t> handles;
    uint16_t position = 0;
    uint32_t handle = 0;
    while (ZB_SDPDB_ServiceSearch(&uuid, 1, &position, &handle) == ZB_OK) handles.push_back(handle);
    return handles;
}

// One attribute of a record, or null.
inline const ZB_SDPDB_ATTRIBUTE* lookup(uint32_t handle, uint16_t id) {
    ZB_DataElement wanted{};
    wanted.type = ZB_DATAELEM_UINT;
    wanted.size = 2;
    wanted.value.u32 = id;
    uint32_t position = 0;
    const ZB_SDPDB_ATTRIBUTE* attribute = nullptr;
    return ZB_SDPDB_AttributeSearch(handle, &wanted, 1, &position, &attribute) == ZB_OK ? attribute : nullptr;
}

} // namespace device_id_test
