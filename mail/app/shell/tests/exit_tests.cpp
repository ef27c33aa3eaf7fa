// Work a worker queue still runs when main returns (a row's unread count, a
// swipe's usage report, the status bar's fetch date) reaches the
// application's shared services after the static destructors have run:
// they are still there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/shell/mail_persistent_storage.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {
namespace {

struct AtExitCase {
    const char* name;
    // Before exit: the first use, which makes the service.
    std::function<void()> use;
    // What the late worker asks of it.
    std::function<void()> useAtExit;
};

const AtExitCase* g_atExit = nullptr;
void runCaseAtExit() {
    if (g_atExit) g_atExit->useAtExit();
}

mail::MFMailboxUidRef& exitMailbox() {
    static auto* mailbox = new mail::MFMailboxUidRef;
    return *mailbox;
}

TEST(SharedServicesAtExit, WorkStillRunningWhenMainReturnsFindsThem) {
    // Whatever the command line asks: each child makes the services and
    // their threads itself, as a program does before main returns.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const AtExitCase cases[] = {
        {"a mailbox row's unread count",
         [] {
             exitMailbox() = mail::MFMailMessageLibrary::defaultInstance()->mailboxUidForAccountPath("exitacct", "Receipts",
                                                                                                    0, true);
             MailChangeManager::sharedChangeManager()->unreadCountForMailboxes({exitMailbox()});
         },
         [] { MailChangeManager::sharedChangeManager()->unreadCountForMailboxes({exitMailbox()}); }},
        {"an outbox row's count", [] { MFDeliveryQueue::sharedDeliveryQueue()->numberOfPendingMessages(); },
         [] { MFDeliveryQueue::sharedDeliveryQueue()->numberOfPendingMessages(); }},
        {"a forward's usage report", [] { MFDiagnostic::sharedManager()->submittedReportCount(); },
         [] { MFDiagnostic::sharedManager()->submitFeatureEngagementReport({}); }},
        {"the status bar's fetch date", [] { MailPersistentStorage::sharedStorage()->fetchDateForSource("imap://x/INBOX"); },
         [] { MailPersistentStorage::sharedStorage()->fetchDateForSource("imap://x/INBOX"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                // Registered before the service is made, so it runs after
                // the service's static destructor would have.
                g_atExit = &c;
                std::atexit(runCaseAtExit);
                c.use();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
} // namespace tessel::quillon
