// A fixed-capacity ring of equal-sized records, oldest first. Records are
// copied in one at a time and taken out either one at a time or as a batch
// under the write lock: GetCount, TakeWriteLock, that many WriteLockedGet,
// ReleaseWriteLock. Nothing is allocated after creation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/primlib/object.h"

struct WiFiCircularBuffer final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiCircularBuffer() override;

    uint64_t capacity = 0;
    uint64_t count = 0;
    uint64_t recordSize = 0;
    uint8_t* storageStart = nullptr;
    uint8_t* storageEnd = nullptr;
    uint8_t* writePosition = nullptr;
    uint8_t* readPosition = nullptr; // the oldest record
    std::mutex lock;                 // guards every put and get
    std::atomic<bool> writeLocked{false};
};

// Null (logged) when the storage cannot be allocated. A Create.
WiFiCircularBuffer* WiFiCircularBufferCreate(const void* allocator, uint64_t capacity, uint64_t recordSize);
// Read without the lock.
uint64_t WiFiCircularBufferGetCount(const WiFiCircularBuffer* ring);
// Copies one record in. When the ring is full the oldest record is dropped
// (logged), so the records still come out oldest first.
void WiFiCircularBufferPut(WiFiCircularBuffer* ring, const void* record);
// Copies the oldest record out and removes it; an empty ring leaves
// `destination` as it is (logged).
void WiFiCircularBufferGet(WiFiCircularBuffer* ring, void* destination);
void WiFiCircularBufferTakeWriteLock(WiFiCircularBuffer* ring);
// Only while the caller holds the write lock.
void WiFiCircularBufferWriteLockedGet(WiFiCircularBuffer* ring, void* destination);
void WiFiCircularBufferReleaseWriteLock(WiFiCircularBuffer* ring);
