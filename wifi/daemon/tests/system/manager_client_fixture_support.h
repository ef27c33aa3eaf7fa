// An application's view of skeind in a system test: a manager client of
// the client framework (wifi/client/wifi_manager_client.h), scheduled on the
// test's run loop, and its device client for en0, over the simulated driver.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/client/wifi_manager_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace skeind_test {

class ManagerClientSystemTest : public ::testing::Test {
protected:
    // The root, the driver on `fixture` (a file of the driver's fixtures, or
    // a path), and the clients once skeind lists the device.
    void startOn(const std::string& fixture) {
        using namespace std::chrono_literals;
        writeSkeindRoot({}, {});
        wifi_ = startSimulatedWiFi(fixture);
        ASSERT_TRUE(wifi_);
        // The first look-up starts skeind; give it the time a loaded machine needs.
        ASSERT_TRUE(tessel::testing::waitFor(
            [&] { return bool(manager_ = skein::WiFiManagerClientCreate(nullptr, 0)); }, 30s))
            << skeindOutput();
        skein::WiFiManagerClientScheduleWithRunLoop(manager_.get(), &loop(), tessel::runloop::kDefaultMode);
        ASSERT_TRUE(loop().runUntil(
            [&] {
                devices_ = skein::WiFiManagerClientCopyDevices(manager_.get());
                return devices_ && !devices_->empty();
            },
            30s))
            << skeindLog().substr(0, 6000);
        device_ = skein::WiFiDeviceClientFromValue(devices_->at(0).get());
        ASSERT_TRUE(device_);
    }

    void TearDown() override {
        if (manager_)
            skein::WiFiManagerClientUnscheduleFromRunLoop(manager_.get(), &loop(), tessel::runloop::kDefaultMode);
        devices_.reset();
        manager_.reset();
        stopWarden();
    }

    static tessel::runloop::RunLoop& loop() { return tessel::runloop::RunLoop::current(); }

    std::unique_ptr<SimulatedWiFi> wifi_;
    tessel::prim::Ref<skein::WiFiManagerClient> manager_;
    tessel::prim::Ref<tessel::prim::Array> devices_;
    skein::WiFiDeviceClient* device_ = nullptr;
};

} // namespace skeind_test
