/*
 * Tests the consent logger from both ends: records are written through Logger and read back with
 * readRecords, and hand-made bytes go straight to parseRecords. The files are real ones under the
 * test root and records are appended, so a case that counts records uses a logger name of its own
 * and removes that file first. Two cases also change state of the whole process, the display of
 * private values and the process name, and put it back afterwards.
 */
#include "platform/consentlogger/consentlogger.h"

#include <gtest/gtest.h>

#include "platform/base/process.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tessel;

// Pointers are compared, not names: a second call must give the very same object. The bad names
// are ones that would be empty, point to a directory or lead into another one.
TEST(ConsentLogger, OneLoggerPerSafeName) {
    const auto* a = consentlogger::Logger::named("bluetooth");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(consentlogger::Logger::named("bluetooth"), a);
    EXPECT_EQ(a->name(), "bluetooth");
    EXPECT_NE(consentlogger::Logger::named("wifi"), a);
    for (const char* bad : {"", ".", "..", "a/b", "../etc"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(consentlogger::Logger::named(bad), nullptr);
    }
}

// A name's records file lives in the root as long as the root does: the
// cases that count records start without it, as a fresh root has none.
static void startWithoutRecords(const char* name) {
    // The error_code form does not throw.
    std::error_code ec;
    std::filesystem::remove(consentlogger::recordsPath(name), ec);
}

TEST(ConsentLogger, RecordsAreAppendedToTheNamesFileAndReadBack) {
    startWithoutRecords("bluetooth.records");
    const auto* logger = consentlogger::Logger::named("bluetooth.records");
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->path(), consentlogger::recordsPath("bluetooth.records"));
    logger->info("Session \"%{public}s\" is asking to start classic scan", "com.test.scan");
    // This one message holds a line feed, a tab, a backslash and a control byte, so it takes the
    // named escapes as well as the hexadecimal one.
    logger->notice("two\nlines\twith a tab and a \\ and \x01");
    std::vector<consentlogger::Record> records;
    ASSERT_TRUE(consentlogger::readRecords("bluetooth.records", &records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Session \"com.test.scan\" is asking to start classic scan");
    EXPECT_EQ(records[0].level, "Info");
    EXPECT_EQ(records[0].pid, int64_t(::getpid()));
    EXPECT_GT(records[0].timeMs, 0u);
    EXPECT_EQ(records[1].message, "two\nlines\twith a tab and a \\ and \x01");
    EXPECT_EQ(records[1].level, "Default");
    // One line per record, whatever the message held.
    std::ifstream in(logger->path());
    // Lines are counted without the parser, so a raw line feed in the file would show up as a
    // third line.
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    EXPECT_EQ(lines, 2);
}

TEST(ConsentLogger, PrivateValuesAreRedactedAsInTheProcessLog) {
    startWithoutRecords("bluetooth.private");
    // This is a setting of the process log, not of the logger, so the last line of the case
    // reloads the settings for the cases that follow.
    log::setShowPrivateValues(false);
    const auto* logger = consentlogger::Logger::named("bluetooth.private");
    logger->info("device %{private}s", "00:11:22:33:44:55");
    std::vector<consentlogger::Record> records;
    ASSERT_TRUE(consentlogger::readRecords("bluetooth.private", &records));
    ASSERT_EQ(records.size(), 1u);
    // Only the absence of the value is checked, not the text that stands in its place.
    EXPECT_EQ(records[0].message.find("00:11:22"), std::string::npos);
    log::reloadSettings();
}

TEST(ConsentLogger, AMissingFileHasNoRecordsADamagedOneStopsAtTheDamage) {
    std::vector<consentlogger::Record> records;
    // Nothing was ever written under this name, and that must read as success with no records.
    EXPECT_TRUE(consentlogger::readRecords("never.written", &records));
    EXPECT_TRUE(records.empty());
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        size_t records;
    };
    // The count matters as much as the result: with the final line break missing, the first record
    // is still delivered although the parse fails. The longest time has 19 digits, the most
    // parseNumber takes. In the trailing backslash row the line is cut at its line feed first,
    // which leaves the backslash with nothing after it.
    const Case cases[] = {
        {"two good lines", "1\t2\tp\tInfo\tone\n3\t4\tp\tInfo\ttwo\n", true, 2},
        {"no final line break", "1\t2\tp\tInfo\tone\n3\t4\tp\tInfo\ttwo", false, 1},
        {"a field short", "1\t2\tp\tInfo\n", false, 0},
        {"a field too many", "1\t2\tp\tInfo\tm\textra\n", false, 0},
        {"time not a number", "x\t2\tp\tInfo\tm\n", false, 0},
        {"a bad escape", "1\t2\tp\tInfo\tm\\q\n", false, 0},
        {"a cut escape", "1\t2\tp\tInfo\tm\\x4\n", false, 0},
        {"a trailing backslash", "1\t2\tp\tInfo\tm\\\n", false, 0},
        {"a lower-case hex escape", "1\t2\tp\tInfo\tm\\x7f\n", true, 1},
        {"the longest time", "9999999999999999999\t2\tp\tInfo\tm\n", true, 1},
        {"a time of 20 digits", "10000000000000000000\t2\tp\tInfo\tm\n", false, 0},
        {"a bad escape in the process name", "1\t2\tp\\q\tInfo\tm\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // parseRecords appends and does not clear, so records of the previous row would be counted
        // again.
        records.clear();
        EXPECT_EQ(consentlogger::parseRecords(c.bytes, &records), c.ok);
        EXPECT_EQ(records.size(), c.records);
    }
}

// Every control character of a message or of the process's name is
// escaped in the file (DEL and ESC too), and both read back as they were.
TEST(ConsentLogger, AFileLineHoldsNoControlCharacterButItsSeparators) {
    const auto* logger = consentlogger::Logger::named("bluetooth.controls");
    ASSERT_NE(logger, nullptr);
    // Needed for the count of one below, as an earlier run may have left records in the root.
    std::filesystem::remove(logger->path());
    const std::string message = "del \x7f esc \x1b bell \x07 unit \x1f";
    const std::string ownName = process::name();
    // The name belongs to the whole process. It is restored before the first assertion that could
    // end the case early, so later cases do not run under the odd name.
    process::setName("odd\tname\n");
    logger->notice("%{public}s", message.c_str());
    process::setName(ownName);
    std::vector<consentlogger::Record> records;
    ASSERT_TRUE(consentlogger::readRecords("bluetooth.controls", &records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, message);
    EXPECT_EQ(records[0].process, "odd\tname\n");
    std::ifstream in(logger->path(), std::ifstream::binary);
    // The extra parentheses keep this from being read as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With a signed char, bytes from 0x80 up would be negative and fail the comparison with 0x20.
    for (unsigned char c : bytes)
        EXPECT_TRUE((c >= 0x20 && c != 0x7f) || c == '\t' || c == '\n') << "byte " << int(c) << " written as it was";
}
