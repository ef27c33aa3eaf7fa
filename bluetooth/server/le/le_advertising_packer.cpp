#include "bluetooth/server/le/le_advertising_packer.h"

#include <algorithm>
#include <cstring>

#include "bluetooth/server/le/le_scan_agent.h"
#include "bluetooth/server/core/filters/service_filter.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Broadcaster");

// AD types of the Core Specification Supplement, Part A.
constexpr uint8_t kAdShortenedName = 0x08;
constexpr uint8_t kAdCompleteName = 0x09;
constexpr uint8_t kAdLeBluetoothAddress = 0x1B;
constexpr uint8_t kAdManufacturerData = 0xFF;
constexpr size_t kLeBluetoothAddressLength = 7;

// A byte area of fixed room and its used length.
struct Area {
    uint8_t bytes[31] = {};
    size_t used = 0;
    size_t room = 0;
    size_t free() const { return room - used; }
    void put(uint8_t b) { bytes[used++] = b; }
    void put(const uint8_t* p, size_t n) {
        std::memcpy(bytes + used, p, n);
        used += n;
    }
};

// The six UUID lists of one instance, in the order of their index:
// service 16, 32, 128, solicited 16, 32, 128.
struct Lists {
    std::vector<UuidValue> lists[6];
};

size_t sizeIndex(size_t size) { return size == 2 ? 0 : size == 4 ? 1 : 2; }

void addUnique(std::vector<UuidValue>& list, const UuidValue& uuid) {
    for (const UuidValue& u : list)
        if (u.isSameUuid(uuid)) return;
    list.push_back(uuid);
}

void addLists(Lists& lists, const LeAdvertisementData& data) {
    for (size_t size : {2, 4, 16}) {
        for (const UuidValue& u : data.serviceUuidsOfLength(size)) addUnique(lists.lists[sizeIndex(size)], u);
        for (const UuidValue& u : data.solicitedUuidsOfLength(size)) addUnique(lists.lists[3 + sizeIndex(size)], u);
    }
}

// The UUID in little-endian order, as AD structures carry it.
void putUuid(Area& area, const UuidValue& uuid) {
    uint8_t wire[16];
    const size_t n = uuid.toStackUuid(wire);
    std::reverse(wire, wire + n);
    area.put(wire, n);
}

// One list of UUIDs of `size` bytes as one AD structure, as many as fit;
// the rest go to `overflow` (service lists) or are dropped (solicited).
void writeUuidList(Area& area, const std::vector<UuidValue>& list, size_t size, uint8_t completeType,
                   uint8_t incompleteType, std::vector<UuidValue>& written, std::vector<UuidValue>* overflow) {
    if (list.empty() || area.free() < size + 2) return;
    const size_t k = std::min(list.size(), (area.free() - 2) / size);
    area.put(uint8_t(size * k + 1));
    area.put(k == list.size() ? completeType : incompleteType);
    for (size_t i = 0; i < list.size(); ++i) {
        if (i < k) {
            putUuid(area, list[i]);
            addUnique(written, list[i]);
        } else if (overflow != nullptr) {
            addUnique(*overflow, list[i]);
        }
    }
}

void writeServiceList(Area& area, const Lists& lists, size_t size, LeAdvertisingPacking& out) {
    static constexpr uint8_t kComplete[3] = {0x03, 0x05, 0x07};
    const size_t i = sizeIndex(size);
    writeUuidList(area, lists.lists[i], size, kComplete[i], uint8_t(kComplete[i] - 1), out.advertised, &out.hashed);
}

void writeSolicitedList(Area& area, const Lists& lists, size_t size, LeAdvertisingPacking& out) {
    static constexpr uint8_t kType[3] = {0x14, 0x1F, 0x15};
    const size_t i = sizeIndex(size);
    writeUuidList(area, lists.lists[3 + i], size, kType[i], kType[i], out.solicited, nullptr);
}

// Whole AD structures of a request's manufacturer data, left out when they
// do not fit.
void appendManufacturerData(Area& area, const RefPtr<LeAdvertisementData>& data) {
    const size_t n = ByteBuffer::length(data->manufacturerData);
    if (n == 0 || n > area.free()) return;
    area.put(ByteBuffer::data(data->manufacturerData), n);
}

// The longest prefix of at most `room` bytes that ends on a UTF-8
// character boundary.
std::string cutUtf8(const std::string& text, size_t room) {
    if (text.size() <= room) return text;
    size_t cut = room;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

} // namespace

std::string LeAdvertisingHexText(const uint8_t* bytes, size_t length) {
    return ByteBuffer::toHexString(ByteBuffer::create(bytes, length));
}

LeAdvertisingPacking LeBuildAdvertisingInstances(const std::vector<LeAdvertisingRequest>& requests, uint8_t count,
                                                 bool allowsHighDutyAdvertising) {
    const size_t n = count >= 2 ? 2 : 1;
    LeAdvertisingPacking out;
    uint16_t connectableInterval = kLeAdvertisingIntervalUnused;
    uint16_t nonConnectableInterval = kLeAdvertisingIntervalUnused;
    std::vector<const LeAdvertisingRequest*> daemon, foreground, internal;

    for (const LeAdvertisingRequest& r : requests) {
        if (!r.data) continue;
        const LeAdvertisementData& d = *r.data;
        if (r.applicationState == kAppStateDaemon) {
            daemon.push_back(&r);
            uint16_t& interval = d.connectable ? connectableInterval : nonConnectableInterval;
            interval = std::min(interval, d.advertisingInterval);
        } else if (r.applicationState == kAppStateForegroundRunning) {
            foreground.push_back(&r);
            connectableInterval = kLeForegroundAdvertisingInterval;
        } else {
            // A backgrounded application is found only through the bitmap.
            if (r.supportsBackgrounding) {
                for (const UuidValue& u : d.serviceUuids) addUnique(out.hashed, u);
                connectableInterval = std::min(connectableInterval, kLeBackgroundAdvertisingInterval);
            }
            if (r.applicationState < kAppStateBackgroundRunning) continue;
        }
        const size_t internalLength = ByteBuffer::length(d.manufacturerDataInternal);
        const size_t addressLength = ByteBuffer::length(d.leBluetoothAddress);
        if (internalLength != 0 || addressLength != 0) {
            internal.push_back(&r);
            nonConnectableInterval = std::min(nonConnectableInterval, d.advertisingInterval);
            kLog.notice("Session %{public}s has manufacturer data len %zu LE Bluetooth Device address len %zu updated "
                        "minNonConnectableInterval %u (%u from session)",
                        r.sessionName, internalLength, addressLength, unsigned(nonConnectableInterval),
                        unsigned(d.advertisingInterval));
        }
    }

    if (!allowsHighDutyAdvertising) {
        kLog.debug("Limiting advertisement duty cycle based on other activies");
        connectableInterval = std::max(connectableInterval, kLeBackgroundAdvertisingInterval);
        nonConnectableInterval = std::max(nonConnectableInterval, kLeBackgroundAdvertisingInterval);
    }

    out.instances[0].type = 0;
    out.instances[0].interval = connectableInterval;
    if (n == 2) {
        out.instances[1].type = 3;
        out.instances[1].interval = nonConnectableInterval;
    }

    Lists lists[2];
    Area data[2], scanResponse[2];
    for (size_t i = 0; i < 2; ++i) {
        data[i].room = kLeAdvertisingDataRoom;
        scanResponse[i].room = kLeScanResponseRoom;
    }
    auto target = [n](const LeAdvertisingRequest* r) -> size_t { return n == 2 && !r->data->connectable ? 1 : 0; };

    if (!foreground.empty()) out.name = foreground.front()->data->localName;
    for (const LeAdvertisingRequest* r : foreground) addLists(lists[target(r)], *r->data);
    bool early128[2] = {};
    for (size_t i = 0; i < n; ++i) early128[i] = !lists[i].lists[2].empty();
    for (const LeAdvertisingRequest* r : daemon) {
        if (out.name.empty()) out.name = r->data->localName;
        addLists(lists[target(r)], *r->data);
    }

    for (const LeAdvertisingRequest* r : foreground) appendManufacturerData(data[target(r)], r->data);
    // A foreground application's 128-bit UUIDs go ahead of the short ones.
    for (size_t i = 0; i < n; ++i)
        if (early128[i]) writeServiceList(data[i], lists[i], 16, out);
    for (size_t i = 0; i < n; ++i) {
        writeServiceList(data[i], lists[i], 4, out);
        writeServiceList(data[i], lists[i], 2, out);
        if (!early128[i]) writeServiceList(data[i], lists[i], 16, out);
        writeSolicitedList(data[i], lists[i], 2, out);
        writeSolicitedList(data[i], lists[i], 4, out);
        writeSolicitedList(data[i], lists[i], 16, out);
    }

    if (!out.name.empty()) {
        const size_t h = out.name.size();
        const size_t l = data[0].free();
        // Room in the scan response stays for the hashed structure.
        const size_t b = out.hashed.empty() ? kLeScanResponseRoom : kLeScanResponseRoom - kLeHashedUuidStructureLength;
        Area& area = (l > b || h + 2 <= l) ? data[0] : scanResponse[0];
        const size_t room = std::min(std::max(l, b), area.free()) - 2;
        std::string written = out.name;
        if (h > room) {
            written = cutUtf8(out.name, room);
            kLog.debug("Adjusted advertisement name \"%s\" to fit - using \"%s\"", out.name, written);
        }
        area.put(uint8_t(written.size() + 1));
        area.put(written.size() == h ? kAdCompleteName : kAdShortenedName);
        area.put(reinterpret_cast<const uint8_t*>(written.data()), written.size());
    }

    for (const LeAdvertisingRequest* r : daemon) appendManufacturerData(data[target(r)], r->data);

    const size_t internalInstance = n == 2 ? 1 : 0;
    Area& internalArea = data[internalInstance];
    for (const LeAdvertisingRequest* r : internal) {
        const RefPtr<ByteBuffer>& mfg = r->data->manufacturerDataInternal;
        const size_t m = ByteBuffer::length(mfg);
        if (m == 0) continue;
        if (m + 2 > internalArea.free()) {
            kLog.notice("General manufacturer data cannot fit in advertisement instance %u mfgDataLen %zu available "
                        "space %lu",
                        unsigned(internalInstance), m + 2, (unsigned long)internalArea.free());
            continue;
        }
        internalArea.put(uint8_t(m + 1));
        internalArea.put(kAdManufacturerData);
        internalArea.put(ByteBuffer::data(mfg), m);
    }
    kLog.debug("damon %lu fg %lu internal %lu", (unsigned long)daemon.size(), (unsigned long)foreground.size(),
               (unsigned long)internal.size());
    for (const LeAdvertisingRequest* r : internal) {
        const RefPtr<ByteBuffer>& address = r->data->leBluetoothAddress;
        const size_t length = ByteBuffer::length(address);
        if (length == 0) continue;
        if (length != kLeBluetoothAddressLength) {
            kLog.error("Advertisement data for device address must have length %d (len %zu), instance %u",
                       int(kLeBluetoothAddressLength), length, unsigned(internalInstance));
            continue;
        }
        if (internalArea.free() < kLeBluetoothAddressLength + 2) {
            kLog.notice("LE Bluetooth Device Address cannot fit in advertisement instance %u leBtAddrAdStructLen %hhu "
                        "available space %lu",
                        unsigned(internalInstance), (unsigned char)(kLeBluetoothAddressLength + 2),
                        (unsigned long)internalArea.free());
            continue;
        }
        internalArea.put(uint8_t(kLeBluetoothAddressLength + 1));
        internalArea.put(kAdLeBluetoothAddress);
        internalArea.put(ByteBuffer::data(address), length);
    }

    if (!out.hashed.empty()) {
        uint8_t bitmap[16] = {};
        for (const UuidValue& u : out.hashed) {
            if (u.empty()) continue;
            const auto [byte, bit] = ServiceFilter::uuidPosition(u);
            bitmap[byte] |= uint8_t(1u << bit);
        }
        kLog.debug("Hashed UUIDs: %{public}s", LeAdvertisingHexText(bitmap, sizeof bitmap));
        Area& area = data[0].free() > kLeHashedUuidStructureLength - 1 ? data[0] : scanResponse[0];
        // The name left this much room in the scan response; never more is
        // written than an area holds.
        if (area.free() >= kLeHashedUuidStructureLength) {
            area.put(uint8_t(kLeHashedUuidStructureLength - 1));
            area.put(kAdManufacturerData);
            area.put(uint8_t(CorvexCompanyId & 0xFF));
            area.put(uint8_t(CorvexCompanyId >> 8));
            area.put(kLeHashedUuidSubtype);
            area.put(bitmap, sizeof bitmap);
        }
    }

    for (size_t i = 0; i < n; ++i) {
        LeAdvertisingInstance& instance = out.instances[i];
        std::memcpy(instance.data, data[i].bytes, data[i].used);
        instance.dataLength = uint8_t(data[i].used);
        std::memcpy(instance.scanResponse, scanResponse[i].bytes, scanResponse[i].used);
        instance.scanResponseLength = uint8_t(scanResponse[i].used);
        kLog.debug("%d. AdvData=%{public}s AdvDataLen=%d ScanRspData=%{public}s ScanRspDataLen=%d interval=%u", int(i),
                   LeAdvertisingHexText(instance.data, instance.dataLength), int(instance.dataLength),
                   LeAdvertisingHexText(instance.scanResponse, instance.scanResponseLength),
                   int(instance.scanResponseLength), unsigned(instance.interval));
    }
    return out;
}

} // namespace kelp
