// The CSV dialect of the recents export, case by case, and the handler's
// rules for which records become recents.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "mail/plugins/quillecho/cr_csv_parser.h"
#include "mail/plugins/quillecho/quillecho.h"

namespace tessel::quillecho {
namespace {

using Records = std::vector<std::vector<std::string>>;

// The code stays -1 when there was no error, because 0 is itself a code, that of a failed read.
struct ParseResult {
    bool ok = false;
    int code = -1;
    Records records;
};

// Runs a fresh parser over the given bytes and keeps every record it hands over, those delivered
// before an error included.
ParseResult parseBytes(const std::filesystem::path& dir, const std::string& bytes) {
    const auto path = dir / "input.csv";
    {
        // The block closes the stream, and so flushes it, before the parser opens the file. The
        // cases of one test overwrite the same path in turn.
        std::ofstream out(path, std::ofstream::binary | std::ofstream::trunc);
        out << bytes;
    }
    CRCSVParser parser(path);
    ParseResult result;
    parser.setParsedLineBlock([&](CRCSVParser&, const std::vector<std::string>& fields) { result.records.push_back(fields); });
    result.ok = parser.parse();
    if (parser.parserError()) result.code = parser.parserError()->code;
    return result;
}

class CRCSVParserTest : public ::testing::Test {
protected:
    // Process id and test name together keep parallel runs and different tests out of each other's
    // files. The fixture is built anew for each test, so the current test is already known here.
    std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                                 ("quillecho-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(dir_); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
};

struct DialectCase {
    const char* name;
    std::string bytes;
    Records records;
};

// Three separators give four empty fields, and a blank line gives a record of one empty field
// rather than none. CR LF inside quotes comes back as a single LF. A closing quote may end the
// file without a line break, and a quote that follows plain text starts a new record, so ab"c"
// gives two.
TEST_F(CRCSVParserTest, DialectTable) {
    const std::string longText(10000, 'x');
    // The c of "bücher" is written \x63 because a hex escape takes every hex digit that follows:
    // \xbc directly before a plain c would be read as one longer escape.
    const std::vector<DialectCase> cases = {
        {"one record", "86400,Ann,4,ann@example.com\n", {{"86400", "Ann", "4", "ann@example.com"}}},
        {"quoted comma", "1,\"Doe, Ann\",4,a@b.c\n", {{"1", "Doe, Ann", "4", "a@b.c"}}},
        {"doubled quote", "1,\"Ann \"\"the\"\" Doe\",4,a@b.c\n", {{"1", "Ann \"the\" Doe", "4", "a@b.c"}}},
        {"line break in quotes", "1,\"two\r\nlines\",4,a@b.c\n", {{"1", "two\nlines", "4", "a@b.c"}}},
        {"CR LF", "1,A,4,a@b.c\r\n2,B,4,b@b.c\r\n", {{"1", "A", "4", "a@b.c"}, {"2", "B", "4", "b@b.c"}}},
        {"lone CR", "1,A\r2,B\r", {{"1", "A"}, {"2", "B"}}},
        {"blank line", "1,A\n\n2,B\n", {{"1", "A"}, {""}, {"2", "B"}}},
        {"empty fields", ",,,\n", {{"", "", "", ""}}},
        {"quoted last field without line break", "1,\"A\"", {{"1", "A"}}},
        {"five fields", "1,A,4,a@b.c,x\n", {{"1", "A", "4", "a@b.c", "x"}}},
        {"quote inside plain text ends the field", "ab\"c\"\n", {{"ab"}, {"c"}}},
        {"long plain text", longText + "\n", {{longText}}},
        {"UTF-8", "1,Jos\xc3\xa9,4,j@b\xc3\xbc\x63her.de\n", {{"1", "Jos\xc3\xa9", "4", "j@b\xc3\xbc\x63her.de"}}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parseBytes(dir_, c.bytes);
        EXPECT_TRUE(result.ok) << result.code;
        EXPECT_EQ(result.records, c.records);
    }
}

// recordsBefore counts the records the handler has already received when the fault is met; they
// are not taken back.
struct ErrorCase {
    const char* name;
    std::string bytes;
    int code;
    size_t recordsBefore;
};

// An unfinished record is not delivered, so "1,A," gives 0 records, while in "A"x the closing
// quote has already completed one before the x runs into the end. The UTF-8 cases cover bytes that
// never occur (FF FE), a two-byte form of "/" (C0 AF) and an encoded surrogate (ED A0 80).
TEST_F(CRCSVParserTest, ErrorsStopWithTheirCode) {
    const std::vector<ErrorCase> cases = {
        {"unterminated quote", "1,A\n2,\"never closed\n", CRCSVErrorUnterminatedQuote, 1},
        {"unterminated quote at end", "\"", CRCSVErrorUnterminatedQuote, 0},
        {"bad UTF-8", "1,A\n2,\xff\xfe,4,a@b.c\n", CRCSVErrorInvalidUTF8, 1},
        {"overlong UTF-8", "\xc0\xaf\n", CRCSVErrorInvalidUTF8, 0},
        {"bad UTF-8 in quotes", "\"\xed\xa0\x80\"\n", CRCSVErrorInvalidUTF8, 0},
        {"separator at the end", "1,A,", CRCSVErrorMissingField, 0},
        {"no final line break", "1,A\n2,B", CRCSVErrorNotEnoughData, 1},
        {"plain text after a closing quote at the end", "\"A\"x", CRCSVErrorNotEnoughData, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parseBytes(dir_, c.bytes);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.records.size(), c.recordsBefore);
    }
}

TEST_F(CRCSVParserTest, OtherSeparatorAndAbort) {
    const auto path = dir_ / "input.csv";
    {
        std::ofstream out(path, std::ofstream::binary);
        // With "::" as separator the single colon in "b:c" is ordinary text. The third record, f,
        // must not arrive, as the handler aborts during the second.
        out << "a::b:c\nd::e\nf\n";
    }
    CRCSVParser parser(path);
    parser.setSeparator("::");
    Records records;
    parser.setParsedLineBlock([&](CRCSVParser& p, const std::vector<std::string>& fields) {
        records.push_back(fields);
        if (records.size() == 2) p.abortParsing();
    });
    // Aborting is not an error: parse() still reports success, and only shouldProceedParsing()
    // shows the stop.
    EXPECT_TRUE(parser.parse());
    EXPECT_EQ(records, (Records{{"a", "b:c"}, {"d", "e"}}));
    EXPECT_FALSE(parser.shouldProceedParsing());
    // A parser reads its file once.
    EXPECT_FALSE(parser.parse());
}

TEST_F(CRCSVParserTest, MissingFileFailsWithReadError) {
    // The constructor does not report the missing file; the error appears once parse() is called.
    CRCSVParser parser(dir_ / "absent.csv");
    EXPECT_FALSE(parser.parse());
    // An assertion, not an expectation: the next lines dereference the optional.
    ASSERT_TRUE(parser.parserError());
    EXPECT_EQ(parser.parserError()->code, CRCSVErrorStreamRead);
    EXPECT_EQ(parser.parserError()->domain, "CRCSVParserErrorDomain");
}

// For a refused case the address and date are not compared; only the presence of a reason is.
struct RecordRuleCase {
    const char* name;
    std::vector<std::string> fields;
    bool accepted;
    std::string address;
    double date;
};

TEST(QuillechoRecordRules, Table) {
    const double ref = kReferenceDateSince1970;
    const std::vector<RecordRuleCase> cases = {
        {"e-mail kind", {"86400", "Ann", "4", "ann@example.com"}, true, "ann@example.com", ref + 86400},
        {"other kind", {"86400", "Ann", "3", "ann@example.com"}, false, "", 0},
        {"kind with blanks", {"86400", "Ann", " 4", "ann@example.com"}, false, "", 0},
        {"five fields", {"86400", "Ann", "4", "ann@example.com", "x"}, false, "", 0},
        {"three fields", {"86400", "Ann", "4"}, false, "", 0},
        {"date not a number", {"soon", "Ann", "4", "ann@example.com"}, true, "ann@example.com", ref},
        {"fractional date", {"1.5", "Ann", "4", "ann@example.com"}, true, "ann@example.com", ref + 1.5},
        {"ASCII IDNA domain decoded", {"0", "B", "4", "b@xn--bcher-kva.de"}, true, "b@b\xc3\xbc\x63her.de", ref},
        {"Unicode domain kept", {"0", "B", "4", "b@b\xc3\xbc\x63her.de"}, true, "b@b\xc3\xbc\x63her.de", ref},
        {"no at sign", {"0", "B", "4", "nobody"}, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decision = decideRecord(c.fields);
        EXPECT_EQ(decision.accepted, c.accepted) << decision.why;
        if (!c.accepted) {
            EXPECT_FALSE(decision.why.empty());
            continue;
        }
        EXPECT_EQ(decision.recipient.address, c.address);
        EXPECT_EQ(decision.recipient.displayName, c.fields[1]);
        // Compares with a tolerance of four units in the last place, enough for the rounding of
        // the date sum.
        EXPECT_DOUBLE_EQ(decision.recipient.dateSince1970, c.date);
    }
}

} // namespace
} // namespace tessel::quillecho

namespace tessel::quillecho {
namespace {

// The host's view of the migrator before it runs: its data class, an
// estimate from the export's size, and no progress.
TEST(QuillechoHostOperations, EstimateFollowsTheExportSize) {
    Quillecho migrator;
    EXPECT_EQ(migrator.dataClassName(), "CloudRecents");
    EXPECT_EQ(migrator.migrationProgress(), -1.0f);
    const auto& path = Quillecho::recentsExportPath();
    EXPECT_EQ(path.filename(), "RXRecents.csv");
    EXPECT_EQ(path.parent_path().filename(), "Mail");
    std::error_code ec;
    // remove_all also clears a directory at this path, which a plain remove would leave if it had
    // content.
    std::filesystem::remove_all(path, ec);
    EXPECT_EQ(migrator.estimatedDuration(), 0.0f);

    // Makes a directory at the export's own path, not just its parents.
    std::filesystem::create_directories(path);
    EXPECT_EQ(Quillecho::recentsExportDataSize(), 0u) << "a directory is no export";
    std::filesystem::remove(path);

    {
        std::ofstream out(path, std::ofstream::binary);
        // 6261 bytes times the factor is about 0.99995 seconds, inside the 1e-3 tolerance below.
        out << std::string(6261, 'x');
    }
    EXPECT_EQ(Quillecho::recentsExportDataSize(), 6261u);
    EXPECT_NEAR(migrator.estimatedDuration(), 1.0f, 1e-3);
    // The exact match holds because both sides multiply as double and narrow to float last.
    EXPECT_EQ(migrator.estimatedDuration(), static_cast<float>(6261 * 1.5971064567565918e-4));
    std::filesystem::remove(path);
}

} // namespace
} // namespace tessel::quillecho
