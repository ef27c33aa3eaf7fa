// The driver-trace, Wi-Fi log and Wi-Fi statistics items' tests: the shared
// test context with the file helpers' clock ahead, the platform's copy and
// archive tools, and item requests with the run's keys.
#pragma once

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_task.h"
#include "platform/systools/systools.h"
#include "wifi/diagd/engine/wb_diagnostics_manager.h"
#include "wifi/diagd/engine/wb_log_item_request.h"
#include "wifi/diagd/tools/wb_log_collection.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_log_files.h"
#include "wifi/diagd/tools/tests/wb_log_test_context.h"

namespace tessel::brisance::tracetest {

// How far ahead of the real clock the file helpers' clock runs when asked
// to: a file made now then counts as this old by its creation date, so
// that its modification date, set by a test, says its age.
inline constexpr double kTraceClockAhead = 30 * 86400.0;

// The shared test context, with the file helpers' clock ahead when asked.
class TraceTestContext final : public WBLogTestContext {
public:
    explicit TraceTestContext(bool clockAhead = false) {
        if (clockAhead) {
            mutableFiles().setClock([] {
                return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
                       kTraceClockAhead;
            });
        }
    }
};

// The copy and archive tools as the platform installs them: other cases of
// the program leave scripts at their paths.
inline bool installPlatformTools() {
    std::error_code ec;
    std::filesystem::remove(gnd::GndTask::systemPath("/usr/bin/ditto"), ec);
    std::filesystem::remove(gnd::GndTask::systemPath("/usr/bin/tar"), ec);
    return systools::install(paths::root());
}

// An item request of `id` with `configuration` plus the keys the log
// manager adds: "OutputDirectory" (a host path below the root, as the
// engine forms it), "HomeDirectory" and "InternalUUID".
inline WBLogItemRequestRef traceItem(int64_t id, const std::filesystem::path& output, const std::string& runUUID,
                                     prim::Ref<prim::Dictionary> configuration = nullptr) {
    auto item = WBLogItemRequest::make();
    item->setItemID(id);
    item->setUuid(prim::UUID::random());
    auto c = configuration ? configuration : prim::Dictionary::make();
    c->set(kWBLogOutputDirectoryKey, gnd::GndURLValue::fileURL(output.string()));
    c->set(kWBLogHomeDirectoryKey, gnd::GndURLValue::fileURL("/var/mobile"));
    c->set(kWBLogInternalUUIDKey, runUUID);
    item->setConfiguration(c);
    return item;
}

} // namespace tessel::brisance::tracetest
