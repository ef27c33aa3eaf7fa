/*
 * Turns the stack's parsed advertising reports into records that can be merged, compared and
 * printed. A record starts in fromStackReport, which bounds each count and length by the size of
 * its array and normalises the signal strength through setRssi. Later reports from the same device
 * can be folded in with merge, which adds to or replaces the advertised content but leaves the
 * reception details alone. Comparison likewise looks at content only, so the same advertisement
 * heard at another strength or on another channel is equal.
 */
#include "bluetooth/server/le/le_advertisement_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bluetooth/stack/le/le_stack.h"

namespace kelp {

// The identifier comes low byte first: an ID of 0x1234 would match data starting 34 12. Data
// shorter than two bytes does not match.
bool BeginsWithCorvexCompanyId(const RefPtr<ByteBuffer>& data) {
    return ByteBuffer::length(data) >= 2 && data->data()[0] == uint8_t(CorvexCompanyId & 0xFF) &&
           data->data()[1] == uint8_t(CorvexCompanyId >> 8);
}

// Packs the type into bits 48 to 55 and the six octets below it, most significant first. The bytes
// 01 4A 00 00 00 00 05 become 0x014A0000000005.
uint64_t PackStackAddress(const uint8_t address[7]) {
    uint64_t packed = uint64_t(address[0]) << 48;
    for (int i = 1; i <= 6; ++i) packed |= uint64_t(address[i]) << (8 * (6 - i));
    return packed;
}

RefPtr<LeAdvertisementData> LeAdvertisementData::fromStackReport(const LE_GAP_DiscoveredDevice& report,
                                                                 uint8_t channelByte) {
    auto record = create();
    record->connectable = report.eventType == 0 || report.eventType == 1;
    // Both bits must be set; flags of 0x08 or 0x10 alone leave dualMode false.
    record->dualMode = (report.flags & 0x18) == 0x18;
    // strnlen stops at the end of the array, because a name that fills it has no terminator.
    record->localName.assign(report.localName, strnlen(report.localName, sizeof report.localName));
    if (report.txPowerPresent) {
        record->hasTxPower = true;
        record->txPower = report.txPower;
    }
    record->setRssi(report.rssi);
    // The reported length is cut to the array's size, so a larger value cannot cause a read past
    // it.
    const uint8_t mfgLength = std::min<uint8_t>(report.manufacturerDataLength, sizeof report.manufacturerData);
    record->manufacturerData = ByteBuffer::create(report.manufacturerData, mfgLength);
    for (uint8_t i = 0; i < report.serviceUuidCount && i < LE_GAP_MAX_UUIDS; ++i)
        record->serviceUuids.emplace_back(report.serviceUuids[i]);
    for (uint8_t i = 0; i < report.solicitedUuidCount && i < LE_GAP_MAX_UUIDS; ++i)
        record->solicitedServiceUuids.emplace_back(report.solicitedUuids[i]);
    for (uint8_t i = 0; i < report.serviceDataCount && i < LE_GAP_MAX_SERVICE_DATA; ++i) {
        const LE_GAP_ServiceData& entry = report.serviceData[i];
        const uint8_t n = std::min<uint8_t>(entry.length, sizeof entry.data);
        // Keyed by UUID, so a second entry for the same UUID in one report replaces the first.
        record->serviceData[UuidValue(entry.uuid)] = ByteBuffer::create(entry.data, n);
    }
    // Only the low three bits count: 0 to 2 give channels 37 to 39. Values from 3 up also set
    // wlanRssi, so 4 gives channel 41 with the flag on.
    record->channel = uint8_t((channelByte & 7) + 37);
    record->wlanRssi = (channelByte & 7) >= 3;
    if (report.leAddressPresent) record->leBluetoothAddress = ByteBuffer::create(report.leAddress, 7);
    return record;
}

// Splits the raw byte into a strength and a saturation flag. Values below 20 are kept as they are,
// so -60 stays -60. From 20 up the value is shifted down by 126 and marked saturated: 100 becomes
// -26. The special values 27 and 127 both give 127 and must be tested first, or 27 would come out
// as -99.
void LeAdvertisementData::setRssi(int8_t raw) {
    if (raw == 27) {
        rssi = 127;
        saturated = true;
    } else if (raw == 127) {
        rssi = 127;
        saturated = false;
    } else if (raw < 20) {
        rssi = raw;
        saturated = false;
    } else {
        rssi = int8_t(raw - 126);
        saturated = true;
    }
}

// Folds other into this record. Flags only turn on, while a name or power level replaces the old
// one only if other has it. The RSSI, channel and both address and internal data buffers keep this
// record's values.
void LeAdvertisementData::merge(const LeAdvertisementData& other) {
    connectable = connectable || other.connectable;
    dualMode = dualMode || other.dualMode;
    if (!other.localName.empty()) localName = other.localName;
    if (other.hasTxPower) {
        hasTxPower = true;
        txPower = other.txPower;
    }
    const size_t theirs = ByteBuffer::length(other.manufacturerData);
    if (theirs != 0) {
        const size_t ours = ByteBuffer::length(manufacturerData);
        // The same company's data continues without its identifier again.
        size_t skip = 0;
        // Both sides need at least one byte after the identifier for it to be dropped. AA BB 01
        // followed by AA BB 02 03 gives AA BB 01 02 03; with different identifiers the bytes are
        // simply joined.
        if (ours >= 3 && theirs >= 3 && manufacturerData->data()[0] == other.manufacturerData->data()[0] &&
            manufacturerData->data()[1] == other.manufacturerData->data()[1])
            skip = 2;
        std::vector<uint8_t> bytes;
        bytes.reserve(ours + theirs - skip);
        if (ours != 0) bytes.assign(manufacturerData->data(), manufacturerData->data() + ours);
        bytes.insert(bytes.end(), other.manufacturerData->data() + skip, other.manufacturerData->data() + theirs);
        // A new buffer is made instead of extending the old one, so others holding the old buffer
        // see no change.
        manufacturerData = ByteBuffer::create(bytes.data(), bytes.size());
    }
    // UUIDs are appended without looking for duplicates, so merging the same record twice lists
    // them twice. Service data, in contrast, is replaced per UUID.
    serviceUuids.insert(serviceUuids.end(), other.serviceUuids.begin(), other.serviceUuids.end());
    solicitedServiceUuids.insert(solicitedServiceUuids.end(), other.solicitedServiceUuids.begin(),
                                 other.solicitedServiceUuids.end());
    for (const auto& [uuid, data] : other.serviceData) serviceData[uuid] = data;
}

namespace {
// Order matters: the same UUIDs in another order make the lists different.
bool sameUuidLists(const std::vector<UuidValue>& a, const std::vector<UuidValue>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i].isSameUuid(b[i])) return false;
    return true;
}

std::vector<UuidValue> ofLength(const std::vector<UuidValue>& list, size_t n) {
    std::vector<UuidValue> out;
    for (const auto& u : list)
        if (u.length() == n) out.push_back(u);
    return out;
}

void appendUuids(std::string& text, const char* label, const std::vector<UuidValue>& list) {
    if (list.empty()) return;
    text += label;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text += ' ';
        text += list[i].toString();
    }
    text += ", ";
}

void appendBuffer(std::string& text, const char* label, const RefPtr<ByteBuffer>& buffer) {
    if (!buffer) return;
    text += label;
    text += ByteBuffer::toHexString(buffer);
    text += ", ";
}
} // namespace

// The power level is compared only when both records have one, so a leftover txPower value does
// not count. RSSI, saturation, channel and wlanRssi are left out.
bool LeAdvertisementData::operator==(const LeAdvertisementData& other) const {
    if (connectable != other.connectable || dualMode != other.dualMode || localName != other.localName ||
        hasTxPower != other.hasTxPower || (hasTxPower && txPower != other.txPower))
        return false;
    if (!(manufacturerData == other.manufacturerData)) return false;
    if (!sameUuidLists(serviceUuids, other.serviceUuids) ||
        !sameUuidLists(solicitedServiceUuids, other.solicitedServiceUuids))
        return false;
    if (serviceData.size() != other.serviceData.size()) return false;
    if (!(leBluetoothAddress == other.leBluetoothAddress) ||
        !(manufacturerDataInternal == other.manufacturerDataInternal))
        return false;
    // The sizes are already known to be equal and keys are unique, so looking up this side's keys
    // in the other map is enough.
    for (const auto& [uuid, data] : serviceData) {
        auto it = other.serviceData.find(uuid);
        if (it == other.serviceData.end() || !(it->second == data)) return false;
    }
    return true;
}

// Each part ends with a comma and a space, so the text does too. A bare record at -60 reads "RSSI:
// -60 dB (non-saturated), non-connectable, ".
std::string LeAdvertisementData::description() const {
    std::string text;
    if (!localName.empty()) text += "\"" + localName + "\", ";
    text += "RSSI: " + std::to_string(int(rssi)) + " dB (" + (saturated ? "" : "non-") + "saturated), ";
    if (hasTxPower) text += "Tx: " + std::to_string(int(txPower)) + " dB, ";
    appendUuids(text, "Service UUIDs: ", serviceUuids);
    appendUuids(text, "Solicited Service UUIDs: ", solicitedServiceUuids);
    appendBuffer(text, "MFR Data: ", manufacturerData);
    appendBuffer(text, "LE BT Address: ", leBluetoothAddress);
    appendBuffer(text, "MFR Data (type 2): ", manufacturerDataInternal);
    text += connectable ? "connectable, " : "non-connectable, ";
    if (dualMode) text += "dual-mode, ";
    // Zero means no channel is known. Records from fromStackReport have 37 or more and so print
    // it.
    if (channel != 0) text += "channel: " + std::to_string(int(channel)) + ", ";
    if (wlanRssi) text += "RSSI_WLAN, ";
    return text;
}

std::vector<UuidValue> LeAdvertisementData::serviceUuidsOfLength(size_t n) const { return ofLength(serviceUuids, n); }
std::vector<UuidValue> LeAdvertisementData::solicitedUuidsOfLength(size_t n) const {
    return ofLength(solicitedServiceUuids, n);
}

} // namespace kelp
