// quillecho.so run by the data-migration host stand-in (the upgrademover
// program) on export files, with the recents store loaded from the root as
// on a device. Every row of an export must end up recorded or logged as
// skipped, and running again on the same data must add nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/plugins/quillcommon/migrator_host_run.h"
#include "mail/plugins/quillecho/quillecho.h"
#include "platform/base/paths.h"
#include "platform/latelyused/latelyused_testing.h"
#include "platform/testing/testing.h"

namespace tessel::quillecho {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct StoredEvent {
    std::string address, displayName, kind, source;
    double date = 0;
    int userInitiated = -1;
    bool operator==(const StoredEvent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StoredEvent& e) {
    return out << e.address << " | " << e.displayName << " | " << e.kind << " | " << e.date << " | " << e.source << " | "
               << e.userInitiated;
}

class QuillechoSystemTest : public ::testing::Test {
protected:
    fs::path exportPath() const { return paths::resolve(kRecentsExportRelativePath); }

    void placeExport(const char* fixture) {
        fs::create_directories(exportPath().parent_path());
        fs::copy_file(fs::path(QUILLECHO_FIXTURES) / fixture, exportPath(), fs::copy_options::overwrite_existing);
    }

    // Run in one process the tests share a root: each starts from an empty
    // recents store.
    void SetUp() override {
        ASSERT_TRUE(latelyused::installForTesting(kLatelyUsedLibraryPath));
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(paths::resolve(std::string("var/mobile/Library/LatelyUsed/recents.db") + suffix), ec);
    }

    using Run = quillcommon::MigratorRun;

    Run migrate() { return quillcommon::runMigratorBundle("quillecho.so"); }

    static size_t count(const std::string& text, const std::string& what) { return quillcommon::occurrences(text, what); }

    // The store's events of the mail application's domain, in file order.
    std::vector<StoredEvent> storedEvents() {
        std::vector<StoredEvent> events;
        const fs::path db = paths::resolve("var/mobile/Library/LatelyUsed/recents.db");
        if (!fs::exists(db)) return events;
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(handle);
            ADD_FAILURE() << "cannot open " << db;
            return events;
        }
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(handle,
                           "SELECT address, display_name, kind, date, source, user_initiated FROM events WHERE domain = ?1 "
                           "ORDER BY rowid",
                           -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, kQuillonRecentsDomain, -1, SQLITE_STATIC);
        auto text = [&](int column) {
            const auto* t = sqlite3_column_text(stmt, column);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string("<null>");
        };
        while (sqlite3_step(stmt) == SQLITE_ROW)
            events.push_back({text(0), text(1), text(2), text(4), sqlite3_column_double(stmt, 3), sqlite3_column_int(stmt, 5)});
        sqlite3_finalize(stmt);
        sqlite3_close(handle);
        return events;
    }

    static StoredEvent event(const std::string& address, const std::string& name, double sinceReference) {
        return {address, name, "email", kQuillonRecentsSource, kReferenceDateSince1970 + sinceReference, 0};
    }
};

TEST_F(QuillechoSystemTest, EveryRowOfTheExportIsRecordedOrSkippedAndARerunAddsNothing) {
    placeExport("RXRecents.csv");
    const auto size = fs::file_size(exportPath());
    char estimate[64];
    std::snprintf(estimate, sizeof estimate, "estimated %g s", static_cast<float>(static_cast<double>(size) * kSecondsPerExportByte));

    const Run first = migrate();
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find(std::string("data class CloudRecents, ") + estimate + ", progress -1, migration succeeded"),
              std::string::npos)
        << first.output;
    EXPECT_FALSE(fs::exists(exportPath()));

    const std::string bucher = "b\xc3\xbc\x63her.de";
    const std::vector<StoredEvent> expected = {
        event("ann@example.com", "Ann Example", 86400),
        event("jane@example.org", "Doe, Jane", 100),
        event("bob@example.net", "Bob \"The Builder\" Smith", 200),
        event("eve@" + bucher, "Eve", 500),
        event("frank@" + bucher, "Frank M\xc3\xbcller", 600),
        event("grace@example.com", "Grace\nHopper", 700),
    };
    EXPECT_EQ(storedEvents(), expected);
    // The other six rows: two blank lines, kinds 3 and 2, five fields, an
    // address without a domain.
    EXPECT_EQ(count(first.log, "skipping record"), 6u) << first.log;
    for (const char* line : {"skipping record 4: has 1 fields, not 4", "skipping record 5: address kind is not e-mail",
                             "skipping record 6: has 5 fields, not 4", "skipping record 9: has 1 fields, not 4",
                             "skipping record 11: address kind is not e-mail",
                             "skipping record 12: address cannot be normalised"})
        EXPECT_NE(first.log.find(line), std::string::npos) << line << "\n" << first.log;

    // The file is gone: a second run has nothing to do.
    const Run second = migrate();
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("estimated 0 s, progress -1, migration succeeded"), std::string::npos) << second.output;
    EXPECT_EQ(storedEvents(), expected);

    // The same export put back (a second restore) is read again, and
    // changes nothing.
    placeExport("RXRecents.csv");
    const Run third = migrate();
    EXPECT_EQ(third.status, 0) << third.output;
    EXPECT_EQ(storedEvents(), expected);
    EXPECT_FALSE(fs::exists(exportPath()));
}

TEST_F(QuillechoSystemTest, AReadingErrorFailsWithItsCodeAndKeepsTheFile) {
    struct Case {
        const char* fixture;
        int code;
        StoredEvent before;
    };
    const std::vector<Case> cases = {
        {"unterminated-quote.csv", 4, event("niaj@example.com", "Niaj", 30)},
        {"bad-utf8.csv", 3, event("peggy@example.com", "Peggy", 50)},
        // Every record ends in a line break: a last one that runs into the
        // end of the file is a fault, not a record.
        {"no-final-line-break.csv", 1, event("judy@example.com", "Judy", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        placeExport(c.fixture);
        const std::string bytes = testing::readFile(exportPath());
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Run run = migrate();
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("data class CloudRecents"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("migration failed"), std::string::npos) << run.output;
            EXPECT_NE(run.log.find("error during csv parsing: CRCSVParserErrorDomain error " + std::to_string(c.code)),
                      std::string::npos)
                << run.log;
            EXPECT_EQ(testing::readFile(exportPath()), bytes);
            // What came before the fault is recorded once, however often
            // the migration is tried again.
            auto stored = storedEvents();
            EXPECT_EQ(std::count(stored.begin(), stored.end(), c.before), 1);
        }
        fs::remove(exportPath());
    }
}

TEST_F(QuillechoSystemTest, WithoutTheRecentsStoreTheExportIsKept) {
    fs::remove(paths::resolve(kLatelyUsedLibraryPath));
    placeExport("RXRecents.csv");
    const Run run = migrate();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("migration succeeded"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(exportPath()));
}

TEST_F(QuillechoSystemTest, AnEmptyExportIsLeftInPlace) {
    fs::create_directories(exportPath().parent_path());
    { std::FILE* f = std::fopen(exportPath().c_str(), "w"); std::fclose(f); }
    const Run run = migrate();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("estimated 0 s, progress -1, migration succeeded"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(exportPath()));
}

} // namespace
} // namespace tessel::quillecho
