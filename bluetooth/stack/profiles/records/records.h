// The service records the stack publishes for its profiles: the A2DP Audio
// Source record (with the Capturing bit of the class of device while it
// exists) and the Device Identification (PnP Information) record. Stack
// thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_SDPDB_ATTRIBUTE;

// --- A2DP source ----------------------------------------------------------------------

// Adds the Audio Source record (service class 0x110A, L2CAP PSM 0x0019,
// AVDTP 1.3, A2DP 1.3; SupportedFeatures 0x0311 only when `features` is
// non-zero) followed by the caller's language-based attributes, which stay
// the caller's while the record is registered. 0; 106 out of memory; else
// the SDP database's status (nothing added). On success the Capturing
// service class bit (0x080000) is counted once.
ZB_STATUS ZB_A2DP_RegisterSource(uint16_t features, const ZB_SDPDB_ATTRIBUTE* languageAttributes,
                                 uint16_t languageCount);
// Removes the record and gives the Capturing bit back; 103 when no record
// is registered.
ZB_STATUS ZB_A2DP_DeregisterSource(void);
// The SDP handle of the registered record, 0 when none. For tests.
uint32_t ZB_A2DP_SourceHandleForTesting(void);

// --- Device identification ------------------------------------------------------------
// The phone's PnP Information record (service class 0x1200) in the local SDP
// database. Stack thread, stack lock held.

struct ZB_DI_RECORD {
    uint16_t vendorId;          // 0xFFFF is refused
    uint16_t productId;
    uint16_t version;
    uint8_t primaryRecord;      // boolean
    uint16_t vendorIdSource;    // 1 Bluetooth SIG, 2 USB Implementers Forum
    uint16_t secondVendorValue; // published as attribute 0xAFFF
    uint32_t firstVendorValue;  // published as attribute 0xA000
    // Optional (null when absent). The record refers to these texts: the
    // caller keeps them alive while the record is registered.
    const char* clientExecutableUrl; // 0x000B
    const char* serviceDescription;  // 0x0101
    const char* documentationUrl;    // 0x000A
};

typedef uint32_t ZB_DI_HANDLE;

// Adds the record to the SDP database: its nine fixed attributes, then the
// texts given. 101 for a missing record, vendor id 0xFFFF or a vendor id
// source other than 1 or 2 (nothing is added); 106 out of memory; else the
// status of ZB_SDPDB_AddServiceRecord. `handle` may be null.
ZB_STATUS ZB_DI_Register(const ZB_DI_RECORD* record, ZB_DI_HANDLE* handle);
// Removes the record from the SDP database. The database's failure (802 for
// a handle it does not hold) is returned and nothing else changes.
ZB_STATUS ZB_DI_Deregister(ZB_DI_HANDLE handle);

// The attribute list registered under `handle`, in the order it was added;
// false when this module did not register the handle. For tests.
bool ZB_DI_GetAttributesForTesting(ZB_DI_HANDLE handle, const ZB_SDPDB_ATTRIBUTE** attributes, uint16_t* count);
