#include <atomic>
#include <string>

#include "platform/log/internal.h"
#include "platform/log/log.h"

namespace tessel::log {
namespace {
thread_local std::uint64_t tCurrentActivity = 0;
std::atomic<std::uint64_t> gLastActivity{0};
} // namespace

Activity::Activity(std::string_view name)
    : id_(gLastActivity.fetch_add(1, std::memory_order_relaxed) + 1), name_(name) {
    static const Logger kLog("com.corvex.log", "Activity");
    // The begin line carries the new id itself, so the name can be found
    // from any line of the activity.
    Scope scope(id_);
    kLog.info("Activity %llu begins: %{public}s", static_cast<unsigned long long>(id_), name_);
}

std::uint64_t Activity::currentId() { return tCurrentActivity; }

Activity::Scope::Scope(std::uint64_t id) : previous_(tCurrentActivity) { tCurrentActivity = id; }

Activity::Scope::~Scope() { tCurrentActivity = previous_; }

} // namespace tessel::log
