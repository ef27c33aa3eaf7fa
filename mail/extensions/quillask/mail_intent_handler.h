// Quillask, the mail application's voice-intents extension: it sends the
// message a voice assistant's send-mail intent describes through PostDesk,
// without opening the application, and answers the intent with a code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mail/extensions/common/pd_mail_services.h"
#include "platform/intents/intents.h"
#include "platform/postdesk/pd_send_mail_intent.h"

namespace tessel::quillon {

class MailIntentHandler final : public intents::INExtension, public intents::INIntentHandler {
public:
    intents::INIntentHandler* handlerForIntent(const std::string& intentClass) override;
    void confirm(const prim::Ref<prim::Dictionary>& intent,
                 std::function<void(intents::INIntentResponse)> completion) override;
    void handle(const prim::Ref<prim::Dictionary>& intent,
                std::function<void(intents::INIntentResponse)> completion) override;

    // The model of an intent; none without any recipient (or an intent
    // that does not read).
    static std::optional<postdesk::PDEmailModel> _emailModelFromSendMailIntent(const postdesk::PDSendMailIntent& intent);
    // 1 when the model can be sent and every address is legal, else 6.
    static int64_t _validateEmailAddressesFromEmailModel(const std::optional<postdesk::PDEmailModel>& model);
    static bool _allRecipientsAreValid(const std::vector<std::string>& addresses);
    // 4 sent, 5 not.
    static int64_t _sendEmail(const postdesk::PDEmailModel& model);

    const std::optional<postdesk::PDEmailModel>& emailModel() const { return _emailModel; }

private:
    std::optional<postdesk::PDEmailModel> _emailModel;
};

} // namespace tessel::quillon
