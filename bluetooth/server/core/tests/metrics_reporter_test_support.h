// A reporter with fake sources and the records it wrote, for the metrics tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/devices/devices.h"
#include "bluetooth_metrics.pb.h"
#include "platform/metrics/metrics.h"

namespace kelp::testing {

class MetricsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The component's records are one file for the whole root: each
        // case reads only what its reporter wrote.
        std::filesystem::remove(qrm::MetricRecordsPath(kMetricsComponentBluetooth));
        MetricsReporter::Sources s;
        s.device = [this](Device* d) {
            auto it = devices.find(d);
            return it == devices.end() ? MetricsReporter::DeviceInfo{} : it->second;
        };
        s.peer = [this](const LePeerId& p) {
            auto it = peers.find(p);
            return it == peers.end() ? MetricsReporter::PeerInfo{} : it->second;
        };
        s.pairedDevices = [this] { return paired; };
        s.powerState = [this] { return powerState; };
        s.random = [this] { return random; };
        s.supportsDiversity = [this] { return diversity; };
        s.firmwareDescription = [this](std::string* out) {
            if (!firmware) return false;
            *out = *firmware;
            return true;
        };
        s.chipsetId = [this](uint32_t* out) {
            if (!chipset) return false;
            *out = *chipset;
            return true;
        };
        s.requestStatistics = [this] { ++statisticsRequests; };
        reporter.setSourcesForTesting(std::move(s));
    }

    void TearDown() override { reporter.stop(); }

    // A device whose values the reporter reads.
    Device* addDevice(const BdAddr& address, const std::string& name, bool accessory = false,
                      uint16_t productId = 0) {
        owned.push_back(std::make_unique<Device>(address));
        Device* d = owned.back().get();
        MetricsReporter::DeviceInfo info;
        info.address = address;
        info.name = name;
        info.accessory = accessory;
        info.vendorIdSource = 1;
        info.vendorId = 0x4C;
        info.productId = productId;
        info.version = 7;
        devices[d] = info;
        return d;
    }

    std::vector<qrm::MetricRecord> records() {
        std::vector<qrm::MetricRecord> out;
        EXPECT_TRUE(qrm::ReadMetricRecords(kMetricsComponentBluetooth, &out));
        return out;
    }

    // The only record; fails the test unless exactly one was written.
    template <typename M>
    M only(uint32_t identifier) {
        M message;
        auto all = records();
        EXPECT_EQ(all.size(), 1u);
        if (all.size() != 1) return message;
        EXPECT_EQ(all[0].identifier, identifier);
        EXPECT_TRUE(message.ParseFromString(all[0].payload));
        return message;
    }

    MetricsReporter reporter;
    std::vector<std::unique_ptr<Device>> owned;
    std::map<Device*, MetricsReporter::DeviceInfo> devices;
    std::map<LePeerId, MetricsReporter::PeerInfo> peers;
    std::vector<Device*> paired;
    int32_t powerState = 0;
    uint32_t random = 0;
    bool diversity = false;
    std::optional<std::string> firmware;
    std::optional<uint32_t> chipset;
    int statisticsRequests = 0;
};

inline std::string bytes(std::initializer_list<uint8_t> b) {
    return std::string(reinterpret_cast<const char*>(std::data(b)), b.size());
}

} // namespace kelp::testing
