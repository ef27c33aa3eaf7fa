// The local SDP record database. Records form a singly linked list, newest
// first; the synthetic attributes (handle, states, availability, language
// base, browse groups) are filled for the record under examination so that
// a search sees them as ordinary attributes.
#include "bluetooth/stack/sdp/zb_sdp_db.h"

#include <cstring>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_SDP_3;

constexpr uint16_t kAttrServiceRecordHandle = 0x0000;
constexpr uint16_t kAttrServiceClassIdList = 0x0001;
constexpr uint16_t kAttrServiceRecordState = 0x0002;
constexpr uint16_t kAttrBrowseGroupList = 0x0005;
constexpr uint16_t kAttrLanguageBase = 0x0006;
constexpr uint16_t kAttrServiceAvailability = 0x0008;
constexpr uint16_t kFirstComponent = 0x0400;
constexpr uint16_t kLastComponent = 0x0424;
constexpr uint16_t kComponentVersion = 7235;

constexpr ZB_DataElement uint16Element(uint16_t v) { return ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, v); }
constexpr ZB_DataElement uuid16Element(uint16_t v) { return ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, v); }
ZB_DataElement listElement(uint8_t type, const ZB_DataElement* children, uint16_t count) {
    return ZB_DataElement_List(type, children, count);
}
ZB_DataElement textElement(uint8_t type, const char* text) { return ZB_DataElement_Text(type, text); }
ZB_DataElement uint32Element(uint8_t size, uint32_t v) { return ZB_DataElement_Scalar(ZB_DATAELEM_UINT, size, v); }

const char kVersionText[] = "5.0";
const char kNoticeText[] = "Tessel Bluetooth stack";
const char kWebSite[] = "http://www.tessel.example/bluetooth";

// The stack's identification UUID in data-element storage form (first four
// bytes as one host-order word, then twelve in transmission order).
const ZB_UUID128 kStackUuid = {0x5A42C0DE, {0x7E, 0x55, 0x4E, 0x1B, 0x9A, 0x3D, 0x11, 0xE0, 0xB4, 0x2C, 0x00, 0x5A}};

const char* const kComponents[] = {
    "AT",     "A2DP",  "AVCTP",    "AVDTP", "AVRCP",  "BIP",    "BNEP",   "BPP",  "CTP",   "DUN",
    "FAX",    "FTP",   "HANDSFREE", "HCRP", "HEADSET", "HID",   "OBEX",   "OPP",  "PAN",   "PBAP",
    "SAP",    "SPP",   "SYNC",     "SYNCML", "TCS",   "DATAELEM", "DEVMGR", "HCI", "L2CAP", "RFCOMM",
    "SDP",    "SECMGR", "SUPPORT", "XML",   "BCSP",   "H4",     "H5",
};
static_assert(sizeof(kComponents) / sizeof(kComponents[0]) == kLastComponent - kFirstComponent + 1);

struct DbRecord {
    DbRecord* next;
    const ZB_SDPDB_ATTRIBUTE* attributes;
    uint16_t attributeCount;
    const ZB_SDPDB_ATTRIBUTE* textAttributes;
    uint16_t textAttributeCount;
    uint32_t handle;
    uint32_t recordState;
    const ZB_SDPDB_ATTRIBUTE* extraAttributes;
    uint16_t extraAttributeCount;
    uint8_t availability;
    ZB_DataElement browseGroups;
};

struct Db {
    DbRecord* records;
    uint32_t databaseState;
    ZB_DataElement databaseStateElement;
    ZB_SDPDB_ATTRIBUTE synthetic[5];
    uint16_t syntheticCount;
    ZB_DataElement languageBase[12];
    ZB_DataElement publicBrowse;
    // Server record.
    ZB_DataElement versionList[1];
    ZB_DataElement texts[2];
    ZB_DataElement l2capUuid[1];
    ZB_DataElement sdpUuid[1];
    ZB_DataElement protocols[2];
    ZB_DataElement serverClass[1];
    ZB_SDPDB_ATTRIBUTE serverAttributes[6];
    // Identification record.
    ZB_DataElement stackUuid[1];
    ZB_SDPDB_ATTRIBUTE stackAttributes[1];
    // The component attribute handed out last.
    ZB_DataElement componentItems[2];
    ZB_SDPDB_ATTRIBUTE component;
};

Db* gDb = nullptr;

DbRecord* findRecord(uint32_t handle) {
    for (DbRecord* r = gDb ? gDb->records : nullptr; r != nullptr; r = r->next) {
        if (r->handle == handle) return r;
    }
    return nullptr;
}

void fillSynthetic(const DbRecord* r) {
    ZB_SDPDB_ATTRIBUTE* s = gDb->synthetic;
    s[0] = {kAttrServiceRecordHandle, uint32Element(4, r->handle)};
    s[1] = {kAttrServiceRecordState, uint32Element(4, r->recordState)};
    s[2] = {kAttrServiceAvailability, uint32Element(1, r->availability)};
    s[3] = {kAttrLanguageBase, listElement(ZB_DATAELEM_SEQ, gDb->languageBase, 12)};
    gDb->syntheticCount = 4;
    if (r->browseGroups.size > 0) s[gDb->syntheticCount++] = {kAttrBrowseGroupList, r->browseGroups};
}

bool containsUuid(const ZB_DataElement* e, const ZB_DataElement* uuid, int depth) {
    if (e->type == ZB_DATAELEM_REFERENCE && e->value.target != nullptr) e = e->value.target;
    if (e->type == ZB_DATAELEM_UUID) return ZB_DataElement_UuidEqual(e, uuid);
    if ((e->type == ZB_DATAELEM_SEQ || e->type == ZB_DATAELEM_ALT) && e->value.elements != nullptr &&
        depth < 32) {
        for (uint16_t i = 0; i < e->size; ++i) {
            if (containsUuid(&e->value.elements[i], uuid, depth + 1)) return true;
        }
    }
    return false;
}

bool arrayHasUuid(const ZB_SDPDB_ATTRIBUTE* a, uint16_t n, const ZB_DataElement* uuid) {
    for (uint16_t i = 0; a != nullptr && i < n; ++i) {
        if (containsUuid(&a[i].value, uuid, 0)) return true;
    }
    return false;
}

// Lowest attribute of `a` with ID in [low, high]; an exact hit on `low` ends
// the scan.
void lowestIn(const ZB_SDPDB_ATTRIBUTE* a, uint16_t n, uint32_t low, uint32_t high,
              const ZB_SDPDB_ATTRIBUTE** best) {
    for (uint16_t i = 0; a != nullptr && i < n; ++i) {
        if (*best != nullptr && (*best)->id == low) return;
        uint32_t id = a[i].id;
        if (id < low || id > high) continue;
        if (*best == nullptr || id < (*best)->id) *best = &a[i];
    }
}

DbRecord* newRecord(const ZB_SDPDB_ATTRIBUTE* attributes, uint16_t count, uint32_t handle, uint8_t availability) {
    auto* r = static_cast<DbRecord*>(ZB_Calloc(sizeof(DbRecord)));
    if (r == nullptr) return nullptr;
    r->attributes = attributes;
    r->attributeCount = count;
    r->handle = handle;
    r->availability = availability;
    r->browseGroups = listElement(ZB_DATAELEM_SEQ, nullptr, 0);
    return r;
}

void buildBuiltIns(Db* db) {
    const uint16_t languages[4] = {0x656E, 0x6672, 0x6465, 0x6A61};
    for (int i = 0; i < 4; ++i) {
        db->languageBase[i * 3] = uint16Element(languages[i]);
        db->languageBase[i * 3 + 1] = uint16Element(106);
        db->languageBase[i * 3 + 2] = uint16Element(static_cast<uint16_t>(0x0100 + 0x10 * i));
    }
    db->publicBrowse = uuid16Element(0x1002);
    db->databaseStateElement = uint32Element(4, 0);

    db->versionList[0] = uint16Element(0x0100);
    db->texts[0] = textElement(ZB_DATAELEM_TEXT, kVersionText);
    db->texts[1] = textElement(ZB_DATAELEM_TEXT, kNoticeText);
    db->l2capUuid[0] = uuid16Element(0x0100);
    db->sdpUuid[0] = uuid16Element(0x0001);
    db->protocols[0] = listElement(ZB_DATAELEM_SEQ, db->l2capUuid, 1);
    db->protocols[1] = listElement(ZB_DATAELEM_SEQ, db->sdpUuid, 1);
    db->serverClass[0] = uuid16Element(0x1000);
    ZB_DataElement stateRef{};
    stateRef.type = ZB_DATAELEM_REFERENCE;
    stateRef.value.target = &db->databaseStateElement;
    db->serverAttributes[0] = {0x0200, listElement(ZB_DATAELEM_SEQ, db->versionList, 1)};
    db->serverAttributes[1] = {0x0300, listElement(ZB_DATAELEM_SEQ, db->texts, 2)};
    db->serverAttributes[2] = {0x0004, listElement(ZB_DATAELEM_SEQ, db->protocols, 2)};
    db->serverAttributes[3] = {kAttrServiceClassIdList, listElement(ZB_DATAELEM_SEQ, db->serverClass, 1)};
    db->serverAttributes[4] = {0x0201, stateRef};
    db->serverAttributes[5] = {0x0308, textElement(ZB_DATAELEM_URL, kWebSite)};

    db->stackUuid[0].type = ZB_DATAELEM_UUID;
    db->stackUuid[0].size = 16;
    db->stackUuid[0].value.bytes = reinterpret_cast<const uint8_t*>(&kStackUuid);
    db->stackAttributes[0] = {kAttrServiceClassIdList, listElement(ZB_DATAELEM_SEQ, db->stackUuid, 1)};
}

void freeAll(Db* db) {
    while (db->records != nullptr) {
        DbRecord* r = db->records;
        db->records = r->next;
        ZB_Free(r);
    }
    ZB_Free(db);
}

void stateChanged() {
    ++gDb->databaseState;
    gDb->databaseStateElement.value.u32 = gDb->databaseState;
}

// The 32-bit value of the first element of a ServiceClassIDList.
uint32_t classValue(const ZB_DataElement* list) {
    if (list->size == 0 || list->value.elements == nullptr) return 0;
    const ZB_DataElement* first = &list->value.elements[0];
    if (first->size <= 4) return first->value.u32;
    // 128-bit UUIDs and wide integers: their leading word.
    if (first->value.ptr == nullptr) return 0;
    uint32_t leading;
    std::memcpy(&leading, first->value.ptr, 4);
    return leading;
}

} // namespace

ZB_STATUS ZB_SDPDB_Init(void) {
    if (ZB_InitFlags_IsSet(ZB_CONFIG_SDP_SERVER)) return ZB_STATUS_ALREADY_INITIALIZED;
    ZB_SDPDB_Shutdown();
    auto* db = static_cast<Db*>(ZB_Calloc(sizeof(Db)));
    if (db == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    buildBuiltIns(db);
    DbRecord* server = newRecord(db->serverAttributes, 6, ZB_SDPDB_SERVER_RECORD_HANDLE, 255);
    DbRecord* stack = newRecord(db->stackAttributes, 1, ZB_SDPDB_STACK_RECORD_HANDLE, 0);
    if (server == nullptr || stack == nullptr) {
        ZB_Free(server);
        ZB_Free(stack);
        ZB_Free(db);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    stack->next = server;
    db->records = stack;
    gDb = db;
    return ZB_OK;
}

void ZB_SDPDB_Shutdown(void) {
    if (gDb == nullptr) return;
    freeAll(gDb);
    gDb = nullptr;
}

ZB_STATUS ZB_SDPDB_AddServiceRecord(const ZB_SDPDB_RECORD* record, uint32_t* handle) {
    if (gDb == nullptr) return ZB_STATUS_NOT_INITIALIZED;
    if (record == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    DbRecord* r = newRecord(record->attributes, record->attributeCount, 0, 255);
    if (r == nullptr) return ZB_STATUS_NO_RESOURCES;
    r->textAttributes = record->textAttributes;
    r->textAttributeCount = record->textAttributeCount;
    r->browseGroups = listElement(ZB_DATAELEM_SEQ, &gDb->publicBrowse, 1);
    const ZB_DataElement* classes = nullptr;
    for (uint16_t i = 0; record->attributes != nullptr && i < record->attributeCount; ++i) {
        if (record->attributes[i].id == kAttrServiceClassIdList) {
            classes = &record->attributes[i].value;
            break;
        }
    }
    if (classes == nullptr || classes->type != ZB_DATAELEM_SEQ) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_SDP_ATTRIBUTE_NOT_FOUND,
               "ServiceClassIDList is mandatory in an SDP service record");
        ZB_Free(r);
        return ZB_SDP_ATTRIBUTE_NOT_FOUND;
    }
    uint32_t h = ZB_SDPDB_STACK_RECORD_HANDLE + classValue(classes);
    while (h == ZB_SDPDB_SERVER_RECORD_HANDLE || findRecord(h) != nullptr) h += 0x10000;
    r->handle = h;
    r->next = gDb->records;
    gDb->records = r;
    if (handle != nullptr) *handle = h;
    stateChanged();
    return ZB_OK;
}

ZB_STATUS ZB_SDPDB_RemoveServiceRecord(uint32_t handle) {
    if (handle == ZB_SDPDB_SERVER_RECORD_HANDLE) return ZB_STATUS_INVALID_PARAMETERS;
    if (gDb == nullptr) return ZB_SDP_INVALID_SERVICE_RECORD_HANDLE;
    for (DbRecord** link = &gDb->records; *link != nullptr; link = &(*link)->next) {
        DbRecord* r = *link;
        if (r->handle != handle) continue;
        if (r->extraAttributes != nullptr) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Potential memory leak - Attribute list has not been removed");
        }
        *link = r->next;
        ZB_Free(r);
        stateChanged();
        return ZB_OK;
    }
    return ZB_SDP_INVALID_SERVICE_RECORD_HANDLE;
}

ZB_STATUS ZB_SDPDB_SetServiceAvailability(uint32_t handle, uint8_t availability) {
    DbRecord* r = handle == ZB_SDPDB_SERVER_RECORD_HANDLE ? nullptr : findRecord(handle);
    if (r == nullptr) return ZB_SDP_INVALID_SERVICE_RECORD_HANDLE;
    r->availability = availability;
    ++r->recordState;
    stateChanged();
    return ZB_OK;
}

uint32_t ZB_SDPDB_GetDatabaseState(void) { return gDb ? gDb->databaseState : 0; }

ZB_STATUS ZB_SDPDB_ServiceSearch(const ZB_DataElement* pattern, uint16_t count, uint16_t* position,
                                 uint32_t* handle) {
    if (gDb == nullptr || position == nullptr || handle == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    uint16_t at = 0;
    for (DbRecord* r = gDb->records; r != nullptr; r = r->next) {
        if (++at <= *position) continue;
        fillSynthetic(r);
        bool all = true;
        for (uint16_t i = 0; all && i < count; ++i) {
            const ZB_DataElement* uuid = &pattern[i];
            all = arrayHasUuid(r->attributes, r->attributeCount, uuid) ||
                  arrayHasUuid(r->extraAttributes, r->extraAttributeCount, uuid) ||
                  arrayHasUuid(gDb->synthetic, gDb->syntheticCount, uuid);
        }
        if (all) {
            *position = at;
            *handle = r->handle;
            return ZB_OK;
        }
    }
    return ZB_SDP_NO_MATCHING_SERVICE_RECORD;
}

ZB_STATUS ZB_SDPDB_AttributeSearch(uint32_t handle, const ZB_DataElement* idList, uint16_t count,
                                   uint32_t* position, const ZB_SDPDB_ATTRIBUTE** attribute) {
    if (position == nullptr || attribute == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    *attribute = nullptr;
    DbRecord* r = findRecord(handle);
    if (r == nullptr) return ZB_SDP_INVALID_SERVICE_RECORD_HANDLE;
    fillSynthetic(r);
    if (count == 0 || idList == nullptr) {
        *position = 0;
        return ZB_SDP_ATTRIBUTE_NOT_FOUND;
    }
    for (uint16_t i = 0; i < count; ++i) {
        const ZB_DataElement& e = idList[i];
        if (e.type != ZB_DATAELEM_UINT || (e.size != 2 && e.size != 4)) return ZB_SDP_ILLEGAL_ARGUMENT;
    }
    for (uint16_t i = 0; i < count; ++i) {
        const ZB_DataElement& e = idList[i];
        uint32_t first = e.size == 2 ? (e.value.u32 & 0xFFFF) : e.value.u32 >> 16;
        uint32_t last = e.size == 2 ? first : (e.value.u32 & 0xFFFF);
        if (last < *position) continue;
        uint32_t low = first > *position ? first : *position;
        const ZB_SDPDB_ATTRIBUTE* best = nullptr;
        lowestIn(gDb->synthetic, gDb->syntheticCount, low, last, &best);
        lowestIn(r->attributes, r->attributeCount, low, last, &best);
        lowestIn(r->textAttributes, r->textAttributeCount, low, last, &best);
        lowestIn(r->extraAttributes, r->extraAttributeCount, low, last, &best);
        if (best != nullptr) {
            *attribute = best;
            *position = best->id + 1u;
            return ZB_OK;
        }
    }
    // The identification record names the stack's components on request.
    if (handle == ZB_SDPDB_STACK_RECORD_HANDLE && count == 1 && idList[0].size == 4 &&
        (idList[0].value.u32 >> 16) == kFirstComponent && (idList[0].value.u32 & 0xFFFF) >= *position) {
        uint32_t id = *position > kFirstComponent ? *position : kFirstComponent;
        if (id <= kLastComponent && id <= (idList[0].value.u32 & 0xFFFF)) {
            gDb->componentItems[0] = textElement(ZB_DATAELEM_TEXT, kComponents[id - kFirstComponent]);
            gDb->componentItems[1] = uint16Element(kComponentVersion);
            gDb->component = {static_cast<uint16_t>(id), listElement(ZB_DATAELEM_SEQ, gDb->componentItems, 2)};
            *attribute = &gDb->component;
            *position = id + 1;
            return ZB_OK;
        }
    }
    *position = 0;
    return ZB_SDP_ATTRIBUTE_NOT_FOUND;
}
