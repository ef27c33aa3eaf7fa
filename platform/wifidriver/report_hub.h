// The Wi-Fi controller's statistics reports, simulated: a reporting driver
// service whose registry entry publishes a legend of channels
// ("IOReportLegendPublic", "IOReportLegend"), and the report hub
// "IOReportHub" whose user client takes an interest list (method 2),
// refreshes a shared buffer of 64-byte elements (method 3) and maps it.
//
//   ReportHub hub("CorvexWLANReports", {{.id = 0x5478..., .type = ..., .name = "TxFrames",
//                                        .group = "Stats", .unit = 0}});
//   hub.start();
//   hub.setValue(0x5478..., 0, 0, 42);   // channel, element, value slot, value
//
// Values are what the test sets; nothing here models a chip.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/deviceports/driver.h"

namespace tessel::wifidriver {

struct ReportChannel {
    uint64_t id = 0;
    uint64_t type = 0; // format | categories << 16 | element count << 32
    std::string name;
    std::string group;
    std::string subgroup;
    uint64_t unit = 0;
    std::vector<uint8_t> config; // histogram bucket segments, when any
};

class ReportHub {
public:
    ReportHub(std::string driverName, std::vector<ReportChannel> channels);
    ~ReportHub();
    ReportHub(const ReportHub&) = delete;
    ReportHub& operator=(const ReportHub&) = delete;

    // The reporting driver's class and superclasses (before start();
    // default: its name, no superclasses).
    void setServiceClass(std::string className, std::vector<std::string> superclasses = {});

    // Publishes the reporting driver and the hub and serves the hub's
    // endpoint. False when either cannot be served.
    bool start();
    void stop();

    // The reporting driver's registry id (valid after start()).
    uint64_t driverID() const;
    // What the legend says, as the registry property.
    prim::Ref<prim::Array> legend() const;

    void setValue(uint64_t channelID, uint32_t element, uint32_t slot, uint64_t value);
    void setTimestamp(uint64_t channelID, uint32_t element, uint64_t timestamp);

    // The buffer as the last refresh left it, for seeds and benchmarks.
    std::vector<uint8_t> bufferForTesting() const;

    static constexpr uint32_t kMemoryType = 1;

private:
    struct Client;
    deviceports::Return configure(const deviceports::MethodCall& call, deviceports::MethodOutput& out);
    deviceports::Return refresh(const deviceports::MethodCall& call);

    std::string driverName_;
    std::string className_;
    std::vector<std::string> superclasses_;
    std::vector<ReportChannel> channels_;
    deviceports::DriverServer driver_;
    deviceports::DriverServer hub_;
    mutable std::mutex mutex_;
    uint64_t driverID_ = 0;
    // Current values per channel: element count × (timestamp, 4 values).
    std::map<uint64_t, std::vector<uint64_t>> values_;
    // Per client: the runs it asked for and its shared buffer.
    std::map<uint64_t, std::shared_ptr<Client>> clients_;
};

} // namespace tessel::wifidriver
