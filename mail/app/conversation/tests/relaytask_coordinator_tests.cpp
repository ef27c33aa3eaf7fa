// The conversation's continuation: what the user activity offers for the
// message being read.
#include <gtest/gtest.h>

#include <string>

#include "mail/app/conversation/mf_conversation_relaytask_coordinator.h"
#include "mail/app/shell/mf_user_activity_router.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {
namespace {

// The headers must end with their own line break. The one added here then forms the blank line
// that separates them from the body.
mail::MFMailMessageRef messageWith(const std::string& headers) {
    const std::string raw = headers + "\r\nHello.\r\n";
    return mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(raw.begin(), raw.end()));
}

// A message whose bytes are not on the device.
class RemoteOnlyMessage : public mail::MFMailMessage {
public:
    // Empty data stands for contents that cannot be read locally, which the coordinator must take
    // as a reason not to offer continuation.
    std::vector<uint8_t> messageData() const override { return {}; }
};

// A message stored in an account's inbox.
class InboxMessage : public mail::MFMailMessage {
public:
    // The account id is only stored here and need not belong to a registered account, which lets a
    // test build a message whose account does not exist. The message bytes are the same for every
    // id.
    explicit InboxMessage(std::string account) : account_(std::move(account)) {
        const std::string raw = "Subject: Plans\r\nMessage-ID: <plans@example.org>\r\n\r\nHi.\r\n";
        loadFromRFC822({raw.begin(), raw.end()}, true);
    }
    mail::MFMailboxUidRef mailbox() const override {
        // A new object is built on each call, so callers can compare what it holds but not its
        // address.
        return std::make_shared<mail::MFMailboxUid>(1, account_, "INBOX", mail::kMFMailboxTypeInbox);
    }

private:
    std::string account_;
};

// Counts the assignments, so a test can tell an activity that was set again from one that was left
// alone.
struct Provider : MFUserActivityProvider {
    tv::TVUserActivityPtr activity;
    int sets = 0;
    tv::TVUserActivityPtr userActivity() override { return activity; }
    void setUserActivity(const tv::TVUserActivityPtr& a) override { activity = a; ++sets; }
};

struct Strategy : MFCurrentVisibleMessageStrategy {
    mail::MFMailMessageRef current;
    mail::MFMailMessageRef currentVisibleMessage() override { return current; }
};

// The coordinator is built from the provider and the strategy, and members are initialised in the
// order they are declared, so it must stay below both. The two messages differ in having a
// Message-ID; neither is stored in a mailbox.
class RelaytaskCoordinator : public ::testing::Test {
protected:
    std::shared_ptr<Provider> provider = std::make_shared<Provider>();
    std::shared_ptr<Strategy> strategy = std::make_shared<Strategy>();
    MFConversationRelaytaskCoordinator coordinator{provider, strategy};
    mail::MFMailMessageRef withID = messageWith("Subject: Lunch?\r\nMessage-ID: <a1@example.org>\r\nFrom: a@example.org\r\n");
    mail::MFMailMessageRef withoutID = messageWith("Subject: No id\r\nFrom: a@example.org\r\n");
};

TEST_F(RelaytaskCoordinator, OffersTheMessageForSearchAndContinuation) {
    ASSERT_TRUE(withID);
    coordinator.setRelaytaskMessage(withID);
    const auto& a = provider->activity;
    ASSERT_TRUE(a);
    EXPECT_EQ(a->activityType(), MFMailActivityRelaytaskTypeDisplayMessage);
    EXPECT_EQ(a->title, "Lunch?");
    EXPECT_TRUE(a->eligibleForSearch);
    ASSERT_TRUE(a->contentAttributeSet);
    EXPECT_EQ(a->contentAttributeSet->itemContentType(), MFMailActivityRelaytaskTypeDisplayMessage);
    EXPECT_EQ(a->contentAttributeSet->relatedUniqueIdentifier(), withID->messageID());
    ASSERT_TRUE(a->userInfo);
    // A missing key becomes an empty string, so it fails the comparison as an ordinary mismatch.
    EXPECT_EQ(a->userInfo->getString(MFMailActivityRelaytaskTypeKey).value_or(""),
              MFMailActivityRelaytaskTypeDisplayMessage);
    EXPECT_FALSE(a->userInfo->getString(MFMailActivityRelaytaskDisplayKeyMessageURL).value_or("").empty());
    // Not stored in a server account: written, but not to be continued.
    EXPECT_FALSE(a->eligibleForHandoff);
    EXPECT_FALSE(a->eligibleForPrediction);
    EXPECT_EQ(a->becomeCurrentCount(), 1u);
}

// Two updates through the strategy and one direct call all name the same message, and together
// they may set the activity only once. When the strategy has no message, the coordinator keeps the
// one it had and the activity is not touched.
TEST_F(RelaytaskCoordinator, TheSameMessageTwiceRebuildsOnceAndNoneKeepsThePrevious) {
    strategy->current = withID;
    coordinator.updateRelaytaskMessageBasedOnMessageVisibility();
    coordinator.updateRelaytaskMessageBasedOnMessageVisibility();
    coordinator.setRelaytaskMessage(withID);
    EXPECT_EQ(provider->sets, 1);
    EXPECT_EQ(provider->activity->becomeCurrentCount(), 1u);
    strategy->current = nullptr;
    coordinator.updateRelaytaskMessageBasedOnMessageVisibility();
    EXPECT_EQ(coordinator.relaytaskMessage(), withID);
    EXPECT_EQ(provider->sets, 1);
}

TEST_F(RelaytaskCoordinator, AMessageWithoutIdLosesOnlyItsSearchData) {
    ASSERT_TRUE(withoutID);
    // The message with an id goes first so that the activity already carries search data. The
    // checks below then show that this data is removed for the second message, not merely never
    // added.
    coordinator.setRelaytaskMessage(withID);
    coordinator.setRelaytaskMessage(withoutID);
    const auto& a = provider->activity;
    EXPECT_EQ(a->title, "No id");
    EXPECT_FALSE(a->eligibleForSearch);
    EXPECT_FALSE(a->contentAttributeSet);
    EXPECT_FALSE(a->eligibleForHandoff);
    // The count has gone from one to two: the activity was made current once for each message.
    EXPECT_EQ(a->becomeCurrentCount(), 2u);
}

TEST_F(RelaytaskCoordinator, AMessageWhoseContentsAreElsewhereIsNotContinuedAndKeepsTheUserInfo) {
    coordinator.setRelaytaskMessage(withID);
    // The user info of a readable message is kept for comparison. Setting a message without
    // contents must turn continuation off and still leave this value in place.
    const auto before = provider->activity->userInfo;
    auto remote = std::make_shared<RemoteOnlyMessage>();
    coordinator.setRelaytaskMessage(remote);
    EXPECT_FALSE(provider->activity->eligibleForHandoff);
    EXPECT_EQ(provider->activity->userInfo, before);
}

TEST_F(RelaytaskCoordinator, ContinuationFollowsTheAccount) {
    mail::MailAccount::Properties p{{mail::MailAccountUniqueIdKey, "imap-1"},
                                    {mail::MailAccountIsActive, "1"},
                                    {mail::MailAccountHostname, "mail.example.net"},
                                    {mail::MFMailAccountUsername, "me"},
                                    {mail::MailAccountTypeKey, "IMAPAccount"}};
    // The account list is shared by the whole process, so it is reset at the end of the test. The
    // id in these properties is what the mailbox of the first message names, and that match makes
    // the message eligible.
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({mail::MailAccount::accountWithProperties(p)}).ok());
    coordinator.setRelaytaskMessage(std::make_shared<InboxMessage>("imap-1"));
    EXPECT_TRUE(provider->activity->eligibleForHandoff);
    // An account that is not there any more is not continued.
    coordinator.setRelaytaskMessage(std::make_shared<InboxMessage>("gone"));
    EXPECT_FALSE(provider->activity->eligibleForHandoff);
    EXPECT_TRUE(provider->activity->userInfo); // written all the same
    mail::MailAccount::resetForTesting();
}

} // namespace
} // namespace tessel::quillon
