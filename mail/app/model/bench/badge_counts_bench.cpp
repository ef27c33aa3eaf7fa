// What the smart mailboxes' badges cost: the unread counts of the eight
// smart-mailbox criteria over one inbox of 100,000 messages, through the
// change manager as each controller counts, against the same eight counts
// as plain SQLite queries over the same database's indexes (and, for scale,
// one plain count of the unread rows of the mailbox).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <ctime>
#include <string>
#include <vector>

#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/shared_mailbox_controller.h"
#include "platform/mailengine/mf_library.h"
#include "platform/runloop/runloop.h"

using namespace tessel;
using namespace tessel::quillon;

namespace {

constexpr int kMessages = 100000;
constexpr int kBatch = 1000;

struct Fixture {
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
    std::vector<mail::MFMessageCriterionRef> criteria; // the eight controllers', in source-type order
    sqlite3* db = nullptr;
    bool ok = false;
};

// Every other message unread, every seventh flagged, one sender in ten a
// VIP, every fifth Cc'd to the user, the newest tenth received today.
Fixture& fixture() {
    static Fixture f = [] {
        Fixture f;
        f.library = mail::MFMailMessageLibrary::defaultInstance();
        if (!f.library) return f;
        f.inbox = f.library->mailboxUidForAccountPath("bench", "INBOX", mail::kMFMailboxTypeInbox);
        std::set<std::string> vips;
        for (int s = 0; s < 300; s += 10) vips.insert("sender" + std::to_string(s) + "@bench.example");
        f.library->setVIPSenderAddresses(vips);
        f.library->setUserAddresses({"me@bench.example"});
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        for (int start = 0; start < kMessages; start += kBatch) {
            std::vector<mail::MFMessageImport> batch;
            for (int i = start; i < start + kBatch; ++i) {
                std::string raw = "From: sender" + std::to_string(i % 300) + "@bench.example\r\nTo: list@bench.example\r\n" +
                                  (i % 5 == 0 ? "Cc: me@bench.example\r\n" : "") + "Subject: Subject " +
                                  std::to_string(i % 977) + "\r\nMessage-ID: <m" + std::to_string(i) +
                                  "@bench.example>\r\n\r\nbody\r\n";
                mail::MFMessageImport imp;
                imp.rfc822.assign(raw.begin(), raw.end());
                imp.remoteID = std::to_string(i + 1);
                imp.flags = (i % 2 ? mail::kMFMessageFlagRead : 0) | (i % 7 == 0 ? mail::kMFMessageFlagFlagged : 0);
                imp.dateReceived = i >= kMessages - kMessages / 10 ? now - 60 : now - 86400 * (2 + i % 300);
                batch.push_back(std::move(imp));
            }
            if (!f.library->addMessages(batch, *f.inbox).ok()) return f;
        }
        for (uint64_t type = 1; type <= 8; ++type) {
            auto controller = SharedMailboxController::sharedInstanceForSourceType(type);
            if (!controller) return f;
            f.criteria.push_back(controller->criterion());
        }
        auto path = f.library->directory() / "Envelope Index";
        if (sqlite3_open_v2(path.c_str(), &f.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return f;
        f.ok = true;
        return f;
    }();
    return f;
}

void BM_EightBadgeCounts(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    state.SetLabel("vs BM_EightPlainSQLiteCounts; goal <= 3x");
    auto manager = MailChangeManager::sharedChangeManager();
    uint64_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const auto& criterion : f.criteria) total += manager->unreadCountForMailboxesCriteria({f.inbox}, criterion);
        benchmark::DoNotOptimize(total);
    }
    state.counters["total"] = double(total);
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_EightBadgeCounts)->Unit(benchmark::kMillisecond);

// Each controller's count alone (argument: its source type), to see where
// the time of the eight goes.
void BM_OneBadgeCount(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    auto manager = MailChangeManager::sharedChangeManager();
    const auto& criterion = f.criteria[static_cast<size_t>(state.range(0) - 1)];
    for (auto _ : state) benchmark::DoNotOptimize(manager->unreadCountForMailboxesCriteria({f.inbox}, criterion));
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_OneBadgeCount)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);

// Baseline: the eight counts written by hand, each one statement over the
// not deleted rows of the mailbox, unread ones but for the flagged badge
// (which counts every flagged message): flagged and VIP by their flag bits
// (VIP also by the sender list), includes-me from the user's addresses
// through the recipients' address index, notify and mute from the flagged
// conversations through the messages' conversation index, today by the
// received date; journaled (not yet on the server) rows are left out where
// the badge leaves them out. Their sum must equal the badges' total.
void BM_EightPlainSQLiteCounts(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    const std::string inMailbox =
        "SELECT COUNT(*) FROM messages m JOIN flags f ON f.message = m.ROWID "
        "WHERE m.mailbox = ?1 AND m.deleted = 0 AND ";
    const std::string unread = inMailbox + "(f.flags & " + std::to_string(mail::kMFMessageFlagRead) + ") = 0 AND ";
    const std::string notJournaled = " AND (f.flags & " + std::to_string(mail::kMFMessageFlagJournaled) + ") = 0";
    auto inConversations = [&](uint64_t flag) {
        return "SELECT COUNT(*) FROM conversations c CROSS JOIN messages m ON m.conversation_id = c.conversation_id "
               "CROSS JOIN flags f ON f.message = m.ROWID WHERE (c.flags & " +
               std::to_string(flag) + ") != 0 AND m.mailbox = ?1 AND m.deleted = 0 AND (f.flags & " +
               std::to_string(mail::kMFMessageFlagRead) + ") = 0";
    };
    const std::string statementsText[] = {
        inMailbox + "(f.flags & " + std::to_string(mail::kMFMessageFlagFlagged) + ") != 0" + notJournaled,
        unread + "((f.flags & " + std::to_string(mail::kMFMessageFlagSenderIsVIP) +
            ") != 0 OR m.sender IN (SELECT address FROM vip_senders))",
        unread + "1",
        // From the user's addresses through the recipients' address index
        // (CROSS JOIN keeps that order): a message in five, where testing
        // each message's recipients reads them all.
        "SELECT COUNT(DISTINCT m.ROWID) FROM user_addresses u CROSS JOIN recipients r ON r.address = u.address "
        "CROSS JOIN messages m ON m.ROWID = r.message CROSS JOIN flags f ON f.message = m.ROWID "
        "WHERE m.mailbox = ?1 AND m.deleted = 0 AND (f.flags & " + std::to_string(mail::kMFMessageFlagRead) +
            ") = 0" + notJournaled,
        unread + "m.has_attachments != 0" + notJournaled,
        inConversations(mail::kMFConversationFlagNotify),
        inConversations(mail::kMFConversationFlagMute),
        unread + "m.date_received >= ?2",
    };
    std::vector<sqlite3_stmt*> statements;
    auto finalizeAll = [&] {
        for (auto* s : statements) sqlite3_finalize(s);
    };
    for (const auto& text : statementsText) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(f.db, text.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            finalizeAll();
            state.SkipWithError("prepare failed");
            return;
        }
        statements.push_back(s);
    }
    const int64_t startOfToday = MFStartOfToday();
    auto count = [&] {
        uint64_t total = 0;
        for (auto* s : statements) {
            sqlite3_reset(s);
            sqlite3_bind_int64(s, 1, f.inbox->mailboxID());
            if (sqlite3_bind_parameter_count(s) >= 2) sqlite3_bind_int64(s, 2, startOfToday);
            if (sqlite3_step(s) == SQLITE_ROW) total += static_cast<uint64_t>(sqlite3_column_int64(s, 0));
        }
        return total;
    };
    uint64_t badges = 0;
    auto manager = MailChangeManager::sharedChangeManager();
    for (const auto& criterion : f.criteria) badges += manager->unreadCountForMailboxesCriteria({f.inbox}, criterion);
    const uint64_t plain = count();
    state.counters["total"] = double(plain);
    if (plain != badges) {
        finalizeAll();
        state.SkipWithError(("the plain counts (" + std::to_string(plain) + ") are not the badges' (" +
                             std::to_string(badges) + ")")
                                .c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(count());
    finalizeAll();
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_EightPlainSQLiteCounts)->Unit(benchmark::kMillisecond);

void BM_PlainSQLiteUnreadCount(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture failed");
        return;
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(f.db,
                           "SELECT COUNT(*) FROM messages JOIN flags ON flags.message = messages.ROWID "
                           "WHERE messages.mailbox = ? AND (flags.flags & 1) = 0",
                           -1, &s, nullptr) != SQLITE_OK) {
        state.SkipWithError("prepare failed");
        return;
    }
    for (auto _ : state) {
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, f.inbox->mailboxID());
        sqlite3_step(s);
        benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
    }
    sqlite3_finalize(s);
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_PlainSQLiteUnreadCount)->Unit(benchmark::kMillisecond);

} // namespace
