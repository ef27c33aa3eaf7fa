// Which message the list selects after deletions and moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mail/app/model/message_selection_strategy.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using Ref = mail::MFMailMessageRef;

// A flat list; deleted messages are dropped from `rows` but remember their
// place so the strategy can ask where they would go.
class FlatList : public MessageSelectionDataSource {
public:
    // Builds `count` messages with distinct subjects and puts them in `all` in list order. `rows`
    // starts as a copy of that vector, so both hold references to the same message objects and a
    // later flag change shows through either.
    explicit FlatList(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            std::string text = "Subject: m" + std::to_string(i) + "\r\n\r\nbody\r\n";
            auto m = mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(text.begin(), text.end()));
            // Every message starts read, so an unread one exists only where a case asks for it.
            // Otherwise the preference for unread neighbours would hide the effect of direction.
            m->setMessageFlags(1); // read
            all.push_back(m);
        }
        rows = all;
    }
    void remove(const std::vector<size_t>& indices) {
        // Indices refer to `all`, which does not shrink, so removing one message does not shift
        // the meaning of the next index. That is why a case may list {3, 1, 2} in any order.
        for (size_t i : indices) std::erase(rows, all[i]);
    }
    uint64_t flattenedIndexOfMessage(const Ref& m) override {
        auto it = std::find(rows.begin(), rows.end(), m);
        return it == rows.end() ? kNotFound : static_cast<uint64_t>(it - rows.begin());
    }
    // Answers for a message that is already gone by counting the surviving messages that stood
    // before it. With five messages and number 2 deleted, 0 and 1 survive ahead of it, so the
    // answer is 2, which is the row where message 3 now sits. A message still listed gets its own
    // current row.
    uint64_t flattenedIndexOfWhereMessageShouldGo(const Ref& m) override {
        auto at = std::find(all.begin(), all.end(), m) - all.begin();
        uint64_t before = 0;
        // Each comparison adds 0 or 1, so earlier messages that were deleted too do not count.
        // After deleting 1, 2 and 3 out of six, message 3 would go to row 1, because just message
        // 0 is left ahead of it.
        for (auto i = 0; i < at; ++i) before += flattenedIndexOfMessage(all[static_cast<size_t>(i)]) != kNotFound;
        return before;
    }
    // Any index past the end gives null, and so does a step up from row 0, since the unsigned
    // index wraps to a huge value.
    Ref messageAtFlattenedIndex(uint64_t i) override { return i < rows.size() ? rows[i] : nullptr; }
    uint64_t localMessageCount() override { return rows.size(); }
    int32_t lastChangeDirection() override { return direction; }

    // The original order, kept whole after deletions. Expected results are indices into this
    // vector, not into `rows`.
    std::vector<Ref> all;
    std::vector<Ref> rows;
    int32_t direction = 1;
};

// Negative, so it cannot clash with a real index. It has to be tested before the cast to size_t.
constexpr int kNone = -1;

struct DeleteCase {
    const char* name;
    size_t count;
    // Indices into the original list. They are handed to the strategy in the order written here,
    // so a case can also cover an unsorted deletion.
    std::vector<size_t> deleted;
    int32_t lastDirection;
    std::vector<size_t> unread;
    int expected; // index into the original list, kNone for none
};

// Direction picks between the neighbours when they are equally read or unread, but a lone unread
// neighbour beats direction: with 2 deleted while moving down, unread 1 is chosen over read 3. At
// the edges the one remaining side is taken whatever the direction, so deleting 0 while moving up
// still gives 1.
TEST(MessageSelectionStrategyTest, MessageToSelectAfterDeletion) {
    const std::vector<DeleteCase> cases = {
        {"first", 5, {0}, 1, {}, 1},
        {"first moving up", 5, {0}, -1, {}, 1},
        {"middle moving down", 5, {2}, 1, {}, 3},
        {"middle moving up", 5, {2}, -1, {}, 1},
        {"middle, only the upper one unread", 5, {2}, 1, {1}, 1},
        {"middle, both unread: direction decides", 5, {2}, -1, {1, 3}, 1},
        {"last", 5, {4}, 1, {}, 3},
        {"only", 1, {0}, 1, {}, kNone},
        {"several, below wins moving down", 6, {1, 2, 3}, 1, {}, 4},
        {"several, above wins moving up", 6, {3, 1, 2}, -1, {}, 0},
        {"all", 3, {0, 1, 2}, 1, {}, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = std::make_shared<FlatList>(c.count);
        for (size_t u : c.unread) list->all[u]->setMessageFlags(0);
        list->direction = c.lastDirection;
        // The rows go before the strategy is asked, so the deleted messages have no index of their
        // own and their old place must come from flattenedIndexOfWhereMessageShouldGo.
        list->remove(c.deleted);
        auto strategy = MessageSelectionStrategy::initWithDataSource(std::weak_ptr<MessageSelectionDataSource>(list));
        std::vector<Ref> deleted;
        // The references come from `all`, because `rows` no longer holds these messages.
        for (size_t d : c.deleted) deleted.push_back(list->all[d]);
        auto chosen = strategy->messageToSelectAfterDeletedMessages(deleted);
        if (c.expected == kNone) {
            EXPECT_EQ(chosen, nullptr);
        } else {
            EXPECT_EQ(chosen, list->all[static_cast<size_t>(c.expected)]);
        }
    }
}

TEST(MessageSelectionStrategyTest, MovingUpAndDownStopsAtTheEnds) {
    struct Case {
        size_t from;
        int32_t direction;
        int expected;
    };
    // Stepping past either end selects nothing rather than staying put or wrapping round. The case
    // {1, 7, 0} pins down that a direction of 7 moves up like -1, while 1 moves down.
    const std::vector<Case> cases = {
        {0, 1, 1}, {0, -1, kNone}, {3, 1, kNone}, {3, -1, 2}, {1, 7, 0}, {2, 1, 3},
    };
    auto list = std::make_shared<FlatList>(4);
    auto strategy = MessageSelectionStrategy::initWithDataSource(std::weak_ptr<MessageSelectionDataSource>(list));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.direction));
        auto chosen = strategy->messageToSelectFromMessageWithDirection(list->all[c.from], c.direction);
        if (c.expected == kNone) {
            EXPECT_EQ(chosen, nullptr);
        } else {
            EXPECT_EQ(chosen, list->all[static_cast<size_t>(c.expected)]);
        }
    }
}

// A threaded list: conversations of consecutive rows, newest first.
class ThreadedList : public FlatList {
public:
    // The base class is built first with the summed size, then each row is labelled with its
    // conversation number. Sizes {3, 2, 1} make six messages and the labels 0, 0, 0, 1, 1, 2.
    explicit ThreadedList(std::vector<size_t> sizes) : FlatList(total(sizes)) {
        for (size_t c = 0, row = 0; c < sizes.size(); ++c)
            for (size_t i = 0; i < sizes[c]; ++i) conversationOfRow.push_back(c), ++row;
    }
    bool allSourcesThreadMessages() override { return true; }
    // Rows run newest first, so the search goes from the back to meet the oldest message first.
    // With rows 0 and 2 of the first conversation unread, it returns row 2. A fully read
    // conversation gives null.
    Ref oldestUnreadMessageInConversationOfMessage(const Ref& m) override {
        auto rows = rowsOfConversationOf(m);
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (!(all[*it]->messageFlags() & 1)) return all[*it];
        return nullptr;
    }
    Ref newestMessageInConversationOfMessage(const Ref& m) override {
        auto rows = rowsOfConversationOf(m);
        return rows.empty() ? nullptr : all[rows.front()];
    }
    bool isFirstMessageOfConversation(const Ref& m) override {
        auto rows = rowsOfConversationOf(m);
        return !rows.empty() && all[rows.front()] == m;
    }

private:
    // Static because it runs while the base class is still being constructed, before this class's
    // own members exist.
    static size_t total(const std::vector<size_t>& sizes) {
        size_t n = 0;
        for (size_t s : sizes) n += s;
        return n;
    }
    // Collects the original row numbers of the whole conversation in ascending order, so the front
    // is the newest message and the back the oldest. The callers rely on that order.
    std::vector<size_t> rowsOfConversationOf(const Ref& m) {
        auto at = static_cast<size_t>(std::find(all.begin(), all.end(), m) - all.begin());
        std::vector<size_t> rows;
        // An unknown message leaves `at` one past the end, where there is no conversation label to
        // read. The empty result becomes null or false in the callers.
        if (at >= all.size()) return rows;
        for (size_t i = 0; i < all.size(); ++i)
            if (conversationOfRow[i] == conversationOfRow[at]) rows.push_back(i);
        return rows;
    }
    std::vector<size_t> conversationOfRow;
};

// In a threaded list, moving into another conversation lands on its oldest
// unread message; moving up from a conversation's first row with nothing
// unread above lands on the newest message of the conversation above.
TEST(MessageSelectionStrategyTest, MovingIntoAConversationLandsOnItsOldestUnreadElseItsNewest) {
    // Rows 0-2: conversation A, 3-4: B, 5: C.
    struct Case {
        const char* what;
        size_t from;
        int32_t direction;
        std::vector<size_t> unread;
        int expected;
    };
    // Crossing a border and stepping within a conversation differ: up from row 3 with A all read
    // jumps to row 0, A's newest, while up from row 2 stays in A and takes the adjacent row 1. In
    // the last case the unread row 4 has no pull, because the step from 0 to 1 does not leave A.
    const std::vector<Case> cases = {
        {"up from B's first row, nothing unread", 3, -1, {}, 0},
        {"up from B's first row, A's middle unread", 3, -1, {1}, 1},
        {"up from B's first row, two unread: the oldest", 3, -1, {0, 2}, 2},
        {"up within B", 4, -1, {}, 3},
        {"up within A, from its last row", 2, -1, {}, 1},
        {"down into B, its last unread", 2, 1, {4}, 4},
        {"down into B, nothing unread", 2, 1, {}, 3},
        {"down within A, B unread", 0, 1, {4}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = std::make_shared<ThreadedList>(std::vector<size_t>{3, 2, 1});
        for (size_t u : c.unread) list->all[u]->setMessageFlags(0);
        auto strategy = MessageSelectionStrategy::initWithDataSource(std::weak_ptr<MessageSelectionDataSource>(list));
        auto chosen = strategy->messageToSelectFromMessageWithDirection(list->all[c.from], c.direction);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen, list->all[static_cast<size_t>(c.expected)]);
    }
}

TEST(MessageSelectionStrategyTest, TheDataSourceIsNotRetained) {
    auto list = std::make_shared<FlatList>(2);
    // Held separately so that the message survives the list and can still be passed in.
    auto first = list->all[0];
    auto strategy = MessageSelectionStrategy::initWithDataSource(std::weak_ptr<MessageSelectionDataSource>(list));
    // This drops the sole owner, as the strategy was given a weak pointer. Had it kept the source
    // alive, the call below would return the second message instead of null.
    list.reset();
    EXPECT_EQ(strategy->messageToSelectFromMessageWithDirection(first, 1), nullptr);
}

} // namespace
} // namespace tessel::quillon
