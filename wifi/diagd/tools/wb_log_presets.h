// The preset log items (54, 55, 56, 59, 60), which stand for fixed lists
// of items, their expansion, the diagnostics items they use, and the
// composite item "Multiple" (53).
#pragma once

#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/tools/wb_log_collection.h"

namespace tessel::brisance {

inline constexpr int64_t kWBLogItemMultiple = 53;
inline constexpr int64_t kWBLogItemForDiagnosticsApp = 54;
inline constexpr int64_t kWBLogItemForDiagnosticsExtension = 55;
inline constexpr int64_t kWBLogItemForFullsweep = 56;
inline constexpr int64_t kWBLogItemForFeedback = 59;
inline constexpr int64_t kWBLogItemForTapToBugdesk = 60;

// A new item request with its own UUID.
WBLogItemRequestRef WBMakeLogItemRequest(int64_t itemID, prim::Ref<prim::Dictionary> configuration = nullptr);

// Each preset item replaced in place by its list (itself expanded the same
// way), every other item kept; none when the result is empty.
prim::Ref<prim::Array> WBExpandLogItems(const prim::Ref<prim::Array>& items);

// The preset lists; new item requests on every call.
prim::Ref<prim::Array> WBLogItemsForDiagnosticsApp();
prim::Ref<prim::Array> WBLogItemsForDiagnosticsExtension();
prim::Ref<prim::Array> WBLogItemsForFeedback();
prim::Ref<prim::Array> WBLogItemsForTapToBugdesk();
prim::Ref<prim::Array> WBLogItemsForFullsweepWithFilteredContent(bool filterContent);

// Diagnostics items (id 26) with a time limit in milliseconds: the fast
// connectivity and configuration checks, and the radio environment's.
WBLogItemRequestRef WBFastDiagnosticsLogItemWithTimeout(double timeout);
WBLogItemRequestRef WBFastEnvironmentDiagnosticsLogItemWithTimeout(double timeout);
// Test 53 "Concurrent": the pings (by the ping tool when it is installed,
// else by URL loads), DNS, reachability and a page load, run together.
WBDiagnosticsTestRequestRef WBConcurrentConnectivityDiagnosticsTest();

// The collector of "Multiple": its "Requests" collected through the
// context's dispatcher, one after the other or ("RunConcurrent")
// together, waiting at most "Timeout" milliseconds (0 or absent: no limit).
WBLogItemReceiptRef WBCollectMultiple(WBLogCollectionContext& context, const WBLogItemRequestRef& item);

} // namespace tessel::brisance
