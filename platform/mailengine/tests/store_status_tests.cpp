// Status counts of a mailbox: which part of the application's adjustments
// stays pending beside the records' own unread count, and how setting the
// counts and a sync of the mailbox settle it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/testing/testing.h"

namespace tessel::mail {
namespace {

MFMessageImport unread(const std::string& id) {
    std::string raw = "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + id + "\r\nMessage-ID: <" + id +
                      "@x>\r\n\r\nbody\r\n";
    MFMessageImport i;
    i.rfc822.assign(raw.begin(), raw.end());
    return i;
}

class StoreStatusCounts : public ::testing::Test {
public:
    // A library of its own for each case: three unread messages in the inbox.
    void SetUp() override {
        static int n = 0;
        auto r = MFMailMessageLibrary::open(testing::testRoot() / ("status-" + std::to_string(++n)));
        ASSERT_TRUE(r) << r.error()->message();
        lib = *r;
        inbox = lib->mailboxUidForAccountPath("acct", "INBOX", kMFMailboxTypeInbox);
        ASSERT_TRUE(inbox);
        auto added = lib->addMessages({unread("1"), unread("2"), unread("3")}, *inbox);
        ASSERT_TRUE(added);
        messages = added.value();
        token = lib->addObserver([this](const MFLibraryNotification& n) {
            if (n.name == MailboxUserInfoDidChange && n.mailbox && n.mailbox->mailboxID() == inbox->mailboxID())
                ++reports;
        });
    }
    void TearDown() override {
        if (lib) lib->removeObserver(token);
        reports = 0;
    }

    void read(size_t i, bool value) { ASSERT_TRUE(lib->setFlagsForMessages({{MessageIsRead, value}}, {messages[i]})); }
    void adjust(int64_t by) { lib->adjustLastSyncStatusCountByForMailbox(by, inbox->URLString()); }
    int64_t delta() { return lib->statusCountDeltaForMailbox(inbox->URLString()); }

    MFMailMessageLibraryRef lib;
    MFMailboxUidRef inbox;
    std::vector<MFLibraryMessageRef> messages;
    int token = 0;
    int reports = 0;
};

struct StatusCase {
    const char* name;
    std::function<void(StoreStatusCounts&)> steps;
    int64_t delta;
    int reports; // MailboxUserInfoDidChange for the inbox
};

TEST_F(StoreStatusCounts, OnlyWhatTheRecordsDoNotShowStaysPending) {
    const std::vector<StatusCase> cases = {
        {"the first adjustment is taken as shown",
         [](auto& t) { t.read(0, true); t.adjust(-1); }, 0, 1},
        {"adjustments the records show",
         [](auto& t) { t.read(0, true); t.adjust(-1); t.read(1, true); t.adjust(-1); t.read(1, false); t.adjust(+1); },
         0, 3},
        {"a mark-read taken back while its message stays read",
         [](auto& t) { t.read(0, true); t.adjust(-1); t.adjust(+1); }, +1, 2},
        {"a mark-read refused after an earlier one",
         [](auto& t) { t.read(0, true); t.adjust(-1); t.adjust(-1); }, -1, 2},
        {"an arrival does not cover a lowering",
         [](auto& t) {
             t.read(0, true);
             t.adjust(-1);
             ASSERT_TRUE(t.lib->addMessages({unread("4")}, *t.inbox));
             t.read(1, true);
             t.adjust(-1);
         },
         0, 2},
        {"changes before an adjustment do not cover later ones",
         [](auto& t) { t.read(0, true); t.adjust(-1); t.read(1, true); t.read(2, true); t.adjust(-1); t.adjust(-1); },
         -1, 3},
        {"setting the count after marking all",
         [](auto& t) {
             t.read(0, true); t.adjust(-1); t.adjust(+1); // +1 pending
             for (size_t i = 0; i < 3; ++i) t.read(i, true);
             t.lib->setLastSyncAndMostRecentStatusCountForMailbox(0, t.inbox->URLString());
         },
         0, 3},
        {"a set count above the records'",
         [](auto& t) { t.lib->setLastSyncAndMostRecentStatusCountForMailbox(5, t.inbox->URLString()); }, +2, 1},
        {"a sync drops what is pending, and starts afresh",
         [](auto& t) {
             t.read(0, true); t.adjust(-1); t.adjust(+1);
             t.lib->resetStatusCountsForMailbox(t.inbox->URLString());
             t.adjust(+1);
         },
         0, 4},
        {"another mailbox's counts are its own",
         [](auto& t) {
             auto other = t.lib->mailboxUidForAccountPath("acct", "Other", kMFMailboxTypeOrdinary);
             t.lib->adjustLastSyncStatusCountByForMailbox(-1, other->URLString());
             t.lib->adjustLastSyncStatusCountByForMailbox(-1, other->URLString());
             EXPECT_EQ(t.lib->statusCountDeltaForMailbox(other->URLString()), -1);
         },
         0, 0},
        {"an unknown mailbox changes nothing",
         [](auto& t) {
             t.lib->adjustLastSyncStatusCountByForMailbox(+3, "imap://nobody/none");
             t.lib->setLastSyncAndMostRecentStatusCountForMailbox(3, "imap://nobody/none");
             t.lib->resetStatusCountsForMailbox("imap://nobody/none");
             EXPECT_EQ(t.lib->statusCountDeltaForMailbox("imap://nobody/none"), 0);
         },
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.steps(*this);
        EXPECT_EQ(delta(), c.delta);
        EXPECT_EQ(reports, c.reports);
    }
}

} // namespace
} // namespace tessel::mail
