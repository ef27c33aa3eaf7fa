/*
 * Finds the message to select next to another one, or next to a group being deleted. The deletion
 * path reduces the group to its lowest and highest rows, steps up from one and down from the other
 * through the single-step method, then chooses between the two results. Rows are looked up afresh
 * on each call, and without a live data source both paths return null.
 */
#include "mail/app/model/message_selection_strategy.h"

#include "mail/app/model/mf_programming_error.h"

namespace tessel::quillon {

std::shared_ptr<MessageSelectionStrategy>
MessageSelectionStrategy::initWithDataSource(std::weak_ptr<MessageSelectionDataSource> dataSource) {
    if (dataSource.expired()) MFProgrammingError("nil != dataSource");
    auto strategy = std::make_shared<MessageSelectionStrategy>();
    strategy->dataSource_ = std::move(dataSource);
    return strategy;
}

std::shared_ptr<MessageSelectionDataSource> MessageSelectionStrategy::dataSource() const { return dataSource_.lock(); }

MessageSelectionStrategy::MessageRef
MessageSelectionStrategy::messageToSelectAfterDeletedMessages(const std::vector<MessageRef>& messages) {
    auto source = dataSource();
    if (!source) return nullptr;
    MessageRef earliest;
    MessageRef latest;
    uint64_t low = 0;
    uint64_t high = 0;
    for (const auto& message : messages) {
        if (!message) continue;
        uint64_t i = source->flattenedIndexOfMessage(message);
        if (i == MessageSelectionDataSource::kNotFound) i = source->flattenedIndexOfWhereMessageShouldGo(message);
        // Messages already removed may share one insertion row. On such ties the low end keeps the
        // first message seen and the high end takes the last.
        if (!earliest || i < low) {
            earliest = message;
            low = i;
        }
        if (!latest || i >= high) {
            latest = message;
            high = i;
        }
    }
    if (!earliest) return nullptr;
    // In a flat list, deleting rows 3 to 5 while they are still listed gives rows 2 and 6 as
    // candidates. Once they are gone and all belong at row 3, the candidates are rows 2 and 3.
    auto above = messageToSelectFromMessageWithDirection(earliest, -1);
    auto below = messageToSelectFromMessageWithDirection(latest, 1);
    if (above && below) {
        // Bit 0 is set on a read message. An unread neighbour wins over a read one; the last
        // direction decides only when both are alike.
        bool aboveUnread = !(above->messageFlags() & 1);
        bool belowUnread = !(below->messageFlags() & 1);
        if (aboveUnread != belowUnread) return aboveUnread ? above : below;
        return source->lastChangeDirection() == 1 ? below : above;
    }
    return above ? above : below;
}

MessageSelectionStrategy::MessageRef MessageSelectionStrategy::messageToSelectFromMessageWithDirection(const MessageRef& message,
                                                                                                  int32_t direction) {
    auto source = dataSource();
    if (!source || !message) return nullptr;
    uint64_t i = source->flattenedIndexOfMessage(message);
    bool listed = i != MessageSelectionDataSource::kNotFound;
    if (!listed) i = source->flattenedIndexOfWhereMessageShouldGo(message);
    if (i == MessageSelectionDataSource::kNotFound) return nullptr;
    bool threaded = source->allSourcesThreadMessages();
    if (direction == 1) {
        // A message no longer listed left its place to the next one down.
        uint64_t next = listed ? i + 1 : i;
        if (next >= source->localMessageCount()) return nullptr;
        auto candidate = source->messageAtFlattenedIndex(next);
        if (threaded && candidate) {
            if (auto unread = source->oldestUnreadMessageInConversationOfMessage(candidate)) return unread;
        }
        return candidate;
    }
    // The index is unsigned, so row 0 must leave here before the subtraction wraps.
    if (i == 0) return nullptr;
    auto previous = source->messageAtFlattenedIndex(i - 1);
    // Only a step up from the head of a conversation looks into the conversation above. From any
    // other message the row above is taken as it stands.
    if (threaded && previous && source->isFirstMessageOfConversation(message)) {
        if (auto unread = source->oldestUnreadMessageInConversationOfMessage(previous)) return unread;
        if (auto newest = source->newestMessageInConversationOfMessage(previous)) return newest;
    }
    return previous;
}

} // namespace tessel::quillon
