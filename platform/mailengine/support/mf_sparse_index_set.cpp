/*
 * Keeps a set of 64-bit values as a map from the first to the last value of each run. Adding
 * merges the runs that the new range overlaps or touches, and removing cuts runs and puts back
 * what sticks out, so runs stay disjoint and never adjacent. Lookup and equality rely on that, and
 * count_ follows each change to the runs.
 */
#include "platform/mailengine/support/mf_sparse_index_set.h"

namespace tessel::mail {

namespace {
unsigned __int128 runSize(uint64_t first, uint64_t last) {
    // Widened before the 1 is added: the run 0..UINT64_MAX holds 2^64 values, which 64 bits cannot
    // express.
    return static_cast<unsigned __int128>(last - first) + 1;
}
} // namespace

MFSparseMutable64IndexSet::MFSparseMutable64IndexSet(std::initializer_list<uint64_t> values) {
    for (auto v : values) addIndex(v);
}

void MFSparseMutable64IndexSet::addIndex(uint64_t value) { addIndexesInRange(value, value); }

void MFSparseMutable64IndexSet::addIndexesInRange(uint64_t first, uint64_t last) {
    if (last < first) return;
    // Take in every run that overlaps or touches [first, last].
    auto it = runs_.upper_bound(first);
    if (it != runs_.begin()) {
        auto prev = std::prev(it);
        // prev starts at or before first; it touches when its end reaches first - 1.
        if (prev->second >= first || prev->second + 1 == first) it = prev;
    }
    // With runs 1..3 and 7..9, adding 4..6 takes in both and leaves 1..9, count_ going 6, 3, 0, 9.
    // The UINT64_MAX test keeps last + 1 from wrapping to 0.
    while (it != runs_.end() && (last == UINT64_MAX || it->first <= last + 1)) {
        if (it->first < first) first = it->first;
        if (it->second > last) last = it->second;
        count_ -= runSize(it->first, it->second);
        it = runs_.erase(it);
    }
    runs_.emplace(first, last);
    count_ += runSize(first, last);
}

void MFSparseMutable64IndexSet::addIndexes(const MFSparseMutable64IndexSet& other) {
    // Merging erases from runs_, which would pull the run out from under the loop if other were
    // this set.
    if (&other == this) return;
    for (const auto& [f, l] : other.runs_) addIndexesInRange(f, l);
}

void MFSparseMutable64IndexSet::removeIndex(uint64_t value) { removeIndexesInRange(value, value); }

void MFSparseMutable64IndexSet::removeIndexesInRange(uint64_t first, uint64_t last) {
    if (last < first || runs_.empty()) return;
    auto it = runs_.upper_bound(first);
    if (it != runs_.begin() && std::prev(it)->second >= first) it = std::prev(it);
    while (it != runs_.end() && it->first <= last) {
        uint64_t f = it->first, l = it->second;
        count_ -= runSize(f, l);
        it = runs_.erase(it);
        // Removing 4..6 from 1..10 puts back 1..3 and 7..10. Neither first - 1 nor last + 1 can
        // wrap, as f < first and l > last.
        if (f < first) {
            runs_.emplace(f, first - 1);
            count_ += runSize(f, first - 1);
        }
        if (l > last) {
            it = runs_.emplace(last + 1, l).first;
            count_ += runSize(last + 1, l);
            break;
        }
    }
}

bool MFSparseMutable64IndexSet::containsIndex(uint64_t value) const {
    auto it = runs_.upper_bound(value);
    if (it == runs_.begin()) return false;
    return std::prev(it)->second >= value;
}

std::optional<uint64_t> MFSparseMutable64IndexSet::firstIndex() const {
    if (runs_.empty()) return std::nullopt;
    return runs_.begin()->first;
}

std::optional<uint64_t> MFSparseMutable64IndexSet::lastIndex() const {
    if (runs_.empty()) return std::nullopt;
    return runs_.rbegin()->second;
}

void MFSparseMutable64IndexSet::enumerateIndexesUsingBlock(const std::function<bool(uint64_t)>& block) const {
    for (const auto& [f, l] : runs_) {
        for (uint64_t v = f;; ++v) {
            if (!block(v)) return;
            // Tested after the block, since a v <= l condition would stay true for a run that ends
            // at UINT64_MAX.
            if (v == l) break;
        }
    }
}

std::vector<uint64_t> MFSparseMutable64IndexSet::allIndexes() const {
    std::vector<uint64_t> out;
    enumerateIndexesUsingBlock([&](uint64_t v) {
        out.push_back(v);
        return true;
    });
    return out;
}

} // namespace tessel::mail
