// The diagnostics reporter: metric records of the mail application for the
// metrics service (mail cannot be fetched, message display errors, feature
// engagement, the network diagnostics report, which the service may also
// ask for itself). Submission and delivery belong to the platform's mail
// diagnostics manager it derives from.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mail/app/background/upkeep/qrm_mail_message_display_error_report_factory.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_account.h"
#include "platform/postaid/postaid.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

// Metric identifiers of the mail component.
inline constexpr uint32_t kMFNetworkDiagnosticsReportMetric = 0x450001;
inline constexpr uint32_t kMFMailCannotGetMailMetric = 0x450002;
inline constexpr uint32_t kMFMessageDisplayErrorMetric = 0x450003;
inline constexpr uint32_t kMFFeatureEngagementMetric = 0x450008;

// Where a compose button was pressed.
enum MFDiagnosticComposeView : int32_t {
    kMFDiagnosticComposeViewOther = 0,
    kMFDiagnosticComposeViewMailboxList = 1,
    kMFDiagnosticComposeViewMessageList = 2,
    kMFDiagnosticComposeViewCollapsedDetail = 3,
};

// What one use of a feature was: which feature, in which view, over which
// kind of source, with which filter status, by which gesture.
struct QRMMailFeatureEngagementReport {
    int32_t feature = 0;
    int32_t inView = 0;
    int32_t sourceType = 0;
    int32_t filterStatus = 0;
    int32_t interactionGesture = 0;
    // What the triage interactions note besides (not sent).
    bool fromSwipeMenu = false;
    bool usedPrediction = false;
};

// A mail error as the report carries it: a report error code, or the raw
// mail error code when it has none.
struct QRMMailError {
    std::optional<int32_t> errorCode;
    std::optional<int32_t> genericErrorCode;
    bool operator==(const QRMMailError&) const = default;
};

class MFDiagnostic : public postaid::PDDiagnosticManager {
public:
    static std::shared_ptr<MFDiagnostic> sharedManager();

    void submitMailCannotGetMailErrorForHostnameProtocolEmailProviderMailErrorSubmitNetworkDiags(
        const std::string& hostname, int32_t protocol, int32_t provider, const QRMMailError& mailError,
        bool submitNetworkDiags);
    void submitMailCannotGetMailErrorForHostnameProtocolEmailProviderMfErrorDomainCodeSubmitNetworkDiags(
        const std::string& hostname, int32_t protocol, int32_t provider, int32_t code, bool submitNetworkDiags);
    // Host, protocol and provider of the account (never its password).
    void submitMailCannotGetMailErrorForAccountSubmitNetworkDiags(const prim::Ref<prim::Error>& error,
                                                                  const mail::MailAccountRef& account,
                                                                  bool submitNetworkDiags);
    void submitMailCannotGetMailErrorDueToMailErrorCodeSubmitNetworkDiags(int32_t reportCode, bool submitNetworkDiags);
    void submitMailCannotGetMailErrorDueToErrorDomainCodeSubmitNetworkDiags(int32_t code, bool submitNetworkDiags);
    void submitMailNetworkDiagnosticsReport();
    // Kept until the metrics service asks for the metric, one record each.
    void submitMailMessageDisplayErrorReport(const QRMMailMessageDisplayErrorReport& report);
    void submitFeatureEngagementReport(const QRMMailFeatureEngagementReport& report);

    // Built and submitted on a background queue, never on the caller's thread.
    // The conversation view's arrow of direction -1 (true) or the other.
    void submitFeatureEngagementReportForArrow(bool directionMinusOne);
    void submitFeatureEngagementReportForComposeWithLongPressInView(bool longPress, int32_t view);
    // A bulk action over several conversations (0 flag, 1 read, 2 junk,
    // 5 delete all, 6 archive all).
    void submitFeatureEngagementReportOfMultipleConversationsForFeature(int32_t feature);
    // The mailbox filter: 1 enabled, 2 disabled.
    void submitFeatureEngagementReportForFilter(int32_t filterStatus);

    // ---- Conversions ----
    static int32_t mailErrorCodeFromErrorDomainCode(int32_t code);
    static QRMMailError mailErrorFromErrorDomainCode(int32_t code);
    static int32_t mailErrorReportProtocolFromAccountStatisticsKind(std::optional<int64_t> kind);
    static int32_t mailErrorReportProtocolFromAccount(const mail::MailAccountRef& account);
    static int32_t mailErrorReportProviderFromAccount(const mail::MailAccountRef& account);
    static std::optional<int64_t> _statisticsKindFromAccount(const mail::MailAccountRef& account);

    // Reports handed over so far (the built ones once built).
    uint64_t submittedReportCount() const;

private:
    MFDiagnostic();
    void submitBuilt(std::function<QRMMailFeatureEngagementReport()> build);
    dispatch::QueuePtr queue_;
    std::shared_ptr<std::atomic<uint64_t>> count_;
};
using MFDiagnosticRef = std::shared_ptr<MFDiagnostic>;

// The account property that keeps its statistics kind (a decimal number).
inline constexpr const char* kMFAccountStatisticsKindPropertyKey = "StatisticsKind";

} // namespace tessel::quillon
