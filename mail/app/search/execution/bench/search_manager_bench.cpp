// A local search of 100,000 messages by the search manager (a word of the
// subject, a sender), beside the same rows and terms in a plain SQLite
// table searched with an FTS5 MATCH and with LIKE, in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "mail/app/model/mailbox_source.h"
#include "mail/app/search/execution/search_manager.h"

namespace tessel::quillon {
namespace {

constexpr int kMessages = 100000;
// Every 100th message carries the word, every 50th comes from the sender.
constexpr const char* kWord = "quarterly";
constexpr const char* kSender = "dana.partner@example.com";

std::string subjectOf(int i) { return i % 100 == 0 ? "The quarterly figures " + std::to_string(i) : "Notes " + std::to_string(i); }
std::string senderOf(int i) { return i % 50 == 0 ? kSender : "user" + std::to_string(i % 997) + "@example.org"; }

struct Fixture {
    std::filesystem::path dir;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
    sqlite3* plain = nullptr;

    Fixture() {
        const char* root = std::getenv("TESSEL_ROOT");
        dir = std::filesystem::path(root ? root : std::filesystem::temp_directory_path().string()) / "search_manager_bench";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        library = *mail::MFMailMessageLibrary::open(dir / "library");
        inbox = library->mailboxUidForAccountPath("bench", "INBOX", mail::kMFMailboxTypeInbox);
        for (int start = 0; start < kMessages; start += 1000) {
            std::vector<mail::MFMessageImport> chunk;
            for (int i = start; i < start + 1000; ++i) {
                std::string text = "From: " + senderOf(i) + "\r\nTo: me@example.com\r\nSubject: " + subjectOf(i) +
                                   "\r\nDate: Mon, 01 Jan 2024 00:00:00 +0000\r\nMessage-ID: <b" + std::to_string(i) +
                                   "@bench>\r\n\r\nBody\r\n";
                mail::MFMessageImport m;
                m.rfc822.assign(text.begin(), text.end());
                m.remoteID = std::to_string(i);
                m.dateReceived = 1704067200 + i;
                chunk.push_back(std::move(m));
            }
            (void)library->addMessages(chunk, *inbox);
        }
        sqlite3_open((dir / "plain.db").c_str(), &plain);
        sqlite3_exec(plain,
                     "CREATE TABLE m(id INTEGER PRIMARY KEY, subject TEXT, sender TEXT);"
                     "CREATE VIRTUAL TABLE f USING fts5(subject, sender, tokenize='trigram');",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(plain, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_stmt* fts = nullptr;
        sqlite3_prepare_v2(plain, "INSERT INTO m(id, subject, sender) VALUES(?, ?, ?)", -1, &ins, nullptr);
        sqlite3_prepare_v2(plain, "INSERT INTO f(rowid, subject, sender) VALUES(?, ?, ?)", -1, &fts, nullptr);
        for (int i = 0; i < kMessages; ++i) {
            for (sqlite3_stmt* s : {ins, fts}) {
                const std::string subject = subjectOf(i), sender = senderOf(i);
                sqlite3_bind_int(s, 1, i + 1);
                sqlite3_bind_text(s, 2, subject.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(s, 3, sender.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(s);
                sqlite3_reset(s);
            }
        }
        sqlite3_finalize(ins);
        sqlite3_finalize(fts);
        sqlite3_exec(plain, "COMMIT", nullptr, nullptr, nullptr);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

class Waiter : public SearchManagerDelegate {
public:
    void searchManagerFoundMessagesForSearchWithIdentifierShouldWait(SearchManager&, const SearchMessages& m,
                                                                    const SearchIdentifier&, bool) override {
        found += m.size();
    }
    void searchManagerFinishedSearchWithIdentifier(SearchManager&, const SearchIdentifier&) override {
        std::lock_guard lock(mu);
        done = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return done; });
        done = false;
    }
    std::atomic<size_t> found{0};
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

void searchManager(benchmark::State& state, int type, const char* term) {
    auto& f = fixture();
    auto manager = SearchManager::initWithLibraryPrimarySources(f.library, {MailboxSource::initWithMailbox(f.inbox, f.library)});
    auto waiter = std::make_shared<Waiter>();
    manager->setDelegate(waiter);
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(std::make_shared<mail::MFMessageCriterion>(type, mail::kMFCriterionQualifierContains, term));
    context->setShouldSkipRemoteSearch(true);
    auto frozen = context->copy();
    for (auto _ : state) {
        waiter->found = 0;
        manager->fullSearchUsingSearchContext(frozen);
        waiter->wait();
        benchmark::DoNotOptimize(waiter->found.load());
    }
    state.counters["matches"] = static_cast<double>(waiter->found.load());
}

void plainQuery(benchmark::State& state, const char* sql, const std::string& bound) {
    auto& f = fixture();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(f.plain, sql, -1, &s, nullptr);
    int64_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        sqlite3_bind_text(s, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) ++rows;
        sqlite3_reset(s);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(s);
    state.counters["matches"] = static_cast<double>(rows);
}

void BM_SearchManagerWord(benchmark::State& s) {
    s.SetLabel("vs BM_Fts5MatchWord; goal <= 3x");
    searchManager(s, mail::kMFCriterionTypeSubject, kWord);
}
void BM_SearchManagerSender(benchmark::State& s) {
    s.SetLabel("vs BM_Fts5MatchSender; goal <= 3x");
    searchManager(s, mail::kMFCriterionTypeFrom, kSender);
}
// Phrases of FTS5 are quoted strings: the term is matched as written.
void BM_Fts5MatchWord(benchmark::State& s) {
    plainQuery(s, "SELECT rowid FROM f WHERE f MATCH ? ORDER BY rowid DESC", std::string("subject:\"") + kWord + "\"");
}
void BM_Fts5MatchSender(benchmark::State& s) {
    plainQuery(s, "SELECT rowid FROM f WHERE f MATCH ? ORDER BY rowid DESC", std::string("sender:\"") + kSender + "\"");
}
void BM_LikeWord(benchmark::State& s) {
    plainQuery(s, "SELECT id FROM m WHERE subject LIKE ? ORDER BY id DESC", std::string("%") + kWord + "%");
}
void BM_LikeSender(benchmark::State& s) {
    plainQuery(s, "SELECT id FROM m WHERE sender LIKE ? ORDER BY id DESC", std::string("%") + kSender + "%");
}

// The search runs on the manager's threads: wall time is what it costs.
BENCHMARK(BM_SearchManagerWord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fts5MatchWord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LikeWord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchManagerSender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fts5MatchSender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LikeSender)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace tessel::quillon
