// A fetch's record reaches the metrics service only when the fetch was
// measured and its source says it is worth reporting; the record holds
// what the source answered.
#include <gtest/gtest.h>

#include <google/protobuf/struct.pb.h>

#include "platform/metrics/metrics.h"
#include "platform/postdesk/pd_fetch_metrics_controller.h"

namespace tessel::postdesk {
namespace {

struct Source : PDFetchMetricsControllerDataSource {
    std::shared_ptr<postaid::PDDiagnosticManager> manager = std::make_shared<postaid::PDDiagnosticManager>();
    bool report = true;
    std::optional<PDFetchMailError> error;
    std::shared_ptr<postaid::PDDiagnosticManager> diagnosticManager() override { return manager; }
    int64_t emailProvider() override { return 2; }
    int32_t protocol() override { return 1; }
    int32_t trigger() override { return 1; }
    int32_t mailboxType() override { return 2; }
    bool isForeground() override { return false; }
    uint64_t newMessagesState() override { return 1; }
    std::optional<PDFetchMailError> mailError() override { return error; }
    bool didTimeout() override { return error.has_value(); }
    uint64_t totalBytesSent() override { return 120; }
    uint64_t totalBytesReceived() override { return 4096; }
    uint64_t numMessagesFetched() override { return 3; }
    uint64_t localNonDeletedCount() override { return 40; }
    bool shouldReport() override { return report; }
};

std::vector<google::protobuf::Struct> fetchRecords() {
    std::vector<qrm::MetricRecord> all;
    EXPECT_TRUE(qrm::ReadMetricRecords(postaid::kPDMailMetricsComponent, &all));
    std::vector<google::protobuf::Struct> out;
    for (const auto& r : all) {
        if (r.identifier != kPDFetchMetric) continue;
        google::protobuf::Struct s;
        EXPECT_TRUE(s.ParseFromString(r.payload));
        out.push_back(s);
    }
    return out;
}

TEST(PDFetchMetricsControllerTest, OnlyAMeasuredFetchWorthReportingIsSubmitted) {
    std::filesystem::remove(qrm::MetricRecordsPath(postaid::kPDMailMetricsComponent));
    auto source = std::make_shared<Source>();
    PDFetchMetricsController controller(source);

    EXPECT_FALSE(controller.stopAndSubmitWithOptions(0x3, 200)) << "never started";
    source->report = false;
    controller.start();
    EXPECT_FALSE(controller.stopAndSubmitWithOptions(0x3, 200));
    EXPECT_TRUE(fetchRecords().empty());

    source->report = true;
    controller.start();
    ASSERT_TRUE(controller.stopAndSubmitWithOptions(0x13, 200));
    EXPECT_FALSE(controller.stopAndSubmitWithOptions(0x13, 200)) << "one record per measurement";
    source->error = PDFetchMailError{std::nullopt, 7};
    controller.start();
    ASSERT_TRUE(controller.stopAndSubmitWithOptions(0x2, INT64_MAX));

    auto records = fetchRecords();
    ASSERT_EQ(records.size(), 2u);
    const auto& first = records[0].fields();
    EXPECT_EQ(first.at("trigger").number_value(), 1);
    EXPECT_EQ(first.at("mailboxType").number_value(), 2);
    EXPECT_EQ(first.at("emailProvider").number_value(), 2);
    EXPECT_EQ(first.at("totalBytesReceived").number_value(), 4096);
    EXPECT_EQ(first.at("numMessagesFetched").number_value(), 3);
    EXPECT_EQ(first.at("localNonDeletedCount").number_value(), 40);
    EXPECT_EQ(first.at("options").number_value(), 0x13);
    EXPECT_EQ(first.at("fetchSize").number_value(), 200);
    EXPECT_FALSE(first.at("didTimeout").bool_value());
    EXPECT_EQ(first.count("mailError"), 0u);
    const auto& second = records[1].fields();
    EXPECT_TRUE(second.at("didTimeout").bool_value());
    EXPECT_EQ(second.at("mailError").struct_value().fields().at("genericErrorCode").number_value(), 7);
    EXPECT_EQ(second.at("mailError").struct_value().fields().count("errorCode"), 0u);

    ASSERT_TRUE(controller.lastSubmittedMetric());
    EXPECT_EQ(controller.lastSubmittedMetric()->options, 0x2u);

    // A record the service does not take is no submission, and not the last one.
    qrm::MetricFactory::getSharedMetricFactory()->setRefusesContainersForTesting(true);
    controller.start();
    EXPECT_FALSE(controller.stopAndSubmitWithOptions(0x40, 1));
    qrm::MetricFactory::getSharedMetricFactory()->setRefusesContainersForTesting(false);
    EXPECT_EQ(controller.lastSubmittedMetric()->options, 0x2u);
    EXPECT_EQ(fetchRecords().size(), 2u);

    // Nor is one without a diagnostics manager to submit through.
    source->manager = nullptr;
    controller.start();
    EXPECT_FALSE(controller.stopAndSubmitWithOptions(0x40, 1));

    // A source that is gone reports nothing.
    PDFetchMetricsController orphan(std::make_shared<Source>());
    orphan.start();
    EXPECT_FALSE(orphan.stopAndSubmitWithOptions(0, 0));
}

} // namespace
} // namespace tessel::postdesk
