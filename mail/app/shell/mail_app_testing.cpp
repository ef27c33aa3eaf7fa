/*
 * Runs the app's scripted performance tests and records their start, finish, failure and sub-test
 * events in one shared list. A test name and its options come in through runTestOptions, which
 * stores them as the current test, turns the window if necessary and lets dispatch_ choose a
 * starter by fragments of the name. Starters bring the interface into a known state with delayed
 * blocks or short nested runs of the main run loop, install notification observers, then trigger
 * the action under test. The observers usually close the measurement, long after the entry call
 * has returned. Observers must therefore be in place before the action, and delays must grow from
 * step to step so that one step finds the previous one done.
 */
#include "mail/app/shell/mail_app_testing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/conversation/mf_mailbox_prediction_controller.h"
#include "mail/app/mailboxes/mailbox_picker_controller.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mailbox_filter_picker.h"
#include "mail/app/scenes/cards/mf_application_scene_controller.h"
#include "mail/app/shell/compose_navigation_controller.h"
#include "mail/app/shell/mail_app_controller.h"
#include "mail/app/shell/mail_navigation_controller.h"
#include "mail/app/shell/mail_split_view_controller.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_window_rotation.h"

namespace tessel::quillon {

namespace {

// The logger is a function-local static, so it is built on the first call and shared by the
// callers after that.
const log::Logger& logger() {
    static const log::Logger l("com.corvex.mail", "Performance");
    return l;
}

// Test names double as flags: callers look for fragments such as "WarmedUp", "NoKeyboard" or
// "Landscape" inside a longer name. The match is case-sensitive and may sit anywhere in the name.
bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Gives seconds since the clock's epoch as a double, so callers subtract two readings to get an
// elapsed time with its fraction.
double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void afterSeconds(double seconds, std::function<void()> block) {
    // A negative delay counts as zero, so the timer is due at once instead of in the past. The
    // block still runs from the main run loop and not inside this call.
    auto fire = runloop::Clock::now() +
                std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
    // The block is moved into the timer's own closure because the parameter is gone by the time
    // the timer fires.
    auto timer = runloop::Timer::create(fire, runloop::Duration::zero(),
                                        [block = std::move(block)](runloop::Timer&) { block(); });
    runloop::RunLoop::main().addTimer(timer, runloop::kCommonModes);
}

} // namespace

// A missing key gives nullopt, which callers can tell apart from a key that is present with an
// empty value.
std::optional<std::string> PerfrunTestOptions::value(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// Falls back when the key is absent and also when the text is no number or too large for long,
// since std::stol throws in both cases. Parsing stops at the first character that doesn't fit:
// "12px" gives 12, while "px" gives the fallback.
int32_t PerfrunTestOptions::intValue(const std::string& key, int32_t fallback) const {
    auto v = value(key);
    if (!v) return fallback;
    try {
        return static_cast<int32_t>(std::stol(*v));
    } catch (const std::exception&) {
        return fallback;
    }
}

// Derives the starting orientation from the name alone. "ShowComposeLandscape" and
// "RotateWithKeyboardFromLandscape" give 3; "ShowCompose", or options without a name, give 1.
// Elsewhere in this code 3 and 4 are handled as landscape.
int64_t PerfrunTestOptions::mf_testInterfaceOrientation() const {
    auto name = mf_testName();
    return name && contains(*name, "Landscape") ? 3 : 1;
}

// The downcast has no runtime check, so this object must really be the MailAppController that
// derives from it; calling this on a bare MailAppTesting would be undefined behaviour.
MailAppController& MailAppTesting::app() { return static_cast<MailAppController&>(*this); }

bool MailAppTesting::isTablet() const {
    return tv::TVScreen::mainScreen().idiom() == tv::TVUserInterfaceIdiom::Pad;
}

// These names are matched as fragments by runTestOptions, so a longer name that contains one of
// them is recognised too. A new test needs both an entry here and a rule in dispatch_: without the
// entry it goes to the default runner, without the rule it is accepted but nothing starts.
const std::vector<std::string>& MailAppTesting::allTestsName() {
    static const std::vector<std::string> names = {
        "ShowCompose", "ShowComposeLandscape", "ShowComposeForFirstTime", "ShowComposeForFirstTimeLandscape",
        "ShowEmptyCompose", "ShowEmptyComposeLandscape", "ShowEmptyComposeAnimation",
        "ShowEmptyComposeAnimationLandscape", "DismissCompose", "DismissComposeLandscape", "ComposeToPseudoContact",
        "ShowDismissCompose", "ShowDismissReply", "ShowDismissReplyWarmedUp", "ShowDismissReplyNoKeyboard",
        "ShowDismissReplyWarmedUpNoKeyboard", "ShowDismissReplyLandscape", "ShowDismissReplyWarmedUpLandscape",
        "ShowDismissReplyNoKeyboardLandscape", "ShowDismissReplyWarmedUpNoKeyboardLandscape",
        "RotateWithKeyboardFromPortrait", "RotateWithKeyboardFromLandscape", "ScrollMessageList",
        "ScrollPseudoContacts", "ScrollMessageListFullScreen", "ScrollMessageListLandscape",
        "ScrollMessageListFullScreenLandscape", "ScrollMessagesInEditMode", "ScrollMessagesInEditModeLandscape",
        "ScrollMessagesInEditModeWithSelection", "ScrollMessagesInEditModeWithSelectionLandscape", "ExitEditMode",
        "ExitEditModeLandscape", "SingleMessageTransfer", "SingleMessageTransferLandscape",
        "MultipleMessageTransfer", "MultipleMessageTransferLandscape", "MessageDelete", "MessageDeleteLandscape",
        "MessageIteration", "MailboxFilterEnable", "MailboxFilterDisable", "MailboxFilterPickerEnable",
        "MailboxFilterPickerEnableLandscape", "MailboxFilterPickerDisable", "MailboxFilterPickerDisableLandscape",
        "SelectConversation", "SelectConversationLandscape", "ScrollConversationView",
        "ScrollConversationViewLandscape", "LoadAllMessagesInConversation",
        "LoadAllMessagesInConversationLandscape", "SelectSingleMessage", "ConversationViewRotationFromPortrait",
        "ConversationViewRotationFromLandscape", "MailboxPrediction", "MailboxPredictionLandscape",
        "ScrollMailboxList", "ScrollMailboxListLandscape", "MessageListSwipeAction",
    };
    return names;
}

// --- Running and dispatching ---------------------------------------------------

bool MailAppTesting::runTestOptions(const std::string& name, const PerfrunTestOptions& options) {
    // The current test is stored before the name is checked, so it is also set while
    // defaultRunTest handles an unknown name. The finish and failure calls clear it again.
    currentTestName_ = name;
    currentOptions_ = options;
    desiredMailboxName_ = options.mf_mailboxName();
    const auto& names = allTestsName();
    // The test is whether the requested name contains a listed one, not the reverse.
    // "ScrollMessageListExtra" is known because it contains "ScrollMessageList"; "ScrollMessage"
    // is not known.
    bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return contains(name, n.c_str()); });
    // An unknown name goes to the default runner if one is set, and the caller gets its answer.
    // With no runner the result is false and nothing has been started.
    if (!known) return defaultRunTest ? defaultRunTest(name, options) : false;
    waitForUIToSettleDown();
    int64_t orientation = options.mf_testInterfaceOrientation();
    // The starter runs from the rotation's completion, which is posted to the main queue. Name and
    // options are captured by value because the parameters are references that may be gone by
    // then. testOrientation_ has to be set before dispatch_, since several starters read it to
    // choose their steps.
    rotateIfNeededCompletion(orientation, [this, name, options, orientation] {
        testOrientation_ = orientation;
        dispatch_(name, options);
    });
    // True means the test was accepted. Its outcome shows up later as a finished or failed event.
    return true;
}

void MailAppTesting::runAllTests() {
    for (const auto& name : allTestsName()) runTestOptions(name, {});
}

// Runs the starter at once on a tablet and reports the test as failed on other devices. The
// starter is called before this returns, which dispatch_ relies on when it passes closures that
// hold references to its own arguments.
void MailAppTesting::gateTablet_(const std::string& name, Block start) {
    if (!isTablet()) {
        failedTest(name);
        return;
    }
    start();
}

void MailAppTesting::dispatch_(const std::string& name, const PerfrunTestOptions& options) {
    // This helper holds a reference to the name. Copying it into the closures below is fine as
    // long as gateTablet_ calls them synchronously; a deferred call could read a name that no
    // longer exists.
    auto has = [&](const char* s) { return contains(name, s); };
    // The first matching rule wins, so a rule for a longer name must stand before a rule whose
    // fragment that name contains. This one takes the FullScreen and Landscape variants as well.
    // "ScrollMessagesInEditMode" does not match it, because the text differs after
    // "ScrollMessage".
    if (has("ScrollMessageList")) return startScrollMessageListTestWithOptions(name, options);
    if (has("ScrollMessagesInEditMode"))
        return gateTablet_(name, [=, this] {
            if (has("WithSelection")) startScrollMessagesInEditModeWithSelectionTest(options);
            else startScrollMessagesInEditModeTest(options);
        });
    if (has("ShowDismissReply")) return startShowDismissReplyTest(options);
    // This must come before the "DismissCompose" rule, whose fragment is part of this name. The
    // comparison is exact, so a name such as "ShowDismissComposeLandscape" passes by here and is
    // taken by that later rule.
    if (name == "ShowDismissCompose") return gateTablet_(name, [=, this] { startShowDismissComposeTest(options); });
    if (has("ShowPhotoPicker")) return startPhotoPickerTest(options);
    if (has("ShowCompose")) return startShowComposeTest(options);
    if (has("ShowEmptyCompose")) return startShowEmptyComposeTest(options);
    if (has("ScrollPseudoContacts")) return startScrollPseudoContactTest(options);
    if (has("ComposeToPseudoContact")) return startComposeToPseudoContactTest(options);
    if (has("DismissCompose")) return startDismissComposeTest(options);
    if (has("RotateWithKeyboard")) return startRotationTest(options);
    if (has("ExitEditMode")) return gateTablet_(name, [=, this] { startExitEditModeTest(options); });
    // One starter serves both transfer tests, and "Multiple" in the name selects three messages
    // instead of one.
    if (has("MessageTransfer"))
        return gateTablet_(name, [=, this] { startMessageTransferTestMultiSelect(options, has("Multiple")); });
    if (has("MessageDelete")) return gateTablet_(name, [=, this] { startMessageDeleteTest(options); });
    if (name == "MessageIteration") return gateTablet_(name, [=, this] { startMessageIterationTest(options); });
    // The rules for the filter and for its picker cannot take each other's names: in
    // "MailboxFilterPickerEnable" the word "Picker" separates the parts that "MailboxFilterEnable"
    // needs side by side.
    if (has("MailboxFilterEnable")) return startMailboxFilterEnableTestWithOptions(options);
    if (has("MailboxFilterDisable")) return startMailboxFilterDisableTestWithOptions(options);
    if (has("MailboxFilterPickerEnable")) return startMailboxFilterPickerEnableTestWithOptions(options);
    if (has("MailboxFilterPickerDisable")) return startMailboxFilterPickerDisableTestWithOptions(options);
    // Two kinds of names share this starter, which looks at the name again to decide whether it
    // wants a single message or a conversation.
    if (has("SelectConversation") || has("SelectSingleMessage")) return startConversationSelectionTestWithOptions(options);
    if (has("ScrollConversationView")) return startConversationScrollTestWithOptions(options);
    if (has("LoadAllMessagesInConversation")) return startConversationLoadAllMessagesTestWithOptions(options);
    if (has("MailboxPrediction")) return startMailboxPredictionTestWithOptions(options);
    if (has("ScrollMailboxList")) return startScrollMailboxListTestWithOptions(options);
    if (has("MessageListSwipeAction")) return startMessageListSwipeActionTestWithOptions(options);
    if (has("ConversationViewRotation")) return startConversationViewRotationTestWithOptions(options);
    // A recognised name that no rule takes starts nothing.
}

// --- Testing calls -------------------------------------------------------------

void MailAppTesting::record_(MFTestingEvent event) { events_.push_back(std::move(event)); }

// Marks that no test is running. Observers that can fire after their test compare against
// currentTestName_, so every finish or failure has to pass through here.
void MailAppTesting::clearCurrentTest_() {
    currentTestName_.reset();
    currentOptions_ = {};
    desiredMailboxName_.reset();
}

// Records the start but does not touch the current test, which runTestOptions has set already.
// Starters call it as late as they can, so that preparation stays out of the measurement.
void MailAppTesting::startedTest(const std::string& name) {
    logger().info("#Performance started test %{public}s", name);
    // The event's values are, in order, the kind, the test, the sub-test, the failure text and the
    // extra results. Those that don't apply to a kind stay empty.
    record_({MFTestingEvent::Kind::Started, name, {}, {}, {}});
}

// The same as finishing with a teardown block, but with none to run.
void MailAppTesting::finishedTestExtraResults(const std::string& name, const MFTestExtraResults& extra) {
    finishedTestExtraResultsWithTeardownBlock(name, extra, nullptr);
}

// Closes the current test, records the result and then posts the teardown to the main queue. The
// cleanup, such as dismissing a compose card, is thus neither part of the measured time nor run
// inside the notification callback that finished the test.
void MailAppTesting::finishedTestExtraResultsWithTeardownBlock(const std::string& name, const MFTestExtraResults& extra,
                                                               Block teardown) {
    clearCurrentTest_();
    logger().info("#Performance finished test %{public}s", name);
    record_({MFTestingEvent::Kind::Finished, name, {}, {}, extra});
    // The teardown runs once the measurement is closed.
    if (teardown) onMain_(std::move(teardown));
}

// Ends the current test like a finish does, but takes no teardown: whatever the starter has
// already put on screen or scheduled stays as it is.
void MailAppTesting::failedTestWithFailure(const std::string& name, const std::string& failure) {
    clearCurrentTest_();
    logger().info("#Performance failed test %{public}s: %{public}s", name, failure);
    record_({MFTestingEvent::Kind::Failed, name, {}, failure, {}});
}

// The sub-test comes first in the arguments and the test second, while the recorded event holds
// them the other way round. Both are strings, so the compiler won't notice a swap.
void MailAppTesting::startedSubTestForTest(const std::string& subTest, const std::string& test) {
    logger().info("#Performance started sub-test %{public}s of %{public}s", subTest, test);
    record_({MFTestingEvent::Kind::SubTestStarted, test, subTest, {}, {}});
}

void MailAppTesting::finishedSubTestForTest(const std::string& subTest, const std::string& test) {
    logger().info("#Performance finished sub-test %{public}s of %{public}s", subTest, test);
    record_({MFTestingEvent::Kind::SubTestFinished, test, subTest, {}, {}});
}

// Turns the window only if its shape disagrees with the wanted orientation. A window of 390 by 844
// with orientation 3 is portrait while landscape is wanted, so it is rotated to 844 by 390. With
// orientation 1 it is left alone. A square window counts as portrait.
void MailAppTesting::rotateIfNeededCompletion(int64_t orientation, Block completion) {
    auto window = app().window;
    if (window) {
        auto size = window->bounds().size;
        bool landscapeNow = size.width > size.height;
        bool wantLandscape = orientation == 3 || orientation == 4;
        if (landscapeNow != wantLandscape) tv::TVWindowRotateToSize(*window, tv::TVSize{size.height, size.width});
    }
    // The completion is posted even if there is no window or nothing had to turn, so callers can
    // rely on it for their next step. It goes through the main queue and never runs inside this
    // call.
    if (completion) onMain_(std::move(completion));
}

// Posts the block to the main queue. A caller that posts a block here and then triggers an action
// gets the block ahead of work which that action queues there afterwards.
void MailAppTesting::installCACommitCompletionBlock(Block block) { onMain_(std::move(block)); }

// These blocks usually capture this object and may still be pending when it is destroyed, which is
// why they go through whileAlive_ here and in onMain_.
void MailAppTesting::after_(double seconds, Block block) { afterSeconds(seconds, whileAlive_(std::move(block))); }

void MailAppTesting::onMain_(Block block) { dispatch::Queue::main()->async(whileAlive_(std::move(block))); }

// Scrolls down and back up in steps of delta, all within this call, so start and finish enclose
// the whole movement. With delta 100 and length 250 the offsets are 0, 100, 200 and then 250, 150,
// 50. The way back starts at the full length, so it ends at 0 only if length is a multiple of
// delta.
void MailAppTesting::performScrollTest(const std::shared_ptr<tv::TVScrollView>& scrollView, const std::string& name,
                                       int32_t iterations, int32_t delta, int32_t length) {
    startedTest(name);
    // A delta of zero or less would keep the loops below from ending. In that case, or without a
    // view, no scrolling happens but the start and finish are still recorded.
    if (scrollView && delta > 0) {
        // Iteration counts below one are raised to one, so a valid view is scrolled at least once.
        for (int32_t i = 0; i < std::max(1, iterations); ++i) {
            for (int32_t y = 0; y <= length; y += delta) scrollView->setContentOffset(tv::TVPoint{0, double(y)});
            for (int32_t y = length; y >= 0; y -= delta) scrollView->setContentOffset(tv::TVPoint{0, double(y)});
        }
    }
    finishedTest(name);
}

// The animation name is used for the log line. The end is recorded by a block on the main queue,
// after work that was queued there earlier.
void MailAppTesting::runTestForAnimation(const std::string& name, const std::string& animation) {
    startedTest(name);
    installCACommitCompletionBlock([this, name, animation] {
        logger().info("#Performance animation %{public}s done", animation);
        finishedTest(name);
    });
}

void MailAppTesting::
    runTestForKeyboardRotationWithNameFromOrientationWithShowKeyboardBlockWithExtraResultsBlockWithCleanupBlock(
        const std::string& name, int64_t orientation, Block showKeyboard, std::function<MFTestExtraResults()> extra,
        Block cleanup) {
    // Works in two rotations. The first brings the window to the starting orientation and is not
    // measured; the keyboard is then shown and the test started; the second turns the window the
    // other way and its completion finishes the test. Everything is captured by value because the
    // blocks run after this call has returned.
    rotateIfNeededCompletion(orientation, [this, name, orientation, showKeyboard, extra, cleanup] {
        if (showKeyboard) showKeyboard();
        startedTest(name);
        // The opposite orientation is 1 for 3 or 4, and 3 for other values. A test that begins at
        // 1 is measured while turning to 3.
        int64_t other = (orientation == 3 || orientation == 4) ? 1 : 3;
        rotateIfNeededCompletion(other, [this, name, extra, cleanup] {
            // The extra results are fetched only now, so they can include figures gathered during
            // the rotation.
            finishedTestExtraResultsWithTeardownBlock(name, extra ? extra() : MFTestExtraResults{}, cleanup);
        });
    });
}

// --- Harness operations ----------------------------------------------------------

void MailAppTesting::reportPerfrunTimings(const std::map<std::string, double>& timings) {
    // The map is created by the first report, so an empty optional means nothing has been
    // reported. Values under the same name add up: 0.2 followed by 0.3 gives 0.5. The message
    // iteration test reads the sums and resets them when it finishes.
    if (!accumulatedTimings_) accumulatedTimings_.emplace();
    for (const auto& [name, value] : timings) (*accumulatedTimings_)[name] += value;
}

// On a tablet, gives the main run loop two scaled seconds if the message list is not yet in the
// master navigation stack. Other devices, and tablets that show the list already, go on without
// waiting.
void MailAppTesting::waitForUIToSettleDown() {
    if (!isTablet()) return;
    auto nav = app().masterNavigationController;
    if (nav && getControllerOfTypeFromNavigationController("MailboxContentViewController", nav.get())) return;
    _waitForTimeInterval(2.0);
}

// A desired name that matches no mailbox leaves the selection unchanged; the switch to the inbox
// happens only if no name was asked for.
void MailAppTesting::switchToDesiredMailbox() {
    if (desiredMailboxName_) {
        if (auto mailbox = getMailboxWithName(*desiredMailboxName_))
            if (auto list = getMailboxListViewControllerMail()) list->setSelectedMailbox(mailbox);
    } else {
        switchToInbox();
    }
    // Lets the mailbox change take effect before a message is selected below. On a tablet the
    // first message is then opened, except for DismissCompose tests.
    _waitForTimeInterval(1.0);
    if (isTablet() && !(currentTestName_ && contains(*currentTestName_, "DismissCompose")))
        if (auto list = getMailboxContentViewController()) list->selectMessageAtIndex(0);
}

// Selects the first mailbox whose type is 7 and then stops looking, whether or not there was a
// list controller to select it in. Without an account or a change manager nothing happens.
void MailAppTesting::switchToInbox() {
    auto account = getAccount();
    auto manager = MailChangeManager::sharedChangeManager();
    if (!account || !manager) return;
    for (const auto& mailbox :
         manager->allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(account, false, nullptr, nullptr)) {
        if (mailbox && mailbox->type() == 7) {
            if (auto list = getMailboxListViewControllerMail()) list->setSelectedMailbox(mailbox);
            return;
        }
    }
}

// Tests work on the first account offered for selection. Null means there is none, and callers
// have to check for it.
mail::MailAccountRef MailAppTesting::getAccount() {
    auto accounts = app().accountsToSelect();
    if (!accounts || accounts->empty()) return nullptr;
    return *accounts->begin();
}

// Returns the first match counting from the bottom of the stack. The class name is compared
// exactly first; for the three kinds named below a type check follows, so an instance of a
// subclass is found too. Any other class name is found by exact match only.
tv::TVViewControllerPtr MailAppTesting::getControllerOfTypeFromNavigationController(const std::string& className,
                                                                                   tv::TVNavigationController* nav) {
    if (!nav) return nullptr;
    for (const auto& vc : nav->viewControllers()) {
        if (!vc) continue;
        if (vc->className() == className) return vc;
        // Subclasses answer their own class name; check the kinds we know.
        if (className == "MailboxListViewControllerMail" && std::dynamic_pointer_cast<MailboxListViewControllerMail>(vc))
            return vc;
        if (className == "MailboxContentViewController" && std::dynamic_pointer_cast<MailboxContentViewController>(vc))
            return vc;
        if (className == "MailboxPickerController" && std::dynamic_pointer_cast<MailboxPickerController>(vc))
            return vc;
    }
    return nullptr;
}

// Searches the master navigation stack only. The typed getters below build on this, so a
// controller in the detail column is not found by them.
tv::TVViewControllerPtr MailAppTesting::getControllerOfType(const std::string& className) {
    return getControllerOfTypeFromNavigationController(className, app().masterNavigationController.get());
}

// Casting a null result gives null again, so "not found" and "wrong type" look the same to callers
// of the typed getters.
std::shared_ptr<MailboxListViewControllerMail> MailAppTesting::getMailboxListViewControllerMail() {
    return std::dynamic_pointer_cast<MailboxListViewControllerMail>(getControllerOfType("MailboxListViewControllerMail"));
}

std::shared_ptr<MailboxContentViewController> MailAppTesting::getMailboxContentViewController() {
    return std::dynamic_pointer_cast<MailboxContentViewController>(getControllerOfType("MailboxContentViewController"));
}

std::shared_ptr<MailboxPickerController> MailAppTesting::getMailboxPickerController() {
    return std::dynamic_pointer_cast<MailboxPickerController>(getControllerOfType("MailboxPickerController"));
}

// The detail column is asked first and its bottommost conversation view is used. If there is no
// such column or no such view, the message list's own conversation view is the fallback, so the
// tests work in either layout.
std::shared_ptr<MFConversationViewController> MailAppTesting::getConversationViewController() {
    auto detail = app().detailNavigationController;
    if (detail)
        if (auto c = std::dynamic_pointer_cast<MFConversationViewController>(detail->bottomMostConversationViewController()))
            return c;
    // Without a detail column the list keeps its conversation view.
    if (auto list = getMailboxContentViewController()) return list->conversationViewController();
    return nullptr;
}

// The name must match exactly, and the first match in the manager's order is returned. Two
// mailboxes with the same name can't be told apart here.
mail::MFMailboxUidRef MailAppTesting::getMailboxWithName(const std::string& name) {
    auto account = getAccount();
    auto manager = MailChangeManager::sharedChangeManager();
    if (!account || !manager) return nullptr;
    for (const auto& mailbox :
         manager->allMailboxUidsSortedWithSpecialsAtTopForAccountIncludingLocalsClientOutbox(account, false, nullptr, nullptr))
        if (mailbox && mailbox->name() == name) return mailbox;
    return nullptr;
}

// Runs the main run loop instead of sleeping, so timers set by after_ can fire during the wait and
// the interface can catch up. The condition is constantly false, so the time limit ends the wait.
// With plainDelayScale at 0.5, a wait of 2 seconds lasts 1000 milliseconds.
void MailAppTesting::_waitForTimeInterval(double seconds) {
    runloop::RunLoop::main().runUntil(
        [] { return false; },
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds * plainDelayScale)));
}

// Removes the observers still listed. One-shot observers that have fired took themselves out of
// the map before.
MailAppTesting::~MailAppTesting() {
    for (const auto& [key, token] : observations_) gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
}

void MailAppTesting::installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
    const std::string& name, bool once, NotificationBlock block) {
    // The callback needs a handle to its own registration, but the token doesn't exist until the
    // observer has been added. It therefore captures a key chosen beforehand and looks the token
    // up in the map when it fires.
    uint64_t key = ++nextObservation_;
    auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        name, nullptr, dispatch::Queue::main(), whileAlive_([this, key, once, block](const gnd::GndNotification& note) {
            auto it = observations_.find(key);
            // A callback whose key has been removed does nothing. This keeps a one-shot observer
            // from running twice if a second notification was already on its way.
            if (it == observations_.end()) return;
            if (once) {
                // A one-shot observer is unregistered before its block runs, so the block may
                // cause the same notification again or install a new observer for it without being
                // called a second time. The filter disable test depends on this.
                gnd::GndNotificationCenter::defaultCenter().removeObserver(it->second);
                observations_.erase(it);
            }
            block(note);
        }));
    // The entry stays until a one-shot observer fires or this object is destroyed. The end of a
    // test does not remove it, so an observer that is not one-shot has to check for itself whether
    // its test is still running.
    observations_[key] = token;
}

// Looks the active card up when the posted block runs, not when the call is made. If the active
// controller is no compose card by then, nothing is dismissed. The dismissal is not animated, so
// it is over quickly as a teardown.
void MailAppTesting::dismissReply() {
    onMain_([this] {
        auto scene = app().sceneController;
        if (!scene) return;
        if (auto card = std::dynamic_pointer_cast<ComposeNavigationController>(scene->activeViewController()))
            if (auto compose = card->_mailComposeController()) app()._dismissComposeViewControllerAnimated(*compose, false);
    });
}

// For delays that wait on animations: they stretch with the drag coefficient, so with a
// coefficient of 10 a delay of 2 becomes 20 seconds. Waits that don't depend on animations use
// plainDelayScale instead.
void MailAppTesting::mf_afterUIDelay(double seconds, Block block) {
    after_(seconds * animationDragCoefficient, std::move(block));
}

// The distance is the content height plus one view height, capped by the options. Content of 5000
// in a view of 800 gives 5800, and with a maximum of 3000 the result is 3000.
int64_t MailAppTesting::desiredScrollLength(const tv::TVScrollView& scrollView, const PerfrunTestOptions& options) {
    double length = scrollView.contentSize().height + scrollView.bounds().size.height;
    return static_cast<int64_t>(std::min<double>(length, options.mf_maxScrollLength()));
}

// --- Compose tests -----------------------------------------------------------------

std::shared_ptr<MailboxContentViewController> MailAppTesting::_prepareForComposeView(const std::string& name) {
    // Leaves edit mode now and schedules the dismissal of anything modal for two UI seconds later.
    // Callers begin their own work at four, after that dismissal. Null means the failure has been
    // reported and the caller should simply return.
    auto list = getMailboxContentViewController();
    if (!list) {
        failedTest(name);
        return nullptr;
    }
    list->cancelEditModeAnimated(false);
    mf_afterUIDelay(2, [this] { app().dismissAnyModalViewControllerOrPopoverAnimated(false); });
    return list;
}

// Shows nothing if no context can be built from the placeholder URL. Tests that end on a keyboard
// notification pass true for keyboardImmediately, since they would otherwise have nothing to wait
// for.
void MailAppTesting::showPlaceholderCompose_(bool animated, bool keyboardImmediately) {
    auto context = compose::MFMailCompositionContext::initWithURL(kMFPerfTestPlaceholderMailtoURL);
    if (!context) return;
    context->setShowKeyboardImmediately(keyboardImmediately);
    app().showComposeWithContextAnimatedInitialTitleCompletionBlock(context, animated, std::nullopt, nullptr);
}

void MailAppTesting::_reallyStartShowComposeTest(const std::string& name, bool emptyCompose) {
    // Both observers go in before the compose view is requested, so that neither notification can
    // be missed. The view's appearance ends the sub-test, and the keyboard's appearance ends the
    // whole test and queues the dismissal.
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        kMFMailComposeViewDidShow, true,
        [this, name](const gnd::GndNotification&) { finishedSubTestForTest(kComposeViewAnimationStartSubTest, name); });
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        kTVKeyboardDidShowNotification, true, [this, name](const gnd::GndNotification&) {
            finishedTestExtraResultsWithTeardownBlock(name, {}, [this] { dismissReply(); });
        });
    startedTest(name);
    startedSubTestForTest(kComposeViewAnimationStartSubTest, name);
    // The empty variant goes through the compose button's handler; the other opens a message
    // prefilled from the placeholder URL.
    if (emptyCompose) app().composeButtonClicked(nullptr);
    else showPlaceholderCompose_(true, true);
}

void MailAppTesting::startShowComposeTest(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    if (!_prepareForComposeView(name)) return;
    // The delays nest. The preparation dismisses modals at 2, this block runs at 4, a second
    // dismissal follows at 6 and the measured part starts at 8, in UI seconds from the first call.
    mf_afterUIDelay(4, [this, name] {
        mf_afterUIDelay(2, [this] { app().dismissAnyModalViewControllerOrPopoverAnimated(false); });
        mf_afterUIDelay(4, [this, name] { _reallyStartShowComposeTest(name, false); });
    });
}

void MailAppTesting::startShowEmptyComposeTest(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    if (!_prepareForComposeView(name)) return;
    // The Animation variants report no sub-test and start their measurement through the main
    // queue, so they have their own method.
    if (contains(name, "Animation"))
        mf_afterUIDelay(4, [this, name] { _reallyStartShowEmptyComposeAnimationTest(name); });
    else
        mf_afterUIDelay(4, [this, name] { _reallyStartShowComposeTest(name, true); });
}

void MailAppTesting::_reallyStartShowEmptyComposeAnimationTest(const std::string& name) {
    // The start is queued before the button handler is called, so it is recorded after the handler
    // has returned and ahead of blocks that the handler puts on the main queue.
    installCACommitCompletionBlock([this, name] { startedTest(name); });
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        kTVKeyboardDidShowNotification, true, [this, name](const gnd::GndNotification&) {
            finishedTestExtraResultsWithTeardownBlock(name, {}, [this] { dismissReply(); });
        });
    app().composeButtonClicked(nullptr);
}

void MailAppTesting::startDismissComposeTest(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    mf_afterUIDelay(3, [this, name] {
        // If a compose window is already open it is used as it is. Otherwise one is opened first,
        // and for that the message list must exist.
        if (!app().isComposeWindowActive()) {
            auto list = getMailboxContentViewController();
            if (!list) {
                failedTest(name);
                return;
            }
            list->cancelEditModeAnimated(false);
            // The keyboard is requested here because the dismissal test ends when the keyboard has
            // hidden.
            mf_afterUIDelay(2, [this] { showPlaceholderCompose_(false, true); });
        }
        // Counted from this block, which itself runs at 3: a missing compose view opens at 5 and
        // the dismissal follows at 7, leaving two UI seconds for the view and keyboard to appear.
        mf_afterUIDelay(4, [this, name] { _reallyStartDismissComposeTest(name); });
    });
}

void MailAppTesting::_reallyStartDismissComposeTest(const std::string& name) {
    auto scene = app().sceneController;
    // The card is looked up again here because some seconds have passed since it was opened. A
    // scene without an active compose card is reported as a failure before any observer is
    // installed.
    auto card = scene ? std::dynamic_pointer_cast<ComposeNavigationController>(scene->activeViewController()) : nullptr;
    if (!card || !card->_mailComposeController()) {
        failedTestWithFailure(name, "Unable to get the active ViewController");
        return;
    }
    installCACommitCompletionBlock([this, name] { startedTest(name); });
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        kTVKeyboardDidHideNotification, true, [this, name](const gnd::GndNotification&) { finishedTest(name); });
    // The dismissal is animated, unlike the one in dismissReply, because here it is what gets
    // measured.
    app()._dismissComposeViewControllerAnimated(*card->_mailComposeController(), true);
}

void MailAppTesting::startShowDismissComposeTest(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    // The counter is shared between test kinds and set anew by each test that uses it. Here it
    // counts dismissals, not single transitions.
    remainingIterations_ = options.mf_iterations();
    startedTest(name);
    app().dismissAnyModalViewControllerOrPopoverAnimated(false);
    after_(2 * plainDelayScale, [this, name] { _performNextShowDismissComposeTransitionForTest(name); });
}

// One step per call: dismiss if a compose window is active, otherwise show one, then schedule the
// next step. With 2 iterations and no window at first, the steps are show, dismiss (1 left), show,
// dismiss (0 left), and the test finishes within that fourth step.
void MailAppTesting::_performNextShowDismissComposeTransitionForTest(const std::string& name) {
    if (app().isComposeWindowActive()) {
        app().dismissAnyModalViewControllerOrPopoverAnimated(true);
        --remainingIterations_;
    } else {
        // Shown without the keyboard, so the test covers the card's own transitions.
        showPlaceholderCompose_(true, false);
    }
    if (remainingIterations_ < 1) {
        finishedTest(name);
        return;
    }
    after_(1 * plainDelayScale, [this, name] { _performNextShowDismissComposeTransitionForTest(name); });
}

void MailAppTesting::startComposeToPseudoContactTest(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    // If the preparation fails it has already reported that, so the explanation below is given
    // only when the message list was there.
    if (!_prepareForComposeView(name)) return;
    // The compose sheet has no recipient search whose results could be sorted.
    failedTestWithFailure(name, "The compose sheet has no recipient search results to measure");
}

void MailAppTesting::startScrollPseudoContactTest(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    if (!_prepareForComposeView(name)) return;
    failedTestWithFailure(name, "The compose sheet has no recipient search results to scroll");
}

void MailAppTesting::startShowDismissReplyTest(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    auto list = getMailboxContentViewController();
    if (!list) {
        failedTestWithFailure(name, "Could not get MailboxContentViewController");
        return;
    }
    // The reply test answers the message shown in the conversation view, so one has to be selected
    // well before the measured part begins.
    list->selectMessageAtIndex(0);
    list->cancelEditModeAnimated(false);
    app().dismissAnyModalViewControllerOrPopoverAnimated(false);
    // Leaves room for two animation seconds plus five fixed ones: a coefficient of 1 gives 7, and
    // 10 gives 25. The result is then scaled by plainDelayScale like other plain delays.
    double d = 2 * animationDragCoefficient + 5;
    if (contains(name, "WarmedUp")) {
        // Runs the reply once to warm things up, then measures it. At a delay of 7 the first run
        // starts at 7 and the second at 14. The suffix keeps the first run's events apart from the
        // real ones, and because it is appended, fragments such as "NoKeyboard" still apply to
        // both runs.
        after_(d * plainDelayScale, [this, name] { _reallyStartShowReplyTest(name + "IgnoreMe"); });
        after_(2 * d * plainDelayScale, [this, name] { _reallyStartShowReplyTest(name); });
    } else {
        after_(d * plainDelayScale, [this, name] { _reallyStartShowReplyTest(name); });
    }
}

void MailAppTesting::_reallyStartShowReplyTest(const std::string& name) {
    // Both the conversation view and a message to reply to must be there. They are checked before
    // the observers are installed, so a failed run leaves none behind.
    auto conversation = getConversationViewController();
    if (!conversation) {
        failedTestWithFailure(name, "Could not get the conversationViewController");
        return;
    }
    if (!conversation->targetMessageForBarButtonTriage()) {
        failedTestWithFailure(name, "Could not get message from the conversation view controller");
        return;
    }
    const double start = now();
    // With "NoKeyboard" in the name, the compose view's appearance is enough to finish the test;
    // without it, the test goes on until the keyboard has shown.
    const bool noKeyboard = contains(name, "NoKeyboard");
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        kMFMailComposeViewDidShow, true, [this, name, start, noKeyboard](const gnd::GndNotification&) {
            finishedSubTestForTest(kComposeViewAnimationStartSubTest, name);
            logger().info("#Performance Finished kComposeViewAnimationStartSubTest %@ : %fs", name, now() - start);
            if (noKeyboard) finishedTestExtraResultsWithTeardownBlock(name, {}, [this] { dismissReply(); });
        });
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        kTVKeyboardDidShowNotification, true, [this, name](const gnd::GndNotification&) {
            finishedTestExtraResultsWithTeardownBlock(name, {}, [this] { dismissReply(); });
        });
    startedTest(name);
    startedSubTestForTest(kComposeViewAnimationStartSubTest, name);
    // The reply is triggered last, when the observers and the recorded start are in place.
    conversation->_testReplyForSelectedMessage();
}

void MailAppTesting::startRotationTest(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    auto list = getMailboxContentViewController();
    if (!list) {
        failedTest(name);
        return;
    }
    list->cancelEditModeAnimated(false);
    mf_afterUIDelay(2, [this] { app().dismissAnyModalViewControllerOrPopoverAnimated(false); });
    // Waits until the dismissal scheduled at 2 is over. The compose view is opened by the keyboard
    // block, after the window has its starting orientation and before the start is recorded.
    mf_afterUIDelay(4, [this, name] {
        runTestForKeyboardRotationWithNameFromOrientationWithShowKeyboardBlockWithExtraResultsBlockWithCleanupBlock(
            name, testOrientation_, [this] { showPlaceholderCompose_(true, true); }, nullptr,
            [this] { app().dismissAnyModalViewControllerOrPopoverAnimated(false); });
    });
}

void MailAppTesting::startPhotoPickerTest(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    if (!_prepareForComposeView(name)) return;
    failedTestWithFailure(name, "The compose sheet has no photo picker");
}

// --- List, conversation and mailbox tests ------------------------------------------

std::shared_ptr<MailboxContentViewController> MailAppTesting::_prepareForScrollMessagesTestInEditMode(
    const PerfrunTestOptions& options, bool editMode) {
    // Schedules the preparation in UI seconds: select the first message at 2, dismiss modals at 4,
    // show the message list at 6 and enter edit mode at 8. Callers start measuring at 12. A change
    // to these steps has to keep both their order and that margin.
    auto list = getMailboxContentViewController();
    if (!isTablet() || !list) {
        failedTest(options.mf_testName().value_or(""));
        return nullptr;
    }
    list->cancelEditModeAnimated(false);
    mf_afterUIDelay(2, [list] { list->selectMessageAtIndex(0); });
    mf_afterUIDelay(4, [this] { app().dismissAnyModalViewControllerOrPopoverAnimated(false); });
    // Done only for orientations 1 and 2, where the list column is brought into view before it is
    // scrolled. In the other orientations this step is left out.
    if (testOrientation_ == 1 || testOrientation_ == 2) mf_afterUIDelay(6, [this] { _showMessageListView(true); });
    if (editMode) mf_afterUIDelay(8, [list] { list->editButtonClicked(); });
    return list;
}

// Follows the same schedule as the preparation for message scrolling, but at 8 it pops the master
// stack back to the mailbox picker. Null means the device is no tablet or a controller is missing,
// and the failure has been reported.
std::shared_ptr<MailboxPickerController> MailAppTesting::_prepareForScrollMailboxesTest(const PerfrunTestOptions& options) {
    auto list = getMailboxContentViewController();
    auto picker = app().mailboxPickerController;
    if (!isTablet() || !list || !picker) {
        failedTest(options.mf_testName().value_or(""));
        return nullptr;
    }
    list->cancelEditModeAnimated(false);
    mf_afterUIDelay(2, [list] { list->selectMessageAtIndex(0); });
    mf_afterUIDelay(4, [this] { app().dismissAnyModalViewControllerOrPopoverAnimated(false); });
    if (testOrientation_ == 1 || testOrientation_ == 2) mf_afterUIDelay(6, [this] { _showMessageListView(true); });
    mf_afterUIDelay(8, [this, picker] {
        if (auto nav = app().masterNavigationController) nav->popToViewControllerAnimated(picker, true);
    });
    return picker;
}

// The completion runs in either case: inside this call if there is no split view, otherwise after
// the list column has been shown. The flag that the split view passes is ignored.
void MailAppTesting::_showMessageListView(bool animated, Block completion) {
    auto split = app().mailSplitViewController;
    if (!split) {
        if (completion) completion();
        return;
    }
    split->setPrimaryVisibleAnimatedCompletion(true, animated, whileAlive_([completion](bool) {
        if (completion) completion();
    }));
}

void MailAppTesting::_performScrollTestOnMessageListOnTableViewWithOptions(tv::TVTableViewPtr tableView,
                                                                           const PerfrunTestOptions& options) {
    // A null table stands for the message list's current one, looked up at this moment, so callers
    // with a delay needn't hold on to a table. The test name comes from the options alone, without
    // falling back to the current test.
    if (!tableView)
        if (auto list = getMailboxContentViewController()) tableView = list->tableView();
    std::string name = options.mf_testName().value_or("");
    if (!tableView) {
        failedTest(name);
        return;
    }
    performScrollTest(tableView, name, options.mf_iterations(), options.mf_scrollOffset(),
                      static_cast<int32_t>(desiredScrollLength(*tableView, options)));
}

void MailAppTesting::startScrollMessageListTestWithOptions(const std::string& name, const PerfrunTestOptions& options) {
    if (isTablet()) {
        // The two preparations return different controllers; the common base type is enough
        // because only their table view is needed later.
        std::shared_ptr<tv::TVTableViewController> prepared;
        if (contains(name, "ScrollMessageList")) prepared = _prepareForScrollMessagesTestInEditMode(options, false);
        else prepared = _prepareForScrollMailboxesTest(options);
        if (!prepared) {
            // The preparation has already reported its failure when it returns null, so another
            // report is made only while a test still counts as running.
            if (isTesting()) failedTest(name);
            return;
        }
        // Starts four UI seconds after the last preparation step at 8. Capturing the controller
        // keeps it alive until then.
        mf_afterUIDelay(12, [this, prepared, options] {
            _performScrollTestOnMessageListOnTableViewWithOptions(prepared->tableView(), options);
        });
        return;
    }
    after_(1 * plainDelayScale, [this, options] { reallyStartScrollMessageListTest(options); });
}

void MailAppTesting::reallyStartScrollMessageListTest(const PerfrunTestOptions& options) {
    // The measured scroll reports the start under the options' test name.
    _performScrollTestOnMessageListOnTableViewWithOptions(nullptr, options);
}

void MailAppTesting::startScrollMessagesInEditModeTest(const PerfrunTestOptions& options) {
    if (!_prepareForScrollMessagesTestInEditMode(options, true)) return;
    // Passing null makes the scroll use the list's table as it is once edit mode is on.
    mf_afterUIDelay(12, [this, options] { _performScrollTestOnMessageListOnTableViewWithOptions(nullptr, options); });
}

void MailAppTesting::startScrollMessagesInEditModeWithSelectionTest(const PerfrunTestOptions& options) {
    if (!_prepareForScrollMessagesTestInEditMode(options, true)) return;
    mf_afterUIDelay(12, [this, options] {
        // The list is fetched again instead of being carried over from the preparation twelve UI
        // seconds earlier, and its absence is a failure of its own.
        auto list = getMailboxContentViewController();
        if (!list) {
            failedTest(options.mf_testName().value_or(""));
            return;
        }
        auto table = list->tableView();
        // The row has to exist before it can be scrolled to; an empty list skips this step.
        if (table && table->numberOfSections() > 0 && table->numberOfRowsInSection(0) > 0)
            table->scrollToRowAtIndexPathAtScrollPositionAnimated(tv::TVIndexPath(0, 0), tv::TVTableViewScrollPosition::None,
                                                                  false);
        // Selects every second message near the top. The scroll starts three more UI seconds
        // later, at 15 from the beginning, so the selection itself is not measured.
        for (int32_t index : {1, 3, 5}) list->selectMessageAtIndex(index);
        mf_afterUIDelay(3, [this, options] { _performScrollTestOnMessageListOnTableViewWithOptions(nullptr, options); });
    });
}

void MailAppTesting::startExitEditModeTest(const PerfrunTestOptions& options) {
    std::string name = options.mf_testName().value_or("");
    if (!_prepareForScrollMessagesTestInEditMode(options, true)) return;
    mf_afterUIDelay(12, [this, name] {
        auto list = getMailboxContentViewController();
        if (!list) {
            failedTest(name);
            return;
        }
        // Registers by hand instead of through the helper because the order differs: the entry
        // leaves the map when the test finishes, while the observer itself is removed in the
        // teardown, after the measurement is closed. A notification in between finds no entry and
        // is ignored.
        auto key = ++nextObservation_;
        auto token = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            kDidFinishExitEditModeTest, nullptr, dispatch::Queue::main(), whileAlive_([this, key](const gnd::GndNotification&) {
                auto it = observations_.find(key);
                if (it == observations_.end() || !currentTestName_) return;
                // The token is copied out first, since erasing the entry invalidates the iterator
                // and the teardown still needs the token.
                auto token = it->second;
                observations_.erase(it);
                finishedTestExtraResultsWithTeardownBlock(*currentTestName_, {}, [token] {
                    gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
                });
            }));
        observations_[key] = token;
        startedTest(name);
        // Leaving edit mode with animation is the action measured here; the preparations use the
        // unanimated form.
        list->cancelEditModeAnimated(true);
    });
}

void MailAppTesting::startMessageTransferTestMultiSelect(const PerfrunTestOptions& options, bool multiSelect) {
    std::string name = options.mf_testName().value_or("");
    auto list = _prepareForScrollMessagesTestInEditMode(options, true);
    auto account = getAccount();
    // Has to be read before the next line, which may create the mailbox. Afterwards there would be
    // no way to tell whether it had been there already.
    bool existed = account && account->mailboxUidOfType(3);
    auto mailbox = account ? account->mailboxUidOfTypeCreateIfNeeded(3, true) : nullptr;
    if (!list || !mailbox) {
        if (isTesting()) failedTest(name);
        return;
    }
    // Edit mode is on from 8, so these selections add to one another. The single variant takes
    // message 1; the multiple one adds 3 and 5 at one-second steps, and the measurement at 18
    // leaves four UI seconds after the last of them.
    mf_afterUIDelay(12, [list] { list->selectMessageAtIndex(1); });
    if (multiSelect) {
        mf_afterUIDelay(13, [list] { list->selectMessageAtIndex(3); });
        mf_afterUIDelay(14, [list] { list->selectMessageAtIndex(5); });
    }
    mf_afterUIDelay(18, [this, name, existed] {
        // The animation is measured only if the mailbox was there before the test; if it had to be
        // created, the test counts as failed.
        if (existed) runTestForAnimation(name, kMessageToPointAnimation);
        else failedTest(name);
    });
}

void MailAppTesting::startMessageDeleteTest(const PerfrunTestOptions& options) {
    std::string name = options.mf_testName().value_or("");
    auto list = getMailboxContentViewController();
    if (!isTablet() || !list) {
        failedTest(name);
        return;
    }
    list->cancelEditModeAnimated(false);
    mf_afterUIDelay(2, [list] { list->selectMessageAtIndex(0); });
    // Two UI seconds after the selection, so that the conversation view can show the message that
    // is to be deleted.
    mf_afterUIDelay(4, [this, name] {
        auto conversation = getConversationViewController();
        if (!conversation) {
            failedTestWithFailure(name, "Could not get the conversationViewController");
            return;
        }
        // Measured from the start of the delete animation to its end.
        installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
            kMFMailConversationViewWillBeginDeleteAnimation, true,
            [this, name](const gnd::GndNotification&) { startedTest(name); });
        installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
            kMFMailConversationViewDidFinishDeleteAnimationNotification, true,
            [this, name](const gnd::GndNotification&) { finishedTest(name); });
        conversation->_testDeleteSelectedMessage();
    });
}

// Opens the first load; _messageContentLayerFinished then carries the test on, one message per
// call, until the iterations are used up. The start time is kept because the final report relates
// the accumulated timings to the whole duration.
void MailAppTesting::startMessageIterationTest(const PerfrunTestOptions& options) {
    std::string name = currentTestName_.value_or("MessageIteration");
    remainingIterations_ = options.mf_iterations();
    iterationStartTime_ = now();
    startedTest(name);
    startedSubTestForTest(kMessageLoadSubTest, name);
    auto list = getMailboxContentViewController();
    if (!list) return;
    auto table = list->tableView();
    if (table && table->numberOfSections() > 0 && table->numberOfRowsInSection(0) > 0)
        table->scrollToRowAtIndexPathAtScrollPositionAnimated(tv::TVIndexPath(0, 0), tv::TVTableViewScrollPosition::None,
                                                              false);
    list->selectMessageAtIndex(0);
}

void MailAppTesting::_messageContentLayerFinished() {
    // Returns unless the current test is exactly this one. An empty current test compares unequal
    // to the name, so loads outside a test are ignored as well.
    if (currentTestName_ != std::string("MessageIteration")) return;
    const std::string name = "MessageIteration";
    finishedSubTestForTest(kMessageLoadSubTest, name);
    auto list = getMailboxContentViewController();
    if (!list) return;
    auto mall = list->mall();
    // Each call closes one load and, while iterations remain, opens the next. The load opened at
    // the start is not counted, so 3 iterations make 4 loads in total.
    if (remainingIterations_ > 0) {
        auto current = mall->currentMessage();
        auto path = current ? mall->tableIndexPathOfMessage(current) : std::nullopt;
        int64_t r = path ? path->row() : 0;
        int64_t s = path ? path->section() : 0;
        int64_t n = static_cast<int64_t>(mall->messageCount());
        int64_t sections = 1; // the list model has one section
        // Going forward in a list of 5, row 2 leads to 3. At row 4 in section 0, r becomes -1, so
        // that the step below yields 0 and the walk begins again at the top.
        if (!walkingBackward_ && r + 1 >= n) {
            if (s == sections) walkingBackward_ = true;
            else r = -1;
        } else if (walkingBackward_ && r == 0) {
            if (s == 0) walkingBackward_ = false;
            else r = n;
        }
        startedSubTestForTest(kMessageLoadSubTest, name);
        --remainingIterations_;
        int64_t next = walkingBackward_ ? r - 1 : r + 1;
        // Keeps the index within the list. An empty list gives 0 too, and the lookup below has to
        // return a message before anything is displayed.
        if (next < 0 || next >= n) next = 0;
        if (auto message = mall->messageAtFlattenedIndex(static_cast<uint64_t>(next)))
            if (auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message))
                list->displayMessageOptionsAnimated(library, 2, false);
        return;
    }
    double t = now() - iterationStartTime_;
    MFTestExtraResults extra;
    double sum = 0;
    if (accumulatedTimings_)
        for (const auto& [key, value] : *accumulatedTimings_) {
            extra[key] = value;
            sum += value;
        }
    extra["time"] = t;
    // The share of the total time taken by the reported timings. Timings of 0.6 and 0.4 over 4
    // seconds give 25. The check on t avoids a division by zero.
    extra["MMMessageDisplayPercentage"] = t > 0 ? sum / t * 100 : 0.0;
    extra["MMMessageDisplayPercentageUnits"] = std::string("percent");
    finishedTestExtraResults(name, extra);
    // Reset so that the next run starts its sums from nothing; the values have been copied into
    // the results before.
    accumulatedTimings_.reset();
}

std::shared_ptr<MailboxContentViewController> MailAppTesting::filterTestList_(const std::string& name) {
    // The tests switch the list's own filter; a list without one has
    // nothing to measure.
    auto list = getMailboxContentViewController();
    // A missing list and a list without a filter end the same way: the failure is reported here
    // and null tells the caller to stop.
    if (!list || !list->isMailboxFilterAvailable()) {
        failedTest(name);
        return nullptr;
    }
    return list;
}

void MailAppTesting::startMailboxFilterEnableTestWithOptions(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    auto list = filterTestList_(name);
    if (!list) return;
    startedTest(name);
    // The test ends when the list has loaded its filtered rows. The teardown then turns the filter
    // off, so the next test finds the list unfiltered.
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        kMailboxContentViewControllerDidFinishLoadDataNotification, true, [this, name, list](const gnd::GndNotification&) {
            finishedTestExtraResultsWithTeardownBlock(name, {}, [list] { list->_disableMailboxFilter(); });
        });
    list->_enableMailboxFilter();
}

void MailAppTesting::startMailboxFilterDisableTestWithOptions(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    auto list = filterTestList_(name);
    if (!list) return;
    // The filtered rows load first, so that the load measured is the one
    // switching off brings.
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        kMailboxContentViewControllerDidFinishLoadDataNotification, true, [this, name, list](const gnd::GndNotification&) {
            // Reached when the filtered rows are in. The helper has already removed the outer
            // observer, so the load that follows reaches the inner one and ends the test.
            startedTest(name);
            installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
                kMailboxContentViewControllerDidFinishLoadDataNotification, true,
                [this, name](const gnd::GndNotification&) { finishedTest(name); });
            list->_disableMailboxFilter();
        });
    list->_enableMailboxFilter();
}

// The picker that showed: the notification's object.
static MFMailboxFilterPickerViewController* shownFilterPicker(const gnd::GndNotification& note) {
    // The notification carries an untyped pointer, so this fits only notifications whose object is
    // the filter picker. The result may be null, which callers check, and it does not own the
    // picker.
    return static_cast<MFMailboxFilterPickerViewController*>(const_cast<void*>(note.object));
}

void MailAppTesting::startMailboxFilterPickerEnableTestWithOptions(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    auto list = filterTestList_(name);
    if (!list) return;
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        MFMailboxFilterPickerViewControllerDidShow, true, [this, name, list](const gnd::GndNotification& note) {
            auto* picker = shownFilterPicker(note);
            finishedTestExtraResultsWithTeardownBlock(name, {}, [list, picker] {
                // Closing the picker with an empty set of filters belongs to the teardown: the
                // test measures how long the picker takes to appear.
                if (picker) list->mailboxFilterPickerViewControllerDidFinishPickingWithFilters(*picker, {});
            });
        });
    // The filter is switched on before the start is recorded, so that only the picker's appearance
    // is measured.
    list->_sync_enableMailboxFilter();
    startedTest(name);
    list->filterPickerButtonPressed();
}

void MailAppTesting::startMailboxFilterPickerDisableTestWithOptions(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    auto list = filterTestList_(name);
    if (!list) return;
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        MFMailboxFilterPickerViewControllerDidShow, true, [this, name, list](const gnd::GndNotification& note) {
            // Hands the picker's own filters back unchanged, as if the user had closed it without
            // choosing anything else. This happens before the finish and is part of the
            // measurement, whereas the enable test does it in the teardown.
            if (auto* picker = shownFilterPicker(note))
                list->mailboxFilterPickerViewControllerDidFinishPickingWithFilters(*picker, picker->viewModel()->filters());
            finishedTestExtraResultsWithTeardownBlock(name, {}, [list] { list->_disableMailboxFilter(); });
        });
    list->_sync_enableMailboxFilter();
    list->filterPickerButtonPressed();
    startedTest(name);
}

// The options' name comes first, then the current test, then an empty string. Starters take a copy
// at the beginning because the current test may have been cleared by the time their delayed blocks
// run.
std::string MailAppTesting::testNameFromOptions_(const PerfrunTestOptions& options) const {
    return options.mf_testName().value_or(currentTestName_.value_or(""));
}

// Finds the message that a conversation test will open, after giving the list a second to load.
// The list is handed back through the pointer, and a null result means the failure has been
// reported already, so callers just return.
mail::MFLibraryMessageRef MailAppTesting::conversationTestReference_(
    const std::string& name, std::shared_ptr<MailboxContentViewController>* list, bool markAsRead) {
    *list = getMailboxContentViewController();
    if (!*list) {
        failedTest(name);
        return nullptr;
    }
    _waitForTimeInterval(1);
    auto reference = referenceMessage_(*list, false, markAsRead);
    if (!reference) failMissingConversation_(name);
    return reference;
}

// A reference that is no library message becomes null in the cast and is then treated as if no
// conversation had been found.
mail::MFLibraryMessageRef MailAppTesting::referenceMessage_(const std::shared_ptr<MailboxContentViewController>& list,
                                                            bool singleMessage, bool markAsRead) {
    return std::dynamic_pointer_cast<mail::MFLibraryMessage>(
        list->referenceMessageForFirstConversationWithSingleMessageMarkAsRead(singleMessage, markAsRead));
}

void MailAppTesting::failMissingConversation_(const std::string& name) {
    auto list = getMailboxContentViewController();
    unsigned long count = list ? static_cast<unsigned long>(list->mall()->messageCount()) : 0;
    // The fixed text takes 60 characters and a 64-bit count at most 20 more, so 128 bytes leave
    // room to spare; snprintf would cut the text off rather than run over.
    char text[128];
    std::snprintf(text, sizeof text, "Couldn't find a conversation to select. Mall message count: %lu", count);
    failedTestWithFailure(name, text);
}

void MailAppTesting::startConversationSelectionTestWithOptions(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    auto list = getMailboxContentViewController();
    if (!list) {
        failedTest(name);
        return;
    }
    const bool single = contains(name, "SelectSingleMessage");
    // Kept as a closure because it runs either at once or after two split view transitions. It
    // looks up the message and waits a second before the start is recorded, so neither is
    // measured.
    auto run = [this, name, list, single] {
        // The two flags are opposites: a single message is looked up without marking it as read, a
        // conversation with marking.
        auto reference = referenceMessage_(list, single, !single);
        if (!reference) return failMissingConversation_(name);
        _waitForTimeInterval(1);
        installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
            kMFMailConversationViewDidShow, true, [this, name](const gnd::GndNotification&) { finishedTest(name); });
        startedTest(name);
        list->displayMessageAnimated(reference, true);
    };
    // On a tablet in orientation 1 the list column is first shown and then hidden again, and the
    // test runs from the second completion. Without a split view it runs straight away.
    if (isTablet() && testOrientation_ == 1) {
        _showMessageListView(true, [this, run] {
            auto split = app().mailSplitViewController;
            if (!split) return run();
            split->setPrimaryVisibleAnimatedCompletion(false, true, whileAlive_([run](bool) { run(); }));
        });
    } else {
        run();
    }
}

void MailAppTesting::startConversationScrollTestWithOptions(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    std::shared_ptr<MailboxContentViewController> list;
    auto reference = conversationTestReference_(name, &list, true);
    if (!reference) return;
    list->displayMessageAnimated(reference, true);
    // The conversation is opened before the measurement and gets a second to lay out; the scroll
    // length below depends on its content size.
    _waitForTimeInterval(1);
    auto conversation = getConversationViewController();
    auto scroll = conversation ? std::dynamic_pointer_cast<tv::TVScrollView>(conversation->collectionView()) : nullptr;
    if (!scroll) {
        failedTestWithFailure(name, "The conversation view's message views do not scroll");
        return;
    }
    performScrollTest(scroll, name, options.mf_iterations(), options.mf_scrollOffset(),
                      static_cast<int32_t>(desiredScrollLength(*scroll, options)));
}

bool MailAppTesting::_allMessageViewControllersDidDisplayContent(const std::set<const tv::TVViewController*>& displayed) {
    auto conversation = getConversationViewController();
    // Needs at least two displayed views and a conversation of more than one message, so a
    // conversation with a single message never counts as complete. After that each child
    // controller must be in the set: with children A, B and C, having A and B is not enough.
    if (!conversation || displayed.size() <= 1) return false;
    if (!conversation->mall() || conversation->mall()->messageCount() <= 1) return false;
    for (const auto& child : conversation->childViewControllers())
        if (!displayed.count(child.get())) return false;
    return true;
}

void MailAppTesting::startConversationLoadAllMessagesTestWithOptions(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    // Views from an earlier run would otherwise count as displayed and distort both the numbering
    // and the check for completeness.
    displayedMessageViews_.clear();
    std::shared_ptr<MailboxContentViewController> list;
    auto reference = conversationTestReference_(name, &list, false);
    if (!reference) return;
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        kMFMailConversationViewDidShow, true, [this, name](const gnd::GndNotification&) { startedTest(name); });
    // Stays installed after the first notification because one arrives for each message view.
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        kMFMailConversationViewChildMessageViewDidDisplayContent, false, [this, name](const gnd::GndNotification& note) {
            // The observation outlives its test; a later display must not
            // finish a test that is over or another one.
            if (currentTestName_ != name) return;
            // Held as bare addresses for comparison with the child controllers and not
            // dereferenced here. A view that reports twice is stored once, so the size and the
            // sub-test number don't grow.
            displayedMessageViews_.insert(static_cast<const tv::TVViewController*>(note.object));
            finishedSubTestForTest(name + "-messageView-" + std::to_string(displayedMessageViews_.size()), name);
            if (_allMessageViewControllersDidDisplayContent(displayedMessageViews_)) finishedTest(name);
        });
    list->displayMessageAnimated(reference, true);
}

void MailAppTesting::startConversationViewRotationTestWithOptions(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    std::shared_ptr<MailboxContentViewController> list;
    auto reference = conversationTestReference_(name, &list, false);
    if (!reference) return;
    list->displayMessageAnimated(reference, true);
    _waitForTimeInterval(2);
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        MailSplitViewControllerWillTransitionToSizeNotification, true, [this, name](const gnd::GndNotification&) {
            // The start is queued from the notification that the transition is about to begin, and
            // the one that it is done records the finish.
            installCACommitCompletionBlock([this, name] { startedTest(name); });
        });
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        MailSplitViewControllerDidTransitionToSizeNotification, true,
        [this, name](const gnd::GndNotification&) { finishedTest(name); });
    // Turns away from the current orientation: 3 or 4 goes to 1, anything else to 4, which counts
    // as landscape. No completion is needed because the split view's notifications close the test.
    rotateIfNeededCompletion((testOrientation_ == 3 || testOrientation_ == 4) ? 1 : 4, nullptr);
}

void MailAppTesting::startMailboxPredictionTestWithOptions(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    auto list = getMailboxContentViewController();
    if (!list) {
        failedTest(name);
        return;
    }
    _waitForTimeInterval(1);
    // The selection fills the conversation view, and the wait after it gives that view time to
    // appear before it is looked up.
    list->selectMessageAtIndex(0);
    _waitForTimeInterval(1);
    auto conversation = getConversationViewController();
    if (!conversation) {
        failedTestWithFailure(name, "Could not get the conversationViewController");
        return;
    }
    installNotificationObserverForNotificationNameForOneNotificationUsingBlock(
        kMFMoveToPredictionTriageInteractionPredictionPresented, true,
        [this, name](const gnd::GndNotification&) { finishedTest(name); });
    startedTest(name);
    // The tap on the move button is what is measured, up to the moment the predicted mailbox is
    // presented.
    conversation->moveButtonTapped(conversation->transferButtonItem());
}

void MailAppTesting::startScrollMailboxListTestWithOptions(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    auto picker = app().mailboxPickerController;
    auto nav = app().masterNavigationController;
    if (!picker || !nav) {
        failedTest(name);
        return;
    }
    // Popped without animation because the scroll starts right away in this same call.
    nav->popToViewControllerAnimated(picker, false);
    auto table = picker->tableView();
    performScrollTest(table, name, options.mf_iterations(), options.mf_scrollOffset(),
                      static_cast<int32_t>(desiredScrollLength(*table, options)));
}

void MailAppTesting::startMessageListSwipeActionTestWithOptions(const PerfrunTestOptions& options) {
    std::string name = testNameFromOptions_(options);
    _showMessageListView(true, [this, name] {
        auto list = getMailboxContentViewController();
        // The row can be opened by code only on a table of this type. Another kind of table, or no
        // list at all, fails the test before it has started.
        auto table = list ? std::dynamic_pointer_cast<MFSwipableTableView>(list->tableView()) : nullptr;
        if (!table) {
            failedTest(name);
            return;
        }
        startedTest(name);
        startedSubTestForTest(kSwipeActionOpenSubTest, name);
        // Opens the first row's swipe actions, and the completion closes them again by setting no
        // row. The two sub-tests follow each other without a gap, and the test finishes with the
        // second. The first completion holds the table, since it needs it for the closing call.
        table->setSwipedIndexPathAnimatedCompletion(
            tv::TVIndexPath::indexPathForRowInSection(0, 0), true, whileAlive_([this, name, table] {
                finishedSubTestForTest(kSwipeActionOpenSubTest, name);
                startedSubTestForTest(kSwipeActionCloseSubTest, name);
                table->setSwipedIndexPathAnimatedCompletion(std::nullopt, true, whileAlive_([this, name] {
                    finishedSubTestForTest(kSwipeActionCloseSubTest, name);
                    finishedTest(name);
                }));
            }));
    });
}

} // namespace tessel::quillon
