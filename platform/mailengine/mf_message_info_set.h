// Record containers of the list models: a sorted set of message records with
// the copies of one message (same messageIDHash, other mailboxes) held as
// duplicates of one entry, and a conversation built on it. Not thread-safe:
// the owner locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/mailengine/mf_flat_map.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::mail {

class MFMessageInfoOrderedSet {
public:
    // `comparator` orders entries (-1, 0, 1); ties keep insertion order.
    explicit MFMessageInfoOrderedSet(MFMessageInfoComparator comparator);

    // Which copy of a message represents its entry: the one this orders
    // first (-1). Without one, the first copy added stays.
    void setDuplicatePreferenceComparator(MFMessageInfoComparator comparator);

    size_t count() const { return entries_.size(); }
    // None past the end.
    MFMessageInfoRef messageInfoAtIndex(size_t index) const;
    // The record at `index` without a reference of its own (null past the
    // end): valid while the set holds it.
    const MFMessageInfo* peekMessageInfoAtIndex(size_t index) const {
        return index < entries_.size() ? entries_[index].rep.get() : nullptr;
    }
    // The entry holding this record (or an equal one); kMFNotFound if none.
    uint64_t indexOfMessageInfo(const MFMessageInfo& info) const;

    // Inserts in sorted position and returns it; kMFNotFound when the record
    // only joins an existing entry as a duplicate (or is already held).
    uint64_t addMessageInfo(const MFMessageInfoRef& info);
    // The same as adding each record in turn, but sorts and merges once;
    // returns how many new entries it made.
    size_t addMessageInfos(const std::vector<MFMessageInfoRef>& infos);
    // The same, taking the records out of `infos` instead of copying them.
    size_t addMessageInfos(std::vector<MFMessageInfoRef>&& infos);
    bool removeMessageInfo(const MFMessageInfo& info);
    void removeMessageInfoAtIndex(size_t index);
    void removeMessageInfosAtIndexes(const std::set<size_t>& indexes);
    void removeAllMessageInfos();
    void replaceMessageInfoWithReplacementInPlace(const MFMessageInfo& old, const MFMessageInfoRef& replacement,
                                                  bool inPlace);

    std::vector<MFMessageInfoRef> uniqueMessageInfos() const;
    std::vector<MFMessageInfoRef> allMessageInfos() const;
    // The block gets (record, index, stop).
    void enumerateUniqueMessageInfosWithOptionsUsingBlock(
        bool reverse, const std::function<void(const MFMessageInfoRef&, size_t, bool&)>& block) const;

    // The other copies of the record's message (not the record itself).
    std::vector<MFMessageInfoRef> duplicatesOfMessageInfo(const MFMessageInfo& info) const;
    // Every copy, the record's own included.
    std::vector<MFMessageInfoRef> allDuplicatesOfMessageInfo(const MFMessageInfo& info) const;

    // Where a record would go (the sorted position of a new entry).
    size_t indexWhereMessageInfoWouldBeInserted(const MFMessageInfo& info) const;

private:
    // Most messages have one copy: the representative is held apart, so that
    // such an entry allocates nothing of its own.
    struct Entry {
        MFMessageInfoRef rep;                 // represents the entry
        std::vector<MFMessageInfoRef> others; // the other copies, in order
        bool holds(const MFMessageInfo& info) const;
        std::vector<MFMessageInfoRef> all() const;
    };
    // The order; the standard one is called directly instead of through the
    // std::function.
    int compare(const MFMessageInfo& a, const MFMessageInfo& b) const {
        return standardOrder_ ? MessageInfoComparator(a, b) : comparator_(a, b);
    }
    int64_t groupKey(const MFMessageInfo& info) const;
    // addMessageInfos over a batch it may take the records of (not const).
    template <class Infos>
    size_t addBatch(Infos& infos);
    std::optional<size_t> entryIndexOf(const MFMessageInfo& info) const;
    // Where the entry represented by `rep` is: binary search over the order,
    // then the run of ties.
    std::optional<size_t> positionOfRepresentative(const MFMessageInfo* rep) const;
    // Where a record would go once entry `without` is taken out.
    size_t insertionIndexWithout(const MFMessageInfo& info, size_t without) const;
    // Moves entry `from` to where its (new) representative sorts.
    size_t resortEntry(size_t from);
    void forgetEntry(const Entry& e);

    // A map of messageIDHash to representative. Most sets (a conversation)
    // hold a few entries: those are kept in a short list inside the set,
    // searched in turn, so that such a set allocates nothing for it; a hash
    // table only takes over past that.
    class RepresentativeIndex {
    public:
        const MFMessageInfoRef* find(int64_t hash) const;
        void set(int64_t hash, MFMessageInfoRef rep);
        // The representative of `hash`, made (none) when absent; valid
        // until the index next changes.
        MFMessageInfoRef& slot(int64_t hash);
        void prefetch(int64_t hash) const {
            if (hashed_) table_.prefetch(hash);
        }
        void erase(int64_t hash);
        void reserve(size_t count);
        void clear();

    private:
        static constexpr size_t kListed = 4;
        void moveToTable();
        bool hashed_ = false;
        size_t listed_ = 0; // the first entries of list_ in use
        std::array<std::pair<int64_t, MFMessageInfoRef>, kListed> list_;
        MFFlatMap<MFMessageInfoRef> table_;
    };

    MFMessageInfoComparator comparator_;
    bool standardOrder_ = false;
    MFMessageInfoComparator preference_;
    std::vector<Entry> entries_;
    // messageIDHash -> the record representing its entry (positions move
    // on every insert, so they are found by search instead).
    RepresentativeIndex byHash_;
};

// Summary bits of a conversation or a list of records.
enum MFMessageCollectionState : uint32_t {
    kMFCollectionHasUnread = 1,
    kMFCollectionHasFlagged = 2,
    kMFCollectionHasAttachments = 8,
    kMFCollectionHasVIP = 16,
};

class MFMessageCollectionInfo {
public:
    MFMessageCollectionInfo(int64_t hash, MFMessageInfoComparator comparator);
    void setDuplicatePreferenceComparator(MFMessageInfoComparator comparator) {
        set_.setDuplicatePreferenceComparator(std::move(comparator));
    }

    int64_t messageCollectionHash() const { return hash_; }
    size_t messagesCount() const { return set_.count(); }
    size_t messageCountWithDuplicates() const { return set_.allMessageInfos().size(); }
    bool isEmpty() const { return set_.count() == 0; }
    MFMessageInfoRef firstMessage() const { return set_.messageInfoAtIndex(0); }
    const MFMessageInfo* peekFirstMessage() const { return set_.peekMessageInfoAtIndex(0); }
    MFMessageInfoRef visibleMessageInfo() const { return firstMessage(); }

    MFMessageInfoRef messageInfoAtIndex(size_t index) const { return set_.messageInfoAtIndex(index); }
    uint64_t indexOfMessageInfo(const MFMessageInfo& info) const { return set_.indexOfMessageInfo(info); }
    size_t indexWhereMessageInfoWouldBeInserted(const MFMessageInfo& info) const {
        return set_.indexWhereMessageInfoWouldBeInserted(info);
    }
    // This conversation's record for the same message, if any.
    MFMessageInfoRef messageInfoEquivalentToMessageInfo(const MFMessageInfo& info) const;

    uint64_t addMessageInfo(const MFMessageInfoRef& info) { return set_.addMessageInfo(info); }
    // The position it had; kMFNotFound when absent.
    uint64_t removeMessageInfo(const MFMessageInfo& info);

    std::vector<MFMessageInfoRef> uniqueMessageInfos() const { return set_.uniqueMessageInfos(); }
    std::vector<MFMessageInfoRef> allMessageInfos() const { return set_.allMessageInfos(); }
    std::vector<MFMessageInfoRef> duplicatesOfMessageInfo(const MFMessageInfo& info) const {
        return set_.duplicatesOfMessageInfo(info);
    }
    void mergeWithCollection(const MFMessageCollectionInfo& other);

    uint32_t state() const { return stateForMessages(set_.allMessageInfos()); }
    static uint32_t stateForMessages(const std::vector<MFMessageInfoRef>& infos);

private:
    int64_t hash_;
    MFMessageInfoOrderedSet set_;
};

} // namespace tessel::mail
