// The save, send and attachment services. Until they are written each
// request is answered as not handled (PDMailServiceErrorDomain 1500): no
// message is saved or sent, and no client is told otherwise.
#pragma once

#include <optional>
#include <string>

#include "mail/app/services/server/mf_mail_service.h"
#include "platform/postdesk/postdesk.h"

namespace tessel::quillon {

// The one body behind the five classes below. Its definition ignores the four arguments and
// returns false, so reply and error keep whatever the caller put in them and the return value
// alone tells the outcome.
bool MFUnwrittenServiceHandleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState& state,
                                     hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>* error);

// A class made here is complete: handleMessage is defined inside it and forwards to the shared
// function. The entitlement is the same for all, so the macro takes no argument for it. A service
// that gets a handler of its own has to leave this list, or its handleMessage would be defined
// twice.
#define QUILLON_UNWRITTEN_SERVICE(ClassName, Name)                                                         \
    class ClassName {                                                                                      \
    public:                                                                                                \
        static constexpr const char* kClassName = #ClassName;                                              \
        static std::string serviceName() { return Name; }                                                  \
        static std::optional<std::string> requiredEntitlement() {                                          \
            return std::string(postdesk::PDMailServicesEntitlement);                                       \
        }                                                                                                  \
        static bool handleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState& state, \
                                  hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>* error) { \
            return MFUnwrittenServiceHandleMessage(message, state, reply, error);                          \
        }                                                                                                  \
    };

// Name is returned as a std::string, so a plain literal, as in the last entry, works as well as a
// postdesk constant.
QUILLON_UNWRITTEN_SERVICE(MFMessageSaveService, postdesk::PDSaveEmailComposeSheetCommand)
QUILLON_UNWRITTEN_SERVICE(MFMessageSendService, postdesk::PDSendEmailComposeSheetCommand)
QUILLON_UNWRITTEN_SERVICE(MFEmailModelSaveService, postdesk::PDSaveEmailCommand)
QUILLON_UNWRITTEN_SERVICE(MFEmailModelSendService, postdesk::PDSendEmailCommand)
QUILLON_UNWRITTEN_SERVICE(MFAttachmentService, "PDAttachmentRequest")

#undef QUILLON_UNWRITTEN_SERVICE

} // namespace tessel::quillon
