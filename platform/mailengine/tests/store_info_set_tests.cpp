#include <gtest/gtest.h>

#include "platform/mailengine/mf_message_info_set.h"

namespace tessel::mail {
namespace {

MFMessageInfoRef rec(uint32_t uid, uint32_t mailbox, int64_t idHash, uint32_t date, bool read = true) {
    auto i = std::make_shared<MFMessageInfo>();
    i->setUid(uid, true);
    i->setMailboxID(mailbox);
    i->setMessageIDHash(idHash);
    i->setDateReceivedInterval(date);
    i->setRead(read);
    return i;
}

std::vector<uint32_t> uids(const std::vector<MFMessageInfoRef>& v) {
    std::vector<uint32_t> out;
    for (const auto& i : v) out.push_back(i->uid());
    return out;
}

// Prefers the copy in the lower-numbered mailbox.
int preferLowMailbox(const MFMessageInfo& a, const MFMessageInfo& b) {
    return a.mailboxID() < b.mailboxID() ? -1 : a.mailboxID() > b.mailboxID() ? 1 : 0;
}

TEST(StoreInfoSet, EntriesSortAndCopiesJoinTheirMessage) {
    MFMessageInfoOrderedSet set(MessageInfoComparator);
    set.setDuplicatePreferenceComparator(preferLowMailbox);
    struct Step {
        MFMessageInfoRef info;
        uint64_t expectedIndex;
        std::vector<uint32_t> expectedOrder;
    };
    const Step steps[] = {
        {rec(1, 5, 11, 100), 0, {1}},
        {rec(2, 5, 22, 300), 0, {2, 1}},
        {rec(3, 5, 33, 200), 1, {2, 3, 1}},
        {rec(4, 9, 11, 900), kMFNotFound, {2, 3, 1}},   // a copy that is not preferred
        {rec(5, 1, 33, 50), kMFNotFound, {2, 1, 5}},    // a preferred copy takes over and moves
        {rec(1, 5, 11, 100), kMFNotFound, {2, 1, 5}},   // already held
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.info->description());
        EXPECT_EQ(set.addMessageInfo(s.info), s.expectedIndex);
        EXPECT_EQ(uids(set.uniqueMessageInfos()), s.expectedOrder);
    }
    EXPECT_EQ(set.allMessageInfos().size(), 5u);
    EXPECT_EQ(uids(set.duplicatesOfMessageInfo(*rec(1, 5, 11, 100))), std::vector<uint32_t>{4});
    EXPECT_EQ(uids(set.allDuplicatesOfMessageInfo(*rec(3, 5, 33, 200))), (std::vector<uint32_t>{5, 3}));
    EXPECT_EQ(set.indexOfMessageInfo(*rec(4, 9, 11, 900)), 1u); // a duplicate is found at its entry
    EXPECT_EQ(set.indexOfMessageInfo(*rec(7, 5, 77, 1)), kMFNotFound);
    EXPECT_FALSE(set.messageInfoAtIndex(3));

    // Removing a representative hands the entry to its remaining copy.
    EXPECT_TRUE(set.removeMessageInfo(*rec(5, 1, 33, 50)));
    EXPECT_EQ(uids(set.uniqueMessageInfos()), (std::vector<uint32_t>{2, 3, 1}));
    EXPECT_FALSE(set.removeMessageInfo(*rec(5, 1, 33, 50)));

    std::vector<uint32_t> seen;
    set.enumerateUniqueMessageInfosWithOptionsUsingBlock(true, [&](const MFMessageInfoRef& i, size_t idx, bool& stop) {
        seen.push_back(i->uid());
        stop = idx == 1;
    });
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3}));

    set.replaceMessageInfoWithReplacementInPlace(*rec(2, 5, 22, 300), rec(8, 5, 88, 1), true);
    EXPECT_EQ(uids(set.uniqueMessageInfos()), (std::vector<uint32_t>{8, 3, 1}));
    set.replaceMessageInfoWithReplacementInPlace(*rec(8, 5, 88, 1), rec(8, 5, 88, 1), false);
    EXPECT_EQ(uids(set.uniqueMessageInfos()), (std::vector<uint32_t>{3, 1, 8}));
    set.removeMessageInfosAtIndexes({0, 2, 7});
    EXPECT_EQ(uids(set.uniqueMessageInfos()), std::vector<uint32_t>{1});
    set.removeAllMessageInfos();
    EXPECT_EQ(set.count(), 0u);
}

TEST(StoreInfoSet, ConversationsCountStateAndMerge) {
    MFMessageCollectionInfo a(42, MessageInfoComparator), b(43, MessageInfoComparator);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.addMessageInfo(rec(1, 1, 11, 100)), 0u);
    EXPECT_EQ(a.addMessageInfo(rec(2, 1, 22, 200, false)), 0u);
    auto flagged = rec(3, 1, 33, 50);
    flagged->setFlagged(true);
    b.addMessageInfo(flagged);
    b.addMessageInfo(rec(4, 2, 11, 100)); // a copy of a's message 1
    EXPECT_EQ(a.state(), kMFCollectionHasUnread);
    a.mergeWithCollection(b);
    EXPECT_EQ(a.messagesCount(), 3u);
    EXPECT_EQ(a.messageCountWithDuplicates(), 4u);
    EXPECT_EQ(a.firstMessage()->uid(), 2u);
    EXPECT_EQ(a.state(), kMFCollectionHasUnread | kMFCollectionHasFlagged);
    EXPECT_EQ(a.messageInfoEquivalentToMessageInfo(*rec(9, 7, 33, 0))->uid(), 3u);
    EXPECT_EQ(a.indexWhereMessageInfoWouldBeInserted(*rec(9, 7, 99, 150)), 1u);
    EXPECT_EQ(a.removeMessageInfo(*rec(3, 1, 33, 50)), 2u);
    EXPECT_EQ(a.removeMessageInfo(*rec(3, 1, 33, 50)), kMFNotFound);
    EXPECT_EQ(a.messageCollectionHash(), 42);
}

} // namespace
} // namespace tessel::mail
