// The Wi-Fi join form against the real skeind and the simulated driver with
// the run fixture: a WPA2 join with the password (after a wrong one), the
// hidden network through the other-network mode and its directed scan, and
// a busy driver retried five times. The password never reaches a log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_alternate_network_view_controller.h"
#include "diagmode/shell/gnt_localization.h"
#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_keyboard.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/wifidriver/wifidriver.h"
#include "diagmode/shell/tests/system/wifi_panes_support.h"

namespace gantry {
namespace {

namespace fs = std::filesystem;
namespace prim = tessel::prim;
namespace tv = tessel::tv;
namespace gnd = tessel::gnd;
using namespace std::chrono_literals;
using Form = GNTAlternateNetworkViewController;

// The two right passwords must match the simulated networks or the joins fail. The three texts do
// not contain one another, so a hit in the logs points to one of them.
constexpr const char* kHomePassword = "tessel-home-2026";
constexpr const char* kHiddenPassword = "tessel-hidden-2026";
constexpr const char* kWrongPassword = "not-the-password";

// Builds the expected text from the same localized format, so the checks hold in whatever language
// is loaded.
std::string formatted(const char* key, const std::string& name) {
    return GNTLocalizedFormat(key, {name});
}

// Every log file of the test root, read whole.
std::string allLogs() {
    std::string text;
    // Errors are collected here and not thrown, since running processes may add or remove files
    // during the walk.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tessel::testing::testRoot(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const auto ext = it->path().extension().string();
        // A file counts by its extension or by its folder: /Logs/wifi.out is read although .out is
        // not listed, while /tmp/wifi.out is skipped.
        if (ext == ".log" || ext == ".txt" || it->path().string().find("/Logs/") != std::string::npos)
            text += tessel::testing::readFile(it->path());
    }
    return text;
}

// Null when nothing is presented, and also when what is presented is not an alert, so the tests
// can poll it.
std::shared_ptr<tv::TVAlertController> formAlert(const std::shared_ptr<Form>& form) {
    return std::dynamic_pointer_cast<tv::TVAlertController>(form->presentedViewController());
}

bool associatedTo(GNTWiFiManager& manager, const std::string& ssid) {
    // Both parts are needed: the manager must report an association and its name must be the
    // wanted one. A missing name compares unequal, so the wait goes on until the 30 seconds are
    // over.
    return tessel::runloop::RunLoop::main().runUntil(
        [&] { return manager.isAssociatedToNetwork() && manager.currentNetworkSSID() == ssid; }, 30s);
}

// The record of a secured network as the form takes it. With it the form opens for TesselHome and
// asks for just the password; a null record opens the other-network mode instead.
prim::Ref<prim::Dictionary> homeRecord() {
    return prim::dict({{"SSID_STR", "TesselHome"},
                       {WiFiManagerNetworkName, "TesselHome"},
                       {WiFiManagerNetworkSecurityType, int64_t(GNTWiFiSecurityWPA2)},
                       {WiFiManagerNetworkRequiresPassword, true},
                       {WiFiManagerNetworkIsSecure, true}});
}

void clearField() {
    // Works on whichever field has the keyboard, so the caller makes the password field first
    // responder beforehand. The loop ends when deleteBackward() reports that nothing was deleted.
    auto keyboard = tv::TVKeyboard::activeKeyboard();
    ASSERT_TRUE(keyboard);
    while (keyboard->deleteBackward()) {
    }
}

// One form goes through both attempts: the wrong password must leave it open and usable, and the
// right one must then complete it.
TEST_F(GNTWiFiPanesSystemTest, FormAWrongPasswordAlertsAndTheRightOneJoins) {
    Form::setJoinRetryInterval(100ms);
    form_ = Form::initWithNetworkInfo(homeRecord());
    showInWindow(form_);
    writePicture("join-form-encrypted");
    type(kWrongPassword);
    ASSERT_TRUE(form_->navigationItem()->rightBarButtonItem()->press());
    // Read straight after the press, with no run loop turn between, so the form has to enter the
    // joining state within the press itself.
    EXPECT_TRUE(form_->joining());
    EXPECT_EQ(form_->navigationItem()->prompt(), formatted("JOINING_NETWORK_PROMPT", "TesselHome"));
    EXPECT_FALSE(form_->navigationItem()->leftBarButtonItem()->isEnabled()) << "no Cancel while joining";
    // An alert can be found while it is still being presented; the wait goes on until it has
    // settled, because its button is pressed later.
    ASSERT_TRUE(run([&] { return formAlert(form_) != nullptr && !formAlert(form_)->isBeingPresented(); })) << "no alert after the wrong password";
    EXPECT_EQ(formAlert(form_)->title(), formatted("INCORRECT_PASSWORD_TITLE", "TesselHome"));
    EXPECT_EQ(form_->navigationItem()->prompt(), formatted("FAILED_NETWORK_PROMPT", "TesselHome"));
    EXPECT_FALSE(form_->joining());
    EXPECT_TRUE(form_->navigationItem()->leftBarButtonItem()->isEnabled());
    EXPECT_TRUE(completions_.empty()) << "a failed join leaves the form up";
    writePicture("join-form-wrong-password");
    ASSERT_TRUE(formAlert(form_)->pressActionWithTitle(GNTLocalizedString("DISMISS")));
    run([&] { return form_->presentedViewController() == nullptr; }, 5s);

    // The keyboard comes back to the password; it is typed again.
    ASSERT_TRUE(form_->passwordCell()->editableTextField()->becomeFirstResponder());
    // Whatever the failed attempt left in the field is removed, or the new password would be
    // appended to it.
    clearField();
    type(kHomePassword);
    ASSERT_TRUE(form_->navigationItem()->rightBarButtonItem()->press());
    ASSERT_TRUE(run([&] { return !completions_.empty(); })) << "the join never completed";
    // Exactly one completion with result 0. The failed attempt must not have added one, and the
    // successful one must not report twice.
    EXPECT_EQ(completions_, (std::vector<int32_t>{0}));
    EXPECT_EQ(form_->navigationItem()->prompt(), formatted("JOINED_NETWORK_PROMPT", "TesselHome"));
    EXPECT_TRUE(associatedTo(*manager_, "TesselHome")) << "skeind does not report TesselHome as current";
    // Neither attempt's password was written anywhere.
    const std::string logs = allLogs();
    // The logs were read after both attempts, so this search covers the failed join as well as the
    // good one.
    EXPECT_EQ(logs.find(kHomePassword), std::string::npos);
    EXPECT_EQ(logs.find(kWrongPassword), std::string::npos);
}

TEST_F(GNTWiFiPanesSystemTest, FormTheHiddenNetworkJoinsThroughTheOtherNetworkForm) {
    Form::setJoinRetryInterval(100ms);
    // No record: the form starts in other-network mode, where the name, the security type and the
    // password all have to be entered.
    form_ = Form::initWithNetworkInfo(nullptr);
    showInWindow(form_);
    type("TesselHidden");
    // The security choice is passed as the decimal text of its enum value, set on the first
    // specifier of the security group.
    form_->setPreferenceValueSpecifier(std::to_string(GNTWiFiSecurityWPA2), form_->currentSecurityGroup().front());
    window_->layoutIfNeeded();
    // The password row is looked up after WPA2 is chosen and layout has run; its cell must exist
    // before it can take the keyboard.
    ASSERT_TRUE(form_->passwordCell());
    ASSERT_TRUE(form_->passwordCell()->editableTextField()->becomeFirstResponder());
    type(kHiddenPassword);
    writePicture("join-form-other-network");
    // The password row's return key is Join.
    ASSERT_EQ(form_->passwordCell()->editableTextField()->returnKeyType(), tv::TVReturnKeyType::Join);
    // Starts the join from the keyboard, where the other tests press the bar button, so this path
    // is covered too.
    ASSERT_TRUE(tv::TVKeyboard::activeKeyboard()->pressReturnKey());
    ASSERT_TRUE(run([&] { return !completions_.empty(); })) << "the hidden join never completed";
    EXPECT_EQ(completions_, (std::vector<int32_t>{0}));
    // The driver holds the hidden network's access point. (skeind's record
    // of a network joined past it carries no name for a hidden one, so the
    // check is the driver's.)
    std::string status;
    EXPECT_TRUE(tessel::testing::waitFor([&] {
        // The text is fetched anew on each poll, and the last answer is printed if the access
        // point never shows as associated.
        tessel::wifidriver::control("status en0", &status);
        return status.find("associated 02:00:5e:10:00:03") != std::string::npos;
    }, 20s)) << status;
    EXPECT_EQ(allLogs().find(kHiddenPassword), std::string::npos);
}

// The name is in no scan result, so the directed scan comes back without it. The form must then
// end the attempt with an alert and not stay in the joining state.
TEST_F(GNTWiFiPanesSystemTest, FormANameNoScanFindsEndsWithTheCouldNotFindAlert) {
    Form::setJoinRetryInterval(100ms);
    form_ = Form::initWithNetworkInfo(nullptr);
    showInWindow(form_);
    type("TesselNowhere");
    form_->setPreferenceValueSpecifier(std::to_string(GNTWiFiSecurityWPA2), form_->currentSecurityGroup().front());
    window_->layoutIfNeeded();
    ASSERT_TRUE(form_->passwordCell()->editableTextField()->becomeFirstResponder());
    type("some-password");
    ASSERT_TRUE(form_->navigationItem()->rightBarButtonItem()->press());
    ASSERT_TRUE(run([&] { return formAlert(form_) != nullptr && !formAlert(form_)->isBeingPresented(); })) << "the form was left waiting";
    EXPECT_EQ(formAlert(form_)->title(), formatted("COULD_NOT_FIND_NETWORK_TITLE", "TesselNowhere"));
    EXPECT_FALSE(form_->joining());
    // No completion: the form stays up so that the name can be corrected.
    EXPECT_TRUE(completions_.empty());
}

TEST_F(GNTWiFiPanesSystemTest, FormABusyDriverIsRetriedFiveTimesThenTheFormGivesUp) {
    Form::setJoinRetryInterval(100ms);
    form_ = Form::initWithNetworkInfo(homeRecord());
    showInWindow(form_);
    type(kHomePassword);
    // Every association the driver is asked for answers busy.
    std::string reply;
    // The 6 is the number of failures and has to cover the first attempt and its five retries.
    // With 5, the last retry would get through and join.
    ASSERT_EQ(tessel::wifidriver::control("fail 6 16 20", &reply), 0) << reply;
    ASSERT_TRUE(form_->navigationItem()->rightBarButtonItem()->press());
    ASSERT_TRUE(run([&] { return formAlert(form_) != nullptr && !formAlert(form_)->isBeingPresented(); }, 60s))
        << "no alert after the busy retries";
    EXPECT_EQ(formAlert(form_)->title(), formatted("UNABLE_TO_JOIN_TITLE", "TesselHome"));
    EXPECT_EQ(formAlert(form_)->message(), GNTLocalizedString("TRY_AGAIN_MESSAGE"));
    // The count holds retries and leaves out the first attempt, so 6 busy answers leave it at 5.
    EXPECT_EQ(form_->retryJoinAttemptCount(), 5u) << "six attempts in all: the first and five retries";
    // With the timer stopped no seventh attempt can follow; the driver's failures are used up, so
    // it would join behind the alert.
    EXPECT_FALSE(form_->joinTimerRunning());
    EXPECT_TRUE(completions_.empty());
    ASSERT_TRUE(formAlert(form_)->pressActionWithTitle(GNTLocalizedString("DISMISS")));
    run([&] { return form_->presentedViewController() == nullptr; }, 5s);

    // Busy once, then free: the retry joins, counting from 0 again.
    ASSERT_EQ(tessel::wifidriver::control("fail 1 16 20", &reply), 0) << reply;
    // The password is not typed again, so the form must have kept it after giving up.
    ASSERT_TRUE(form_->navigationItem()->rightBarButtonItem()->press());
    ASSERT_TRUE(run([&] { return !completions_.empty(); })) << "the retried join never completed";
    EXPECT_EQ(completions_, (std::vector<int32_t>{0}));
    // The first attempt is answered busy and the one retry joins, which gives 1. Without a reset
    // at the press, the count would have carried on from 5.
    EXPECT_EQ(form_->retryJoinAttemptCount(), 1u);
    EXPECT_TRUE(associatedTo(*manager_, "TesselHome"));
}

} // namespace
} // namespace gantry
