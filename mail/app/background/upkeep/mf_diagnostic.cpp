/*
 * Turns mail failures and feature use into protobuf Struct metrics and submits each as a generator
 * function under a metric identifier. The cannot-get-mail variants work out protocol, provider and
 * error code, then end in one method that builds the report and may add a network report. The
 * feature variants pass a small builder to submitBuilt, which runs it on a serial background
 * queue. The submit paths share one atomic counter, which submittedReportCount reads after letting
 * that queue drain.
 */
#include "mail/app/background/upkeep/mf_diagnostic.h"

#include <google/protobuf/struct.pb.h>

#include <cstdlib>
#include <map>

#include "platform/log/log.h"
#include "platform/mailengine/mf_network_controller.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "Diagnostics");
    return kLog;
}

// Serves both as a submit generator and as the answer to the service's own query, so the
// availability it reports is that of the moment it runs.
std::unique_ptr<google::protobuf::Message> networkDiagnosticReport() {
    auto& network = mail::MFNetworkController::sharedInstance();
    auto report = std::make_unique<google::protobuf::Struct>();
    (*report->mutable_fields())["dataAvailable"].set_bool_value(network.isDataAvailable());
    return report;
}

std::unique_ptr<google::protobuf::Message> featureMetric(const QRMMailFeatureEngagementReport& report) {
    auto metric = std::make_unique<google::protobuf::Struct>();
    auto& fields = *metric->mutable_fields();
    fields["feature"].set_number_value(report.feature);
    fields["inView"].set_number_value(report.inView);
    fields["sourceType"].set_number_value(report.sourceType);
    fields["filterStatus"].set_number_value(report.filterStatus);
    fields["interactionGesture"].set_number_value(report.interactionGesture);
    return metric;
}

std::unique_ptr<google::protobuf::Message> displayErrorMetric(const QRMMailMessageDisplayErrorReport& report) {
    auto metric = std::make_unique<google::protobuf::Struct>();
    auto& fields = *metric->mutable_fields();
    fields["hasMessage"].set_bool_value(report.message.hasMessage);
    fields["conversationID"].set_number_value(static_cast<double>(report.message.conversationID));
    fields["libraryID"].set_number_value(report.message.libraryID);
    // An error that is not set leaves its key out, which keeps "no error" distinct from an error
    // whose code is 0.
    if (report.mimeError) fields["mimeError"].set_number_value(static_cast<double>(*report.mimeError));
    if (report.loadingError) fields["loadingError"].set_number_value(static_cast<double>(*report.loadingError));
    return metric;
}

} // namespace

std::shared_ptr<MFDiagnostic> MFDiagnostic::sharedManager() {
    // Never destroyed: reports still being submitted on workers when the
    // process exits reach it after static destructors.
    static auto* manager = new std::shared_ptr<MFDiagnostic>(new MFDiagnostic());
    return *manager;
}

// The callback captures a plain this, which relies on the shared manager never being destroyed.
MFDiagnostic::MFDiagnostic()
    : queue_(dispatch::Queue::create("com.corvex.quillon.Diagnostic", dispatch::QueueKind::Serial,
                                     dispatch::Queue::global(dispatch::QoS::Background))),
      count_(std::make_shared<std::atomic<uint64_t>>(0)) {
    // The service may ask for the network report on its own.
    registerQueriableMetricCallback(kMFNetworkDiagnosticsReportMetric,
                                    [this](uint32_t identifier) { QRMPostMetric(identifier, networkDiagnosticReport()); });
}

// ---- Conversions ----

int32_t MFDiagnostic::mailErrorCodeFromErrorDomainCode(int32_t code) {
    // The two runs join without a gap: 1029 to 1041 become 1 to 13, and 1043 to 1059 become 14 to
    // 30. The codes 1028 and 1042 lie outside the runs and get 32 and 33. A result of 0 means
    // there is no report code, so no real mapping may yield 0.
    if (code == 1028) return 32;
    if (code >= 1029 && code <= 1041) return code - 1028;
    if (code == 1042) return 33;
    // The offset is one larger than in the first run because 1042 is left out: 1041 gives 13 and
    // 1043 gives 14.
    if (code >= 1043 && code <= 1059) return code - 1029;
    return 0;
}

QRMMailError MFDiagnostic::mailErrorFromErrorDomainCode(int32_t code) {
    QRMMailError error;
    // One of the two fields is set, never both: 1030 becomes errorCode 2, while 500 has no mapping
    // and is kept unchanged as genericErrorCode.
    if (int32_t reportCode = mailErrorCodeFromErrorDomainCode(code); reportCode != 0)
        error.errorCode = reportCode;
    else
        error.genericErrorCode = code;
    return error;
}

int32_t MFDiagnostic::mailErrorReportProtocolFromAccountStatisticsKind(std::optional<int64_t> kind) {
    using namespace postaid;
    static const std::map<int64_t, int32_t> table = {
        {PDMailAccountStatisticsKindPOP, 2},     {PDMailAccountStatisticsKindExchange, 4},
        {PDMailAccountStatisticsKindHotmail, 4}, {PDMailAccountStatisticsKindAOL, 3},
        {PDMailAccountStatisticsKindNimbra, 3},  {PDMailAccountStatisticsKindGmail, 3},
        {PDMailAccountStatisticsKindNetease, 3}, {PDMailAccountStatisticsKindQQ, 3},
        {PDMailAccountStatisticsKindIMAP, 3},    {PDMailAccountStatisticsKindYahoo, 3},
    };
    // A missing kind and a kind the table does not list both give 0, a value no table entry uses.
    if (!kind) return 0;
    auto it = table.find(*kind);
    return it == table.end() ? 0 : it->second;
}

std::optional<int64_t> MFDiagnostic::_statisticsKindFromAccount(const mail::MailAccountRef& account) {
    // Only mail accounts have a kind; the local account is none.
    if (!account || account->isLocalAccount()) return std::nullopt;
    const std::string kind = account->valueForKey(kMFAccountStatisticsKindPropertyKey);
    // Checked before parsing, since strtoll on empty text returns 0 with end at the terminator and
    // would pass the test below as a real kind 0.
    if (kind.empty()) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(kind.c_str(), &end, 10);
    // The whole text has to be a number: "12" is accepted, while "12a" stops at the a and is
    // rejected.
    if (!end || *end != '\0') return std::nullopt;
    return value;
}

int32_t MFDiagnostic::mailErrorReportProtocolFromAccount(const mail::MailAccountRef& account) {
    return mailErrorReportProtocolFromAccountStatisticsKind(_statisticsKindFromAccount(account));
}

int32_t MFDiagnostic::mailErrorReportProviderFromAccount(const mail::MailAccountRef& account) {
    auto kind = _statisticsKindFromAccount(account);
    // Without a kind there is nothing to look up, so the provider is 0, as the protocol is in the
    // same case.
    if (!kind) return 0;
    return static_cast<int32_t>(postaid::PDAccountToEmailProvider::emailProviderFromAccountStatisticsKind(*kind));
}

// ---- Cannot get mail ----

void MFDiagnostic::submitMailCannotGetMailErrorForHostnameProtocolEmailProviderMailErrorSubmitNetworkDiags(
    const std::string& hostname, int32_t protocol, int32_t provider, const QRMMailError& mailError,
    bool submitNetworkDiags) {
    // Everything is captured by value, so the generator does not depend on the caller's references
    // still being valid when it runs.
    submitWithIdentifierMetricGenerator(kMFMailCannotGetMailMetric, [hostname, protocol, provider, mailError] {
        auto report = std::make_unique<google::protobuf::Struct>();
        auto& fields = *report->mutable_fields();
        if (!hostname.empty()) fields["hostname"].set_string_value(hostname);
        fields["protocol"].set_number_value(protocol);
        fields["provider"].set_number_value(provider);
        // Asking for the mutable struct creates the mailError entry, so the report has one even
        // when neither code is set.
        auto& error = *fields["mailError"].mutable_struct_value()->mutable_fields();
        if (mailError.errorCode) error["errorCode"].set_number_value(*mailError.errorCode);
        if (mailError.genericErrorCode) error["genericErrorCode"].set_number_value(*mailError.genericErrorCode);
        return std::unique_ptr<google::protobuf::Message>(std::move(report));
    });
    ++*count_;
    logger().error("cannot get mail: protocol=%d provider=%d code=%d network=%d", protocol, provider,
                   mailError.errorCode.value_or(mailError.genericErrorCode.value_or(0)), submitNetworkDiags ? 1 : 0);
    // The network report adds to the count itself, so one call with this flag raises the total by
    // two.
    if (submitNetworkDiags) submitMailNetworkDiagnosticsReport();
}

void MFDiagnostic::submitMailCannotGetMailErrorForHostnameProtocolEmailProviderMfErrorDomainCodeSubmitNetworkDiags(
    const std::string& hostname, int32_t protocol, int32_t provider, int32_t code, bool submitNetworkDiags) {
    submitMailCannotGetMailErrorForHostnameProtocolEmailProviderMailErrorSubmitNetworkDiags(
        hostname, protocol, provider, mailErrorFromErrorDomainCode(code), submitNetworkDiags);
}

void MFDiagnostic::submitMailCannotGetMailErrorForAccountSubmitNetworkDiags(const prim::Ref<prim::Error>& error,
                                                                           const mail::MailAccountRef& account,
                                                                           bool submitNetworkDiags) {
    // Null arguments still produce a report. Without an account the host is empty and protocol and
    // provider are 0; without an error the code is 0, which has no mapping and is sent as
    // genericErrorCode 0.
    submitMailCannotGetMailErrorForHostnameProtocolEmailProviderMfErrorDomainCodeSubmitNetworkDiags(
        account ? account->hostname() : std::string(), mailErrorReportProtocolFromAccount(account),
        mailErrorReportProviderFromAccount(account), error ? static_cast<int32_t>(error->code()) : 0,
        submitNetworkDiags);
}

void MFDiagnostic::submitMailCannotGetMailErrorDueToMailErrorCodeSubmitNetworkDiags(int32_t reportCode,
                                                                                    bool submitNetworkDiags) {
    // The code is already a report code and bypasses the mapping. With no account at hand,
    // protocol 1 and provider 0 are passed; the account lookup never returns protocol 1, which
    // keeps these reports apart.
    QRMMailError error;
    error.errorCode = reportCode;
    submitMailCannotGetMailErrorForHostnameProtocolEmailProviderMailErrorSubmitNetworkDiags("", 1, 0, error,
                                                                                            submitNetworkDiags);
}

void MFDiagnostic::submitMailCannotGetMailErrorDueToErrorDomainCodeSubmitNetworkDiags(int32_t code,
                                                                                     bool submitNetworkDiags) {
    // Here the code still goes through the mapping, so 1042 is reported as errorCode 33.
    submitMailCannotGetMailErrorForHostnameProtocolEmailProviderMfErrorDomainCodeSubmitNetworkDiags("", 1, 0, code,
                                                                                                    submitNetworkDiags);
}

void MFDiagnostic::submitMailNetworkDiagnosticsReport() {
    submitWithIdentifierMetricGenerator(kMFNetworkDiagnosticsReportMetric, networkDiagnosticReport);
    ++*count_;
}

// ---- Display errors and feature reports ----

void MFDiagnostic::submitMailMessageDisplayErrorReport(const QRMMailMessageDisplayErrorReport& report) {
    // The report is copied into the generator, as the caller's object may be gone before it runs.
    submitWithIdentifierMetricGenerator(kMFMessageDisplayErrorMetric, [report] { return displayErrorMetric(report); });
    ++*count_;
}

void MFDiagnostic::submitFeatureEngagementReport(const QRMMailFeatureEngagementReport& report) {
    submitWithIdentifierMetricGenerator(kMFFeatureEngagementMetric, [report] { return featureMetric(report); });
    ++*count_;
}

void MFDiagnostic::submitBuilt(std::function<QRMMailFeatureEngagementReport()> build) {
    // Held by the block so that the manager stays valid until the report has been submitted.
    auto self = sharedManager();
    queue_->async([self, build = std::move(build)] {
        auto report = build();
        logger().info("feature engagement: feature=%d view=%d source=%d filter=%d gesture=%d", report.feature,
                      report.inView, report.sourceType, report.filterStatus, report.interactionGesture);
        self->submitFeatureEngagementReport(report);
    });
}

void MFDiagnostic::submitFeatureEngagementReportForArrow(bool directionMinusOne) {
    submitBuilt([directionMinusOne] {
        QRMMailFeatureEngagementReport r;
        // The flag picks between two feature numbers, 11 when true and 12 when false; filter
        // status and gesture keep the struct's defaults.
        r.feature = directionMinusOne ? 11 : 12;
        r.inView = 3;
        r.sourceType = 3;
        return r;
    });
}

void MFDiagnostic::submitFeatureEngagementReportForComposeWithLongPressInView(bool longPress, int32_t view) {
    submitBuilt([longPress, view] {
        QRMMailFeatureEngagementReport r;
        r.feature = 10;
        r.inView = view;
        // The gesture is written for an ordinary press too, as 0; source type and filter status
        // are left at their defaults.
        r.interactionGesture = longPress ? 1 : 0;
        return r;
    });
}

void MFDiagnostic::submitFeatureEngagementReportOfMultipleConversationsForFeature(int32_t feature) {
    submitBuilt([feature] {
        QRMMailFeatureEngagementReport r;
        // The caller's number is passed on unchecked by any table here; only the view and source
        // type are fixed.
        r.feature = feature;
        r.inView = 2;
        r.sourceType = 4;
        return r;
    });
}

void MFDiagnostic::submitFeatureEngagementReportForFilter(int32_t filterStatus) {
    submitBuilt([filterStatus] {
        QRMMailFeatureEngagementReport r;
        r.feature = 13;
        r.inView = 2;
        r.sourceType = 4;
        // Of the feature builders here, this is the only one that sets a filter status.
        r.filterStatus = filterStatus;
        return r;
    });
}

uint64_t MFDiagnostic::submittedReportCount() const {
    // Feature reports are counted only when their block runs on this queue. The empty block waits
    // for those queued earlier, so a filter report submitted just before this call by the same
    // thread is included.
    queue_->sync([] {});
    return count_->load();
}

} // namespace tessel::quillon
