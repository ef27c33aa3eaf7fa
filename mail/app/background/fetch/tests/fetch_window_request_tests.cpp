// One request's run against a real Dovecot: the fetch window it uses and
// grows, the older messages it loads, the server's unread count it updates,
// and the fetch state and bytes it takes from its monitor.
#include <gtest/gtest.h>

#include <thread>

#include "mail/app/background/fetch/auto_fetch_request.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/programaid/pa_network_observer.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/mailengine/tests/empty_server_test.h"

namespace tessel::quillon {
namespace {

std::string message(int n) {
    return "From: Dana Partner <dana@example.com>\r\nTo: tester@example.com\r\nSubject: Message " +
           std::to_string(n) + "\r\nMessage-ID: <w" + std::to_string(n) +
           "@example.com>\r\nDate: Thu, 10 Dec 2026 10:00:00 +0000\r\n\r\nBody " + std::to_string(n) + ".\r\n";
}

class FetchWindowRequestTest : public mail::testing::EmptyServerTest {
protected:
    AutoFetchRequestRef request() { return AutoFetchRequestPrivate::initRequestForMailboxUid(inbox, account); }
    // Runs it as the invocation queue would: off the main thread, with a
    // monitor of its own.
    void run(const AutoFetchRequestRef& r) {
        std::thread t([r] {
            mail::MFActivityMonitor::Scope scope(mail::MFActivityMonitor::create());
            r->run();
        });
        t.join();
    }
    uint64_t stored() { return account->library()->nonDeletedCountForMailbox(*inbox); }
};

TEST_F(FetchWindowRequestTest, GrowingIsAskedOnlyWhileTheServerHasMoreThanTheWindow) {
    server->addMessage("INBOX", message(1));
    // The server's count is not known yet: the window grows.
    auto first = request();
    first->setShouldGrowFetchWindow(true);
    run(first);
    ASSERT_TRUE(first->fetchedSuccessfully()) << (first->error() ? first->error()->description() : "");
    EXPECT_TRUE(first->shouldGrowFetchWindow());
    EXPECT_EQ(account->fetchWindowForMailbox(*inbox),
              mail::IMAPAccount::kDefaultFetchWindow + mail::IMAPAccount::kFetchWindowGrowth);
    // Now the window holds the whole mailbox: the flag is cleared.
    auto second = request();
    second->setShouldGrowFetchWindow(true);
    run(second);
    EXPECT_FALSE(second->shouldGrowFetchWindow());
    EXPECT_EQ(account->fetchWindowForMailbox(*inbox),
              mail::IMAPAccount::kDefaultFetchWindow + mail::IMAPAccount::kFetchWindowGrowth);
    // Downloading everything leaves the window alone and the flag set.
    auto all = request();
    all->setShouldGrowFetchWindow(true);
    all->setDownloadAllMessages(true);
    run(all);
    EXPECT_TRUE(all->shouldGrowFetchWindow());
    EXPECT_EQ(account->fetchWindowForMailbox(*inbox),
              mail::IMAPAccount::kDefaultFetchWindow + mail::IMAPAccount::kFetchWindowGrowth);
}

TEST_F(FetchWindowRequestTest, OlderMessagesComeAfterTheFetchAndTheUnreadCountIsUpdated) {
    for (int n = 1; n <= 6; ++n) server->addMessage("INBOX", message(n), n <= 2 ? "S" : "");
    // A window of two (kept with the account, as growing keeps it).
    account->setValueForKey("FetchWindow:INBOX", "2");
    auto r = request();
    r->setLoadNumOlderMessages(3);
    run(r);
    ASSERT_TRUE(r->fetchedSuccessfully()) << (r->error() ? r->error()->description() : "");
    EXPECT_EQ(r->result(), 2);
    EXPECT_EQ(stored(), 5u) << "the window's two and three older ones";
    EXPECT_EQ(account->serverUnreadCountForMailbox(*inbox), 4u);
    EXPECT_EQ(r->gotNewMessagesState(), kAutoFetchNewMessages);
    EXPECT_GT(r->totalBytesReceived(), message(5).size() + message(6).size());
    EXPECT_GT(r->totalBytesSent(), 0u);

    // Nothing new, the last older one; then nothing more to load.
    auto again = request();
    again->setLoadNumOlderMessages(3);
    run(again);
    EXPECT_EQ(again->result(), 0);
    EXPECT_EQ(again->gotNewMessagesState(), kAutoFetchNoNewMessages);
    EXPECT_EQ(stored(), 6u);
}

TEST_F(FetchWindowRequestTest, MailReadElsewhereIsNewMailWithoutSound) {
    server->addMessage("INBOX", message(1), "S");
    auto r = request();
    run(r);
    EXPECT_EQ(r->result(), 1);
    EXPECT_EQ(r->gotNewMessagesState(), 5u);
    EXPECT_EQ(autoFetchNewMessagesStateName(r->gotNewMessagesState()), "new messages (no sound)");
    EXPECT_EQ(account->serverUnreadCountForMailbox(*inbox), 0u);
}

TEST_F(FetchWindowRequestTest, AScheduledFetchUnderAutomaticPollingNeedsWiFi) {
    namespace kl = keepalivelink;
    ASSERT_FALSE(programaid::PANetworkObserver::sharedInstance().isWiFiEnabled()) << "this machine has no Wi-Fi";
    server->addMessage("INBOX", message(1));
    ASSERT_TRUE(kl::KLSettingsSetClassPollInterval(kl::kKLServiceClassMail, kl::kKLClassPollIntervalAutomatic).ok());
    struct Reset {
        ~Reset() { (void)kl::KLSettingsSetClassPollInterval(kl::kKLServiceClassMail, kl::kKLDefaultPollInterval); }
    } reset;
    auto scheduled = request();
    scheduled->setIsScheduled(true);
    run(scheduled);
    EXPECT_EQ(scheduled->result(), 0);
    EXPECT_FALSE(scheduled->error()) << "skipped, not failed";
    EXPECT_EQ(stored(), 0u);

    // Not scheduled, or polling by the clock: fetched.
    auto visible = request();
    run(visible);
    EXPECT_EQ(visible->result(), 1);
    server->addMessage("INBOX", message(2));
    ASSERT_TRUE(kl::KLSettingsSetClassPollInterval(kl::kKLServiceClassMail, 900).ok());
    auto polled = request();
    polled->setIsScheduled(true);
    run(polled);
    EXPECT_EQ(polled->result(), 1);
    EXPECT_EQ(stored(), 2u);
}

} // namespace
} // namespace tessel::quillon
