// What the library costs next to plain SQLite: importing 100,000 messages
// (MIME parse, threading, flags, recipients, the free-text index, a message
// file each) against inserting the same rows into one bare table and the
// same text into a plain trigram FTS5 table, and writing each message's
// file; and sorted pages of 100 by date through a criterion query against
// the plain indexed select at the same offsets.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/mailengine/mf_library.h"

using namespace tessel;
using namespace tessel::mail;

namespace {

constexpr int kMessages = 100000;
constexpr int kBatch = 1000;

struct Row {
    std::string raw;
    std::string messageID, subject, sender;
    std::string addresses, body; // what the free-text index keeps
    int64_t date;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> r = [] {
        std::vector<Row> v;
        v.reserve(kMessages);
        for (int i = 0; i < kMessages; ++i) {
            Row row;
            row.messageID = "<m" + std::to_string(i) + "@bench.example>";
            row.subject = "Subject " + std::to_string(i % 977);
            row.sender = "sender" + std::to_string(i % 300) + "@bench.example";
            // Dates out of order, so that sorting has work to do.
            row.date = 1700000000 + (static_cast<int64_t>(i) * 7919) % kMessages;
            std::string refs = i % 3 ? "In-Reply-To: <m" + std::to_string(i - 1) + "@bench.example>\r\n" : "";
            row.body = "Body of message " + std::to_string(i) + "\r\n";
            row.addresses = row.sender + "\nme@bench.example";
            row.raw = "From: " + row.sender + "\r\nTo: me@bench.example\r\nSubject: " + row.subject +
                      "\r\nMessage-ID: " + row.messageID + "\r\n" + refs + "\r\n" + row.body;
            v.push_back(std::move(row));
        }
        return v;
    }();
    return r;
}

int runCounter = 0;
std::filesystem::path freshDir(const char* name) {
    auto dir = paths::resolve(std::string(name) + std::to_string(++runCounter));
    paths::ensureDirectory(dir, 0700);
    return dir;
}

void BM_LibraryImport(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    const auto& r = rows();
    for (auto _ : state) {
        auto lib = *MFMailMessageLibrary::open(freshDir("lib"));
        auto inbox = lib->mailboxUidForAccountPath("bench", "INBOX", kMFMailboxTypeInbox);
        for (int start = 0; start < kMessages; start += kBatch) {
            std::vector<MFMessageImport> batch;
            for (int i = start; i < start + kBatch; ++i) {
                MFMessageImport imp;
                imp.rfc822.assign(r[i].raw.begin(), r[i].raw.end());
                imp.dateReceived = r[i].date;
                batch.push_back(std::move(imp));
            }
            if (!lib->addMessages(batch, *inbox)) state.SkipWithError("import failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// The baseline does the same work plainly: the same rows into one bare
// table, their subject, addresses and body into a trigram FTS5 table like
// the library's, and each message's bytes into a file of its own in one
// directory, made durable by one sync of the directory per batch before the
// commit.
void BM_LibraryImport_Baseline(benchmark::State& state) {
    const auto& r = rows();
    for (auto _ : state) {
        auto dir = freshDir("plain");
        auto files = dir / "Messages";
        paths::ensureDirectory(files, 0700);
        int dirfd = ::open(files.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        sqlite3* db = nullptr;
        sqlite3_open((dir / "plain.db").c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         "CREATE TABLE m(id INTEGER PRIMARY KEY, message_id TEXT, subject TEXT, sender TEXT, date INTEGER);"
                         "CREATE INDEX m_date ON m(date DESC, id DESC);"
                         "CREATE VIRTUAL TABLE t USING fts5(subject, addresses, body, tokenize='trigram');",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_stmt* text = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO m(message_id, subject, sender, date) VALUES(?, ?, ?, ?)", -1, &ins, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO t(rowid, subject, addresses, body) VALUES(?, ?, ?, ?)", -1, &text, nullptr);
        bool ok = dirfd >= 0;
        for (int start = 0; start < kMessages && ok; start += kBatch) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (int i = start; i < start + kBatch; ++i) {
                sqlite3_reset(ins);
                sqlite3_bind_text(ins, 1, r[i].messageID.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(ins, 2, r[i].subject.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(ins, 3, r[i].sender.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_int64(ins, 4, r[i].date);
                sqlite3_step(ins);
                auto rowid = sqlite3_last_insert_rowid(db);
                sqlite3_reset(text);
                sqlite3_bind_int64(text, 1, rowid);
                sqlite3_bind_text(text, 2, r[i].subject.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(text, 3, r[i].addresses.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(text, 4, r[i].body.c_str(), -1, SQLITE_STATIC);
                sqlite3_step(text);
                auto name = std::to_string(rowid) + ".eml";
                int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                ok = fd >= 0 && ::write(fd, r[i].raw.data(), r[i].raw.size()) == static_cast<ssize_t>(r[i].raw.size());
                if (fd >= 0) ::close(fd);
            }
            ok = ok && ::fsync(dirfd) == 0;
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        if (!ok) state.SkipWithError("writing a message file failed");
        sqlite3_finalize(ins);
        sqlite3_finalize(text);
        sqlite3_close(db);
        if (dirfd >= 0) ::close(dirfd);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// One library and one plain table of all rows, made once for the queries.
MFMailMessageLibraryRef queryLibrary() {
    static MFMailMessageLibraryRef lib = [] {
        auto l = *MFMailMessageLibrary::open(freshDir("query-lib"));
        auto inbox = l->mailboxUidForAccountPath("bench", "INBOX", kMFMailboxTypeInbox);
        const auto& r = rows();
        for (int start = 0; start < kMessages; start += kBatch) {
            std::vector<MFMessageImport> batch;
            for (int i = start; i < start + kBatch; ++i) {
                MFMessageImport imp;
                imp.rfc822.assign(r[i].raw.begin(), r[i].raw.end());
                imp.dateReceived = r[i].date;
                batch.push_back(std::move(imp));
            }
            (void)l->addMessages(batch, *inbox);
        }
        return l;
    }();
    return lib;
}

sqlite3* queryPlain() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open((freshDir("query-plain") / "plain.db").c_str(), &d);
        sqlite3_exec(d, "CREATE TABLE m(id INTEGER PRIMARY KEY, message_id TEXT, subject TEXT, sender TEXT, date INTEGER);"
                        "CREATE INDEX m_date ON m(date DESC, id DESC); BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(d, "INSERT INTO m(message_id, subject, sender, date) VALUES(?, ?, ?, ?)", -1, &ins, nullptr);
        for (const auto& row : rows()) {
            sqlite3_reset(ins);
            sqlite3_bind_text(ins, 1, row.messageID.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(ins, 2, row.subject.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(ins, 3, row.sender.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(ins, 4, row.date);
            sqlite3_step(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
        return d;
    }();
    return db;
}

// Both sides read the same pages each iteration: ten pages of 100 spread
// over the whole mailbox, so that the cost of skipping rows is the same.
constexpr int kPagesPerIteration = 10;
constexpr int64_t kPageStride = (kMessages - 100) / (kPagesPerIteration - 1); // last page at 99,900

void BM_LibrarySortedPage(benchmark::State& state) {
    state.SetLabel("goal <= 3x");
    auto lib = queryLibrary();
    auto inbox = lib->mailboxUidForAccountPath("bench", "INBOX", kMFMailboxTypeInbox);
    auto criterion = MFMessageCriterion::criterionForMailbox(*inbox);
    for (auto _ : state) {
        for (int p = 0; p < kPagesPerIteration; ++p) {
            auto page = lib->copyMessageInfosMatchingCriterion(criterion.get(), MFSortOrder::DateReceivedDescending,
                                                               static_cast<uint64_t>(p * kPageStride), 100);
            benchmark::DoNotOptimize(page.data());
            if (page.size() != 100) state.SkipWithError("short page");
        }
    }
    state.SetItemsProcessed(state.iterations() * kPagesPerIteration);
}

void BM_LibrarySortedPage_Baseline(benchmark::State& state) {
    auto db = queryPlain();
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, date FROM m ORDER BY date DESC, id DESC LIMIT 100 OFFSET ?", -1, &sel, nullptr);
    for (auto _ : state) {
        for (int p = 0; p < kPagesPerIteration; ++p) {
            sqlite3_reset(sel);
            sqlite3_bind_int64(sel, 1, p * kPageStride);
            int n = 0;
            while (sqlite3_step(sel) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_int64(sel, 0));
                ++n;
            }
            if (n != 100) state.SkipWithError("short page");
        }
    }
    sqlite3_finalize(sel);
    state.SetItemsProcessed(state.iterations() * kPagesPerIteration);
}

} // namespace

// Real time on both sides: each writes a database and 100,000 files, and
// what the user waits for includes the time spent in the kernel and on disk.
BENCHMARK(BM_LibraryImport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LibraryImport_Baseline)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LibrarySortedPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibrarySortedPage_Baseline)->Unit(benchmark::kMicrosecond);
