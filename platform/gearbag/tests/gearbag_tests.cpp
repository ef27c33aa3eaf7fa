#include "platform/gearbag/gearbag.h"

#include <gtest/gtest.h>

#include <google/protobuf/struct.pb.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/base/paths.h"
#include "platform/metrics/metrics.h"

using namespace tessel;

namespace {
std::vector<qrm::MetricRecord> gearbagRecords() {
    std::vector<qrm::MetricRecord> records;
    EXPECT_TRUE(qrm::ReadMetricRecords(gearbag::kMetricsComponent, &records));
    return records;
}
} // namespace

TEST(Gearbag, TheLibraryIsFoundByTheEnvironmentTheRootOrBesideThePrograms) {
    ::unsetenv("TESSEL_GEARBAG_PATH");
    EXPECT_EQ(gearbag::libraryPath(), paths::binDir() / "Gearbag.framework" / "Gearbag");
    const auto system = paths::resolve("System/Library/PrivateFrameworks/Gearbag.framework/Gearbag");
    ASSERT_TRUE(paths::ensureDirectory(system.parent_path()));
    std::ofstream(system) << "";
    EXPECT_EQ(gearbag::libraryPath(), system);
    ::setenv("TESSEL_GEARBAG_PATH", "/elsewhere/Gearbag", 1);
    EXPECT_EQ(gearbag::libraryPath(), "/elsewhere/Gearbag");
    ::unsetenv("TESSEL_GEARBAG_PATH");
    std::filesystem::remove(system);
}

TEST(Gearbag, AnEventGoesThroughTheMetricsService) {
    ::unsetenv("TESSEL_GEARBAG_PATH");
    const size_t before = gearbagRecords().size();
    ASSERT_TRUE(gearbag::metricsLog("com.corvex.bluetooth.z9.fastconnect",
                                    {{"BasebandConnectionTimeMs", 120}, {"TotalConnectionTimeMs", 812}}));
    const auto records = gearbagRecords();
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().identifier, gearbag::kEventMetricId);
    std::string event;
    std::map<std::string, int64_t> values;
    ASSERT_TRUE(gearbag::parseEvent(records.back().payload, &event, &values));
    EXPECT_EQ(event, "com.corvex.bluetooth.z9.fastconnect");
    EXPECT_EQ(values, (std::map<std::string, int64_t>{{"BasebandConnectionTimeMs", 120}, {"TotalConnectionTimeMs", 812}}));
}

TEST(Gearbag, TheLibraryRefusesWhatIsNotAnEvent) {
    ::unsetenv("TESSEL_GEARBAG_PATH");
    gearbag::MetricsLogFn fn = gearbag::metricsLogFunction();
    ASSERT_NE(fn, nullptr);
    const size_t before = gearbagRecords().size();
    const char* keys[] = {"event"};
    const int64_t values[] = {1};
    EXPECT_FALSE(fn(nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(fn("", nullptr, nullptr, 0));
    EXPECT_FALSE(fn("x", nullptr, nullptr, 1));
    const char* goodKeys[] = {"n"};
    EXPECT_FALSE(fn("x", goodKeys, nullptr, 1)) << "keys without values";
    EXPECT_FALSE(fn("x", keys, values, 1)) << "a value may not take the event's key";
    const char* nullKey[] = {nullptr};
    EXPECT_FALSE(fn("x", nullKey, values, 1));
    EXPECT_EQ(gearbagRecords().size(), before);
    EXPECT_FALSE(gearbag::parseEvent("not a message", nullptr, nullptr));
}

TEST(Gearbag, OnlyANamedEventWithFiniteNumbersReadsAsAnEvent) {
    using google::protobuf::Struct;
    auto make = [](auto fill) {
        Struct s;
        fill(*s.mutable_fields());
        return s.SerializeAsString();
    };
    struct Case {
        const char* name;
        std::string payload;
    };
    const Case refused[] = {
        {"no event", make([](auto& f) { f["n"].set_number_value(1); })},
        {"an event that is a number", make([](auto& f) { f["event"].set_number_value(1); })},
        {"a value that is text", make([](auto& f) {
             f["event"].set_string_value("e");
             f["n"].set_string_value("1");
         })},
        {"a value that is a boolean", make([](auto& f) {
             f["event"].set_string_value("e");
             f["n"].set_bool_value(true);
         })},
        {"an infinite value", make([](auto& f) {
             f["event"].set_string_value("e");
             f["n"].set_number_value(INFINITY);
         })},
        {"a value that is no number", make([](auto& f) {
             f["event"].set_string_value("e");
             f["n"].set_number_value(NAN);
         })},
    };
    for (const auto& c : refused) EXPECT_FALSE(gearbag::parseEvent(c.payload, nullptr, nullptr)) << c.name;

    std::string event = "old";
    std::map<std::string, int64_t> values{{"stale", 9}};
    ASSERT_TRUE(gearbag::parseEvent(make([](auto& f) {
                                        f["event"].set_string_value("e");
                                        f["n"].set_number_value(-3);
                                    }),
                                    &event, &values));
    EXPECT_EQ(event, "e");
    EXPECT_EQ(values, (std::map<std::string, int64_t>{{"n", -3}})) << "only the record's values";
}
