#include "bluetooth/server/le/le_scan_agent.h"
#include "bluetooth/server/core/filters/service_filter.h"

#include <algorithm>

#include "bluetooth/server/le/le_controller.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Observer");
} // namespace

LeScanAgent::LeScanAgent(LeScanOptions o, bool backgrounding, int32_t state)
    : options(std::move(o)), supportsBackgrounding(backgrounding), applicationState(state) {}

bool LeScanAgent::wantsActiveScan() const {
    if (applicationState == kAppStateForegroundRunning) return level <= 3;
    if (applicationState == kAppStateDaemon)
        return hasDaemonScanParameters() ? options.activeScan : level <= 3;
    return false;
}

bool LeScanAgent::hasBackgroundFilter() const {
    if (applicationState == kAppStateDaemon)
        return options.isPrivilegedDaemon || hasZones() || hasRules() || !options.serviceUuids.empty();
    return supportsBackgrounding && !options.serviceUuids.empty();
}

bool LeScanAgent::lacksUuidFilter() const {
    if (options.isPrivilegedDaemon && applicationState == kAppStateDaemon && options.serviceUuids.empty() &&
        (hasZones() || hasRules()))
        return false;
    return options.serviceUuids.empty() || !options.solicitedServiceUuids.empty();
}

bool MatchUuidLists(const std::vector<UuidValue>& request, const std::vector<UuidValue>& record,
                    const LeDeviceUuid& device) {
    for (const UuidValue& wanted : request) {
        for (const UuidValue& seen : record) {
            if (!wanted.isSameUuid(seen)) continue;
            kLog.debug("Matched UUID %{public}s for device \"%s\"", wanted.toString(), LeDeviceUuidString(device));
            return true;
        }
    }
    return false;
}

bool LeScanAgent::matchManufacturerData(const ByteBuffer& mfg, std::vector<UuidValue>& hashedUuids) const {
    const uint8_t* d = mfg.data();
    const size_t n = mfg.length();
    bool result = false;
    size_t offset = 2;
    while (offset < n) {
        const uint8_t type = d[offset];
        if (type == 1) {
            // A 16-byte bitmap of hashed service UUIDs follows the type.
            if (offset + 16 >= n) {
                kLog.error("Invalid length");
                return false;
            }
            bool hit = false;
            for (const UuidValue& uuid : options.serviceUuids) {
                if (uuid.empty()) continue;
                const auto [byte, bit] = ServiceFilter::uuidPosition(uuid);
                if ((d[offset + 1 + byte] >> bit) & 1) {
                    kLog.debug("Tentatively matched UUID %s (@ byte: %u, bit: %u)", uuid.toString(), unsigned(byte),
                               unsigned(bit));
                    hashedUuids.push_back(uuid);
                    hit = true;
                }
            }
            if (hit) {
                result = true;
                break;
            }
            offset += 17;
            continue;
        }
        kLog.debug("Found Corvex header %d", int(type));
        if (offset + 1 >= n) {
            kLog.error("Invalid length, not enough room for the len field.");
            return false;
        }
        size_t length = d[offset + 1] & 0x1F;
        size_t lengthSize = 1;
        if (length == 31) {
            if (offset + 2 >= n) {
                kLog.error("Not enough data for the extended data byte. Ignoring.");
                return false;
            }
            length += d[offset + 2];
            lengthSize = 2;
        }
        if (n < offset + length + lengthSize) {
            kLog.error("Ignoring packet since byte offset of %d + payload length of %d + length size of %d doesnt fit "
                       "in dataLength %zu",
                       int(offset), int(length), int(lengthSize), n);
            return false;
        }
        if (hasRules() || (type == 2 && hasZones())) {
            result = true;
            break;
        }
        offset += length + lengthSize + 1;
    }
    kLog.debug("Corvex MFG match is %d", int(result));
    return result;
}

bool LeScanAgent::matchesFilters(const LeDeviceUuid& device, const LeAdvertisementData& record,
                                 bool& forceDuplicates, std::vector<UuidValue>& hashedUuids) const {
    if (options.serviceUuids.empty() && options.solicitedServiceUuids.empty()) return true;
    bool hit = false;
    if (!record.serviceUuids.empty() && MatchUuidLists(options.serviceUuids, record.serviceUuids, device)) {
        hit = true;
    } else {
        std::vector<UuidValue> dataUuids;
        for (const auto& entry : record.serviceData) dataUuids.push_back(entry.first);
        if (!dataUuids.empty() && MatchUuidLists(options.serviceUuids, dataUuids, device))
            hit = true;
        else if (!record.solicitedServiceUuids.empty())
            hit = MatchUuidLists(options.solicitedServiceUuids, record.solicitedServiceUuids, device);
    }
    const RefPtr<ByteBuffer>& mfg = record.manufacturerData;
    if (ByteBuffer::length(mfg) <= 2 || !BeginsWithCorvexCompanyId(mfg)) return hit;
    // Run even after a hit: the walk fills the hashed UUID list.
    const bool mfgMatch = matchManufacturerData(*mfg, hashedUuids);
    if (hit || mfgMatch) {
        kLog.debug("Device \"%s\" matched MFG data", LeDeviceUuidString(device));
        if (options.isPrivilegedDaemon) forceDuplicates = true;
        return true;
    }
    kLog.debug("No match found for device \"%s\"", LeDeviceUuidString(device));
    return false;
}

bool LeScanAgent::matchesPeers(const LeDeviceUuid& device) const {
    if (!options.peers || options.peers->empty()) return true;
    if (std::find(options.peers->begin(), options.peers->end(), device) == options.peers->end()) return false;
    kLog.debug("Peer %s matched the peripheral filter", LeDeviceUuidString(device));
    return true;
}

bool LeScanAgent::checkProximity(const LeDeviceUuid& device, LeAdvertisementData& record, uint64_t nowMs) {
    if (options.proximityThreshold == 0) return true;
    Proximity& p = proximity[device];
    if (record.rssi != 127) {
        p.samples.push_front({nowMs, record.rssi});
        p.sum += record.rssi;
    }
    const uint64_t cutoff = nowMs < 1000 ? 0 : nowMs - 1000;
    while (!p.samples.empty() && p.samples.back().timeMs <= cutoff) {
        p.sum -= p.samples.back().rssi;
        p.samples.pop_back();
    }
    if (p.samples.size() < 10) {
        p.level = 0;
        return false;
    }
    const int average = p.sum / int(p.samples.size());
    const int w = int8_t(uint8_t(record.hasTxPower ? average - record.txPower : average));
    const uint8_t old = p.level;
    uint8_t level = old;
    if (old == 0) {
        if (w != 127) {
            for (uint8_t l = 1; l <= 3; ++l) {
                if (w >= kProximityThresholds[l]) {
                    level = l;
                    break;
                }
            }
        }
    } else if (w > kProximityThresholds[old - 1]) {
        level = uint8_t(old - 1);
    } else if (w + 3 < kProximityThresholds[old] && old < 3) {
        level = uint8_t(old + 1);
    }
    if (level != old) {
        kLog.info("Device %{private}s is now at proximity level %u with an average RSSI of %d dB",
                  LeDeviceUuidString(device), unsigned(level), average);
        p.level = level;
    }
    if (level > uint8_t(options.proximityThreshold)) return false;
    record.proximityLevel = level;
    return true;
}

bool LeScanAgent::isNewOrChanged(const LeAdvertisementData& record, const LeAdvertisementData& stored) const {
    return allowsDuplicates() || hasZones() || !(record == stored);
}

bool LeScanAgent::matches(const LeDeviceUuid& device, const RefPtr<LeAdvertisementData>& record,
                          std::vector<UuidValue>& hashedUuids, uint64_t nowMs) {
    if (!record) return false;
    if (applicationState != kAppStateForegroundRunning && !hasBackgroundFilter()) return false;
    bool forceDuplicates = false;
    if (!matchesFilters(device, *record, forceDuplicates, hashedUuids)) return false;
    if (!matchesPeers(device)) return false;
    if (!checkProximity(device, *record, nowMs)) return false;
    auto it = deliveredDevices.find(device);
    if (it == deliveredDevices.end()) {
        deliveredDevices.emplace(device, record);
        return true;
    }
    if (forceDuplicates || !it->second || isNewOrChanged(*record, *it->second)) {
        it->second = record;
        return true;
    }
    kLog.debug("Ignoring duplicate advertisement data for device \"%s\"", LeDeviceUuidString(device));
    return false;
}

void LeScanAgent::addZoneFilters(LeObserverController& controller) const {
    for (const std::vector<uint8_t>& zone : options.zones) {
        if (zone.empty()) {
            kLog.error("Invalid zone (nil or 0 length).");
            continue;
        }
        kLog.info("Adding zone %{public}s", ByteBuffer::toHexString(ByteBuffer::create(zone.data(), zone.size())));
        if (controller.addZoneMonitorEntry(zone.data(), std::min(zone.size(), kMaxZoneLength),
                                           kZoneMonitorEntryValue) != 0)
            return;
    }
}

void LeScanAgent::addRuleFilters(LeObserverController& controller, bool matchAll) const {
    uint32_t bypass = 0;
    for (const LeScanFilter& rule : options.filters) {
        const bool allDevices = matchAll || !rule.peers || rule.peers->empty();
        kLog.info("Adding rule matching %s for type %d and RSSI %d forceDups %d matchAllDevices %s",
                  ByteBuffer::toHexString(rule.payload), int(rule.puckType), int(rule.rssiThreshold),
                  int(rule.forceDuplicates), allDevices ? "YES" : "NO");
        if (controller.addAdvMatchingRule(rule, allDevices) != 0) break;
        // The bypass mask has a bit for the types 0 to 31 only.
        if (rule.forceDuplicates && rule.puckType < 32) bypass |= 1u << rule.puckType;
    }
    kLog.info("Setting duplicate filter bypass config to 0x%08x", bypass);
    controller.setDuplicateFilterBypass(bypass);
}

} // namespace kelp
