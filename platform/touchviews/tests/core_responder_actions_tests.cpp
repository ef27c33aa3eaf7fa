// Named actions: the target the chain names from the first responder, a
// responder that answers for others, key commands that carry an action
// instead of a closure, and the responder the application starts key
// input at.
#include "platform/foundation/gnd_undo_manager.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_view_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessel::tv;

namespace {

// Performs the actions it is given, and records who asked.
class Acting : public TVView {
public:
    // The log is borrowed, not owned, and must outlive the responder. Several responders share one
    // log, so its entries also give the order among them.
    Acting(std::string name, std::vector<std::string> actions, std::vector<std::string>* log)
        : TVView(TVRect{0, 0, 100, 30}), name(std::move(name)), actions(std::move(actions)), log(log) {}
    bool canBecomeFirstResponder() const override { return true; }
    // Names are compared whole, colon included: "copy" would not match "copy:".
    bool respondsToAction(std::string_view action) const override {
        for (const auto& a : actions)
            if (a == action) return true;
        return false;
    }
    bool canPerformActionWithSender(std::string_view action, const void* sender) override {
        // Turning `enabled` off makes the responder decline when the chain is searched, while
        // respondsToAction still says yes.
        return enabled && TVView::canPerformActionWithSender(action, sender);
    }
    bool performActionWithSender(std::string_view action, const void*) override {
        // Does not look at `enabled`, so an action sent straight to a disabled responder is still
        // performed and logged.
        if (!respondsToAction(action)) return false;
        log->push_back(name + ":" + std::string(action));
        return true;
    }
    std::vector<TVKeyCommandPtr> keyCommands() const override { return commands; }
    std::string name;
    std::vector<std::string> actions;
    std::vector<std::string>* log;
    bool enabled = true;
    std::vector<TVKeyCommandPtr> commands;
};

// Hands actions it does not take to a responder outside the chain.
class Forwarding : public TVViewController {
public:
    std::shared_ptr<TVResponder> targetForActionWithSender(std::string_view action, const void* sender) override {
        // The outside responder is asked before the controller and the rest of its chain, so it
        // wins if both could perform the action. If it is unset or declines, the usual search goes
        // on.
        if (elsewhere && elsewhere->canPerformActionWithSender(action, sender)) return elsewhere;
        return TVViewController::targetForActionWithSender(action, sender);
    }
    std::shared_ptr<TVResponder> elsewhere;
};

// Builds a chain that runs from `field` through `outer` and the root view to the `root`
// controller. Both views take "copy:" but only `outer` takes "paste:", so the log tells how far an
// action climbed.
class NamedActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = TVApplication::create();
        window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
        root = std::make_shared<Forwarding>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        outer = std::make_shared<Acting>("outer", std::vector<std::string>{"copy:", "paste:"}, &log);
        field = std::make_shared<Acting>("field", std::vector<std::string>{"copy:"}, &log);
        root->view()->addSubview(outer);
        outer->addSubview(field);
        ASSERT_TRUE(field->becomeFirstResponder());
    }
    // The application is shared state that would otherwise last into the next test.
    void TearDown() override { TVApplication::setSharedApplication(nullptr); }
    std::shared_ptr<TVApplication> app;
    std::shared_ptr<TVWindow> window;
    std::shared_ptr<Forwarding> root;
    std::shared_ptr<Acting> outer, field;
    std::vector<std::string> log;
};

TEST_F(NamedActionsTest, AnActionWithoutTargetGoesToTheFirstResponderThatCanPerformIt) {
    EXPECT_TRUE(app->sendActionToFromSender("copy:", nullptr, this));
    EXPECT_TRUE(app->sendActionToFromSender("paste:", nullptr, this)) << "up the chain";
    // Stays off for the rest of the test, which the last send below depends on.
    field->enabled = false;
    EXPECT_TRUE(app->sendActionToFromSender("copy:", nullptr, this)) << "one that cannot now hands it on";
    EXPECT_FALSE(app->sendActionToFromSender("cut:", nullptr, this)) << "no one has it";
    EXPECT_TRUE(app->sendActionToFromSender("copy:", field, this)) << "a given target is sent to directly";
    // The third entry is the disabled field passing "copy:" up to `outer`. The fourth is the same
    // field, still disabled, performing it because it was named as the target.
    EXPECT_EQ(log, (std::vector<std::string>{"field:copy:", "outer:paste:", "outer:copy:", "field:copy:"}));
}

TEST_F(NamedActionsTest, AResponderOnTheChainNamesATargetOutsideIt) {
    auto elsewhere = std::make_shared<Acting>("elsewhere", std::vector<std::string>{"refresh:"}, &log);
    // Sent before the outside responder is known, to show that nothing on the chain takes the
    // action by itself.
    EXPECT_FALSE(app->sendActionToFromSender("refresh:", nullptr, nullptr));
    root->elsewhere = elsewhere;
    // The question is put to the field, and the answer comes from the controller further up its
    // chain.
    EXPECT_EQ(field->targetForActionWithSender("refresh:", nullptr), elsewhere);
    EXPECT_TRUE(app->sendActionToFromSender("refresh:", nullptr, nullptr));
    EXPECT_EQ(log, (std::vector<std::string>{"elsewhere:refresh:"}));
}

TEST_F(NamedActionsTest, AKeyCommandWithAnActionNameSendsItWithTheCommandAsSender) {
    // Written by the responder below through a pointer, so that the test can compare it with the
    // command.
    const void* sender = nullptr;
    class Recording : public TVResponder {
    public:
        explicit Recording(const void** sender) : sender(sender) {}
        bool respondsToAction(std::string_view action) const override { return action == "find:"; }
        // Takes whatever it is sent without checking the name; respondsToAction is what limits it
        // to "find:".
        bool performActionWithSender(std::string_view, const void* s) override {
            *sender = s;
            return true;
        }
        const void** sender;
    };
    auto finder = std::make_shared<Recording>(&sender);
    auto find = TVKeyCommand::keyCommandWithInputModifierFlagsActionName("f", TVKeyModifierCommand, "find:", "Find");
    auto untaken = TVKeyCommand::keyCommandWithInputModifierFlagsActionName("g", TVKeyModifierCommand, "nobody:");
    auto fallback = TVKeyCommand::keyCommandWithInputModifierFlagsActionName("g", TVKeyModifierCommand, "paste:");
    EXPECT_EQ(find->actionName(), "find:");
    // A command made with an action name has no closure, so the name is all that says what to do.
    EXPECT_FALSE(find->action());
    // The field's "g" names an action that no one takes, and `outer` offers another "g" further
    // up. The press therefore meets the field's command first.
    field->commands = {find, untaken};
    outer->commands = {fallback};

    // The field does offer a matching command, but a match alone does not count as handled: its
    // action needs a target.
    EXPECT_FALSE(app->handleKeyInput("f", TVKeyModifierCommand)) << "no one takes the action";
    root->elsewhere = finder;
    EXPECT_TRUE(app->handleKeyInput("f", TVKeyModifierCommand));
    // Compared by address: the sender is the very command object that the field offered.
    EXPECT_EQ(sender, find.get());
    EXPECT_TRUE(app->handleKeyInput("g", TVKeyModifierCommand)) << "a command no one takes leaves the press to the next";
    // `finder` keeps no log, so the one entry comes from the second "g", whose "paste:" the field
    // cannot perform and `outer` can.
    EXPECT_EQ(log, (std::vector<std::string>{"outer:paste:"}));
}

// An application whose key events start, while `gathering`, at a
// responder outside the window's chain.
class GatheringApplication : public TVApplication {
public:
    // Counts each question, whichever way it is answered. While gathering, an unset gatherer gives
    // null and does not fall back to the first responder.
    std::shared_ptr<TVResponder> _responderForKeyEvents() override {
        ++asked;
        return gathering ? gatherer : TVApplication::_responderForKeyEvents();
    }
    std::shared_ptr<TVResponder> gatherer;
    bool gathering = false;
    int asked = 0;
};

// Offers commands it does not perform, and names the one who does.
class Gatherer : public TVResponder {
public:
    std::vector<TVKeyCommandPtr> keyCommands() const override { return commands; }
    std::shared_ptr<TVResponder> targetForActionWithSender(std::string_view action, const void* sender) override {
        // Null when there is no performer or it declines; the search does not go on up a chain
        // from here.
        return performer && performer->canPerformActionWithSender(action, sender) ? performer : nullptr;
    }
    std::vector<TVKeyCommandPtr> commands;
    std::shared_ptr<TVResponder> performer;
};

TEST(KeyEventResponderTest, KeyInputStartsWhereTheApplicationSaysAndUndoStaysWithTheFirstResponder) {
    std::vector<std::string> log;
    auto app = TVApplication::create<GatheringApplication>();
    auto window = std::make_shared<TVWindow>(TVRect{0, 0, 400, 800});
    auto root = std::make_shared<TVViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto field = std::make_shared<Acting>("field", std::vector<std::string>{"copy:"}, &log);
    root->view()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    field->commands = {TVKeyCommand::keyCommandWithInputModifierFlagsActionName("c", TVKeyModifierCommand, "copy:")};

    // Being in no window, it can be reached only through the gatherer's `performer`.
    auto list = std::make_shared<Acting>("list", std::vector<std::string>{"archive:"}, &log); // in no window
    auto gatherer = std::make_shared<Gatherer>();
    gatherer->performer = list;
    int refreshed = 0;
    // One command that goes by action name and needs a target, and one with a closure that runs by
    // itself, so both kinds are tried from the gatherer.
    gatherer->commands = {
        TVKeyCommand::keyCommandWithInputModifierFlagsActionName("e", TVKeyModifierCommand, "archive:"),
        TVKeyCommand::keyCommandWithInputModifierFlagsAction("r", TVKeyModifierCommand,
                                                             [&](const TVKeyCommand&) { ++refreshed; })};
    app->gatherer = gatherer;

    EXPECT_EQ(app->_responderForKeyEvents(), field) << "by default the key window's first responder";
    // The commands exist already, but `gathering` is still off, so the search starts at the field
    // and never meets them.
    EXPECT_FALSE(app->handleKeyInput("e", TVKeyModifierCommand)) << "the gatherer is not on the field's chain";
    EXPECT_TRUE(app->handleKeyInput("c", TVKeyModifierCommand));
    EXPECT_GT(app->asked, 0) << "key input asks the application";

    app->gathering = true;
    EXPECT_TRUE(app->handleKeyInput("e", TVKeyModifierCommand)) << "to the target the gatherer names";
    EXPECT_TRUE(app->handleKeyInput("r", TVKeyModifierCommand));
    EXPECT_EQ(refreshed, 1);
    // The same press worked a moment ago. Now the search starts at the gatherer, which has no "c"
    // command.
    EXPECT_FALSE(app->handleKeyInput("c", TVKeyModifierCommand)) << "the field's chain is not asked now";
    // "archive:" went to the list through the gatherer, and the refused second "c" left no entry.
    EXPECT_EQ(log, (std::vector<std::string>{"field:copy:", "list:archive:"}));

    // Command-Z still undoes the field's edit, whoever gathers the commands.
    auto undo = std::make_shared<tessel::gnd::GndUndoManager>();
    // A view with an undo manager of its own, so that the undo can only be found by way of the
    // first responder.
    class Editing : public TVView {
    public:
        using TVView::TVView;
        bool canBecomeFirstResponder() const override { return true; }
        std::shared_ptr<tessel::gnd::GndUndoManager> undoManager() const override { return manager; }
        std::shared_ptr<tessel::gnd::GndUndoManager> manager;
    };
    auto editing = std::make_shared<Editing>(TVRect{0, 40, 100, 30});
    editing->manager = undo;
    root->view()->addSubview(editing);
    // Takes the focus while `gathering` is still on, so key commands and undo now start at
    // different responders.
    ASSERT_TRUE(editing->becomeFirstResponder());
    int undone = 0;
    // The only undo registered, so a count of 1 below means that it ran, and ran once.
    undo->registerUndo([&] { ++undone; });
    EXPECT_TRUE(app->handleKeyInput("z", TVKeyModifierCommand));
    EXPECT_EQ(undone, 1);

    // `gathering` stays on, so the application now answers null. The "r" that worked before finds
    // no command, and the focused view is not tried in its place.
    app->gatherer = nullptr;
    EXPECT_FALSE(app->handleKeyInput("r", TVKeyModifierCommand)) << "no responder answered: no command runs";
    // This test has no fixture to do it, so it clears the shared application itself.
    TVApplication::setSharedApplication(nullptr);
}

} // namespace
