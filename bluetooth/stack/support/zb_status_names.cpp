#include "bluetooth/stack/support/zb_status_names.h"

#include <algorithm>
#include <iterator>

#include "bluetooth/stack/support/zb_host.h"

const ZB_StatusNameEntry ZB_StatusNameTable[] = {
#define ZB_STATUS_CODE(name, number) {name, #name},
#include "bluetooth/stack/support/zb_status_codes.def"
};

const size_t ZB_StatusNameTableCount = std::size(ZB_StatusNameTable);

namespace {

// The lookup below is a binary search: the list must stay ascending.
constexpr bool codesAscend() {
    constexpr ZB_STATUS codes[] = {
#define ZB_STATUS_CODE(name, number) name,
#include "bluetooth/stack/support/zb_status_codes.def"
    };
    for (size_t i = 1; i < std::size(codes); ++i)
        if (codes[i - 1] >= codes[i]) return false;
    return true;
}
static_assert(codesAscend(), "zb_status_codes.def must be ascending by number");

} // namespace

const char* ZB_StatusName(ZB_STATUS status) {
    const ZB_StatusNameEntry* end = ZB_StatusNameTable + ZB_StatusNameTableCount;
    const ZB_StatusNameEntry* it = std::lower_bound(
        ZB_StatusNameTable, end, status,
        [](const ZB_StatusNameEntry& e, ZB_STATUS code) { return e.code < code; });
    return (it != end && it->code == status) ? it->name : nullptr;
}

const char* ZB_StatusShortText(ZB_STATUS status) {
    if (status == ZB_OK) return "ZB_OK";
    if (status == ZB_STATUS_NONE) return "ZB_STATUS_NONE";
    // " STATUS " (8) + at most 5 digits + zero: built from the end backwards.
    static char text[14];
    char* p = text + sizeof(text) - 1;
    *p = '\0';
    unsigned value = status;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    static constexpr char kPrefix[] = " STATUS ";
    p -= sizeof(kPrefix) - 1;
    std::copy(kPrefix, kPrefix + sizeof(kPrefix) - 1, p);
    return p;
}

const char* ZB_StatusText(ZB_STATUS status) {
    if (ZB_IsInternalBuild()) {
        if (const char* name = ZB_StatusName(status)) return name;
    }
    return ZB_StatusShortText(status);
}
