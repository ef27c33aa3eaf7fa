// Published power sources: one state file rewritten whole under a flock,
// as the assertions are, so that any process (a test) reads what every
// publisher last handed over.
#include "platform/deviceports/power_sources.h"

#include <unistd.h>

#include "platform/deviceports/internal.h"
#include "platform/notify/notify.h"

namespace tessel::deviceports {
using namespace detail;
namespace fs = std::filesystem;

namespace {

// Runs `change` on this process's source `id`; NotFound / NotPermitted
// otherwise.
Return changeOwnSource(PowerSourceID id, const std::function<void(prim::Array&, size_t)>& change) {
    Return result = kReturnNotFound;
    const bool ok = updateLockedPlist(powerSourcesStatePath(), [&](prim::Dictionary& state) {
        auto list = state.getArray("sources");
        if (!list) return false;
        pruneRecordsOfEndedProcesses(*list);
        for (size_t i = 0; i < list->size(); ++i) {
            auto s = list->get<prim::Dictionary>(i);
            if (!s || s->getInt("id") != static_cast<int64_t>(id)) continue;
            if (!recordOfThisProcess(*s)) {
                result = kReturnNotPermitted;
                return false;
            }
            change(*list, i);
            result = kReturnSuccess;
            return true;
        }
        return true; // the pruning is worth keeping
    });
    if (!ok && result == kReturnSuccess) return kReturnIOError;
    if (result == kReturnSuccess) notify::post(kPowerSourcesChangedNotification);
    return result;
}

} // namespace

fs::path powerSourcesStatePath() { return powerDir() / "sources.plist"; }

Return createPowerSource(PowerSourceID* out) {
    if (!out) return kReturnBadArgument;
    PowerSourceID id = 0;
    const bool ok = updateLockedPlist(powerSourcesStatePath(), [&](prim::Dictionary& state) {
        auto list = state.getArray("sources");
        if (!list) {
            list = prim::Array::make();
            state.set("sources", list);
        }
        pruneRecordsOfEndedProcesses(*list);
        int64_t next = state.getInt("nextId").value_or(1);
        if (next <= 0 || next > 0xffffffffll) next = 1;
        id = static_cast<PowerSourceID>(next);
        state.set("nextId", next == 0xffffffffll ? 1 : next + 1);
        list->append(prim::dict({{"id", static_cast<int64_t>(id)},
                                 {"pid", static_cast<int64_t>(::getpid())},
                                 {"startTime", static_cast<int64_t>(selfStartTime())},
                                 {"details", prim::Dictionary::make()}}));
        return true;
    });
    if (!ok) return kReturnIOError;
    *out = id;
    powerLog().info("power source %u created", id);
    notify::post(kPowerSourcesChangedNotification);
    return kReturnSuccess;
}

Return setPowerSourceDetails(PowerSourceID id, const prim::Dictionary& details) {
    auto copy = prim::cast<prim::Dictionary>(details.deepCopy());
    return changeOwnSource(id, [&](prim::Array& list, size_t i) { list.get<prim::Dictionary>(i)->set("details", copy); });
}

Return releasePowerSource(PowerSourceID id) {
    const Return r = changeOwnSource(id, [](prim::Array& list, size_t i) { list.removeAt(i); });
    if (r == kReturnSuccess) powerLog().info("power source %u released", id);
    return r;
}

std::vector<PublishedPowerSource> copyPublishedPowerSources() {
    std::vector<PublishedPowerSource> out;
    auto list = readPlistDictionary(powerSourcesStatePath())->getArray("sources");
    if (!list) return out;
    for (const auto& v : *list) {
        auto s = prim::cast<prim::Dictionary>(v);
        if (!s || !recordOfLiveProcess(*s)) continue;
        PublishedPowerSource p;
        p.id = static_cast<PowerSourceID>(s->getInt("id").value_or(0));
        p.pid = static_cast<pid_t>(s->getInt("pid").value_or(0));
        p.details = s->getDict("details");
        if (!p.details) p.details = prim::Dictionary::make();
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace tessel::deviceports
