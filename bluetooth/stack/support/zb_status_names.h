// Text of stack statuses for log lines: the name on internal builds, the
// number otherwise.
#pragma once

#include <cstddef>

#include "bluetooth/stack/support/zb_status.h"

struct ZB_StatusNameEntry {
    ZB_STATUS code;
    const char* name;
};

// The constant name table, ascending by code.
extern const ZB_StatusNameEntry ZB_StatusNameTable[];
extern const size_t ZB_StatusNameTableCount;

// Never null. Internal builds: the name when the table has one; otherwise
// ZB_StatusShortText.
const char* ZB_StatusText(ZB_STATUS status);
// The table's name, or null.
const char* ZB_StatusName(ZB_STATUS status);
// "ZB_OK" for 0, "ZB_STATUS_NONE" for 0xFFFF, else " STATUS <decimal>" in a
// single static buffer that the next call overwrites: use it at once.
const char* ZB_StatusShortText(ZB_STATUS status);
