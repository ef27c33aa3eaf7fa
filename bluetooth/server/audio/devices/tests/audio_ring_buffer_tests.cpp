// The audio ring against headers and records that a plug-in could write:
// every refusal resets the ring and nothing is read outside the region or
// the caller's buffer (the region is an exact-size heap block, so the
// sanitizer sees any overread).
#include "bluetooth/server/audio/devices/audio_ring_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>
#include <atomic>
#include <chrono>
#include <thread>

using kelp::BT::AudioRingBuffer;

namespace {

// Each test gets a fresh ring whose header and data sit in one heap block of exactly kHeaderSize +
// capacity bytes. The tests can then damage header fields through setField and check the outcome
// through isReset, bypassing the ring's own methods.
struct Region {
    explicit Region(size_t capacity) : size(AudioRingBuffer::kHeaderSize + capacity) {
        // Memory from the aligned form of operator new must go back through the aligned operator
        // delete with the same alignment, which is why bytes carries the Free deleter.
        bytes.reset(static_cast<uint8_t*>(::operator new(size, std::align_val_t(64))));
        // The filler makes stale memory visible: any field that initialize failed to write would
        // read as 0xEE bytes and not as a lucky zero.
        std::memset(bytes.get(), 0xEE, size);
        // EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(AudioRingBuffer::initialize(bytes.get(), size));
        EXPECT_TRUE(ring.attach(bytes.get(), size));
    }
    struct Free {
        void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t(64)); }
    };
    // Copying through memcpy reads the eight bytes in native order without alignment or aliasing
    // trouble.
    uint64_t field(size_t offset) const {
        uint64_t v;
        std::memcpy(&v, bytes.get() + offset, 8);
        return v;
    }
    void setField(size_t offset, uint64_t v) { std::memcpy(bytes.get() + offset, &v, 8); }
    // The capacity is deliberately not part of this test of emptiness: both offsets, the fill and
    // the reset request byte must be zero, while the capacity field may hold whatever a test wrote
    // there.
    bool isReset() const {
        return field(AudioRingBuffer::kReadOffset) == 0 && field(AudioRingBuffer::kWriteOffset) == 0 &&
               field(AudioRingBuffer::kFillOffset) == 0 && bytes.get()[AudioRingBuffer::kResetOffset] == 0;
    }
    size_t size;
    std::unique_ptr<uint8_t, Free> bytes;
    AudioRingBuffer ring;
};

// Bytes count up from start and wrap after 255. Starting at 1 keeps short patterns distinct from
// the zeroed output buffers they are compared with.
std::vector<uint8_t> pattern(size_t n, uint8_t start = 1) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(AudioRingBufferLayout, InitializeWritesTheSharedHeader) {
    Region r(100);
    EXPECT_EQ(r.field(AudioRingBuffer::kCapacityOffset), 100u);
    // The name is 19 characters without a terminator, so it covers offsets 33 to 51 and stays
    // inside the 64 bytes before the data.
    EXPECT_EQ(std::memcmp(r.bytes.get() + 33, "BT::AudioRingBuffer", 19), 0);
    EXPECT_EQ(r.ring.data(), r.bytes.get() + 64);
    EXPECT_TRUE(r.isReset());
}

TEST(AudioRingBufferLayout, AttachRefusesRegionsWithoutRoomOrAlignment) {
    // The zeroed array has room for a 64-byte header and 16 data bytes. It never goes through
    // initialize, so the successful attach further down shows that attach judges size and
    // alignment, not the capacity stored in the header.
    alignas(8) uint8_t small[80] = {};
    AudioRingBuffer ring;
    EXPECT_FALSE(ring.attach(small, 64));
    EXPECT_FALSE(ring.attach(nullptr, 4096));
    // One byte in, 72 bytes still end inside the array and would leave 8 for data, so only the
    // misalignment can cause this refusal.
    EXPECT_FALSE(ring.attach(small + 1, 72));
    EXPECT_FALSE(ring.mapped());
    EXPECT_TRUE(ring.attach(small, 80));
    EXPECT_TRUE(ring.mapped());
}

TEST(AudioRingBufferLayout, UnmappedRingDefersReadsAndWrites) {
    AudioRingBuffer ring;
    uint8_t b[4] = {};
    EXPECT_EQ(ring.available(), 0u);
    EXPECT_EQ(ring.read(b, 4), 0u);
    EXPECT_EQ(ring.readRecord(b, 4), 0u);
    EXPECT_EQ(ring.write(b, 4), 0u);
    EXPECT_EQ(ring.writeRecord(b, 4), 0u);
}

TEST(AudioRingBufferData, WritesAndReadsAcrossTheEnd) {
    // With 16 bytes of capacity, writing 10 and reading 8 leaves 2 bytes at offset 8 and the write
    // offset at 10. The next 12 bytes fill 10 to 15 and then 0 to 5, which gives a write offset of
    // 6 and a fill of 14.
    Region r(16);
    auto a = pattern(10);
    ASSERT_EQ(r.ring.write(a.data(), a.size()), 10u);
    uint8_t out[16] = {};
    ASSERT_EQ(r.ring.read(out, 8), 8u);
    auto b = pattern(12, 50); // wraps: 6 at the end, 6 at the start
    ASSERT_EQ(r.ring.write(b.data(), b.size()), 12u);
    EXPECT_EQ(r.field(AudioRingBuffer::kWriteOffset), 6u);
    ASSERT_EQ(r.ring.available(), 14u);
    // Asking for more than is held returns what is there: 8 bytes from offsets 8 to 15, then 6
    // from the start.
    ASSERT_EQ(r.ring.read(out, 16), 14u);
    EXPECT_EQ(out[0], a[8]);
    EXPECT_EQ(out[1], a[9]);
    EXPECT_EQ(std::memcmp(out + 2, b.data(), 12), 0);
    EXPECT_EQ(r.field(AudioRingBuffer::kReadOffset), 6u);
    EXPECT_EQ(r.ring.read(out, 16), 0u);
}

TEST(AudioRingBufferData, OverflowRefusesAndTheReaderEmptiesTheRing) {
    Region r(16);
    auto a = pattern(15);
    ASSERT_EQ(r.ring.write(a.data(), 15), 15u); // one byte always stays free
    // The overflowing write stores nothing and only raises the reset request; the ring's contents
    // are cleared by the reader's side.
    EXPECT_EQ(r.ring.write(a.data(), 1), 0u);
    EXPECT_TRUE(r.ring.resetRequested());
    EXPECT_EQ(r.ring.write(a.data(), 1), 0u) << "held off until the reader resets";
    // This call is what carries out the pending reset, so available is not a pure query: it
    // discards the 15 unread bytes and lets the writer in again.
    EXPECT_EQ(r.ring.available(), 0u);
    EXPECT_TRUE(r.isReset());
    EXPECT_EQ(r.ring.write(a.data(), 4), 4u);
}

// Records: L, the bytes, a pad byte when L is odd.
TEST(AudioRingBufferRecords, BytesUsedAndOffsets) {
    // The space used is 2 + L, rounded up to even: 61 bytes take 2 + 61 + 1 = 64, and 60 take 62.
    struct Case {
        size_t length, used;
    } cases[] = {{0, 2}, {1, 4}, {2, 4}, {3, 6}, {60, 62}, {61, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Region r(128);
        auto rec = pattern(c.length);
        ASSERT_EQ(r.ring.writeRecord(rec.data(), c.length), c.used);
        EXPECT_EQ(r.field(AudioRingBuffer::kWriteOffset), c.used);
        EXPECT_EQ(r.ring.available(), c.used);
        std::vector<uint8_t> out(64, 0);
        // A zero-length record returns 0, just as an empty ring does, so the read offset checked
        // below is what proves that the record was consumed.
        EXPECT_EQ(r.ring.readRecord(out.data(), out.size()), c.length);
        // An empty vector may hand out a null pointer, which memcmp must not be given even for
        // zero bytes.
        if (c.length) EXPECT_EQ(std::memcmp(out.data(), rec.data(), c.length), 0);
        EXPECT_EQ(r.field(AudioRingBuffer::kReadOffset), c.used);
        EXPECT_EQ(r.ring.available(), 0u);
    }
}

TEST(AudioRingBufferRecords, LengthSplitAcrossTheEnd) {
    // Eleven bytes of capacity and a first pass of 9 put both offsets at 9, leaving exactly two
    // bytes before the end. The record's five bytes then land at 0 to 4 and the pad at 5, so both
    // offsets finish at 6.
    Region r(11);
    uint8_t junk[9] = {};
    ASSERT_EQ(r.ring.write(junk, 9), 9u);
    uint8_t out[16];
    ASSERT_EQ(r.ring.read(out, 9), 9u);
    auto rec = pattern(5);
    ASSERT_EQ(r.ring.writeRecord(rec.data(), 5), 8u); // length at 9 and 10, then wraps
    EXPECT_EQ(r.ring.readRecord(out, sizeof out), 5u);
    EXPECT_EQ(std::memcmp(out, rec.data(), 5), 0);
    EXPECT_EQ(r.field(AudioRingBuffer::kReadOffset), 6u);
}

TEST(AudioRingBufferRecords, PairWaitsForItsSecondHalf) {
    Region r(64);
    auto a = pattern(3), b = pattern(4, 9);
    ASSERT_EQ(r.ring.writeRecord(a.data(), 3), 6u);
    uint8_t x[8], y[8];
    size_t lx = 0, ly = 0;
    // Returning 0 here is not a refusal: the first record must stay unread so that a later call
    // can deliver both together.
    EXPECT_EQ(r.ring.readRecordPair(x, 8, &lx, y, 8, &ly), 0);
    EXPECT_EQ(r.ring.available(), 6u) << "a half pair stays";
    ASSERT_EQ(r.ring.writeRecord(b.data(), 4), 6u);
    ASSERT_EQ(r.ring.readRecordPair(x, 8, &lx, y, 8, &ly), 1);
    EXPECT_EQ(lx, 3u);
    EXPECT_EQ(ly, 4u);
    EXPECT_EQ(std::memcmp(y, b.data(), 4), 0);
    EXPECT_EQ(r.ring.available(), 0u);
}

TEST(AudioRingBufferRecords, RecordTooLongForSixteenBitsIsRefused) {
    // The capacity exceeds the 65538 bytes the larger record would need, so its length alone
    // causes the refusal. The next write succeeds with no read in between, so unlike an overflow
    // this refusal leaves no reset request behind.
    Region r(70000);
    std::vector<uint8_t> big(0x10000);
    EXPECT_EQ(r.ring.writeRecord(big.data(), big.size()), 0u);
    EXPECT_EQ(r.ring.writeRecord(big.data(), 0xFFFF), 0xFFFFu + 3);
}

// A header or record the plug-in broke: refused, the ring reset, nothing
// copied out of bounds.
TEST(AudioRingBufferBadInput, BrokenHeadersAndRecordsResetTheRing) {
    enum Op { Available, Read, ReadRecord, ReadRecordSmallBuffer, ReadPair, Write };
    struct Case {
        const char* name;
        uint64_t capacity, readOffset, writeOffset, fill;
        // Stored low byte first, as the writes to the data area below show.
        uint16_t recordLength; // written at the read offset
        Op op;
    } cases[] = {
        {"capacity zero", 0, 0, 0, 4, 2, Read},
        {"capacity beyond the region", 4096, 0, 0, 8, 2, Read},
        {"capacity beyond the region, available", 1u << 30, 0, 0, 8, 2, Available},
        {"capacity beyond the region, writer", 4096, 0, 0, 0, 2, Write},
        {"read offset at capacity", 32, 32, 0, 4, 2, Read},
        {"read offset far out", 32, ~0ull - 3, 0, 4, 2, ReadRecord},
        {"write offset beyond capacity", 32, 0, 99, 0, 2, Write},
        {"fill equal to capacity", 32, 0, 0, 32, 2, Read},
        {"fill huge", 32, 0, 0, ~0ull, 2, ReadRecord},
        {"record longer than the fill", 32, 0, 0, 6, 10, ReadRecord},
        {"record length header cut short", 32, 0, 0, 1, 0, ReadRecord},
        {"record longer than the caller's buffer", 64, 0, 0, 40, 20, ReadRecordSmallBuffer},
        {"second record of a pair longer than the fill", 32, 0, 0, 10, 2, ReadPair},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Region r(32);
        r.setField(AudioRingBuffer::kCapacityOffset, c.capacity);
        r.setField(AudioRingBuffer::kReadOffset, c.readOffset);
        r.setField(AudioRingBuffer::kWriteOffset, c.writeOffset);
        r.setField(AudioRingBuffer::kFillOffset, c.fill);
        // This guard keeps the test's own writes inside the block. The far-out offset is 2^64 - 4,
        // so adding 2 does not wrap round to a small number and slip through.
        if (c.readOffset + 2 <= 32) {
            r.ring.data()[c.readOffset] = c.recordLength & 0xFF;
            r.ring.data()[c.readOffset + 1] = c.recordLength >> 8;
        }
        // For the pair: the first record (length 2) is whole, the second
        // claims 40 bytes.
        r.ring.data()[4] = 40;
        // The first record occupies bytes 0 to 3, so this is the high byte of the second length.
        // With a fill of 10, only 4 bytes remain after that length, far fewer than the 40 claimed.
        r.ring.data()[5] = 0;
        std::vector<uint8_t> out(64, 0);
        uint8_t small[8];
        size_t l1 = 0, l2 = 0;
        switch (c.op) {
        case Available: EXPECT_EQ(r.ring.available(), 0u); break;
        case Read: EXPECT_EQ(r.ring.read(out.data(), out.size()), 0u); break;
        case ReadRecord: EXPECT_EQ(r.ring.readRecord(out.data(), out.size()), 0u); break;
        case ReadRecordSmallBuffer: {
            // The region here is 32 bytes, so give the ring a bigger one.
            Region big(64);
            // The capacity stays at the 64 that initialize wrote. The record needs 22 bytes of a
            // fill of 40, so the header is sound and only the 8-byte destination is too small.
            big.setField(AudioRingBuffer::kFillOffset, c.fill);
            big.ring.data()[0] = c.recordLength & 0xFF;
            big.ring.data()[1] = c.recordLength >> 8;
            EXPECT_EQ(big.ring.readRecord(small, sizeof small), 0u);
            EXPECT_TRUE(big.isReset());
            EXPECT_EQ(big.ring.refusals(), 1u);
            // The shared checks after the switch look at r, which this case never reads from, so
            // they have to be skipped.
            continue;
        }
        case ReadPair: EXPECT_EQ(r.ring.readRecordPair(small, 8, &l1, small, 8, &l2), 0); break;
        // Faced with a broken header, the writer's call leaves the ring already reset, whereas an
        // overflow leaves the request for the reader.
        case Write: EXPECT_EQ(r.ring.write(out.data(), 4), 0u); break;
        }
        EXPECT_TRUE(r.isReset());
        EXPECT_EQ(r.ring.refusals(), 1u);
    }
}

TEST(AudioRingBufferBadInput, RingWorksAgainAfterAReset) {
    Region r(32);
    // Only the fill is damaged. The capacity survives the reset, so the ring is usable again
    // without another initialize.
    r.setField(AudioRingBuffer::kFillOffset, 1000);
    uint8_t out[8];
    EXPECT_EQ(r.ring.read(out, 8), 0u);
    auto a = pattern(5);
    ASSERT_EQ(r.ring.write(a.data(), 5), 5u);
    EXPECT_EQ(r.ring.read(out, 8), 5u);
    EXPECT_EQ(std::memcmp(out, a.data(), 5), 0);
}

} // namespace

namespace {

// A writer and a reader on two threads, as the plug-in and the daemon:
// every record arrives whole and in order, whatever the interleaving. A
// full ring drops what it holds (the writer's refusal asks the reader to
// reset), so indices may skip, never repeat or go back.
TEST(AudioRingBufferConcurrency, RecordsCrossBetweenThreadsWholeAndInOrder) {
    Region r(1000);
    AudioRingBuffer writer;
    // A second ring object on the same memory: the two sides share nothing but the header and
    // data. Attaching does not initialize again.
    ASSERT_TRUE(writer.attach(r.bytes.get(), r.size));
    constexpr uint32_t kRecords = 20000;
    // The index fills the first four bytes and every later byte depends on both index and
    // position, so a torn or mixed record fails the comparison. Lengths run from 4 to 63 and fit
    // the 64-byte buffers.
    auto fillRecord = [](uint32_t index, uint8_t* rec) {
        const size_t n = 4 + index % 60;
        std::memcpy(rec, &index, 4);
        for (size_t k = 4; k < n; ++k) rec[k] = static_cast<uint8_t>(index + k);
        return n;
    };
    // The reader may stop first (a broken record, its deadline): the writer
    // then stops too instead of waiting for room for good.
    std::atomic<bool> readerDone{false};
    std::thread producer([&] {
        for (uint32_t i = 0; i < kRecords && !readerDone;) {
            uint8_t rec[64];
            const size_t n = fillRecord(i, rec);
            // The index advances only once a record is accepted; a refused one is retried after
            // yielding. What gets lost are earlier records still in the ring when the reader
            // resets it.
            if (writer.writeRecord(rec, n) != 0) ++i;
            else std::this_thread::yield();
        }
        uint8_t last[64];
        // This final record tells the reader to stop. It cannot be dropped, because nothing is
        // written after it that could overflow the ring and request a reset.
        const uint32_t end = kRecords;
        while (!readerDone && writer.writeRecord(last, fillRecord(end, last)) == 0) std::this_thread::yield();
    });
    // Signed and starting at -1, so that index 0 counts as an advance.
    int64_t previous = -1;
    size_t received = 0;
    bool broken = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (previous < int64_t(kRecords) && !broken && std::chrono::steady_clock::now() < deadline) {
        uint8_t out[64], expected[64];
        const size_t n = r.ring.readRecord(out, sizeof out);
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        uint32_t index = 0;
        std::memcpy(&index, out, 4);
        const size_t want = fillRecord(index, expected);
        if (n != want || std::memcmp(out, expected, n) != 0 || int64_t(index) <= previous) broken = true;
        previous = index;
        ++received;
    }
    // Must be set before the join: if the reader left early, the producer would otherwise keep
    // retrying against a full ring and the join would never return.
    readerDone = true;
    producer.join();
    EXPECT_FALSE(broken) << "record " << previous;
    EXPECT_EQ(previous, int64_t(kRecords));
    EXPECT_GT(received, 0u);
    // Resets that the writer asked for on overflow are expected here and must not show up in this
    // count.
    EXPECT_EQ(r.ring.refusals(), 0u) << "no header the writer left was ever broken";
}

} // namespace
