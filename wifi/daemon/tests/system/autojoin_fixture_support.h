// What the skeind system tests on the auto-join radio environments share:
// the driver's status line, lines of skeind's log in order, networks as a
// client adds them, and a test that starts skeind (unlocked, display on) on
// one fixture of the auto-join tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace skeind_test {

inline std::string driverStatus() {
    std::string reply;
    tessel::wifidriver::control("status en0", &reply);
    return reply;
}

// The driver's interface is associated to the access point `bssid`.
inline bool associatedTo(const char* bssid) {
    return driverStatus().find(std::string("associated ") + bssid) != std::string::npos;
}

// Finds `lines` in `text` in the order given, the first from `from` on.
inline ::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines,
                                          size_t from = 0) {
    size_t at = from;
    for (const auto& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "missing (in order) \"" << line << "\"";
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

// The line of skeind's log that shows the machine back in Idle after a join
// (the owner hands the networks back).
inline constexpr const char* kIdleAfterJoin = "WiFiDeviceManagerTriggerAutoJoin: trigger 14, reset 0, state Idle";

// Waits until the log shows a completed association followed by Idle: the
// driver links up before the daemon hears of it.
inline bool waitForJoinedAndIdle(std::chrono::seconds limit) {
    return tessel::testing::waitFor(
        [] {
            const std::string log = skeindLog();
            const size_t done = log.find("Auto join association completed (0)");
            return done != std::string::npos && log.find(kIdleAfterJoin, done) != std::string::npos;
        },
        limit);
}

// A WPA2 (RSN) or WPA personal network as a client adds it, with its password.
inline tessel::prim::Ref<tessel::prim::Dictionary> personal(const char* ssid, const char* password, bool wpa2) {
    namespace prim = tessel::prim;
    const std::string k = wpa2 ? "IE_KEY_RSN_" : "IE_KEY_WPA_";
    auto ie = prim::dict({{k + "VERSION", 1}, {k + "MCIPHER", 4}, {k + "UCIPHERS", prim::array({4})},
                          {k + "AUTHSELS", prim::array({2})}});
    auto d = prim::dict({{"SSID_STR", ssid}, {"AP_MODE", 2}, {"WiFiNetworkPasswordString", password}});
    d->set(wpa2 ? "RSN_IE" : "WPA_IE", ie);
    return d;
}

// skeind with a client on the simulated driver's `fixture` (a file of the
// auto-join fixtures); auto-join waits for the first unlock and the display.
class AutoJoinFixtureSystemTest : public ::testing::Test {
protected:
    void startOn(const char* fixture) { startOnFile(std::string(SKEIN_AUTOJOIN_FIXTURES "/") + fixture); }
    // The same on a fixture file anywhere (one a test wrote).
    void startOnFile(const std::string& fixturePath) {
        using namespace std::chrono_literals;
        writeSkeindRoot({}, {});
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        ASSERT_NO_FATAL_FAILURE(setStateForThisCase(kDisplayStatus, 1));
        wifi_ = startSimulatedWiFi(fixturePath);
        ASSERT_TRUE(wifi_);
        client_ = skein::Client::open(0, nullptr, 30000);
        ASSERT_TRUE(client_) << skeindOutput() << skeindLog().substr(0, 4000);
        ASSERT_TRUE(tessel::testing::waitFor(
            [&] {
                auto devices = client_->copyDevices().as<tessel::prim::Array>();
                return devices && !devices->empty();
            },
            20s))
            << skeindLog().substr(0, 6000);
    }
    // Sets and posts a system notification's state. The hub outlives the
    // case (it is the whole program's), so the state goes back to 0, as a
    // fresh hub has it, when the case ends: a display left on would have
    // the next case's daemon scan on its own.
    void setStateForThisCase(const char* name, uint64_t state) {
        int token = 0;
        ASSERT_EQ(tessel::notify::registerCheck(name, &token), tessel::notify::kOK);
        setStates_.emplace_back(name, token);
        ASSERT_EQ(tessel::notify::setState(token, state), tessel::notify::kOK);
        tessel::notify::post(name);
    }
    void TearDown() override {
        client_.reset();
        stopWarden();
        for (const auto& [name, token] : setStates_) {
            tessel::notify::setState(token, 0);
            tessel::notify::post(name.c_str());
            tessel::notify::cancel(token);
        }
    }
    static constexpr const char* kDisplayStatus = "com.corvex.deviceports.hid.displayStatus";
    std::vector<std::pair<std::string, int>> setStates_;
    std::unique_ptr<SimulatedWiFi> wifi_;
    std::unique_ptr<skein::Client> client_;
};

} // namespace skeind_test
