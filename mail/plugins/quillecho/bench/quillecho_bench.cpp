// Importing a 10,000-row recents export. Ours: the migrator reads the file
// with its streaming CSV reader, applies the record rules (four fields,
// e-mail kind, the address's domain in one IDNA form, the date from the
// export's reference date) and records each accepted row through the
// recents store, one call and so one transaction per row. Beside it, the
// same job written plainly in the same run: a hand-written CSV reader
// (quotes, doubled quotes, CR LF) over read(2), the same rules through
// libidn2 and strtod, and each row inserted into a SQLite database of the
// same schema and journal mode over one connection, one commit per row as
// the store makes. The reading and the rules alone are compared the same
// way, without the store. Both imports are timed in real time: most of
// their time is spent waiting for the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <idn2.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "mail/plugins/quillecho/cr_csv_parser.h"
#include "mail/plugins/quillecho/quillecho.h"
#include "platform/base/paths.h"
#include "platform/latelyused/latelyused_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace tessel::quillecho;

constexpr int kRows = 10000;
constexpr const char* kStoreRelativePath = "var/mobile/Library/LatelyUsed/recents.db";
constexpr const char* kPlainStoreRelativePath = "var/mobile/Library/LatelyUsed/plain-recents.db";
constexpr const char* kPlainExportRelativePath = "bench/plain/RXRecents.csv";

// The export as an old device wrote it: mostly e-mail rows, some names
// quoted for their commas and quotes, some other kinds and CR LF ends.
const fs::path& sourceExport() {
    static const fs::path path = [] {
        const fs::path p = tessel::paths::resolve("bench/RXRecents.csv");
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ofstream::binary | std::ofstream::trunc);
        for (int i = 0; i < kRows; ++i) {
            out << (700000000 + i * 37) << ',';
            if (i % 5 == 0) out << "\"Person, Number " << i << " \"\"the " << (i % 7) << "\"\"\"";
            else out << "Person " << i;
            out << ',' << (i % 11 == 0 ? "3" : "4") << ",person" << i << "@example" << (i % 50) << ".com";
            out << (i % 3 == 0 ? "\r\n" : "\n");
        }
        return p;
    }();
    return path;
}

void placeExport(const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(sourceExport(), target, fs::copy_options::overwrite_existing);
}

void removeDatabase(const char* relativePath) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(tessel::paths::resolve(std::string(relativePath) + suffix), ec);
}

// ---- The plain side ----------------------------------------------------------

bool plainValidUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* end = p + s.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        uint32_t cp;
        if (c >= 0xc2 && c <= 0xdf) more = 1, cp = c & 0x1f;
        else if ((c & 0xf0) == 0xe0) more = 2, cp = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4) more = 3, cp = c & 0x07;
        else return false;
        if (end - p <= more) return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            cp = cp << 6 | (p[i] & 0x3f);
        }
        if ((more == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (more == 3 && (cp < 0x10000 || cp > 0x10ffff)))
            return false;
        p += more + 1;
    }
    return true;
}

// A CSV reader: fields split on commas, a field in double quotes may hold
// commas, line breaks (kept as LF) and doubled quotes; a record ends at
// CR, LF or CR LF, the last one also at the end of the file. False on a
// read error, text that is not UTF-8 or a quote left open.
bool plainReadCsv(const fs::path& path, const std::function<void(const std::vector<std::string>&)>& onRecord) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<std::string> fields;
    std::string field;
    bool inQuotes = false, quoteSeen = false, afterCR = false, recordOpen = false, ok = true;
    auto endField = [&] {
        if (!plainValidUtf8(field)) ok = false;
        fields.push_back(std::move(field));
        field.clear();
    };
    auto endRecord = [&] {
        endField();
        onRecord(fields);
        fields.clear();
        recordOpen = false;
    };
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got && ok; ++i) {
            const char c = buffer[i];
            if (afterCR) {
                afterCR = false;
                if (c == '\n') continue; // the LF of a CR LF
            }
            if (inQuotes) {
                if (quoteSeen) {
                    quoteSeen = false;
                    if (c == '"') {
                        field += '"';
                        continue;
                    }
                    inQuotes = false; // that quote closed the field; c is read below
                } else if (c == '"') {
                    quoteSeen = true;
                    continue;
                } else if (c == '\r' || c == '\n') {
                    field += '\n';
                    afterCR = c == '\r';
                    continue;
                } else {
                    field += c;
                    continue;
                }
            }
            if (c == ',') {
                endField();
                recordOpen = true;
            } else if (c == '\r' || c == '\n') {
                endRecord();
                afterCR = c == '\r';
            } else if (c == '"' && field.empty()) {
                inQuotes = true;
                recordOpen = true;
            } else {
                field += c;
                recordOpen = true;
            }
        }
        if (!ok) break;
    }
    ::close(fd);
    if (inQuotes && quoteSeen) inQuotes = false;
    if (inQuotes) ok = false;
    if (ok && (recordOpen || !field.empty())) endRecord();
    return ok;
}

struct PlainRecipient {
    std::string address, displayName;
    double date = 0;
};

// The record rules: four fields, kind "4" (e-mail), the address's domain
// taken to ASCII and back so every spelling of it has one form, the date in
// seconds after 2001-01-01 (no number: 0).
std::optional<PlainRecipient> plainNormalise(const std::vector<std::string>& fields) {
    if (fields.size() != 4 || fields[2] != "4") return std::nullopt;
    const std::string& address = fields[3];
    const auto at = address.rfind('@');
    if (at == std::string::npos || at + 1 >= address.size()) return std::nullopt;
    char* ascii = nullptr;
    if (idn2_to_ascii_8z(address.c_str() + at + 1, &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) {
        idn2_free(ascii);
        return std::nullopt;
    }
    char* unicode = nullptr;
    const int rc = idn2_to_unicode_8z8z(ascii, &unicode, 0);
    idn2_free(ascii);
    if (rc != IDN2_OK) {
        idn2_free(unicode);
        return std::nullopt;
    }
    PlainRecipient r;
    r.address.assign(address, 0, at + 1);
    r.address += unicode;
    idn2_free(unicode);
    r.displayName = fields[1];
    char* end = nullptr;
    const double offset = std::strtod(fields[0].c_str(), &end);
    r.date = kReferenceDateSince1970 + (end == fields[0].c_str() || !std::isfinite(offset) ? 0 : offset);
    return r;
}

// The migration into a database of the store's schema: one connection, one
// prepared insert (an event the source already recorded is not added
// again), each row committed on its own. False on any failure.
bool plainImport(const fs::path& exportPath, const fs::path& databasePath) {
    sqlite3* db = nullptr;
    if (sqlite3_open(databasePath.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL;"
                           "CREATE TABLE IF NOT EXISTS events (domain TEXT NOT NULL, address TEXT NOT NULL, kind TEXT NOT NULL, "
                           "display_name TEXT, date REAL NOT NULL, weight REAL NOT NULL, options INTEGER NOT NULL, source TEXT, "
                           "user_initiated INTEGER NOT NULL DEFAULT 0);"
                           "CREATE INDEX IF NOT EXISTS events_by_domain ON events (domain, kind, address);",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO events (domain, address, kind, display_name, date, weight, options, source, user_initiated) "
                                  "SELECT ?1, ?2, 'email', ?3, ?4, 1.0, 0, ?5, 0 WHERE NOT EXISTS (SELECT 1 FROM events WHERE "
                                  "domain = ?1 AND address = ?2 AND kind = 'email' AND date = ?4 AND source = ?5)",
                                  -1, &insert, nullptr) == SQLITE_OK;
    ok = ok && plainReadCsv(exportPath, [&](const std::vector<std::string>& fields) {
        auto r = plainNormalise(fields);
        if (!r || !ok) return;
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, kQuillonRecentsDomain, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, r->address.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, r->displayName.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 4, r->date);
        sqlite3_bind_text(insert, 5, kQuillonRecentsSource, -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) ok = false;
    });
    sqlite3_finalize(insert);
    ok = sqlite3_close(db) == SQLITE_OK && ok;
    std::error_code ec;
    fs::remove(exportPath, ec);
    return ok;
}

// ---- Checks, outside the timing ----------------------------------------------

// The rows of two event tables, stepped side by side in insertion order:
// how many there are, or none when a table cannot be read or a row differs.
std::optional<size_t> sameRows(const fs::path& oursPath, const fs::path& plainPath) {
    constexpr const char* kSelect =
        "SELECT domain, address, kind, display_name, date, weight, options, source, user_initiated FROM events ORDER BY rowid";
    sqlite3* dbs[2] = {nullptr, nullptr};
    sqlite3_stmt* selects[2] = {nullptr, nullptr};
    bool ok = true;
    const fs::path* paths[2] = {&oursPath, &plainPath};
    for (int i = 0; i < 2; ++i)
        ok = ok && sqlite3_open_v2(paths[i]->c_str(), &dbs[i], SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
             sqlite3_prepare_v2(dbs[i], kSelect, -1, &selects[i], nullptr) == SQLITE_OK;
    size_t rows = 0;
    while (ok) {
        const int a = sqlite3_step(selects[0]), b = sqlite3_step(selects[1]);
        if (a != b || (a != SQLITE_ROW && a != SQLITE_DONE)) ok = false;
        if (!ok || a == SQLITE_DONE) break;
        for (int column = 0; column < 9 && ok; ++column) {
            const int type = sqlite3_column_type(selects[0], column);
            if (type != sqlite3_column_type(selects[1], column)) ok = false;
            else if (type == SQLITE_FLOAT) ok = sqlite3_column_double(selects[0], column) == sqlite3_column_double(selects[1], column);
            else if (type == SQLITE_INTEGER) ok = sqlite3_column_int64(selects[0], column) == sqlite3_column_int64(selects[1], column);
            else if (type == SQLITE_TEXT) {
                const auto* x = reinterpret_cast<const char*>(sqlite3_column_text(selects[0], column));
                const auto* y = reinterpret_cast<const char*>(sqlite3_column_text(selects[1], column));
                ok = std::string_view(x) == std::string_view(y);
            }
        }
        ++rows;
    }
    for (int i = 0; i < 2; ++i) {
        sqlite3_finalize(selects[i]);
        sqlite3_close(dbs[i]);
    }
    if (!ok) return std::nullopt;
    return rows;
}

bool storeBuilt() { return tessel::latelyused::installForTesting(kLatelyUsedLibraryPath); }

bool ourMigration() {
    removeDatabase(kStoreRelativePath);
    placeExport(Quillecho::recentsExportPath());
    Quillecho migrator;
    return migrator.performMigration();
}

// Once per run: the plain import leaves the same rows as ours.
const char* plainImportDiffers() {
    static const char* const why = []() -> const char* {
        const fs::path ours = tessel::paths::resolve(kStoreRelativePath);
        // The store BM_ImportExport left behind holds one whole migration.
        if (!fs::exists(ours) && !(storeBuilt() && ourMigration())) return "our migration failed";
        const fs::path plainExport = tessel::paths::resolve(kPlainExportRelativePath);
        removeDatabase(kPlainStoreRelativePath);
        placeExport(plainExport);
        if (!plainImport(plainExport, tessel::paths::resolve(kPlainStoreRelativePath))) return "the plain import failed";
        const auto rows = sameRows(ours, tessel::paths::resolve(kPlainStoreRelativePath));
        if (!rows) return "the plain import's rows differ from ours";
        if (*rows < 9000) return "too few rows recorded";
        return nullptr;
    }();
    return why;
}

// Once per run: the plain reader and rules give the recipients ours gives.
const char* plainReadDiffers() {
    static const char* const why = []() -> const char* {
        std::vector<std::tuple<std::string, std::string, double>> ours;
        CRCSVParser parser(sourceExport());
        parser.setParsedLineBlock([&](CRCSVParser&, const std::vector<std::string>& fields) {
            auto d = decideRecord(fields);
            if (d.accepted) ours.emplace_back(d.recipient.address, d.recipient.displayName, d.recipient.dateSince1970);
        });
        if (!parser.parse()) return "our reader failed";
        size_t seen = 0;
        bool same = true;
        const bool ok = plainReadCsv(sourceExport(), [&](const std::vector<std::string>& fields) {
            auto r = plainNormalise(fields);
            if (!r) return;
            same = same && seen < ours.size() && ours[seen] == std::tie(r->address, r->displayName, r->date);
            ++seen;
        });
        if (!ok) return "the plain reader failed";
        if (ours.size() < 9000 || !same || seen != ours.size()) return "the plain reader's recipients differ from ours";
        return nullptr;
    }();
    return why;
}

void setProcessed(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(sourceExport())));
}

// ---- Benchmarks --------------------------------------------------------------

// The whole migration: read, normalise, record each row in the store.
void BM_ImportExport(benchmark::State& state) {
    if (!storeBuilt()) {
        state.SkipWithError("the recents store is not built");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        removeDatabase(kStoreRelativePath);
        placeExport(Quillecho::recentsExportPath());
        state.ResumeTiming();
        Quillecho migrator;
        if (!migrator.performMigration()) state.SkipWithError("migration failed");
    }
    setProcessed(state);
    state.SetLabel("vs BM_PlainImport; goal <= 3x");
}
BENCHMARK(BM_ImportExport)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Baseline: the same migration written plainly over sqlite3.
void BM_PlainImport(benchmark::State& state) {
    if (const char* why = plainImportDiffers()) {
        state.SkipWithError(why);
        return;
    }
    const fs::path plainExport = tessel::paths::resolve(kPlainExportRelativePath);
    const fs::path database = tessel::paths::resolve(kPlainStoreRelativePath);
    for (auto _ : state) {
        state.PauseTiming();
        removeDatabase(kPlainStoreRelativePath);
        placeExport(plainExport);
        state.ResumeTiming();
        if (!plainImport(plainExport, database)) state.SkipWithError("plain import failed");
    }
    setProcessed(state);
}
BENCHMARK(BM_PlainImport)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The reader and the record rules alone, without the store.
void BM_ReadExport(benchmark::State& state) {
    size_t accepted = 0;
    for (auto _ : state) {
        CRCSVParser parser(sourceExport());
        parser.setParsedLineBlock([&](CRCSVParser&, const std::vector<std::string>& fields) {
            accepted += decideRecord(fields).accepted;
        });
        if (!parser.parse()) state.SkipWithError("parse failed");
    }
    benchmark::DoNotOptimize(accepted);
    setProcessed(state);
    state.SetLabel("vs BM_PlainRead; goal <= 3x");
}
BENCHMARK(BM_ReadExport)->Unit(benchmark::kMillisecond);

// Baseline: the plain reader and the same rules.
void BM_PlainRead(benchmark::State& state) {
    if (const char* why = plainReadDiffers()) {
        state.SkipWithError(why);
        return;
    }
    size_t accepted = 0;
    for (auto _ : state) {
        const bool ok = plainReadCsv(sourceExport(), [&](const std::vector<std::string>& fields) {
            accepted += plainNormalise(fields).has_value();
        });
        if (!ok) state.SkipWithError("plain read failed");
    }
    benchmark::DoNotOptimize(accepted);
    setProcessed(state);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

} // namespace
