// MFQueue: a priority queue of shared items ordered by a comparison
// function; items that compare the same leave in the order they came.
// Not locked: its owner guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tessel::mail {

// Negative: a sorts before b; 0: the same; positive: after.
template <class T>
using MFComparator = std::function<int(const T& a, const T& b)>;

template <class T>
class MFQueue {
public:
    explicit MFQueue(MFComparator<T> comparator) : comparator_(std::move(comparator)) {}
    static std::shared_ptr<MFQueue> priorityQueueWithComparator(MFComparator<T> comparator) {
        return std::make_shared<MFQueue>(std::move(comparator));
    }

    // After the last item that does not sort after it. The comparison may
    // call back into the owner and change this queue (a comparison that
    // asks a model for positions can make the model load and its observers
    // queue more items): every step reads the queue afresh, the items
    // compared are held by the step, and a search the queue changed under
    // starts again, a few times at most before the item goes where the
    // search stopped.
    void enqueue(T item) {
        size_t lo = 0;
        for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
            const uint64_t seen = changes_;
            lo = 0;
            size_t hi = items_.size();
            while (lo < hi && changes_ == seen) {
                const size_t mid = lo + (hi - lo) / 2;
                const T other = items_[mid];
                const bool before = comparator_(item, other) < 0;
                if (changes_ != seen) break;
                if (before) hi = mid;
                else lo = mid + 1;
            }
            if (changes_ == seen) break;
        }
        lo = std::min(lo, items_.size());
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(lo), std::move(item));
        ++changes_;
    }
    // The first item, or an empty one when there is none.
    T dequeue() {
        if (items_.empty()) return T();
        T first = std::move(items_.front());
        items_.erase(items_.begin());
        ++changes_;
        return first;
    }
    void dequeueObject(const T& item) {
        auto it = std::find(items_.begin(), items_.end(), item);
        if (it == items_.end()) return;
        items_.erase(it);
        ++changes_;
    }
    std::vector<T> drain() {
        std::vector<T> out;
        out.swap(items_);
        ++changes_;
        return out;
    }
    const std::vector<T>& allObjects() const { return items_; }
    size_t count() const { return items_.size(); }

private:
    static constexpr int kSearchAttempts = 4;
    MFComparator<T> comparator_;
    std::vector<T> items_; // in order
    uint64_t changes_ = 0; // every change of items_
};

} // namespace tessel::mail
