// The shared-memory audio ring between the daemon and the media server's
// audio plug-in. One region per direction: the output ring carries audio
// from the plug-in to Bluetooth (the plug-in writes, the daemon reads), the
// input ring the other way. The region header is shared between the two
// processes and is a wire format (integers little-endian):
//
//   0   u64  capacity of the data area
//   8   u64  read offset
//   16  u64  write offset
//   24  u64  fill (bytes written, not yet read; atomic add and subtract)
//   32  u8   reset requested (the writer found no room)
//   33  19   tag "BT::AudioRingBuffer"
//   52  12   reserved
//   64  ...  data area
//
// The header belongs to the other process and is never trusted: every call
// checks the capacity against the mapped region and the offsets, fill and
// record lengths against the capacity and the caller's buffer. A header or
// record that breaks them is refused and the ring reset; nothing is read or
// written outside the region or the caller's buffer.
//
// Records: a 16-bit length L, L bytes, one padding byte when L is odd, so a
// record uses L + 2 + (L mod 2) bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelp::BT {

class AudioRingBuffer {
public:
    static constexpr size_t kHeaderSize = 64;
    static constexpr size_t kCapacityOffset = 0;
    static constexpr size_t kReadOffset = 8;
    static constexpr size_t kWriteOffset = 16;
    static constexpr size_t kFillOffset = 24;
    static constexpr size_t kResetOffset = 32;
    static constexpr size_t kTagOffset = 33;
    static constexpr const char* kTag = "BT::AudioRingBuffer";

    // Lays out an empty ring over the whole region (the writer's job: the
    // plug-in's, or a test's). False when the region cannot hold a header
    // and one byte of data, or is not 8-byte aligned.
    static bool initialize(uint8_t* region, size_t regionSize);

    // Views `regionSize` bytes at `region`. False (and no view) when the
    // region is too small for the header or not 8-byte aligned.
    bool attach(uint8_t* region, size_t regionSize);
    void detach();
    bool mapped() const { return header_ != nullptr; }
    uint8_t* header() const { return header_; }
    uint8_t* data() const { return data_; }

    // Reader side. `available` performs a pending reset first.
    size_t available();
    size_t read(uint8_t* buffer, size_t n);
    // One record into `buffer` (at most `bufferSize` bytes): its length, or
    // 0 when nothing is readable or the record was refused.
    size_t readRecord(uint8_t* buffer, size_t bufferSize);
    // Two consecutive records: 1, or 0 when fewer than two are readable or
    // either was refused.
    int readRecordPair(uint8_t* first, size_t firstSize, size_t* firstLength, uint8_t* second,
                       size_t secondSize, size_t* secondLength);

    // Writer side: n, or 0 when refused.
    size_t write(const uint8_t* bytes, size_t n);
    // The bytes used (n + 2 + n mod 2), or 0 when refused.
    size_t writeRecord(const uint8_t* bytes, size_t n);

    bool resetRequested() const;
    // Refusals of a broken header or record since attach (for diagnostics).
    uint64_t refusals() const { return refusals_; }

private:
    struct Snapshot {
        uint64_t capacity;
        uint64_t offset; // the caller's side: read or write offset
        uint64_t fill;
    };
    // The header's values for the reader (read offset) or the writer (write
    // offset), checked; false after refusing and resetting a broken header.
    bool snapshot(Snapshot* s, size_t offsetField, const char* offsetName);
    bool readerSnapshot(Snapshot* s);
    // `available`'s steps, leaving the snapshot they read for the caller;
    // false when nothing is readable.
    bool availableSnapshot(Snapshot* s);
    bool writerSnapshot(Snapshot* s);
    bool roomFor(size_t n, Snapshot* s);
    // Empties the ring: offsets 0, fill back to 0, flag cleared.
    void resetRing();
    void refuse(const char* what, uint64_t value, uint64_t limit);
    // Takes one record at the snapshot's offset (advanced), its bytes used
    // in `*used`; false when it breaks the fill or the buffer.
    bool takeRecord(Snapshot* s, uint64_t fillLeft, uint8_t* buffer, size_t bufferSize, size_t* length,
                    uint64_t* used);
    void copyOut(uint64_t capacity, uint64_t* offset, uint8_t* dst, size_t n) const;
    void copyIn(uint64_t capacity, uint64_t* offset, const uint8_t* src, size_t n);

    uint8_t* header_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t dataSize_ = 0; // bytes of the mapped region past the header
    uint64_t refusals_ = 0;
};

} // namespace kelp::BT
