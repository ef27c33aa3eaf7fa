// A local search of 100,000 messages by the search manager (a word of the
// subject, a sender), beside the same rows and terms in a plain SQLite
// database searched with an FTS5 MATCH and with LIKE, in the same run; each
// baseline reads the matches' rows as the search delivers them.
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
        // The plain database holds the library's own rows, copied as they
        // are, in the tables one would write by hand: the flags beside the
        // message, its conversation's flags, VIP senders, the user's
        // addresses and the recipients.
        sqlite3_open((dir / "plain.db").c_str(), &plain);
        const std::string attach = "ATTACH DATABASE '" + (dir / "library" / "Envelope Index").string() + "' AS lib";
        sqlite3_exec(plain, attach.c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(plain,
                     "CREATE TABLE m(id INTEGER PRIMARY KEY, mailbox INTEGER, remote_id TEXT, message_id TEXT, "
                     "message_id_hash INTEGER, conversation_id INTEGER, subject TEXT, sender TEXT, sender_name TEXT, "
                     "date_sent INTEGER, date_received INTEGER, has_attachments INTEGER, flags INTEGER);"
                     "CREATE TABLE conversations(conversation_id INTEGER PRIMARY KEY, flags INTEGER);"
                     "CREATE TABLE vip_senders(address TEXT PRIMARY KEY);"
                     "CREATE TABLE user_addresses(address TEXT PRIMARY KEY);"
                     "CREATE TABLE recipients(message INTEGER, kind INTEGER, address TEXT, name TEXT);"
                     "CREATE INDEX recipients_message ON recipients(message);"
                     "CREATE VIRTUAL TABLE f USING fts5(subject, sender, tokenize='trigram');"
                     "BEGIN;"
                     "INSERT INTO m SELECT m.ROWID, m.mailbox, m.remote_id, m.message_id, m.message_id_hash, "
                     "m.conversation_id, m.subject, m.sender, m.sender_name, m.date_sent, m.date_received, "
                     "m.has_attachments, f.flags FROM lib.messages m JOIN lib.flags f ON f.message = m.ROWID;"
                     "INSERT INTO conversations SELECT conversation_id, flags FROM lib.conversations;"
                     "INSERT INTO vip_senders SELECT address FROM lib.vip_senders;"
                     "INSERT INTO user_addresses SELECT address FROM lib.user_addresses;"
                     "INSERT INTO recipients SELECT message, kind, address, name FROM lib.recipients ORDER BY ROWID;"
                     "INSERT INTO f(rowid, subject, sender) SELECT id, subject, sender FROM m;"
                     "COMMIT;"
                     "DETACH DATABASE lib;",
                     nullptr, nullptr, nullptr);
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

// What a search delivers for each match: the message's row, its flags, its
// conversation's flags, whether the sender is a VIP, and its recipients,
// each with whether it is one of the user's addresses (To-me, Cc-me). One
// row per recipient (or one for a message without any), newest first.
constexpr const char* kRowsOfMatches =
    "SELECT m.id, m.mailbox, m.remote_id, m.message_id, m.message_id_hash, m.conversation_id, m.subject, m.sender, "
    "m.sender_name, m.date_sent, m.date_received, m.has_attachments, m.flags, COALESCE(c.flags, 0), "
    "v.address IS NOT NULL, r.kind, r.address, r.name, u.address IS NOT NULL FROM ";
constexpr const char* kJoinsOfMatches =
    " LEFT JOIN conversations c ON c.conversation_id = m.conversation_id "
    "LEFT JOIN vip_senders v ON v.address = m.sender LEFT JOIN recipients r ON r.message = m.id "
    "LEFT JOIN user_addresses u ON u.address = r.address WHERE ";
constexpr const char* kOrderOfMatches = " ORDER BY m.date_received DESC, m.id DESC, r.rowid";

// The rows of the messages `from` (m, and what finds them) holds that pass
// `test` (with one value).
std::string rowsOf(const std::string& from, const std::string& test) {
    return kRowsOfMatches + from + kJoinsOfMatches + test + kOrderOfMatches;
}

void plainQuery(benchmark::State& state, const std::string& sql, const std::string& bound) {
    auto& f = fixture();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(f.plain, sql.c_str(), -1, &s, nullptr);
    int64_t rows = 0, messages = 0;
    for (auto _ : state) {
        rows = 0;
        messages = 0;
        int64_t last = -1, bytes = 0;
        sqlite3_bind_text(s, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) {
            ++rows;
            const int64_t id = sqlite3_column_int64(s, 0);
            if (id != last) ++messages;
            last = id;
            // Every column read as the library reads it: numbers as numbers,
            // text as text.
            for (int c = 1; c < sqlite3_column_count(s); ++c) {
                if (sqlite3_column_type(s, c) == SQLITE_TEXT) {
                    (void)sqlite3_column_text(s, c);
                    bytes += sqlite3_column_bytes(s, c);
                } else {
                    bytes += sqlite3_column_int64(s, c);
                }
            }
        }
        sqlite3_reset(s);
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_finalize(s);
    state.counters["matches"] = static_cast<double>(messages);
    state.counters["rows"] = static_cast<double>(rows);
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
    plainQuery(s, rowsOf("f JOIN m ON m.id = f.rowid", "f MATCH ?"), std::string("subject:\"") + kWord + "\"");
}
void BM_Fts5MatchSender(benchmark::State& s) {
    plainQuery(s, rowsOf("f JOIN m ON m.id = f.rowid", "f MATCH ?"), std::string("sender:\"") + kSender + "\"");
}
void BM_LikeWord(benchmark::State& s) {
    plainQuery(s, rowsOf("m", "m.subject LIKE ?"), std::string("%") + kWord + "%");
}
void BM_LikeSender(benchmark::State& s) {
    plainQuery(s, rowsOf("m", "m.sender LIKE ?"), std::string("%") + kSender + "%");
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
