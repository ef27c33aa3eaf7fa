// Read, flag, junk, mute and notify: which way each toggles for a set of
// messages, that the change reaches the store, the mute action asked for on
// the first mute only and kept as a user default, what is offered for
// muted and notified conversations, and the thread interactions' alerts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/conversation/mf_flag_triage_interaction.h"
#include "mail/app/list/tests/list_test_messages.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/letteraid/letteraid.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<mail::MFMailMessageRef>;

// Runs the action's handler by hand, as a tap on its button would. A null action or one without a
// handler is passed over quietly, so a test has to check the effect afterwards, not the press.
void press(const tv::TVAlertActionPtr& action) {
    if (action && action->handler()) action->handler()(*action);
}

// Writes the whole enabled-features list of the domain: on leaves muting as its single entry, off
// stores an empty array instead of removing the key. The value outlives the call, so a case that
// depends on it sets it first.
void setMuting(bool on) {
    auto domain = prefs::Domain::open(letteraid::kLetterAidDomain);
    ASSERT_TRUE(domain.ok());
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidEnabledFeaturesKey,
                                    on ? prim::array({kMFFeatureConversationMuting}) : prim::array({})).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
}

// Hands one fixed controller to whatever interaction asks where to present. The fixture makes the
// same controller the window's root, so a sheet can be found again through its
// presentedViewController().
struct Presenter : MFTriageInteractionDelegate {
    tv::TVViewControllerPtr controller = std::make_shared<tv::TVViewController>();
    tv::TVViewControllerPtr presentingViewControllerForTriageInteraction(MFTriageInteraction&) override { return controller; }
};

class FlagTriageTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        library = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(library);
        // The library lasts the whole run: each case's mailboxes are an
        // account of its own, without the messages of earlier cases.
        static int cases = 0;
        // The counter is static because gtest builds a new fixture object for each test; a plain
        // member would restart and give every test the same account. The first test gets
        // "flag-triage-1", the next "flag-triage-2".
        const std::string account = "flag-triage-" + std::to_string(++cases);
        inbox = library->mailboxUidForAccountPath(account, "INBOX", mail::kMFMailboxTypeInbox);
        junk = library->mailboxUidForAccountPath(account, "Junk", mail::kMFMailboxTypeJunk);
        // User defaults outlast a test. A mute action left from an earlier run would keep the
        // first mute from asking, so the key is cleared before the test as well as after it.
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(MutedThreadActionKey);
        // The diagnostic manager is shared and its count keeps growing over the run, so TearDown
        // compares against this starting value and not against zero.
        reportsBefore = MFDiagnostic::sharedManager()->submittedReportCount();
    }
    void TearDown() override {
        // The usage reports of what was performed arrive before the next test.
        auto diagnostics = MFDiagnostic::sharedManager();
        // With 4 reports at the start and 3 expected, this waits up to 5 seconds for a count of 7.
        // A test that leaves reportsExpected at 0 meets the condition from the start.
        EXPECT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return diagnostics->submittedReportCount() >= reportsBefore + reportsExpected; }, 5s));
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(MutedThreadActionKey);
        if (window) window->setHidden(true);
    }

    mail::MFMailMessageRef add(const mail::MFMailboxUidRef& into, const std::string& id, uint64_t flags = 0) {
        return testing::addStoredMessage(library, into, id, flags);
    }
    mail::MFMailMessageRef find(const mail::MFMailboxUidRef& in, const std::string& id) {
        return testing::listedMessage(library, in, id);
    }
    // Looks the message up again on each call, so it can be polled while a change is on its way.
    // False covers both a clear flag and a message that is not listed.
    bool storedFlag(const mail::MFMailboxUidRef& in, const std::string& id, uint64_t flag) {
        auto m = find(in, id);
        return m && (m->messageFlags() & flag) != 0;
    }
    // Prepares an interaction to present: the window is built on the first call and reused later,
    // while the delegate and source view are set for each interaction. The result is always null,
    // since no sheet exists until the interaction is performed; shownSheet() fetches it then.
    std::shared_ptr<tv::TVAlertController> presentFrom(const std::shared_ptr<MFTriageInteraction>& interaction) {
        if (!window) {
            window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
            window->setRootViewController(presenter->controller);
            window->makeKeyAndVisible();
        }
        interaction->setDelegate(presenter);
        interaction->setPresentationSource(std::make_shared<tv::TVView>());
        return nullptr;
    }
    // Waits until an alert is up and its presentation has finished, so its actions are pressed on
    // a settled sheet. The cast gives null when nothing, or something other than an alert, is
    // presented; callers assert on the result before using it.
    std::shared_ptr<tv::TVAlertController> shownSheet() {
        std::shared_ptr<tv::TVAlertController> sheet;
        runloop::RunLoop::main().runUntil(
            [&] {
                sheet = std::dynamic_pointer_cast<tv::TVAlertController>(presenter->controller->presentedViewController());
                return sheet && !sheet->isBeingPresented();
            },
            5s);
        return sheet;
    }
    // Dismisses nothing itself: it waits for the sheet to go after one of its actions was pressed.
    // Without the wait, the next shownSheet() could pick up the old sheet.
    void dismissSheet() {
        runloop::RunLoop::main().runUntil([&] { return !presenter->controller->presentedViewController(); }, 5s);
    }

    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox, junk;
    std::shared_ptr<Presenter> presenter = std::make_shared<Presenter>();
    std::shared_ptr<tv::TVWindow> window;
    // A test that waits for usage reports sets reportsExpected to the number of interactions it
    // performs; TearDown does the waiting.
    uint64_t reportsBefore = 0, reportsExpected = 0;
};

// flagState() true means that performing would take the flag away. For read and flag this needs
// every message to have it: {R, R | F} gives true for read, but false for flag because the first
// message is unflagged.
TEST_F(FlagTriageTest, WhichWayEachToggles) {
    const uint64_t R = mail::kMFMessageFlagRead, F = mail::kMFMessageFlagFlagged;
    // These messages live in memory only, which is enough here because no interaction is
    // performed.
    auto message = [](uint64_t flags) {
        auto m = std::make_shared<mail::MFMailMessage>();
        m->setMessageFlags(flags);
        return m;
    };
    struct Case {
        std::vector<uint64_t> flags;
        bool readRemoves, flagRemoves;
    } cases[] = {
        {{0, R}, false, false},     // one unread: mark read; one unflagged: flag
        {{R, R | F}, true, false},  // all read: mark unread
        {{R | F, F}, false, true},  // all flagged: unflag
        {{R | F}, true, true},
    };
    for (const auto& c : cases) {
        Messages messages;
        for (auto f : c.flags) messages.push_back(message(f));
        auto read = MFTriageInteraction::interactionWithMessagesMall<MFReadTriageInteraction>(messages, nullptr);
        auto flag = MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>(messages, nullptr);
        EXPECT_EQ(read->flagState(), c.readRemoves);
        EXPECT_EQ(flag->flagState(), c.flagRemoves);
        const bool plural = messages.size() > 1;
        // The title key is put together from direction and count: {0, R} gives
        // MARK_EMAIL_READ_PLURAL, the single {R | F} gives MARK_EMAIL_UNREAD. The short title and
        // icon below vary with direction alone.
        EXPECT_EQ(read->title(), MFLocalizedString(std::string(c.readRemoves ? "MARK_EMAIL_UNREAD" : "MARK_EMAIL_READ") +
                                                   (plural ? "_PLURAL" : "")));
        EXPECT_EQ(flag->shortTitle(), MFLocalizedString(c.flagRemoves ? "SWIPE_UNFLAG" : "SWIPE_FLAG"));
        EXPECT_EQ(flag->icon()->name(), c.flagRemoves ? "MFSwipeActionIconUnflag" : "MFSwipeActionIconFlag");
    }
}

TEST_F(FlagTriageTest, ReadAndFlagReachTheStore) {
    // One report for each performInteraction() below: read, flag and unflag.
    reportsExpected = 3;
    auto a = add(inbox, "a@x");
    auto b = add(inbox, "b@x", mail::kMFMessageFlagRead);
    ASSERT_TRUE(a && b);
    // One message is unread and the other read, so the direction is to mark both read; the one
    // already read must stay so and not be flipped.
    auto read = MFTriageInteraction::interactionWithMessagesMall<MFReadTriageInteraction>({a, b}, nullptr);
    EXPECT_EQ(read->title(), MFLocalizedString("MARK_EMAIL_READ_PLURAL"));
    read->performInteraction();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return storedFlag(inbox, "a@x", mail::kMFMessageFlagRead) && storedFlag(inbox, "b@x", mail::kMFMessageFlagRead); },
        10s));
    // Fetched again rather than reusing the object from add(), so that the direction is worked out
    // from the message as the mailbox now lists it.
    auto flag = MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>({find(inbox, "a@x")}, nullptr);
    // Fatal on purpose: with the direction reversed, performing would clear the flag and the waits
    // below would only run out.
    ASSERT_FALSE(flag->flagState());
    flag->performInteraction();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return storedFlag(inbox, "a@x", mail::kMFMessageFlagFlagged); }, 10s));
    EXPECT_FALSE(storedFlag(inbox, "b@x", mail::kMFMessageFlagFlagged));
    // Now all flagged: the same action unflags.
    auto unflag = MFTriageInteraction::interactionWithMessagesMall<MFFlagTriageInteraction>({find(inbox, "a@x")}, nullptr);
    EXPECT_TRUE(unflag->flagState());
    unflag->performInteraction();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !storedFlag(inbox, "a@x", mail::kMFMessageFlagFlagged); }, 10s));
}

// Junk follows another rule than read and flag: a single message in the junk mailbox is enough to
// turn the action into "not junk" for the whole set. An empty set also gives true, as the last
// check fixes.
TEST_F(FlagTriageTest, JunkTurnsBackWhenOneMessageIsInTheJunkMailbox) {
    auto a = add(inbox, "j1@x");
    auto b = add(junk, "j2@x");
    EXPECT_FALSE(MFTriageInteraction::interactionWithMessagesMall<MFJunkTriageInteraction>({a}, nullptr)->flagState());
    auto both = MFTriageInteraction::interactionWithMessagesMall<MFJunkTriageInteraction>({a, b}, nullptr);
    EXPECT_TRUE(both->flagState());
    EXPECT_EQ(both->title(), MFLocalizedString("MARK_EMAIL_NOT_JUNK_PLURAL"));
    EXPECT_TRUE(MFTriageInteraction::interactionWithMessagesMall<MFJunkTriageInteraction>({}, nullptr)->flagState());
}

TEST_F(FlagTriageTest, TheFirstMuteAsksForTheMuteActionAndLaterOnesDoNot) {
    auto first = add(inbox, "m1@x");
    auto second = add(inbox, "m2@x");
    ASSERT_TRUE(first && second);
    auto mute = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFMuteTriageInteraction>(first);
    EXPECT_EQ(mute->title(), MFLocalizedString("MUTE"));
    presentFrom(mute);
    std::vector<bool> results;
    // Shared by all the interactions below, so results is a running log: false for the declined
    // sheet, then true for the first mute, the second mute and the unmute, four entries in all.
    auto completion = [&](MFTriageInteraction&, bool performed) { results.push_back(performed); };

    // Declined: nothing stored, nothing muted.
    mute->performInteractionWithCompletion(completion);
    // Cancelling completes the interaction with false and leaves the preference unset, which is
    // why performing the same interaction again brings up the sheet a second time.
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->cancel());
    dismissSheet();
    EXPECT_FALSE(MFIsMutedThreadActionPreferenceSet());

    mute->performInteractionWithCompletion(completion);
    sheet = shownSheet();
    ASSERT_TRUE(sheet);
    // One press does two things: it stores the chosen action as the user default and mutes the
    // conversation. The default is checked at once, the conversation's flags with a wait.
    ASSERT_TRUE(sheet->pressActionWithTitle(MFLocalizedString("MUTED_THREAD_ACTION_MARK_AS_READ")));
    dismissSheet();
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(gnd::GndUserDefaults::standardUserDefaults().stringForKey(MutedThreadActionKey),
              std::string(MutedThreadActionMarkAsRead));
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return (library->conversationFlagsForConversation(first->conversationID()) & kMFConversationMute) != 0; }, 10s));

    // Another conversation: muted at once.
    auto again = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFMuteTriageInteraction>(second);
    presentFrom(again);
    // No run loop turns between this call and the checks, so the completion has to be called
    // before the method returns.
    again->performInteractionWithCompletion(completion);
    EXPECT_FALSE(presenter->controller->presentedViewController());
    EXPECT_EQ(results.back(), true);

    // Unmuting never asks, even with no preference.
    gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(MutedThreadActionKey);
    // Set on the message object itself, so the next interaction sees a muted conversation without
    // depending on when the store's change reaches this object.
    first->setConversationFlags(kMFConversationMute);
    auto unmute = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFMuteTriageInteraction>(first);
    presentFrom(unmute);
    EXPECT_EQ(unmute->title(), MFLocalizedString("UNMUTE"));
    unmute->performInteractionWithCompletion(completion);
    EXPECT_FALSE(presenter->controller->presentedViewController());
    EXPECT_EQ(results.size(), 4u);
}

TEST_F(FlagTriageTest, NotifyAsksBeforeTurningOnAndNeverBeforeTurningOff) {
    // One report for turning notifications on and one for turning them off.
    reportsExpected = 2;
    auto m = add(inbox, "n1@x");
    auto notify = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFNotifyTriageInteraction>(m);
    EXPECT_EQ(notify->title(), MFLocalizedString("NOTIFY_ME_ELLIPSIS"));
    presentFrom(notify);
    bool performed = false;
    notify->performInteractionWithCompletion([&](MFTriageInteraction&, bool p) { performed = p; });
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->pressActionWithTitle(MFLocalizedString("NOTIFY_ME")));
    dismissSheet();
    EXPECT_TRUE(performed);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return (library->conversationFlagsForConversation(m->conversationID()) & kMFConversationNotify) != 0; }, 10s));
    // The direction comes from the message's own conversation flags; setting them here makes the
    // next interaction a "stop" one.
    m->setConversationFlags(kMFConversationNotify);
    auto stop = MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFNotifyTriageInteraction>(m);
    EXPECT_EQ(stop->title(), MFLocalizedString("NOTIFY_ME_STOP"));
    presentFrom(stop);
    // Reset so that the true expected below can only come from the second interaction, which must
    // complete without a sheet and before the call returns.
    performed = false;
    stop->performInteractionWithCompletion([&](MFTriageInteraction&, bool p) { performed = p; });
    EXPECT_TRUE(performed);
    EXPECT_FALSE(presenter->controller->presentedViewController());
}

TEST_F(FlagTriageTest, WhatIsOfferedForMutedAndNotifiedConversations) {
    auto m = std::make_shared<mail::MFMailMessage>();
    // Built anew on each call, so every case asks an interaction created after its feature setting
    // and flags were put in place.
    auto mute = [&] { return MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFMuteTriageInteraction>(m); };
    auto notify = [&] {
        return MFConversationFlagTriageInteraction::interactionWithReferenceMessage<MFNotifyTriageInteraction>(m);
    };
    // Mute and notify exclude each other: a conversation with one set is not offered the other,
    // but is still offered its own, to turn it off. Switching the muting feature off withdraws
    // mute and leaves notify as it was.
    struct Case {
        bool muting;
        uint64_t flags;
        bool muteOffered, notifyOffered;
    } cases[] = {{true, 0, true, true},
                 {true, kMFConversationNotify, false, true},
                 {true, kMFConversationMute, true, false},
                 {false, 0, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.muting << " " << c.flags);
        setMuting(c.muting);
        m->setConversationFlags(c.flags);
        EXPECT_EQ(mute()->isPermitted(), c.muteOffered);
        EXPECT_EQ(notify()->isPermitted(), c.notifyOffered);
        // The thread interactions' actions depend here on the conversation flags alone. In the
        // last case muting is off and isPermitted() is false, yet an alert action is still
        // expected.
        EXPECT_EQ(std::make_shared<MFMuteThreadInteraction>()->alertActionForMessage(m) != nullptr, c.flags != kMFConversationNotify);
        EXPECT_EQ(std::make_shared<MFNotifyThreadInteraction>()->alertActionForMessage(m) != nullptr, c.flags != kMFConversationMute);
    }
}

TEST_F(FlagTriageTest, ThePreferenceNumbers) {
    struct Case {
        int64_t action;
        std::optional<std::string> stored;
    } cases[] = {{1, MutedThreadActionNoNotification}, {2, MutedThreadActionMarkAsRead}, {3, MutedThreadActionDelete},
                 {4, std::nullopt}, {0, std::nullopt}};
    for (const auto& c : cases) {
        // Stores a known value first, so the cases 4 and 0 show that a number outside 1 to 3
        // removes an existing preference: after 2 and then 4 the key is gone, not left at mark as
        // read.
        MFSetMutedThreadActionPreference(2);
        MFSetMutedThreadActionPreference(c.action);
        EXPECT_EQ(gnd::GndUserDefaults::standardUserDefaults().stringForKey(MutedThreadActionKey), c.stored);
        EXPECT_EQ(MFIsMutedThreadActionPreferenceSet(), c.stored.has_value());
    }
}

TEST_F(FlagTriageTest, ThreadInteractionsLeaveTheChangeToTheirHost) {
    auto m = std::make_shared<mail::MFMailMessage>();
    std::vector<std::string> calls;
    std::shared_ptr<tv::TVAlertController> alert;
    // Logs the handlers in the order they are called. The alert is kept and not presented, so this
    // test needs no window and presses the alert's actions directly.
    auto hook = [&](MFThreadInteraction& t) {
        t.preInteractionHandler = [&] { calls.push_back("pre"); };
        t.postInteractionHandler = [&](bool on) { calls.push_back(on ? "post on" : "post off"); };
        t.alertPresentationHandler = [&](const std::shared_ptr<tv::TVAlertController>& a) {
            alert = a;
            calls.push_back("alert");
        };
    };
    auto mute = std::make_shared<MFMuteThreadInteraction>();
    hook(*mute);
    auto action = mute->alertActionForMessage(m);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->title(), MFLocalizedString("MUTE"));
    press(action);
    ASSERT_TRUE(alert);
    // The choice is found by its title; pressing it stores the preference and only then lets the
    // host's post handler be told that muting is on.
    for (const auto& a : alert->actions()) {
        if (a->title() == MFLocalizedString("MUTED_THREAD_ACTION_DELETE")) press(a);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"pre", "alert", "post on"}));
    EXPECT_EQ(gnd::GndUserDefaults::standardUserDefaults().stringForKey(MutedThreadActionKey),
              std::string(MutedThreadActionDelete));
    // With the preference set, muting goes straight to the host.
    calls.clear();
    press(mute->alertActionForMessage(m));
    EXPECT_EQ(calls, (std::vector<std::string>{"pre", "post on"}));
    calls.clear();
    // The same interaction object now gives the opposite action, because the direction is taken
    // from the message passed in, not remembered from the mute before.
    m->setConversationFlags(kMFConversationMute);
    auto unmute = mute->alertActionForMessage(m);
    EXPECT_EQ(unmute->title(), MFLocalizedString("UNMUTE"));
    press(unmute);
    EXPECT_EQ(calls, (std::vector<std::string>{"pre", "post off"}));

    // Back to no flags: for a muted conversation the notify interaction would give no action at
    // all.
    m->setConversationFlags(0);
    auto notify = std::make_shared<MFNotifyThreadInteraction>();
    hook(*notify);
    calls.clear();
    // Drops the mute's alert, so the assertion after the press can only pass on one that notify
    // asked for.
    alert.reset();
    press(notify->alertActionForMessage(m));
    ASSERT_TRUE(alert);
    for (const auto& a : alert->actions()) {
        // Chosen by style, whatever the button's title. Declining comes after the pre handler has
        // run, so a host cannot count on a post call following each pre call.
        if (a->style() == tv::TVAlertActionStyle::Cancel) press(a);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"pre", "alert"})) << "declined: the host changes nothing";
}

} // namespace
} // namespace tessel::quillon
