// The local SDP service record database: the two built-in records and the
// records profiles register, their handles and states, and the two lookups
// the SDP server needs. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/sdp/zb_dataelement.h"
#include "bluetooth/stack/support/support.h"

struct ZB_SDPDB_ATTRIBUTE {
    uint16_t id;
    ZB_DataElement value;
};

// What a caller registers. The arrays stay the caller's and must outlive the
// registration; the database keeps pointers to them.
struct ZB_SDPDB_RECORD {
    const ZB_SDPDB_ATTRIBUTE* attributes;
    uint16_t attributeCount;
    const ZB_SDPDB_ATTRIBUTE* textAttributes; // service name and other language-based texts
    uint16_t textAttributeCount;
};

inline constexpr uint32_t ZB_SDPDB_SERVER_RECORD_HANDLE = 0x00000000;
inline constexpr uint32_t ZB_SDPDB_STACK_RECORD_HANDLE = 0x5A420000;

// Called by ZB_SDPServer_Init. 140 when the server is already up, 106 out of
// memory. A database left from before a stack restart is dropped first.
ZB_STATUS ZB_SDPDB_Init(void);
// Frees the database (stack restart and tests). Registered arrays are the
// callers' and are left alone.
void ZB_SDPDB_Shutdown(void);

// 0; 104 when the record cannot be allocated; 826 without a ServiceClassIDList
// (attribute 0x0001 holding a SEQ). `handle` may be null.
ZB_STATUS ZB_SDPDB_AddServiceRecord(const ZB_SDPDB_RECORD* record, uint32_t* handle);
// 0; 101 for handle 0; 802 when no record has the handle.
ZB_STATUS ZB_SDPDB_RemoveServiceRecord(uint32_t handle);
// 0; 802 for handle 0 or an unknown handle.
ZB_STATUS ZB_SDPDB_SetServiceAvailability(uint32_t handle, uint8_t availability);
uint32_t ZB_SDPDB_GetDatabaseState(void);

// The next record after *position (1-based list position; 0 = from the head)
// in which every UUID of `pattern` occurs. 0 with its handle and position;
// 823 when none is left.
ZB_STATUS ZB_SDPDB_ServiceSearch(const ZB_DataElement* pattern, uint16_t count,
                                 uint16_t* position, uint32_t* handle);

// One attribute per call, in ascending ID order: the lowest attribute ID at
// or above *position (0 on the first call) that one of `idList`'s elements
// (UINT16 IDs, UINT32 ranges first<<16|last) covers. 0 with the attribute
// and *position = its ID + 1; 826 (position 0) when none is left; 802 for an
// unknown handle; 825 for an ID-list element of another form. The returned
// attribute is valid until the next database call.
ZB_STATUS ZB_SDPDB_AttributeSearch(uint32_t handle, const ZB_DataElement* idList, uint16_t count,
                                   uint32_t* position, const ZB_SDPDB_ATTRIBUTE** attribute);
