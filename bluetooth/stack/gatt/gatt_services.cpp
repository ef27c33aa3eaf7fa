#include "bluetooth/stack/gatt/gatt_services.h"

#include <mutex>

#include "platform/deviceports/power.h"

namespace dp = tessel::deviceports;

std::unique_ptr<PowerAssertion> PowerAssertion::create(const std::string& name) {
    dp::AssertionID id = 0;
    if (dp::createAssertion("PreventUserIdleSystemSleep", dp::kAssertionLevelOn, name, &id) != dp::kReturnSuccess)
        return nullptr;
    return std::unique_ptr<PowerAssertion>(new PowerAssertion(name, id));
}

PowerAssertion::~PowerAssertion() { dp::releaseAssertion(id_); }

namespace {
std::mutex sinkMutex;
}

GattGateway& GattGateway::instance() {
    static GattGateway gateway;
    return gateway;
}

void GattGateway::setMetricSink(MetricSink sink) {
    std::lock_guard<std::mutex> g(sinkMutex);
    sink_ = std::move(sink);
}

void GattGateway::submit(uint32_t eventId) {
    MetricSink sink;
    {
        std::lock_guard<std::mutex> g(sinkMutex);
        sink = sink_;
    }
    if (sink) sink(eventId);
}

void GattGateway::serviceDiscoveryRequested() { submit(GATT_METRIC_SERVICE_DISCOVERY_REQUESTED); }
void GattGateway::servicesDiscovered() { submit(GATT_METRIC_SERVICES_DISCOVERED); }
