/*
 * Keeps the merged senders of recently used conversations in a least-recently-used cache. A list
 * holds the entries in order of use, and a map from conversation to list position finds them
 * quickly; both change together under one mutex. A miss asks the sources with the mutex released,
 * then takes it again to store the result.
 */
#include "mail/app/model/mf_message_mini_mall_senders_cache.h"

namespace tessel::quillon {

std::shared_ptr<MFMessageMiniMallSendersCache>
MFMessageMiniMallSendersCache::initWithSources(const std::vector<MiniMallSourceRef>& sources) {
    auto cache = std::make_shared<MFMessageMiniMallSendersCache>();
    for (const auto& source : sources) {
        // Null sources are left out here, which is why the lookup can call each source unchecked.
        if (source) cache->sources_.push_back(source);
    }
    return cache;
}

std::optional<MFMessageMiniMallSendersCache::Senders>
MFMessageMiniMallSendersCache::copySendersByLibraryIDForConversation(int64_t conversation) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(conversation); it != index_.end()) {
            // Splicing moves the node without invalidating its iterator, so index_ needs no
            // update.
            entries_.splice(entries_.begin(), entries_, it->second);
            return it->second->second;
        }
    }
    // Ask the sources outside the lock: they may call back into the model.
    Senders merged;
    bool any = false;
    for (const auto& source : sources_) {
        auto senders = source->copySendersByLibraryIDForConversation(conversation);
        if (senders.empty()) continue;
        any = true;
        // When two sources know the same library id, the later source wins.
        for (auto& [id, address] : senders) merged.insert_or_assign(id, std::move(address));
    }
    // An empty answer is not cached, so the next call asks the sources again.
    if (!any) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Another thread may have stored this conversation while the lock was released; inserting
    // blindly would leave two list nodes for one index entry.
    if (auto it = index_.find(conversation); it != index_.end()) {
        it->second->second = merged;
        entries_.splice(entries_.begin(), entries_, it->second);
    } else {
        entries_.emplace_front(conversation, merged);
        index_[conversation] = entries_.begin();
        while (entries_.size() > kCapacity) {
            // The key is read from the last node, so the index entry has to go before the node
            // does.
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
    }
    return merged;
}

void MFMessageMiniMallSendersCache::removeConversation(int64_t conversation) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(conversation); it != index_.end()) {
        entries_.erase(it->second);
        index_.erase(it);
    }
}

void MFMessageMiniMallSendersCache::removeAllConversations() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    index_.clear();
}

size_t MFMessageMiniMallSendersCache::conversationCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace tessel::quillon
