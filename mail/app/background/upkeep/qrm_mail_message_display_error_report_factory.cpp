/*
 * Builds the metrics record by value in two steps: the message part first, which keeps its
 * defaults for a null message, then at most one error code, picked by the error's domain. Neither
 * step reports a failure to the caller.
 */
#include "mail/app/background/upkeep/qrm_mail_message_display_error_report_factory.h"

namespace tessel::quillon {

QRMMailMessage QRMMailMessage::initWithMailMessage(const mail::MFMailMessage* message) {
    QRMMailMessage record;
    if (!message) return record;
    record.hasMessage = true;
    record.conversationID = message->conversationID();
    // Other kinds of message keep libraryID 0, while hasMessage is true all the same.
    if (auto library = dynamic_cast<const mail::MFLibraryMessage*>(message)) record.libraryID = library->libraryID();
    return record;
}

QRMMailMessageDisplayErrorReport QRMMailMessageDisplayErrorReport::initWithMessageError(
    const mail::MFMailMessage* message, const prim::Ref<prim::Error>& error) {
    QRMMailMessageDisplayErrorReport report;
    report.setMessage(QRMMailMessage::initWithMailMessage(message));
    // With no error, or one of a third domain, both codes stay unset.
    if (error) {
        if (error->domain() == MFMIMEErrorDomain) {
            report.setMimeError(error->code());
        } else if (error->domain() == MFMessageLoadingContextErrorDomain) {
            report.setLoadingError(error->code());
        }
    }
    return report;
}

} // namespace tessel::quillon
