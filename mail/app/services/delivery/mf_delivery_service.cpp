/*
 * Carries out the save, send and attachment requests of service clients. A message handler unwraps
 * the argument dictionary, gets a message by parsing the bytes it was given or by building one
 * from an archived model, finds the account, and passes both to saveMailMessage or
 * sendMailMessage. Most refusals become service error codes through fail(), but the raw send
 * reports its outcome as a flag in the reply, and a failed attachment operation puts its error
 * inside the reply. The raw save answers before its work is done; the count of such saves is the
 * mutable state the handlers share.
 */
#include "mail/app/services/delivery/mf_delivery_service.h"

#include "mail/app/services/delivery/mf_message_id.h"
#include "mail/app/services/delivery/mf_sent_message_recents.h"
#include "platform/composesheet/mf_compose_type_factory.h"

#include "platform/composesheet/pd_autosave.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_attachment_placeholder.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/primlib/plist.h"

#include <chrono>
#include <thread>

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "PostDesk");
    return kLog;
}

// Fixed answers for the message ID keys of the two model services. A client gets the same string
// for each message, so it cannot tell two messages apart by it.
constexpr const char* kLastSavedMessageURL = "x-last-saved-message";
constexpr const char* kLastSentMessageURL = "x-last-sent-message";

prim::Ref<prim::Error> serviceError(int64_t code) {
    return prim::makeError(postdesk::PDMailServiceErrorDomain, code, "mail service error " + std::to_string(code));
}

// Returns false so that a handler can refuse in one statement, setting the error and leaving
// together. A null error pointer is allowed and drops the code, which the raw send relies on.
bool fail(prim::Ref<prim::Error>* error, int64_t code) {
    if (error) *error = serviceError(code);
    return false;
}

// A null request gives null as well, so a handler needs one check for both.
prim::Ref<prim::Dictionary> argumentsOf(const prim::Ref<prim::Dictionary>& request) {
    return request ? request->getDict(postdesk::_PDMailServiceArguments) : nullptr;
}

// An absent key and an empty value both come back as an empty vector, so callers test empty()
// alone. The bytes are copied, and args must not be null.
std::vector<uint8_t> dataOf(const prim::Ref<prim::Dictionary>& args, const char* key) {
    auto data = args->getData(key);
    if (!data) return {};
    return {data->bytes().begin(), data->bytes().end()};
}

// A message the bytes really are: a header block with at least one field.
mail::MFMailMessageRef parsedMessage(const std::vector<uint8_t>& data) {
    auto message = mail::MFMailMessage::messageWithRFC822Data(data);
    if (!message) return nullptr;
    // Getting a message object is not proof enough: null or empty headers are turned into null
    // here too, so callers need a single null check.
    auto* headers = message->headersIfAvailable();
    if (!headers || headers->empty()) return nullptr;
    return message;
}

// The number of raw saves dispatched but not yet finished. It is atomic because a handler raises
// it while the dispatch queue's work lowers it.
std::atomic<int>& backgroundSaves() {
    static std::atomic<int> n{0};
    return n;
}

// Into the account's drafts mailbox, read and flagged as a draft.
bool saveMailMessage(const mail::MFMailMessageRef& message, const mail::MailAccountRef& account,
                     prim::Ref<prim::Error>* error) {
    if (!message || !account) return fail(error, kPDErrorNoAccount);
    auto drafts = account->mailboxUidOfTypeCreateIfNeeded(mail::kMFMailboxTypeDrafts, true);
    auto library = account->library();
    if (!drafts || !library) return fail(error, kPDErrorDraftsRefused);
    auto added = library->addMessages(
        {mail::MFMessageImport{message->messageData(), {}, mail::kMFMessageFlagDraft | mail::kMFMessageFlagRead,
                               std::nullopt}},
        *drafts);
    // A successful result that lists no message counts as a refusal too, so true means the library
    // reported a stored draft.
    if (!added || added->empty()) return fail(error, kPDErrorDraftsRefused);
    return true;
}

// Into the outbox, and a pass asked for; queued is not delivered.
bool sendMailMessage(const mail::MFMailMessageRef& message, const mail::MailAccountRef& account, bool playSound,
                     prim::Ref<prim::Error>* error) {
    if (!message || !account) return fail(error, kPDErrorNoAccount);
    // A managed account may send inside its organisation only; the satellite
    // has no compose screen to tell the user, so nothing is queued.
    if (compose::MFAccountIsRestrictedFromSendingExternally(*account)) return fail(error, kPDErrorCancelledOrRestricted);
    // The flag is or-ed in so that flags already on the message stay, and it is set before the
    // append so that the message is queued with it.
    message->setMessageFlags(message->messageFlags() | mail::kMFMessageFlagRead);
    auto queue = MFDeliveryQueue::sharedDeliveryQueue();
    auto appended = queue->append(message);
    if (!appended) return fail(error, kPDErrorOutboxRefused);
    // The arguments follow the method's name: sound as asked, force all off, user requested on.
    // The outcome of the pass is not looked at, so true from this function means only that the
    // outbox took the message.
    queue->processQueueAndPlaySoundOnSuccessForceAllIsUserRequested(playSound, false, true);
    // Reached only after the outbox has accepted the message, so a refused send adds nobody to the
    // recents.
    MFRecordRecipientsAsRecents(*message);
    return true;
}

// A line break inside a value would end its header and let the rest start another. Each CR or LF
// becomes one space, so a subject of "Hi\r\nCc: x" is written as "Hi  Cc: x" on a single line.
std::string headerValue(const std::string& value) {
    std::string out;
    for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    return out;
}

// The entries x and y give "x, y". An empty list gives an empty string, which buildFromArchive
// takes as the sign to leave the header out.
std::string addressList(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& address : list) {
        if (!out.empty()) out += ", ";
        out += headerValue(address);
    }
    return out;
}

// What an archive yields. The message is null when the archive does not decode; the original is
// set only when a reply or forward names a message that the library finds.
struct BuiltModel {
    mail::MFMailMessageRef message;
    int64_t type = 1;
    mail::MFLibraryMessageRef original;
};

// Writes the model out as RFC 822 text and parses that text, so that a modelled message takes the
// same save and send paths as one that came as raw bytes.
BuiltModel buildFromArchive(const std::vector<uint8_t>& archive) {
    BuiltModel built;
    auto model = postdesk::PDEmailModel::fromArchive(archive);
    if (!model) return built;
    built.type = model->type;
    std::string m = "From: " + headerValue(model->sender) + "\r\n";
    if (auto to = addressList(model->to); !to.empty()) m += "To: " + to + "\r\n";
    if (auto cc = addressList(model->cc); !cc.empty()) m += "Cc: " + cc + "\r\n";
    // The delivery sends to Bcc recipients and leaves the field out.
    if (auto bcc = addressList(model->bcc); !bcc.empty()) m += "Bcc: " + bcc + "\r\n";
    m += "Subject: " + headerValue(model->subject) + "\r\n";
    // The identifier is made on each build and not read from the archive, with the sender's
    // address as its input.
    m += "Message-ID: " + MFNewMessageIDForSendingAddress(model->sender) + "\r\n";
    // A reference that the library cannot find is no error: the message is built without
    // In-Reply-To, and later there is no original to mark.
    if (built.type != postdesk::PDEmailModel::New && !model->reference.empty()) {
        if (auto library = mail::MFMailMessageLibrary::defaultInstance())
            built.original = library->messageForMessageID(model->reference);
        if (built.original) m += "In-Reply-To: " + headerValue(built.original->messageID()) + "\r\n";
    }
    // The empty line at the end closes the header block, so a new header has to be added before
    // this text.
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    const std::string& body = model->body;
    for (size_t i = 0; i < body.size(); ++i) {
        // A bare LF becomes CRLF and an existing CRLF is kept: "a\nb" turns into "a\r\nb", while
        // "a\r\nb" stays as it is. The test for i == 0 keeps a body that starts with LF from
        // reading before its first character.
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) m += '\r';
        m += body[i];
    }
    m += "\r\n";
    built.message = mail::MFMailMessage::messageWithRFC822Data({m.begin(), m.end()});
    return built;
}

} // namespace

// Keeps the message alone. The type and the original found while building are dropped, so a caller
// that must mark the original needs buildFromArchive.
mail::MFMailMessageRef MFMessageFromArchivedEmailModel(const std::vector<uint8_t>& archive) {
    return buildFromArchive(archive).message;
}

// ---- Message save ----

bool MFMessageSaveService::handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request,
                                                                        MFServiceConnectionState&,
                                                                        prim::Ref<prim::Dictionary>* reply,
                                                                        prim::Ref<prim::Error>* error) {
    // The checks run in a fixed order that decides which code a client sees. With an account that
    // is not found and bytes that do not parse, the answer is kPDErrorNoAccount, because the
    // account is looked up before the data is parsed.
    auto args = argumentsOf(request);
    if (!args) return fail(error, kPDErrorNoMessageData);
    auto uniqueID = args->getString("UniqueID");
    auto data = dataOf(args, postdesk::PDSaveEmailArgumentKeyRFC822Data);
    if (data.empty()) return fail(error, kPDErrorNoMessageData);
    // Only a missing UniqueID selects the local account. An identifier that leads to no account is
    // an error, so a draft meant for one account does not quietly land in another.
    mail::MailAccountRef account = uniqueID ? mail::MailAccount::accountWithUniqueId(*uniqueID)
                                            : mail::MailAccountRef(mail::LocalAccount::localAccount());
    if (!account) return fail(error, kPDErrorNoAccount);
    auto message = parsedMessage(data);
    if (!message) return fail(error, kPDErrorUnparsableMessageData);
    auto autosave = args->getString(postdesk::PDSaveEmailArgumentKeyAutosaveIdentifier);
    if (reply) *reply = prim::dict({{postdesk::PDSaveEmailResultKeySuccess, true}});
    // The client hears success now; a failed save is only logged, and its
    // autosaved copy stays.
    backgroundSaves()++;
    // The count is raised before this dispatch, so a wait that begins right after the reply cannot
    // miss a save that has not started. Captures are by value because the handler may have
    // returned before the block runs.
    dispatch::Queue::global()->async([message, account, autosave] {
        prim::Ref<prim::Error> saveError;
        if (!saveMailMessage(message, account, &saveError))
            logger().error("#Warning Saving draft failed: %@", saveError->message());
        else if (autosave)
            compose::PDAutosave::autosave().removeAutosavedMessageWithIdentifier(*autosave);
        // Lowered last, after the autosaved copy has been dealt with too, so a count of zero means
        // that both steps are over.
        backgroundSaves()--;
    });
    return true;
}

// Polls the shared count every 5 ms. It covers the saves of all service instances, and a save
// started during the wait prolongs it.
void MFMessageSaveService::waitForBackgroundSaves() {
    while (backgroundSaves() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// ---- Message send ----

bool MFMessageSendService::handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request,
                                                                        MFServiceConnectionState&,
                                                                        prim::Ref<prim::Dictionary>* reply,
                                                                        prim::Ref<prim::Error>*) {
    // Stays false through each way of failing below: no arguments, no data, unparsable bytes, no
    // account, or a refusal by sendMailMessage. The client cannot tell these apart from the reply.
    bool sent = false;
    if (auto args = argumentsOf(request)) {
        auto data = dataOf(args, postdesk::PDSendEmailArgumentKeyRFC822Data);
        // The sending account comes from the message's own From field; the request has no say in
        // it here. Passing null for the error is fine because fail() checks for it.
        if (auto message = data.empty() ? nullptr : parsedMessage(data))
            if (auto account = mail::MFAccountThatMessageIsFrom(*message, true))
                sent = sendMailMessage(message, account, false, nullptr);
        // The autosaved copy goes only after the outbox has the message. After a refused send it
        // may be the last copy of the user's text.
        if (auto autosave = args->getString(postdesk::PDSendEmailArgumentKeyAutosaveIdentifier); sent && autosave)
            compose::PDAutosave::autosave().removeAutosavedMessageWithIdentifier(*autosave);
    }
    // Never an error: success NO tells the client, and airplane mode why.
    if (reply)
        *reply = prim::dict({{postdesk::PDSendEmailResultKeySuccess, sent},
                             {postdesk::PDSendEmailResultKeyInAirplaneMode,
                              mail::MFNetworkController::sharedInstance().inAirplaneMode()}});
    return true;
}

// ---- Model save and send ----

bool MFEmailModelSaveService::handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request,
                                                                           MFServiceConnectionState&,
                                                                           prim::Ref<prim::Dictionary>* reply,
                                                                           prim::Ref<prim::Error>* error) {
    // Unlike the raw save, this one stores the draft before it answers, so a refusal by the drafts
    // mailbox or the library reaches the client as an error.
    auto args = argumentsOf(request);
    if (!args) return fail(error, kPDErrorNoSaveMessageFromModel);
    // A missing email argument gives empty bytes, so it is left to the archive decoder to turn
    // them down; a null message then covers both cases.
    auto built = buildFromArchive(dataOf(args, postdesk::PDSaveEmailArgumentKeyEmail));
    if (!built.message) return fail(error, kPDErrorNoSaveMessageFromModel);
    auto account = mail::MFAccountThatMessageIsFrom(*built.message, true);
    if (!account) return fail(error, kPDErrorNoAccount);
    if (!saveMailMessage(built.message, account, error)) return false;
    if (reply) *reply = prim::dict({{postdesk::PDSaveEmailResultKeyMessageID, kLastSavedMessageURL}});
    return true;
}

bool MFEmailModelSendService::handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request,
                                                                           MFServiceConnectionState& state,
                                                                           prim::Ref<prim::Dictionary>* reply,
                                                                           prim::Ref<prim::Error>* error) {
    // Cancellation is looked at once, before any work. A cancel that comes later does not take a
    // queued message back.
    if (state.shouldCancel()) return fail(error, kPDErrorCancelledOrRestricted);
    auto args = argumentsOf(request);
    if (!args) return fail(error, kPDErrorNoSendMessageFromModel);
    bool playSound = args->getBool(postdesk::PDSendEmailArgumentKeyPlaySound).value_or(false);
    auto built = buildFromArchive(dataOf(args, postdesk::PDSendEmailArgumentKeyEmail));
    if (!built.message) return fail(error, kPDErrorNoSendMessageFromModel);
    auto account = mail::MFAccountThatMessageIsFrom(*built.message, true);
    if (!account) return fail(error, kPDErrorNoAccount);
    // Leaving here on a refusal also skips the marking below, so an original is not shown as
    // answered when its reply was not queued.
    if (!sendMailMessage(built.message, account, playSound, error)) return false;
    // The message answered or forwarded is marked once the send is queued.
    if (built.original)
        if (auto library = built.original->library()) {
            // Type 3 is a forward. A new message has no original and cannot get here, so the other
            // branch handles replies only.
            if (built.type == 3)
                library->setFlagsForMessages({{mail::MessageIsRead, true}, {mail::MessageIsForwarded, true}},
                                             {built.original});
            else
                library->setFlagsForMessages({{mail::MessageIsRead, true}, {mail::MessageIsAnswered, true}},
                                             {built.original});
        }
    if (reply) *reply = prim::dict({{postdesk::PDSendEmailResultKeyMessageID, kLastSentMessageURL}});
    return true;
}

// ---- Attachments ----

bool MFAttachmentService::handleMessageConnectionStateReplyObjectError(const prim::Ref<prim::Dictionary>& request,
                                                                       MFServiceConnectionState&,
                                                                       prim::Ref<prim::Dictionary>* reply,
                                                                       prim::Ref<prim::Error>* error) {
    // Indexed by the operation code, which is why slot 0 holds an empty filler. Adding an
    // operation means extending this table, the range checks and the switch together.
    static const char* kNames[] = {"", "PDAttachmentOperationCreatePlaceholderFromMetadata",
                                   "PDAttachmentOperationCreatePlaceholderFromURL",
                                   "PDAttachmentOperationCreatePlaceholderFromData",
                                   "PDAttachmentOperationDeletePlaceholderWithURL",
                                   "PDAttachmentOperationSecurityScopeForURL"};
    auto args = argumentsOf(request);
    if (!args) return fail(error, kPDErrorNoSaveMessageFromModel);
    // A missing code becomes 0, which passes the argument check and ends in the default case as an
    // unknown operation.
    int64_t operation = args->getInt("PDAttachmentRequestKeyOperation").value_or(0);
    auto name = args->getString("PDAttachmentRequestKeyNameType");
    auto url = args->getString("PDAttachmentRequestKeyURL");
    auto data = args->getData("PDAttachmentRequestKeyData");
    std::string mime = args->getString("PDAttachmentRequestKeyMimeType").value_or("");
    std::string cid = args->getString("PDAttachmentRequestKeyContentID").value_or("");
    // Each operation's required argument.
    if ((operation == 1 && !name) || ((operation == 2 || operation == 4 || operation == 5) && !url) ||
        (operation == 3 && !data))
        return fail(error, kPDErrorNoSaveMessageFromModel);
    // The range test keeps the code a valid index into kNames; the client chooses the number, so
    // it can be anything.
    if (operation >= 1 && operation <= 5) logger().debug("Handling %@", kNames[operation]);

    auto response = prim::Dictionary::make();
    prim::Ref<prim::Error> failure;
    // URL operations take only paths strictly inside the placeholder
    // directory: deleting or opening any other file a client names is refused.
    auto vetted = [&]() -> std::optional<std::filesystem::path> {
        // Reads url without a check, so it may be called only for operations whose URL was
        // required above. The directory test is made on the canonical path, not on the text the
        // client sent, so that the path is judged by where it leads.
        auto path = mail::MFAttachmentPlaceholder::canonicalizedAbsolutePath(*url);
        if (path && mail::MFAttachmentPlaceholder::isPathInsidePlaceholderDirectory(*path)) return path;
        logger().error("#Attachments ** Unable to vet security scope URL: %@. Must be a URL inside the placeholder "
                       "directory.",
                       *url);
        failure = serviceError(kPDErrorOutsidePlaceholderDirectory);
        return std::nullopt;
    };
    // Set by the creating operations 1 to 3 only. If one of them leaves it empty, the code after
    // the switch reports a failure.
    std::optional<std::vector<uint8_t>> placeholder;
    switch (operation) {
    case 1:
        // A negative size is raised to 0 before the cast: -1 converted straight to uint64_t would
        // become 18446744073709551615.
        placeholder = mail::MFAttachmentPlaceholder::serializedPlaceholderForFileName(
            *name, uint64_t(std::max<int64_t>(0, args->getInt("PDAttachmentRequestKeySizeType").value_or(0))), mime, cid);
        break;
    case 2: placeholder = mail::MFAttachmentPlaceholder::serializedPlaceholderForURL(*url, mime, cid); break;
    case 3:
        // The name is optional here, whereas operation 1 cannot do without it.
        placeholder = mail::MFAttachmentPlaceholder::serializedPlaceholderForData(
            {data->bytes().begin(), data->bytes().end()}, name.value_or(""), mime, cid);
        break;
    case 4:
        // A delete has no data to return, so success is an explicit null under the error key. When
        // vetting fails, the error dictionary is written under that same key instead.
        if (vetted()) {
            mail::MFAttachmentPlaceholder::removePlaceholderForFileURL(*url);
            response->set("PDAttachmentResponseKeyError", prim::Null::get());
        }
        break;
    case 5:
        if (auto path = vetted())
            response->set("PDAttachmentResponseKeyData",
                          mail::MFAttachmentSecurityScope::securityScopedURL(*path).securityScopeToken());
        break;
    default:
        logger().error("#Attachments Unable to handle operation code [%lu]", static_cast<unsigned long>(operation));
        failure = serviceError(kPDErrorNoSaveMessageFromModel);
        break;
    }
    if (placeholder) response->set("PDAttachmentResponseKeyData", prim::Data::make(*placeholder));
    else if (operation >= 1 && operation <= 3) failure = serviceError(kPDErrorNoSaveMessageFromModel);
    // A failed operation: no data, and its error under the error key.
    if (failure)
        response->set("PDAttachmentResponseKeyError",
                      prim::dict({{"domain", failure->domain()}, {"code", failure->code()}}));
    // Handling the operation and succeeding at it are separate: a failed operation also returns
    // true, with its error inside the response. False is kept for missing arguments.
    if (reply) *reply = prim::dict({{"PDAttachmentResponse", response}});
    return true;
}

// Makes new instances on each call. They can be swapped freely because the handlers keep nothing
// in their objects.
std::vector<std::shared_ptr<MFMailService>> MFDeliveryServices() {
    return {std::make_shared<MFMessageSaveService>(), std::make_shared<MFMessageSendService>(),
            std::make_shared<MFEmailModelSaveService>(), std::make_shared<MFEmailModelSendService>(),
            std::make_shared<MFAttachmentService>()};
}

} // namespace tessel::quillon
