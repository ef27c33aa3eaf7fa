#include "wifi/daemon/wifi_metrics_hooks.h"

#include <atomic>

namespace {

const WiFiMetricsHooks kDefaults;
std::atomic<const WiFiMetricsHooks*> gHooks{nullptr};

} // namespace

void WiFiMetricsSetHooks(const WiFiMetricsHooks* hooks) { gHooks.store(hooks); }

const WiFiMetricsHooks& WiFiMetrics() {
    const WiFiMetricsHooks* hooks = gHooks.load();
    return hooks ? *hooks : kDefaults;
}
