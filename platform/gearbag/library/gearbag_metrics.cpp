// The library itself, loaded by path: its metrics function submits one
// event record through platform/metrics.
#include <google/protobuf/struct.pb.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/gearbag/gearbag.h"
#include "platform/metrics/metrics.h"

extern "C" __attribute__((visibility("default"))) bool GearbagMetricsLog(const char* event, const char* const* keys,
                                                                          const int64_t* values, size_t count) {
    if (!event || !*event || (count && (!keys || !values))) return false;
    auto message = std::make_unique<google::protobuf::Struct>();
    auto& fields = *message->mutable_fields();
    fields["event"].set_string_value(event);
    for (size_t i = 0; i < count; ++i) {
        if (!keys[i] || std::string_view(keys[i]) == "event") return false;
        fields[keys[i]].set_number_value(double(values[i]));
    }
    auto container =
        qrm::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(tessel::gearbag::kEventMetricId);
    if (!container) return false;
    container->setMetric(std::move(message));
    qrm::QRMServerConnection connection(tessel::gearbag::kMetricsComponent);
    return connection.SubmitMetric(std::move(container));
}
