/*
 * Turns a send-mail intent into an email model, checks its recipients, passes it to the mail
 * application and answers the host with a single response code. handle drives these steps in
 * order, and a model that fails the check is not sent. The last model built stays in _emailModel
 * until the next intent replaces it.
 */
#include "mail/extensions/quillask/mail_intent_handler.h"

#include "platform/composesheet/mf_person_transformer.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_address_validity.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.quillon", "Quillask");
    return l;
}

std::vector<std::string> addresses(const std::vector<intents::INPerson>& persons) {
    std::vector<std::string> out;
    // A person without an address is dropped silently, so the result can be shorter than the
    // input, or empty.
    for (const auto& p : persons)
        if (auto address = compose::MFPersonTransformer::reverseTransformedValue(p)) out.push_back(*address);
    return out;
}

// The send waits this long for the application's answer.
constexpr double kSendTimeoutSeconds = 5;

} // namespace

intents::INIntentHandler* MailIntentHandler::handlerForIntent(const std::string& intentClass) {
    // Hands out this object itself, so it must outlive the host's use of the pointer; other intent
    // classes get null.
    return intentClass == postdesk::PDSendMailIntentClass ? this : nullptr;
}

void MailIntentHandler::confirm(const prim::Ref<prim::Dictionary>&, std::function<void(intents::INIntentResponse)> completion) {
    // Confirms without reading the intent; addresses are checked only in handle.
    completion({postdesk::PDSendMailIntentResponseCodeConfirmed});
}

std::optional<postdesk::PDEmailModel> MailIntentHandler::_emailModelFromSendMailIntent(
    const postdesk::PDSendMailIntent& intent) {
    if (intent.to.empty() && intent.cc.empty() && intent.bcc.empty()) return std::nullopt;
    postdesk::PDEmailModel model;
    // Only the first sender address is used; with none, the model's sender stays as it was
    // constructed.
    if (!intent.senderAddresses.empty()) model.sender = intent.senderAddresses.front();
    model.to = addresses(intent.to);
    model.cc = addresses(intent.cc);
    model.bcc = addresses(intent.bcc);
    model.subject = intent.subject;
    model.type = postdesk::PDEmailModel::New;
    model.body = intent.body;
    model.excludeSignature = false;
    return model;
}

bool MailIntentHandler::_allRecipientsAreValid(const std::vector<std::string>& list) {
    // An empty list passes, so unused cc and bcc fields do not block a message.
    for (const auto& address : list)
        if (!mail::MFIsLegalCommentedEmailAddress(address)) return false;
    return true;
}

int64_t MailIntentHandler::_validateEmailAddressesFromEmailModel(const std::optional<postdesk::PDEmailModel>& model) {
    if (!model || !postdesk::PDCanSendMail(*model)) return postdesk::PDSendMailIntentResponseCodeCannotSend;
    // Recipients are counted again after conversion: an intent with one person who has no address
    // passes the check on the intent but arrives here with three empty lists.
    if (model->to.empty() && model->cc.empty() && model->bcc.empty()) return postdesk::PDSendMailIntentResponseCodeCannotSend;
    if (_allRecipientsAreValid(model->to) && _allRecipientsAreValid(model->cc) && _allRecipientsAreValid(model->bcc))
        return postdesk::PDSendMailIntentResponseCodeReady;
    return postdesk::PDSendMailIntentResponseCodeCannotSend;
}

int64_t MailIntentHandler::_sendEmail(const postdesk::PDEmailModel& model) {
    prim::Ref<prim::Error> error;
    if (!postdesk::PDSendEmail::sendEmail(model, true, kSendTimeoutSeconds, &error)) {
        // A refusal and a missing answer both become Failure; the reason goes only to the log.
        logger().info("Failed to send email: %@", error ? error->message() : "");
        return postdesk::PDSendMailIntentResponseCodeFailure;
    }
    return postdesk::PDSendMailIntentResponseCodeSuccess;
}

void MailIntentHandler::handle(const prim::Ref<prim::Dictionary>& intent,
                               std::function<void(intents::INIntentResponse)> completion) {
    auto read = postdesk::PDSendMailIntent::fromDictionary(intent);
    _emailModel = read ? _emailModelFromSendMailIntent(*read) : std::nullopt;
    int64_t code = _validateEmailAddressesFromEmailModel(_emailModel);
    // Ready is returned only when a model exists, which makes the dereference valid.
    if (code == postdesk::PDSendMailIntentResponseCodeReady) code = _sendEmail(*_emailModel);
    // Runs once on every path, after the send has returned, so the host may wait out the send's
    // timeout.
    completion({code});
}

} // namespace tessel::quillon
