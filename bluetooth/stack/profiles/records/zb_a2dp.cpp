// The A2DP Audio Source service record in the local SDP database, and the
// Capturing bit of the class of device while it exists.
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/profiles/records/records.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_A2DP;
constexpr uint32_t kCapturing = 0x080000;
constexpr uint8_t kSourceBit = 0x01;

constexpr ZB_DataElement uint16Element(uint16_t value) { return ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, value); }
constexpr ZB_DataElement uuidElement(uint16_t value) { return ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, value); }
constexpr ZB_DataElement sequence(const ZB_DataElement* elements, uint16_t count) {
    return ZB_DataElement_List(ZB_DATAELEM_SEQ, elements, count);
}

const ZB_DataElement kClasses[] = {uuidElement(0x110A)};
const ZB_DataElement kL2cap[] = {uuidElement(0x0100), uint16Element(0x0019)};
const ZB_DataElement kAvdtp[] = {uuidElement(0x0019), uint16Element(0x0103)};
const ZB_DataElement kProtocols[] = {sequence(kL2cap, 2), sequence(kAvdtp, 2)};
const ZB_DataElement kA2dp[] = {uuidElement(0x110D), uint16Element(0x0103)};
const ZB_DataElement kProfiles[] = {sequence(kA2dp, 2)};

// Filled at registration; the record refers to it.
ZB_DataElement gFeatures = uint16Element(0);

const ZB_DataElement kFeaturesReference = [] {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_REFERENCE;
    e.value.target = &gFeatures;
    return e;
}();

const ZB_SDPDB_ATTRIBUTE kAttributes[] = {
    {0x0001, sequence(kClasses, 1)},
    {0x0004, sequence(kProtocols, 2)},
    {0x0009, sequence(kProfiles, 1)},
    {0x0311, kFeaturesReference},
};

uint8_t gRegistered = 0;
uint32_t* gHandle = nullptr; // the record handle holder

void freeHolderWhenEmpty() {
    if (gRegistered == 0 && gHandle != nullptr) {
        ZB_Free(gHandle);
        gHandle = nullptr;
    }
}

} // namespace

ZB_STATUS ZB_A2DP_RegisterSource(uint16_t features, const ZB_SDPDB_ATTRIBUTE* languageAttributes,
                                 uint16_t languageCount) {
    if (gRegistered == 0 && gHandle == nullptr) {
        gHandle = static_cast<uint32_t*>(ZB_Calloc(sizeof(uint32_t)));
        if (gHandle == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    }
    // A second registration would leave the first record behind for good.
    if ((gRegistered & kSourceBit) != 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_A2DP_RegisterSource: the source record is registered already");
        return ZB_STATUS_ALREADY_REGISTERED;
    }
    gFeatures = uint16Element(features);
    const ZB_SDPDB_RECORD record = {kAttributes, static_cast<uint16_t>(features != 0 ? 4 : 3), languageAttributes,
                                    languageAttributes != nullptr ? languageCount : uint16_t(0)};
    const ZB_STATUS status = ZB_SDPDB_AddServiceRecord(&record, gHandle);
    if (status != ZB_OK) {
        *gHandle = 0;
        freeHolderWhenEmpty();
        return status;
    }
    ZB_DEVMGR_AddServiceClass(kCapturing);
    gRegistered |= kSourceBit;
    return ZB_OK;
}

ZB_STATUS ZB_A2DP_DeregisterSource(void) {
    if ((gRegistered & kSourceBit) == 0) return ZB_STATUS_NOT_INITIALIZED;
    ZB_SDPDB_RemoveServiceRecord(*gHandle);
    ZB_DEVMGR_RemoveServiceClass(kCapturing);
    *gHandle = 0;
    gRegistered = static_cast<uint8_t>(gRegistered & ~kSourceBit);
    freeHolderWhenEmpty();
    return ZB_OK;
}

uint32_t ZB_A2DP_SourceHandleForTesting(void) { return gHandle != nullptr ? *gHandle : 0; }
