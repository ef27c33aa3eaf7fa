// What this process logged since the running case started. The log file
// keeps every earlier case's lines (and, with --gtest_repeat, every earlier
// round's), so a check that something was not logged, or that a line came
// again, looks only at the case's own part.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace support_test {

inline std::string wholeLog() { return tessel::testing::readFile(tessel::log::logFilePath()); }

class CaseLogStart : public ::testing::EmptyTestEventListener {
public:
    static size_t& offset() {
        static size_t value = 0;
        return value;
    }
    void OnTestStart(const ::testing::TestInfo&) override { offset() = wholeLog().size(); }
};

inline const bool kCaseLogStartInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseLogStart);
    return true;
}();

inline std::string caseLog() {
    const std::string text = wholeLog();
    const size_t from = CaseLogStart::offset();
    return from <= text.size() ? text.substr(from) : text;
}

inline bool logHas(const std::string& needle) { return caseLog().find(needle) != std::string::npos; }

// How many times `needle` stands in what the running case logged.
inline size_t logCount(const std::string& needle) {
    const std::string text = caseLog();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

} // namespace support_test
