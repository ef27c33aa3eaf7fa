#include "bluetooth/stack/gatt/gatt_services.h"

#include <mutex>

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
