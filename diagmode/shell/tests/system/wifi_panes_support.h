// What the Wi-Fi panes' system tests share: one skeind on the simulated
// driver with the run fixture for the whole suite (the shell's one Wi-Fi
// manager keeps its session to it), the pane or form under test in a window,
// the notifications they post, the main run loop, and typing as a user does.
// Every case of the panes is a case of this one suite, so that no other
// suite's daemon comes between them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_alternate_network_view_controller.h"
#include "diagmode/shell/gnt_network_view_controller.h"
#include "diagmode/shell/gnt_wifi_manager.h"
#include "diagmode/shell/gnt_window.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace gantry {

class GNTWiFiPanesSystemTest : public ::testing::Test {
protected:
    // skeind and the driver, once for the suite.
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // The manager holding the device, powered, not associated; the posted
    // notifications counted.
    void SetUp() override;
    // Gives up the keyboard, hides the window and drops the association.
    void TearDown() override;

    // Runs the main run loop until `condition` holds.
    static bool run(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Key by key into the field that has the keyboard.
    static void type(const std::string& text);
    // The dynamic store names a primary interface (the reference host
    // counts as reachable) or none.
    static void setReachable(bool reachable);
    // Shows `root` in a navigation controller in a window of the screen's size.
    void showInWindow(const std::shared_ptr<tessel::tv::TVViewController>& root);
    // Writes what the window (or `view`) shows to gantry/<name>.png.
    void writePicture(const std::string& name, const tessel::tv::TVView* view = nullptr);

    static std::unique_ptr<skeind_test::SimulatedWiFi>& wifi();
    static std::unique_ptr<skein::Client>& client();

    GNTWiFiManager* manager_ = nullptr;
    std::shared_ptr<tessel::tv::TVNavigationController> nav_;
    std::shared_ptr<tessel::tv::TVWindow> window_;
    std::shared_ptr<GNTAlternateNetworkViewController> form_;
    std::shared_ptr<GNTNetworkViewController> pane_;
    // Errors of GNTWiFiNetworkAssociationCompletedNotification, in order.
    std::vector<int32_t> completions_;
    int advanced_ = 0;
    int done_ = 0;
};

} // namespace gantry
