// What the smart mailboxes' badges cost: the unread counts of the eight
// smart-mailbox criteria over one inbox of 100,000 messages, through the
// change manager as each controller counts, against one plain SQLite count
// of the unread rows of the same mailbox in the same database.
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
    auto manager = MailChangeManager::sharedChangeManager();
    for (auto _ : state) {
        uint64_t total = 0;
        for (const auto& criterion : f.criteria) total += manager->unreadCountForMailboxesCriteria({f.inbox}, criterion);
        benchmark::DoNotOptimize(total);
    }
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
