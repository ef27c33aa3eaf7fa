/*
 * Finds postal addresses in message summaries, records them as recent contacts in the maps domain,
 * and removes them again when the library reports their messages deleted or compacted. Scans,
 * removals and address book reverts all run on one serial background queue. The link between
 * recording and removal is the message URL stored in the metadata: it is turned back into a
 * message ID, hashed, and looked up among the hashes waiting for removal. The instance lock covers
 * the library, detector and address book, while the pending removal state is used on the queue
 * alone.
 */
#include "mail/app/model/mf_address_scanner.h"

#include <cctype>
#include <chrono>
#include <cmath>

#include "mail/app/model/mf_message_url.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "platform/composesheet/mf_message_url_protocol.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_url.h"
#include "platform/log/log.h"
#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::quillon {

namespace {

const log::Logger& scannerLog() {
    static const log::Logger logger("com.corvex.mail", "MessageAddressScanner");
    return logger;
}

// Guards both the shared scanner and the platform hooks; each scanner's own members have their own
// lock.
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<MessageAddressScanner>& sharedStorage() {
    static std::shared_ptr<MessageAddressScanner> scanner;
    return scanner;
}
MessageAddressScannerPlatform& platformStorage() {
    static MessageAddressScannerPlatform platform;
    return platform;
}
// Returns a copy so that the hooks run with the mutex released. A hook that called back into
// sharedInstance or setPlatform would otherwise deadlock.
MessageAddressScannerPlatform currentPlatform() {
    std::lock_guard lock(sharedMutex());
    return platformStorage();
}

// Only the text is lowered, so prefix must be given in lower case. The cast matters because
// std::tolower is undefined for negative char values.
bool startsWithPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The result points into the caller's characters and must not outlive them.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}


// The steady clock keeps the figure right when the wall clock is changed.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Strips prefixes until a full pass over the list finds none, so they may be stacked in any order:
// " Re: FWD: Lunch" becomes "FWD: Lunch" and then "Lunch". A subject made up of prefixes alone
// comes back empty.
std::string subjectNotIncludingReAndFwdPrefix(std::string_view subject) {
    std::string_view rest = trimmed(subject);
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (std::string_view prefix : {"re:", "fwd:", "fw:"}) {
            if (startsWithPrefixIgnoringCase(rest, prefix)) {
                rest = trimmed(rest.substr(prefix.size()));
                stripped = true;
                break;
            }
        }
    }
    return std::string(rest);
}

// ---- The recents store's event maker ----

std::optional<LTURecentEvent> LTURecentContactsLibrary::recentEventForAddressDisplayNameKindDateWeightMetadataOptions(
    const std::string& address, const std::optional<std::string>& displayName, const std::string& kind, int64_t date,
    double weight, prim::Ref<prim::Dictionary> metadata, uint32_t options) {
    (void)options;
    // An event needs both an address and a kind; without either, none is made.
    if (address.empty() || kind.empty()) return std::nullopt;
    LTURecentEvent event;
    event.address = address;
    event.displayName = displayName;
    event.kind = kind;
    event.date = date;
    event.weight = weight;
    event.metadata = std::move(metadata);
    return event;
}

// ---- The removal queue ----

MessageAddressScannerQueue::MessageAddressScannerQueue(std::shared_ptr<LTURecentContactsLibrary> recentsLibrary)
    : dispatchQueue_(dispatch::Queue::create("com.corvex.quillon.MessageAddressScannerPendingRemovalsQueue")),
      recentsLibrary_(std::move(recentsLibrary)) {}

// Search completions are delivered on dispatchQueue_, so targeting the scanner's serial queue
// keeps them from overlapping the work done there.
void MessageAddressScannerQueue::setTargetQueue(const dispatch::QueuePtr& queue) { dispatchQueue_->setTarget(queue); }

// Returns true only when this hash filled the batch and set off a flush. A hash already waiting is
// neither added nor counted.
bool MessageAddressScannerQueue::addHash(int64_t hash) {
    // The index set holds unsigned values, so a hash of -1 is kept as 2^64 - 1. handleHashes
    // applies the same cast, and the two must agree for negative hashes to match.
    auto value = static_cast<uint64_t>(hash);
    if (hashes_ && hashes_->containsIndex(value)) return false;
    ++bufferCount_;
    if (!hashes_) hashes_.emplace();
    hashes_->addIndex(value);
    if (bufferCount_ >= kMaximumSize) {
        flush();
        return true;
    }
    return false;
}

// The set does not exist until the first hash is added, so absent and cleared both count as empty.
bool MessageAddressScannerQueue::isEmpty() const { return !hashes_ || hashes_->empty(); }

void MessageAddressScannerQueue::removeAllObjects() {
    bufferCount_ = 0;
    if (hashes_) hashes_->removeAllIndexes();
}

void MessageAddressScannerQueue::flush() {
    if (isEmpty()) {
        removeAllObjects();
        return;
    }
    // The batch is copied and cleared before the search starts, so hashes added while the search
    // is under way form a new batch of their own.
    mail::MFSparseMutable64IndexSet waiting = *hashes_;
    removeAllObjects();
    handleHashes(waiting);
}

// Searches the whole maps domain and picks out the recents whose message hash is in the batch. The
// completion holds its own copies of the library pointer and the hashes, so it does not depend on
// this queue object still existing.
void MessageAddressScannerQueue::handleHashes(const mail::MFSparseMutable64IndexSet& hashes) {
    auto recents = recentsLibrary_;
    if (!recents) return;
    recents->performRecentsSearchQueueCompletion(
        {LTURecentsDomainMaps}, dispatchQueue_, [recents, hashes](std::vector<LTURecent> found) {
            scannerLog().notice("performRecentsSearch results: %ld", static_cast<long>(found.size()));
            std::vector<LTURecent> toRemove;
            for (const auto& recent : found) {
                // Recents without metadata, a reference URL or a readable message ID cannot be
                // tied to a message and are left in place.
                if (!recent.metadata) continue;
                auto url = recent.metadata->getString(LTURecentContactMetadataReferenceURL);
                if (!url) continue;
                auto messageID = MFMessageIDHeaderFromMessageURL(*url);
                if (!messageID) continue;
                int64_t hash = mail::MFMessageIDHash(*messageID);
                // Zero stands for no usable hash here and matches nothing.
                if (hash != 0 && hashes.containsIndex(static_cast<uint64_t>(hash))) toRemove.push_back(recent);
            }
            scannerLog().notice("%ld recents to remove", static_cast<long>(toRemove.size()));
            if (toRemove.empty()) return;
            // A failure is logged and goes no further; the batch was already cleared by flush.
            auto removed = recents->removeRecentContactsError(toRemove);
            if (!removed.ok())
                scannerLog().error("#Warning failed to remove MessageAddressScanner recents: %{public}s",
                                   removed.error() ? removed.error()->description() : std::string("(null)"));
        });
}

// ---- The scanner ----

std::shared_ptr<MessageAddressScanner> MessageAddressScanner::sharedInstance() {
    std::lock_guard lock(sharedMutex());
    auto& scanner = sharedStorage();
    // The scanner has to be owned by a shared_ptr, because its methods call shared_from_this and
    // weak_from_this.
    if (!scanner) scanner = std::shared_ptr<MessageAddressScanner>(new MessageAddressScanner());
    return scanner;
}

void MessageAddressScanner::setPlatform(MessageAddressScannerPlatform platform) {
    std::lock_guard lock(sharedMutex());
    platformStorage() = std::move(platform);
}

void MessageAddressScanner::resetForTesting() {
    // Declared outside the locked block so that the old scanner, if this was its last owner, is
    // destroyed after the mutex is released. Its destructor calls out to the library and the
    // address book.
    std::shared_ptr<MessageAddressScanner> old;
    {
        std::lock_guard lock(sharedMutex());
        old = std::move(sharedStorage());
        sharedStorage().reset();
        platformStorage() = {};
    }
}

MessageAddressScanner::MessageAddressScanner()
    : queue_(dispatch::Queue::create("MessageAddressScanner", dispatch::QueueKind::Serial,
                                     dispatch::Queue::global(dispatch::QoS::Background))) {}

MessageAddressScanner::~MessageAddressScanner() {
    // A token of zero means that no observer is registered.
    if (library_ && libraryToken_) library_->removeObserver(libraryToken_);
    // The address book's callback belongs to the main thread.
    if (auto cardfile = std::move(cardfile_)) {
        // The queued block owns the address book, which keeps it alive until the callback has been
        // unregistered on the main thread.
        if (gnd::GndThread::isMainThread())
            cardfile->unregisterExternalChangeCallback();
        else
            dispatch::Queue::main()->async([cardfile] { cardfile->unregisterExternalChangeCallback(); });
    }
}

void MessageAddressScanner::setLibrary(mail::MFMailMessageLibraryRef library) {
    std::lock_guard lock(mu_);
    // Setting the same library again must not add a second observer.
    if (library == library_) return;
    // The token belongs to the old library, so the observer is removed before library_ is
    // replaced.
    if (library_ && libraryToken_) library_->removeObserver(libraryToken_);
    libraryToken_ = 0;
    library_ = std::move(library);
    if (!library_) return;
    // The observer holds the scanner weakly, so registering it does not keep the scanner alive.
    std::weak_ptr<MessageAddressScanner> weakSelf = weak_from_this();
    // mu_ is held during this call. libraryChanged does not take it, so a notification arriving
    // during registration cannot deadlock on it.
    libraryToken_ = library_->addObserver([weakSelf](const mail::MFLibraryNotification& note) {
        if (auto self = weakSelf.lock()) self->libraryChanged(note);
    });
}

mail::MFMailMessageLibraryRef MessageAddressScanner::library() const {
    std::lock_guard lock(mu_);
    return library_;
}

void MessageAddressScanner::libraryChanged(const mail::MFLibraryNotification& note) {
    bool removal = false;
    if (note.name == mail::MailMessageStoreMessageFlagsChanged) {
        // The flag must be present and set: clearing the deleted flag, or changing other flags,
        // removes nothing.
        auto deleted = note.changedFlags.find(mail::MessageIsDeleted);
        removal = deleted != note.changedFlags.end() && deleted->second;
    } else if (note.name == mail::MailMessageStoreMessagesWillBeCompacted ||
               note.name == mail::MailMessageStoreMessagesCompacted) {
        removal = true;
    }
    if (!removal || note.messages.empty()) return;
    auto self = shared_from_this();
    // The messages are copied because note is only a reference, and the block may run after the
    // notification has been delivered.
    queue_->async([self, messages = note.messages] { self->_scheduleRemovalOfDetectedAddressesInMessages(messages); });
}

// Runs on queue_, as does the delayed flush below. That is what lets pendingRemovalQueue_ and the
// scheduled flag go without a lock.
void MessageAddressScanner::_scheduleRemovalOfDetectedAddressesInMessages(
    const std::vector<mail::MFLibraryMessageRef>& messages) {
    if (!pendingRemovalQueue_) {
        auto recents = recentsLibrary();
        // Nothing is kept when the store is unavailable, so the next removal asks for it again
        // while these messages are dropped.
        if (!recents) return;
        pendingRemovalQueue_ = std::make_shared<MessageAddressScannerQueue>(std::move(recents));
        pendingRemovalQueue_->setTargetQueue(queue_);
    }
    // One timer serves every removal that arrives before it fires. If addHash fills a batch and
    // flushes it sooner, the timer still runs and flushes whatever has gathered since, possibly
    // nothing.
    if (!scheduledPendingRemovalQueueFlush_) {
        scheduledPendingRemovalQueueFlush_ = true;
        std::weak_ptr<MessageAddressScanner> weakSelf = weak_from_this();
        queue_->asyncAfter(std::chrono::milliseconds(static_cast<int>(MessageAddressScannerQueue::kMaximumLatency * 1000)),
                           [weakSelf] {
                               auto self = weakSelf.lock();
                               if (!self) return;
                               // The pending queue exists by now, because it is created before the
                               // timer is set. Clearing the flag lets the next removal start a new
                               // timer.
                               self->pendingRemovalQueue_->flush();
                               self->scheduledPendingRemovalQueueFlush_ = false;
                           });
    }
    for (const auto& message : messages) {
        // Zero hashes are left out because handleHashes would not match them.
        if (message && message->messageIDHash() != 0) pendingRemovalQueue_->addHash(message->messageIDHash());
    }
}

std::shared_ptr<LTURecentContactsLibrary> MessageAddressScanner::recentsLibrary() {
    // The platform is asked at each call and the result is not kept by the scanner.
    auto platform = currentPlatform();
    auto recents = platform.recentsLibrary ? platform.recentsLibrary() : nullptr;
    if (!recents) scannerLog().error("#Warning the recents store could not be loaded: no recents are recorded or removed");
    return recents;
}

// Makes the detector at first use, with mu_ released while the platform hook runs. A failure is
// not remembered, so the next call tries again.
std::shared_ptr<PSPScanner> MessageAddressScanner::scanner() {
    {
        std::lock_guard lock(mu_);
        if (scanner_) return scanner_;
    }
    auto platform = currentPlatform();
    prim::Result<std::shared_ptr<PSPScanner>> made =
        platform.createScanner ? platform.createScanner()
                               : prim::Result<std::shared_ptr<PSPScanner>>(prim::Error::make(
                                     "com.corvex.quillon.MessageAddressScanner", 1, "no data detector on this system"));
    // A successful result holding a null pointer is treated as a failure too.
    if (!made.ok() || !*made) {
        scannerLog().error("#Warning failed to create scanner: %{public}s",
                           !made.ok() && made.error() ? made.error()->description() : std::string("(null)"));
        return nullptr;
    }
    // Two callers may both make one; the first installed wins.
    std::lock_guard lock(mu_);
    if (!scanner_) scanner_ = *made;
    return scanner_;
}

std::shared_ptr<KFLCardfile> MessageAddressScanner::cardfile() {
    {
        std::lock_guard lock(mu_);
        if (cardfile_) return cardfile_;
    }
    auto platform = currentPlatform();
    auto made = platform.createCardfile ? platform.createCardfile() : nullptr;
    if (!made) return nullptr;
    {
        std::lock_guard lock(mu_);
        // A caller that lost the race returns the installed address book here, before
        // registration, so the callback is registered just on the one that was kept.
        if (cardfile_) return cardfile_;
        cardfile_ = made;
    }
    // The scanner owns the address book, so a strong reference in its callback would form a cycle
    // and neither would be freed.
    std::weak_ptr<MessageAddressScanner> weakSelf = weak_from_this();
    // Capturing made keeps the address book alive until registration has run on the main thread.
    auto registerCallback = [made, weakSelf] {
        made->registerExternalChangeCallback([weakSelf] {
            if (auto self = weakSelf.lock()) self->handleCardfileChange();
        });
    };
    if (gnd::GndThread::isMainThread())
        registerCallback();
    else
        dispatch::Queue::main()->async(registerCallback);
    return made;
}

void MessageAddressScanner::handleCardfileChange() {
    auto self = shared_from_this();
    // The revert goes through queue_, where addresses are also looked up, so it cannot change the
    // address book in the middle of a lookup by a scan.
    queue_->async([self] {
        std::shared_ptr<KFLCardfile> cardfile;
        {
            std::lock_guard lock(self->mu_);
            // The pointer is copied under the lock and used after it is released, so mu_ is not
            // held during the revert.
            cardfile = self->cardfile_;
        }
        if (cardfile) cardfile->revert();
    });
}

// The detector is fetched on the caller's thread, and the scan itself runs later on queue_ with
// its own copies of the summary and message pointer. With no detector nothing is queued.
void MessageAddressScanner::scanSummaryForMessage(const std::string& summary, const mail::MFMailMessageRef& message) {
    if (!message) return;
    auto detector = scanner();
    if (!detector) return;
    auto enqueued = std::chrono::steady_clock::now();
    auto self = shared_from_this();
    queue_->async([self, detector, summary, message, enqueued] {
        scannerLog().notice("#BodyLoading scanning summary for message %lld - enqueued %f secs ago",
                            static_cast<long long>(message->messageIDHash()), secondsSince(enqueued));
        // The results are read from the detector after the scan, so the two calls belong together.
        // Running them in one block on the serial queue keeps another summary's scan from coming
        // between them.
        if (!detector->scanString(summary)) return;
        auto results = detector->copyResultsWithOptions(0);
        scannerLog().notice("#BodyLoading found %ld PSP results for message %lld", static_cast<long>(results.size()),
                            static_cast<long long>(message->messageIDHash()));
        for (const auto& result : results)
            if (result.category == PSPResultCategoryPostalAddress) self->_addAddressDetectorResultForMessage(result, message);
    });
}

void MessageAddressScanner::_addAddressDetectorResultForMessage(const PSPResult& result,
                                                                const mail::MFMailMessageRef& message) {
    // Metadata and weight both depend on the sender's address, so a message without one records
    // nothing.
    auto metadata = latelyUsedMetadataForMessage(*message);
    auto weight = weightForMessageCardfile(*message, cardfile());
    if (!metadata || !weight) return;
    // The event takes the date the message was received, not the time of the scan, and has no
    // display name.
    auto event = LTURecentContactsLibrary::recentEventForAddressDisplayNameKindDateWeightMetadataOptions(
        result.matchedString, std::nullopt, LTUAddressKindMapLocation, message->dateReceived(),
        static_cast<double>(*weight), metadata, 0);
    if (!event) return;
    auto recents = recentsLibrary();
    if (!recents) return;
    // No completion is passed, so the outcome of recording is not followed up here.
    recents->recordContactEventsRecentsDomainSendingAddressCompletion({*event}, LTURecentsDomainMaps, std::nullopt,
                                                                      nullptr);
}

std::optional<std::string> MessageAddressScanner::globalMessageURL(const mail::MFMailMessage& message) {
    std::string messageID = message.messageID();
    if (messageID.empty()) return std::nullopt;
    // A bare ID such as a1 becomes <a1> before encoding, so both spellings of an ID give the same
    // URL. handleHashes has to read this URL back, so its form must stay one that
    // MFMessageIDHeaderFromMessageURL accepts.
    if (messageID.front() != '<') messageID = "<" + messageID + ">";
    return std::string(compose::MFMessageScheme) + ":" +
           gnd::GndPercentEncode(messageID, gnd::GndURLCharacterSet::PathComponent);
}

// Builds a nested record of the sender, with the subject and message URL beside it. Only the
// sender's address is required; the other entries are left out when they have nothing to say.
prim::Ref<prim::Dictionary> MessageAddressScanner::latelyUsedMetadataForMessage(const mail::MFMailMessage& message) {
    auto sender = message.firstSender();
    if (!sender) return nullptr;
    auto address = mail::mf_uncommentedAddress(sender->address);
    if (!address || address->empty()) return nullptr;
    auto from = prim::Dictionary::make();
    from->set(LTURecentContactMetadataFromAddress, *address);
    from->set(LTURecentContactMetadataFromAddressKind, LTUAddressKindEmail);
    // A display name that merely repeats the address is left out.
    if (!sender->displayName.empty() && sender->displayName != *address)
        from->set(LTURecentContactMetadataFromDisplayName, sender->displayName);
    auto metadata = prim::Dictionary::make();
    metadata->set(LTURecentContactMetadataFrom, from);
    auto subject = subjectNotIncludingReAndFwdPrefix(message.subject());
    // A subject of just "Re:" is empty after stripping and is not stored.
    if (!subject.empty()) metadata->set(LTURecentContactMetadataSubject, subject);
    // A message without an ID gets no URL, and handleHashes then passes its recents over.
    if (auto url = globalMessageURL(message)) metadata->set(LTURecentContactMetadataReferenceURL, *url);
    return metadata;
}

// Chooses the higher-level category first by the VIP list and then, if that has no match, by the
// address book. A null cardfile leaves the VIP list as the sole test.
std::optional<int64_t> MessageAddressScanner::weightForMessageCardfile(const mail::MFMailMessage& message,
                                                                       const std::shared_ptr<KFLCardfile>& cardfile) {
    auto sender = message.firstSender();
    if (!sender) return std::nullopt;
    auto address = mail::mf_uncommentedAddress(sender->address);
    if (!address || address->empty()) return std::nullopt;
    bool trusted = false;
    if (auto vips = MFVIPSendersLibrary::defaultInstance()) {
        for (const auto& vip : vips->allVIPEmailAddresses()) {
            // Both sides are reduced to the bare address before comparing. The sender's address is
            // known to be present here, so a VIP entry that yields none cannot match.
            if (mail::mf_uncommentedAddress(vip) == address) {
                trusted = true;
                break;
            }
        }
    }
    if (!trusted && cardfile) trusted = cardfile->findPersonMatchingEmailAddress(*address);
    double weight = trusted ? LTURecentWeightMailReceivedTrustedAddress : LTURecentWeightMailReceivedAddress;
    // Truncation drops any fraction toward zero, 2.9 becoming 2, and the caller turns the whole
    // number back into a double for the event.
    return static_cast<int64_t>(std::trunc(weight));
}

} // namespace tessel::quillon
