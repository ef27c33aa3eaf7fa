// What the skeind auto-join system tests share: the simulated driver's
// status, log lines in order, networks as a client adds them, and a test
// base running skeind unlocked with the display on over one of the
// auto-join radio-environment fixtures.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "platform/primlib/values.h"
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

// skeind over the fixture `fixture()` names (in the auto-join fixtures),
// with a client.
class AutoJoinSystemTest : public ::testing::Test {
protected:
    virtual const char* fixture() const = 0;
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
    static constexpr const char* kDisplayStatus = "com.corvex.deviceports.hid.displayStatus";
    int display_ = 0;
    std::unique_ptr<SimulatedWiFi> wifi_;
    std::unique_ptr<skein::Client> client_;
};

} // namespace skeind_test
