#include "mail/app/background/mf_diagnostic.h"

#include <google/protobuf/struct.pb.h>

#include "platform/log/log.h"
#include "platform/metrics/metrics.h"

namespace tessel::quillon {

namespace {
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "Diagnostics");
    return kLog;
}
} // namespace

std::shared_ptr<MFDiagnostic> MFDiagnostic::sharedManager() {
    // Never destroyed: reports still being submitted on workers when the
    // process exits reach it after static destructors.
    static auto* manager = new std::shared_ptr<MFDiagnostic>(new MFDiagnostic());
    return *manager;
}

MFDiagnostic::MFDiagnostic()
    : queue_(dispatch::Queue::create("com.corvex.quillon.Diagnostic", dispatch::QueueKind::Serial,
                                     dispatch::Queue::global(dispatch::QoS::Background))),
      count_(std::make_shared<std::atomic<uint64_t>>(0)),
      displayErrors_(std::make_shared<PendingDisplayErrors>()) {}

void MFDiagnostic::submitMailCannotGetMailErrorForAccountSubmitNetworkDiags(const prim::Ref<prim::Error>& error,
                                                                           const mail::MailAccountRef& account,
                                                                           bool submitNetworkDiags) {
    std::string host = account ? account->hostname() : std::string();
    std::string protocol = account ? account->accountTypeString() : std::string();
    int64_t code = error ? error->code() : 0;
    logger().error("cannot get mail: host=%{public}s protocol=%{public}s provider=%{public}s code=%lld network=%d", host,
                   protocol, host, static_cast<long long>(code), submitNetworkDiags ? 1 : 0);
    ++*count_;
}

void MFDiagnostic::submitFeatureEngagementReportForComposeWithLongPressInView(bool longPress, int32_t view) {
    auto count = count_;
    queue_->async([count, longPress, view] {
        logger().info("feature engagement: compose longPress=%d view=%d", longPress ? 1 : 0, view);
        ++*count;
    });
}

void MFDiagnostic::submitFeatureEngagementReportForMailboxFilter(int32_t event) {
    auto count = count_;
    queue_->async([count, event] {
        logger().info("feature engagement: mailbox filter event=%d", event);
        ++*count;
    });
}

void MFDiagnostic::submitFeatureEngagementReportForArrow(bool up) {
    auto count = count_;
    queue_->async([count, up] {
        logger().info("feature engagement: arrow %s", up ? "up" : "down");
        ++*count;
    });
}

void MFDiagnostic::submitFeatureEngagementReport(const QRMMailFeatureEngagementReport& report) {
    auto count = count_;
    queue_->async([count, report] {
        logger().info("feature engagement: feature=%d view=%d source=%d gesture=%d swipe=%d", report.feature,
                      report.inView, report.sourceType, report.interactionGesture, report.fromSwipeMenu ? 1 : 0);
        ++*count;
    });
}

void MFDiagnostic::submitFeatureEngagementReportOfMultipleConversationsForFeature(int32_t feature) {
    QRMMailFeatureEngagementReport report;
    report.feature = feature;
    submitFeatureEngagementReport(report);
}

namespace {

constexpr uint32_t kMailMetricsComponent = 0x45;
constexpr uint32_t kMailMessageDisplayErrorMetric = 4521987; // 0x450003

std::unique_ptr<google::protobuf::Struct> displayErrorMetric(const QRMMailMessageDisplayErrorReport& report) {
    auto metric = std::make_unique<google::protobuf::Struct>();
    auto& fields = *metric->mutable_fields();
    fields["hasMessage"].set_bool_value(report.message.hasMessage);
    fields["conversationID"].set_number_value(static_cast<double>(report.message.conversationID));
    fields["libraryID"].set_number_value(report.message.libraryID);
    if (report.mimeError) fields["mimeError"].set_number_value(static_cast<double>(*report.mimeError));
    if (report.loadingError) fields["loadingError"].set_number_value(static_cast<double>(*report.loadingError));
    return metric;
}

} // namespace

void MFDiagnostic::submitMailMessageDisplayErrorReport(const QRMMailMessageDisplayErrorReport& report) {
    auto pending = displayErrors_;
    auto count = count_;
    queue_->async([pending, count, report] {
        {
            std::lock_guard lock(pending->mutex);
            pending->reports.push_back(report);
            ++*count;
            if (pending->registered) return;
            pending->registered = true;
        }
        // The metric is built when the service asks for it. The connection
        // lives as long as the process, as the shared manager does.
        static auto* connection = new qrm::QRMServerConnection(kMailMetricsComponent);
        connection->RegisterQueriableMetricCallbackForIdentifier(kMailMessageDisplayErrorMetric, [pending](uint32_t) {
            std::vector<QRMMailMessageDisplayErrorReport> reports;
            {
                std::lock_guard lock(pending->mutex);
                reports.swap(pending->reports);
            }
            for (const auto& r : reports) {
                auto container = qrm::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(
                    kMailMessageDisplayErrorMetric);
                if (!container) {
                    logger().error("message display error report not submitted: the metrics service is not ready");
                    continue;
                }
                container->setMetric(displayErrorMetric(r));
                if (!connection->SubmitMetric(std::move(container)))
                    logger().error("message display error report could not be submitted");
            }
        });
    });
}

uint64_t MFDiagnostic::submittedReportCount() const {
    queue_->sync([] {});
    return count_->load();
}

} // namespace tessel::quillon
