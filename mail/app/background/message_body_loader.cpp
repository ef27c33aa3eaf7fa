/*
 * Keeps one loader per account in a table shared by the process and guarded by a mutex, while a
 * loader's own changing state is touched only on its serial queue. Changes are mostly queued
 * asynchronously with a strong reference to the loader, so one dropped from the table lives until
 * its queued blocks have run. Summaries come by two paths: copySummaryForMessage() works from HTML
 * on the caller's thread, and single-message clients get theirs from the plain text body on the
 * queue.
 */
#include "mail/app/background/message_body_loader.h"

#include "platform/mailengine/mf_mime.h"

#include <set>

#include "platform/log/log.h"
#include "platform/mailengine/mf_html_own_text.h"
#include "platform/mailengine/mf_message_content.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "BodyLoading");
    return kLog;
}

struct Loaders {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<MessageBodyLoader>> byAccount;
};

Loaders& loaders() {
    // Never freed, so no destructor takes the table away from threads still running at exit.
    static Loaders* l = new Loaders();
    return *l;
}

} // namespace

std::optional<std::string> MessageBodyLoader::copySummaryForMessage(const mail::MFLibraryMessageRef& message,
                                                                    bool downloadIfNecessary) {
    logger().info("#BodyLoading copySummaryForMessage");
    if (!message) return std::nullopt;
    mail::MFMessageViewingContext context(message, mail::MFAttachmentManager::defaultManager());
    context.loadAsHTML(downloadIfNecessary);
    // No content gives no summary at all, whereas content without any text of its own gives an
    // empty string.
    if (!context.hasContent()) return std::nullopt;
    std::string summary;
    for (const auto& document : context.contentParts()) {
        if (summary.size() >= kSummaryLength) break;
        std::string_view html(reinterpret_cast<const char*>(document.htmlData.data()), document.htmlData.size());
        // Each document may fill the whole length by itself. Texts of 300 and 400 plain ASCII
        // characters join to 701 with the space between them, and the accumulator below brings
        // that down to 500.
        auto text = mail::MFCopyOwnTextOfHTML(html, kSummaryLength);
        if (text.empty()) continue;
        if (!summary.empty()) summary += " ";
        summary += text;
    }
    // Several documents together may pass the length; cut at a character.
    mail::MFStringAccumulator cut(mail::kMFStringAccumulatorCollapseWhitespace, kSummaryLength);
    cut.appendString(summary);
    return cut.string();
}

// accountIdentifier_ is declared before queue_, so it is already set when the queue's label is
// built from it; the parameter has been moved from by then.
MessageBodyLoader::MessageBodyLoader(std::string accountIdentifier)
    : accountIdentifier_(std::move(accountIdentifier)),
      queue_(dispatch::Queue::create("com.corvex.quillon.MessageBodyLoader." + accountIdentifier_)) {}

std::shared_ptr<MessageBodyLoader> MessageBodyLoader::loaderForAccount(const mail::MailAccountRef& account) {
    if (!account || account->uniqueId().empty()) return nullptr;
    auto& l = loaders();
    std::lock_guard lock(l.mutex);
    // Finding and making the loader happen under one lock, so two callers asking at once get the
    // same one.
    auto& loader = l.byAccount[account->uniqueId()];
    if (!loader) loader = std::shared_ptr<MessageBodyLoader>(new MessageBodyLoader(account->uniqueId()));
    return loader;
}

void MessageBodyLoader::accountsDidChange() {
    std::set<std::string> current;
    // Collected before the table is locked, so the account list is not read with the mutex held.
    for (const auto& account : mail::MailAccount::mailAccounts()) current.insert(account->uniqueId());
    auto& l = loaders();
    std::lock_guard lock(l.mutex);
    for (auto it = l.byAccount.begin(); it != l.byAccount.end();) {
        if (!current.count(it->first)) {
            // Drops only the table's reference. Whoever still holds the loader can go on using it,
            // but a later request for the same identifier makes a new one with default state.
            it = l.byAccount.erase(it);
        } else {
            ++it;
        }
    }
}

void MessageBodyLoader::applicationWillSuspend() {
    auto& l = loaders();
    std::lock_guard lock(l.mutex);
    for (auto& entry : l.byAccount) {
        auto loader = entry.second;
        // Waits for each queue with the table's mutex held. Code running on a loader's queue,
        // client callbacks included, must therefore not call loaderForAccount() or the other
        // functions that lock the table, or both sides could wait for each other.
        loader->queue_->sync([&] { loader->suspendOnQueue(); });
    }
}

void MessageBodyLoader::applicationWillResume() {
    auto& l = loaders();
    std::lock_guard lock(l.mutex);
    for (auto& entry : l.byAccount) {
        auto loader = entry.second;
        // Only lowers the flag; messages that became pending during the suspension stay listed
        // until enableNetworkFetching() clears them.
        loader->queue_->sync([&] { loader->resumeOnQueue(); });
    }
}

void MessageBodyLoader::resetForTesting() {
    auto& l = loaders();
    std::lock_guard lock(l.mutex);
    l.byAccount.clear();
}

void MessageBodyLoader::suspendOnQueue() { suspended_ = true; }
void MessageBodyLoader::resumeOnQueue() { suspended_ = false; }

void MessageBodyLoader::beginAddingNewMessagesForStore(const mail::MFMailMessageStoreRef& store) {
    queue_->sync([&] { store_ = store; });
}

void MessageBodyLoader::addMessages(const std::vector<mail::MFLibraryMessageRef>& messages) {
    auto self = shared_from_this();
    // The flags are read when the block runs, not when it is queued. On the serial queue, a
    // disableNetworkFetching() called earlier from the same thread is therefore already in effect.
    queue_->async([self, messages] {
        // The engine stores whole messages as it fetches them, so a body is
        // at hand once its message is in the library; nothing stays pending
        // unless downloads are off.
        if (!self->networkFetching_ || self->suspended_) {
            self->pending_.insert(self->pending_.end(), messages.begin(), messages.end());
        }
    });
}

void MessageBodyLoader::disableNetworkFetching() {
    logger().info("#BodyLoading disableNetworkFetching: before dispatch_async");
    auto self = shared_from_this();
    queue_->async([self] { self->networkFetching_ = false; });
}

void MessageBodyLoader::enableNetworkFetching() {
    logger().info("#BodyLoading enableNetworkFetching: before dispatch_async");
    auto self = shared_from_this();
    queue_->async([self] {
        self->networkFetching_ = true;
        if (!self->suspended_) self->pending_.clear();
    });
}

// This and the other readers below wait on the loader's queue, so they must not be called from it,
// for instance from a client's callback.
bool MessageBodyLoader::isNetworkFetchingEnabled() const {
    bool v = false;
    queue_->sync([&] { v = networkFetching_; });
    return v;
}

bool MessageBodyLoader::isSuspended() const {
    bool v = false;
    queue_->sync([&] { v = suspended_; });
    return v;
}

size_t MessageBodyLoader::pendingMessageCount() const {
    size_t v = 0;
    queue_->sync([&] { v = pending_.size(); });
    return v;
}

void MessageBodyLoader::waitForQueue() const {
    // The empty block runs after everything queued before it, so returning means that work is
    // done.
    queue_->sync([] {});
}

// For example, "Hi  there\r\n> old\nBye\n-- \nAnn" gives "Hi there Bye": the double space shrinks,
// the quoted line is skipped and the signature line ends the loop.
std::string MBLSummaryFromText(const std::string& text) {
    constexpr size_t kMax = 400;
    std::string out;
    bool space = false;
    size_t start = 0;
    // The length is tested between lines only, so one long line can overrun it; the cut at the end
    // deals with that.
    while (start <= text.size() && out.size() < kMax) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Compared after the carriage return is removed, so the mark is recognised with either
        // line ending. The trailing space is required.
        if (line == "-- ") break;
        if (line.empty() || line.front() != '>') {
            // Unsigned matters: as negative values, the bytes of non-ASCII characters would pass
            // for white space.
            for (unsigned char c : line) {
                if (c <= 0x20 || c == 0x7f) {
                    // A space is only noted here and written before the next visible character, so
                    // the summary neither starts nor ends with one.
                    space = !out.empty();
                    continue;
                }
                if (space) out += ' ';
                space = false;
                out += char(c);
            }
            space = !out.empty();
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    if (out.size() > kMax) {
        // Steps back over UTF-8 continuation bytes. If a three-byte character fills bytes 399 to
        // 401, the cut moves from 400 to 399 and the whole character goes.
        size_t cut = kMax;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

void MessageBodyLoader::addSingleMessageClient(const std::shared_ptr<MBLSingleMessageClient>& client) {
    if (!client) return;
    std::weak_ptr<MBLSingleMessageClient> weak = client;
    auto message = client->message();
    auto self = shared_from_this();
    queue_->async([self, weak, message] {
        // Listed even when it has no message, in which case it is told nothing.
        self->singleClients_.push_back(weak);
        if (!message) return;
        auto data = message->messageData();
        // Locked only after the message data is read, so the queue does not keep a client alive
        // during the read, and one that has gone meanwhile is skipped.
        auto current = weak.lock();
        if (!current) return;
        if (data.empty()) {
            current->notifyContentsUnavailableForMessageError(message, true);
            return;
        }
        current->notifyContentsAvailableForMessage(MBLSummaryFromText(mail::MFParseMimeMessage(data).textBody()), message);
    });
}

void MessageBodyLoader::removeSingleMessageClient(const MBLSingleMessageClient* client) {
    auto self = shared_from_this();
    // The raw pointer is only compared, never dereferenced, so the client may be gone by the time
    // the block runs. Entries whose client no longer exists are swept out along the way.
    queue_->async([self, client] {
        auto& list = self->singleClients_;
        std::erase_if(list, [client](const std::weak_ptr<MBLSingleMessageClient>& w) {
            auto c = w.lock();
            return !c || c.get() == client;
        });
    });
}

} // namespace tessel::quillon
