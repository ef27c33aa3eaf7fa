#pragma once

// Senders of each conversation, merged over a fixed set of sources and kept
// for a bounded number of conversations.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "mail/app/model/mini_mall_source.h"
// Per-conversation sources come with the cache: users of one test for the other.

namespace tessel::quillon {

class MFMessageMiniMallSendersCache {
public:
    using Senders = std::map<uint32_t, mail::MFAddress>;
    static constexpr size_t kCapacity = 100;

    static std::shared_ptr<MFMessageMiniMallSendersCache> initWithSources(const std::vector<MiniMallSourceRef>& sources);
    const std::vector<MiniMallSourceRef>& sources() const { return sources_; }

    // None when no source knows senders of the conversation.
    std::optional<Senders> copySendersByLibraryIDForConversation(int64_t conversation);
    void removeConversation(int64_t conversation);
    void removeAllConversations();
    size_t conversationCount() const;

private:
    std::vector<MiniMallSourceRef> sources_;
    mutable std::mutex mutex_;
    // Most recently used first.
    std::list<std::pair<int64_t, Senders>> entries_;
    std::unordered_map<int64_t, std::list<std::pair<int64_t, Senders>>::iterator> index_;
};

} // namespace tessel::quillon
