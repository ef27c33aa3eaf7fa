#include "diagmode/shell/tests/system/wifi_panes_support.h"

#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_keyboard.h"
#include "platform/touchviews/tv_text_field.h"

namespace gantry::testing {

using namespace std::chrono_literals;

void WiFiPanesSystemTest::SetUp() {
    tessel::runloop::RunLoop::setMainThread();
    skeind_test::writeSkeindRoot({}, {});
    wifi_ = skeind_test::startSimulatedWiFi();
    ASSERT_TRUE(wifi_);
    client_ = skein::Client::open(0, nullptr, 30000);
    ASSERT_TRUE(client_) << skeind_test::skeindOutput();
    ASSERT_TRUE(skeind_test::waitForDevice(*client_)) << skeind_test::skeindLog().substr(0, 6000);
    manager_ = &GNTWiFiManager::sharedInstance();
    ASSERT_TRUE(run([&] { return manager_->hasDevice(); })) << "the shell's manager has no device";
    manager_->setPowered(true);
}

void WiFiPanesSystemTest::TearDown() {
    if (auto keyboard = tessel::tv::TVKeyboard::activeKeyboard())
        if (auto field = keyboard->textField()) field->resignFirstResponder();
    if (manager_) manager_->stopWiFiNetworkScan();
    client_.reset();
    skeind_test::stopWarden();
    wifi_.reset();
}

bool WiFiPanesSystemTest::run(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return tessel::runloop::RunLoop::main().runUntil(condition, timeout);
}

void WiFiPanesSystemTest::type(const std::string& text) {
    ASSERT_TRUE(run([] { return tessel::tv::TVKeyboard::activeKeyboard() != nullptr; }, 5s)) << "no field has the keyboard";
    for (char c : text) ASSERT_TRUE(tessel::tv::TVKeyboard::activeKeyboard()->typeText(std::string(1, c))) << c;
}

} // namespace gantry::testing
