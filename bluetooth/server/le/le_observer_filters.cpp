// The observer's controller filters (address list, service UUIDs, zones and
// matching rules), programmed before a scan starts so that, with the screen
// off, the controller wakes the host only for wanted advertisements; and the
// zone-lost events of the controller's zone monitor.
#include <algorithm>
#include <set>

#include "bluetooth/server/le/le_controller.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_observer.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Observer");

// The controller's address list holds this many; beyond it every rule
// matches all devices.
constexpr size_t kMaxMatchingAddresses = 30;
// Background requests share this many UUID filters.
constexpr size_t kMaxBackgroundUuids = 8;
// Without a rule of any request, one that lets nothing through on its own
// keeps the rule filter closed.
constexpr uint8_t kBogusRuleType = 255;
constexpr int8_t kBogusRuleRssi = -87;
constexpr size_t kBogusRuleLength = 22;
// Without a UUID of any request, this one keeps the UUID filter closed.
constexpr uint8_t kPlaceholderUuid[16] = {0x67, 0xF7, 0x0D, 0x9E, 0x14, 0x7E, 0x45, 0xB8,
                                          0x98, 0x23, 0xE7, 0x8E, 0x9B, 0x15, 0x5B, 0xF3};
// A zone lost shortly after a scan restart waits this long for its beacon.
constexpr uint64_t kZoneLostHoldMs = 30000;
} // namespace

void LeObserver::updateScanFilters() {
    const bool unfiltered = std::any_of(agents_.begin(), agents_.end(), [&](const auto& entry) {
        return entry.second->options.entitledScanClient || (entry.second->wantsActiveScan() && screenOn_);
    });
    if (unfiltered) return;
    LeObserverController& controller = env_->controller();

    // The addresses of the rules' peers.
    std::set<uint64_t> addresses;
    bool matchAll = false;
    for (const auto& [session, agent] : agents_) {
        for (const LeScanFilter& rule : agent->options.filters) {
            if (!rule.peers) continue;
            for (const LePeerId& peer : *rule.peers) {
                const uint64_t address = devices_->getAddress(peer, false);
                if (address == 0) {
                    kLog.info("Tried to add device to matching list that was not present");
                    continue;
                }
                kLog.info("Adding address %{private}s for UUID %{public}s to matching list",
                          ByteBuffer::toHexString(ByteBuffer::create(LeStackAddressFrom(address).data(), 7)),
                          LeDeviceUuidString(peer));
                addresses.insert(address);
                if (addresses.size() > kMaxMatchingAddresses) {
                    kLog.notice("Exceeded address matching list size. Matching all devices");
                    matchAll = true;
                    break;
                }
            }
            if (matchAll) break;
        }
        if (matchAll) break;
    }
    if (!matchAll)
        for (uint64_t address : addresses) controller.addMatchingAddress(address);

    std::set<UuidValue> uuids;
    for (const auto& [session, agent] : agents_) {
        const int32_t state = agent->applicationState;
        if (IsBackgroundAppState(state)) {
            if (!agent->hasBackgroundFilter()) continue;
            for (const UuidValue& uuid : agent->options.serviceUuids) {
                if (uuids.size() >= kMaxBackgroundUuids && uuids.count(uuid) == 0) {
                    kLog.notice("\"%{public}s\" asked to scan for more than %d (%ld) UUID's.", sessionName(session),
                                int(kMaxBackgroundUuids), long(agent->options.serviceUuids.size()));
                    break;
                }
                uuids.insert(uuid);
            }
        } else if (state == kAppStateForegroundRunning || state == kAppStateDaemon) {
            fHaveZoneFilters |= agent->hasZones();
            fHaveRuleFilters |= agent->hasRules();
            if (!agent->lacksUuidFilter())
                uuids.insert(agent->options.serviceUuids.begin(), agent->options.serviceUuids.end());
            if (fZoneScansHaveChanged) agent->addZoneFilters(controller);
            agent->addRuleFilters(controller, matchAll);
        }
    }

    if (!fHaveRuleFilters) {
        kLog.info("Adding bogus rule for type %d and RSSI %d", int(kBogusRuleType), int(kBogusRuleRssi));
        static const uint8_t zeros[kBogusRuleLength] = {};
        LeScanFilter bogus;
        bogus.puckType = kBogusRuleType;
        bogus.payload = ByteBuffer::create(zeros, sizeof zeros);
        bogus.mask = ByteBuffer::create(zeros, sizeof zeros);
        bogus.rssiThreshold = kBogusRuleRssi;
        controller.addAdvMatchingRule(bogus, true);
        fHaveRuleFilters = true;
    }
    if (fHaveZoneFilters) controller.setZoneMonitoring(true);
    if (uuids.empty()) uuids.insert(UuidValue(kPlaceholderUuid, sizeof kPlaceholderUuid));

    controller.selectScanFilterFeatures(true);
    for (const UuidValue& uuid : uuids) {
        if (controller.addServiceUuidFilter(uuid) != 0) {
            kLog.error("Failed to enable HW filtering for UUID %s", uuid.toString());
            break;
        }
    }
    fZoneScansHaveChanged = false;
    fHaveUUIDFilters = true;
}

void LeObserver::removeScanFilters(bool force) {
    kLog.info("Trying to remove scan filters with force=%s", force ? "YES" : "NO");
    LeObserverController& controller = env_->controller();
    if ((fHaveZoneFilters && (fZoneScansHaveChanged || force)) || (!fHaveZoneFilters && force)) {
        controller.resetZoneMonitor();
        controller.setZoneMonitoring(false);
        fHaveZoneFilters = false;
    }
    if (fHaveUUIDFilters || force) {
        controller.clearServiceUuidFilters();
        fHaveUUIDFilters = false;
    }
    if (fHaveRuleFilters || force) {
        controller.resetAdvMatchingRules();
        controller.clearMatchingAddresses();
        fHaveRuleFilters = false;
    }
}

// ---- Zone-lost events --------------------------------------------------------------------

void LeObserver::handleZoneLostEvent(const RefPtr<ByteBuffer>& zone, const RefPtr<ByteBuffer>& mask) {
    const size_t zoneLength = ByteBuffer::length(zone), maskLength = ByteBuffer::length(mask);
    if (zoneLength > kMaxZoneLength || maskLength < zoneLength) {
        kLog.error("Zone Lost event has invalid sizes.  zoneLength:%zu maskLength:%zu", zoneLength, maskLength);
        return;
    }
    kLog.notice("Received zone lost event for zone %{public}s", ByteBuffer::toHexString(zone));
    const uint64_t now = env_->nowMs();
    if (now >= zoneLostTimeoutMs_) {
        kLog.notice("We are beyond the zone lost timeout (%lld).  Sending directly to clients.  Now %lld",
                    (long long)zoneLostTimeoutMs_, (long long)now);
        notifyZoneLost(zone, mask);
        // This chipset's zone monitor stops with the event: a restart of
        // the scan starts it again.
        if (env_->controller().chipsetId() == 4u) evaluateScan(true);
        return;
    }
    if (pendingZoneLost_.emplace(ZoneKey{zone, mask}, now + kZoneLostHoldMs).second) armZoneLostTimer();
}

void LeObserver::notifyZoneLost(const RefPtr<ByteBuffer>& zone, const RefPtr<ByteBuffer>& mask) {
    observerListeners_.notify([&](LeObserverListener* l) { l->zoneLost(zone, mask); });
}

void LeObserver::checkZoneAdvertisement(const LeAdvertisementData& record) {
    const RefPtr<ByteBuffer>& mfg = record.manufacturerData;
    const size_t n = ByteBuffer::length(mfg);
    // A beacon: company identifier, type 2, a length of at least 21, then
    // the zone bytes from offset 4.
    if (n < 25 || !BeginsWithCorvexCompanyId(mfg) || mfg->data()[2] != 0x02 || mfg->data()[3] < 21) return;
    const uint8_t* data = mfg->data();
    bool removed = false;
    for (auto it = pendingZoneLost_.begin(); it != pendingZoneLost_.end();) {
        const RefPtr<ByteBuffer>& zone = it->first.first;
        const RefPtr<ByteBuffer>& mask = it->first.second;
        const size_t length = std::min({zone->length(), mask->length(), n - 4});
        bool present = true;
        for (size_t i = 0; i < length && present; ++i)
            present = (data[4 + i] & mask->data()[i]) == zone->data()[i];
        if (present) {
            kLog.info("Zone %{public}s is present again", ByteBuffer::toHexString(zone));
            it = pendingZoneLost_.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) armZoneLostTimer();
}

void LeObserver::armZoneLostTimer() {
    // A timer of the queue cannot be moved: each arming makes a new one and
    // only the newest counts when it fires.
    if (pendingZoneLost_.empty()) {
        zoneLostTimer_ = 0;
        return;
    }
    uint64_t earliest = UINT64_MAX;
    for (const auto& [key, deadline] : pendingZoneLost_) earliest = std::min(earliest, deadline);
    const uint64_t now = env_->nowMs();
    const uint64_t serial = ++timerSerial_;
    zoneLostTimer_ = serial;
    env_->after(earliest > now ? earliest - now : 0, lifetime_.guard([this, serial] { zoneLostTimerFired(serial); }));
}

void LeObserver::zoneLostTimerFired(uint64_t serial) {
    if (serial != zoneLostTimer_) return;
    zoneLostTimer_ = 0;
    const uint64_t now = env_->nowMs();
    std::vector<ZoneKey> due;
    for (auto it = pendingZoneLost_.begin(); it != pendingZoneLost_.end();) {
        if (it->second <= now) {
            due.push_back(it->first);
            it = pendingZoneLost_.erase(it);
        } else {
            ++it;
        }
    }
    for (const ZoneKey& key : due) notifyZoneLost(key.first, key.second);
    armZoneLostTimer();
}

} // namespace kelp
