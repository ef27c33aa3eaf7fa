#include "mail/app/model/message_mini_mall.h"

#include <algorithm>
#include <set>

#include "platform/dispatch/dispatch.h"

namespace tessel::quillon {

std::shared_ptr<MessageMiniMall> MessageMiniMall::create() {
    return std::shared_ptr<MessageMiniMall>(new MessageMiniMall());
}

MessageMiniMall::~MessageMiniMall() {
    *alive_ = false;
    for (auto& [weak, token] : libraryTokens_) {
        if (auto library = weak.lock()) library->removeObserver(token);
    }
}

void MessageMiniMall::addSource(const MiniMallSourceRef& source) {
    if (!source) return;
    if (std::find(sources_.begin(), sources_.end(), source) != sources_.end()) return;
    sources_.push_back(source);
    observeLibrary(source->library());
    reload();
}

void MessageMiniMall::removeSource(const MiniMallSourceRef& source) {
    auto it = std::find(sources_.begin(), sources_.end(), source);
    if (it == sources_.end()) return;
    sources_.erase(it);
    reload();
}

void MessageMiniMall::removeAllSources() {
    sources_.clear();
    reload();
}

std::vector<MiniMallSourceRef> MessageMiniMall::sources() const { return sources_; }

std::vector<mail::MFLibraryMessageRef> MessageMiniMall::messages() const { return messages_; }

uint64_t MessageMiniMall::messageCount() const { return messages_.size(); }

mail::MFMailMessageLibraryRef MessageMiniMall::currentMessageLibrary() const {
    return currentMessage_ ? currentMessage_->library() : nullptr;
}

void MessageMiniMall::reload() {
    std::vector<mail::MFLibraryMessageRef> all;
    std::set<uint32_t> seen;
    for (const auto& source : sources_) {
        auto library = source->library();
        if (!library) continue;
        for (const auto& mailbox : source->mailboxUids()) {
            if (!mailbox) continue;
            auto criterion = mail::MFMessageCriterion::criterionForMailbox(*mailbox);
            for (auto& message : library->messagesMatchingCriterion(criterion.get())) {
                if (message->messageFlags() & mail::kMFMessageFlagDeleted) continue;
                if (seen.insert(message->libraryID()).second) all.push_back(std::move(message));
            }
        }
    }
    // Newest first; the larger library ID first among equal dates.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        if (a->dateReceived() != b->dateReceived()) return a->dateReceived() > b->dateReceived();
        return a->libraryID() > b->libraryID();
    });
    messages_ = std::move(all);
    if (currentMessage_) {
        auto id = currentMessage_->libraryID();
        auto it = std::find_if(messages_.begin(), messages_.end(), [id](const auto& m) { return m->libraryID() == id; });
        currentMessage_ = it == messages_.end() ? nullptr : *it;
    }
    auto observers = observers_;
    for (auto& [token, observer] : observers) observer();
}

int MessageMiniMall::addObserver(Observer observer) {
    int token = nextObserver_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void MessageMiniMall::removeObserver(int token) {
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [token](const auto& p) { return p.first == token; }),
                     observers_.end());
}

void MessageMiniMall::observeLibrary(const mail::MFMailMessageLibraryRef& library) {
    if (!library) return;
    for (auto& [weak, token] : libraryTokens_) {
        if (weak.lock() == library) return;
    }
    std::weak_ptr<MessageMiniMall> weakSelf = shared_from_this();
    int token = library->addObserver([weakSelf](const mail::MFLibraryNotification& note) {
        // Library observers run on the changing thread; the model belongs
        // to the main thread.
        auto copy = std::make_shared<mail::MFLibraryNotification>(note);
        dispatch::Queue::main()->async([weakSelf, copy] {
            if (auto self = weakSelf.lock()) self->libraryChanged(*copy);
        });
    });
    libraryTokens_.emplace_back(library, token);
}

void MessageMiniMall::libraryChanged(const mail::MFLibraryNotification& note) {
    if (note.name != mail::MailMessageStoreMessagesAdded && note.name != mail::MailMessageStoreMessageFlagsChanged &&
        note.name != mail::MailMessageStoreMessagesCompacted && note.name != mail::MailMessageLibraryConversationHasMerged) {
        return;
    }
    if (note.mailbox) {
        bool ours = false;
        for (const auto& source : sources_) {
            for (const auto& mailbox : source->mailboxUids()) {
                if (mailbox && mailbox->mailboxID() == note.mailbox->mailboxID()) ours = true;
            }
        }
        if (!ours) return;
    }
    reload();
}

} // namespace tessel::quillon
