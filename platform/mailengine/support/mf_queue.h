// MFQueue: a priority queue of shared items ordered by a comparison
// function; items that compare the same leave in the order they came.
// Not locked: its owner guards it.
#pragma once

#include <algorithm>
#include <cstddef>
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

    void enqueue(T item) {
        auto it = std::upper_bound(items_.begin(), items_.end(), item,
                                   [this](const T& value, const T& other) { return comparator_(value, other) < 0; });
        items_.insert(it, std::move(item));
    }
    // The first item, or an empty one when there is none.
    T dequeue() {
        if (items_.empty()) return T();
        T first = std::move(items_.front());
        items_.erase(items_.begin());
        return first;
    }
    void dequeueObject(const T& item) {
        auto it = std::find(items_.begin(), items_.end(), item);
        if (it != items_.end()) items_.erase(it);
    }
    std::vector<T> drain() {
        std::vector<T> out;
        out.swap(items_);
        return out;
    }
    const std::vector<T>& allObjects() const { return items_; }
    size_t count() const { return items_.size(); }

private:
    MFComparator<T> comparator_;
    std::vector<T> items_; // in order
};

} // namespace tessel::mail
