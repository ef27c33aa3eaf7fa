// The metrics ring: puts, gets and batch reads in order, wrapping, a full
// ring losing its oldest record, and the misuse cases of the write lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "wifi/daemon/metrics/wifi_circular_buffer.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

// Records wider than a word, so a short copy shows.
struct Record {
    // The label says which put a record came from, and the check is a 64-bit value computed from
    // it. A get that copies fewer bytes than sizeof(Record) can deliver a correct label and still
    // fail on the check.
    uint32_t label;
    uint64_t check;
};
// The complement binds tighter than the multiplication, and the arithmetic wraps at 64 bits: label
// 1 gives 2^64 - 2, times 7, which is 2^64 - 14. Label 0 gives 2^64 - 7, so a zero-filled Record
// never passes as a made one, and a get that copies nothing is caught.
Record make(uint32_t label) { return {label, ~uint64_t{label} * 7}; }

// The search resumes one character after the start of the last hit, so overlapping hits would
// count too.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A script of steps: "P3" puts the next three labels (1, 2, ... across the
// script), "G2" gets two, "B5" reads five as a batch under the write lock.
// What comes out, in order, and the count at the end.
struct RingCase {
    // Also becomes the test's name, so two cases must still differ once spaces and punctuation are
    // replaced by underscores.
    const char* name;
    uint64_t capacity;
    const char* script;
    std::vector<uint32_t> out;
    uint64_t countAfter;
    size_t lostLines; // "the oldest record is lost"
};

// In the case that fills the ring after wrapping, capacity 3, labels 1 and 2 go in and 1 comes
// out. Of the next four puts, 3 and 4 fill the ring, 5 pushes out 2 and 6 pushes out 3. The batch
// then reads 4, 5, 6 and the log holds two loss lines.
const RingCase kCases[] = {
    {"five in, five out in order", 5, "P5 B5", {1, 2, 3, 4, 5}, 0, 0},
    {"the write position wraps", 5, "P3 G2 P4 B5", {1, 2, 3, 4, 5, 6, 7}, 0, 0},
    {"single gets oldest first", 3, "P2 G1 P1 G2", {1, 2, 3}, 0, 0},
    {"a full ring loses its oldest and stays oldest first", 5, "P7 B5", {3, 4, 5, 6, 7}, 0, 2},
    {"a full ring after wrapping", 3, "P2 G1 P4 B3", {1, 4, 5, 6}, 0, 2},
    {"the count stays at the capacity", 4, "P9", {}, 4, 5},
    {"a batch of what is there", 10, "P4 B4 P1 B1", {1, 2, 3, 4, 5}, 0, 0},
    {"a ring of one", 1, "P3 G1", {3}, 0, 2},
};

class RingCases : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingCases, RecordsComeOutOldestFirst) {
    const RingCase& c = GetParam();
    // The log outlives a single case, so it is emptied first; otherwise the loss count at the end
    // would include lines from earlier cases.
    WiFiLoggingResetBuffer();
    auto ring = Ref<WiFiCircularBuffer>::adopt(WiFiCircularBufferCreate(nullptr, c.capacity, sizeof(Record)));
    ASSERT_TRUE(ring);
    EXPECT_STREQ(ring->typeName(), "WiFiCircularBuffer");
    std::vector<uint32_t> out;
    // Declared outside the step loop, so labels keep rising across all P steps of a script.
    uint32_t next = 1;
    std::istringstream steps(c.script);
    for (std::string step; steps >> step;) {
        const int n = std::stoi(step.substr(1));
        if (step[0] == 'P') {
            for (int i = 0; i < n; ++i) {
                const Record r = make(next++);
                WiFiCircularBufferPut(ring.get(), &r);
            }
        } else if (step[0] == 'G') {
            for (int i = 0; i < n; ++i) {
                Record r{};
                WiFiCircularBufferGet(ring.get(), &r);
                out.push_back(r.label);
                EXPECT_EQ(r.check, make(r.label).check);
            }
        } else {
            // A batch must ask for exactly what the ring holds. A failed ASSERT returns from the
            // test here, before the write lock is taken.
            ASSERT_EQ(WiFiCircularBufferGetCount(ring.get()), uint64_t(n)) << step;
            WiFiCircularBufferTakeWriteLock(ring.get());
            for (int i = 0; i < n; ++i) {
                Record r{};
                WiFiCircularBufferWriteLockedGet(ring.get(), &r);
                out.push_back(r.label);
                EXPECT_EQ(r.check, make(r.label).check);
            }
            WiFiCircularBufferReleaseWriteLock(ring.get());
        }
    }
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(WiFiCircularBufferGetCount(ring.get()), c.countAfter);
    EXPECT_EQ(occurrences(WiFiLoggingCopyBufferText(), "the oldest record is lost"), c.lostLines);
}

// GoogleTest accepts only letters, digits and underscores in these names: "five in, five out in
// order" becomes "five_in__five_out_in_order". The cast is needed because isalnum is undefined for
// negative char values.
INSTANTIATE_TEST_SUITE_P(Ring, RingCases, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(RingMisuse, EmptyGetLeavesTheDestinationAndTheLockUsable) {
    WiFiLoggingResetBuffer();
    auto ring = Ref<WiFiCircularBuffer>::adopt(WiFiCircularBufferCreate(nullptr, 2, sizeof(Record)));
    ASSERT_TRUE(ring);
    // Label 99 is never put into the ring, so finding it after the get shows that the destination
    // was not written.
    Record r = make(99);
    WiFiCircularBufferGet(ring.get(), &r);
    EXPECT_EQ(r.label, 99u);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("__WiFiCircularBufferGet when empty"), std::string::npos);
    const Record one = make(1);
    WiFiCircularBufferPut(ring.get(), &one);
    // This get returning label 1 also shows that the early exit on the empty ring did not leave
    // the lock held.
    WiFiCircularBufferGet(ring.get(), &r);
    EXPECT_EQ(r.label, 1u);
    EXPECT_EQ(WiFiCircularBufferGetCount(ring.get()), 0u);
}

TEST(RingMisuse, WriteLockTwiceAndLockedGetWithoutIt) {
    WiFiLoggingResetBuffer();
    auto ring = Ref<WiFiCircularBuffer>::adopt(WiFiCircularBufferCreate(nullptr, 2, sizeof(Record)));
    ASSERT_TRUE(ring);
    const Record one = make(1);
    WiFiCircularBufferPut(ring.get(), &one);

    Record r = make(50);
    WiFiCircularBufferWriteLockedGet(ring.get(), &r); // not locked: nothing copied
    EXPECT_EQ(r.label, 50u);
    // The refused get must not consume the record either; the locked get below still needs it.
    EXPECT_EQ(WiFiCircularBufferGetCount(ring.get()), 1u);

    WiFiCircularBufferTakeWriteLock(ring.get());
    WiFiCircularBufferTakeWriteLock(ring.get()); // logged; still one lock
    WiFiCircularBufferWriteLockedGet(ring.get(), &r);
    EXPECT_EQ(r.label, 1u);
    WiFiCircularBufferReleaseWriteLock(ring.get());
    WiFiCircularBufferReleaseWriteLock(ring.get()); // logged; nothing to release

    // One copy of the log, taken after all three misuses, serves the exact counts below: each
    // misuse logs once, and the correct take, get and release add no such line.
    const std::string log = WiFiLoggingCopyBufferText();
    EXPECT_EQ(occurrences(log, "WiFiCircularBufferWriteLockedGet write locked not locked"), 1u);
    EXPECT_EQ(occurrences(log, "WiFiCircularBufferTakeWriteLock write lock already locked"), 1u);
    EXPECT_EQ(occurrences(log, "WiFiCircularBufferReleaseWriteLock write lock not locked"), 1u);
    // The lock is free again: a put and a get go through.
    WiFiCircularBufferPut(ring.get(), &one);
    WiFiCircularBufferGet(ring.get(), &r);
    EXPECT_EQ(r.label, 1u);
}

TEST(RingMisuse, StorageThatCannotBeAllocated) {
    WiFiLoggingResetBuffer();
    // About 2^63 records of 16 bytes need close to 2^67 bytes, more than a 64-bit size can
    // express. A capacity of zero is refused with null as well.
    EXPECT_EQ(WiFiCircularBufferCreate(nullptr, UINT64_MAX / 2, 16), nullptr);
    EXPECT_EQ(WiFiCircularBufferCreate(nullptr, 0, 16), nullptr);
    EXPECT_NE(WiFiLoggingCopyBufferText().find("WiFiCircularBufferCreate allocation error (likely OOM)"),
              std::string::npos);
}

} // namespace
