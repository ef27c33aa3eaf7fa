/*
 * Runs the load of one message as a chain of queued operations: a library lookup, a download
 * through the account's body loader if the lookup finds no stored content, a parse, then one
 * operation per inline image still to be fetched. The body loader calls back into the object,
 * which joins the same parse step as the direct path. Operations refer to the loader weakly and
 * are tracked in a set, so cancelling or destroying it can stop them. Delegate calls go through
 * the main queue. The two mutexes are taken one after the other, never nested, and neither is held
 * while the delegate or body loader is called.
 */
#include "mail/app/services/watch/mf_bangle_message_content_loader.h"

#include <algorithm>
#include <chrono>

#include "mail/app/services/watch/mf_bangle_records.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_power_controller.h"

namespace tessel::quillon {
namespace {

// The function-local static is built once, on first use, even when several threads arrive
// together.
const log::Logger& loaderLog() {
    static const log::Logger logger("com.corvex.quillon", "BangleServerMessageContentLoader");
    return logger;
}

// Library options of the two lookups: with the summary where the body is
// stored, and the message as the body loader takes it.
constexpr uint32_t kLookupWithContentOptions = 0x1108;
constexpr uint32_t kLookupForDownloadOptions = 0x180;

// Wall-clock time in seconds, with fractions. It becomes the loader's request date, which the body
// loader reads through ordering().
double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The queues are shared by all loaders, so an operation that blocks takes a slot away from other
// messages as well as its own.
struct SharedQueues {
    gnd::GndOperationQueueRef database, parsing, attachments;
};

// Created on the first call and kept for the life of the process. The last number of each queue is
// its width: lookups and parses run up to three at a time, image fetches one at a time, and the
// image countdown relies on that width of one.
const SharedQueues& sharedQueues() {
    static const SharedQueues queues{
        gnd::GndOperationQueue::create(MFBangleServerMessageContentLoader::kDatabaseQueueName, dispatch::QoS::Utility, 3),
        gnd::GndOperationQueue::create(MFBangleServerMessageContentLoader::kParsingQueueName, dispatch::QoS::Utility, 3),
        gnd::GndOperationQueue::create(MFBangleServerMessageContentLoader::kAttachmentsQueueName, dispatch::QoS::Utility,
                                       1)};
    return queues;
}

// Wraps a function as an operation and passes the operation itself in, so that the function can
// ask whether it was cancelled while it runs.
class BlockOperation final : public gnd::GndOperation {
public:
    explicit BlockOperation(std::function<void(const gnd::GndOperation&)> body) : body_(std::move(body)) {}
    void main() override {
        // Moving the function out first means its captures are released when main() returns, even
        // if the operation object lives on in a queue or set.
        auto body = std::move(body_);
        if (body) body(*this);
    }

private:
    std::function<void(const gnd::GndOperation&)> body_;
};

} // namespace

// Only stores the arguments. The load can't start here, because weak_from_this() yields nothing
// until a shared_ptr owns the object.
MFBangleServerMessageContentLoader::MFBangleServerMessageContentLoader(
    std::string messageId, bool highPriority, banglemail::BGMKPairedDeviceInfo pairedDeviceInfo,
    std::weak_ptr<MFBangleServerMessageContentLoaderDelegate> delegate)
    : messageId_(std::move(messageId)), pairedDeviceInfo_(pairedDeviceInfo), requestDate_(secondsSince1970()),
      delegate_(std::move(delegate)), highPriority_(highPriority) {}

// Operations still queued would find their weak reference empty and return anyway; cancelling them
// also lets running code that polls isCancelled() stop early.
MFBangleServerMessageContentLoader::~MFBangleServerMessageContentLoader() {
    delegate_.reset();
    std::lock_guard lock(monitoredOperationsLock_);
    for (const auto& operation : monitoredOperations_) operation->cancel();
}

MFBangleServerMessageContentLoaderRef MFBangleServerMessageContentLoader::initWithMessageIdHighPriorityPairedDeviceInfoDelegate(
    const std::string& messageId, bool highPriority, const banglemail::BGMKPairedDeviceInfo& pairedDeviceInfo,
    std::weak_ptr<MFBangleServerMessageContentLoaderDelegate> delegate) {
    // The constructor is private, so make_shared can't reach it. The shared_ptr has to exist
    // before startContentLoadProcess(), which takes a weak reference to the loader.
    MFBangleServerMessageContentLoaderRef loader(
        new MFBangleServerMessageContentLoader(messageId, highPriority, pairedDeviceInfo, std::move(delegate)));
    sharedQueues();
    loader->startContentLoadProcess();
    return loader;
}

// --- operations --------------------------------------------------------------

gnd::GndOperationRef MFBangleServerMessageContentLoader::monitoredOperationWithBlock(
    std::function<void(const gnd::GndOperation&)> block) {
    // Priority and quality of service are fixed at this point from the current setting. A later
    // setHighPriority() affects operations made afterwards, not those already queued.
    auto operation = std::make_shared<BlockOperation>(std::move(block));
    const bool high = highPriority();
    operation->setQueuePriority(high ? gnd::GndOperation::VeryHigh : gnd::GndOperation::Normal);
    operation->setQualityOfService(high ? dispatch::QoS::UserInitiated : dispatch::QoS::Utility);
    // Leaves the set when it ends, also when cancelled before it ran.
    std::weak_ptr<MFBangleServerMessageContentLoader> weak = weak_from_this();
    // The observer belongs to the operation, so a strong reference to the operation here would be
    // a cycle that keeps it alive for good.
    std::weak_ptr<gnd::GndOperation> weakOperation = operation;
    operation->observeFinished([weak, weakOperation](bool finished) {
        if (!finished) return;
        auto self = weak.lock();
        auto op = weakOperation.lock();
        if (!self || !op) return;
        std::lock_guard lock(self->monitoredOperationsLock_);
        self->monitoredOperations_.erase(op);
    });
    // Registered before the caller puts the operation on a queue. If it were inserted later, a
    // quick operation could finish first and its entry would then stay in the set.
    std::lock_guard lock(monitoredOperationsLock_);
    monitoredOperations_.insert(operation);
    return operation;
}

// First step of the load. A message with stored content goes straight to parsing with
// loadedProtected true; otherwise downloadContent() takes over and the parse follows later from
// the body loader's callback with false.
void MFBangleServerMessageContentLoader::startContentLoadProcess() {
    std::weak_ptr<MFBangleServerMessageContentLoader> weak = weak_from_this();
    sharedQueues().database->addOperation(monitoredOperationWithBlock([weak](const gnd::GndOperation& operation) {
        auto self = weak.lock();
        if (!self || operation.isCancelled()) return;
        auto message = self->attemptToLoadLibraryMessageWithContentFromDatabase();
        // Checked a second time because cancel() may have come while the lookup was running;
        // without it a cancelled load could still register with the body loader.
        if (operation.isCancelled()) return;
        if (message)
            self->parseContentFromMessageAndNotifyDelegateLoadedProtected(message, true);
        else
            self->downloadContent();
    }));
}

mail::MFLibraryMessageRef MFBangleServerMessageContentLoader::libraryMessageForMessageId(const std::string& messageId,
                                                                                        uint32_t options) {
    return libraryMessageForMessageIdLibraryOptions(messageId, options);
}

// Returns the message only when it ends up with a summary, and null otherwise. Null covers both an
// unknown message and one whose body isn't stored, and downloadContent() tells the two apart with
// its own lookup.
mail::MFLibraryMessageRef MFBangleServerMessageContentLoader::attemptToLoadLibraryMessageWithContentFromDatabase() {
    auto message = libraryMessageForMessageId(messageId_, kLookupWithContentOptions);
    if (!message) return nullptr;
    // The library keeps no summaries: a message whose body is stored gets
    // its summary here, which is what makes it count as loaded.
    if (!message->summary() && message->isMessageContentsLocallyAvailable())
        message->setSummary(MessageBodyLoader::copySummaryForMessage(message, false).value_or(std::string()));
    return message->summary() ? message : nullptr;
}

std::shared_ptr<MessageBodyLoader> MFBangleServerMessageContentLoader::bodyLoaderForMessage(
    const mail::MFMailMessageRef& message) {
    // Each step tolerates a null from the one before, so a null message, a message without a
    // mailbox and a mailbox whose account isn't found all give a null loader.
    auto mailbox = message ? message->mailbox() : nullptr;
    auto account = mailbox ? mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier()) : nullptr;
    return account ? MessageBodyLoader::loaderForAccount(account) : nullptr;
}

// Looks the message up again with the download options, records what is being waited for and
// registers as a client of the account's body loader. The load then rests until one of the two
// notifyContents methods is called.
void MFBangleServerMessageContentLoader::downloadContent() {
    auto message = libraryMessageForMessageId(messageId_, kLookupForDownloadOptions);
    auto bodyLoader = bodyLoaderForMessage(message);
    if (!message || !bodyLoader) {
        // Nothing could ever answer: the message left the library, or its
        // account is gone. The watch hears that the content is not coming.
        loaderLog().info("#Bangle No message to download for %{public}s", messageId_);
        notifyDelegateOfFailure();
        return;
    }
    {
        // These fields are set before registering because the body loader asks message() for what
        // to load, and because an immediate answer must find the queued flag already true in order
        // to clear it.
        std::lock_guard lock(lock_);
        messageForDownload_ = message;
        bodyLoader_ = bodyLoader;
        contentQueuedForDownload_ = true;
    }
    // Called after lock_ is released: priority(), ordering() and message() each take that lock,
    // which is not recursive, so a call back from inside the registration would otherwise
    // deadlock.
    bodyLoader->addSingleMessageClient(shared_from_this());
}

void MFBangleServerMessageContentLoader::notifyContentsAvailableForMessage(const std::string&,
                                                                           const mail::MFMailMessageRef& message) {
    {
        // The download is over, so a later setHighPriority() must not take the client out and
        // register it again.
        std::lock_guard lock(lock_);
        contentQueuedForDownload_ = false;
    }
    if (auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message))
        parseContentFromMessageAndNotifyDelegateLoadedProtected(library, false);
    else
        loaderLog().error("#Bangle Message from MFBangleServerMessageContentLoader is not a LibraryMessage");
}

void MFBangleServerMessageContentLoader::notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef&, bool) {
    notifyDelegateOfFailure();
    std::lock_guard lock(lock_);
    contentQueuedForDownload_ = false;
}

// Queues the parse and turns its result into delegate calls in a fixed order: the content, the
// images the parser already had, then either the fetches for the remaining images or the finish.
// Content that is absent leads to a single failure call instead.
void MFBangleServerMessageContentLoader::parseContentFromMessageAndNotifyDelegateLoadedProtected(
    const mail::MFLibraryMessageRef& message, bool loadedProtected) {
    std::weak_ptr<MFBangleServerMessageContentLoader> weak = weak_from_this();
    sharedQueues().parsing->addOperation(monitoredOperationWithBlock([weak, message,
                                                                      loadedProtected](const gnd::GndOperation& operation) {
        auto self = weak.lock();
        if (!self || operation.isCancelled()) return;
        auto parser = MFBangleServerMessageContentParser::init();
        dispatch::SemaphorePtr semaphore;
        {
            std::lock_guard lock(self->lock_);
            // Keeps the parser listed while it works; the completion takes it out again.
            self->currentContentParsers_.push_back(parser);
        }
        if (parser) semaphore = dispatch::Semaphore::create(0);
        // The completion is handed to the parser, so it refers back to it weakly to avoid a cycle.
        // The operation's own local reference keeps the parser alive during the wait below.
        std::weak_ptr<MFBangleServerMessageContentParser> weakParser = parser;
        const double width = self->pairedDeviceInfo_.screenWidth;
        parser->parseMessageMaxImageWidthCompletionBlock(
            message, width,
            [weak, weakParser, semaphore, message, loadedProtected](
                const std::optional<banglemail::BGMKMessageContent>& content, const MFBangleMessageBodyRef& body,
                const std::set<std::string>& urls, const BangleImageDataByContentId& images) {
                if (auto self = weak.lock()) {
                    {
                        auto parser = weakParser.lock();
                        std::lock_guard lock(self->lock_);
                        std::erase(self->currentContentParsers_, parser);
                    }
                    if (!content) {
                        self->notifyDelegateOfFailure();
                    } else {
                        // The record is built from the library message, and its preview is filled
                        // in separately before both are sent on.
                        auto record = bangleMessage(*message);
                        record.preview = MessageBodyLoader::copySummaryForMessage(message, true);
                        self->notifyDelegateThatReceivedMailContentForMessageLoadedProtected(*content, record,
                                                                                            loadedProtected);
                        for (const auto& [contentId, data] : images) {
                            auto image = banglemail::BGMKContentAttributedStringHTMLParser::adjustedImageMaxWidthScreenScale(
                                data, self->pairedDeviceInfo_.screenWidth, self->pairedDeviceInfo_.screenScale);
                            // Image data that can't be turned into an image is skipped without
                            // failing the load, since the text has already been delivered.
                            if (image)
                                self->notifyDelegateThatReceivedImageAttachmentForContentIdLoadedProtected(*image, contentId,
                                                                                                          loadedProtected);
                        }
                        // With no URLs there would be no operation to count down to zero, so the
                        // finish has to be reported directly here.
                        if (!urls.empty())
                            self->startLoadingImageAttachmentsMessageBodyLoadedProtected(urls, body, loadedProtected);
                        else
                            self->notifyDelegateDidFinish();
                    }
                }
                // Outside the check for the loader on purpose: the waiting operation has to be
                // released whether the parse succeeded, failed or the loader went away.
                if (semaphore) semaphore->signal();
            });
        if (semaphore) {
            const std::string id = bangleMessageId(*message);
            loaderLog().info(
                "#Bangle Waiting for parse to finished. Holding on so no other request in enqueued until this is finished. "
                "%{public}s",
                id);
            // Holds one of the three parsing slots until the completion has run, which is what
            // limits the number of parses in progress. The completion must therefore come from
            // another thread, or from within the parse call before this line.
            semaphore->wait();
            loaderLog().info("#Bangle Received signal, parse finished. %{public}s", id);
        }
    }));
}

void MFBangleServerMessageContentLoader::startLoadingImageAttachmentsMessageBodyLoadedProtected(
    const std::set<std::string>& urls, const MFBangleMessageBodyRef& messageBody, bool loadedProtected) {
    // The attachments queue runs one operation at a time: the count needs no lock.
    auto remaining = std::make_shared<size_t>(urls.size());
    std::weak_ptr<MFBangleServerMessageContentLoader> weak = weak_from_this();
    for (const auto& url : urls) {
        sharedQueues().attachments->addOperation(monitoredOperationWithBlock(
            [weak, url, messageBody, loadedProtected, remaining](const gnd::GndOperation& operation) {
                auto self = weak.lock();
                if (!self || operation.isCancelled()) return;
                const std::string number = MFBangleLastPartNumber(url);
                // The pointer leads into the parsed message owned by messageBody, which the lambda
                // captures so that the part stays valid during the fetch.
                const mail::MFMimePart* part = messageBody ? messageBody->partWithNumber(number) : nullptr;
                mail::MFAttachmentRef attachment = part ? MFBangleAttachmentForURLMimePart(url, number, *part) : nullptr;
                std::optional<std::vector<uint8_t>> data;
                prim::Ref<prim::Error> error;
                if (attachment) {
                    // Turns the asynchronous fetch into a blocking one, so that the queue's width
                    // of one also limits the fetches themselves. Capturing data and error by
                    // reference works because this frame stays in place until the signal.
                    auto done = dispatch::Semaphore::create(0);
                    attachment->fetchDataWithCompletion(
                        [&data, &error, done](std::optional<std::vector<uint8_t>> d, prim::Ref<prim::Error> e) {
                            data = std::move(d);
                            error = std::move(e);
                            done->signal();
                        });
                    done->wait();
                } else {
                    error = prim::makeError(mail::kMFMessageLibraryErrorDomain, mail::kMFLibraryErrorNotFound,
                                            "no part " + number);
                }
                // A cancelled operation leaves the count untouched, so a cancelled load doesn't
                // reach the finish call.
                if (operation.isCancelled()) return;
                if (error) {
                    self->notifyDelegateOfFailure();
                } else if (data && !data->empty()) {
                    mail::MFPowerController::sharedInstance().logEnergyLedgerEvent(
                        "BangleServer", {{"downloadedImageSize", static_cast<int64_t>(data->size())}});
                    auto image = banglemail::BGMKContentAttributedStringHTMLParser::adjustedImageMaxWidthScreenScale(
                        *data, self->pairedDeviceInfo_.screenWidth, self->pairedDeviceInfo_.screenScale);
                    if (image)
                        self->notifyDelegateThatReceivedImageAttachmentForContentIdLoadedProtected(
                            *image, attachment->contentID(), loadedProtected);
                }
                // Reached for an image that failed or couldn't be scaled as well as for a
                // delivered one, so one bad image doesn't hold up the finish of the others.
                if (--*remaining == 0) self->notifyDelegateDidFinish();
            }));
    }
}

// --- priority and cancelling ---------------------------------------------------

void MFBangleServerMessageContentLoader::setHighPriority(bool highPriority) {
    // Holds the body loader only while the download is still pending. In any other state just the
    // stored priority and date change, with no new registration.
    std::shared_ptr<MessageBodyLoader> queuedAt;
    {
        std::lock_guard lock(lock_);
        if (contentQueuedForDownload_) queuedAt = bodyLoader_;
    }
    // The body loader reads a client's priority and ordering when it is
    // added: taking the client out and in again makes the new ones count.
    if (queuedAt) queuedAt->removeSingleMessageClient(this);
    {
        std::lock_guard lock(lock_);
        highPriority_ = highPriority;
        requestDate_ = secondsSince1970();
    }
    if (queuedAt) queuedAt->addSingleMessageClient(shared_from_this());
}

bool MFBangleServerMessageContentLoader::highPriority() const {
    std::lock_guard lock(lock_);
    return highPriority_;
}

// Clears the delegate first. Notifications already waiting on the main queue read it when they
// run, so they find none and do nothing.
void MFBangleServerMessageContentLoader::cancel() {
    std::shared_ptr<MessageBodyLoader> bodyLoader;
    {
        std::lock_guard lock(lock_);
        delegate_.reset();
        // Falls back to finding the loader from the message; with neither a stored loader nor a
        // message the result is null and nothing is deregistered.
        bodyLoader = bodyLoader_ ? bodyLoader_ : bodyLoaderForMessage(messageForDownload_);
    }
    {
        std::lock_guard lock(monitoredOperationsLock_);
        for (const auto& operation : monitoredOperations_) operation->cancel();
    }
    // Done with neither lock held, since the body loader may call the client methods that take
    // lock_.
    if (bodyLoader) bodyLoader->removeSingleMessageClient(this);
}

// --- body loader client ----------------------------------------------------------

int64_t MFBangleServerMessageContentLoader::priority() { return highPriority() ? 101 : 0; }

// The time of creation or of the last setHighPriority(), whichever is later.
double MFBangleServerMessageContentLoader::ordering() {
    std::lock_guard lock(lock_);
    return requestDate_;
}

mail::MFMailMessageRef MFBangleServerMessageContentLoader::message() {
    std::lock_guard lock(lock_);
    return messageForDownload_;
}

bool MFBangleServerMessageContentLoader::wantsContentsOfType(int64_t type) { return type == 0; }

size_t MFBangleServerMessageContentLoader::monitoredOperationCount() const {
    std::lock_guard lock(monitoredOperationsLock_);
    return monitoredOperations_.size();
}

bool MFBangleServerMessageContentLoader::isContentQueuedForDownload() const {
    std::lock_guard lock(lock_);
    return contentQueuedForDownload_;
}

// --- delegate notifications (main queue; the delegate is read when they run) ---

void MFBangleServerMessageContentLoader::notifyDelegateOnMainQueue(
    std::function<void(MFBangleServerMessageContentLoaderDelegate&, const MFBangleServerMessageContentLoaderRef&)> call) {
    // The strong reference keeps the loader alive until the block has run, so results posted just
    // before its owner lets go still arrive. It also means this can't be called from the
    // destructor.
    auto self = shared_from_this();
    dispatch::Queue::main()->async([self, call = std::move(call)] {
        std::shared_ptr<MFBangleServerMessageContentLoaderDelegate> delegate;
        {
            std::lock_guard lock(self->lock_);
            delegate = self->delegate_.lock();
        }
        // Called after the lock is released, so the delegate may call cancel() or
        // setHighPriority() from inside its callback without deadlocking.
        if (delegate) call(*delegate, self);
    });
}

void MFBangleServerMessageContentLoader::notifyDelegateThatReceivedMailContentForMessageLoadedProtected(
    const banglemail::BGMKMessageContent& content, const banglemail::BGMKMessage& message, bool loadedProtected) {
    // Captured by value, because the caller's objects may be gone by the time the main queue gets
    // to the block.
    notifyDelegateOnMainQueue([content, message, loadedProtected](auto& delegate, const auto& self) {
        delegate.messageContentLoaderReceivedMailContentForMessageLoadedProtected(self, content, message, loadedProtected);
    });
}

void MFBangleServerMessageContentLoader::notifyDelegateThatReceivedImageAttachmentForContentIdLoadedProtected(
    const banglemail::BGMKImage& image, const std::string& contentId, bool loadedProtected) {
    notifyDelegateOnMainQueue([image, contentId, loadedProtected](auto& delegate, const auto& self) {
        delegate.messageContentLoaderReceivedImageAttachmentContentIdLoadedProtected(self, image, contentId,
                                                                                    loadedProtected);
    });
}

void MFBangleServerMessageContentLoader::notifyDelegateDidFinish() {
    notifyDelegateOnMainQueue([](auto& delegate, const auto& self) { delegate.messageContentLoaderDidFinishLoading(self); });
}

void MFBangleServerMessageContentLoader::notifyDelegateOfFailure() {
    notifyDelegateOnMainQueue(
        [](auto& delegate, const auto& self) { delegate.messageContentLoaderDidFailLoadingContent(self); });
}

} // namespace tessel::quillon
