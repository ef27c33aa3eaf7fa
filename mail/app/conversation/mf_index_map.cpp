/*
 * Files each entry as one heap tuple shared by two structures: a vector kept in index order and
 * searched by bisection, and a hash map that finds the same tuple by key. Adding or removing an
 * entry has to change both, or a lookup one way would disagree with the other. A change to a
 * tuple's index or object is made once and seen through both, so shifting indexes leaves the hash
 * map alone.
 */
#include "mail/app/conversation/mf_index_map.h"

#include <algorithm>
#include <cstdio>

#include "mail/app/model/mf_programming_error.h"

namespace tessel::quillon {

namespace {

// The pointer form of any_cast gives null on another type instead of throwing, so anything but a
// bool falls through to the placeholder.
std::string describeObject(const std::any& object) {
    if (!object.has_value()) return "(null)";
    if (const bool* b = std::any_cast<bool>(&object)) return *b ? "1" : "0";
    return "<object>";
}

} // namespace

// Answers tuples_.size() when every index is smaller, so callers test the position before they
// read it. With indexes 2, 5, 9 a search for 5 or 4 gives position 1, and 10 gives 3.
size_t MFIndexMap::lowerBound(uint64_t index) const {
    auto it = std::lower_bound(tuples_.begin(), tuples_.end(), index,
                               [](const TupleRef& t, uint64_t value) { return t->index < value; });
    return static_cast<size_t>(it - tuples_.begin());
}

const MFIndexMap::TupleRef& MFIndexMap::tupleForKey(int64_t key) const {
    auto it = keyToTuple_.find(key);
    if (it == keyToTuple_.end()) MFProgrammingError("Could not find key " + std::to_string(key));
    return it->second;
}

void MFIndexMap::addKeyAtIndexObject(int64_t key, uint64_t index, std::any object) {
    size_t pos = lowerBound(index);
    TupleRef tuple;
    if (pos < tuples_.size() && tuples_[pos]->index == index) {
        tuple = tuples_[pos];
        // The old key goes before the duplicate test below, so filing the same key again at its
        // own index passes and just replaces the object.
        keyToTuple_.erase(tuple->key);
    } else {
        tuple = std::make_shared<Tuple>();
        tuple->index = index;
        tuples_.insert(tuples_.begin() + static_cast<std::ptrdiff_t>(pos), tuple);
    }
    tuple->key = key;
    tuple->object = std::move(object);
    if (keyToTuple_.count(key)) MFProgrammingError("This key already exists");
    keyToTuple_[key] = tuple;
}

bool MFIndexMap::removeKeyAtIndex(uint64_t index) {
    size_t pos = lowerBound(index);
    if (pos >= tuples_.size() || tuples_[pos]->index != index) return false;
    // The hash entry goes first, because its key is read from the tuple the vector still holds.
    keyToTuple_.erase(tuples_[pos]->key);
    tuples_.erase(tuples_.begin() + static_cast<std::ptrdiff_t>(pos));
    return true;
}

void MFIndexMap::removeAllKeys() {
    tuples_.clear();
    keyToTuple_.clear();
}

bool MFIndexMap::hasKeyAtIndex(uint64_t index) const {
    size_t pos = lowerBound(index);
    return pos < tuples_.size() && tuples_[pos]->index == index;
}

int64_t MFIndexMap::keyAtIndex(uint64_t index) const {
    size_t pos = lowerBound(index);
    if (pos >= tuples_.size() || tuples_[pos]->index != index) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "No key found at index %llu, check before with hasKeyAtIndex or get your math right!",
                      static_cast<unsigned long long>(index));
        MFProgrammingError(text);
    }
    return tuples_[pos]->key;
}

uint64_t MFIndexMap::indexOfKey(int64_t key) const { return tupleForKey(key)->index; }

const std::any& MFIndexMap::objectForKey(int64_t key) const { return tupleForKey(key)->object; }

void MFIndexMap::setObjectForKey(std::any object, int64_t key) { tupleForKey(key)->object = std::move(object); }

void MFIndexMap::enumerateKeysAndIndexesUsingBlock(const std::function<void(int64_t, uint64_t, bool*)>& block) const {
    enumerateKeysIndexesAndObjectsUsingBlock(
        [&](int64_t key, uint64_t index, const std::any&, bool* stop) { block(key, index, stop); });
}

void MFIndexMap::enumerateKeysIndexesAndObjectsUsingBlock(
    const std::function<void(int64_t, uint64_t, const std::any&, bool*)>& block) const {
    // A copy: the block may look the map up while it walks.
    const auto tuples = tuples_;
    bool stop = false;
    // The copied vector shares the tuples: an entry the block removes is still visited, while an
    // object it sets on a later entry is the one passed on.
    for (const auto& t : tuples) {
        block(t->key, t->index, t->object, &stop);
        if (stop) break;
    }
}

void MFIndexMap::shiftKeysStartingAtIndexBy(uint64_t start, int64_t delta) {
    if (delta == 0 || tuples_.empty()) return;
    if (delta < 0) {
        const uint64_t length = static_cast<uint64_t>(-delta);
        const uint64_t begin = start >= length ? start - length : 0;
        // With start 1 and delta -3 the window is 0 to 2, so the entry at 3 can move to 0 without
        // meeting another or going below zero.
        const uint64_t end = begin + length; // the window keeps its length
        size_t first = lowerBound(begin);
        size_t last = lowerBound(end);
        for (size_t i = first; i < last; ++i) keyToTuple_.erase(tuples_[i]->key);
        tuples_.erase(tuples_.begin() + static_cast<std::ptrdiff_t>(first), tuples_.begin() + static_cast<std::ptrdiff_t>(last));
    }
    // The position is looked up after the erase, which moved the later entries. All of them move
    // by the same delta, so the order holds without a sort: 3, 5, 8 shifted from 5 by -2 drops 3
    // and leaves 3, 6.
    for (size_t i = lowerBound(start); i < tuples_.size(); ++i)
        tuples_[i]->index = static_cast<uint64_t>(static_cast<int64_t>(tuples_[i]->index) + delta);
}

std::string MFIndexMap::description() const {
    char head[64];
    std::snprintf(head, sizeof head, "<MFIndexMap: %p", static_cast<const void*>(this));
    std::string out = head;
    for (const auto& t : tuples_) {
        out += " (i=" + std::to_string(t->index) + ", key=" + std::to_string(t->key) + ", object=" +
               describeObject(t->object) + ")";
    }
    return out + ">";
}

} // namespace tessel::quillon
