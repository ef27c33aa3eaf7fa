#include "platform/mailengine/mf_message_info_set.h"

#include <algorithm>

namespace tessel::mail {

MFMessageInfoOrderedSet::MFMessageInfoOrderedSet(MFMessageInfoComparator comparator)
    : comparator_(comparator ? std::move(comparator) : MFMessageInfoComparator(MessageInfoComparator)) {}

void MFMessageInfoOrderedSet::setDuplicatePreferenceComparator(MFMessageInfoComparator comparator) {
    preference_ = std::move(comparator);
}

int64_t MFMessageInfoOrderedSet::groupKey(const MFMessageInfo& info) const { return info.messageIDHash(); }

void MFMessageInfoOrderedSet::reindex() {
    byHash_.clear();
    for (size_t i = 0; i < entries_.size(); ++i)
        if (auto h = groupKey(*entries_[i].copies.front())) byHash_[h] = i;
}

std::optional<size_t> MFMessageInfoOrderedSet::entryIndexOf(const MFMessageInfo& info) const {
    auto holds = [&](const Entry& e) {
        return std::any_of(e.copies.begin(), e.copies.end(), [&](const auto& c) { return c->isEqual(info); });
    };
    if (auto h = groupKey(info)) {
        auto it = byHash_.find(h);
        if (it != byHash_.end() && holds(entries_[it->second])) return it->second;
        return std::nullopt;
    }
    // Records without a hash are their own entries: search by order.
    size_t i = indexWhereMessageInfoWouldBeInserted(info);
    for (size_t j = i; j-- > 0;) {
        if (comparator_(*entries_[j].copies.front(), info) != 0) break;
        if (holds(entries_[j])) return j;
    }
    for (size_t j = i; j < entries_.size(); ++j) {
        if (holds(entries_[j])) return j;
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

MFMessageInfoRef MFMessageInfoOrderedSet::messageInfoAtIndex(size_t index) const {
    return index < entries_.size() ? entries_[index].copies.front() : nullptr;
}

uint64_t MFMessageInfoOrderedSet::indexOfMessageInfo(const MFMessageInfo& info) const {
    auto i = entryIndexOf(info);
    return i ? *i : kMFNotFound;
}

uint64_t MFMessageInfoOrderedSet::addMessageInfo(const MFMessageInfoRef& info) {
    if (!info) return kMFNotFound;
    if (auto h = groupKey(*info)) {
        auto it = byHash_.find(h);
        if (it != byHash_.end()) {
            size_t index = it->second;
            Entry& e = entries_[index];
            if (std::any_of(e.copies.begin(), e.copies.end(), [&](const auto& c) { return c->isEqual(*info); }))
                return kMFNotFound;
            if (preference_ && preference_(*info, *e.copies.front()) < 0) {
                // The new copy represents the entry now, and may sort elsewhere.
                Entry moved = std::move(e);
                moved.copies.insert(moved.copies.begin(), info);
                entries_.erase(entries_.begin() + static_cast<long>(index));
                size_t at = indexWhereMessageInfoWouldBeInserted(*info);
                entries_.insert(entries_.begin() + static_cast<long>(at), std::move(moved));
                reindex();
            } else {
                e.copies.push_back(info);
            }
            return kMFNotFound;
        }
    } else if (entryIndexOf(*info)) {
        return kMFNotFound;
    }
    size_t at = indexWhereMessageInfoWouldBeInserted(*info);
    entries_.insert(entries_.begin() + static_cast<long>(at), Entry{{info}});
    reindex();
    return at;
}

bool MFMessageInfoOrderedSet::removeMessageInfo(const MFMessageInfo& info) {
    auto i = entryIndexOf(info);
    if (!i) return false;
    Entry& e = entries_[*i];
    auto pos = std::find_if(e.copies.begin(), e.copies.end(), [&](const auto& c) { return c->isEqual(info); });
    bool wasRepresentative = pos == e.copies.begin();
    e.copies.erase(pos);
    if (e.copies.empty()) {
        entries_.erase(entries_.begin() + static_cast<long>(*i));
    } else if (wasRepresentative) {
        // The preferred remaining copy takes over, at its own position.
        Entry moved = std::move(e);
        if (preference_)
            std::stable_sort(moved.copies.begin(), moved.copies.end(),
                             [&](const auto& a, const auto& b) { return preference_(*a, *b) < 0; });
        entries_.erase(entries_.begin() + static_cast<long>(*i));
        size_t at = indexWhereMessageInfoWouldBeInserted(*moved.copies.front());
        entries_.insert(entries_.begin() + static_cast<long>(at), std::move(moved));
    }
    reindex();
    return true;
}

void MFMessageInfoOrderedSet::removeMessageInfoAtIndex(size_t index) {
    if (index >= entries_.size()) return;
    entries_.erase(entries_.begin() + static_cast<long>(index));
    reindex();
}

void MFMessageInfoOrderedSet::removeMessageInfosAtIndexes(const std::set<size_t>& indexes) {
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
        if (*it < entries_.size()) entries_.erase(entries_.begin() + static_cast<long>(*it));
    reindex();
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
        for (auto& c : entries_[*i].copies)
            if (c->isEqual(old)) c = replacement;
        reindex();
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
    auto h = groupKey(info);
    auto i = h ? (byHash_.count(h) ? std::optional<size_t>(byHash_.at(h)) : std::nullopt) : entryIndexOf(info);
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
