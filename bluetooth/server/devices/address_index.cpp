#include "bluetooth/server/devices/address_index.h"

namespace kelp {

void AddressIndex::place(std::vector<Slot>& slots, uint64_t key, Device* device) {
    const size_t mask = slots.size() - 1;
    size_t i = slotOf(key, mask);
    while (slots[i].key != 0) i = (i + 1) & mask;
    slots[i] = {key, device};
}

void AddressIndex::insert(const Address& address, Device* device) {
    // At most half full, so that runs stay short and a find always meets
    // an empty slot.
    if (2 * (count_ + 1) > slots_.size()) {
        std::vector<Slot> bigger(2 * slots_.size());
        for (const Slot& s : slots_)
            if (s.key != 0) place(bigger, s.key, s.device);
        slots_.swap(bigger);
    }
    place(slots_, keyOf(address), device);
    ++count_;
}

} // namespace kelp
