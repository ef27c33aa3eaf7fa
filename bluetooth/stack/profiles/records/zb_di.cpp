// Device Identification: the PnP Information record in the local SDP
// database. The database keeps pointers into what it is given, so each
// registered record's element values and attribute list live here, in a list
// of entries, until the record is removed again.
#include <cstring>

#include "bluetooth/stack/profiles/records/records.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_DI;

constexpr uint16_t kPnpInformation = 0x1200;
constexpr uint16_t kSpecificationVersion = 0x0102;
constexpr uint16_t kFixedAttributeCount = 9;

struct DiEntry {
    DiEntry* next;
    ZB_DI_HANDLE handle;
    ZB_DataElement* values;
    ZB_SDPDB_ATTRIBUTE* attributes;
    uint16_t attributeCount;
};

DiEntry* gEntries = nullptr;

constexpr ZB_DataElement scalar(uint8_t type, uint16_t size, uint32_t value) {
    return ZB_DataElement_Scalar(type, size, value);
}

ZB_DataElement text(uint8_t type, const char* value) { return ZB_DataElement_Text(type, value); }

bool validInput(const ZB_DI_RECORD* record) {
    return record != nullptr && record->vendorId != 0xFFFF &&
           (record->vendorIdSource == 1 || record->vendorIdSource == 2);
}

// The table's order: nine fixed attributes, then the texts given. `values`
// holds the service class list's one UUID.
uint16_t fillAttributes(const ZB_DI_RECORD* r, ZB_DataElement* values, ZB_SDPDB_ATTRIBUTE* a) {
    values[0] = scalar(ZB_DATAELEM_UUID, 2, kPnpInformation);
    ZB_DataElement classes{};
    classes.type = ZB_DATAELEM_SEQ;
    classes.size = 1;
    classes.value.elements = values;
    uint16_t n = 0;
    a[n++] = {0x0001, classes};
    a[n++] = {0x0200, scalar(ZB_DATAELEM_UINT, 2, kSpecificationVersion)};
    a[n++] = {0x0201, scalar(ZB_DATAELEM_UINT, 2, r->vendorId)};
    a[n++] = {0x0202, scalar(ZB_DATAELEM_UINT, 2, r->productId)};
    a[n++] = {0x0203, scalar(ZB_DATAELEM_UINT, 2, r->version)};
    a[n++] = {0x0204, scalar(ZB_DATAELEM_BOOL, 1, r->primaryRecord)};
    a[n++] = {0x0205, scalar(ZB_DATAELEM_UINT, 2, r->vendorIdSource)};
    a[n++] = {0xA000, scalar(ZB_DATAELEM_UINT, 4, r->firstVendorValue)};
    a[n++] = {0xAFFF, scalar(ZB_DATAELEM_UINT, 2, r->secondVendorValue)};
    if (r->clientExecutableUrl != nullptr) a[n++] = {0x000B, text(ZB_DATAELEM_URL, r->clientExecutableUrl)};
    if (r->serviceDescription != nullptr) a[n++] = {0x0101, text(ZB_DATAELEM_TEXT, r->serviceDescription)};
    if (r->documentationUrl != nullptr) a[n++] = {0x000A, text(ZB_DATAELEM_URL, r->documentationUrl)};
    return n;
}

DiEntry* findEntry(ZB_DI_HANDLE handle) {
    for (DiEntry* e = gEntries; e != nullptr; e = e->next) {
        if (e->handle == handle) return e;
    }
    return nullptr;
}

} // namespace

ZB_STATUS ZB_DI_Register(const ZB_DI_RECORD* record, ZB_DI_HANDLE* handle) {
    if (!validInput(record)) return ZB_STATUS_INVALID_PARAMETERS;
    const uint16_t texts = static_cast<uint16_t>((record->clientExecutableUrl != nullptr) +
                                                 (record->serviceDescription != nullptr) +
                                                 (record->documentationUrl != nullptr));
    auto* values = static_cast<ZB_DataElement*>(ZB_Calloc(sizeof(ZB_DataElement)));
    auto* attributes =
        static_cast<ZB_SDPDB_ATTRIBUTE*>(ZB_Calloc(sizeof(ZB_SDPDB_ATTRIBUTE) * (kFixedAttributeCount + texts)));
    if (values == nullptr || attributes == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Device Identification Record: out of memory");
        ZB_Free(values);
        ZB_Free(attributes);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    const uint16_t count = fillAttributes(record, values, attributes);
    const ZB_SDPDB_RECORD sdpRecord = {attributes, count, nullptr, 0};
    uint32_t added = 0;
    ZB_STATUS status = ZB_SDPDB_AddServiceRecord(&sdpRecord, &added);
    if (status != ZB_OK) {
        ZB_Free(values);
        ZB_Free(attributes);
        return status;
    }
    auto* entry = static_cast<DiEntry*>(ZB_Calloc(sizeof(DiEntry)));
    if (entry == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Device Identification Record: out of memory");
        ZB_SDPDB_RemoveServiceRecord(added);
        ZB_Free(values);
        ZB_Free(attributes);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    *entry = {nullptr, added, values, attributes, count};
    // Appended, so that the list keeps the order of registration.
    DiEntry** tail = &gEntries;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = entry;
    if (handle != nullptr) *handle = added;
    return ZB_OK;
}

ZB_STATUS ZB_DI_Deregister(ZB_DI_HANDLE handle) {
    const ZB_STATUS status = ZB_SDPDB_RemoveServiceRecord(handle);
    if (status != ZB_OK) return status;
    for (DiEntry** link = &gEntries; *link != nullptr; link = &(*link)->next) {
        DiEntry* entry = *link;
        if (entry->handle != handle) continue;
        *link = entry->next;
        ZB_Free(entry->values);
        ZB_Free(entry->attributes);
        ZB_Free(entry);
        break;
    }
    return ZB_OK;
}

bool ZB_DI_GetAttributesForTesting(ZB_DI_HANDLE handle, const ZB_SDPDB_ATTRIBUTE** attributes, uint16_t* count) {
    const DiEntry* entry = findEntry(handle);
    if (entry == nullptr) return false;
    *attributes = entry->attributes;
    *count = entry->attributeCount;
    return true;
}
