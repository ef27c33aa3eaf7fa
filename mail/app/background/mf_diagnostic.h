// The diagnostic manager: reports of failures and of feature use, written
// to the general mail log; message display failures also go to the metrics
// service.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mail/app/shell/qrm_mail_message_display_error_report_factory.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_account.h"
#include "platform/postaid/postaid.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

// Where a compose button was pressed.
enum MFDiagnosticComposeView : int32_t {
    kMFDiagnosticComposeViewOther = 0,
    kMFDiagnosticComposeViewMailboxList = 1,
    kMFDiagnosticComposeViewMessageList = 2,
    kMFDiagnosticComposeViewCollapsedDetail = 3,
};

// What one use of a feature was: which feature, in which view, over which
// kind of source, by which gesture, and whether from the swipe menu.
struct QRMMailFeatureEngagementReport {
    int32_t feature = 0;
    int32_t inView = 0;
    int32_t sourceType = 0;
    int32_t interactionGesture = 0;
    bool fromSwipeMenu = false;
    // Moves: whether the user took a predicted mailbox.
    bool usedPrediction = false;
};

// The platform search session reports through it as well.
class MFDiagnostic : public postaid::PDDiagnosticManager {
public:
    static std::shared_ptr<MFDiagnostic> sharedManager();

    // A cannot-get-mail report: host, protocol, provider and error code of
    // the account (never its password).
    void submitMailCannotGetMailErrorForAccountSubmitNetworkDiags(const prim::Ref<prim::Error>& error,
                                                                  const mail::MailAccountRef& account,
                                                                  bool submitNetworkDiags);
    // Asynchronously on a background queue.
    void submitFeatureEngagementReportForComposeWithLongPressInView(bool longPress, int32_t view);
    // Mailbox filter engagement (1 enable, 2 disable, 3 picked filters).
    void submitFeatureEngagementReportForMailboxFilter(int32_t event);

    void submitFeatureEngagementReport(const QRMMailFeatureEngagementReport& report);
    // The conversation view's up (true) or down arrow was used.
    void submitFeatureEngagementReportForArrow(bool up);
    // A bulk action over several conversations (0 flag, 1 read, 2 junk,
    // 5 delete all, 6 archive all).
    void submitFeatureEngagementReportOfMultipleConversationsForFeature(int32_t feature);

    // A message that failed to display, for metric 4521987 (0x450003): kept
    // until the metrics service asks for that metric, then submitted, one
    // record per report.
    void submitMailMessageDisplayErrorReport(const QRMMailMessageDisplayErrorReport& report);

    uint64_t submittedReportCount() const;

private:
    MFDiagnostic();
    dispatch::QueuePtr queue_;
    std::shared_ptr<std::atomic<uint64_t>> count_;
    struct PendingDisplayErrors {
        std::mutex mutex;
        bool registered = false;
        std::vector<QRMMailMessageDisplayErrorReport> reports;
    };
    std::shared_ptr<PendingDisplayErrors> displayErrors_;
};
using MFDiagnosticRef = std::shared_ptr<MFDiagnostic>;

} // namespace tessel::quillon
