#include "platform/metrics/metrics.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

std::unique_ptr<qrm::MetricContainer> containerWith(uint32_t id, uint64_t value) {
    auto container = qrm::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(id);
    auto message = std::make_unique<google::protobuf::UInt64Value>();
    message->set_value(value);
    container->setMetric(std::move(message));
    return container;
}

// The records of a component are one file for the whole root: each case
// reads only what it submitted.
class MetricsSubmit : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove(qrm::MetricRecordsPath(11)); }
};

TEST_F(MetricsSubmit, RecordsReadBackInOrder) {
    qrm::QRMServerConnection connection(11);
    ASSERT_TRUE(connection.SubmitMetric(containerWith(0xB0001, 7)));
    ASSERT_TRUE(connection.SubmitMetric(containerWith(0xB0030, 1ull << 40)));

    std::vector<qrm::MetricRecord> records;
    ASSERT_TRUE(qrm::ReadMetricRecords(11, &records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].identifier, 0xB0001u);
    EXPECT_EQ(records[1].identifier, 0xB0030u);
    google::protobuf::UInt64Value value;
    ASSERT_TRUE(value.ParseFromString(records[1].payload));
    EXPECT_EQ(value.value(), 1ull << 40);
}

TEST_F(MetricsSubmit, RefusesWhatItCannotStore) {
    qrm::QRMServerConnection connection(11);
    // Another component's identifier, and a container without a message.
    EXPECT_FALSE(connection.SubmitMetric(containerWith(0xC0001, 1)));
    EXPECT_FALSE(connection.SubmitMetric(std::make_unique<qrm::MetricContainer>(0xB0001)));
    EXPECT_FALSE(connection.SubmitMetric(nullptr));
    std::vector<qrm::MetricRecord> records;
    ASSERT_TRUE(qrm::ReadMetricRecords(11, &records));
    EXPECT_TRUE(records.empty());
}

TEST(MetricsFactory, RefusingFactoryGivesNoContainer) {
    auto* factory = qrm::MetricFactory::getSharedMetricFactory();
    factory->setRefusesContainersForTesting(true);
    EXPECT_EQ(factory->newMetricContainerWithIdentifier(0xB0001), nullptr);
    factory->setRefusesContainersForTesting(false);
    EXPECT_NE(factory->newMetricContainerWithIdentifier(0xB0001), nullptr);
    EXPECT_EQ(factory->newMetricContainerWithIdentifier(0), nullptr);
}

TEST(MetricsQueriable, CallbackRunsUntilConnectionGoes) {
    std::vector<uint32_t> asked;
    {
        qrm::QRMServerConnection connection(11);
        ASSERT_TRUE(connection.RegisterQueriableMetricCallbackForIdentifier(
            0xB0002, [&](uint32_t id) { asked.push_back(id); }));
        EXPECT_FALSE(connection.RegisterQueriableMetricCallbackForIdentifier(0xC0002, [](uint32_t) {}));
        EXPECT_TRUE(qrm::QueryMetric(0xB0002));
        EXPECT_FALSE(qrm::QueryMetric(0xB0003));
    }
    EXPECT_FALSE(qrm::QueryMetric(0xB0002));
    EXPECT_EQ(asked, std::vector<uint32_t>{0xB0002});
}

TEST(MetricsRecords, ParserStopsAtMalformedRecord) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        size_t records;
    };
    const std::string good("\x05\x00\x00\x00\x01\x00\x0b\x00\x08", 9);
    const Case cases[] = {
        {"empty", "", true, 0},
        {"one", good, true, 1},
        {"two", good + good, true, 2},
        {"short header", good + std::string("\x05\x00", 2), false, 1},
        {"length past end", std::string("\xff\xff\xff\x7f\x01\x00\x0b\x00", 8), false, 0},
        {"length below identifier", std::string("\x03\x00\x00\x00\x01\x00\x0b\x00", 8), false, 0},
        {"identifier only", std::string("\x04\x00\x00\x00\x01\x00\x0b\x00", 8), true, 1},
    };
    for (const Case& c : cases) {
        std::vector<qrm::MetricRecord> records;
        EXPECT_EQ(qrm::ParseMetricRecords(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(),
                                          &records),
                  c.ok)
            << c.name;
        EXPECT_EQ(records.size(), c.records) << c.name;
    }
}

TEST(MetricsConfiguration, TheComponentsCallbackAnswersUntilItsConnectionGoes) {
    EXPECT_FALSE(qrm::ChangeConfiguration(12, nullptr).has_value());
    std::vector<uint32_t> seen;
    {
        qrm::QRMServerConnection connection(12);
        connection.RegisterConfigChangeCallback([&](const void* unused, const std::vector<uint32_t>* ids) {
            EXPECT_EQ(unused, nullptr);
            if (ids) seen = *ids;
            return ids && !ids->empty();
        });
        const std::vector<uint32_t> enabled{0xC0001, 0xC0002};
        EXPECT_EQ(qrm::ChangeConfiguration(12, &enabled), std::optional<bool>(true));
        EXPECT_EQ(seen, enabled);
        EXPECT_EQ(qrm::ChangeConfiguration(12, nullptr), std::optional<bool>(false));
        EXPECT_FALSE(qrm::ChangeConfiguration(13, &enabled).has_value()); // another component
    }
    EXPECT_FALSE(qrm::ChangeConfiguration(12, nullptr).has_value());
}

TEST(MetricsConfiguration, TheConfigurationFileReachesANewConnectionAtOnce) {
    struct Case {
        const char* name;
        std::optional<std::string> file; // none: no file
        std::optional<std::vector<uint32_t>> delivered;
    };
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt},
        {"decimal and hexadecimal", "917505 0xE0002\n\t0xe0003", std::vector<uint32_t>{917505, 0xE0002, 0xE0003}},
        {"others are skipped", "-1 -18446744073709551615 4294967296 0x1z seven 4294967295 12", std::vector<uint32_t>{4294967295u, 12}},
        {"an empty file enables nothing", "", std::vector<uint32_t>{}},
    };
    const auto path = qrm::MetricConfigurationPath(14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        if (c.file) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << *c.file;
        }
        std::optional<std::vector<uint32_t>> delivered;
        qrm::QRMServerConnection connection(14);
        connection.RegisterConfigChangeCallback([&](const void*, const std::vector<uint32_t>* ids) {
            delivered = ids ? *ids : std::vector<uint32_t>{};
            return true;
        });
        EXPECT_EQ(delivered, c.delivered);
    }
    std::filesystem::remove(path);
}

TEST(MetricsQueriable, AConnectionThatGoesTakesOnlyItsOwnCallbacks) {
    int stayed = 0;
    qrm::QRMServerConnection staying(15);
    ASSERT_TRUE(staying.RegisterQueriableMetricCallbackForIdentifier(0xF0001, [&](uint32_t) { ++stayed; }));
    staying.RegisterConfigChangeCallback([](const void*, const std::vector<uint32_t>*) { return true; });
    {
        qrm::QRMServerConnection leaving(15);
        ASSERT_TRUE(leaving.RegisterQueriableMetricCallbackForIdentifier(0xF0002, [](uint32_t) {}));
    }
    EXPECT_FALSE(qrm::QueryMetric(0xF0002));
    EXPECT_TRUE(qrm::QueryMetric(0xF0001));
    EXPECT_EQ(stayed, 1);
    EXPECT_EQ(qrm::ChangeConfiguration(15, nullptr), std::optional<bool>(true))
        << "the configuration callback is the staying connection's";
}

} // namespace
