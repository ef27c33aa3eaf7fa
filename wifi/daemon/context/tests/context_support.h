// Fixture of the context-input tests: a bare manager on the test thread's
// run loop with one device manager, and the country codes it was handed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/wifi_device.h"

namespace wifi_context_test {

class ContextTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A device manager whose device lists `capabilities`.
    void addDeviceManager(const char* name, std::vector<int64_t> capabilities);
    static bool logContains(const std::string& text);
    static size_t logCount(const std::string& text);
    // Runs the test thread's run loop until `condition` holds (5 s at most).
    bool runUntil(const std::function<bool()>& condition);
    // Runs it until what is queued on it now has run.
    void drainRunLoop();

    tessel::prim::Ref<WiFiManager> m;
    std::vector<std::string> locales; // every code handed to the device managers, "<null>" for none
};

} // namespace wifi_context_test
