// What the Wi-Fi panes' system tests share: skeind on the simulated driver
// with the run fixture, the shell's Wi-Fi manager on it, the main run loop,
// and typing as a user does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "diagmode/shell/gnt_wifi_manager.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace gantry::testing {

class WiFiPanesSystemTest : public ::testing::Test {
protected:
    // skeind and the driver up, the manager holding the device, powered.
    void SetUp() override;
    // Gives up the keyboard and ends skeind and the driver.
    void TearDown() override;

    // Runs the main run loop until `condition` holds.
    static bool run(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Key by key into the field that has the keyboard.
    static void type(const std::string& text);

    std::unique_ptr<skeind_test::SimulatedWiFi> wifi_;
    std::unique_ptr<skein::Client> client_;
    GNTWiFiManager* manager_ = nullptr;
};

} // namespace gantry::testing
