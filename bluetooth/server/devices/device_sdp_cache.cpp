// A device's SDP record cache and its last extended inquiry response data:
// the attribute and service questions the profiles, the SDP client and
// discovery ask of them.
#include <cstring>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/server/core/filters/service_filter.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

constexpr uint16_t kPnpInformation = 0x1200;
constexpr uint16_t kPanu = 0x1115;
constexpr uint16_t kRfcommUuid = 0x0003;
constexpr uint16_t kProtocolDescriptorList = 0x0004;
constexpr uint8_t kEirManufacturerData = 0xFF;
constexpr uint8_t kMakerCompanyByte = 76;
// Also the upper limit on what copyEirData hands out, so a length always fits its uint8_t result.
constexpr uint32_t kEirBufferLength = 240;

bool isUuid(const ZB_DataElement& e) { return e.type == ZB_DATAELEM_UUID; }
// In either kind, size counts the children behind value.elements; for a UUID, an integer or text
// it counts bytes. Code that reads size has to settle the type first.
bool isList(const ZB_DataElement& e) { return e.type == ZB_DATAELEM_SEQ || e.type == ZB_DATAELEM_ALT; }

// The map holds plain element structures, so clearing it alone would leave their storage
// allocated; each one is freed first. The map stays usable and empty afterwards.
void releaseAttributes(SdpAttributeMap& attributes) {
    for (auto& [id, element] : attributes) BT_DataElement_Free(&element);
    attributes.clear();
}

// The value of the single element of a copied attribute, else 0.
uint32_t singleValue(const std::vector<ZB_DataElement>& elements) {
    // An attribute that is a list of several members gives 0, the same as an absent one. Where the
    // two must be told apart, the result of getSdpAttributeUuids has to be looked at instead.
    return elements.size() == 1 ? elements[0].value.u32 : 0;
}

// The counterpart of getSdpAttributeUuids, which fills such a vector with copies its caller owns.
// It is harmless on an empty vector, so failure paths call it without checking.
void releaseAll(std::vector<ZB_DataElement>& elements) {
    for (ZB_DataElement& e : elements) BT_DataElement_Free(&e);
    elements.clear();
}

// Gives an empty string for an element that is not a UUID. A 16-byte UUID is stored behind a
// pointer, a shorter one directly in u32, hence the two lookups.
std::string className(const ZB_DataElement& e) {
    if (!isUuid(e)) return {};
    if (e.size == 16 && e.value.ptr != nullptr) return ZB_UUID128_Name(static_cast<const ZB_UUID128*>(e.value.ptr));
    return ZB_UUID16_Name(e.value.u32);
}

// The maker's manufacturer payload of EIR data: the field must start with
// company byte 0 (payload 2 bytes in) or have 76 as its second byte;
// acceptFirst76 also takes a first byte of 76 (payload 1 byte in).
enum class MakerData { NoField, NotMaker, Found };

// The manufacturer-specific field of EIR data: its data and length, both
// within the bytes given; false without one.
bool findManufacturerField(const uint8_t* eir, size_t length, const uint8_t** data, uint32_t* fieldLength) {
    // The field search reads a full EIR block; a shorter buffer is padded.
    uint8_t block[kEirBufferLength] = {};
    // At most 240 bytes are copied, so a longer input is searched only in its first 240, and the
    // tail after a shorter one stays zero.
    std::memcpy(block, eir, std::min<size_t>(length, sizeof block));
    uint8_t n = 0;
    const uint8_t* field = nullptr;
    if (ZB_EIR_FindField(block, kEirManufacturerData, &n, &field) != 0 || field == nullptr) return false;
    // The hit points into the local block, which dies with this call. It is turned into an offset
    // and applied to the caller's buffer, so the result lives as long as that buffer.
    const size_t offset = static_cast<size_t>(field - block);
    // A field that begins in the padding is refused, and one that runs into it is cut. With 20
    // bytes given, a field at offset 15 that claims 9 bytes is reported with length 5.
    if (offset >= length) return false;
    *data = eir + offset;
    *fieldLength = static_cast<uint32_t>(std::min<size_t>(n, length - offset));
    return true;
}

MakerData findMakerPayload(const ByteBuffer& eir, bool acceptFirst76, const uint8_t** payload, uint32_t* length) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    if (!findManufacturerField(eir.data(), eir.length(), &data, &n) || n < 1) return MakerData::NoField;
    uint32_t skip;
    // This test comes first, so with acceptFirst76 a leading 76 gives a skip of 1 even if the
    // second byte is 76 too. The later test of data[1] is guarded by n >= 2, since a one-byte
    // field has no second byte.
    if (acceptFirst76 && data[0] == kMakerCompanyByte) skip = 1;
    else if (data[0] == 0 || (n >= 2 && data[1] == kMakerCompanyByte)) skip = 2;
    else return MakerData::NotMaker;
    // A one-byte field holding 0 gets here with skip 2 and n 1; without this check n - skip would
    // wrap round to a huge length. A payload of length 0 can still be reported as Found.
    if (skip > n) return MakerData::NotMaker;
    *payload = data + skip;
    *length = n - skip;
    return MakerData::Found;
}

// The type-2 sub-record of the maker's payload: length byte c >= 3, third
// byte 2, then the SDP version byte and c - 4 bitmap bytes.
bool findServiceRecord(const uint8_t* payload, uint32_t length, uint8_t* version, const uint8_t** bitmap,
                       uint32_t* bitmapLength) {
    // A first sub-record of type 1 runs to the next zero byte, after which
    // the layout is not one this reads.
    if (length < 4 || payload[0] != 2 || payload[1] < 3 || payload[2] != 2) return false;
    *version = payload[3];
    *bitmap = payload + 4;
    // Bits beyond the bytes actually received count as clear.
    const uint32_t declared = payload[1] >= 4 ? payload[1] - 4u : 0u;
    *bitmapLength = std::min<uint32_t>(declared, length - 4);
    // For the payload 2, 6, 2, 1, a, b the version is 1 and the bitmap is the two bytes a and b,
    // as 6 - 4 = 2. If only five bytes had arrived, the bitmap would be cut to one. A length byte
    // of 3 leaves it empty.
    return true;
}

// The maker's service sub-record of a device's EIR data, logging why there
// is none; taken from a snapshot so that no device lock is held meanwhile.
bool makerServiceRecord(const Device& device, const RefPtr<ByteBuffer>& eir, bool acceptFirst76,
                        uint8_t* version, const uint8_t** bitmap, uint32_t* bitmapLength) {
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    switch (findMakerPayload(*eir, acceptFirst76, &payload, &length)) {
    case MakerData::NoField:
        kLog.debug("Could not get the EIR manufacturer data");
        return false;
    case MakerData::NotMaker:
        kLog.debug("Device %{private}s is not an Corvex device", device.description());
        return false;
    case MakerData::Found:
        break;
    }
    // The bitmap points into the bytes of eir, so the caller must keep its reference to the buffer
    // until it has finished reading the bitmap.
    return findServiceRecord(payload, length, version, bitmap, bitmapLength);
}

} // namespace

// ---- Free helpers ----------------------------------------------------------------------

void ReleaseSdpRecords(std::vector<SdpCacheRecord>* records) {
    // Frees the elements but not the vector itself, which is left empty for reuse. This is how the
    // owner of a copySdpRecords result gives it back.
    if (records == nullptr) return;
    for (SdpCacheRecord& record : *records) {
        BT_DataElement_Free(&record.serviceClass);
        releaseAttributes(record.attributes);
    }
    records->clear();
}

// ---- SDP record cache -------------------------------------------------------------------

const SdpCacheRecord* Device::findRecordLocked(const ZB_DataElement& serviceClass) const {
    // The caller holds mutex_, and the returned pointer is good only while it does, since a change
    // to sdpRecords_ can move or free the record. The first match wins.
    for (const SdpCacheRecord& record : sdpRecords_)
        if (BT_DataElement_UuidEqual(&record.serviceClass, &serviceClass)) return &record;
    return nullptr;
}

// Replaces the whole record of the service class instead of merging: attributes missing from the
// new map are gone afterwards. The cache keeps deep copies, so the caller still owns what it
// passed in. The new record goes to the end of the list, whatever place the old one had.
void Device::setSdpAttributes(const ZB_DataElement& serviceClass, const SdpAttributeMap& attributes) {
    {
        MutexGuard guard(mutex_);
        kLog.notice("Setting SDP Attributes for %{private}s", description());
        for (auto it = sdpRecords_.begin(); it != sdpRecords_.end(); ++it) {
            if (BT_DataElement_UuidEqual(&it->serviceClass, &serviceClass)) {
                BT_DataElement_Free(&it->serviceClass);
                releaseAttributes(it->attributes);
                sdpRecords_.erase(it);
                // The erase has invalidated the iterator, so the loop must not go on.
                break;
            }
        }
        SdpCacheRecord record;
        for (const auto& [id, element] : attributes) {
            ZB_DataElement copy{};
            // The map takes over the storage of the copy, which is why it is not freed here. An
            // attribute that cannot be copied is left out and the rest are kept.
            if (BT_DataElement_Copy(&copy, &element)) record.attributes.emplace(id, copy);
        }
        BT_DataElement_Copy(&record.serviceClass, &serviceClass);
        sdpRecords_.push_back(std::move(record));
    }
    // Runs for every service class, not only PnP information, and reads the device ID back from
    // the cache, so the new record has to be stored by now.
    updateDeviceIdFromSdp();
    // Queued instead of called directly, so this method can return before the change has been
    // announced.
    GetRootQueue()->async([this] { GetDeviceHooks().deviceChanged(this); });
}

// For callers that already hold mutex_, such as replaceSdpRecords, which must clear and refill
// under one hold of the lock.
void Device::clearSdpRecordsLocked() {
    ReleaseSdpRecords(&sdpRecords_);
}

void Device::clearSdpRecords() {
    MutexGuard guard(mutex_);
    kLog.notice("Clearing SDP local memory database");
    clearSdpRecordsLocked();
}

bool Device::hasSdpRecords() const {
    MutexGuard guard(mutex_);
    return !sdpRecords_.empty();
}

bool Device::hasSdpServiceClass(const ZB_DataElement& serviceClass) const {
    if (!isUuid(serviceClass)) return false;
    MutexGuard guard(mutex_);
    return findRecordLocked(serviceClass) != nullptr;
}

bool Device::hasSdpAttribute(const ZB_DataElement& serviceClass, uint16_t id) const {
    if (!isUuid(serviceClass)) return false;
    MutexGuard guard(mutex_);
    const SdpCacheRecord* record = findRecordLocked(serviceClass);
    if (record == nullptr) return false;
    const bool has = record->attributes.count(id) != 0;
    kLog.debug("SDP attribute 0x%04x %{public}s been found", id, has ? "has" : "has not");
    return has;
}

// True means the attribute is present, even if nothing was appended to out, as for a null element
// or an empty list. The copies are added behind whatever out already holds, and the caller must
// free them. Other methods call this with mutex_ already held, so that mutex has to stay
// re-entrant.
bool Device::getSdpAttributeUuids(const ZB_DataElement& serviceClass, uint16_t id,
                                  std::vector<ZB_DataElement>* out) const {
    MutexGuard guard(mutex_);
    const SdpCacheRecord* record = findRecordLocked(serviceClass);
    if (record == nullptr) return false;
    auto it = record->attributes.find(id);
    if (it == record->attributes.end()) {
        kLog.debug("Couldn't find SDP attribute 0x%04x", id);
        return false;
    }
    // Without an output vector the call only asks whether the attribute exists.
    if (out == nullptr) return true;
    const ZB_DataElement& value = it->second;
    // Only the outer list is unwrapped. A protocol list ((L2CAP), (RFCOMM, 3)) gives two elements
    // that are themselves lists, while a plain integer gives one element.
    if (isList(value)) {
        for (uint16_t i = 0; i < value.size && value.value.elements != nullptr; ++i) {
            ZB_DataElement copy{};
            if (BT_DataElement_Copy(&copy, &value.value.elements[i])) out->push_back(copy);
        }
    } else if (value.type != ZB_DATAELEM_NULL) {
        ZB_DataElement copy{};
        if (BT_DataElement_Copy(&copy, &value)) out->push_back(copy);
    }
    return true;
}

// Walks the element tree depth first and in order, with rfcommSeen_ carrying the state between
// recursive calls. In ((L2CAP), (RFCOMM, 3)) the RFCOMM UUID sets the flag and the 3 that follows
// is replaced. An integer next to L2CAP is passed over because the flag is not set yet. The caller
// holds mutex_, which guards both the tree and the flag.
void Device::rewriteRfcommChannel(ZB_DataElement* element, uint32_t channel) {
    if (isList(*element)) {
        auto* children = static_cast<ZB_DataElement*>(element->value.ptr);
        for (uint16_t i = 0; i < element->size && children != nullptr; ++i) rewriteRfcommChannel(&children[i], channel);
        return;
    }
    const ZB_DataElement rfcomm = BT_DataElement_Uuid16(kRfcommUuid);
    if (isUuid(*element) && BT_DataElement_UuidEqual(element, &rfcomm)) {
        rfcommSeen_ = 1;
    } else if (element->type == ZB_DATAELEM_UINT && rfcommSeen_ && element->size <= 4) {
        kLog.notice("Updating RFCOMM channel from %d -> %d ", element->value.u32, channel);
        element->value.u32 = channel;
        // Clearing the flag limits the change to the first integer after the UUID; later
        // parameters keep their values until another RFCOMM UUID turns up.
        rfcommSeen_ = 0;
    }
}

// Changes the cached record in place and announces nothing. Without a matching record or a
// protocol descriptor list it has no effect.
void Device::setRfcommChannel(const ZB_DataElement& serviceClass, uint32_t channel) {
    MutexGuard guard(mutex_);
    for (SdpCacheRecord& record : sdpRecords_) {
        if (!BT_DataElement_UuidEqual(&record.serviceClass, &serviceClass)) continue;
        auto it = record.attributes.find(kProtocolDescriptorList);
        if (it != record.attributes.end()) rewriteRfcommChannel(&it->second, channel);
        break;
    }
    // An RFCOMM UUID with no integer after it leaves the flag set; carried into the next call, it
    // would make that call overwrite the first integer it meets.
    rfcommSeen_ = 0;
}

// Counts RFCOMM entries over all cached records and, if out is given, appends an owned copy of the
// service class for each. A record listing RFCOMM twice is therefore counted and appended twice.
// The count goes up even when a copy fails, so it can exceed the number of elements appended.
uint32_t Device::getRfcommServiceClasses(std::vector<ZB_DataElement>* out) const {
    MutexGuard guard(mutex_);
    uint32_t count = 0;
    for (const SdpCacheRecord& record : sdpRecords_) {
        std::vector<ZB_DataElement> members;
        getSdpAttributeUuids(record.serviceClass, kProtocolDescriptorList, &members);
        for (const ZB_DataElement& member : members) {
            // A protocol entry is read as pairs of a protocol and its parameter, so one with an
            // odd number of members is skipped: (L2CAP) alone is passed over, (RFCOMM, 3) is
            // examined.
            if (!isList(member) || member.size == 0 || member.size % 2 != 0) continue;
            for (uint16_t i = 0; i < member.size; i += 2) {
                if (member.value.elements[i].value.u32 != kRfcommUuid) continue;
                kLog.notice("%s", "RFCOMM ServiceClass: " + className(record.serviceClass) + "\n");
                if (out) {
                    ZB_DataElement copy{};
                    if (BT_DataElement_Copy(&copy, &record.serviceClass)) out->push_back(copy);
                }
                ++count;
            }
        }
        releaseAll(members);
    }
    return count;
}

// Looks a text key up among the key and value pairs of the PANU record: attribute 0x0200 holds the
// number of pairs, and pair i sits at 0x0201 + 2i and 0x0202 + 2i, so pair 2 is at 0x0205 and
// 0x0206. Without offset it stops at the first match; with it, the values of all matching pairs
// are gathered.
bool Device::findSdpKeyValues(const uint8_t* key, uint16_t keyLength, uint8_t* buffer, uint32_t* offset,
                              uint32_t capacity) const {
    MutexGuard guard(mutex_);
    if (sdpRecords_.empty()) return false;
    const ZB_DataElement panu = BT_DataElement_Uuid16(kPanu);
    std::vector<ZB_DataElement> countElement;
    if (!getSdpAttributeUuids(panu, 0x0200, &countElement) || countElement.size() != 1 ||
        countElement[0].type != ZB_DATAELEM_UINT) {
        releaseAll(countElement);
        return false;
    }
    const uint32_t count = countElement[0].value.u32;
    releaseAll(countElement);
    // With offset but no buffer or capacity the walk only measures, which lets a caller learn the
    // size before allocating.
    const bool copyMode = capacity != 0 && offset != nullptr && buffer != nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t keyId = 0x0201 + 2 * i;
        const uint32_t valueId = 0x0202 + 2 * i;
        // The count comes from the record itself, so it may be larger than the 16-bit attribute
        // space; without this stop the casts below would wrap to unrelated attributes.
        if (valueId > 0xFFFF) return false;
        std::vector<ZB_DataElement> k, v;
        const bool haveKey = getSdpAttributeUuids(panu, static_cast<uint16_t>(keyId), &k);
        const bool haveValue = getSdpAttributeUuids(panu, static_cast<uint16_t>(valueId), &v);
        // A gap in the numbering ends the search with false, even if earlier pairs matched and
        // have already moved offset.
        if (!haveKey || !haveValue) {
            releaseAll(k);
            releaseAll(v);
            return false;
        }
        const bool match = k.size() == 1 && v.size() == 1 && k[0].type == ZB_DATAELEM_TEXT &&
                           v[0].type == ZB_DATAELEM_TEXT && k[0].size == keyLength &&
                           (keyLength == 0 || (key != nullptr && std::memcmp(k[0].value.ptr, key, keyLength) == 0));
        if (match) {
            const uint32_t n = v[0].size;
            if (offset == nullptr) {
                releaseAll(k);
                releaseAll(v);
                return true;
            }
            // Each value is written as a 2-byte length, low byte first, and then its bytes. Values
            // of 3 and 5 bytes move offset from 0 to 5 and then to 12. Offset advances even when a
            // value does not fit, so it ends at the size needed, and once one value has been left
            // out no later one is written.
            if (copyMode && *offset + 2 + n <= capacity) {
                buffer[*offset] = static_cast<uint8_t>(n);
                buffer[*offset + 1] = static_cast<uint8_t>(n >> 8);
                if (n != 0) std::memcpy(buffer + *offset + 2, v[0].value.ptr, n);
            }
            *offset += 2 + n;
        }
        releaseAll(k);
        releaseAll(v);
    }
    // Offset has to start at 0 for this result to mean that a match was found. True does not say
    // that everything fitted; for that the caller compares offset with its capacity.
    return offset != nullptr && *offset != 0;
}

bool Device::hasSdpKey(const uint8_t* key, uint16_t keyLength) const {
    return findSdpKeyValues(key, keyLength, nullptr, nullptr, 0);
}

bool Device::getServiceDatabaseState(uint32_t* state) const {
    constexpr uint16_t kServiceDiscoveryServer = 0x1000;
    constexpr uint16_t kServiceDatabaseState = 0x0201;
    std::vector<ZB_DataElement> elements;
    const bool found = getSdpAttributeUuids(BT_DataElement_Uuid16(kServiceDiscoveryServer), kServiceDatabaseState,
                                            &elements) &&
                       !elements.empty() && elements[0].type == ZB_DATAELEM_UINT;
    // On failure state is left untouched, so the caller has to check the result before using it.
    if (found && state) *state = elements[0].value.u32;
    releaseAll(elements);
    return found;
}

// Derives the device ID and the maker's feature words from the cached PnP record. The presence of
// attribute 0x0000 is taken as the sign that the record exists; without it nothing on the device
// changes.
bool Device::updateDeviceIdFromSdp() {
    const ZB_DataElement pnp = BT_DataElement_Uuid16(kPnpInformation);
    if (!hasSdpAttribute(pnp, 0x0000)) {
        kLog.notice("No DeviceId information for %s", description());
        return false;
    }
    auto read = [&](uint16_t id, uint32_t* value, bool* present) {
        std::vector<ZB_DataElement> elements;
        const bool found = getSdpAttributeUuids(pnp, id, &elements);
        if (present) *present = found;
        *value = found ? singleValue(elements) : 0;
        releaseAll(elements);
    };
    uint32_t vendorIdSource = 0, vendorId = 0, productId = 0, version = 0;
    // Vendor ID and its source are taken only as a pair, since the number has no meaning without
    // the source that assigned it. If either is missing both stay 0, while product and version are
    // still read on their own.
    if (hasSdpAttribute(pnp, 0x0205) && hasSdpAttribute(pnp, 0x0201)) {
        read(0x0205, &vendorIdSource, nullptr);
        read(0x0201, &vendorId, nullptr);
    }
    read(0x0202, &productId, nullptr);
    read(0x0203, &version, nullptr);
    // Unlike read, this takes the first member of a longer list and reports whether the attribute
    // exists, so that a feature word of 0 differs from none at all.
    auto first = [&](uint16_t id, uint32_t* value) {
        std::vector<ZB_DataElement> elements;
        if (!getSdpAttributeUuids(pnp, id, &elements)) return false;
        *value = elements.empty() ? 0 : elements[0].value.u32;
        releaseAll(elements);
        return true;
    };
    uint32_t features = 0;
    if (first(0xA000, &features)) {
        setSupportedFeatures(features);
        kLog.notice("Setting Raw features %x for  device %{private}s", features, description());
    } else {
        // A record without the attribute withdraws the presence mark that an earlier record may
        // have left. The version word below is handled the same way.
        MutexGuard guard(mutex_);
        featuresPresent_ = 0;
    }
    uint32_t featuresVersion = 0;
    if (first(0xAFFF, &featuresVersion)) {
        setSupportedFeaturesVersion(featuresVersion);
    } else {
        MutexGuard guard(mutex_);
        featuresVersionPresent_ = 0;
    }
    kLog.notice("%s deviceId information: vidSrc 0x%x vid 0x%x pid 0x%x version 0x%x", description(), vendorIdSource,
                vendorId, productId, version);
    setDeviceId(vendorIdSource, vendorId, productId, version);
    return true;
}

void Device::printSdpRecords() {
    DeviceSettings::instance()->logSdpCacheInfo(this);
    // The memory zone is set up only if there is none, and the answer is kept so that the end of
    // the method destroys just a zone made here. Destroying one that was already present would
    // take it away from its other users.
    const bool zoneMade = ZB_MemZone_IsAbsent();
    if (zoneMade && ZB_MemZone_Init(nullptr) != 0) {
        ZB_Log_GetModuleHandle(ZB_MODULE_UNKNOWN).error("Memory Manager initialization failed\n");
        ZB_FatalError(0);
    }
    {
        MutexGuard guard(mutex_);
        for (const SdpCacheRecord& record : sdpRecords_) {
            kLog.notice("%s", "\n|>> ServiceClass: " + className(record.serviceClass) + "\n");
            for (const auto& [id, element] : record.attributes) {
                char heading[32];
                std::snprintf(heading, sizeof heading, "|Attribute Key: 0x%04X\n", id);
                ZB_DataElement_Log(&element, heading);
            }
        }
    }
    if (zoneMade) ZB_MemZone_Destroy();
}

// Returns deep copies that stay valid after the lock is released; the caller owns them and frees
// them with ReleaseSdpRecords. A record whose service class cannot be copied is skipped, and a
// failing attribute is dropped from its record.
std::vector<SdpCacheRecord> Device::copySdpRecords() const {
    MutexGuard guard(mutex_);
    std::vector<SdpCacheRecord> copies;
    copies.reserve(sdpRecords_.size());
    for (const SdpCacheRecord& record : sdpRecords_) {
        SdpCacheRecord copy;
        if (!BT_DataElement_Copy(&copy.serviceClass, &record.serviceClass)) continue;
        for (const auto& [id, element] : record.attributes) {
            ZB_DataElement e{};
            if (BT_DataElement_Copy(&e, &element)) copy.attributes.emplace(id, e);
        }
        copies.push_back(std::move(copy));
    }
    return copies;
}

// Takes over the elements themselves without copying. The old records are freed first, as the
// assignment would drop their structures without releasing the storage behind them.
void Device::replaceSdpRecords(std::vector<SdpCacheRecord>&& records) {
    MutexGuard guard(mutex_);
    clearSdpRecordsLocked();
    sdpRecords_ = std::move(records);
    // Ensures the caller's vector is empty, so that releasing it later cannot free elements the
    // cache now owns.
    records.clear();
}

// ---- EIR data -------------------------------------------------------------------------------

bool Device::setEirData(const uint8_t* bytes, uint32_t length) {
    // A null pointer counts as empty data, which drops what is stored.
    if (bytes == nullptr) length = 0;
    MutexGuard guard(eirMutex_);
    const uint32_t stored = eirData_ ? static_cast<uint32_t>(eirData_->length()) : 0;
    if (stored == length && (length == 0 || std::memcmp(eirData_->data(), bytes, length) == 0)) return false;
    bool changed = true;
    // The result tells whether the manufacturer field differs, not whether the bytes do. If only
    // another field, such as the name, has changed, the new data is stored below but false is
    // returned. If either side has no manufacturer field, any difference in the bytes counts as a
    // change.
    if (length != 0 && eirData_) {
        uint32_t newLength = 0, oldLength = 0;
        const uint8_t* newField = nullptr;
        const uint8_t* oldField = nullptr;
        if (findManufacturerField(bytes, length, &newField, &newLength) &&
            findManufacturerField(eirData_->data(), eirData_->length(), &oldField, &oldLength) &&
            newLength == oldLength &&
            std::memcmp(newField, oldField, newLength) == 0)
            changed = false;
    }
    // A fresh buffer replaces the old one instead of being written over it, because readers take a
    // reference under the lock and go on parsing after releasing it.
    eirData_ = length != 0 ? ByteBuffer::create(bytes, length) : nullptr;
    return changed;
}

bool Device::copyEirData(uint8_t* destination, uint8_t* length) const {
    MutexGuard guard(eirMutex_);
    // The destination must have room for up to 240 bytes. It may be null when only the length or
    // the presence of data is wanted.
    const size_t n = eirData_ ? std::min<size_t>(eirData_->length(), kEirBufferLength) : 0;
    if (destination != nullptr && n != 0) std::memcpy(destination, eirData_->data(), n);
    if (length) *length = static_cast<uint8_t>(n);
    return static_cast<uint8_t>(n) != 0;
}

void Device::clearEirData() {
    MutexGuard guard(eirMutex_);
    eirData_.reset();
}

bool Device::getEirSdpVersionByte(uint8_t* version) const {
    RefPtr<ByteBuffer> eir;
    {
        MutexGuard guard(eirMutex_);
        // Holding a reference keeps these bytes alive after the lock is released, even if
        // setEirData or clearEirData runs meanwhile.
        eir = eirData_;
    }
    if (!eir || eir->length() == 0) return false;
    uint8_t v = 0;
    const uint8_t* bitmap = nullptr;
    uint32_t bitmapLength = 0;
    // Passes false for acceptFirst76, where eirAdvertisesService passes true. A field starting 76,
    // 2, 6, 2 therefore yields no version here, while there its payload begins at the 2 after the
    // 76.
    if (!makerServiceRecord(*this, eir, false, &v, &bitmap, &bitmapLength)) return false;
    if (version) *version = v;
    return true;
}

bool Device::eirAdvertisesService(const uint8_t* identifier, uint32_t identifierLength) const {
    RefPtr<ByteBuffer> eir;
    {
        MutexGuard guard(eirMutex_);
        eir = eirData_;
    }
    if (!eir || eir->length() == 0) {
        kLog.debug("No EIR for device %{private}s", description());
        return false;
    }
    uint8_t version = 0;
    const uint8_t* bitmap = nullptr;
    uint32_t bitmapLength = 0;
    if (!makerServiceRecord(*this, eir, true, &version, &bitmap, &bitmapLength)) return false;
    // The local reference eir is still held here, which keeps the bitmap valid during the test. An
    // empty bitmap is passed on as it is, with length 0.
    return ServiceFilter::contains(bitmap, bitmapLength, identifier, identifierLength);
}

} // namespace kelp
