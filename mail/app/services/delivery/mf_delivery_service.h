// The save, send and attachment services of the application's service
// server: satellites save a message as a draft, send one (it goes to the
// outbox and a delivery pass is asked for), or manage attachment
// placeholders. Each service is stateless: the server hands it the request
// dictionary and a connection state, and it answers a reply dictionary or
// an error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/services/server/mf_mail_service.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

enum PDMailServiceError : int64_t {
    kPDErrorOutboxRefused = 7333,
    kPDErrorCancelledOrRestricted = 7334,
    kPDErrorNoSendMessageFromModel = 7336,
    kPDErrorDraftsRefused = 7341,
    kPDErrorNoSaveMessageFromModel = 7342, // also an unknown attachment operation
    kPDErrorNoMessageData = 7500,
    kPDErrorUnparsableMessageData = 7501,
    kPDErrorNoAccount = 7502,
    kPDErrorOutsidePlaceholderDirectory = 9089,
};

// One message-based service as the server calls it.
class MFMailService {
public:
    virtual ~MFMailService() = default;
    virtual std::string serviceName() const = 0;
    virtual std::string requiredEntitlement() const { return postdesk::PDMailServicesEntitlement; }
    // YES with `reply` set, or NO with `error` set.
    virtual bool handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request,
                                                              MFServiceConnectionState& state,
                                                              prim::Ref<prim::Dictionary>* reply,
                                                              prim::Ref<prim::Error>* error) = 0;
};

class MFMessageSaveService : public MFMailService {
public:
    std::string serviceName() const override { return postdesk::PDSaveEmailComposeSheetCommand; }
    bool handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request, MFServiceConnectionState& state,
                                                      prim::Ref<prim::Dictionary>* reply, prim::Ref<prim::Error>* error) override;
    // Tests: waits for the saves started in the background.
    static void waitForBackgroundSaves();
};

class MFMessageSendService : public MFMailService {
public:
    std::string serviceName() const override { return postdesk::PDSendEmailComposeSheetCommand; }
    bool handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request, MFServiceConnectionState& state,
                                                      prim::Ref<prim::Dictionary>* reply, prim::Ref<prim::Error>* error) override;
};

// The email model as a keyed archive: a property list with "sender",
// "to", "cc", "bcc" (arrays), "subject", "body", "type" (1 new, 3 forward,
// else reply), "reference" (message URL) and "skipSignature".
class MFEmailModelSaveService : public MFMailService {
public:
    std::string serviceName() const override { return postdesk::PDSaveEmailCommand; }
    bool handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request, MFServiceConnectionState& state,
                                                      prim::Ref<prim::Dictionary>* reply, prim::Ref<prim::Error>* error) override;
};

class MFEmailModelSendService : public MFMailService {
public:
    std::string serviceName() const override { return postdesk::PDSendEmailCommand; }
    bool handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request, MFServiceConnectionState& state,
                                                      prim::Ref<prim::Dictionary>* reply, prim::Ref<prim::Error>* error) override;
};

class MFAttachmentService : public MFMailService {
public:
    std::string serviceName() const override { return postdesk::PDAttachmentRequest; }
    bool handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request, MFServiceConnectionState& state,
                                                      prim::Ref<prim::Dictionary>* reply, prim::Ref<prim::Error>* error) override;
};

// The five, in the order the application registers them.
std::vector<std::shared_ptr<MFMailService>> MFDeliveryServices();

// The outgoing message an archived email model describes; none when the
// archive does not decode to a model.
mail::MFMailMessageRef MFMessageFromArchivedEmailModel(const std::vector<uint8_t>& archive);

} // namespace tessel::quillon
