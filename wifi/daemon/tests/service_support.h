// Shared set-up of the service tests: the entitlement policy of this test
// binary, and a bare manager whose server is published on the test's run
// loop so that a skein::Client on another thread can talk to it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_server.h"

namespace wsvc {

// Writes the policy entry of this executable: the access entitlement when
// `entitled`, none otherwise.
void writeSelfPolicy(bool entitled);

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Publishes the server (checks the name in with wardend).
    void publish();
    // Runs `body` on a client thread while the run loop serves; true when it
    // finished within the time-out.
    bool runClient(const std::function<void()>& body, std::chrono::seconds timeout = std::chrono::seconds(20));
    bool serveUntil(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(10));

    WiFiManager* manager_ = nullptr;
    WiFiServer* server_ = nullptr;
};

} // namespace wsvc
