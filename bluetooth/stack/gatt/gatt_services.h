// What the rest of the daemon needs of GATT beside the attribute protocol
// (att.h): the metric events of GATT service discovery.
#pragma once

#include <cstdint>
#include <functional>

// Metric events of GATT service discovery (Metrics event ids).
inline constexpr uint32_t GATT_METRIC_SERVICE_DISCOVERY_REQUESTED = 8;
inline constexpr uint32_t GATT_METRIC_SERVICES_DISCOVERED = 9;

// Hands GATT's metric events to whoever reports metrics.
class GattGateway {
public:
    using MetricSink = std::function<void(uint32_t eventId)>;

    static GattGateway& instance();
    // The metrics reporter installs itself here; none drops the events.
    void setMetricSink(MetricSink sink);

    void serviceDiscoveryRequested();
    void servicesDiscovered();

private:
    GattGateway() = default;
    void submit(uint32_t eventId);
    MetricSink sink_;
};
