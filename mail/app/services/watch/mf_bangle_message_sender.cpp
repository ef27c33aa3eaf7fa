/*
 * Turns a message written on the watch into an outgoing one, hands it to the delivery queue and
 * reports progress numbers to the caller. A send runs from start to end on the sender's own queue:
 * send() builds the composition and has the message written, then deliver() queues it and blocks
 * for the outcome. The delivery queue's notification comes in separately; its handler records
 * outcomes in the shared State under the mutex and signals the semaphore that deliver() waits on.
 * The two sides meet through a reference built from the library ID, while the notification names
 * messages by Message-ID.
 */
#include "mail/app/services/watch/mf_bangle_message_sender.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "mail/app/model/mf_mail_message_quillon.h"
#include "mail/app/model/unread_counts.h"
#include "mail/app/services/delivery/mf_sent_message_recents.h"
#include "mail/app/services/watch/mf_bangle_pairdeck_settings_manager.h"
#include "mail/app/services/watch/mf_bangle_records.h"
#include "mail/app/model/mail_app_notifications.h"
#include "platform/base/process.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_outgoing_message_delivery.h"
#include "platform/postdesk/postdesk.h"
#include "platform/prefs/prefs.h"

namespace tessel::quillon {

namespace {

const log::Logger& senderLog() {
    static const log::Logger logger("com.corvex.quillon", "BangleSender");
    return logger;
}

// The library's lookup of the source message: the record with its mailbox.
constexpr uint32_t kSenderLibraryOptions = 0x180;

std::string currentUser() { return process::userName(); }

// Does nothing for a null message or one without a library, so deliver() can pass the result of
// its cast without checking it.
void setFlagOn(const mail::MFLibraryMessageRef& message, const char* flag) {
    if (!message) return;
    auto library = message->library();
    if (library) library->setFlagsForMessages({{flag, true}}, {message});
}

} // namespace

std::string MFBangleLastSentMessageReference(uint32_t libraryID) {
    return "x-last-sent-message://" + std::to_string(libraryID);
}

// ---- Compose delegate -----------------------------------------------------

MFBangleServerMessageSenderComposeDelegate::~MFBangleServerMessageSenderComposeDelegate() {
    // The field is made on demand, so there may be none. It was given this object as its delegate,
    // and the link is cut before the object goes away.
    if (bodyField_) {
        bodyField_->invalidate();
        bodyField_->setDelegate(nullptr);
    }
}

compose::MFMailAccountProxyGenerator& MFBangleServerMessageSenderComposeDelegate::accountProxyGenerator() {
    if (!accountProxyGenerator_) accountProxyGenerator_ = std::make_unique<compose::MFMailAccountProxyGenerator>(false);
    return *accountProxyGenerator_;
}

compose::MFComposeBodyField& MFBangleServerMessageSenderComposeDelegate::bodyField() {
    // The field takes the composition context ID when it is created, so setCompositionContextID()
    // has to come before the first call that gets here; an ID set later would not reach it. send()
    // keeps that order.
    if (!bodyField_) {
        bodyField_ = std::make_unique<compose::MFComposeBodyField>(compositionContextID_);
        bodyField_->setDelegate(this);
    }
    return *bodyField_;
}

std::vector<std::string> MFBangleServerMessageSenderComposeDelegate::bccRecipients() {
    // Works on a copy: the sender's own address never enters bcc_, so repeated calls do not pile
    // it up.
    std::vector<std::string> bcc = bcc_;
    auto domain = prefs::Domain::open(kMFQuillonBundleIdentifier, currentUser());
    // A preference domain that cannot be opened, or a missing key, counts as the preference being
    // off.
    const bool bccSelf = domain.ok() && (*domain)->getBool(postdesk::BCCSelfKey).value_or(false);
    if (!bccSelf) return bcc;
    // The account that owns the sending address supplies the name and the address, and the default
    // delivery account stands in when none owns it. With neither, or with an account that has no
    // addresses, the list is returned unchanged.
    auto account = compose::MFAccountContainingEmailAddress(sendingEmailAddress_, true);
    if (!account) account = mail::MailAccount::defaultMailAccountForDelivery();
    if (!account) return bcc;
    auto addresses = account->emailAddresses();
    if (addresses.empty()) return bcc;
    const std::string self =
        mail::MFFormattedAddressWithName(account->valueForKey("FullUserName"), addresses.front(), true);
    if (!self.empty() && std::find(bcc.begin(), bcc.end(), self) == bcc.end()) bcc.push_back(self);
    return bcc;
}

void MFBangleServerMessageSenderComposeDelegate::setSendingEmailAddressAddIfNotPresent(const std::string& address,
                                                                                      bool) {
    sendingEmailAddress_ = address;
}

compose::MFMailAccountProxyRef MFBangleServerMessageSenderComposeDelegate::sendingAccountProxy() {
    return accountProxyGenerator()
        .accountProxyContainingEmailAddressIncludingInactiveOriginatingBundleIDSourceAccountManagement(
            sendingEmailAddress_, false, std::nullopt, 0);
}

bool MFBangleServerMessageSenderComposeDelegate::shouldCreateRichTextRepresentation() {
    // The body field gives the answer, and asking creates it if nothing has used it yet.
    return bodyField().containsRichText();
}

// ---- Sender -------------------------------------------------------------

struct MFBangleServerMessageSender::State {
    // Counts notifications, not messages: it gains one for each finished run, whichever messages
    // that run names. A wake therefore only means "look again", and deliver() checks for its own
    // reference every time.
    dispatch::SemaphorePtr messagesDelivered = dispatch::Semaphore::create(0);
    std::mutex mutex;
    // Both guarded by `mutex`.
    std::set<std::string> pendingMessageReferences;
    // True for a message that went out, false for one that failed. The notification handler writes
    // an entry, and the deliver() call that reads it removes it.
    std::map<std::string, bool> sentMessageReferences;
    // What the delivery queue's notification names a message by (its
    // Message-ID), for each pending reference.
    std::map<std::string, std::string> messageIDsByReference;
    MFDeliveryQueueRef deliveryQueue;
    gnd::GndObserverToken observer{};

    MFDeliveryQueueRef queue() {
        // Takes the mutex, which is not recursive, so a caller must not hold it already;
        // sendComposedMessage() asks for the queue before it locks. If no queue was set, or a null
        // one was, the shared queue is used.
        std::lock_guard lock(mutex);
        return deliveryQueue ? deliveryQueue : MFDeliveryQueue::sharedDeliveryQueue();
    }

    void didReceiveMessageDeliveryNotification(const gnd::GndNotification& notification);
    std::optional<std::string> sendComposedMessage(const mail::MFMailMessageRef& message);
    void send(const banglemail::BGMKComposedMessage& message, const MFBangleSendProgressHandler& progress);
    void deliver(const mail::MFMailMessageRef& outgoing,
                 const std::shared_ptr<compose::MFMailCompositionContext>& context,
                 const MFBangleSendProgressHandler& progress);
};

MFBangleServerMessageSender::MFBangleServerMessageSender()
    : queue_(dispatch::Queue::create("com.corvex.MFBangleServerMessageSender")), state_(std::make_shared<State>()) {
    // The observer holds the state weakly, since a strong capture would keep it alive as long as
    // the notification centre keeps the block. A notification that finds the state gone is
    // dropped.
    std::weak_ptr<State> weak = state_;
    state_->observer = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kMFDeliveryQueueProcessingFinishedNotification, nullptr, nullptr, [weak](const gnd::GndNotification& n) {
            if (auto state = weak.lock()) state->didReceiveMessageDeliveryNotification(n);
        });
}

MFBangleServerMessageSender::~MFBangleServerMessageSender() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(state_->observer);
}

void MFBangleServerMessageSender::setDeliveryQueue(MFDeliveryQueueRef queue) {
    std::lock_guard lock(state_->mutex);
    state_->deliveryQueue = std::move(queue);
}

void MFBangleServerMessageSender::sendMessageProgressHandler(const banglemail::BGMKComposedMessage& message,
                                                             MFBangleSendProgressHandler progressHandler) {
    // The block owns a share of the state and its own copies of the message and the handler, and
    // does not touch `this`, so it can still run after the caller's arguments or the sender itself
    // are gone.
    auto state = state_;
    // Calling an empty std::function throws, so the handler is wrapped; without one the send goes
    // on unreported.
    auto progress = [handler = std::move(progressHandler)](int64_t value) {
        if (handler) handler(value);
    };
    queue_->async([state, message, progress] { state->send(message, progress); });
}

void MFBangleServerMessageSender::State::didReceiveMessageDeliveryNotification(const gnd::GndNotification& notification) {
    // Reads one list of Message-IDs. Missing user info, a missing key or a value that is not an
    // array gives an empty list, and elements that are not strings are skipped.
    auto idsOf = [&](const char* key) {
        std::vector<std::string> ids;
        auto array = notification.userInfo ? prim::cast<prim::Array>(notification.userInfo->get(key)) : nullptr;
        if (!array) return ids;
        for (size_t i = 0; i < array->size(); ++i)
            if (auto s = prim::cast<prim::String>(array->at(i))) ids.push_back(s->value());
        return ids;
    };
    const auto sent = idsOf(kMFDeliveryQueueSentKey), failed = idsOf(kMFDeliveryQueueFailedKey);
    {
        std::lock_guard lock(mutex);
        auto record = [&](const std::vector<std::string>& messageIDs, bool wentOut) {
            for (const auto& messageID : messageIDs) {
                for (auto it = messageIDsByReference.begin(); it != messageIDsByReference.end();) {
                    // The erase is part of the test, so an outcome is recorded only for a
                    // reference that is still pending. With reference R waiting under Message-ID
                    // M, a sent list holding M stores R as true and drops R from the pending set
                    // and the ID map. IDs of messages queued elsewhere match nothing.
                    if (it->second == messageID && pendingMessageReferences.erase(it->first)) {
                        sentMessageReferences[it->first] = wentOut;
                        it = messageIDsByReference.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
        };
        // Sent goes first: if an ID stood in both lists, this pass would already have ended its
        // pending state and the failure would change nothing.
        record(sent, true);
        record(failed, false);
    }
    // After the recording, so that a waiter that wakes finds the outcome.
    messagesDelivered->signal();
}

std::optional<std::string> MFBangleServerMessageSender::State::sendComposedMessage(const mail::MFMailMessageRef& message) {
    // Checked before anything is queued, so a refusal leaves no outbox copy and no pending
    // reference.
    auto account = mail::MFAccountThatMessageIsFrom(*message, true);
    if (account && compose::MFAccountIsRestrictedFromSendingExternally(*account)) {
        senderLog().error("#Bangle account %{public}s may not send to outside addresses", account->uniqueId());
        return std::nullopt;
    }
    message->setMessageFlags(message->messageFlags() | mail::kMFMessageFlagRead);
    auto deliveryQueue = queue();
    // The appended message, not the one passed in, supplies the library ID and the Message-ID used
    // below.
    auto appended = deliveryQueue ? deliveryQueue->append(message) : nullptr;
    if (!appended) {
        senderLog().error("#Bangle the delivery queue did not take the message");
        return std::nullopt;
    }
    const std::string reference = MFBangleLastSentMessageReference(appended->libraryID());
    {
        // Pending before the run starts: a run that ends at once must
        // still find the reference waiting for its outcome.
        std::lock_guard lock(mutex);
        messageIDsByReference[reference] = appended->messageID();
        pendingMessageReferences.insert(reference);
    }
    // Called with the mutex released. The notification handler locks the same mutex and would
    // deadlock if it ran on this thread inside the call.
    deliveryQueue->processQueueAndPlaySoundOnSuccessForceAll(false, false);
    MFRecordRecipientsAsRecents(*message);
    return reference;
}

// Blocks the sender's queue until the outcome is known or the wait runs out, so the next send
// starts only after that. The values reported are 30 once queued, then 2147483647 for sent or -1
// for failed.
void MFBangleServerMessageSender::State::deliver(const mail::MFMailMessageRef& outgoing,
                                                 const std::shared_ptr<compose::MFMailCompositionContext>& context,
                                                 const MFBangleSendProgressHandler& progress) {
    auto reference = sendComposedMessage(outgoing);
    if (!reference) {
        progress(kMFBangleSendProgressFailed);
        return;
    }
    progress(kMFBangleSendProgressQueued);

    // The source is marked only once the message is on its way.
    auto original = std::dynamic_pointer_cast<mail::MFLibraryMessage>(context->originalMessage());
    const auto type = context->composeType();
    // A reply marks its source read and answered, a forward marks it read and forwarded. A new
    // message matches neither branch.
    if (type == compose::MFMailComposeTypeReply || type == compose::MFMailComposeTypeReplyAll) {
        setFlagOn(original, mail::MessageIsRead);
        setFlagOn(original, mail::MessageIsAnswered);
    } else if (type == compose::MFMailComposeTypeForward) {
        setFlagOn(original, mail::MessageIsRead);
        setFlagOn(original, mail::MessageIsForwarded);
    }

    // One deadline serves the whole loop: wakes caused by other messages use up the same 30
    // seconds and do not start them again.
    const auto deadline = dispatch::timeFromNow(std::chrono::seconds(kMFBangleSendOutcomeWaitSeconds));
    // The semaphore keeps its count, so a wake may be left over from an earlier run or belong to
    // another message. No outcome is found then, and the loop waits again.
    while (messagesDelivered->wait(deadline)) {
        // The outcome is copied out under the lock and reported after it is released, so a slow
        // handler cannot hold up the recording of other outcomes.
        std::optional<bool> outcome;
        {
            std::lock_guard lock(mutex);
            auto it = sentMessageReferences.find(*reference);
            if (it != sentMessageReferences.end()) {
                outcome = it->second;
                sentMessageReferences.erase(it);
            }
        }
        if (outcome) {
            progress(*outcome ? kMFBangleSendProgressSent : kMFBangleSendProgressFailed);
            break;
        }
    }
}

// A reply or forward that succeeds reports 20, 30 and then 2147483647. A new message has no source
// to load and starts at 30.
void MFBangleServerMessageSender::State::send(const banglemail::BGMKComposedMessage& message,
                                              const MFBangleSendProgressHandler& progress) {
    std::shared_ptr<compose::MFMailCompositionContext> context;
    if (message.sendingType == banglemail::BGMKSendingTypeNew) {
        context = std::make_shared<compose::MFMailCompositionContext>(compose::MFMailComposeTypeNew);
    } else {
        auto source = libraryMessageForMessageIdLibraryOptions(message.referenceMessageId, kSenderLibraryOptions);
        if (source) {
            auto mailbox = source->mailbox();
            // This is only logged; the send goes on with the source it has.
            if (!mailbox || !MFAccountForMailbox(*mailbox) || !MFStoreForMailbox(*mailbox))
                senderLog().notice("#Warning failed to find a store for message %{public}s, things may behave unexpectedly",
                                   bangleMessageId(*source));
            switch (message.sendingType) {
            case banglemail::BGMKSendingTypeReply: context = compose::MFMailCompositionContext::initReplyToMessage(source); break;
            case banglemail::BGMKSendingTypeReplyAll:
                context = compose::MFMailCompositionContext::initReplyAllToMessage(source);
                break;
            case banglemail::BGMKSendingTypeForward:
                context = compose::MFMailCompositionContext::initForwardOfMessage(source);
                break;
            // Any other sending type leaves the context null and ends as a failed send below, just
            // like a source message that was not found.
            default: break;
            }
        }
        if (context) {
            auto loading = std::make_shared<compose::MFMessageLoadingContext>(source);
            loading->load(false);
            // What the load gave, as its observer hears it.
            const auto content = loading->content();
            if (content.empty()) {
                context = nullptr;
            } else {
                context->setLoadingContext(loading);
                // Attachments come with the message only once all of it is here.
                if (message.includeAttachments && !loading->hasLoadedCompleteMessage()) loading->load(true);
                // The content is read again here because the second load may have brought more
                // than `content` holds.
                context->setOriginalContent(loading->content());
                progress(kMFBangleSendProgressSourceLoaded);
            }
        }
    }
    if (!context) {
        progress(kMFBangleSendProgressFailed);
        return;
    }

    // Set after the context was built from its source, so the watch's recipients and subject
    // replace anything the reply or forward set up.
    context->toRecipients = message.to;
    context->ccRecipients = message.cc;
    context->subject = message.subject;
    context->setLoadRest(true);
    context->setIncludeAttachments(message.includeAttachments);
    context->messageBody = message.body;
    context->messageBodyIsHTML = false;

    auto settings = MFBanglePairdeckSettingsManager::sharedInstance();
    // Having no settings manager counts as having no signature, and the body then stays plain
    // text.
    const std::string signature = settings ? settings->signature() : std::string();
    if (!signature.empty()) {
        // The watch writes plain text: it stays text inside the HTML.
        context->messageBody = compose::MFHTMLOfPlainText(message.body) + "<br/><br/>" + compose::MFHTMLOfPlainText(signature);
        context->messageBodyIsHTML = true;
    }

    // The compose machinery is the main thread's.
    auto delegate = std::make_shared<MFBangleServerMessageSenderComposeDelegate>();
    prim::Future<mail::MFMailMessageRef> future;
    // sync() returns only when the block has finished, which keeps the by-reference captures
    // valid. It would deadlock if called on the main queue; send() runs on the sender's own.
    dispatch::Queue::main()->sync([&] {
        delegate->setCompositionContextID(prim::UUID::random()->string());
        compose::MFComposeTypeFactory::setupWithCompositionModelDelegate(*context, *delegate);
        future = compose::MFComposeTypeFactory::messageFromDelegateOriginatingBundleIDSourceAccountManagement(
            *delegate, std::nullopt, 0);
    });
    if (!future.valid()) return;
    // A message that cannot be written (no recipient, no sending address)
    // is a failed send: the watch must not wait for an outcome that never
    // comes.
    const auto& result = future.result();
    if (!result) {
        senderLog().error("#Bangle the outgoing message could not be written: %{public}s", result.error()->description());
        progress(kMFBangleSendProgressFailed);
        return;
    }
    deliver(*result, context, progress);
    delegate->bodyField().setMessageBodyIsHTML(std::string(), false);
}

} // namespace tessel::quillon
