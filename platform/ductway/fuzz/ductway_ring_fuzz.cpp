// Both sides of a channel against a shared region written by a hostile
// peer: the input replaces the rings' counters and slots (the geometry was
// read when the channels opened), then each side reads, consumes, fills and
// syncs. Nothing may be read or written outside the region, whatever the
// counters and lengths claim.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/ductway/ductway.h"

using namespace tessel::ductway;

namespace {

// Reads every byte of every slot a side says it may read.
uint32_t readAll(Channel& channel) {
    uint32_t sum = 0;
    Ring& rx = channel.rxRing();
    const uint32_t available = rx.availableSlotCount();
    for (uint32_t i = 0; i <= available; ++i) {
        uint32_t length = 0;
        const uint8_t* slot = rx.filledSlot(i, &length);
        if (slot == nullptr) break;
        if (length > rx.slotBufferSize()) __builtin_trap();
        for (uint32_t j = 0; j < length; ++j) sum += slot[j];
    }
    return sum;
}

void exercise(Channel& channel, const uint8_t* data, size_t size) {
    volatile uint32_t sink = readAll(channel);
    (void)sink;
    Ring& rx = channel.rxRing();
    rx.consume(size > 0 ? data[0] : 1);
    (void)rx.peerFreeSlotCount();
    channel.sync(Channel::Direction::Receive);
    Ring& tx = channel.txRing();
    for (int i = 0; i < 3; ++i) {
        uint8_t* slot = tx.nextFreeSlot();
        if (slot == nullptr) break;
        std::memset(slot, 0xA5, tx.slotBufferSize());
        tx.commitSlot(size > 1 ? uint32_t(data[1]) * 7 : tx.slotBufferSize() + 1);
    }
    (void)tx.availableSlotCount();
    channel.sync(Channel::Direction::Transmit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<Controller> controller = Controller::create();
    static Uuid provider = [] {
        NexusAttributes attributes;
        attributes.slotBufferSize = 64;
        attributes.txSlots = 4;
        attributes.rxSlots = 8;
        Uuid id{};
        if (!controller || controller->registerProvider(attributes, "fuzz", 0, &id) != 0) __builtin_trap();
        return id;
    }();
    Uuid instance{};
    if (controller->allocInstance(provider, &instance) != 0) __builtin_trap();
    controller->bindPortToPid(instance, kProviderPort, ::getpid());
    controller->bindPortToPid(instance, kClientPort, ::getpid());
    ChannelAttributes explicitSync;
    explicitSync.set(ChannelAttribute::NoAutoSync, 1);
    auto providerSide = Channel::open(instance, kProviderPort, explicitSync);
    auto clientSide = Channel::open(instance, kClientPort, {});
    if (!providerSide || !clientSide) __builtin_trap();

    size_t regionSize = 0;
    uint8_t* region = sharedRegionForTesting(*providerSide, &regionSize);
    // The first 64 bytes hold the geometry, read at open; the rest is the
    // peer's to scribble on.
    const size_t room = regionSize - 64;
    std::memcpy(region + 64, data, size < room ? size : room);
    exercise(*providerSide, data, size);
    exercise(*clientSide, data + (size > 2 ? 2 : 0), size > 2 ? size - 2 : 0);
    exercise(*providerSide, data, size);
    providerSide.reset();
    clientSide.reset();
    controller->freeInstance(instance);
    return 0;
}
