#include "mail/app/model/threaded_mini_mall_source.h"

#include <algorithm>

namespace tessel::quillon {

namespace {
struct MakeShared : ThreadedMiniMallSource {};

std::vector<mail::MFMessageInfoRef> onlyConversation(std::vector<mail::MFMessageInfoRef> infos, int64_t conversation) {
    std::erase_if(infos, [&](const auto& info) { return !info || info->conversationHash() != conversation; });
    return infos;
}
} // namespace

std::shared_ptr<ThreadedMiniMallSource> ThreadedMiniMallSource::initWithSourceConversation(MiniMallSourceRef source,
                                                                                          int64_t conversation) {
    std::shared_ptr<ThreadedMiniMallSource> threaded = std::make_shared<MakeShared>();
    threaded->source_ = std::move(source);
    threaded->conversation_ = conversation;
    return threaded;
}

std::vector<mail::MFMessageInfoRef>
ThreadedMiniMallSource::copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion* criterion) {
    if (!source_) return {};
    return onlyConversation(source_->copyMessageInfosMatchingCriterion(criterion), conversation_);
}

std::vector<mail::MFMessageInfoRef> ThreadedMiniMallSource::copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
    const mail::MFMessageCriterion* criterion) {
    if (!source_) return {};
    return onlyConversation(source_->copyMessageInfosForConversationsContainingMessagesMatchingCriterion(criterion),
                            conversation_);
}

mail::MFMailMessageRef ThreadedMiniMallSource::messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info,
                                                                                     bool cache) {
    return source_ ? source_->messageForMessageInfoCacheIfNotAlready(info, cache) : nullptr;
}

mail::MFMailMessageRef ThreadedMiniMallSource::cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) {
    return source_ ? source_->cachedMessageForMessageInfo(info) : nullptr;
}

std::map<uint32_t, mail::MFAddress> ThreadedMiniMallSource::copySendersByLibraryIDForConversation(int64_t conversation) {
    if (!source_ || conversation != conversation_) return {};
    return source_->copySendersByLibraryIDForConversation(conversation);
}

} // namespace tessel::quillon
