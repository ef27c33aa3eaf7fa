// MFIndexMap: an ordered table of (index, key, object) entries, unique by
// index and by key, looked up either way. The expanded-rows map files each
// thread's root row here under the thread's key. Caller's thread, no locks.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessel::quillon {

class MFIndexMap {
public:
    static std::shared_ptr<MFIndexMap> indexMap() { return std::make_shared<MFIndexMap>(); }

    uint64_t count() const { return tuples_.size(); }
    void addKeyAtIndex(int64_t key, uint64_t index) { addKeyAtIndexObject(key, index, std::any()); }
    // A tuple already at the index is reused under the new key; a key that
    // is already filed elsewhere is a consistency failure.
    void addKeyAtIndexObject(int64_t key, uint64_t index, std::any object);
    bool removeKeyAtIndex(uint64_t index);
    void removeAllKeys();
    bool hasKeyAtIndex(uint64_t index) const;
    int64_t keyAtIndex(uint64_t index) const;
    bool hasKey(int64_t key) const { return keyToTuple_.count(key) != 0; }
    uint64_t indexOfKey(int64_t key) const;
    const std::any& objectForKey(int64_t key) const;
    void setObjectForKey(std::any object, int64_t key);

    // Ascending index order; the block sets *stop to end early.
    void enumerateKeysAndIndexesUsingBlock(const std::function<void(int64_t, uint64_t, bool*)>& block) const;
    void enumerateKeysIndexesAndObjectsUsingBlock(
        const std::function<void(int64_t, uint64_t, const std::any&, bool*)>& block) const;

    // The same walk without the copy or a stop flag, for a block that leaves
    // the map as it is.
    template <typename Block>
    void forEachKeyIndexAndObject(Block&& block) const {
        for (const auto& t : tuples_) block(t->key, t->index, t->object);
    }

    // Adds delta to every index from start on; a negative delta first drops
    // the entries in the |delta| indexes just below start (from 0 when that
    // window would begin below it).
    void shiftKeysStartingAtIndexBy(uint64_t start, int64_t delta);

    std::string description() const;

private:
    struct Tuple {
        uint64_t index = 0;
        int64_t key = 0;
        std::any object;
    };
    using TupleRef = std::shared_ptr<Tuple>;
    // First position whose index is not smaller than `index`.
    size_t lowerBound(uint64_t index) const;
    const TupleRef& tupleForKey(int64_t key) const;

    std::vector<TupleRef> tuples_; // strictly ascending by index
    std::unordered_map<int64_t, TupleRef> keyToTuple_;
};

} // namespace tessel::quillon
