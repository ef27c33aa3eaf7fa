// Keyboard avoidance (how far the keyboard overlaps a registered view, and
// when the controller listens) and the key command registry.
#include "mail/app/conversation/mf_key_command_registry.h"
#include "mail/app/conversation/mf_keyboard_avoidance.h"

#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tessel::quillon {
namespace {

using tv::TVRect;

// Keeps each overlap it is told, in order. Comparing the whole vector therefore also proves how
// many calls were made, while back() shows just the newest. A null coordinator, the state unless a
// case sets one, means no transition is running.
class Avoidable : public MFKeyboardAvoidable {
public:
    explicit Avoidable(std::shared_ptr<tv::TVView> v) : view(std::move(v)) {}
    std::shared_ptr<tv::TVView> viewForKeyboardAvoidance(MFKeyboardAvoidance&) override { return view; }
    std::shared_ptr<tv::TVViewControllerTransitionCoordinator> transitionCoordinatorForKeyboardAvoidance(
        MFKeyboardAvoidance&) override {
        return coordinator;
    }
    void keyboardAvoidanceAdjustForOverlap(MFKeyboardAvoidance&, double overlap) override { overlaps.push_back(overlap); }

    std::shared_ptr<tv::TVView> view;
    std::shared_ptr<tv::TVViewControllerTransitionCoordinator> coordinator;
    std::vector<double> overlaps;
};

// Builds the user info a keyboard notification carries. The end frame is in screen coordinates;
// duration and curve are filled in, but no case here checks their effect.
prim::Ref<prim::Dictionary> keyboardInfo(const TVRect& endFrame, double duration = 0.25) {
    return prim::dict({{TVKeyboardFrameEndUserInfoKey, keyboardFrameValue(endFrame)},
                       {TVKeyboardAnimationDurationUserInfoKey, duration},
                       {TVKeyboardAnimationCurveUserInfoKey, int64_t(7)}});
}

// Delivery happens inside this call: the cases read the recorded overlaps straight afterwards,
// without running the loop. The hide is the exception, as its effect needs a later turn.
void post(const char* name, const prim::Ref<prim::Dictionary>& info) {
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(name, nullptr, info);
}

// Runs the main run loop for d, where a plain sleep would leave deferred blocks and timers of that
// loop unrun. The deadline in the predicate ends the wait; the limit, one second longer, is just a
// backstop.
void spin(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    runloop::RunLoop::main().runUntil([&] { return std::chrono::steady_clock::now() >= until; }, d + std::chrono::seconds(1));
}

class KeyboardAvoidanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own thread takes the main role, because spin() drives the main run loop from
        // it.
        runloop::RunLoop::setMainThread();
        window = std::make_shared<tv::TVWindow>(TVRect(0, 0, 390, 844));
        controller = MFKeyboardAvoidance::_init();
    }
    // The frame is relative to whatever `window` holds at the moment of the call, so a case that
    // wants another window must replace the member first.
    std::shared_ptr<tv::TVView> viewInWindow(const TVRect& frame) {
        auto v = std::make_shared<tv::TVView>();
        v->setFrame(frame);
        window->addSubview(v);
        return v;
    }
    std::shared_ptr<tv::TVWindow> window;
    std::shared_ptr<MFKeyboardAvoidance> controller;
};

// The expected value is the view's bottom edge on the screen minus the keyboard's top edge, and 0
// when that is negative. For the view partly under the keyboard: 100 + 500 = 600, and 600 - 508 =
// 92.
TEST_F(KeyboardAvoidanceTest, OverlapOfTheKeyboardEndFrameWithARegisteredView) {
    struct Case {
        const char* what;
        TVRect windowFrame;
        TVRect viewFrame;
        TVRect keyboard; // screen coordinates
        double overlap;
    };
    // Three rows guard special paths. The empty frame has its top at 508, yet its missing area
    // makes the result 0 instead of 336. In the window moved down by 100, the view ends at 100 +
    // 744 = 844 on the screen, giving 336; without that conversion it would be 744 - 508 = 236.
    // The nested row lists the outer view's frame, and the loop adds the inner one.
    const std::vector<Case> cases = {
        {"full-height view, keyboard up", {0, 0, 390, 844}, {0, 0, 390, 844}, {0, 508, 390, 336}, 336},
        {"view ending above the keyboard", {0, 0, 390, 844}, {0, 0, 390, 400}, {0, 508, 390, 336}, 0},
        {"view partly under the keyboard", {0, 0, 390, 844}, {0, 100, 390, 500}, {0, 508, 390, 336}, 92},
        {"keyboard entirely below the view", {0, 0, 390, 844}, {0, 0, 390, 844}, {0, 900, 390, 336}, 0},
        {"empty keyboard frame", {0, 0, 390, 844}, {0, 0, 390, 844}, {0, 508, 0, 0}, 0},
        {"window moved down on the screen", {0, 100, 390, 744}, {0, 0, 390, 744}, {0, 508, 390, 336}, 336},
        {"nested view", {0, 0, 390, 844}, {0, 300, 390, 300}, {0, 508, 390, 336}, 92},
    };
    for (const auto& c : cases) {
        window = std::make_shared<tv::TVWindow>(c.windowFrame);
        auto view = viewInWindow(c.viewFrame);
        // The row is picked by its label, so the text here and in the table must stay the same.
        // The inner frame read without its parent's offset would end at 300, above the keyboard,
        // and give 0 instead of 92.
        if (std::string(c.what) == "nested view") {
            auto inner = std::make_shared<tv::TVView>();
            inner->setFrame(TVRect(0, 100, 390, 200)); // window y 400 .. 600
            view->addSubview(inner);
            view = inner;
        }
        EXPECT_DOUBLE_EQ(controller->_keyboardVerticalOverlapForViewUsingKeyboardInfo(*view, keyboardInfo(c.keyboard)),
                         c.overlap)
            << c.what;
    }
    // `window` is still the one from the last row, at the screen's origin and 844 high, which is
    // why measuring the window itself below gives 844 - 508 = 336.
    auto view = viewInWindow({0, 0, 390, 844});
    EXPECT_EQ(controller->_keyboardVerticalOverlapForViewUsingKeyboardInfo(*view, nullptr), 0) << "no keyboard info";
    EXPECT_EQ(controller->_keyboardVerticalOverlapForViewUsingKeyboardInfo(*window, keyboardInfo({0, 508, 390, 336})), 336)
        << "a window measures itself";
}

TEST_F(KeyboardAvoidanceTest, RegisteringAdjustsAtOnceAndFollowsTheKeyboard) {
    auto first = std::make_shared<Avoidable>(viewInWindow({0, 0, 390, 844}));
    controller->registerKeyboardAvoidable(first);
    EXPECT_TRUE(controller->isRegisteredForNotifications());
    // Registration reports an overlap even when it is 0. The assertion also makes the later back()
    // calls valid, as back() on an empty vector is undefined.
    ASSERT_EQ(first->overlaps, std::vector<double>{0}) << "no keyboard info known yet";

    post(TVKeyboardWillShowNotification, keyboardInfo({0, 508, 390, 336}));
    EXPECT_EQ(first->overlaps.back(), 336);

    // Registered while the keyboard is up: adjusted at once to the overlap.
    auto second = std::make_shared<Avoidable>(viewInWindow({0, 0, 390, 600}));
    // The controller remembers the info of the last notification, so a newcomer needs no new one:
    // its view ends at 600, and 600 - 508 = 92.
    controller->registerKeyboardAvoidable(second);
    EXPECT_EQ(second->overlaps, std::vector<double>{92});

    // The keyboard's top drops to 644, which leaves 844 - 644 = 200 of the first view covered.
    post(TVKeyboardWillChangeFrameNotification, keyboardInfo({0, 644, 390, 200}));
    EXPECT_EQ(first->overlaps.back(), 200);

    // The hide is applied after the current event.
    post(TVKeyboardWillHideNotification, keyboardInfo({0, 844, 390, 336}));
    EXPECT_EQ(first->overlaps.back(), 200);
    // Gives the deferred hide its turn on the main run loop. Until then the old overlap of 200
    // stands.
    spin(std::chrono::milliseconds(20));
    EXPECT_EQ(first->overlaps.back(), 0);
    EXPECT_EQ(second->overlaps.back(), 0);
}

// The show takes effect at once while the hide waits for the next turn of the loop, so the order
// of posting is reversed in effect. A hide left pending would end with 0 while the keyboard is up.
TEST_F(KeyboardAvoidanceTest, AShowInTheSameEventAsAHideWins) {
    auto a = std::make_shared<Avoidable>(viewInWindow({0, 0, 390, 844}));
    controller->registerKeyboardAvoidable(a);
    post(TVKeyboardWillHideNotification, keyboardInfo({0, 844, 390, 336}));
    post(TVKeyboardWillShowNotification, keyboardInfo({0, 508, 390, 336}));
    spin(std::chrono::milliseconds(20));
    EXPECT_EQ(a->overlaps.back(), 336) << "the earlier hide must not undo the newer show";
}

TEST_F(KeyboardAvoidanceTest, ObservingStopsOneSecondAfterTheLastAvoidableUnlessOneComesBack) {
    auto a = std::make_shared<Avoidable>(viewInWindow({0, 0, 390, 844}));
    controller->registerKeyboardAvoidable(a);
    post(TVKeyboardWillShowNotification, keyboardInfo({0, 508, 390, 336}));
    controller->unregisterKeyboardAvoidable(a);
    spin(std::chrono::milliseconds(300));
    auto b = std::make_shared<Avoidable>(viewInWindow({0, 0, 390, 844}));
    controller->registerKeyboardAvoidable(b);
    // 300 ms and 1000 ms put this moment 1.3 s after the unregistering, past the one second delay.
    // A pending stop that the new registration had failed to cancel would show by now.
    spin(std::chrono::milliseconds(1000));
    EXPECT_TRUE(controller->isRegisteredForNotifications()) << "re-registered within the second";
    // One entry, 336, means the keyboard info survived the gap without any avoidable and was
    // applied on registration.
    EXPECT_EQ(b->overlaps, std::vector<double>{336});

    controller->unregisterKeyboardAvoidable(b);
    EXPECT_TRUE(controller->isRegisteredForNotifications());
    // One second of delay and 200 ms of margin. The check just before shows that unregistering
    // alone does not stop the observation.
    spin(std::chrono::milliseconds(1200));
    EXPECT_FALSE(controller->isRegisteredForNotifications());
    EXPECT_FALSE(controller->currentKeyboardInfo()) << "the keyboard info goes with the observation";
}

// While the coordinator's transition runs, registration reports nothing at all, not even the usual
// first 0. finish() delivers it during the call, so no spin is needed.
TEST_F(KeyboardAvoidanceTest, WithATransitionTheAdjustmentWaitsForItsEnd) {
    auto a = std::make_shared<Avoidable>(viewInWindow({0, 0, 390, 844}));
    a->coordinator = std::make_shared<tv::TVViewControllerTransitionCoordinator>(true);
    controller->registerKeyboardAvoidable(a);
    EXPECT_TRUE(a->overlaps.empty());
    a->coordinator->finish();
    EXPECT_EQ(a->overlaps, std::vector<double>{0});
}

TEST_F(KeyboardAvoidanceTest, AnAvoidableThatGoesAwayDropsOut) {
    auto a = std::make_shared<Avoidable>(viewInWindow({0, 0, 390, 844}));
    controller->registerKeyboardAvoidable(a);
    // This was the last strong reference. The count drops to 0 before any notification is posted,
    // so the controller neither keeps avoidables alive nor counts dead ones.
    a.reset();
    EXPECT_EQ(controller->numberOfAvoidables(), 0u);
    post(TVKeyboardWillShowNotification, keyboardInfo({0, 508, 390, 336})); // no crash, nobody told
}

// --- Key commands --------------------------------------------------------------

class Reactor : public tv::TVResponder, public MFKeyCommandReacting {
public:
    Reactor(std::vector<std::string> inputs, std::string action) : inputs_(std::move(inputs)), action_(std::move(action)) {}
    // Makes new command objects on every call, so callers compare inputs and not pointers. The
    // action in them is null; matching goes by name through respondsToKeyCommandAction.
    std::vector<tv::TVKeyCommandPtr> keyCommands() const override {
        std::vector<tv::TVKeyCommandPtr> out;
        for (const auto& i : inputs_)
            out.push_back(tv::TVKeyCommand::keyCommandWithInputModifierFlagsAction(i, tv::TVKeyModifierCommand, nullptr));
        return out;
    }
    bool respondsToKeyCommandAction(std::string_view action) const override { return action == action_; }

private:
    std::vector<std::string> inputs_;
    std::string action_;
};

std::vector<std::string> inputs(const std::vector<tv::TVKeyCommandPtr>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(c->input());
    return out;
}

TEST(KeyCommandRegistryTest, GathersTheCommandsOfLiveReactorsInRegistrationOrder) {
    auto registry = std::make_shared<MFKeyCommandRegistry>();
    EXPECT_TRUE(registry->keyCommands().empty()) << "no reactors, no commands";
    EXPECT_EQ(registry->targetForActionWithSender("selectNext", nullptr), nullptr);

    auto list = std::make_shared<Reactor>(std::vector<std::string>{"j", "k"}, "selectNext");
    auto search = std::make_shared<Reactor>(std::vector<std::string>{"f"}, "find");
    // Shares its action with `list`, so registration order decides between them: `list` answers
    // first, and this one takes over once `list` is unregistered.
    auto other = std::make_shared<Reactor>(std::vector<std::string>{"x"}, "selectNext");
    registry->registerReactorForKeyCommands(list);
    registry->registerReactorForKeyCommands(search);
    // Must neither repeat "j" and "k" nor move them behind "f" in the expected order below.
    registry->registerReactorForKeyCommands(list); // once only
    {
        // Dies at the end of the block while still registered, between two live reactors. Its "g"
        // and its action must disappear without an unregister call.
        auto gone = std::make_shared<Reactor>(std::vector<std::string>{"g"}, "gone");
        registry->registerReactorForKeyCommands(gone);
    }
    registry->registerReactorForKeyCommands(other);
    EXPECT_EQ(inputs(registry->combinedKeyCommands()), (std::vector<std::string>{"j", "k", "f", "x"}));
    EXPECT_EQ(inputs(registry->keyCommands()), inputs(registry->combinedKeyCommands()));
    EXPECT_EQ(registry->targetForActionWithSender("selectNext", nullptr), list) << "the first that performs it";
    EXPECT_EQ(registry->targetForActionWithSender("find", nullptr), search);
    EXPECT_EQ(registry->targetForActionWithSender("gone", nullptr), nullptr);

    auto command = registry->keyCommands().front();
    command->setDiscoverabilityTitle("Next Message");
    auto text = mf_keyCommandDescription(*command);
    // rfind with position 0 is a prefix test. The address after it differs from run to run, so
    // just the start and the tail of the text are matched.
    EXPECT_EQ(text.rfind("<TVKeyCommand: 0x", 0), 0u) << text;
    EXPECT_NE(text.find("; title: Next Message; input: j>"), std::string::npos) << text;

    registry->unregisterReactorForKeyCommands(list);
    EXPECT_EQ(inputs(registry->keyCommands()), (std::vector<std::string>{"f", "x"}));
    EXPECT_EQ(registry->targetForActionWithSender("selectNext", nullptr), other);
}

} // namespace
} // namespace tessel::quillon
