// Pieces of the status, diagnostics and Hailnet items that the tests and
// the fuzz target reach: the diagnostics run with its time limit and the
// service-discovery browse and lookup.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wifi/diagd/tools/wb_log_collection.h"

namespace brisance::status {
class WBWiFiInterface;
}

namespace tessel::brisance {

// The Wi-Fi interface of the context's status manager; none when the
// source is not the status manager's or it has no interface.
std::shared_ptr<::brisance::status::WBWiFiInterface> WBLogWiFiInterface(WBLogCollectionContext& context);

// The Hailnet service types item 49 browses, in order.
const std::vector<std::string>& WBHailnetServiceTypes();

// The instance names of dns-sd browse output: the seventh field of each
// line that splits at white space into exactly seven fields, in order.
std::vector<std::string> WBHailnetInstancesFromBrowseOutput(std::string_view output);

// Browses `serviceType` for `seconds` (the tool's time limit ends it) and
// gives the instance names found; empty when the tool cannot run.
std::vector<std::string> WBBrowseHailnetInstances(WBLogCollectionContext& context, const std::string& serviceType,
                                                  long seconds);
// Looks up one instance for `seconds`: the tool's whole output, none when
// it could not run.
std::optional<std::string> WBResolveHailnetInstance(WBLogCollectionContext& context, const std::string& instance,
                                                    const std::string& serviceType, long seconds);

// Runs the diagnostics tests (none: the default set) under the request
// UUID `uuid` and waits at most `timeoutMs` (0: no limit) for them. When
// the limit runs out: no results and error 3; the tests go on and their
// late answer is dropped. Otherwise the reply's results, and its error in
// `error` when one was given.
prim::Ref<prim::Array> WBRunDiagnosticsTests(WBLogCollectionContext& context, const prim::Ref<prim::UUID>& uuid,
                                             const prim::Ref<prim::Array>& tests, int64_t timeoutMs,
                                             WBError* error = nullptr);

} // namespace tessel::brisance
