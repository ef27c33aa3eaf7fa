// The device manager's devices by address: an open-addressing table of
// the addresses themselves, so a find reads one slot run instead of
// following a node, and, as devices are never removed, it only grows. Not
// locked: the manager calls it under its device mutex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelp {

class Device;

class AddressIndex {
public:
    using Address = std::array<uint8_t, 6>;

    AddressIndex() : slots_(kFirstCapacity) {}

    // The device of `address`, or null.
    Device* find(const Address& address) const {
        const uint64_t key = keyOf(address);
        const size_t mask = slots_.size() - 1;
        for (size_t i = slotOf(key, mask);; i = (i + 1) & mask) {
            if (slots_[i].key == key) return slots_[i].device;
            if (slots_[i].key == 0) return nullptr;
        }
    }
    // Adds a device whose address is not in the index yet.
    void insert(const Address& address, Device* device);

private:
    static constexpr size_t kFirstCapacity = 64;
    struct Slot {
        uint64_t key = 0; // 0: empty
        Device* device = nullptr;
    };

    // The address with a marker bit above it, so that no key is 0.
    static uint64_t keyOf(const Address& a) {
        uint64_t v = 1;
        for (uint8_t b : a) v = v << 8 | b;
        return v;
    }
    static size_t slotOf(uint64_t key, size_t mask) {
        // Fibonacci hashing: the addresses of one maker differ only in
        // their low bytes.
        return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    }
    static void place(std::vector<Slot>& slots, uint64_t key, Device* device);

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

} // namespace kelp
