#include "platform/mailengine/mf_message_info_set.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace tessel::mail {

namespace {
using PlainComparator = int (*)(const MFMessageInfo&, const MFMessageInfo&);

// The standard order as one number and a tie-break, smaller first: newer
// received, then larger library ID, then smaller mailbox. Sorting and
// merging a batch by these reads each record once instead of at every
// comparison.
struct StandardKey {
    uint64_t major;
    uint32_t minor;
    static StandardKey of(const MFMessageInfo& info) {
        return {(uint64_t{~info.dateReceivedInterval()} << 32) | uint32_t{~info.uid()}, info.mailboxID()};
    }
    int compare(const StandardKey& o) const {
        if (major != o.major) return major < o.major ? -1 : 1;
        if (minor != o.minor) return minor < o.minor ? -1 : 1;
        return 0;
    }
};
} // namespace

MFMessageInfoOrderedSet::MFMessageInfoOrderedSet(MFMessageInfoComparator comparator)
    : comparator_(comparator ? std::move(comparator) : MFMessageInfoComparator(MessageInfoComparator)) {
    auto* plain = comparator_.target<PlainComparator>();
    standardOrder_ = plain && *plain == &MessageInfoComparator;
}

void MFMessageInfoOrderedSet::setDuplicatePreferenceComparator(MFMessageInfoComparator comparator) {
    preference_ = std::move(comparator);
}

const MFMessageInfoRef* MFMessageInfoOrderedSet::RepresentativeIndex::find(int64_t hash) const {
    if (hashed_) {
        return table_.find(hash);
    }
    for (size_t i = 0; i < listed_; ++i)
        if (list_[i].first == hash) return &list_[i].second;
    return nullptr;
}

void MFMessageInfoOrderedSet::RepresentativeIndex::set(int64_t hash, MFMessageInfoRef rep) {
    slot(hash) = std::move(rep);
}

MFMessageInfoRef& MFMessageInfoOrderedSet::RepresentativeIndex::slot(int64_t hash) {
    if (!hashed_) {
        for (size_t i = 0; i < listed_; ++i)
            if (list_[i].first == hash) return list_[i].second;
        if (listed_ < kListed) {
            list_[listed_] = {hash, nullptr};
            return list_[listed_++].second;
        }
        moveToTable();
    }
    return table_[hash];
}

void MFMessageInfoOrderedSet::RepresentativeIndex::erase(int64_t hash) {
    if (hashed_) {
        table_.erase(hash);
        return;
    }
    for (size_t i = 0; i < listed_; ++i) {
        if (list_[i].first != hash) continue;
        for (size_t j = i + 1; j < listed_; ++j) list_[j - 1] = std::move(list_[j]);
        list_[--listed_] = {};
        return;
    }
}

void MFMessageInfoOrderedSet::RepresentativeIndex::reserve(size_t count) {
    if (count <= kListed) return;
    moveToTable();
    table_.reserve(count);
}

void MFMessageInfoOrderedSet::RepresentativeIndex::moveToTable() {
    if (hashed_) return;
    hashed_ = true;
    for (size_t i = 0; i < listed_; ++i) {
        table_[list_[i].first] = std::move(list_[i].second);
        list_[i] = {};
    }
    listed_ = 0;
}

void MFMessageInfoOrderedSet::RepresentativeIndex::clear() {
    hashed_ = false;
    for (size_t i = 0; i < listed_; ++i) list_[i] = {};
    listed_ = 0;
    table_.clear();
}

int64_t MFMessageInfoOrderedSet::groupKey(const MFMessageInfo& info) const { return info.messageIDHash(); }

bool MFMessageInfoOrderedSet::Entry::holds(const MFMessageInfo& info) const {
    if (rep->isEqual(info)) return true;
    return std::any_of(others.begin(), others.end(), [&](const auto& c) { return c->isEqual(info); });
}

std::vector<MFMessageInfoRef> MFMessageInfoOrderedSet::Entry::all() const {
    std::vector<MFMessageInfoRef> out;
    out.reserve(1 + others.size());
    out.push_back(rep);
    out.insert(out.end(), others.begin(), others.end());
    return out;
}

void MFMessageInfoOrderedSet::forgetEntry(const Entry& e) {
    if (!e.rep) return;
    if (auto h = groupKey(*e.rep)) {
        auto* listed = byHash_.find(h);
        if (listed && *listed == e.rep) byHash_.erase(h);
    }
}

std::optional<size_t> MFMessageInfoOrderedSet::positionOfRepresentative(const MFMessageInfo* rep) const {
    if (!rep) return std::nullopt;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), *rep,
                               [&](const Entry& e, const MFMessageInfo& v) { return compare(*e.rep, v) < 0; });
    for (; it != entries_.end() && compare(*it->rep, *rep) == 0; ++it)
        if (it->rep.get() == rep) return static_cast<size_t>(it - entries_.begin());
    // A record replaced in place may sort elsewhere than where it stands.
    for (size_t j = 0; j < entries_.size(); ++j)
        if (entries_[j].rep.get() == rep) return j;
    return std::nullopt;
}

std::optional<size_t> MFMessageInfoOrderedSet::entryIndexOf(const MFMessageInfo& info) const {
    if (auto h = groupKey(info)) {
        auto* listed = byHash_.find(h);
        if (!listed) return std::nullopt;
        auto pos = positionOfRepresentative(listed->get());
        if (pos && entries_[*pos].holds(info)) return pos;
        return std::nullopt;
    }
    // Records without a hash are their own entries: search by order.
    size_t i = indexWhereMessageInfoWouldBeInserted(info);
    for (size_t j = i; j-- > 0;) {
        if (compare(*entries_[j].rep, info) != 0) break;
        if (entries_[j].holds(info)) return j;
    }
    for (size_t j = i; j < entries_.size(); ++j) {
        if (entries_[j].holds(info)) return j;
        if (compare(*entries_[j].rep, info) != 0) break;
    }
    return std::nullopt;
}

size_t MFMessageInfoOrderedSet::indexWhereMessageInfoWouldBeInserted(const MFMessageInfo& info) const {
    // After every entry that does not sort after it, so ties keep insertion order.
    auto it = std::upper_bound(entries_.begin(), entries_.end(), info,
                               [&](const MFMessageInfo& v, const Entry& e) { return compare(v, *e.rep) < 0; });
    return static_cast<size_t>(it - entries_.begin());
}

size_t MFMessageInfoOrderedSet::insertionIndexWithout(const MFMessageInfo& info, size_t without) const {
    auto after = [&](const MFMessageInfo& v, const Entry& e) { return compare(v, *e.rep) < 0; };
    auto b = entries_.begin();
    auto hole = b + static_cast<long>(without);
    auto p = std::upper_bound(b, hole, info, after);
    if (p != hole) return static_cast<size_t>(p - b);
    p = std::upper_bound(hole + 1, entries_.end(), info, after);
    return static_cast<size_t>(p - b) - 1;
}

size_t MFMessageInfoOrderedSet::resortEntry(size_t from) {
    size_t to = insertionIndexWithout(*entries_[from].rep, from);
    auto b = entries_.begin();
    if (to < from)
        std::rotate(b + static_cast<long>(to), b + static_cast<long>(from), b + static_cast<long>(from) + 1);
    else if (to > from)
        std::rotate(b + static_cast<long>(from), b + static_cast<long>(from) + 1, b + static_cast<long>(to) + 1);
    return to;
}

MFMessageInfoRef MFMessageInfoOrderedSet::messageInfoAtIndex(size_t index) const {
    return index < entries_.size() ? entries_[index].rep : nullptr;
}

uint64_t MFMessageInfoOrderedSet::indexOfMessageInfo(const MFMessageInfo& info) const {
    auto i = entryIndexOf(info);
    return i ? *i : kMFNotFound;
}

namespace {
// `info` becomes the representative of `e`; the former one is the first of
// the other copies.
template <class E>
void putInFront(E& e, MFMessageInfoRef info) {
    e.others.insert(e.others.begin(), std::move(e.rep));
    e.rep = std::move(info);
}

// A record of the batch for a place of its own: moved out of a batch that is
// given away, copied from one that is not.
template <class Ref>
MFMessageInfoRef takeRecord(Ref& info) {
    if constexpr (std::is_const_v<Ref>) {
        return info;
    } else {
        return std::move(info);
    }
}
} // namespace

uint64_t MFMessageInfoOrderedSet::addMessageInfo(const MFMessageInfoRef& info) {
    if (!info) return kMFNotFound;
    auto h = groupKey(*info);
    if (h) {
        if (auto* listed = byHash_.find(h)) {
            if (auto pos = positionOfRepresentative(listed->get())) {
                Entry& e = entries_[*pos];
                if (e.holds(*info)) return kMFNotFound;
                if (preference_ && preference_(*info, *e.rep) < 0) {
                    // The new copy represents the entry now, and may sort elsewhere.
                    putInFront(e, info);
                    byHash_.set(h, info);
                    resortEntry(*pos);
                } else {
                    e.others.push_back(info);
                }
                return kMFNotFound;
            }
            byHash_.erase(h);
        }
    } else if (entryIndexOf(*info)) {
        return kMFNotFound;
    }
    size_t at = indexWhereMessageInfoWouldBeInserted(*info);
    // A conversation that grows past one message most often grows further:
    // room for four at the second spares the moves of growing by doubling.
    if (entries_.size() == 1 && entries_.capacity() == 1) entries_.reserve(4);
    entries_.insert(entries_.begin() + static_cast<long>(at), Entry{info, {}});
    if (h) byHash_.set(h, info);
    return at;
}

size_t MFMessageInfoOrderedSet::addMessageInfos(const std::vector<MFMessageInfoRef>& infos) { return addBatch(infos); }

size_t MFMessageInfoOrderedSet::addMessageInfos(std::vector<MFMessageInfoRef>&& infos) { return addBatch(infos); }

template <class Infos>
size_t MFMessageInfoOrderedSet::addBatch(Infos& infos) {
    // Positions in the batch are held in 32 bits below (a smaller table to
    // probe); a larger batch goes in one record at a time.
    if (infos.size() >= std::numeric_limits<uint32_t>::max()) {
        size_t made = 0;
        for (const auto& info : infos)
            if (addMessageInfo(info) != kMFNotFound) ++made;
        return made;
    }
    // Entries this batch makes or moves, each with the step of its last
    // placement: in turn, an entry placed later goes after its ties.
    struct Placed {
        Entry entry;
        size_t step;
        std::optional<size_t> from; // the position of an existing entry that moves
    };
    std::vector<Placed> placed;
    MFFlatMap<uint32_t> placedByHash;
    std::vector<size_t> unhashed; // placed entries of records without a hash
    size_t made = 0;
    placed.reserve(infos.size());
    placedByHash.reserve(infos.size());
    byHash_.reserve(entries_.size() + infos.size());

    // Each record is taken (takeRecord) at most once, as its last use. The
    // two tables are probed at random: the slots of a record a few steps on
    // are asked for ahead.
    constexpr size_t kLookAhead = 8;
    for (size_t step = 0; step < infos.size(); ++step) {
        if (step + kLookAhead < infos.size()) {
            if (const auto& ahead = infos[step + kLookAhead]) {
                if (auto h = groupKey(*ahead)) {
                    placedByHash.prefetch(h);
                    byHash_.prefetch(h);
                }
            }
        }
        auto& info = infos[step];
        if (!info) continue;
        auto h = groupKey(*info);
        if (!h) {
            if (entryIndexOf(*info)) continue;
            unhashed.push_back(placed.size());
            placed.push_back({Entry{takeRecord(info), {}}, step, std::nullopt});
            continue;
        }
        auto joinPlaced = [&](size_t k) {
            Entry& e = placed[k].entry;
            if (e.holds(*info)) return;
            if (preference_ && preference_(*info, *e.rep) < 0) {
                placed[k].step = step;
                byHash_.set(h, info);
                putInFront(e, takeRecord(info));
            } else {
                e.others.push_back(takeRecord(info));
            }
        };
        if (auto* p = placedByHash.find(h)) {
            joinPlaced(*p);
            continue;
        }
        // A placed entry is listed at once, in the slot just looked up: the
        // hashes of this batch are found in placedByHash first, so no look-up
        // below sees it before the merge; an entry it replaces is forgotten
        // there only while still listed.
        MFMessageInfoRef& listed = byHash_.slot(h);
        std::optional<size_t> pos = listed ? positionOfRepresentative(listed.get()) : std::nullopt;
        if (!pos) {
            placedByHash[h] = static_cast<uint32_t>(placed.size());
            listed = info;
            placed.push_back({Entry{takeRecord(info), {}}, step, std::nullopt});
            ++made;
            continue;
        }
        Entry& e = entries_[*pos];
        if (e.holds(*info)) continue;
        if (preference_ && preference_(*info, *e.rep) < 0) {
            // It moves: the existing entry stays put (and the order intact)
            // until the merge; its copies go on here.
            placedByHash[h] = static_cast<uint32_t>(placed.size());
            placed.push_back({e, step, *pos});
            listed = info;
            putInFront(placed.back().entry, takeRecord(info));
        } else {
            e.others.push_back(takeRecord(info));
        }
    }
    if (placed.empty()) return 0;

    // The placed entries in order, each by its representative (sorting the
    // records themselves instead of reaching them through the entries).
    struct Key {
        const MFMessageInfo* rep;
        size_t step;
        size_t k;         // index into `placed`
        StandardKey sort; // with the standard order
    };
    std::vector<Key> order;
    order.reserve(placed.size());
    for (size_t k = 0; k < placed.size(); ++k) {
        const MFMessageInfo* rep = placed[k].entry.rep.get();
        order.push_back({rep, placed[k].step, k, standardOrder_ ? StandardKey::of(*rep) : StandardKey{}});
    }
    if (standardOrder_) {
        std::sort(order.begin(), order.end(), [](const Key& a, const Key& b) {
            int c = a.sort.compare(b.sort);
            return c != 0 ? c < 0 : a.step < b.step;
        });
    } else {
        std::sort(order.begin(), order.end(), [&](const Key& a, const Key& b) {
            int c = compare(*a.rep, *b.rep);
            return c != 0 ? c < 0 : a.step < b.step;
        });
    }

    // A record without a hash held by an entry placed before it among its
    // ties is already there.
    std::vector<bool> drop(placed.size(), false);
    if (!unhashed.empty()) {
        std::vector<size_t> rank(placed.size());
        for (size_t r = 0; r < order.size(); ++r) rank[order[r].k] = r;
        for (size_t k : unhashed) {
            const auto& rep = *placed[k].entry.rep;
            for (size_t r = rank[k]; r-- > 0;) {
                const Placed& other = placed[order[r].k];
                if (compare(*other.entry.rep, rep) != 0) break;
                if (!drop[order[r].k] && other.step < placed[k].step && other.entry.holds(rep)) {
                    drop[k] = true;
                    break;
                }
            }
            if (!drop[k]) ++made;
        }
    }

    // Take out the entries that move, then merge; on ties the entries already
    // here come first.
    std::vector<bool> moving(entries_.size(), false);
    for (const auto& p : placed)
        if (p.from) moving[*p.from] = true;
    std::vector<Entry> merged;
    merged.reserve(entries_.size() + placed.size());
    auto place = [&](size_t k) { merged.push_back(std::move(placed[k].entry)); };
    // The existing records are read in order but lie anywhere in memory:
    // asking for those a few entries ahead keeps the merge from waiting on
    // each in turn.
    constexpr size_t kReadAhead = 8;
    size_t r = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (i + kReadAhead < entries_.size()) __builtin_prefetch(entries_[i + kReadAhead].rep.get());
        if (moving[i]) {
            forgetEntry(entries_[i]);
            continue;
        }
        const MFMessageInfo& here = *entries_[i].rep;
        const StandardKey hereKey = standardOrder_ ? StandardKey::of(here) : StandardKey{};
        for (; r < order.size(); ++r) {
            if (drop[order[r].k]) continue;
            if ((standardOrder_ ? order[r].sort.compare(hereKey) : compare(*order[r].rep, here)) >= 0) break;
            place(order[r].k);
        }
        merged.push_back(std::move(entries_[i]));
    }
    for (; r < order.size(); ++r)
        if (!drop[order[r].k]) place(order[r].k);
    entries_ = std::move(merged);
    return made;
}

bool MFMessageInfoOrderedSet::removeMessageInfo(const MFMessageInfo& info) {
    auto i = entryIndexOf(info);
    if (!i) return false;
    Entry& e = entries_[*i];
    if (!e.rep->isEqual(info)) {
        auto pos = std::find_if(e.others.begin(), e.others.end(), [&](const auto& c) { return c->isEqual(info); });
        e.others.erase(pos);
        return true;
    }
    forgetEntry(e);
    if (e.others.empty()) {
        entries_.erase(entries_.begin() + static_cast<long>(*i));
        return true;
    }
    // The preferred remaining copy takes over, at its own position.
    if (preference_)
        std::stable_sort(e.others.begin(), e.others.end(), [&](const auto& a, const auto& b) { return preference_(*a, *b) < 0; });
    e.rep = std::move(e.others.front());
    e.others.erase(e.others.begin());
    if (auto h = groupKey(*e.rep)) byHash_.set(h, e.rep);
    resortEntry(*i);
    return true;
}

void MFMessageInfoOrderedSet::removeMessageInfoAtIndex(size_t index) {
    if (index >= entries_.size()) return;
    forgetEntry(entries_[index]);
    entries_.erase(entries_.begin() + static_cast<long>(index));
}

void MFMessageInfoOrderedSet::removeMessageInfosAtIndexes(const std::set<size_t>& indexes) {
    auto next = indexes.begin();
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (next != indexes.end() && *next == i) {
            forgetEntry(entries_[i]);
            ++next;
            continue;
        }
        if (kept != i) entries_[kept] = std::move(entries_[i]);
        ++kept;
    }
    entries_.resize(kept);
}

void MFMessageInfoOrderedSet::removeAllMessageInfos() {
    entries_.clear();
    byHash_.clear();
}

void MFMessageInfoOrderedSet::replaceMessageInfoWithReplacementInPlace(const MFMessageInfo& old,
                                                                       const MFMessageInfoRef& replacement, bool inPlace) {
    if (!replacement) return;
    auto i = entryIndexOf(old);
    if (!i) return;
    if (inPlace) {
        Entry& e = entries_[*i];
        bool representative = e.rep->isEqual(old);
        if (representative) {
            forgetEntry(e);
            e.rep = replacement;
        }
        for (auto& c : e.others)
            if (c->isEqual(old)) c = replacement;
        if (representative)
            if (auto h = groupKey(*e.rep)) byHash_.set(h, e.rep);
        return;
    }
    removeMessageInfo(old);
    addMessageInfo(replacement);
}

std::vector<MFMessageInfoRef> MFMessageInfoOrderedSet::uniqueMessageInfos() const {
    std::vector<MFMessageInfoRef> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.rep);
    return out;
}

std::vector<MFMessageInfoRef> MFMessageInfoOrderedSet::allMessageInfos() const {
    std::vector<MFMessageInfoRef> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) {
        out.push_back(e.rep);
        out.insert(out.end(), e.others.begin(), e.others.end());
    }
    return out;
}

void MFMessageInfoOrderedSet::enumerateUniqueMessageInfosWithOptionsUsingBlock(
    bool reverse, const std::function<void(const MFMessageInfoRef&, size_t, bool&)>& block) const {
    bool stop = false;
    size_t n = entries_.size();
    for (size_t k = 0; k < n && !stop; ++k) {
        size_t i = reverse ? n - 1 - k : k;
        block(entries_[i].rep, i, stop);
    }
}

std::vector<MFMessageInfoRef> MFMessageInfoOrderedSet::duplicatesOfMessageInfo(const MFMessageInfo& info) const {
    auto all = allDuplicatesOfMessageInfo(info);
    std::erase_if(all, [&](const auto& c) { return c->isEqual(info); });
    return all;
}

std::vector<MFMessageInfoRef> MFMessageInfoOrderedSet::allDuplicatesOfMessageInfo(const MFMessageInfo& info) const {
    std::optional<size_t> i;
    if (auto h = groupKey(info)) {
        if (auto* listed = byHash_.find(h)) i = positionOfRepresentative(listed->get());
    } else {
        i = entryIndexOf(info);
    }
    if (!i) return {};
    return entries_[*i].all();
}

// ---------------------------------------------------------------------------

MFMessageCollectionInfo::MFMessageCollectionInfo(int64_t hash, MFMessageInfoComparator comparator)
    : hash_(hash), set_(std::move(comparator)) {}

MFMessageInfoRef MFMessageCollectionInfo::messageInfoEquivalentToMessageInfo(const MFMessageInfo& info) const {
    for (const auto& c : set_.allMessageInfos())
        if (c->isEqual(info) || (info.messageIDHash() && c->messageIDHash() == info.messageIDHash())) return c;
    return nullptr;
}

uint64_t MFMessageCollectionInfo::removeMessageInfo(const MFMessageInfo& info) {
    auto index = set_.indexOfMessageInfo(info);
    if (index == kMFNotFound) return kMFNotFound;
    set_.removeMessageInfo(info);
    return index;
}

void MFMessageCollectionInfo::mergeWithCollection(const MFMessageCollectionInfo& other) {
    if (&other == this) return;
    for (const auto& c : other.allMessageInfos()) set_.addMessageInfo(c);
}

uint32_t MFMessageCollectionInfo::stateForMessages(const std::vector<MFMessageInfoRef>& infos) {
    uint32_t s = 0;
    for (const auto& i : infos) {
        if (!i) continue;
        if (!i->read()) s |= kMFCollectionHasUnread;
        if (i->flagged()) s |= kMFCollectionHasFlagged;
        if (i->isKnownToHaveAttachments()) s |= kMFCollectionHasAttachments;
        if (i->isVIP()) s |= kMFCollectionHasVIP;
    }
    return s;
}

} // namespace tessel::mail
