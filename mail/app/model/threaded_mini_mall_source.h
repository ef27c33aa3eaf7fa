#pragma once

// A source listing the messages of one conversation of another source.

#include <cstdint>
#include <memory>

#include "mail/app/model/generic_source.h"

namespace tessel::quillon {

class ThreadedMiniMallSource : public GenericSource {
public:
    static std::shared_ptr<ThreadedMiniMallSource> initWithSourceConversation(MiniMallSourceRef source, int64_t conversation);

    std::string className() const override { return "ThreadedMiniMallSource"; }
    const MiniMallSourceRef& source() const { return source_; }
    int64_t conversation() const { return conversation_; }

    uint64_t messageCount() override { return copyMessageInfos().size(); }
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion* criterion) override;
    std::vector<mail::MFMessageInfoRef> copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
        const mail::MFMessageCriterion* criterion) override;
    mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info, bool cache) override;
    mail::MFMailMessageRef cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) override;
    int64_t oldestKnownConversation() override { return conversation_; }
    std::map<uint32_t, mail::MFAddress> copySendersByLibraryIDForConversation(int64_t conversation) override;

protected:
    ThreadedMiniMallSource() = default;

private:
    MiniMallSourceRef source_;
    int64_t conversation_ = 0;
};

} // namespace tessel::quillon
