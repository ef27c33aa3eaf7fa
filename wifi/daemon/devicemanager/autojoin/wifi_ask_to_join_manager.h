// The ask-to-join manager of a device manager. It learns places ("atj
// points": up to five BSSIDs seen together), measures how long the device
// stays at each, keeps a bounded table of the places where it stayed long
// enough, and answers once per scan whether the user may be offered an
// unknown network now: only at a place where the device has spent hours,
// and only until the offer has been shown there. Manager thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

// Keys of one history entry (a dictionary).
inline constexpr const char* kATJHistCreationTimeKey = "atjHistTblEntCreationTimeStamp";
inline constexpr const char* kATJHistLastSeenTimeKey = "atjHistTblEntLastSeenTimeStamp";
inline constexpr const char* kATJHistInRangeTimeKey = "atjHistTblEntInRangeTime";
inline constexpr const char* kATJHistUserPromptPendingKey = "atjHistTblEntUserPromptPending";
inline constexpr const char* kATJHistBSSIDListKey = "atjHistTblEntBSSIDList";

// The thresholds of one mode (normal or test).
struct WiFiATJThresholds {
    double largestIncrement;   // added to the accumulated time per update at most
    double stayRecorded;       // a stay longer than this is recorded
    double promptAfter;        // in-range plus accumulated time above this asks
    size_t capacity;           // history table entries
    double leastDailyInRange;  // purge: in-range seconds per day since creation
    double longestUnseen;      // purge: seconds since last seen
};
const WiFiATJThresholds& WiFiATJMgrGetThresholds(bool testMode);

struct WiFiATJMgr final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    bool enabled = false;                // join mode automatic: every update asks
    int32_t userInteractionMode = 0;     // 1 interactive
    tessel::prim::Ref<tessel::prim::Array> historyTable;
    tessel::prim::Ref<tessel::prim::Dictionary> currentEntry; // the place the device is at
    double lastUpdateTime = 0;           // absolute seconds; 0 none
    double accumulatedTime = 0;          // seconds at the current place this stay
    bool monitored = false;              // the current entry came from the table
    bool testMode = false;
    // Absolute seconds (since the reference date); tests move it.
    std::function<double()> clock;
};

tessel::prim::TypeID WiFiATJMgrGetTypeID();
// A manager with an empty table, or null.
WiFiATJMgr* WiFiATJMgrCreate(const void* allocator);
void WiFiATJMgrSetEnabled(WiFiATJMgr* manager, bool enabled);
bool WiFiATJMgrIsEnabled(const WiFiATJMgr* manager);
int32_t WiFiATJMgrGetUserInteractionMode(const WiFiATJMgr* manager);
void WiFiATJMgrSetUserInteractionMode(WiFiATJMgr* manager, int32_t mode);
void WiFiATJMgrSetTestMode(WiFiATJMgr* manager, bool testMode);
// The per-scan update: true when the user should be asked now. `scanned`
// (the attempt's scan results) is sorted in place, strongest first.
bool WiFiATJMgrATJHistTblAddEntry(WiFiATJMgr* manager, const tessel::prim::Array* scanned,
                                  const tessel::prim::Array* knownNetworks);
// The offer has been shown at the current place: it is not made there again.
void WiFiATJMgrClearUserPromptPending(WiFiATJMgr* manager);
// Drops places seldom visited or not seen for long (never the current one).
// False without a manager.
bool WiFiATJMgrPurgeHistoryTable(WiFiATJMgr* manager);
// Seconds at the place over completed stays (0, logged, when missing).
double WiFiATJMgrATJHistTblEntGetInRangeTime(const tessel::prim::Dictionary* entry);
// Later last-seen first; a missing time counts as 0; non-entries last.
bool WiFiATJMgrATJHistTblEntCompareLastSeen(const tessel::prim::Value* a, const tessel::prim::Value* b);
