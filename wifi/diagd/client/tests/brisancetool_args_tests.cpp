// brisancetool's command line: what is accepted, and every refusal made
// before anything reaches the daemon.
#include <gtest/gtest.h>

#include "wifi/diagd/client/tools/brisancetool_args.h"

namespace tessel::brisance::tool {
namespace {

using Args = std::vector<std::string>;

// One refused command line: the arguments after the program's own name, which main leaves out, and
// the whole text expected in UsageError::message. The "brisancetool: " prefix and the usage text
// are added by main when it prints, so neither belongs in a row.
struct Refused {
    Args args;
    const char* message;
};

TEST(BrisancetoolArgs, RefusesBadCommandLinesWithAReason) {
    // Rows that differ by little pin different rules. "-3" after monitor is a number and fails the
    // range, while diagnostics and logs refuse a negative as no id at all. Twenty nines exceed the
    // largest int64_t (19 digits) and must be refused, not wrapped into some other id. The long
    // UUID row is one digit short: its last group has 11 instead of 12. "--compress" behind an id
    // is read as an id, so the option has to come first.
    const Refused rows[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"monitor"}, "monitor: no event id given"},
        {{"monitor", "0"}, "monitor: event id 0 is outside 1 to 35"},
        {{"monitor", "36"}, "monitor: event id 36 is outside 1 to 35"},
        {{"monitor", "1", "-3"}, "monitor: event id -3 is outside 1 to 35"},
        {{"monitor", "3x"}, "monitor: \"3x\" is not an event id"},
        {{"monitor", ""}, "monitor: \"\" is not an event id"},
        {{"monitor", "99999999999999999999"}, "monitor: \"99999999999999999999\" is not an event id"},
        {{"monitor", "--count"}, "monitor: --count needs a number"},
        {{"monitor", "--count", "0", "1"}, "monitor: --count needs a positive number, not \"0\""},
        {{"monitor", "--count", "two", "1"}, "monitor: --count needs a positive number, not \"two\""},
        {{"monitor", "--count", "2"}, "monitor: no event id given"},
        {{"unsubscribe"}, "unsubscribe: no event id given"},
        {{"unsubscribe", "7", "40"}, "unsubscribe: event id 40 is outside 1 to 35"},
        {{"status", "extra"}, "status takes no arguments"},
        {{"cancel"}, "cancel needs exactly one UUID"},
        {{"cancel", "a", "b"}, "cancel needs exactly one UUID"},
        {{"cancel", "not-a-uuid"}, "cancel: \"not-a-uuid\" is not a UUID"},
        {{"cancel", "01234567-89AB-CDEF-0123-456789ABCDE"},
         "cancel: \"01234567-89AB-CDEF-0123-456789ABCDE\" is not a UUID"},
        {{"help", "me"}, "help takes no arguments"},
        {{"diagnostics", "1", "x"}, "diagnostics: \"x\" is not a test id"},
        {{"diagnostics", "-1"}, "diagnostics: \"-1\" is not a test id"},
        {{"logs"}, "logs: no log item id given"},
        {{"logs", "--compress"}, "logs: no log item id given"},
        {{"logs", "55", "x"}, "logs: \"x\" is not a log item id"},
        {{"logs", "-3"}, "logs: \"-3\" is not a log item id"},
        {{"logs", "55", "--compress"}, "logs: \"--compress\" is not a log item id"},
    };
    for (const auto& row : rows) {
        // Each argument is bracketed so that an empty one stays visible in a failure: {"monitor",
        // ""} shows as [monitor][], and {"monitor"} as [monitor].
        std::string shown;
        for (const auto& a : row.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        auto parsed = parseCommandLine(row.args);
        // Must be an ASSERT: std::get below throws when the variant holds a Command instead. The
        // first accepted row therefore ends the whole test.
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
        EXPECT_EQ(std::get<UsageError>(parsed).message, row.message);
    }
}

TEST(BrisancetoolArgs, MonitorTakesEventIDsInRangeAndAnOptionalCount) {
    // 1 and 35 are the ends of the range and both are accepted. 35 stands before 18 to show that
    // the ids keep the order given and are not sorted.
    auto parsed = parseCommandLine({"monitor", "1", "2", "35", "18", "22"});
    ASSERT_TRUE(std::holds_alternative<Command>(parsed));
    const auto* m = std::get_if<Monitor>(&std::get<Command>(parsed));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->eventIDs, (std::vector<int64_t>{1, 2, 35, 18, 22}));
    // Without --count the count is absent, not 0: the monitor then has no number of events to stop
    // at.
    EXPECT_FALSE(m->count);

    parsed = parseCommandLine({"monitor", "--count", "3", "4"});
    // m pointed into the old value of parsed, which the assignment replaced, so it has to be
    // fetched again.
    m = std::get_if<Monitor>(&std::get<Command>(parsed));
    ASSERT_TRUE(m);
    // The 3 belongs to --count and must not turn up among the ids.
    EXPECT_EQ(m->eventIDs, (std::vector<int64_t>{4}));
    EXPECT_EQ(m->count, 3u);
}

// Without ids the daemon's default tests; ids outside the catalogue are
// passed on, so the daemon's answer to them can be seen.
TEST(BrisancetoolArgs, DiagnosticsTakeTestIDsOrNone) {
    auto parsed = parseCommandLine({"diagnostics"});
    const auto* d = std::get_if<Diagnostics>(&std::get<Command>(parsed));
    ASSERT_TRUE(d);
    // Absent and empty differ further on: an absent list asks for the daemon's default tests, an
    // empty one for no test.
    EXPECT_FALSE(d->testIDs);
    parsed = parseCommandLine({"diagnostics", "52", "0", "59"});
    d = std::get_if<Diagnostics>(&std::get<Command>(parsed));
    ASSERT_TRUE(d);
    // The inner braces are the vector, the outer ones the optional around it. 0 is kept here,
    // though monitor refuses it as an event id.
    EXPECT_EQ(d->testIDs, (std::optional<std::vector<int64_t>>{{52, 0, 59}}));
}

TEST(BrisancetoolArgs, LogsTakeItemIDsAndAnOptionalCompress) {
    struct Row {
        Args args;
        std::vector<int64_t> ids;
        bool compress;
    } rows[] = {
        {{"logs", "55"}, {55}, false},
        {{"logs", "--compress", "55"}, {55}, true},
        {{"logs", "--compress", "1", "0", "65"}, {1, 0, 65}, true},
    };
    for (const auto& row : rows) {
        auto parsed = parseCommandLine(row.args);
        ASSERT_TRUE(std::holds_alternative<Command>(parsed));
        const auto* l = std::get_if<Logs>(&std::get<Command>(parsed));
        ASSERT_TRUE(l);
        EXPECT_EQ(l->itemIDs, row.ids);
        EXPECT_EQ(l->compress, row.compress);
    }
}

TEST(BrisancetoolArgs, OtherCommands) {
    auto parsed = parseCommandLine({"unsubscribe", "7", "7"});
    const auto* u = std::get_if<Unsubscribe>(&std::get<Command>(parsed));
    ASSERT_TRUE(u);
    // A repeated id is kept twice; the parser does not merge duplicates.
    EXPECT_EQ(u->eventIDs, (std::vector<int64_t>{7, 7}));

    EXPECT_TRUE(std::holds_alternative<Status>(std::get<Command>(parseCommandLine({"status"}))));
    for (const char* help : {"help", "-h", "--help"})
        EXPECT_TRUE(std::holds_alternative<Help>(std::get<Command>(parseCommandLine({help})))) << help;

    // Either case; the UUID is the one named.
    parsed = parseCommandLine({"cancel", "0123abcd-89ab-4def-8123-456789abcdef"});
    const auto* c = std::get_if<Cancel>(&std::get<Command>(parsed));
    ASSERT_TRUE(c);
    // uuid is a reference that can be null, so it is checked before string() is called on it.
    ASSERT_TRUE(c->uuid);
    // The tool prints this same string after "cancelled", so a UUID typed in lower case is shown
    // back in upper case.
    EXPECT_EQ(c->uuid->string(), "0123ABCD-89AB-4DEF-8123-456789ABCDEF");
}

} // namespace
} // namespace tessel::brisance::tool
