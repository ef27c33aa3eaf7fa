// The muted-conversation rules: with no preference nothing changes; with
// mark-read the new messages of muted conversations are read and still new;
// with delete they are deleted in one change and not announced; VIP senders
// are spared; a change of the preference applies to the next batch; and a
// mailbox source runs them on the messages its store adds.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mail/app/conversation/mf_flag_triage_interaction.h"
#include "mail/app/list/mf_message_rule_manager.h"
#include "mail/app/list/tests/list_test_messages.h"
#include "mail/app/shell/mail_app_lifecycle.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/letteraid/letteraid.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<mail::MFLibraryMessageRef>;

// Gives each case an inbox and its store in an account of its own. The preference is different: it
// lives in the standard user defaults, shared by the whole process, so it is cleared both before
// and after each case.
class MutedThreadRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        lib = mail::MFMailMessageLibrary::defaultInstance();
        ASSERT_TRUE(lib);
        // The library lasts the whole run: each case's mailboxes belong to
        // accounts of its own, without the messages of earlier cases.
        static int cases = 0;
        const std::string tag = std::to_string(++cases);
        accountA = "muted-rules-a" + tag;
        inbox = lib->mailboxUidForAccountPath(accountA, "INBOX", mail::kMFMailboxTypeInbox);
        store = lib->storeForMailbox(*inbox);
        ASSERT_TRUE(store);
        setPreference(std::nullopt);
    }
    void TearDown() override {
        setPreference(std::nullopt);
        // Changes started by a case can still be running when its body ends; waiting here keeps
        // them from reaching into the next one.
        MailChangeManager::sharedChangeManager()->waitUntilIdle(5);
    }
    static void setPreference(std::optional<std::string> value) {
        auto& d = gnd::GndUserDefaults::standardUserDefaults();
        // An absent value removes the key, which is the state with no preference, and not the same
        // as storing some neutral text.
        if (value) d.setObjectForKey(*value, MutedThreadActionKey);
        else d.removeObjectForKey(MutedThreadActionKey);
        // Posted after the defaults have been written, so that whoever reacts to it reads the new
        // value.
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(MailDefaultsChangedNotification, nullptr);
    }
    Messages add(const std::string& id, const std::string& replyTo = {}) {
        auto m = testing::addStoredMessage(lib, inbox, id, 0, replyTo);
        // A message that could not be stored gives an empty vector, never one holding null, so
        // callers check the size before taking element 0.
        return m ? Messages{m} : Messages{};
    }
    // A message of a muted conversation (or not), as the store reports it.
    mail::MFLibraryMessageRef message(const std::string& id, bool muted, bool vip = false) {
        auto added = add(id);
        if (added.empty()) return nullptr;
        // The flag is set on this message object, which is what the tests hand to the manager. The
        // mailbox source case flags the conversation in the library instead.
        added[0]->setConversationFlags(muted ? kMFConversationMute : 0);
        // The VIP mark follows the address book when read, never the store.
        if (vip) added[0]->setMessageFlags(added[0]->messageFlags() | mail::kMFMessageFlagSenderIsVIP);
        return added[0];
    }
    // Still listed in the inbox (not deleted, not moved away).
    bool inInbox(const mail::MFLibraryMessageRef& m) {
        auto id = m->messageID();
        // The first and last characters of the message ID are dropped to get back the id given to
        // add: with six characters around d1@x, substr(1, 4) gives d1@x. An ID of two characters
        // or fewer is passed unchanged, which keeps the subtraction from wrapping around.
        return testing::listedAndNotDeleted(lib, inbox, id.size() > 2 ? id.substr(1, id.size() - 2) : id);
    }
    uint64_t storedFlags(const mail::MFLibraryMessageRef& m) {
        // Looks the message up again, since the object at hand may hold older flags. A message no
        // longer found gives 0, which looks like unread, so its absence has to be tested with
        // inInbox.
        auto now = lib->messageWithLibraryID(m->libraryID());
        return now ? now->messageFlags() : 0;
    }
    static std::set<uint32_t> ids(const Messages& messages) {
        std::set<uint32_t> out;
        // A set, because the order in which the rules hand messages back is not part of what is
        // tested.
        for (const auto& m : messages) out.insert(m->libraryID());
        return out;
    }

    std::string accountA;
    mail::MFMailMessageLibraryRef lib;
    mail::MFMailboxUidRef inbox;
    mail::MFMailMessageStoreRef store;
};

TEST_F(MutedThreadRulesTest, EachPreferenceItsRule) {
    // mutedReturned tells whether the muted message is handed back by the rules, the other two
    // what becomes of it in the store. An unknown preference such as SomethingElse acts like none
    // at all.
    struct Case {
        std::optional<std::string> preference;
        const char* rule;
        bool mutedReturned, mutedRead, mutedDeleted;
    } cases[] = {
        {std::nullopt, "noop", true, false, false},
        {std::string(MutedThreadActionNoNotification), "noop", true, false, false},
        {std::string(MutedThreadActionMarkAsRead), "read", true, true, false},
        {std::string(MutedThreadActionDelete), "delete", false, false, true},
        {std::string("SomethingElse"), "noop", true, false, false},
    };
    MFMessageRuleManager manager(store, MailChangeManager::sharedChangeManager());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // The preference changes while the manager lives: the next batch follows it.
        setPreference(c.preference);
        // Messages of earlier rounds may still be in the inbox, so each round has ids of its own,
        // from muted0@x to muted4@x.
        const std::string k = std::to_string(n++);
        auto muted = message("muted" + k + "@x", true);
        auto vip = message("vip" + k + "@x", true, true);
        auto plain = message("plain" + k + "@x", false);
        ASSERT_TRUE(muted && vip && plain);
        auto result = manager.executeRulesOnMessages({muted, vip, plain});
        // The VIP sender's and the unmuted message are expected in every round; the muted one
        // joins them except with delete, where two ids remain out of three.
        std::set<uint32_t> expected{vip->libraryID(), plain->libraryID()};
        if (c.mutedReturned) expected.insert(muted->libraryID());
        EXPECT_EQ(ids(result), expected);
        MailChangeManager::sharedChangeManager()->waitUntilIdle(5);
        EXPECT_TRUE(runloop::RunLoop::main().runUntil(
            [&] {
                const uint64_t f = storedFlags(muted);
                const bool read = (f & mail::kMFMessageFlagRead) != 0;
                // Marking as read must leave the message in the inbox, so outside the delete row
                // both conditions count together. In the delete row the read flag is ignored.
                const bool gone = !inInbox(muted);
                // What a delete leaves behind in the trash is the trash's.
                return c.mutedDeleted ? gone : (read == c.mutedRead && !gone);
            },
            10s));
        // The VIP sender's message and the other conversation's are left alone.
        EXPECT_EQ(storedFlags(vip) & mail::kMFMessageFlagRead, 0u);
        EXPECT_EQ(storedFlags(plain) & mail::kMFMessageFlagRead, 0u);
        EXPECT_TRUE(inInbox(vip));
        EXPECT_TRUE(inInbox(plain));
    }
}

TEST_F(MutedThreadRulesTest, DeletingHoldsBackAndDeletesEveryMatchedMessage) {
    setPreference(std::string(MutedThreadActionDelete));
    MFMessageRuleManager manager(store, MailChangeManager::sharedChangeManager());
    // The preference was set before the manager was built, so the rule is already the deleting
    // one, without a change notification in between.
    EXPECT_TRUE(std::dynamic_pointer_cast<MFDeleteMutedThreadMessageRule>(manager.rule()));
    auto a = message("d1@x", true), b = message("d2@x", true);
    EXPECT_TRUE(manager.executeRulesOnMessages({a, b}).empty());
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return !inInbox(a) && !inInbox(b); },
        10s));
}

TEST_F(MutedThreadRulesTest, AMailboxSourceRunsThemOnItsStoresNewMessages) {
    auto domain = prefs::Domain::open(letteraid::kLetterAidDomain);
    ASSERT_TRUE(domain.ok());
    // The source is expected to apply the rules with conversation muting among the enabled
    // features. This is written and synchronized, and the factory installed, before the source is
    // created.
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidEnabledFeaturesKey, prim::array({kMFFeatureConversationMuting})).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
    MFMessageRuleManager::installForMailboxSources();
    setPreference(std::string(MutedThreadActionDelete));

    auto first = add("thread@x");
    ASSERT_EQ(first.size(), 1u);
    // Muting is stored for the conversation, not on a message object, so that it also covers a
    // reply that arrives later.
    ASSERT_TRUE(lib->setConversationFlags(kMFConversationMute, first[0]->conversationID()));
    auto source = MailboxSource::initWithMailbox(inbox, lib);
    std::mutex mu;
    // Filled by the listener and read by the test, both under the lock, so the listener may run on
    // another thread.
    std::set<uint32_t> announced;
    source->addSourceChangeListener([&](const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                                        const mail::MFFlagsDictionary&) {
        if (name != MiniMallSourceMessagesAdded) return;
        std::lock_guard<std::mutex> guard(mu);
        for (const auto& m : messages) {
            if (auto lm = std::dynamic_pointer_cast<mail::MFLibraryMessage>(m)) announced.insert(lm->libraryID());
        }
    });
    auto reply = add("reply@x", "thread@x");
    // An unrelated message as a control: its announcement shows that the listener works, without
    // which the missing reply would prove nothing.
    auto other = add("other@x");
    ASSERT_EQ(reply.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    ASSERT_EQ(reply[0]->conversationID(), first[0]->conversationID()) << "the reply joins the muted conversation";
    // The reply's absence from the set means something only once the queued work has run, so the
    // queue is drained before looking.
    mail::MFInvocationQueue::sharedInvocationQueue()->waitUntilIdle(5s);
    {
        std::lock_guard<std::mutex> guard(mu);
        EXPECT_EQ(announced.count(reply[0]->libraryID()), 0u) << "deleted, not announced";
        EXPECT_EQ(announced.count(other[0]->libraryID()), 1u);
    }
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return !inInbox(reply[0]); },
        10s));
    // The factory and the enabled features outlast this case, so both are reset here; otherwise
    // sources made by later tests in the same process would run these rules.
    MailboxSourceSetMessageRulesFactory(nullptr);
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidEnabledFeaturesKey, prim::array({})).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
}

TEST(MutedThreadRulesDeathTest, AStoreAndAChangeManagerAreRequired) {
    // Both constructors must abort on a null store, with a message that contains the word store.
    // The checks need neither the library nor the fixture.
    EXPECT_DEATH(MFMessageRuleManager(nullptr, MailChangeManager::init()), "store");
    EXPECT_DEATH(MFNoopMutedThreadMessageRule(nullptr), "store");
}

} // namespace
} // namespace tessel::quillon
