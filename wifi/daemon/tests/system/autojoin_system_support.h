// skeind over a radio-environment fixture of the auto-join tests: the
// first unlock and the display on (auto-join waits for both), the daemon
// on the simulated driver, a client; and the checks the tests make of the
// driver's status and of skeind's log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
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

// Offsets of `lines` in `text` in the order given.
inline ::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const auto& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "missing (in order) \"" << line << "\"";
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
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

// The derived test names its fixture (a file of the auto-join fixtures).
class AutoJoinSystemTest : public ::testing::Test {
protected:
    virtual std::string fixture() const = 0;
    void SetUp() override {
        writeSkeindRoot({}, {});
        // Auto-join waits for the first unlock since boot.
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        // and for the display: on.
        ASSERT_EQ(tessel::notify::registerCheck(kDisplayStatus, &display_), tessel::notify::kOK);
        ASSERT_EQ(tessel::notify::setState(display_, 1), tessel::notify::kOK);
        tessel::notify::post(kDisplayStatus);
        wifi_ = startSimulatedWiFi(std::string(SKEIN_AUTOJOIN_FIXTURES "/") + fixture());
        ASSERT_TRUE(wifi_);
        client_ = skein::Client::open(0, nullptr, 30000);
        ASSERT_TRUE(client_) << skeindOutput() << skeindLog().substr(0, 4000);
    }
    void TearDown() override {
        client_.reset();
        stopWarden();
    }
    // skeind has found the interface.
    ::testing::AssertionResult deviceAppears() {
        using namespace std::chrono_literals;
        if (tessel::testing::waitFor(
                [&] {
                    auto devices = client_->copyDevices().as<tessel::prim::Array>();
                    return devices && !devices->empty();
                },
                20s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << skeindLog().substr(0, 6000);
    }
    static constexpr const char* kDisplayStatus = "com.corvex.deviceports.hid.displayStatus";
    int display_ = 0;
    std::unique_ptr<SimulatedWiFi> wifi_;
    std::unique_ptr<skein::Client> client_;
};

} // namespace skeind_test
