// What the library costs next to plain SQLite: importing 100,000 messages
// (MIME parse, threading, flags, recipients, a message file each) against
// inserting the same rows into one bare table; and a sorted page of 100 by
// date through a criterion query against the plain indexed select.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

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
            row.raw = "From: " + row.sender + "\r\nTo: me@bench.example\r\nSubject: " + row.subject +
                      "\r\nMessage-ID: " + row.messageID + "\r\n" + refs + "\r\nBody of message " + std::to_string(i) + "\r\n";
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
    state.SetLabel("vs BM_PlainSQLiteInsert");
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

void BM_PlainSQLiteInsert(benchmark::State& state) {
    const auto& r = rows();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open((freshDir("plain") / "plain.db").c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         "CREATE TABLE m(id INTEGER PRIMARY KEY, message_id TEXT, subject TEXT, sender TEXT, date INTEGER);"
                         "CREATE INDEX m_date ON m(date DESC, id DESC);",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO m(message_id, subject, sender, date) VALUES(?, ?, ?, ?)", -1, &ins, nullptr);
        for (int start = 0; start < kMessages; start += kBatch) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (int i = start; i < start + kBatch; ++i) {
                sqlite3_reset(ins);
                sqlite3_bind_text(ins, 1, r[i].messageID.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(ins, 2, r[i].subject.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(ins, 3, r[i].sender.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_int64(ins, 4, r[i].date);
                sqlite3_step(ins);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        sqlite3_finalize(ins);
        sqlite3_close(db);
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

void BM_LibrarySortedPage(benchmark::State& state) {
    state.SetLabel("vs BM_PlainSQLiteSortedPage");
    auto lib = queryLibrary();
    auto inbox = lib->mailboxUidForAccountPath("bench", "INBOX", kMFMailboxTypeInbox);
    auto criterion = MFMessageCriterion::criterionForMailbox(*inbox);
    uint64_t offset = 0;
    for (auto _ : state) {
        auto page = lib->copyMessageInfosMatchingCriterion(criterion.get(), MFSortOrder::DateReceivedDescending, offset, 100);
        benchmark::DoNotOptimize(page.data());
        if (page.size() != 100) state.SkipWithError("short page");
        offset = (offset + 100) % (kMessages - 100);
    }
}

void BM_PlainSQLiteSortedPage(benchmark::State& state) {
    auto db = queryPlain();
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, date FROM m ORDER BY date DESC, id DESC LIMIT 100 OFFSET ?", -1, &sel, nullptr);
    int64_t offset = 0;
    for (auto _ : state) {
        sqlite3_reset(sel);
        sqlite3_bind_int64(sel, 1, offset);
        int n = 0;
        while (sqlite3_step(sel) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(sel, 0));
            ++n;
        }
        if (n != 100) state.SkipWithError("short page");
        offset = (offset + 100) % (kMessages - 100);
    }
    sqlite3_finalize(sel);
}

} // namespace

BENCHMARK(BM_LibraryImport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainSQLiteInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LibrarySortedPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSQLiteSortedPage)->Unit(benchmark::kMicrosecond);
