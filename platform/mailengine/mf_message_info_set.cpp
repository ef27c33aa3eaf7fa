#include "platform/mailengine/mf_message_info_set.h"

#include <algorithm>

namespace tessel::mail {

MFMessageInfoOrderedSet::MFMessageInfoOrderedSet(MFMessageInfoComparator comparator)
    : comparator_(comparator ? std::move(comparator) : MFMessageInfoComparator(MessageInfoComparator)) {}

void MFMessageInfoOrderedSet::setDuplicatePreferenceComparator(MFMessageInfoComparator comparator) {
    preference_ = std::move(comparator);
}

int64_t MFMessageInfoOrderedSet::groupKey(const MFMessageInfo& info) const { return info.messageIDHash(); }

namespace {
bool holdsCopy(const std::vector<MFMessageInfoRef>& copies, const MFMessageInfo& info) {
    return std::any_of(copies.begin(), copies.end(), [&](const auto& c) { return c->isEqual(info); });
}
} // namespace

void MFMessageInfoOrderedSet::forgetEntry(const Entry& e) {
    if (e.copies.empty()) return;
    const auto& rep = e.copies.front();
    if (auto h = groupKey(*rep)) {
        auto it = byHash_.find(h);
        if (it != byHash_.end() && it->second == rep) byHash_.erase(it);
    }
}

std::optional<size_t> MFMessageInfoOrderedSet::positionOfRepresentative(const MFMessageInfo* rep) const {
    if (!rep) return std::nullopt;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), *rep, [&](const Entry& e, const MFMessageInfo& v) {
        return comparator_(*e.copies.front(), v) < 0;
    });
    for (; it != entries_.end() && comparator_(*it->copies.front(), *rep) == 0; ++it)
        if (it->copies.front().get() == rep) return static_cast<size_t>(it - entries_.begin());
    // A record replaced in place may sort elsewhere than where it stands.
    for (size_t j = 0; j < entries_.size(); ++j)
        if (entries_[j].copies.front().get() == rep) return j;
    return std::nullopt;
}

std::optional<size_t> MFMessageInfoOrderedSet::entryIndexOf(const MFMessageInfo& info) const {
    if (auto h = groupKey(info)) {
        auto it = byHash_.find(h);
        if (it == byHash_.end()) return std::nullopt;
        auto pos = positionOfRepresentative(it->second.get());
        if (pos && holdsCopy(entries_[*pos].copies, info)) return pos;
        return std::nullopt;
    }
    // Records without a hash are their own entries: search by order.
    size_t i = indexWhereMessageInfoWouldBeInserted(info);
    for (size_t j = i; j-- > 0;) {
        if (comparator_(*entries_[j].copies.front(), info) != 0) break;
        if (holdsCopy(entries_[j].copies, info)) return j;
    }
    for (size_t j = i; j < entries_.size(); ++j) {
        if (holdsCopy(entries_[j].copies, info)) return j;
        if (comparator_(*entries_[j].copies.front(), info) != 0) break;
    }
    return std::nullopt;
}

size_t MFMessageInfoOrderedSet::indexWhereMessageInfoWouldBeInserted(const MFMessageInfo& info) const {
    // After every entry that does not sort after it, so ties keep insertion order.
    auto it = std::upper_bound(entries_.begin(), entries_.end(), info, [&](const MFMessageInfo& v, const Entry& e) {
        return comparator_(v, *e.copies.front()) < 0;
    });
    return static_cast<size_t>(it - entries_.begin());
}

size_t MFMessageInfoOrderedSet::insertionIndexWithout(const MFMessageInfo& info, size_t without) const {
    auto after = [&](const MFMessageInfo& v, const Entry& e) { return comparator_(v, *e.copies.front()) < 0; };
    auto b = entries_.begin();
    auto hole = b + static_cast<long>(without);
    auto p = std::upper_bound(b, hole, info, after);
    if (p != hole) return static_cast<size_t>(p - b);
    p = std::upper_bound(hole + 1, entries_.end(), info, after);
    return static_cast<size_t>(p - b) - 1;
}

size_t MFMessageInfoOrderedSet::resortEntry(size_t from) {
    size_t to = insertionIndexWithout(*entries_[from].copies.front(), from);
    auto b = entries_.begin();
    if (to < from)
        std::rotate(b + static_cast<long>(to), b + static_cast<long>(from), b + static_cast<long>(from) + 1);
    else if (to > from)
        std::rotate(b + static_cast<long>(from), b + static_cast<long>(from) + 1, b + static_cast<long>(to) + 1);
    return to;
}

MFMessageInfoRef MFMessageInfoOrderedSet::messageInfoAtIndex(size_t index) const {
    return index < entries_.size() ? entries_[index].copies.front() : nullptr;
}

uint64_t MFMessageInfoOrderedSet::indexOfMessageInfo(const MFMessageInfo& info) const {
    auto i = entryIndexOf(info);
    return i ? *i : kMFNotFound;
}

uint64_t MFMessageInfoOrderedSet::addMessageInfo(const MFMessageInfoRef& info) {
    if (!info) return kMFNotFound;
    auto h = groupKey(*info);
    if (h) {
        auto it = byHash_.find(h);
        if (it != byHash_.end()) {
            if (auto pos = positionOfRepresentative(it->second.get())) {
                Entry& e = entries_[*pos];
                if (holdsCopy(e.copies, *info)) return kMFNotFound;
                if (preference_ && preference_(*info, *e.copies.front()) < 0) {
                    // The new copy represents the entry now, and may sort elsewhere.
                    e.copies.insert(e.copies.begin(), info);
                    it->second = info;
                    resortEntry(*pos);
                } else {
                    e.copies.push_back(info);
                }
                return kMFNotFound;
            }
            byHash_.erase(it);
        }
    } else if (entryIndexOf(*info)) {
        return kMFNotFound;
    }
    size_t at = indexWhereMessageInfoWouldBeInserted(*info);
    entries_.insert(entries_.begin() + static_cast<long>(at), Entry{{info}});
    if (h) byHash_[h] = info;
    return at;
}

size_t MFMessageInfoOrderedSet::addMessageInfos(const std::vector<MFMessageInfoRef>& infos) {
    // Entries this batch makes or moves, each with the step of its last
    // placement: in turn, an entry placed later goes after its ties.
    struct Placed {
        Entry entry;
        size_t step;
        std::optional<size_t> from; // the position of an existing entry that moves
    };
    std::vector<Placed> placed;
    std::unordered_map<int64_t, size_t> placedByHash;
    std::vector<size_t> unhashed; // placed entries of records without a hash
    size_t made = 0;
    placed.reserve(infos.size());
    placedByHash.reserve(infos.size());
    byHash_.reserve(byHash_.size() + infos.size());

    for (size_t step = 0; step < infos.size(); ++step) {
        const auto& info = infos[step];
        if (!info) continue;
        auto h = groupKey(*info);
        if (!h) {
            if (entryIndexOf(*info)) continue;
            unhashed.push_back(placed.size());
            placed.push_back({Entry{{info}}, step, std::nullopt});
            continue;
        }
        auto joinPlaced = [&](size_t k) {
            Entry& e = placed[k].entry;
            if (holdsCopy(e.copies, *info)) return;
            if (preference_ && preference_(*info, *e.copies.front()) < 0) {
                e.copies.insert(e.copies.begin(), info);
                placed[k].step = step;
            } else {
                e.copies.push_back(info);
            }
        };
        if (auto p = placedByHash.find(h); p != placedByHash.end()) {
            joinPlaced(p->second);
            continue;
        }
        auto it = byHash_.find(h);
        std::optional<size_t> pos = it != byHash_.end() ? positionOfRepresentative(it->second.get()) : std::nullopt;
        if (!pos) {
            placedByHash[h] = placed.size();
            placed.push_back({Entry{{info}}, step, std::nullopt});
            ++made;
            continue;
        }
        Entry& e = entries_[*pos];
        if (holdsCopy(e.copies, *info)) continue;
        if (preference_ && preference_(*info, *e.copies.front()) < 0) {
            // It moves: the existing entry stays put (and the order intact)
            // until the merge; its copies go on here.
            placedByHash[h] = placed.size();
            placed.push_back({e, step, *pos});
            placed.back().entry.copies.insert(placed.back().entry.copies.begin(), info);
        } else {
            e.copies.push_back(info);
        }
    }
    if (placed.empty()) return 0;

    std::vector<size_t> order(placed.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        int c = comparator_(*placed[a].entry.copies.front(), *placed[b].entry.copies.front());
        return c != 0 ? c < 0 : placed[a].step < placed[b].step;
    });

    // A record without a hash held by an entry placed before it among its
    // ties is already there.
    std::vector<bool> drop(placed.size(), false);
    if (!unhashed.empty()) {
        std::vector<size_t> rank(placed.size());
        for (size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
        for (size_t k : unhashed) {
            const auto& rep = *placed[k].entry.copies.front();
            for (size_t r = rank[k]; r-- > 0;) {
                const Placed& other = placed[order[r]];
                if (comparator_(*other.entry.copies.front(), rep) != 0) break;
                if (!drop[order[r]] && other.step < placed[k].step && holdsCopy(other.entry.copies, rep)) {
                    drop[k] = true;
                    break;
                }
            }
            if (!drop[k]) ++made;
        }
    }

    std::vector<std::pair<int64_t, MFMessageInfoRef>> representatives;
    representatives.reserve(placedByHash.size());
    for (const auto& [h, k] : placedByHash) representatives.emplace_back(h, placed[k].entry.copies.front());

    // Take out the entries that move, then merge; on ties the entries already
    // here come first.
    std::vector<bool> moving(entries_.size(), false);
    for (const auto& p : placed)
        if (p.from) moving[*p.from] = true;
    std::vector<Entry> merged;
    merged.reserve(entries_.size() + placed.size());
    size_t r = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (moving[i]) {
            forgetEntry(entries_[i]);
            continue;
        }
        const MFMessageInfo& here = *entries_[i].copies.front();
        for (; r < order.size(); ++r) {
            if (drop[order[r]]) continue;
            if (comparator_(*placed[order[r]].entry.copies.front(), here) >= 0) break;
            merged.push_back(std::move(placed[order[r]].entry));
        }
        merged.push_back(std::move(entries_[i]));
    }
    for (; r < order.size(); ++r)
        if (!drop[order[r]]) merged.push_back(std::move(placed[order[r]].entry));
    entries_ = std::move(merged);
    for (const auto& [h, rep] : representatives) byHash_[h] = rep;
    return made;
}

bool MFMessageInfoOrderedSet::removeMessageInfo(const MFMessageInfo& info) {
    auto i = entryIndexOf(info);
    if (!i) return false;
    Entry& e = entries_[*i];
    auto pos = std::find_if(e.copies.begin(), e.copies.end(), [&](const auto& c) { return c->isEqual(info); });
    bool wasRepresentative = pos == e.copies.begin();
    if (wasRepresentative) forgetEntry(e);
    e.copies.erase(pos);
    if (e.copies.empty()) {
        entries_.erase(entries_.begin() + static_cast<long>(*i));
    } else if (wasRepresentative) {
        // The preferred remaining copy takes over, at its own position.
        if (preference_)
            std::stable_sort(e.copies.begin(), e.copies.end(),
                             [&](const auto& a, const auto& b) { return preference_(*a, *b) < 0; });
        if (auto h = groupKey(*e.copies.front())) byHash_[h] = e.copies.front();
        resortEntry(*i);
    }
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
        bool representative = e.copies.front()->isEqual(old);
        if (representative) forgetEntry(e);
        for (auto& c : e.copies)
            if (c->isEqual(old)) c = replacement;
        if (representative)
            if (auto h = groupKey(*e.copies.front())) byHash_[h] = e.copies.front();
        return;
    }
    removeMessageInfo(old);
    addMessageInfo(replacement);
}

std::vector<MFMessageInfoRef> MFMessageInfoOrderedSet::uniqueMessageInfos() const {
    std::vector<MFMessageInfoRef> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.copies.front());
    return out;
}

std::vector<MFMessageInfoRef> MFMessageInfoOrderedSet::allMessageInfos() const {
    std::vector<MFMessageInfoRef> out;
    for (const auto& e : entries_) out.insert(out.end(), e.copies.begin(), e.copies.end());
    return out;
}

void MFMessageInfoOrderedSet::enumerateUniqueMessageInfosWithOptionsUsingBlock(
    bool reverse, const std::function<void(const MFMessageInfoRef&, size_t, bool&)>& block) const {
    bool stop = false;
    size_t n = entries_.size();
    for (size_t k = 0; k < n && !stop; ++k) {
        size_t i = reverse ? n - 1 - k : k;
        block(entries_[i].copies.front(), i, stop);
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
        auto it = byHash_.find(h);
        if (it != byHash_.end()) i = positionOfRepresentative(it->second.get());
    } else {
        i = entryIndexOf(info);
    }
    if (!i) return {};
    return entries_[*i].copies;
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
