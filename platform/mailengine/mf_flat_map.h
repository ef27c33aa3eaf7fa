// A map of 64-bit keys held in one array (open addressing, linear probing,
// erasing by shifting the run back): the record sets look up every record by
// its hash while loading, and a node a key would cost an allocation each.
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tessel::mail {

template <class V>
class MFFlatMap {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    V* find(int64_t key) {
        if (slots_.empty()) return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (s.key == key) return &s.value;
        }
    }
    const V* find(int64_t key) const { return const_cast<MFFlatMap*>(this)->find(key); }

    // The value of `key`, made (value-initialized) when absent.
    V& operator[](int64_t key) {
        if ((size_ + 1) * 2 > slots_.size()) grow((size_ + 1) * 2);
        for (size_t i = home(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) {
                s.used = true;
                s.key = key;
                ++size_;
                return s.value;
            }
            if (s.key == key) return s.value;
        }
    }

    bool erase(int64_t key) {
        if (slots_.empty()) return false;
        size_t i = home(key);
        while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask_;
        if (!slots_[i].used) return false;
        // Each later record of the run moves into the gap unless the gap lies
        // before its home (cyclically), where a look-up would no longer reach it.
        for (size_t j = i;;) {
            j = (j + 1) & mask_;
            if (!slots_[j].used) break;
            size_t k = home(slots_[j].key);
            bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            slots_[i].key = slots_[j].key;
            slots_[i].value = std::move(slots_[j].value);
            i = j;
        }
        slots_[i].used = false;
        slots_[i].value = V{};
        --size_;
        return true;
    }

    // Asks for the memory a look-up of `key` starts at, ahead of the look-up.
    void prefetch(int64_t key) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[home(key)]);
    }

    // Room for `count` keys without growing.
    void reserve(size_t count) {
        if (count * 2 > slots_.size()) grow(count * 2);
    }

    void clear() {
        slots_.clear();
        mask_ = 0;
        size_ = 0;
    }

    // Calls f(key, value) for every key, in no particular order.
    template <class F>
    void forEach(F&& f) const {
        for (const auto& s : slots_)
            if (s.used) f(s.key, s.value);
    }

private:
    struct Slot {
        int64_t key = 0;
        V value{};
        bool used = false;
    };

    size_t home(int64_t key) const {
        // Keys are often evenly spaced (addresses, multiples of a hash
        // step): every bit is mixed into the low ones the mask keeps.
        auto x = static_cast<uint64_t>(key);
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        x ^= x >> 31;
        return static_cast<size_t>(x) & mask_;
    }

    void grow(size_t atLeast) {
        size_t capacity = 16;
        while (capacity < atLeast) capacity *= 2;
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.resize(capacity);
        mask_ = capacity - 1;
        size_ = 0;
        for (auto& s : old)
            if (s.used) (*this)[s.key] = std::move(s.value);
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t size_ = 0;
};

} // namespace tessel::mail
