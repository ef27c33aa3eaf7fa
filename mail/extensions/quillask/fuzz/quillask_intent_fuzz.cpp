// A send-mail intent as the host hands it over: reading it never fails
// badly, and a model the handler would send holds only legal addresses,
// none of which can carry a line break into a header.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mail/extensions/quillask/mail_intent_handler.h"
#include "platform/mailengine/mf_address_validity.h"
#include "platform/primlib/plist.h"
#include "platform/testing/fuzz_check.h"

using tessel::testing::fuzzCheck;
namespace prim = tessel::prim;
namespace pd = tessel::postdesk;
using tessel::quillon::MailIntentHandler;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = prim::readPlist(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    auto intent = pd::PDSendMailIntent::fromDictionary(prim::cast<prim::Dictionary>(value.value()));
    if (!intent) return 0;
    auto again = pd::PDSendMailIntent::fromDictionary(intent->dictionary());
    fuzzCheck(again && again->to.size() == intent->to.size() && again->subject == intent->subject);
    auto model = MailIntentHandler::_emailModelFromSendMailIntent(*intent);
    if (MailIntentHandler::_validateEmailAddressesFromEmailModel(model) != pd::PDSendMailIntentResponseCodeReady) return 0;
    fuzzCheck(model && pd::PDCanSendMail(*model));
    for (const auto* list : {&model->to, &model->cc, &model->bcc})
        for (const auto& address : *list) {
            fuzzCheck(tessel::mail::MFIsLegalCommentedEmailAddress(address));
            fuzzCheck(address.find('\n') == std::string::npos && address.find('\r') == std::string::npos);
        }
    return 0;
}
