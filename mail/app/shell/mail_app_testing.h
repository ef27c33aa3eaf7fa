// The application object's performance tests: the runner calls runTestOptions
// with a test name; the application drives its own screens and marks the
// measured interval with the testing calls below. The testing calls go to the
// log and to an in-memory record (events()) that the runner and tests read.
//
// Everything here belongs to the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MailAppController;
class MailboxContentViewController;
class MailboxListViewControllerMail;
class MailboxPickerController;
class MFConversationViewController;

// Notifications the tests wait for that the platform posts.
inline constexpr const char* kMFMailComposeViewDidShow = "MFMailComposeViewDidShow";
inline constexpr const char* kMFMailComposeViewDidSortSearchResults = "MFMailComposeViewDidSortSearchResults";
inline constexpr const char* kTVKeyboardDidShowNotification = "TVKeyboardDidShowNotification";
inline constexpr const char* kTVKeyboardDidHideNotification = "TVKeyboardDidHideNotification";

inline constexpr const char* kComposeViewAnimationStartSubTest = "ComposeViewAnimationStart";
inline constexpr const char* kMessageLoadSubTest = "MessageLoad";
inline constexpr const char* kSwipeActionOpenSubTest = "SwipeActionOpen";
inline constexpr const char* kSwipeActionCloseSubTest = "SwipeActionClose";
inline constexpr const char* kMessageToPointAnimation = "MessageToPointAnimation";
inline constexpr const char* kMFTestFailureNotSpecified = "Not Specified";
// The one recipient of every test compose sheet.
inline constexpr const char* kMFPerfTestPlaceholderMailtoURL = "mailto:perftest@example.invalid";

// The options the runner gives a test (all values as text).
struct PerfrunTestOptions {
    std::map<std::string, std::string> values;

    std::optional<std::string> value(const std::string& key) const;
    std::optional<std::string> mf_testName() const { return value("testName"); }
    std::optional<std::string> mf_mailboxName() const { return value("mailboxName"); }
    int32_t mf_iterations() const { return intValue("iterations", 0); }
    int32_t mf_scrollOffset() const { return intValue("offset", 0); }
    int32_t mf_maxScrollLength() const { return intValue("maxScrollLength", 10000); }
    // 3 (landscape) when the test name contains "Landscape", otherwise 1.
    int64_t mf_testInterfaceOrientation() const;

private:
    int32_t intValue(const std::string& key, int32_t fallback) const;
};

using MFTestExtraResults = std::map<std::string, std::variant<double, std::string>>;

// One recorded testing call.
struct MFTestingEvent {
    enum class Kind { Started, SubTestStarted, SubTestFinished, Finished, Failed };
    Kind kind;
    std::string test;
    std::string subTest;  // sub-test calls
    std::string failure;  // Failed
    MFTestExtraResults extraResults; // Finished
};

class MailAppTesting {
public:
    using Block = std::function<void()>;
    using NotificationBlock = std::function<void(const gnd::GndNotification&)>;

    MailAppTesting() = default;
    // The observations it installed hold it; they end with it.
    ~MailAppTesting();
    MailAppTesting(const MailAppTesting&) = delete;
    MailAppTesting& operator=(const MailAppTesting&) = delete;

    // delegate: runTestOptions (the runner's entry; the controller forwards it)
    // Answers true when the application runs the test itself, otherwise the
    // default's answer (defaultRunTest; false when unset).
    bool runTestOptions(const std::string& name, const PerfrunTestOptions& options);
    std::function<bool(const std::string&, const PerfrunTestOptions&)> defaultRunTest;

    static const std::vector<std::string>& allTestsName();
    void runAllTests();
    bool isTesting() const { return currentTestName_.has_value(); }
    const std::optional<std::string>& currentTestName() const { return currentTestName_; }
    const PerfrunTestOptions& currentOptions() const { return currentOptions_; }
    const std::optional<std::string>& desiredMailboxName() const { return desiredMailboxName_; }
    int64_t testOrientation() const { return testOrientation_; }

    // --- The testing calls ---------------------------------------------------
    void startedTest(const std::string& name);
    void finishedTest(const std::string& name) { finishedTestExtraResults(name, {}); }
    void finishedTestExtraResults(const std::string& name, const MFTestExtraResults& extra);
    void finishedTestExtraResultsWithTeardownBlock(const std::string& name, const MFTestExtraResults& extra,
                                                   Block teardown);
    void failedTest(const std::string& name) { failedTestWithFailure(name, kMFTestFailureNotSpecified); }
    void failedTestWithFailure(const std::string& name, const std::string& failure);
    void startedSubTestForTest(const std::string& subTest, const std::string& test);
    void finishedSubTestForTest(const std::string& subTest, const std::string& test);
    // Rotates the window to `orientation` (1, 2 portrait; 3, 4 landscape)
    // when it is not already so, then calls `completion`.
    void rotateIfNeededCompletion(int64_t orientation, Block completion);
    // Runs `block` once the next layer transaction has committed (the next
    // turn of the main queue).
    void installCACommitCompletionBlock(Block block);
    // A measured scroll: steps of `delta` points down to `length`, and back,
    // `iterations` times (at least once); started and finished under `name`.
    void performScrollTest(const std::shared_ptr<tv::TVScrollView>& scrollView, const std::string& name, int32_t iterations,
                           int32_t delta, int32_t length);
    void runTestForAnimation(const std::string& name, const std::string& animation);
    void runTestForKeyboardRotationWithNameFromOrientationWithShowKeyboardBlockWithExtraResultsBlockWithCleanupBlock(
        const std::string& name, int64_t orientation, Block showKeyboard, std::function<MFTestExtraResults()> extra,
        Block cleanup);

    const std::vector<MFTestingEvent>& events() const { return events_; }
    void clearEvents() { events_.clear(); }

    // The animation drag coefficient every "after N s" delay is scaled by.
    double animationDragCoefficient = 1.0;
    // Plain (unscaled) delays and run-loop waits are multiplied by this; 1
    // outside tests.
    double plainDelayScale = 1.0;

    // --- Harness operations --------------------------------------------------
    void reportPerfrunTimings(const std::map<std::string, double>& timings);
    const std::optional<std::map<std::string, double>>& accumulatedTimings() const { return accumulatedTimings_; }
    void waitForUIToSettleDown();
    void switchToDesiredMailbox();
    void switchToInbox();
    mail::MailAccountRef getAccount();
    tv::TVViewControllerPtr getControllerOfType(const std::string& className);
    static tv::TVViewControllerPtr getControllerOfTypeFromNavigationController(const std::string& className,
                                                                              tv::TVNavigationController* nav);
    std::shared_ptr<MailboxListViewControllerMail> getMailboxListViewControllerMail();
    std::shared_ptr<MailboxContentViewController> getMailboxContentViewController();
    std::shared_ptr<MailboxPickerController> getMailboxPickerController();
    std::shared_ptr<MFConversationViewController> getConversationViewController();
    mail::MFMailboxUidRef getMailboxWithName(const std::string& name);
    void _waitForTimeInterval(double seconds);
    void installNotificationObserverForNotificationNameForOneNotificationUsingBlock(const std::string& name, bool once,
                                                                                  NotificationBlock block);
    void dismissReply();
    void mf_afterUIDelay(double seconds, Block block);
    static int64_t desiredScrollLength(const tv::TVScrollView& scrollView, const PerfrunTestOptions& options);
    // Called by the message content each time a displayed message finished.
    void _messageContentLayerFinished();

    // --- Starters --------------------------------------------------------------
    void startShowComposeTest(const PerfrunTestOptions& options);
    void startShowEmptyComposeTest(const PerfrunTestOptions& options);
    void startDismissComposeTest(const PerfrunTestOptions& options);
    void startShowDismissComposeTest(const PerfrunTestOptions& options);
    void startComposeToPseudoContactTest(const PerfrunTestOptions& options);
    void startScrollPseudoContactTest(const PerfrunTestOptions& options);
    void startShowDismissReplyTest(const PerfrunTestOptions& options);
    void startRotationTest(const PerfrunTestOptions& options);
    void startPhotoPickerTest(const PerfrunTestOptions& options);

    void startScrollMessageListTestWithOptions(const std::string& name, const PerfrunTestOptions& options);
    void reallyStartScrollMessageListTest(const PerfrunTestOptions& options);
    void startScrollMessagesInEditModeTest(const PerfrunTestOptions& options);
    void startScrollMessagesInEditModeWithSelectionTest(const PerfrunTestOptions& options);
    void startExitEditModeTest(const PerfrunTestOptions& options);
    void startMessageTransferTestMultiSelect(const PerfrunTestOptions& options, bool multiSelect);
    void startMessageDeleteTest(const PerfrunTestOptions& options);
    void startMessageIterationTest(const PerfrunTestOptions& options);
    void startMailboxFilterEnableTestWithOptions(const PerfrunTestOptions& options);
    void startMailboxFilterDisableTestWithOptions(const PerfrunTestOptions& options);
    void startMailboxFilterPickerEnableTestWithOptions(const PerfrunTestOptions& options);
    void startMailboxFilterPickerDisableTestWithOptions(const PerfrunTestOptions& options);
    void startConversationSelectionTestWithOptions(const PerfrunTestOptions& options);
    void startConversationScrollTestWithOptions(const PerfrunTestOptions& options);
    void startConversationLoadAllMessagesTestWithOptions(const PerfrunTestOptions& options);
    void startConversationViewRotationTestWithOptions(const PerfrunTestOptions& options);
    void startMailboxPredictionTestWithOptions(const PerfrunTestOptions& options);
    void startScrollMailboxListTestWithOptions(const PerfrunTestOptions& options);
    void startMessageListSwipeActionTestWithOptions(const PerfrunTestOptions& options);

    bool _allMessageViewControllersDidDisplayContent(const std::set<const tv::TVViewController*>& displayed);

private:
    // A completion handed to what may outlive the harness (a timer, the main
    // queue, a view's spring) holds only this: one that arrives after the
    // application went finds it expired and is dropped.
    template <typename F>
    auto whileAlive_(F block) const {
        return [alive = std::weak_ptr<const bool>(alive_), block = std::move(block)](auto&&... args) {
            if (alive.lock()) block(std::forward<decltype(args)>(args)...);
        };
    }
    void after_(double seconds, Block block);
    void onMain_(Block block);

    MailAppController& app();
    bool isTablet() const;
    void record_(MFTestingEvent event);
    void clearCurrentTest_();
    void dispatch_(const std::string& name, const PerfrunTestOptions& options);
    void gateTablet_(const std::string& name, Block start);
    std::shared_ptr<MailboxContentViewController> _prepareForComposeView(const std::string& name);
    void showPlaceholderCompose_(bool animated, bool keyboardImmediately);
    void _reallyStartShowComposeTest(const std::string& name, bool emptyCompose);
    void _reallyStartShowEmptyComposeAnimationTest(const std::string& name);
    void _reallyStartDismissComposeTest(const std::string& name);
    void _performNextShowDismissComposeTransitionForTest(const std::string& name);
    void _reallyStartShowReplyTest(const std::string& name);
    std::shared_ptr<MailboxContentViewController> _prepareForScrollMessagesTestInEditMode(const PerfrunTestOptions& options,
                                                                                        bool editMode);
    std::shared_ptr<MailboxPickerController> _prepareForScrollMailboxesTest(const PerfrunTestOptions& options);
    void _showMessageListView(bool animated, Block completion = {});
    void _performScrollTestOnMessageListOnTableViewWithOptions(tv::TVTableViewPtr tableView,
                                                              const PerfrunTestOptions& options);
    void failMissingConversation_(const std::string& name);
    mail::MFLibraryMessageRef referenceMessage_(const std::shared_ptr<MailboxContentViewController>& list,
                                                bool singleMessage, bool markAsRead);
    // The running test's name: the options' own, else the current test's.
    std::string testNameFromOptions_(const PerfrunTestOptions& options) const;
    // The conversation tests' start: the message list and its reference
    // message, or null once the test has been failed for want of either.
    mail::MFLibraryMessageRef conversationTestReference_(const std::string& name,
                                                         std::shared_ptr<MailboxContentViewController>* list,
                                                         bool markAsRead);
    // The list whose filter the filter tests switch, or null once the test
    // has been failed for want of one.
    std::shared_ptr<MailboxContentViewController> filterTestList_(const std::string& name);

    std::optional<std::string> currentTestName_;
    PerfrunTestOptions currentOptions_;
    std::optional<std::string> desiredMailboxName_;
    int64_t testOrientation_ = 1;
    int32_t remainingIterations_ = 0;
    double iterationStartTime_ = 0;
    bool walkingBackward_ = false;
    std::optional<std::map<std::string, double>> accumulatedTimings_;
    std::vector<MFTestingEvent> events_;
    // Tokens of kept observations, by a serial number.
    std::map<uint64_t, gnd::GndObserverToken> observations_;
    uint64_t nextObservation_ = 0;
    std::set<const tv::TVViewController*> displayedMessageViews_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace tessel::quillon
