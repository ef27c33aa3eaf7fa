/*
 * Keeps the choice of the next selection apart from the list that shows the messages. The strategy
 * sees only row and conversation queries, answered either by an object implementing the interface
 * or by a template adapter that forwards to a list with suitable methods. Neither route keeps the
 * list alive: once it is gone, the lookups come back empty and nothing is selected.
 */
#pragma once

// Which message the message list selects after a deletion or a move up/down.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// What the strategy asks of the list it works on. Indices are flattened row
// indices; kNotFound when a message is not listed.
class MessageSelectionDataSource {
public:
    using MessageRef = mail::MFMailMessageRef;
    // Test for this value before doing arithmetic on an index, since adding 1 to it wraps to row
    // 0.
    static constexpr uint64_t kNotFound = UINT64_MAX;

    virtual ~MessageSelectionDataSource() = default;
    virtual uint64_t flattenedIndexOfMessage(const MessageRef& message) = 0;
    // Asked when a message is not listed. The strategy reads the answer as the row now held by the
    // next message down, so row 4 means the neighbours are rows 3 and 4.
    virtual uint64_t flattenedIndexOfWhereMessageShouldGo(const MessageRef& message) = 0;
    virtual MessageRef messageAtFlattenedIndex(uint64_t index) = 0;
    virtual uint64_t localMessageCount() = 0;
    // Breaks the tie between two neighbours that are both read or both unread: 1 selects the one
    // below, any other value the one above.
    virtual int32_t lastChangeDirection() = 0;
    // Threaded lists: conversation queries. Defaults describe a flat list.
    virtual bool allSourcesThreadMessages() { return false; }
    // Null means nothing is unread there; the strategy then falls back to the newest message when
    // moving up, or to the plain neighbour when moving down.
    virtual MessageRef oldestUnreadMessageInConversationOfMessage(const MessageRef&) { return nullptr; }
    virtual MessageRef newestMessageInConversationOfMessage(const MessageRef&) { return nullptr; }
    // True also when the message belongs to no conversation.
    virtual bool isFirstMessageOfConversation(const MessageRef&) { return true; }
};

class MessageSelectionStrategy {
public:
    using MessageRef = mail::MFMailMessageRef;

    // The strategy does not retain its data source.
    static std::shared_ptr<MessageSelectionStrategy> initWithDataSource(std::weak_ptr<MessageSelectionDataSource> dataSource);

    // A list object that does not itself derive from the protocol: wrapped
    // in an adapter over its public row queries, held weakly.
    template <class List>
        requires(!std::is_base_of_v<MessageSelectionDataSource, List>)
    static std::shared_ptr<MessageSelectionStrategy> initWithDataSource(const std::shared_ptr<List>& list);

    // Works whether or not the messages have left the list yet. Null entries are skipped, and an
    // empty vector gives null.
    MessageRef messageToSelectAfterDeletedMessages(const std::vector<MessageRef>& messages);
    // A direction of 1 moves down and any other value moves up. Null comes back at either end of
    // the list.
    MessageRef messageToSelectFromMessageWithDirection(const MessageRef& message, int32_t direction);

private:
    // Callers hold the returned pointer in a local, so the source cannot go away between the
    // queries of one selection.
    std::shared_ptr<MessageSelectionDataSource> dataSource() const;
    std::weak_ptr<MessageSelectionDataSource> dataSource_;
    std::shared_ptr<MessageSelectionDataSource> adapter_; // owned adapter, holds the list weakly
};

namespace detail {
// Each method locks the list for its own call only, so the list may disappear between two queries.
// The answers then turn into not found, zero rows or null, which the strategy already handles.
template <class List>
class MessageSelectionListAdapter final : public MessageSelectionDataSource {
public:
    explicit MessageSelectionListAdapter(std::weak_ptr<List> list) : list_(std::move(list)) {}
    uint64_t flattenedIndexOfMessage(const MessageRef& m) override {
        auto l = list_.lock();
        return l ? l->flattenedIndexOfMessage(m) : kNotFound;
    }
    uint64_t flattenedIndexOfWhereMessageShouldGo(const MessageRef& m) override {
        auto l = list_.lock();
        return l ? l->flattenedIndexOfWhereMessageShouldGo(m) : kNotFound;
    }
    MessageRef messageAtFlattenedIndex(uint64_t i) override {
        auto l = list_.lock();
        return l ? l->messageAtFlattenedIndex(i) : nullptr;
    }
    uint64_t localMessageCount() override {
        auto l = list_.lock();
        return l ? l->localMessageCount() : 0;
    }
    int32_t lastChangeDirection() override {
        auto l = list_.lock();
        return l ? l->lastChangeDirection() : 0;
    }
    bool allSourcesThreadMessages() override {
        auto l = list_.lock();
        return l && l->allSourcesThreadMessages();
    }
    MessageRef oldestUnreadMessageInConversationOfMessage(const MessageRef& m) override {
        auto l = list_.lock();
        if (!l || !m) return nullptr;
        auto conversation = l->_messageCollectionInfoForMessage(m);
        if (!conversation) return nullptr;
        auto infos = conversation->uniqueMessageInfos();
        // The collection's first message serves as its newest, so walking from the back meets the
        // oldest unread one first.
        for (auto it = infos.rbegin(); it != infos.rend(); ++it) {
            if (!(*it)->read()) return l->_messageForMessageInfoCache(*it, true);
        }
        return nullptr;
    }
    MessageRef newestMessageInConversationOfMessage(const MessageRef& m) override {
        auto l = list_.lock();
        if (!l || !m) return nullptr;
        auto conversation = l->_messageCollectionInfoForMessage(m);
        return conversation ? l->_messageForMessageInfoCache(conversation->firstMessage(), true) : nullptr;
    }
    bool isFirstMessageOfConversation(const MessageRef& m) override {
        auto l = list_.lock();
        if (!l || !m) return true;
        auto own = l->_messageCollectionInfoForMessage(m);
        if (!own) return true;
        auto info = m->copyMessageInfo();
        // Compares message infos by value, not message pointers. A message that yields no info
        // counts as not being first.
        return info && own->firstMessage() && own->firstMessage()->isEqual(*info);
    }

private:
    std::weak_ptr<List> list_;
};
} // namespace detail

// The constraint sends a list that implements the interface itself to the weak pointer overload,
// so it is used directly without an adapter.
template <class List>
    requires(!std::is_base_of_v<MessageSelectionDataSource, List>)
std::shared_ptr<MessageSelectionStrategy> MessageSelectionStrategy::initWithDataSource(const std::shared_ptr<List>& list) {
    auto adapter = std::make_shared<detail::MessageSelectionListAdapter<List>>(list);
    auto strategy = initWithDataSource(std::weak_ptr<MessageSelectionDataSource>(adapter));
    // The strategy's data source pointer is weak, so this is the only lasting owner of the
    // adapter. Without it the adapter would die on return and every selection would be null.
    strategy->adapter_ = adapter;
    return strategy;
}

} // namespace tessel::quillon
