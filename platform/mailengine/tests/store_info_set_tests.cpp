#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>

#include "platform/mailengine/mf_flat_map.h"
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


// Adding at once ends as adding in turn: order, ties, copies joining (and
// taking over) entries already held or added in the same batch, repeats and
// records without a hash.
TEST(StoreInfoSet, BulkAddMatchesAddingInTurn) {
    auto entries = [](const MFMessageInfoOrderedSet& set) {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& i : set.uniqueMessageInfos()) out.push_back(uids(set.allDuplicatesOfMessageInfo(*i)));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<MFMessageInfoRef> held, batch;
    };
    const Case cases[] = {
        {"into empty, ties keep order", {},
         {rec(1, 5, 11, 100), rec(2, 5, 22, 100), rec(3, 5, 33, 300), rec(2, 5, 22, 100), nullptr}},
        {"copies join held and new entries",
         {rec(1, 5, 11, 100), rec(2, 5, 22, 200)},
         {rec(3, 9, 11, 900), rec(4, 5, 44, 150), rec(5, 7, 44, 10), rec(6, 8, 22, 200)}},
        {"preferred copies move held and new entries",
         {rec(1, 5, 11, 100), rec(2, 5, 22, 200), rec(3, 5, 33, 200)},
         {rec(4, 1, 22, 50), rec(5, 5, 55, 50), rec(6, 6, 66, 70), rec(7, 2, 66, 50), rec(8, 1, 11, 999)}},
        {"records without a hash", {rec(1, 5, 0, 100)},
         {rec(1, 5, 0, 100), rec(2, 5, 0, 100), rec(2, 5, 0, 100), rec(3, 5, 0, 50)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MFMessageInfoOrderedSet inTurn(MessageInfoComparator), atOnce(MessageInfoComparator);
        inTurn.setDuplicatePreferenceComparator(preferLowMailbox);
        atOnce.setDuplicatePreferenceComparator(preferLowMailbox);
        for (const auto& h : c.held) {
            inTurn.addMessageInfo(h);
            atOnce.addMessageInfo(h);
        }
        size_t made = 0;
        for (const auto& b : c.batch)
            if (inTurn.addMessageInfo(b) != kMFNotFound) ++made;
        EXPECT_EQ(atOnce.addMessageInfos(c.batch), made);
        EXPECT_EQ(entries(atOnce), entries(inTurn));
        // Lookups find every record afterwards.
        for (const auto& i : inTurn.allMessageInfos())
            EXPECT_EQ(atOnce.indexOfMessageInfo(*i), inTurn.indexOfMessageInfo(*i)) << i->description();
    }
}

// The same over large random batches, under the standard order (sorted by
// its keys) and under orders given as functions: dates and library IDs at
// their extremes, records differing only by mailbox, copies and records
// without a hash, merged into a set already holding some.
TEST(StoreInfoSet, BulkAddMatchesAddingInTurnUnderAnyOrder) {
    auto entries = [](const MFMessageInfoOrderedSet& set) {
        std::vector<std::vector<std::pair<uint32_t, uint32_t>>> out;
        for (const auto& i : set.uniqueMessageInfos()) {
            out.emplace_back();
            for (const auto& c : set.allDuplicatesOfMessageInfo(*i)) out.back().emplace_back(c->uid(), c->mailboxID());
        }
        return out;
    };
    const struct {
        const char* name;
        MFMessageInfoComparator order;
    } orders[] = {
        {"standard", MessageInfoComparator},
        {"standard through a function", [](const MFMessageInfo& a, const MFMessageInfo& b) { return MessageInfoComparator(a, b); }},
        {"oldest first", [](const MFMessageInfo& a, const MFMessageInfo& b) { return MessageInfoComparator(b, a); }},
        // Many records tie: those already held stay before those added.
        {"by date alone",
         [](const MFMessageInfo& a, const MFMessageInfo& b) {
             return a.dateReceivedInterval() < b.dateReceivedInterval() ? -1 : a.dateReceivedInterval() > b.dateReceivedInterval() ? 1 : 0;
         }},
    };
    const uint32_t dates[] = {0, 1, 100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    const uint32_t ids[] = {0, 1, 2, 0x80000000, 0xFFFFFFFF};
    std::mt19937 random(11);
    // A record is one message in one mailbox: its hash and date follow from
    // its library ID and mailbox. Some IDs share a hash (copies), one has none;
    // mailboxes 1 and 2 give the same date, so records tie up to their mailbox.
    auto record = [&] {
        const size_t id = random() % std::size(ids);
        const uint32_t mailbox = 1 + random() % 3;
        const int64_t hash = id == 4 ? 0 : 1 + static_cast<int64_t>(id % 3);
        return rec(ids[id], mailbox, hash, dates[(id + (mailbox == 3 ? 3 : 0)) % std::size(dates)]);
    };
    for (const auto& o : orders) {
        SCOPED_TRACE(o.name);
        for (int round = 0; round < 20; ++round) {
            MFMessageInfoOrderedSet inTurn(o.order), atOnce(o.order);
            inTurn.setDuplicatePreferenceComparator(preferLowMailbox);
            atOnce.setDuplicatePreferenceComparator(preferLowMailbox);
            for (int k = 0; k < 15; ++k) {
                auto h = record();
                inTurn.addMessageInfo(h);
                atOnce.addMessageInfo(h);
            }
            std::vector<MFMessageInfoRef> batch;
            for (int k = 0; k < 60; ++k) batch.push_back(record());
            size_t made = 0;
            for (const auto& b : batch)
                if (inTurn.addMessageInfo(b) != kMFNotFound) ++made;
            ASSERT_EQ(atOnce.addMessageInfos(batch), made);
            ASSERT_EQ(entries(atOnce), entries(inTurn));
        }
    }
}

// Positions are searched, not stored: they stay right after moves and removals
// in the middle of many entries with equal sort keys.
TEST(StoreInfoSet, LookupsStayRightAcrossTiesAndRemovals) {
    MFMessageInfoOrderedSet set(MessageInfoComparator);
    set.setDuplicatePreferenceComparator(preferLowMailbox);
    std::vector<MFMessageInfoRef> batch;
    for (uint32_t k = 0; k < 200; ++k) batch.push_back(rec(k + 1, 5, 1000 + k, 100 + k % 4));
    EXPECT_EQ(set.addMessageInfos(batch), 200u);
    for (size_t i = 0; i < set.count(); ++i) ASSERT_EQ(set.indexOfMessageInfo(*set.messageInfoAtIndex(i)), i);
    set.addMessageInfo(rec(900, 1, 1000 + 7, 999)); // a preferred copy moves entry of uid 8 to the top
    EXPECT_EQ(set.messageInfoAtIndex(0)->uid(), 900u);
    EXPECT_EQ(set.indexOfMessageInfo(*rec(8, 5, 1000 + 7, 100 + 3)), 0u);
    set.removeMessageInfosAtIndexes({0, 1, 2});
    set.removeMessageInfoAtIndex(10);
    EXPECT_TRUE(set.removeMessageInfo(*batch[50]));
    EXPECT_EQ(set.count(), 195u);
    for (size_t i = 0; i < set.count(); ++i) ASSERT_EQ(set.indexOfMessageInfo(*set.messageInfoAtIndex(i)), i);
    EXPECT_EQ(set.indexOfMessageInfo(*batch[50]), kMFNotFound);
    EXPECT_TRUE(set.duplicatesOfMessageInfo(*rec(8, 5, 1000 + 7, 103)).empty()); // its entry went with index 0
}

// When the representative goes, the copy the preference puts first takes
// over (not the one added first), and every copy left is still found.
TEST(StoreInfoSet, TheRemainingPreferredCopyTakesOverAndStaysFound) {
    MFMessageInfoOrderedSet set(MessageInfoComparator);
    set.setDuplicatePreferenceComparator(preferLowMailbox);
    set.addMessageInfo(rec(1, 9, 11, 100));
    set.addMessageInfo(rec(2, 5, 11, 200)); // preferred: represents the entry
    set.addMessageInfo(rec(3, 7, 11, 300));
    set.addMessageInfo(rec(4, 5, 44, 250));
    EXPECT_EQ(uids(set.uniqueMessageInfos()), (std::vector<uint32_t>{4, 2}));
    EXPECT_TRUE(set.removeMessageInfo(*rec(2, 5, 11, 200)));
    EXPECT_EQ(uids(set.uniqueMessageInfos()), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(set.indexOfMessageInfo(*rec(3, 7, 11, 300)), 0u);
    EXPECT_EQ(set.indexOfMessageInfo(*rec(1, 9, 11, 100)), 0u);
    EXPECT_EQ(uids(set.duplicatesOfMessageInfo(*rec(3, 7, 11, 300))), std::vector<uint32_t>{1});
    // An index past the end removes nothing.
    set.removeMessageInfoAtIndex(set.count());
    EXPECT_EQ(uids(set.uniqueMessageInfos()), (std::vector<uint32_t>{3, 4}));
}

// A record the set no longer holds is not kept alive by it.
TEST(StoreInfoSet, ARecordTakenOutIsNotKeptAlive) {
    MFMessageInfoOrderedSet set(MessageInfoComparator);
    std::weak_ptr<MFMessageInfo> removed, cleared;
    {
        auto a = rec(1, 5, 11, 100), b = rec(2, 5, 22, 200);
        removed = a;
        cleared = b;
        set.addMessageInfo(b);
        set.addMessageInfo(a);
    }
    EXPECT_TRUE(set.removeMessageInfo(*rec(1, 5, 11, 100)));
    EXPECT_TRUE(removed.expired());
    set.removeAllMessageInfos();
    EXPECT_TRUE(cleared.expired());
}

// Each mark of any record, copies included, shows in the conversation's
// state; records without a message hash are no one's equivalent.
TEST(StoreInfoSet, ConversationStateGathersEachMark) {
    struct Case {
        const char* name;
        std::function<void(MFMessageInfo&)> mark;
        uint32_t state;
    };
    const Case cases[] = {
        {"none", [](MFMessageInfo&) {}, 0},
        {"unread", [](MFMessageInfo& i) { i.setRead(false); }, kMFCollectionHasUnread},
        {"flagged", [](MFMessageInfo& i) { i.setFlagged(true); }, kMFCollectionHasFlagged},
        {"attachments", [](MFMessageInfo& i) { i.setKnownToHaveAttachments(true); }, kMFCollectionHasAttachments},
        {"VIP", [](MFMessageInfo& i) { i.setIsVIP(true); }, kMFCollectionHasVIP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MFMessageCollectionInfo conversation(1, MessageInfoComparator);
        conversation.addMessageInfo(rec(1, 5, 11, 100));
        auto copy = rec(2, 6, 11, 100);
        c.mark(*copy);
        conversation.addMessageInfo(copy);
        EXPECT_EQ(conversation.state(), c.state);
    }
    MFMessageCollectionInfo conversation(1, MessageInfoComparator);
    conversation.addMessageInfo(rec(1, 5, 0, 100));
    EXPECT_FALSE(conversation.messageInfoEquivalentToMessageInfo(*rec(2, 5, 0, 100)));
    EXPECT_TRUE(conversation.messageInfoEquivalentToMessageInfo(*rec(1, 5, 0, 100)));
}

// The sets' hash look-ups agree with an ordinary map through growth and
// erasures inside runs of colliding keys (evenly spaced keys, as addresses
// and hash steps are, and a few hundred keys in a small table).
TEST(StoreFlatMap, AgreesWithAMapThroughGrowthAndErasure) {
    std::mt19937_64 random(7);
    for (int64_t spacing : {int64_t{1}, int64_t{16}, int64_t{1000003}, int64_t{-7}}) {
        MFFlatMap<int64_t> flat;
        std::map<int64_t, int64_t> plain;
        for (int step = 0; step < 20000; ++step) {
            int64_t key = spacing * static_cast<int64_t>(random() % 600);
            switch (random() % 3) {
            case 0:
                flat[key] = step;
                plain[key] = step;
                break;
            case 1:
                EXPECT_EQ(flat.erase(key), plain.erase(key) == 1) << key;
                break;
            default: {
                auto* v = flat.find(key);
                auto it = plain.find(key);
                ASSERT_EQ(v != nullptr, it != plain.end()) << "spacing " << spacing << " key " << key;
                if (v) EXPECT_EQ(*v, it->second);
            }
            }
            ASSERT_EQ(flat.size(), plain.size());
        }
        size_t seen = 0;
        flat.forEach([&](int64_t k, int64_t v) {
            ++seen;
            EXPECT_EQ(plain.at(k), v);
        });
        EXPECT_EQ(seen, plain.size());
        flat.clear();
        EXPECT_TRUE(flat.empty());
        EXPECT_EQ(flat.find(0), nullptr);
        EXPECT_FALSE(flat.erase(spacing));
    }
}

} // namespace
} // namespace tessel::mail
