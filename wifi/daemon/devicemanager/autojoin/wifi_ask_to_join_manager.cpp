// The ask-to-join history of places. Entries are plain dictionaries and may
// come from anywhere a test or a restore puts them, so every read checks
// the type and a malformed entry is passed over on its own.
#include "wifi/daemon/devicemanager/autojoin/wifi_ask_to_join_manager.h"

#include <algorithm>
#include <vector>

#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

// Values follow the field order of WiFiATJThresholds. Asking takes more than 18000 s at a place:
// ten capped increments of 1800 s reach exactly 18000 and do not ask, the eleventh does.
constexpr WiFiATJThresholds kNormal{1800, 300, 18000, 64, 1800, 172800};
// Test mode asks after 120 s and keeps five places, but leaves the largest increment at 1800 s, so
// a single gap of 121 s between two scans is enough to ask.
constexpr WiFiATJThresholds kTest{1800, 60, 120, 5, 600, 1800};
constexpr double kSecondsPerDay = 86400;

// Both sources count seconds since the reference date, which keeps them comparable with the dates
// stored in the entries.
double now(const WiFiATJMgr* m) {
    return m->clock ? m->clock() : prim::Date::now()->secondsSinceReferenceDate();
}

// Looked up anew by each operation, so a change of test mode applies from the next one.
const WiFiATJThresholds& limits(const WiFiATJMgr* m) { return WiFiATJMgrGetThresholds(m->testMode); }

// Any mode other than 1 reads as non-interactive, matching the update, which learns places in mode
// 1 only.
const char* modeName(int32_t mode) { return mode == 1 ? "Interactive" : "NonInteractive"; }

// A scanned element is a network or its record.
Ref<prim::Value> scannedProperty(const prim::Value* item, std::string_view key) {
    // The network's property arrives as a plain pointer and is retained, so that both branches
    // hand back an owned reference. The item must not be null; callers test it first.
    if (auto* network = WiFiNetworkFromValue(item))
        return Ref<prim::Value>::retain(WiFiNetworkGetProperty(network, key));
    if (auto* record = dynamic_cast<const prim::Dictionary*>(item)) return record->get(key);
    return nullptr;
}

std::optional<double> strength(const prim::Value* item) {
    auto value = prim::cast<prim::Number>(scannedProperty(item, "Strength"));
    if (!value) return std::nullopt;
    return value->doubleValue();
}

// Strongest first; elements without a strength, then non-networks, last.
void sortByStrength(prim::Array* scanned) {
    // Sorts a copy of the references and writes them back by index, so the caller's array keeps
    // its size and its elements.
    std::vector<Ref<prim::Value>> items(scanned->begin(), scanned->end());
    std::stable_sort(items.begin(), items.end(), [](const Ref<prim::Value>& a, const Ref<prim::Value>& b) {
        const auto sa = a ? strength(a.get()) : std::nullopt, sb = b ? strength(b.get()) : std::nullopt;
        if (sa && sb) return *sa > *sb;
        // Two elements without a strength compare as equal, which keeps the ordering valid for the
        // sort and leaves them in their incoming order.
        return sa.has_value() && !sb.has_value();
    });
    for (size_t i = 0; i < items.size(); ++i) scanned->set(i, items[i]);
}

// One shared BSSID is enough, and the whole scan is searched: a place stored as A to E still
// matches when a scan shows just E among new networks.
bool entryMatches(const prim::Dictionary* entry, const prim::Array* scanned) {
    auto bssids = entry ? entry->getArray(kATJHistBSSIDListKey) : nullptr;
    if (!bssids) return false;
    for (const auto& item : *scanned) {
        auto bssid = item ? scannedProperty(item.get(), "BSSID") : nullptr;
        if (!bssid) continue;
        for (const auto& known : *bssids)
            if (known && known->isEqual(*bssid)) return true;
    }
    return false;
}

// Compares network objects only; plain records on either side are passed over. A single hit makes
// the update leave the place untouched for this scan.
bool anyKnown(const prim::Array* scanned, const prim::Array* known) {
    for (const auto& item : *scanned) {
        auto* network = WiFiNetworkFromValue(item.get());
        if (!network) continue;
        for (const auto& k : *known)
            if (auto* kn = WiFiNetworkFromValue(k.get()); kn && WiFiNetworkIsEqual(network, kn)) return true;
    }
    return false;
}

// The BSSIDs of the strongest distinct networks, at most five.
Ref<prim::Array> placeBSSIDs(const prim::Array* sorted) {
    auto list = prim::Array::make();
    for (const auto& item : *sorted) {
        if (list->size() >= 5) break;
        auto bssid = prim::cast<prim::String>(item ? scannedProperty(item.get(), "BSSID") : nullptr);
        if (bssid && !list->contains(*bssid)) list->append(bssid);
    }
    return list;
}

// Null when the scan offers no usable BSSID, because such a place could never be recognised again;
// the caller then has no current place and retries on the next scan.
Ref<prim::Dictionary> newEntry(double at, const prim::Array* sorted) {
    auto bssids = placeBSSIDs(sorted);
    if (bssids->empty()) return nullptr;
    auto entry = prim::Dictionary::make();
    entry->set(kATJHistCreationTimeKey, prim::date(at));
    entry->set(kATJHistLastSeenTimeKey, prim::date(at));
    // Stored explicitly, as a missing value would be logged as an error at each read.
    entry->set(kATJHistInRangeTimeKey, 0.0);
    entry->set(kATJHistUserPromptPendingKey, true);
    entry->set(kATJHistBSSIDListKey, bssids);
    return entry;
}

// Keeps a missing or mistyped date apart from a stored 0, which the purge treats differently for
// the last-seen time.
std::optional<double> dateOf(const prim::Dictionary* entry, const char* key) {
    auto date = entry->getDate(key);
    if (!date) return std::nullopt;
    return date->secondsSinceReferenceDate();
}

// The device left the current place: a long enough stay is added to the
// place's time and a new place joins the table.
void recordStay(WiFiATJMgr* m) {
    const auto& l = limits(m);
    auto* entry = m->currentEntry.get();
    // A stay of exactly 300 s is dropped in normal mode. A short stay at an unmonitored place
    // leaves no trace; at a monitored one its time is not added.
    if (m->accumulatedTime > l.stayRecorded) {
        entry->set(kATJHistInRangeTimeKey, WiFiATJMgrATJHistTblEntGetInRangeTime(entry) + m->accumulatedTime);
        if (!m->monitored) {
            auto* table = m->historyTable.get();
            if (!table) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s, ATJManager: atj table is NULL\n", "WiFiATJMgrATJHistTblAddEntry");
            } else if (table->contains(*entry)) {
                WiFiLoggingPrint(kWiFiLogNotice, "ATJManager: atjTableEntry already exists in table\n");
            } else {
                // Makes room before appending: 64 places are cut to the 63 seen last, and the new
                // one brings the table back to 64. After a switch to test mode the same step cuts
                // a larger table to five.
                if (table->size() >= l.capacity) {
                    std::vector<Ref<prim::Value>> items(table->begin(), table->end());
                    std::stable_sort(items.begin(), items.end(), [](const Ref<prim::Value>& a, const Ref<prim::Value>& b) {
                        return WiFiATJMgrATJHistTblEntCompareLastSeen(a.get(), b.get());
                    });
                    items.resize(l.capacity - 1);
                    // The vector holds its own references, so the kept entries survive the
                    // clearing.
                    table->clear();
                    for (auto& item : items) table->append(item);
                }
                table->append(m->currentEntry);
                WiFiLoggingPrint(kWiFiLogNotice, "ATJManager: %ld entries in atjHistory Table, add %@ to %@\n",
                                 long(table->size()), entry, table);
            }
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice, "ATJManager: device moved from %s atj point after %f seconds\n",
                     m->monitored ? "monitored" : "unmonitored", m->accumulatedTime);
    // Reset after the log line, which still reads these fields. The empty entry is what makes the
    // update look up the new place in the same scan.
    m->currentEntry = nullptr;
    m->accumulatedTime = 0;
    m->monitored = false;
}

} // namespace

const WiFiATJThresholds& WiFiATJMgrGetThresholds(bool testMode) { return testMode ? kTest : kNormal; }

prim::TypeID WiFiATJMgr::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiATJMgr");
    return id;
}

prim::TypeID WiFiATJMgrGetTypeID() { return WiFiATJMgr::staticTypeID(); }

// The allocator is ignored. Detaching passes the reference to the caller, who has to release it.
WiFiATJMgr* WiFiATJMgrCreate(const void*) {
    auto manager = prim::make<WiFiATJMgr>();
    manager->historyTable = prim::Array::make();
    if (!manager->historyTable) return nullptr;
    return manager.detach();
}

// Switching off erases everything learned, including which places have had their offer. Setting
// the same value again returns early and therefore does not wipe the history.
void WiFiATJMgrSetEnabled(WiFiATJMgr* m, bool enabled) {
    if (!m || m->enabled == enabled) return;
    m->enabled = enabled;
    if (enabled) return;
    m->currentEntry = nullptr;
    m->lastUpdateTime = 0;
    m->accumulatedTime = 0;
    m->monitored = false;
    if (m->historyTable) m->historyTable->clear();
}

bool WiFiATJMgrIsEnabled(const WiFiATJMgr* m) { return m && m->enabled; }

int32_t WiFiATJMgrGetUserInteractionMode(const WiFiATJMgr* m) { return m ? m->userInteractionMode : 0; }

void WiFiATJMgrSetUserInteractionMode(WiFiATJMgr* m, int32_t mode) {
    if (!m || m->userInteractionMode == mode) return;
    WiFiLoggingPrint(kWiFiLogNotice, "ATJManager: setting ask-to-join interaction mode to %s\n", modeName(mode));
    m->userInteractionMode = mode;
    // The time before the change is not counted as time at a place.
    m->lastUpdateTime = 0;
    WiFiATJMgrPurgeHistoryTable(m);
}

// Neither purges nor trims; the table meets the new limits at the next purge or when a place is
// added.
void WiFiATJMgrSetTestMode(WiFiATJMgr* m, bool testMode) {
    if (!m) return;
    m->testMode = testMode;
    WiFiLoggingPrint(kWiFiLogNotice, "ATJManager: atj test mode %s \n", testMode ? "enabled" : "disabled");
}

// Continues the current stay or closes it, finds or creates the place for this scan, then tests
// the prompt threshold. The result stays true on later scans at that place until the pending flag
// is cleared.
bool WiFiATJMgrATJHistTblAddEntry(WiFiATJMgr* m, const prim::Array* scannedIn, const prim::Array* known) {
    if (!m) return false;
    // The caller's list is sorted in place, as the caller expects.
    auto* scanned = const_cast<prim::Array*>(scannedIn);
    WiFiLoggingPrint(kWiFiLogNotice, "ATJManager: atjEnabled=%d userInteractionMode=%s discovered %ld networks\n",
                     m->enabled ? 1 : 0, modeName(m->userInteractionMode), long(scanned ? scanned->size() : 0));
    // While enabled, the answer is yes even for an empty scan, and no place is learned.
    if (m->enabled) {
        WiFiLoggingPrint(kWiFiLogNotice, "ATJManager: atj is enabled, prompt user\n");
        return true;
    }
    bool ask = false;
    // One reading serves the elapsed time, the last-seen stamp and a new entry's dates, so they
    // agree within an update.
    const double at = now(m);
    const auto& l = limits(m);
    if (scanned && !scanned->empty() && m->userInteractionMode == 1 &&
        !(known && !known->empty() && anyKnown(scanned, known))) {
        // Must come before a new entry is made, which takes its BSSIDs from the front of the list.
        sortByStrength(scanned);
        if (m->currentEntry) {
            if (entryMatches(m->currentEntry.get(), scanned)) {
                // A clock that moved back counts as 0, and a long gap is capped: two matching
                // scans 7200 s apart add 1800 s, since the device may have been elsewhere in
                // between.
                const double since = m->lastUpdateTime > 0 ? std::max(0.0, at - m->lastUpdateTime) : 0;
                m->accumulatedTime += std::min(since, l.largestIncrement);
                WiFiLoggingPrint(kWiFiLogNotice, "ATJManager: device still at %s atj point for %f seconds\n",
                                 m->monitored ? "monitored" : "unmonitored", m->accumulatedTime);
            } else {
                recordStay(m);
            }
        }
        // Not an else: it also runs right after a stay was closed above. The time since the last
        // update is credited to neither place.
        if (!m->currentEntry) {
            Ref<prim::Dictionary> found;
            if (m->historyTable)
                for (const auto& item : *m->historyTable)
                    if (auto entry = prim::cast<prim::Dictionary>(item); entry && entryMatches(entry.get(), scanned)) {
                        // Shares the table's dictionary instead of copying it, so later changes to
                        // the current entry are changes to the table.
                        found = entry;
                        break;
                    }
            m->monitored = found != nullptr;
            m->currentEntry = found ? found : newEntry(at, scanned);
            m->accumulatedTime = 0;
            WiFiLoggingPrint(kWiFiLogNotice, "ATJManager: device detected at a previously %s atj point\n",
                             m->monitored ? "monitored" : "unmonitored");
        }
        // Still null when the scan held no usable BSSID.
        if (auto* entry = m->currentEntry.get()) {
            entry->set(kATJHistLastSeenTimeKey, prim::date(at));
            // Completed stays and the present one count together: 15000 s stored plus 3600 s now
            // is 18600 s, above 18000. An entry without the flag does not ask.
            if (WiFiATJMgrATJHistTblEntGetInRangeTime(entry) + m->accumulatedTime > l.promptAfter &&
                entry->getBool(kATJHistUserPromptPendingKey).value_or(false)) {
                WiFiLoggingPrint(kWiFiLogNotice, "ATJManager: prompt user\n");
                ask = true;
            }
        }
    }
    // Set even when the place was not updated, so time spent beside a known network is not
    // credited to it later.
    m->lastUpdateTime = at;
    WiFiATJMgrPurgeHistoryTable(m);
    return ask;
}

// The flag lives in the entry, so it lasts across later visits for as long as the place stays in
// the table.
void WiFiATJMgrClearUserPromptPending(WiFiATJMgr* m) {
    if (m && m->currentEntry) m->currentEntry->set(kATJHistUserPromptPendingKey, false);
}

double WiFiATJMgrATJHistTblEntGetInRangeTime(const prim::Dictionary* entry) {
    if (auto value = entry ? prim::cast<prim::Number>(entry->get(kATJHistInRangeTimeKey)) : nullptr)
        return value->doubleValue();
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "atjTableEntry does not have in range time\n");
    return 0;
}

// An entry precedes a non-entry, and two non-entries are equal, so trimming a full table drops
// malformed elements first.
bool WiFiATJMgrATJHistTblEntCompareLastSeen(const prim::Value* a, const prim::Value* b) {
    auto* da = dynamic_cast<const prim::Dictionary*>(a);
    auto* db = dynamic_cast<const prim::Dictionary*>(b);
    if (!da || !db) return da != nullptr;
    return dateOf(da, kATJHistLastSeenTimeKey).value_or(0) > dateOf(db, kATJHistLastSeenTimeKey).value_or(0);
}

// True means the table was examined, not that something was removed.
bool WiFiATJMgrPurgeHistoryTable(WiFiATJMgr* m) {
    if (!m || !m->historyTable) return false;
    auto* table = m->historyTable.get();
    if (table->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "ATJManager: no entries to purge\n");
        return true;
    }
    const double at = now(m);
    const auto& l = limits(m);
    const size_t before = table->size();
    auto stale = [&](const prim::Dictionary* entry) {
        const auto created = dateOf(entry, kATJHistCreationTimeKey);
        if (!created || *created == 0) return true;
        // Besides dropping entries dated in the future, this keeps the division below from meeting
        // zero or negative days.
        if (*created >= at) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: current time is less than creation time\n",
                             "WiFiATJMgrATJHistTblEntGetAverageInRangeTime");
            return true;
        }
        const double days = (at - *created) / kSecondsPerDay;
        // Average per day since creation: 5400 s over four days is 1350 s and goes, 7200 s is
        // exactly 1800 s and stays. A young place is scaled up, so 400 s after six hours counts as
        // 1600 s a day and goes.
        if (WiFiATJMgrATJHistTblEntGetInRangeTime(entry) / days < l.leastDailyInRange) return true;
        const auto seen = dateOf(entry, kATJHistLastSeenTimeKey);
        // Without a usable last-seen time the daily average alone decides, and the place has
        // already passed it.
        if (!seen) return false;
        if (*seen == 0 || *seen >= at) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: current time is less than last seen time\n",
                             "WiFiATJMgrATJHistTblEntGetTimeElapsedSinceLastSeen");
            return false;
        }
        return at - *seen > l.longestUnseen;
    };
    // Runs backwards, so that a removal does not shift the elements still to be visited.
    for (size_t i = table->size(); i-- > 0;) {
        auto entry = table->get<prim::Dictionary>(i);
        // The current place is recognised by pointer, which works because a monitored entry is
        // shared with the table. It is spared so that the stay in progress keeps its place in the
        // table.
        if (!entry || entry.get() == m->currentEntry.get()) continue;
        if (stale(entry.get())) table->removeAt(i);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "ATJManager: entries before cleanup %ld, entries after cleanup %ld\n",
                     long(before), long(table->size()));
    return true;
}
