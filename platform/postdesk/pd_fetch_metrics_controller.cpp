/*
 * Measures one fetch between start and stop, then copies the data source's answers into a
 * PDFetchMetric, turns that into a protobuf Struct and posts it through the source's diagnostics
 * manager. The start time is used up by each stop, so every record needs its own start.
 */
#include "platform/postdesk/pd_fetch_metrics_controller.h"

#include <google/protobuf/struct.pb.h>

namespace tessel::postdesk {

namespace {

std::unique_ptr<google::protobuf::Message> record(const PDFetchMetric& m) {
    auto metric = std::make_unique<google::protobuf::Struct>();
    auto& f = *metric->mutable_fields();
    // A Struct holds numbers as doubles, so integers beyond 2 to the 53rd may be rounded.
    f["emailProvider"].set_number_value(static_cast<double>(m.emailProvider));
    f["protocol"].set_number_value(m.protocol);
    f["trigger"].set_number_value(m.trigger);
    f["mailboxType"].set_number_value(m.mailboxType);
    f["isForeground"].set_bool_value(m.isForeground);
    f["newMessagesState"].set_number_value(static_cast<double>(m.newMessagesState));
    // Without an error the field is left out. An error with neither code still adds an empty
    // struct, so a reader can tell the two cases apart.
    if (m.mailError) {
        auto& e = *f["mailError"].mutable_struct_value()->mutable_fields();
        if (m.mailError->errorCode) e["errorCode"].set_number_value(*m.mailError->errorCode);
        if (m.mailError->genericErrorCode) e["genericErrorCode"].set_number_value(*m.mailError->genericErrorCode);
    }
    f["didTimeout"].set_bool_value(m.didTimeout);
    f["totalBytesSent"].set_number_value(static_cast<double>(m.totalBytesSent));
    f["totalBytesReceived"].set_number_value(static_cast<double>(m.totalBytesReceived));
    f["numMessagesFetched"].set_number_value(static_cast<double>(m.numMessagesFetched));
    f["localNonDeletedCount"].set_number_value(static_cast<double>(m.localNonDeletedCount));
    f["duration"].set_number_value(m.durationSeconds);
    f["options"].set_number_value(m.options);
    f["fetchSize"].set_number_value(static_cast<double>(m.fetchSize));
    return metric;
}

} // namespace

PDFetchMetricsController::PDFetchMetricsController(std::weak_ptr<PDFetchMetricsControllerDataSource> dataSource)
    : dataSource_(std::move(dataSource)) {}

// The steady clock does not jump when the wall clock is set, so a duration cannot be negative.
void PDFetchMetricsController::start() { start_ = std::chrono::steady_clock::now(); }

bool PDFetchMetricsController::stopAndSubmitWithOptions(uint32_t options, int64_t fetchSize) {
    if (!start_) return false;
    // Taken before the source is asked anything, so the time its answers need is not counted.
    const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - *start_).count();
    // Cleared before the checks below, so a stop that reports nothing still ends the measurement
    // and a second stop returns false.
    start_.reset();
    // The locked pointer keeps the source alive through all the questions that follow.
    auto source = dataSource_.lock();
    if (!source || !source->shouldReport()) return false;
    auto manager = source->diagnosticManager();
    if (!manager) return false;
    PDFetchMetric m;
    m.emailProvider = source->emailProvider();
    m.protocol = source->protocol();
    m.trigger = source->trigger();
    m.mailboxType = source->mailboxType();
    m.isForeground = source->isForeground();
    m.newMessagesState = source->newMessagesState();
    m.mailError = source->mailError();
    m.didTimeout = source->didTimeout();
    m.totalBytesSent = source->totalBytesSent();
    m.totalBytesReceived = source->totalBytesReceived();
    m.numMessagesFetched = source->numMessagesFetched();
    m.localNonDeletedCount = source->localNonDeletedCount();
    m.durationSeconds = duration;
    m.options = options;
    m.fetchSize = fetchSize;
    // A refused post leaves last_ at the earlier record.
    if (!manager->QRMPostMetric(kPDFetchMetric, record(m))) return false;
    last_ = m;
    return true;
}

} // namespace tessel::postdesk
