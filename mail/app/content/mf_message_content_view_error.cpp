/*
 * Turns a load error into a small HTML page to show in place of the body, or into nothing when the
 * error has no text to show.
 */
#include "mail/app/content/mf_message_content_view_error.h"

#include "mail/app/model/mail_error_values.h"
#include "platform/foundation/gnd_bundle.h"

namespace tessel::quillon {

std::string MFMessageContentNoticePage(const std::string& text) {
    return "<html dir=auto><body><i><font color=#888>" + mail::MFStringByEscapingHTMLCodes(text) +
           "</font></i></body></html>";
}

std::optional<compose::MFMixedMessageFragment> mf_messageFragment(const prim::Ref<prim::Error>& error) {
    if (!error) return std::nullopt;
    std::string text;
    // Codes 0 and 1 of the loading domain take localized wording; MIME and S/MIME errors bring
    // their own message.
    if (error->domain() == compose::MFMessageLoadingContextErrorDomain && (error->code() == 0 || error->code() == 1))
        text = gnd::GndBundle::mainBundle().localizedStringForKey("MESSAGE_UNAVAILABLE", "Main");
    else if (error->is(compose::MFMIMEErrorDomain, 2000000) || mf_isSMIMEError(error))
        text = error->message();
    // Reached empty by unrecognised errors and by recognised ones without text.
    if (text.empty()) return std::nullopt;
    return compose::MFMixedMessageFragment{MFMessageContentNoticePage(text), {}};
}

} // namespace tessel::quillon
