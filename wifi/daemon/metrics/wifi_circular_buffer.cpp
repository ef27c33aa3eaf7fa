/*
 * Keeps a fixed number of equal-sized records in one heap block and hands them back oldest first.
 * Puts copy a record in at the write position, gets copy one out at the read position, and both
 * positions wrap at the block's end. Put and Get each take the mutex themselves, while a caller
 * draining several records takes the write lock once, uses the write-locked get, then releases it.
 * Between taking and releasing, that thread must not call Put or Get, because the mutex is not
 * recursive.
 */
#include "wifi/daemon/metrics/wifi_circular_buffer.h"

#include <cstring>
#include <limits>
#include <new>

#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;

prim::TypeID WiFiCircularBuffer::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiCircularBuffer");
    return id;
}

WiFiCircularBuffer::~WiFiCircularBuffer() {
    capacity = 0;
    count = 0;
    recordSize = 0;
    storageEnd = nullptr;
    writePosition = nullptr;
    readPosition = nullptr;
    delete[] storageStart;
    storageStart = nullptr;
}

WiFiCircularBuffer* WiFiCircularBufferCreate(const void* /*allocator*/, uint64_t capacity, uint64_t recordSize) {
    auto ring = prim::Ref<WiFiCircularBuffer>::adopt(new (std::nothrow) WiFiCircularBuffer);
    if (!ring) return nullptr;
    uint8_t* storage = nullptr;
    // Dividing keeps the size check itself from overflowing. With a 64-bit size_t, 2^61 records of
    // 16 bytes would wrap to a size of 0, but 2^61 exceeds max / 16, so storage stays null. A zero
    // capacity or record size ends in the same error path.
    if (capacity != 0 && recordSize != 0 && capacity <= std::numeric_limits<size_t>::max() / recordSize)
        storage = new (std::nothrow) uint8_t[capacity * recordSize];
    if (!storage) {
        WiFiLoggingPrint(kWiFiLogError, "%s allocation error (likely OOM)\n", "WiFiCircularBufferCreate");
        return nullptr;
    }
    ring->capacity = capacity;
    ring->recordSize = recordSize;
    ring->storageStart = storage;
    ring->storageEnd = storage + capacity * recordSize;
    ring->writePosition = storage;
    ring->readPosition = storage;
    return ring.detach();
}

uint64_t WiFiCircularBufferGetCount(const WiFiCircularBuffer* ring) { return ring ? ring->count : 0; }

namespace {

// With 3 records of 8 bytes the offsets run 0, 8, 16; the next step reaches 24, which is
// storageEnd, and returns to 0.
uint8_t* advance(const WiFiCircularBuffer* ring, uint8_t* position) {
    position += ring->recordSize;
    return position >= ring->storageEnd ? ring->storageStart : position;
}

// With the lock held.
void getLocked(WiFiCircularBuffer* ring, void* destination) {
    // An empty ring leaves the destination untouched, and the caller gets no return value to tell
    // it so.
    if (ring->count == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s when empty\n", "__WiFiCircularBufferGet");
        return;
    }
    // A null destination still consumes the oldest record, discarding it.
    if (destination) std::memcpy(destination, ring->readPosition, ring->recordSize);
    ring->readPosition = advance(ring, ring->readPosition);
    --ring->count;
}

// Out of line: a put into a full ring is rare (its submission failed), and
// the log call's frame would otherwise be set up for every put.
[[gnu::cold, gnu::noinline]] void logFull(uint64_t capacity) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: full (%llu records), the oldest record is lost\n", "WiFiCircularBufferPut",
                     static_cast<unsigned long long>(capacity));
}

} // namespace

void WiFiCircularBufferPut(WiFiCircularBuffer* ring, const void* record) {
    if (!ring || !record || !ring->storageStart) return;
    std::lock_guard<std::mutex> guard(ring->lock);
    // In a full ring both positions coincide, so this copy overwrites the oldest record. With
    // capacity 3 holding A, B, C, putting D replaces A, count stays 3 and the next get returns B.
    std::memcpy(ring->writePosition, record, ring->recordSize);
    ring->writePosition = advance(ring, ring->writePosition);
    if (ring->count < ring->capacity) {
        ++ring->count;
        return;
    }
    // Full: the record just written took the oldest one's place, so the
    // oldest is now the one after it.
    ring->readPosition = ring->writePosition;
    logFull(ring->capacity);
}

void WiFiCircularBufferGet(WiFiCircularBuffer* ring, void* destination) {
    if (!ring || !ring->storageStart) return;
    std::lock_guard<std::mutex> guard(ring->lock);
    getLocked(ring, destination);
}

void WiFiCircularBufferTakeWriteLock(WiFiCircularBuffer* ring) {
    if (!ring) return;
    if (ring->writeLocked.load()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s write lock already locked\n", "WiFiCircularBufferTakeWriteLock");
        return;
    }
    ring->lock.lock();
    ring->writeLocked.store(true);
}

void WiFiCircularBufferWriteLockedGet(WiFiCircularBuffer* ring, void* destination) {
    if (!ring || !ring->storageStart) return;
    if (!ring->writeLocked.load()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s write locked not locked\n", "WiFiCircularBufferWriteLockedGet");
        return;
    }
    // Calling WiFiCircularBufferGet here would lock the mutex a second time.
    getLocked(ring, destination);
}

void WiFiCircularBufferReleaseWriteLock(WiFiCircularBuffer* ring) {
    if (!ring) return;
    if (!ring->writeLocked.load()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s write lock not locked\n", "WiFiCircularBufferReleaseWriteLock");
        return;
    }
    // Cleared while the mutex is still held; after the unlock, this store could wipe out the flag
    // a new holder had just set.
    ring->writeLocked.store(false);
    ring->lock.unlock();
}
