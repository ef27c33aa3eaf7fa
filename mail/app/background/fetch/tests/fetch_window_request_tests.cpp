// One request's run against a real Dovecot: the fetch window it uses and
// grows, the older messages it loads, the server's unread count it updates,
// and the fetch state and bytes it takes from its monitor.
#include <gtest/gtest.h>

#include <thread>

#include "mail/app/background/fetch/auto_fetch_request.h"
#include <google/protobuf/struct.pb.h>

#include "platform/energyledger/energyledger.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"
#include "platform/metrics/metrics.h"
#include "platform/postaid/postaid.h"
#include "platform/postdesk/pd_fetch_metrics_controller.h"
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
    auto& network = mail::MFNetworkController::sharedInstance();
    ASSERT_TRUE(mail::MFPowerController::sharedInstance().isPluggedIn()) << "this machine publishes no battery";
    server->addMessage("INBOX", message(1));
    ASSERT_TRUE(kl::KLSettingsSetClassPollInterval(kl::kKLServiceClassMail, kl::kKLClassPollIntervalAutomatic).ok());
    struct Reset {
        ~Reset() {
            (void)kl::KLSettingsSetClassPollInterval(kl::kKLServiceClassMail, kl::kKLDefaultPollInterval);
            mail::MFNetworkController::sharedInstance().setIsFatPipe(true);
        }
    } reset;
    // On a cellular link, whatever the Wi-Fi radio says: skipped.
    network.setIsFatPipe(false);
    auto scheduled = request();
    scheduled->setIsScheduled(true);
    run(scheduled);
    EXPECT_EQ(scheduled->result(), 0);
    EXPECT_FALSE(scheduled->error()) << "skipped, not failed";
    EXPECT_EQ(stored(), 0u);

    // Not scheduled: fetched.
    auto visible = request();
    run(visible);
    EXPECT_EQ(visible->result(), 1);

    // On Wi-Fi and external power the automatic setting fetches, as does
    // polling by the clock.
    network.setIsFatPipe(true);
    server->addMessage("INBOX", message(2));
    auto onWiFi = request();
    onWiFi->setIsScheduled(true);
    run(onWiFi);
    EXPECT_EQ(onWiFi->result(), 1);
    server->addMessage("INBOX", message(3));
    ASSERT_TRUE(kl::KLSettingsSetClassPollInterval(kl::kKLServiceClassMail, 900).ok());
    auto polled = request();
    polled->setIsScheduled(true);
    run(polled);
    EXPECT_EQ(polled->result(), 1);
    EXPECT_EQ(stored(), 3u);
}

// The run's power-log summary reaches the ledger as "AFC", and a pushed
// fetch that talked to the server submits its fetch metrics; a fetch that
// was neither pushed nor scheduled submits none.
TEST_F(FetchWindowRequestTest, TheRunReportsItsPowerLogSummaryAndPushedFetchesTheirMetrics) {
    auto afcEvents = [] {
        std::vector<energyledger::Event> out;
        for (auto& e : energyledger::readEvents())
            if (e.name == kAutoFetchPowerLogEvent) out.push_back(e);
        return out;
    };
    auto fetchMetrics = [] {
        std::vector<google::protobuf::Struct> out;
        std::vector<qrm::MetricRecord> all;
        EXPECT_TRUE(qrm::ReadMetricRecords(postaid::kPDMailMetricsComponent, &all));
        for (const auto& r : all) {
            if (r.identifier != postdesk::kPDFetchMetric) continue;
            google::protobuf::Struct record;
            EXPECT_TRUE(record.ParseFromString(r.payload));
            out.push_back(record);
        }
        return out;
    };
    const auto eventsBefore = afcEvents().size();
    const auto metricsBefore = fetchMetrics().size();

    server->addMessage("INBOX", message(1));
    server->addMessage("INBOX", message(2));
    auto pushed = request();
    pushed->setIsPush(true);
    run(pushed);
    ASSERT_TRUE(pushed->fetchedSuccessfully()) << (pushed->error() ? pushed->error()->description() : "");

    auto events = afcEvents();
    ASSERT_EQ(events.size(), eventsBefore + 1);
    const auto& summary = events.back().payload;
    ASSERT_TRUE(summary);
    EXPECT_EQ(events.back().category, mail::kMFPowerLogMailCategory);
    EXPECT_EQ(summary->getString("account"), account->uniqueId());
    EXPECT_EQ(summary->getString("cause"), "push");
    EXPECT_EQ(summary->getString("wifi"), mail::MFNetworkController::sharedInstance().isFatPipe() ? "YES" : "NO");
    EXPECT_EQ(summary->getInt("numFetched"), 2);
    EXPECT_EQ(summary->getInt("rx"), static_cast<int64_t>(pushed->totalBytesReceived()));
    EXPECT_GT(summary->getInt("tx").value_or(0), 0);
    EXPECT_FALSE(summary->getString("error"));
    ASSERT_TRUE(summary->getString("duration"));
    EXPECT_EQ(summary->getString("duration")->back(), 's');

    auto metrics = fetchMetrics();
    ASSERT_EQ(metrics.size(), metricsBefore + 1);
    const auto& record = metrics.back().fields();
    EXPECT_EQ(record.at("trigger").number_value(), 1) << "push";
    EXPECT_EQ(record.at("mailboxType").number_value(), 2) << "inbox";
    EXPECT_EQ(record.at("numMessagesFetched").number_value(), 2);
    EXPECT_EQ(record.at("localNonDeletedCount").number_value(), 2);
    EXPECT_EQ(record.at("options").number_value(), 0x2) << "compacting, neither user nor foreground";
    EXPECT_EQ(record.count("mailError"), 0u);

    // A visible fetch is not reported; a failed one logs its error.
    run(request());
    EXPECT_EQ(fetchMetrics().size(), metricsBefore + 1);
    server.reset();
    auto failed = request();
    failed->setIsPush(true);
    run(failed);
    ASSERT_FALSE(failed->fetchedSuccessfully());
    events = afcEvents();
    ASSERT_EQ(events.size(), eventsBefore + 3);
    EXPECT_TRUE(events.back().payload->getString("error"));
    EXPECT_FALSE(events.back().payload->getInt("numFetched"));
}

} // namespace
} // namespace tessel::quillon
