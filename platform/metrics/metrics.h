// QRMKit stand-in: metric containers, the shared metric factory and the
// server connection of a metrics component. Submitted metrics are appended
// to a record file under TESSEL_ROOT; queriable metrics are asked for
// in-process (QueryMetric). See README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace google::protobuf {
class Message;
}

namespace qrm {

// Milliseconds since the Unix epoch.
uint64_t getQRMTimestamp();

// One metric on its way to the service: an identifier (component << 16 |
// number) and the message, owned by the container.
class MetricContainer {
public:
    explicit MetricContainer(uint32_t identifier);
    ~MetricContainer();
    MetricContainer(const MetricContainer&) = delete;
    MetricContainer& operator=(const MetricContainer&) = delete;

    uint32_t getMetricId() const { return identifier_; }
    void setMetric(std::unique_ptr<google::protobuf::Message> message);
    google::protobuf::Message* getMetric() const { return message_.get(); }

private:
    uint32_t identifier_;
    std::unique_ptr<google::protobuf::Message> message_;
};

class MetricFactory {
public:
    static MetricFactory* getSharedMetricFactory();

    // Null while the factory refuses (tests) or for identifier 0.
    std::unique_ptr<MetricContainer> newMetricContainerWithIdentifier(uint32_t identifier);

    void setRefusesContainersForTesting(bool refuse);

private:
    std::mutex mutex_;
    bool refuse_ = false;
};

class QRMServerConnection {
public:
    // Called with the identifier asked for.
    using QueriableCallback = std::function<void(uint32_t identifier)>;

    explicit QRMServerConnection(uint32_t component);
    // Withdraws the connection's queriable callbacks.
    ~QRMServerConnection();
    QRMServerConnection(const QRMServerConnection&) = delete;
    QRMServerConnection& operator=(const QRMServerConnection&) = delete;

    uint32_t component() const { return component_; }

    // Appends the container's record to the component's record file. False
    // for an empty container, one of another component, or a write failure.
    bool SubmitMetric(std::unique_ptr<MetricContainer> container);

    // A later registration of the same identifier replaces the earlier one.
    bool RegisterQueriableMetricCallbackForIdentifier(uint32_t identifier, QueriableCallback callback);

    // Called when the service's configuration changes, with an argument the
    // service leaves open (null here) and the identifiers of this component
    // the configuration enables (null when there is none). One callback per
    // component; a later registration replaces the earlier one.
    using ConfigChangeCallback = std::function<bool(const void* unused, const std::vector<uint32_t>* identifiers)>;
    void RegisterConfigChangeCallback(ConfigChangeCallback callback);

private:
    uint32_t component_;
};

// The service asking for a queriable metric: runs the registered callback on
// the caller's thread. False when no connection registered the identifier.
bool QueryMetric(uint32_t identifier);

// The service changing its configuration of a component: runs the
// component's configuration callback on the caller's thread with the enabled
// identifiers (may be null). Nullopt when no connection registered one, else
// the callback's answer.
std::optional<bool> ChangeConfiguration(uint32_t component, const std::vector<uint32_t>* identifiers);

// ---- Record files ----------------------------------------------------------

// var/metrics/component-<n>.records below TESSEL_ROOT. Each record: a 32-bit
// little-endian length of what follows, the 32-bit little-endian metric
// identifier, then the serialized message.
std::filesystem::path MetricRecordsPath(uint32_t component);
// var/metrics/component-<n>.config below TESSEL_ROOT: the identifiers the
// service enables for the component (numbers, decimal or 0x-hexadecimal,
// separated by white space; others are skipped). A connection that
// registers its configuration callback gets them at once, on its thread.
std::filesystem::path MetricConfigurationPath(uint32_t component);

struct MetricRecord {
    uint32_t identifier = 0;
    std::string payload; // the serialized message
};

// Splits record bytes. False at the first malformed record (the records
// before it are kept in `out`).
bool ParseMetricRecords(const uint8_t* data, size_t length, std::vector<MetricRecord>* out);

// Reads a component's record file; a missing file gives no records and true.
bool ReadMetricRecords(uint32_t component, std::vector<MetricRecord>* out);

} // namespace qrm
