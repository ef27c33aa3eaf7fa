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
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

// Service names and argument keys the mail-services clients use.
inline constexpr const char* kPDSaveEmailComposeSheetCommand = "PDSaveEmailComposeSheetCommand";
inline constexpr const char* kPDSendEmailComposeSheetCommand = "PDSendEmailComposeSheetCommand";
inline constexpr const char* kPDSaveEmailCommand = "PDSaveEmailCommand";
inline constexpr const char* kPDSendEmailCommand = "PDSendEmailCommand";
inline constexpr const char* kPDAttachmentRequest = "PDAttachmentRequest";
inline constexpr const char* kPDMailServiceArguments = "_PDMailServiceArguments";
inline constexpr const char* kPDSaveEmailArgumentKeyRFC822Data = "PDSaveEmailArgumentKeyRFC822Data";
inline constexpr const char* kPDSaveEmailArgumentKeyAutosaveIdentifier = "PDSaveEmailArgumentKeyAutosaveIdentifier";
inline constexpr const char* kPDSendEmailArgumentKeyRFC822Data = "PDSendEmailArgumentKeyRFC822Data";
inline constexpr const char* kPDSendEmailArgumentKeyAutosaveIdentifier = "PDSendEmailArgumentKeyAutosaveIdentifier";
inline constexpr const char* kPDSaveEmailArgumentKeyEmail = "PDSaveEmailArgumentKeyEmail";
inline constexpr const char* kPDSendEmailArgumentKeyEmail = "PDSendEmailArgumentKeyEmail";
inline constexpr const char* kPDSendEmailArgumentKeyPlaySound = "PDSendEmailArgumentKeyPlaySound";
inline constexpr const char* kPDSaveEmailResultKeySuccess = "PDSaveEmailResultKeySuccess";
inline constexpr const char* kPDSendEmailResultKeySuccess = "PDSendEmailResultKeySuccess";
inline constexpr const char* kPDSendEmailResultKeyInAirplaneMode = "PDSendEmailResultKeyInAirplaneMode";
inline constexpr const char* kPDSaveEmailResultKeyMessageID = "PDSaveEmailResultKeyMessageID";
inline constexpr const char* kPDSendEmailResultKeyMessageID = "PDSendEmailResultKeyMessageID";
inline constexpr const char* kPDMailServiceErrorDomain = "PDMailServiceErrorDomain";
inline constexpr const char* kPDPostdeskEntitlement = "com.corvex.quillon.postdesk";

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
    virtual std::string requiredEntitlement() const { return kPDPostdeskEntitlement; }
    // YES with `reply` set, or NO with `error` set.
    virtual bool handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request,
                                                              MFServiceConnectionState& state,
                                                              prim::Ref<prim::Dictionary>* reply,
                                                              prim::Ref<prim::Error>* error) = 0;
};

class MFMessageSaveService : public MFMailService {
public:
    std::string serviceName() const override { return kPDSaveEmailComposeSheetCommand; }
    bool handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request, MFServiceConnectionState& state,
                                                      prim::Ref<prim::Dictionary>* reply, prim::Ref<prim::Error>* error) override;
    // Tests: waits for the saves started in the background.
    static void waitForBackgroundSaves();
};

class MFMessageSendService : public MFMailService {
public:
    std::string serviceName() const override { return kPDSendEmailComposeSheetCommand; }
    bool handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request, MFServiceConnectionState& state,
                                                      prim::Ref<prim::Dictionary>* reply, prim::Ref<prim::Error>* error) override;
};

// The email model as a keyed archive: a property list with "sender",
// "to", "cc", "bcc" (arrays), "subject", "body", "type" (1 new, 3 forward,
// else reply), "reference" (message URL) and "skipSignature".
class MFEmailModelSaveService : public MFMailService {
public:
    std::string serviceName() const override { return kPDSaveEmailCommand; }
    bool handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request, MFServiceConnectionState& state,
                                                      prim::Ref<prim::Dictionary>* reply, prim::Ref<prim::Error>* error) override;
};

class MFEmailModelSendService : public MFMailService {
public:
    std::string serviceName() const override { return kPDSendEmailCommand; }
    bool handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request, MFServiceConnectionState& state,
                                                      prim::Ref<prim::Dictionary>* reply, prim::Ref<prim::Error>* error) override;
};

class MFAttachmentService : public MFMailService {
public:
    std::string serviceName() const override { return kPDAttachmentRequest; }
    bool handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request, MFServiceConnectionState& state,
                                                      prim::Ref<prim::Dictionary>* reply, prim::Ref<prim::Error>* error) override;
};

// The five, in the order the application registers them.
std::vector<std::shared_ptr<MFMailService>> MFDeliveryServices();

// The outgoing message an archived email model describes; none when the
// archive does not decode to a model.
mail::MFMailMessageRef MFMessageFromArchivedEmailModel(const std::vector<uint8_t>& archive);

} // namespace tessel::quillon
