/*
 * Moves bytes and length-prefixed records through a ring in shared memory, with one process
 * writing and the other reading. An operation first copies the header fields it needs into a
 * Snapshot and checks them, then moves data using those copies, stores its own offset, and last
 * changes fill. Fill is the hand-over point: the writer adds to it after the data is in place, and
 * the reader subtracts after copying out. A writer that finds no room raises the reset flag, and
 * the reader empties the ring on its next call.
 */
#include "bluetooth/server/audio/devices/audio_ring_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/log/log.h"

namespace kelp::BT {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");

// The header lives in memory the plug-in writes at the same time, so every
// access is atomic (relaxed for the offsets, acquire and release for fill,
// which orders the data against it).
uint64_t load64(uint8_t* header, size_t offset, std::memory_order order = std::memory_order_relaxed) {
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(header + offset)).load(order);
}

void store64(uint8_t* header, size_t offset, uint64_t value) {
    std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(header + offset)).store(value, std::memory_order_relaxed);
}

// Returns the atomic itself instead of a value, because both processes change fill and must do so
// with one indivisible add or subtract.
std::atomic_ref<uint64_t> fillOf(uint8_t* header) {
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(header + AudioRingBuffer::kFillOffset));
}

std::atomic_ref<uint8_t> resetFlagOf(uint8_t* header) {
    return std::atomic_ref<uint8_t>(header[AudioRingBuffer::kResetOffset]);
}

bool aligned(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p) % 8 == 0; }

// (offset + n) modulo capacity. Every caller moves by less than the
// capacity from an offset inside it, so one subtraction serves; the
// division (the bulk of a record's cost otherwise) is kept for the rest.
uint64_t advance(uint64_t offset, uint64_t n, uint64_t capacity) {
    uint64_t next = offset + n;
    if (next >= capacity) next -= capacity;
    if (next >= capacity) next %= capacity;
    return next;
}

} // namespace

// The size check comes first so that the capacity, regionSize minus 64, is at least 1. A region of
// 320 bytes gets a capacity of 256. Zeroing the header also sets both offsets, fill and the reset
// flag to their empty state.
bool AudioRingBuffer::initialize(uint8_t* region, size_t regionSize) {
    if (!region || regionSize <= kHeaderSize || !aligned(region)) return false;
    std::memset(region, 0, kHeaderSize);
    store64(region, kCapacityOffset, regionSize - kHeaderSize);
    std::memcpy(region + kTagOffset, kTag, std::strlen(kTag));
    return true;
}

// Keeps a pointer into the caller's region and takes no ownership, so the region must stay mapped
// until detach. Detaching first means a failed attach leaves no old view behind. The 8-byte
// alignment is what the 64-bit atomics on the header need.
bool AudioRingBuffer::attach(uint8_t* region, size_t regionSize) {
    detach();
    if (!region || regionSize <= kHeaderSize || !aligned(region)) {
        kLog.error("Refusing an audio ring region of %zu bytes", regionSize);
        return false;
    }
    header_ = region;
    data_ = region + kHeaderSize;
    dataSize_ = regionSize - kHeaderSize;
    refusals_ = 0;
    return true;
}

void AudioRingBuffer::detach() {
    header_ = nullptr;
    data_ = nullptr;
    dataSize_ = 0;
}

bool AudioRingBuffer::resetRequested() const { return header_ && resetFlagOf(header_).load() != 0; }

void AudioRingBuffer::resetRing() {
    store64(header_, kReadOffset, 0);
    store64(header_, kWriteOffset, 0);
    auto fill = fillOf(header_);
    // Subtracts the value just read instead of storing 0, so an add by the writer between the two
    // steps is not erased. The flag is cleared last because roomFor turns writers away while it is
    // set.
    fill.fetch_sub(fill.load(std::memory_order_acquire), std::memory_order_acq_rel);
    resetFlagOf(header_).store(0);
}

// Drops everything unread, since the ring is emptied. A caller must return without storing an
// offset it computed earlier, or it would overwrite the zeroed one.
void AudioRingBuffer::refuse(const char* what, uint64_t value, uint64_t limit) {
    ++refusals_;
    kLog.error("Audio ring %s %llu is beyond %llu, resetting the ring", what, static_cast<unsigned long long>(value),
               static_cast<unsigned long long>(limit));
    resetRing();
}

// Capacity is checked first because the offset and fill are judged against it, and a zero capacity
// would make the limit capacity - 1 wrap. Later steps use the copies in the snapshot, so a header
// that changes after the checks cannot alter the bounds of a copy.
bool AudioRingBuffer::snapshot(Snapshot* s, size_t offsetField, const char* offsetName) {
    s->capacity = load64(header_, kCapacityOffset);
    if (s->capacity == 0 || s->capacity > dataSize_) {
        refuse("capacity", s->capacity, dataSize_);
        return false;
    }
    s->offset = load64(header_, offsetField);
    if (s->offset >= s->capacity) {
        refuse(offsetName, s->offset, s->capacity - 1);
        return false;
    }
    s->fill = fillOf(header_).load(std::memory_order_acquire);
    // A fill equal to the capacity is refused too, as roomFor keeps one byte free: with a capacity
    // of 256, fill reaches at most 255.
    if (s->fill >= s->capacity) {
        refuse("fill", s->fill, s->capacity - 1);
        return false;
    }
    return true;
}

bool AudioRingBuffer::readerSnapshot(Snapshot* s) { return snapshot(s, kReadOffset, "read offset"); }

bool AudioRingBuffer::writerSnapshot(Snapshot* s) { return snapshot(s, kWriteOffset, "write offset"); }

bool AudioRingBuffer::availableSnapshot(Snapshot* s) {
    if (!header_) {
        kLog.error("Shared memory has not been allocated yet, deferring read");
        return false;
    }
    // The reset must come before the snapshot, which would otherwise hold offsets and a fill from
    // before the ring was emptied.
    if (resetFlagOf(header_).load() != 0) resetRing();
    return readerSnapshot(s) && s->fill != 0;
}

size_t AudioRingBuffer::available() {
    Snapshot s;
    return availableSnapshot(&s) ? s.fill : 0;
}

void AudioRingBuffer::copyOut(uint64_t capacity, uint64_t* offset, uint8_t* dst, size_t n) const {
    if (n == 0) return;
    // Bytes left before the end of the data area. With capacity 256, offset 250 and n 10, first is
    // 6; the other 4 bytes come from the start, and the offset becomes 4. Two bytes split across
    // the end fail the test below and take the general path.
    const size_t first = std::min<uint64_t>(n, capacity - *offset);
    if (n <= 2 && first == n) {
        // A record's length or padding: bytes, not a call into the library.
        dst[0] = data_[*offset];
        if (n == 2) dst[1] = data_[*offset + 1];
        *offset = advance(*offset, n, capacity);
        return;
    }
    std::memcpy(dst, data_ + *offset, first);
    if (first != n) std::memcpy(dst + first, data_, n - first);
    *offset = advance(*offset, n, capacity);
}

void AudioRingBuffer::copyIn(uint64_t capacity, uint64_t* offset, const uint8_t* src, size_t n) {
    if (n == 0) return;
    const size_t first = std::min<uint64_t>(n, capacity - *offset);
    if (n <= 2 && first == n) {
        data_[*offset] = src[0];
        if (n == 2) data_[*offset + 1] = src[1];
        *offset = advance(*offset, n, capacity);
        return;
    }
    std::memcpy(data_ + *offset, src, first);
    if (first != n) std::memcpy(data_, src + first, n - first);
    *offset = advance(*offset, n, capacity);
}

size_t AudioRingBuffer::read(uint8_t* buffer, size_t n) {
    Snapshot s;
    if (!availableSnapshot(&s)) return 0;
    // Asking for more than is there gives a short read, not an error.
    const size_t count = std::min<uint64_t>(n, s.fill);
    if (count == 0) return 0;
    copyOut(s.capacity, &s.offset, buffer, count);
    store64(header_, kReadOffset, s.offset);
    // Releases the space to the writer, so it must follow the copy; earlier, the writer could
    // overwrite bytes still being read.
    fillOf(header_).fetch_sub(count, std::memory_order_acq_rel);
    return count;
}

// Works on a local offset and updates the snapshot only on success; the shared header is left for
// the caller to advance. The length is checked against both the unread bytes and the buffer before
// any payload is copied.
bool AudioRingBuffer::takeRecord(Snapshot* s, uint64_t fillLeft, uint8_t* buffer, size_t bufferSize, size_t* length,
                                 uint64_t* used) {
    if (fillLeft < 2) {
        refuse("record header", 2, fillLeft);
        return false;
    }
    uint8_t lengthBytes[2];
    uint64_t offset = s->offset;
    copyOut(s->capacity, &offset, lengthBytes, 2);
    const size_t L = lengthBytes[0] | (size_t(lengthBytes[1]) << 8);
    // Length bytes and padding count too: L = 5 gives 5 + 2 + 1 = 8, and L = 4 gives 6.
    const uint64_t total = L + 2 + (L % 2);
    if (total > fillLeft) {
        refuse("record length", total, fillLeft);
        return false;
    }
    if (L > bufferSize) {
        refuse("record length", L, bufferSize);
        return false;
    }
    copyOut(s->capacity, &offset, buffer, L);
    if (L % 2) offset = advance(offset, 1, s->capacity);
    s->offset = offset;
    *length = L;
    *used = total;
    return true;
}

size_t AudioRingBuffer::readRecord(uint8_t* buffer, size_t bufferSize) {
    Snapshot s;
    if (!availableSnapshot(&s)) return 0;
    size_t length = 0;
    uint64_t used = 0;
    // A record of length 0 is consumed, using 2 bytes, and also returns 0.
    if (!takeRecord(&s, s.fill, buffer, bufferSize, &length, &used)) return 0;
    store64(header_, kReadOffset, s.offset);
    fillOf(header_).fetch_sub(used, std::memory_order_acq_rel);
    return length;
}

// Nothing is consumed until both records are taken, so after a 0 for a lone record the next call
// reads it again. The first buffer may already have been written by then, while the length outputs
// are set only on success. A refusal of either record resets the ring and loses both.
int AudioRingBuffer::readRecordPair(uint8_t* first, size_t firstSize, size_t* firstLength, uint8_t* second,
                                    size_t secondSize, size_t* secondLength) {
    Snapshot s;
    if (!availableSnapshot(&s)) return 0;
    Snapshot scratch = s;
    size_t l1 = 0, l2 = 0;
    uint64_t u1 = 0, u2 = 0;
    if (!takeRecord(&scratch, s.fill, first, firstSize, &l1, &u1)) return 0;
    // The writer adds a record to fill only once it is whole, so a pair
    // whose second half has not arrived is not an error: wait for it.
    if (u1 == s.fill) return 0;
    if (!takeRecord(&scratch, s.fill - u1, second, secondSize, &l2, &u2)) return 0;
    store64(header_, kReadOffset, scratch.offset);
    fillOf(header_).fetch_sub(u1 + u2, std::memory_order_acq_rel);
    if (firstLength) *firstLength = l1;
    if (secondLength) *secondLength = l2;
    return 1;
}

bool AudioRingBuffer::roomFor(size_t n, Snapshot* s) {
    if (!header_) {
        kLog.error("Shared memory has not been allocated yet, deferring write");
        return false;
    }
    if (resetFlagOf(header_).load() != 0) return false;
    if (!writerSnapshot(s)) return false;
    // Cannot wrap, because the snapshot has shown fill to be below capacity. Capacity 256 with
    // fill 100 leaves 155.
    const uint64_t room = s->capacity - s->fill - 1;
    if (room >= n) return true;
    kLog.error("Shared memory size (%lu bytes available) has less than requested buffer length (%lu), deferring write",
               static_cast<unsigned long>(room), static_cast<unsigned long>(n));
    // The writer only asks for the reset; further writes are refused until the reader carries it
    // out.
    resetFlagOf(header_).store(1);
    return false;
}

size_t AudioRingBuffer::write(const uint8_t* bytes, size_t n) {
    Snapshot s;
    if (!roomFor(n, &s)) return 0;
    copyIn(s.capacity, &s.offset, bytes, n);
    store64(header_, kWriteOffset, s.offset);
    // The add publishes the bytes, pairing with the reader's acquire load of fill, so it must come
    // after the copy and the offset.
    fillOf(header_).fetch_add(n, std::memory_order_acq_rel);
    return n;
}

size_t AudioRingBuffer::writeRecord(const uint8_t* bytes, size_t n) {
    if (n > 0xFFFF) {
        kLog.error("Audio ring record of %zu bytes does not fit a 16-bit length", n);
        return 0;
    }
    // Room is checked for the whole record at once, so it is written entirely or not at all: n = 5
    // needs 8 bytes.
    const size_t total = n + (n % 2) + 2;
    Snapshot s;
    if (!roomFor(total, &s)) return 0;
    const uint8_t lengthBytes[2] = {static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
    copyIn(s.capacity, &s.offset, lengthBytes, 2);
    copyIn(s.capacity, &s.offset, bytes, n);
    if (n % 2) {
        const uint8_t pad = 0;
        copyIn(s.capacity, &s.offset, &pad, 1);
    }
    store64(header_, kWriteOffset, s.offset);
    // One add covers length, payload and padding, so the reader never counts part of a record.
    fillOf(header_).fetch_add(total, std::memory_order_acq_rel);
    return total;
}

} // namespace kelp::BT
