/*
 * Brings up one daemon, driver and client per suite, and gives each case a window and notification
 * counters of its own. SetUpTestSuite can leave early without failing anything; SetUp then turns
 * whatever is missing into a fatal failure of the case, and TearDown copes with a half-built
 * fixture. The shell's shared manager lives through all of it, so cases hand it on powered and
 * unassociated. Waiting goes through run(), which turns the main run loop instead of blocking it.
 */
#include "diagmode/shell/tests/system/wifi_panes_support.h"

#include "platform/foundation/gnd_notification_center.h"
#include "platform/netstate/netstate.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_keyboard.h"
#include "platform/touchviews/tv_text_field.h"
#include "platform/wifidriver/wifidriver.h"

namespace gantry {

using namespace std::chrono_literals;
namespace gnd = tessel::gnd;
namespace tv = tessel::tv;

// Null until SetUpTestSuite assigns it and again after TearDownTestSuite; the reference lets both
// change the one static owner.
std::unique_ptr<skeind_test::SimulatedWiFi>& GNTWiFiPanesSystemTest::wifi() {
    static std::unique_ptr<skeind_test::SimulatedWiFi> w;
    return w;
}

std::unique_ptr<skein::Client>& GNTWiFiPanesSystemTest::client() {
    static std::unique_ptr<skein::Client> c;
    return c;
}

namespace {
// The shell's manager has scanned through the suite's skeind.
bool g_managerReachedSkeind = false;
} // namespace

void GNTWiFiPanesSystemTest::SetUpTestSuite() {
    tessel::runloop::RunLoop::setMainThread();
    skeind_test::keepRootThroughSuite();
    skeind_test::writeSkeindRoot({}, {});
    // A suite repeated in the same process would otherwise inherit true from the earlier run, even
    // when the early return below skips the scan.
    g_managerReachedSkeind = false;
    wifi() = skeind_test::startSimulatedWiFi();
    if (wifi()) client() = skein::Client::open(0, nullptr, 30000);
    if (!client() || !skeind_test::waitForDevice(*client())) return;
    // The shell's one manager outlives the skeind of an earlier suite or
    // run: until it hears this one has started it keeps its device on the
    // dead session (and that session's scan results), so a first case would
    // join through nobody. A scan it completes is one through this skeind.
    auto& manager = GNTWiFiManager::sharedInstance();
    // Serves as both the counter and the observer's identity: its address is what removeObserver
    // takes.
    int scans = 0;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.addObserver(&scans, GNTWiFiNetworkScanCompletedNotification, nullptr,
                       [&scans](const gnd::GndNotification&) { ++scans; });
    manager.startWiFiNetworkScan();
    g_managerReachedSkeind = run([&] { return scans > 0; }, 60s);
    manager.stopWiFiNetworkScan();
    // The callback holds a reference to the local counter, so it has to go before this function
    // returns.
    center.removeObserver(static_cast<const void*>(&scans));
}

// Undoes the set-up in reverse: the client goes before the daemon it talks to, and the driver goes
// last.
void GNTWiFiPanesSystemTest::TearDownTestSuite() {
    client().reset();
    skeind_test::stopWarden();
    wifi().reset();
}

void GNTWiFiPanesSystemTest::SetUp() {
    ASSERT_TRUE(wifi()) << "no simulated driver";
    ASSERT_TRUE(client()) << skeind_test::skeindOutput();
    ASSERT_TRUE(skeind_test::waitForDevice(*client())) << skeind_test::skeindLog().substr(0, 6000);
    ASSERT_TRUE(g_managerReachedSkeind) << "the shell's manager never scanned through this suite's skeind";
    manager_ = &GNTWiFiManager::sharedInstance();
    ASSERT_TRUE(run([&] { return manager_->hasDevice(); })) << "the shell's manager has no device";
    manager_->setPowered(true);
    // TearDown asks the driver to drop the link but does not wait for it, so the manager may still
    // learn of the drop here.
    ASSERT_TRUE(run([&] { return !manager_->isAssociatedToNetwork(); })) << "still associated from before";
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.addObserver(this, GNTWiFiNetworkAssociationCompletedNotification, nullptr, [this](const gnd::GndNotification& n) {
        // A notification without user info or without an error code is stored as 1, so it cannot
        // pass for the 0 of a successful join.
        completions_.push_back(static_cast<int32_t>(n.userInfo ? n.userInfo->getInt(GNTWiFiManagerErrorKey).value_or(1) : 1));
    });
    center.addObserver(this, GNTNetworkViewControllerDidAdvanceToNextSceneNotification, nullptr,
                       [this](const gnd::GndNotification&) { ++advanced_; });
    center.addObserver(this, GNTNetworkViewControllerWillDismissFromDoneButtonNotification, nullptr,
                       [this](const gnd::GndNotification&) { ++done_; });
}

void GNTWiFiPanesSystemTest::TearDown() {
    // Goes first, so that nothing posted while the views close changes the counters.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    if (auto keyboard = tv::TVKeyboard::activeKeyboard())
        if (auto field = keyboard->textField()) field->resignFirstResponder();
    if (pane_ && pane_->otherNetworkWindow()) pane_->otherNetworkWindow()->dismissViewControllerAnimated(false);
    if (window_) window_->setHidden(true);
    // The condition never holds, so the loop turns for the full 50 ms and work queued by the
    // dismissal can run while the views still exist.
    run([] { return false; }, 50ms);
    pane_.reset();
    form_.reset();
    nav_.reset();
    window_.reset();
    // These two intervals are static and outlast the case, so values a case shortened must not
    // leak into the next.
    GNTAlternateNetworkViewController::setJoinRetryInterval(1s);
    GNTNetworkViewController::setWiFiTimeoutInterval(20s);
    setReachable(false);
    // Null when SetUp failed before taking the manager; GoogleTest still calls TearDown then.
    if (manager_) {
        manager_->stopWiFiNetworkScan();
        // The next case starts from no network.
        if (manager_->isAssociatedToNetwork()) tessel::wifidriver::control("drop en0");
    }
}

void GNTWiFiPanesSystemTest::setReachable(bool reachable) {
    auto writer = tessel::netstate::Session::create("gantry.test");
    // Without a session the store stays as it was and the case gets no failure from here.
    if (!writer) return;
    const std::string key = "State:/Network/Global/IPv4";
    if (reachable)
        (void)writer->setValue(key, tessel::prim::dict({{"PrimaryInterface", "en0"}}));
    else
        (void)writer->removeValue(key);
}

bool GNTWiFiPanesSystemTest::run(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return tessel::runloop::RunLoop::main().runUntil(condition, timeout);
}

void GNTWiFiPanesSystemTest::type(const std::string& text) {
    ASSERT_TRUE(run([] { return tv::TVKeyboard::activeKeyboard() != nullptr; }, 5s)) << "no field has the keyboard";
    // Each char goes in as a one-byte string, so the text should be ASCII. The active keyboard is
    // looked up again for every key, and a refused key ends the typing but not the calling case.
    for (char c : text) ASSERT_TRUE(tv::TVKeyboard::activeKeyboard()->typeText(std::string(1, c))) << c;
}

void GNTWiFiPanesSystemTest::showInWindow(const std::shared_ptr<tv::TVViewController>& root) {
    nav_ = tv::TVNavigationController::create(root);
    window_ = std::make_shared<tv::TVWindow>(tv::TVScreen::mainScreen().bounds());
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
    // Lays out at once, so a case can read frames without first turning the run loop.
    window_->layoutIfNeeded();
}

void GNTWiFiPanesSystemTest::writePicture(const std::string& name, const tv::TVView* view) {
    if (window_) window_->layoutIfNeeded();
    // With neither a view nor a window there is nothing to draw, and the assertion below fails.
    const tv::TVView* shown = view ? view : window_.get();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(tv::TVWriteViewTreePNG(*shown, "gantry/" + name + ".png"));
}

} // namespace gantry
