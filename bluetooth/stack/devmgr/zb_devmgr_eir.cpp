// Searches of a remote device's extended inquiry response: a field of a
// type, the local name, and a service UUID in the UUID lists with a verdict
// on how far the lists allow a conclusion. The data comes from the remote
// device: every structure is checked against the bytes that remain before
// it is read. No state; any thread that holds the data.
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr int kEirLength = ZB_EIR_DATA_LENGTH;
constexpr uint8_t kShortName = 0x08;
constexpr uint8_t kCompleteName = 0x09;
constexpr uint8_t kIncomplete128 = 0x06;
constexpr uint8_t kComplete128 = 0x07;

// The Bluetooth Base UUID 00000000-0000-1000-8000-00805F9B34FB: its 12
// bytes after the leading 32 bits, little-endian as the lists carry them
// (first 12 bytes of an entry), and big-endian as the stack holds them.
constexpr uint8_t kBaseLittle[12] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00};
constexpr uint8_t kBaseBig[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// The data of the first structure of the type, or null when there is none
// or it claims more bytes than remain.
const uint8_t* findStructure(const uint8_t* eir, uint8_t type, uint8_t* length) {
    if (eir == nullptr) return nullptr;
    int remaining = kEirLength;
    int pos = 0;
    while (remaining > 0) {
        const uint8_t l = eir[pos];
        if (l == 0) return nullptr;
        if (remaining >= 2 && eir[pos + 1] == type) {
            if (l >= remaining) return nullptr;
            *length = uint8_t(l - 1);
            return eir + pos + 2;
        }
        remaining -= l + 1;
        pos += l + 1;
    }
    return nullptr;
}

uint32_t readLe(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

} // namespace

ZB_STATUS ZB_EIR_FindField(const uint8_t* eir, uint8_t type, uint8_t* length, const uint8_t** data) {
    if (length == nullptr || data == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    *data = findStructure(eir, type, length);
    return *data != nullptr ? ZB_OK : ZB_STATUS_NOT_FOUND;
}

ZB_STATUS ZB_EIR_GetLocalName(const uint8_t* eir, const uint8_t** name, uint8_t* length, uint8_t* complete) {
    if (name == nullptr || length == nullptr || complete == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    for (uint8_t type : {kCompleteName, kShortName}) {
        if (const uint8_t* found = findStructure(eir, type, length)) {
            *name = found;
            *complete = type == kCompleteName ? 1 : 0;
            return ZB_OK;
        }
    }
    return ZB_STATUS_NOT_FOUND;
}

ZB_STATUS ZB_EIR_FindServiceUuid(const uint8_t* eir, uint32_t uuid, uint32_t* verdict) {
    if (verdict == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    *verdict = ZB_EIR_VERDICT_NONE;
    bool incomplete = false;
    int completeWidths = 0;
    for (uint8_t type = 0x02; type <= kComplete128; ++type) {
        uint8_t length = 0;
        const uint8_t* list = findStructure(eir, type, &length);
        if (list == nullptr) continue;
        const int width = type <= 0x03 ? 2 : type <= 0x05 ? 4 : 16;
        if (length % width != 0) {
            *verdict = ZB_EIR_VERDICT_NONE;
            return ZB_STATUS_DATA_ERROR;
        }
        if ((type & 1) == 0) {
            incomplete = true;
            *verdict = ZB_EIR_VERDICT_MAYBE;
        } else {
            ++completeWidths;
            if (*verdict == ZB_EIR_VERDICT_NONE) *verdict = ZB_EIR_VERDICT_NOT_LISTED;
        }
        for (int i = 0; i < length; i += width) {
            const uint8_t* entry = list + i;
            uint32_t value;
            if (width == 16) {
                if (std::memcmp(entry, kBaseLittle, 12) != 0) continue;
                value = readLe(entry + 12, 4);
            } else {
                value = readLe(entry, width);
            }
            if (value == uuid) {
                *verdict = ZB_EIR_VERDICT_DECIDED;
                return ZB_OK;
            }
        }
    }
    if (completeWidths == 3 && !incomplete) *verdict = ZB_EIR_VERDICT_DECIDED;
    return ZB_STATUS_NOT_FOUND;
}

ZB_STATUS ZB_EIR_FindServiceUuid128(const uint8_t* eir, const ZB_UUID128* uuid, uint32_t* verdict) {
    if (uuid == nullptr || verdict == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (std::memcmp(uuid->tail, kBaseBig, 12) == 0) return ZB_EIR_FindServiceUuid(eir, uuid->leading, verdict);
    *verdict = ZB_EIR_VERDICT_NONE;
    for (uint8_t type : {kComplete128, kIncomplete128}) {
        uint8_t length = 0;
        const uint8_t* list = findStructure(eir, type, &length);
        if (list == nullptr) continue;
        *verdict = type == kComplete128 ? ZB_EIR_VERDICT_DECIDED : ZB_EIR_VERDICT_MAYBE;
        if (length % 16 != 0) {
            *verdict = ZB_EIR_VERDICT_NONE;
            return ZB_STATUS_DATA_ERROR;
        }
        for (int i = 0; i < length; i += 16) {
            const uint8_t* entry = list + i;
            ZB_UUID128 candidate;
            candidate.leading = readLe(entry + 12, 4);
            for (int b = 0; b < 12; ++b) candidate.tail[b] = entry[11 - b];
            if (candidate.leading == uuid->leading && std::memcmp(candidate.tail, uuid->tail, 12) == 0) {
                *verdict = ZB_EIR_VERDICT_DECIDED;
                return ZB_OK;
            }
        }
    }
    return ZB_STATUS_NOT_FOUND;
}
