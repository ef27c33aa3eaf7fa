// The fetch protocol against accounts of a real Dovecot: the option words,
// the mailbox names, one fetch at a time, the end of a fetch by its
// notification, and a client that goes before its fetch ends.
#include <gtest/gtest.h>

#include <mutex>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/services/exported/mf_fetch_service.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"

namespace tessel::quillon {
namespace {

// The flag is kept apart from count and error so that a fetch still waiting can be told from one
// answered without either.
struct Answer {
    bool called = false;
    std::optional<uint64_t> count;
    prim::Ref<prim::Error> error;
};

class FetchServiceTest : public ::testing::Test {
protected:
    // The password is set before the mailbox list is fetched, because fetching has to log in. The
    // list must be there before a test asks for a mailbox by name.
    void SetUp() override {
        std::string why;
        dovecot = mail::testing::DovecotServer::start(mail::testing::DovecotServer::Options{}, &why);
        ASSERT_TRUE(dovecot) << why;
        account = mail::IMAPAccount::create({{mail::MFMailAccountUsername, dovecot->options().user},
                                             {mail::MailAccountHostname, dovecot->host()},
                                             {mail::MailAccountPortNumber, std::to_string(dovecot->port())},
                                             {mail::MailAccountSSLEnabled, "0"},
                                             {mail::MailAccountEmailAddresses, "tester@example.com"}});
        ASSERT_TRUE(account->setPassword(dovecot->options().password).ok());
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        ASSERT_TRUE(account->fetchMailboxList().ok());
        // Records the requests in place of starting real fetches, so a test decides for itself
        // when a fetch ends. The lambda holds this fixture, which is why TearDown clears it first.
        MFDFetch::setFetchRequester([this](int32_t word, const mail::MFMailboxUidRef& mailbox) {
            std::lock_guard lock(mu);
            requests.emplace_back(word, mailbox ? mailbox->URLString() : std::string());
        });
    }
    void TearDown() override {
        MFDFetch::setFetchRequester(nullptr);
        if (account) account->waitForPendingWork();
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    }
    // The completion keeps a reference, so the Answer must outlive the fetch. A second call on the
    // same Answer fails the test.
    static MFDFetch::Completion into(Answer& a) {
        return [&a](std::optional<uint64_t> count, prim::Ref<prim::Error> error) {
            EXPECT_FALSE(a.called) << "answered twice";
            a.called = true;
            a.count = count;
            a.error = error;
        };
    }
    // Plays the part of the fetch controller by posting the completed notification. The mailbox
    // URL in it decides which waiting fetch it ends.
    static void finish(const std::string& mailboxURL) {
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            kAutoFetchPushCompletedNotification, nullptr,
            prim::dict({{kAutoFetchJobMailboxUidKey, mailboxURL}}));
    }
    static int64_t code(const Answer& a) { return a.error ? a.error->code() : 0; }

    std::unique_ptr<mail::testing::DovecotServer> dovecot;
    std::shared_ptr<mail::IMAPAccount> account;
    std::mutex mu;
    std::vector<std::pair<int32_t, std::string>> requests;
};

// Bit 1 adds 0x80 and bit 2 adds 0x1000 to the base word 0x6D: 0x6D + 0x80 = 0xED, and with both
// bits 0x10ED. Other bits are ignored, so 4 gives the base word, while -1 has every bit set and
// gives the same as 3.
TEST_F(FetchServiceTest, OptionsMapToTheControllersOptionWord) {
    struct Case {
        int64_t options;
        int32_t word;
    } cases[] = {{0, 0x6D}, {1, 0xED}, {2, 0x106D}, {3, 0x10ED}, {4, 0x6D}, {-1, 0x10ED}};
    for (const auto& c : cases) {
        EXPECT_EQ(MFDFetch::optionWordForOptions(c.options), c.word) << c.options;
        Answer a; // outlives the fetch, which answers it with 407 as it goes
        MFDFetch fetch(nullptr);
        fetch.fetchMessagesForMailboxWithName("INBOX", c.options, into(a));
        EXPECT_FALSE(a.called);
        // Declared after the fetch, so the lock is released before the fetch is destroyed at the
        // end of each round.
        std::lock_guard lock(mu);
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().first, c.word) << c.options;
        EXPECT_EQ(requests.back().second, account->primaryMailboxUid()->URLString());
    }
}

// The second request is refused at once with 406 and does not disturb the first, which stays open
// until its own mailbox is reported finished.
TEST_F(FetchServiceTest, OneFetchAtATimeEndedByItsMailboxsNotification) {
    Answer first, second, third;
    MFDFetch fetch(nullptr);
    fetch.fetchMessagesForMailboxWithName("INBOX", 3, into(first));
    EXPECT_TRUE(fetch._isWaitingForMailboxFetch());
    fetch.fetchMessagesForMailboxWithName("INBOX", 0, into(second));
    ASSERT_TRUE(second.called);
    EXPECT_EQ(code(second), 406);
    EXPECT_EQ(second.error->domain(), postdesk::PDDFetchErrorDomain);
    EXPECT_EQ(second.error->message(), "Cannot manage more than one fetch at a time.");

    // Another mailbox's fetch ends nothing here.
    finish("x-corvex-mailbox://someone/else");
    EXPECT_FALSE(first.called);
    finish(account->primaryMailboxUid()->URLString());
    ASSERT_TRUE(first.called);
    EXPECT_FALSE(first.error);
    // A fetch that ends normally carries a count and no error.
    ASSERT_TRUE(first.count);
    EXPECT_FALSE(fetch._isWaitingForMailboxFetch());

    // Idle again: a new request is taken.
    fetch.fetchMessagesForMailboxWithName("INBOX", 0, into(third));
    EXPECT_FALSE(third.called);
    EXPECT_TRUE(fetch._isWaitingForMailboxFetch());
    finish(account->primaryMailboxUid()->URLString());
    EXPECT_TRUE(third.called);
}

// A name that resolves leaves its fetch waiting, so only the failing names are answered at once.
// An unknown name and a missing one both give 404.
TEST_F(FetchServiceTest, MailboxNamesAndAccounts) {
    struct Case {
        std::optional<std::string> name;
        int64_t code;
    } cases[] = {{"INBOX", 0}, {"NoSuchBox", 404}, {std::nullopt, 404}, {"ALL_MAIL", 404}};
    for (const auto& c : cases) {
        Answer a; // outlives the fetch, which answers it with 407 as it goes
        MFDFetch fetch(nullptr);
        fetch.fetchMessagesForMailboxWithName(c.name, 0, into(a));
        EXPECT_EQ(a.called, c.code != 0) << c.name.value_or("(none)");
        EXPECT_EQ(code(a), c.code) << c.name.value_or("(none)");
        if (c.code == 404) EXPECT_EQ(a.error->message(), "No account had a mailbox with the given name.");
        fetch._waitForFetchCompletedForMailbox(nullptr, nullptr);
    }
    // Asking for an unknown name must not create a mailbox of that name.
    EXPECT_FALSE(account->mailboxUidForPath("NoSuchBox"));

    ASSERT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    Answer none;
    MFDFetch fetch(nullptr);
    fetch.fetchMessagesForMailboxWithName("INBOX", 0, into(none));
    // Having no accounts at all is reported as 405, apart from the 404 for a name that no account
    // has.
    EXPECT_EQ(code(none), 405);
    EXPECT_EQ(none.error->message(), "No active accounts found.");
}

// The inner block destroys the fetch while it is still waiting, and its destructor gives the
// answer. The notification posted at the end would trip the check for a second answer if the
// destroyed object were still listening.
TEST_F(FetchServiceTest, AClientThatGoesEndsItsFetchWith407) {
    Answer a;
    {
        MFDFetch fetch(nullptr);
        fetch.fetchMessagesForMailboxWithName("INBOX", 0, into(a));
        EXPECT_FALSE(a.called);
    }
    ASSERT_TRUE(a.called);
    EXPECT_EQ(code(a), 407);
    EXPECT_EQ(a.error->message(), "MFDFetch was dealloced before request completed.");
    EXPECT_FALSE(a.count);
    // The gone object hears no more notifications.
    finish(account->primaryMailboxUid()->URLString());
}

} // namespace
} // namespace tessel::quillon
