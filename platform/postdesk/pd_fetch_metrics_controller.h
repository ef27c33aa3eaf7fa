// PDFetchMetricsController: the fetch metrics of one mail fetch. The
// fetching code is its data source; when the fetch ends the controller
// asks the source for what the fetch did and, when the source says the
// fetch is worth reporting, submits one record to the metrics service
// through the source's diagnostics manager.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/postaid/postaid.h"

namespace tessel::postdesk {

// The metric of a fetch (mail component).
inline constexpr uint32_t kPDFetchMetric = 0x450004;

// A mail error as the metrics know it: a mail error code, or a generic one.
struct PDFetchMailError {
    std::optional<int32_t> errorCode;
    std::optional<int32_t> genericErrorCode;
};

class PDFetchMetricsControllerDataSource {
public:
    virtual ~PDFetchMetricsControllerDataSource() = default;
    virtual std::shared_ptr<postaid::PDDiagnosticManager> diagnosticManager() = 0;
    virtual int64_t emailProvider() = 0;
    virtual int32_t protocol() = 0;
    virtual int32_t trigger() = 0;
    virtual int32_t mailboxType() = 0;
    virtual bool isForeground() = 0;
    virtual uint64_t newMessagesState() = 0;
    // None when the fetch had no error.
    virtual std::optional<PDFetchMailError> mailError() = 0;
    virtual bool didTimeout() = 0;
    virtual uint64_t totalBytesSent() = 0;
    virtual uint64_t totalBytesReceived() = 0;
    virtual uint64_t numMessagesFetched() = 0;
    virtual uint64_t localNonDeletedCount() = 0;
    virtual bool shouldReport() = 0;
};

// What one submitted record holds.
struct PDFetchMetric {
    int64_t emailProvider = 0;
    int32_t protocol = 0;
    int32_t trigger = 0;
    int32_t mailboxType = 0;
    bool isForeground = false;
    uint64_t newMessagesState = 0;
    std::optional<PDFetchMailError> mailError;
    bool didTimeout = false;
    uint64_t totalBytesSent = 0;
    uint64_t totalBytesReceived = 0;
    uint64_t numMessagesFetched = 0;
    uint64_t localNonDeletedCount = 0;
    double durationSeconds = 0;
    uint32_t options = 0;
    int64_t fetchSize = 0;
};

class PDFetchMetricsController {
public:
    // The source is held weakly: a controller lives inside its source.
    explicit PDFetchMetricsController(std::weak_ptr<PDFetchMetricsControllerDataSource> dataSource);

    // Notes when the fetch started; a later start begins again.
    void start();
    // Ends the measurement: when started and the source says so, one
    // record goes to the metrics service. Answers whether one was submitted.
    bool stopAndSubmitWithOptions(uint32_t options, int64_t fetchSize);

    // The record last submitted (tests and the state dump).
    const std::optional<PDFetchMetric>& lastSubmittedMetric() const { return last_; }

private:
    std::weak_ptr<PDFetchMetricsControllerDataSource> dataSource_;
    std::optional<std::chrono::steady_clock::time_point> start_;
    std::optional<PDFetchMetric> last_;
};

} // namespace tessel::postdesk
