#include "platform/gearbag/gearbag.h"

#include <dlfcn.h>
#include <google/protobuf/struct.pb.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/base/paths.h"
#include "platform/log/log.h"

namespace tessel::gearbag {
namespace {

const log::Logger kLog("com.corvex.gearbag", "Loader");

} // namespace

std::filesystem::path libraryPath() {
    if (const char* env = ::getenv("TESSEL_GEARBAG_PATH"); env && *env) return env;
    const std::filesystem::path system =
        paths::resolve("System/Library/PrivateFrameworks/Gearbag.framework/Gearbag");
    std::error_code ec;
    if (std::filesystem::exists(system, ec)) return system;
    return paths::binDir() / "Gearbag.framework" / "Gearbag";
}

MetricsLogFn metricsLogFunction() {
    static std::once_flag once;
    static MetricsLogFn fn = nullptr;
    std::call_once(once, [] {
        const std::filesystem::path path = libraryPath();
        // Never closed: its functions may be called until the process ends.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            kLog.error("Cannot load %{public}s: %{public}s", path.c_str(), why ? why : "unknown");
            return;
        }
        fn = reinterpret_cast<MetricsLogFn>(::dlsym(handle, kMetricsLogSymbol));
        if (!fn) kLog.error("%{public}s has no %{public}s", path.c_str(), kMetricsLogSymbol);
    });
    return fn;
}

bool metricsLog(std::string_view event, const std::map<std::string, int64_t>& values) {
    MetricsLogFn fn = metricsLogFunction();
    if (!fn) return false;
    const std::string name(event);
    std::vector<const char*> keys;
    std::vector<int64_t> numbers;
    for (const auto& [key, value] : values) {
        keys.push_back(key.c_str());
        numbers.push_back(value);
    }
    return fn(name.c_str(), keys.data(), numbers.data(), keys.size());
}

bool parseEvent(const std::string& payload, std::string* event, std::map<std::string, int64_t>* values) {
    google::protobuf::Struct message;
    if (!message.ParseFromString(payload)) return false;
    auto it = message.fields().find("event");
    if (it == message.fields().end() || !it->second.has_string_value()) return false;
    if (event) *event = it->second.string_value();
    if (values) values->clear();
    for (const auto& [key, value] : message.fields()) {
        if (key == "event") continue;
        if (!value.has_number_value() || !std::isfinite(value.number_value())) return false;
        if (values) (*values)[key] = int64_t(value.number_value());
    }
    return true;
}

} // namespace tessel::gearbag
