// The value classes: the 64-bit index set, the e-mail address set, MFData.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/base/paths.h"
#include "platform/mailengine/mf_address_validity.h"
#include "platform/mailengine/support/mf_data.h"
#include "platform/mailengine/support/mf_email_set.h"
#include "platform/mailengine/support/mf_pair.h"
#include "platform/mailengine/support/mf_sparse_index_set.h"

namespace tessel::mail {
namespace {

// Checks the value classes mostly by table: a row holds an input and its expected result, and one
// loop applies the same checks, naming the row when it fails. The index set is also edited in step
// with a std::set, which serves as the reference. The address tests go from reading one address
// out of a text, to sets that compare by it, to the limits of a legal one. The MFData tests write
// real files and move the mapping threshold around their size.
constexpr uint64_t kMax = UINT64_MAX;

TEST(MFSparseMutable64IndexSet, RangesMergeSplitAndCount) {
    struct Op {
        bool add;
        uint64_t first, last;
    };
    // Ranges include both ends, and the edits apply in order. In "remove across runs", 1-3 and 6-9
    // less 2-7 leave 1 and 8-9: two runs, three indexes.
    struct Case {
        const char* name;
        std::vector<Op> ops;
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        // The whole range holds 2^64 indexes, one more than this type can express, so its count
        // stops at kMax. With one index removed the true count is exactly kMax, which is why both
        // rows expect the same number.
        uint64_t count;
    } cases[] = {
        {"adjacent runs join", {{true, 1, 3}, {true, 4, 6}}, {{1, 6}}, 6},
        {"gap kept", {{true, 1, 3}, {true, 5, 6}}, {{1, 3}, {5, 6}}, 5},
        {"bridge joins three", {{true, 1, 2}, {true, 8, 9}, {true, 20, 21}, {true, 3, 19}}, {{1, 21}}, 21},
        {"inside changes nothing", {{true, 1, 10}, {true, 4, 5}}, {{1, 10}}, 10},
        {"remove splits", {{true, 1, 10}, {false, 4, 5}}, {{1, 3}, {6, 10}}, 8},
        {"remove across runs", {{true, 1, 3}, {true, 6, 9}, {false, 2, 7}}, {{1, 1}, {8, 9}}, 3},
        {"remove absent", {{true, 5, 5}, {false, 6, 100}}, {{5, 5}}, 1},
        {"top end joins", {{true, kMax - 1, kMax}, {true, kMax - 3, kMax - 2}}, {{kMax - 3, kMax}}, 4},
        {"zero and max", {{true, 0, 0}, {true, kMax, kMax}}, {{0, 0}, {kMax, kMax}}, 2},
        {"whole range saturates", {{true, 0, kMax}}, {{0, kMax}}, kMax},
        {"whole range less one", {{true, 0, kMax}, {false, kMax, kMax}}, {{0, kMax - 1}}, kMax},
        {"remove top from run", {{true, kMax - 5, kMax}, {false, kMax - 1, kMax}}, {{kMax - 5, kMax - 2}}, 4},
        {"reversed range ignored", {{true, 9, 3}}, {}, 0},
    };
    for (const auto& c : cases) {
        MFSparseMutable64IndexSet s;
        for (const auto& op : c.ops) {
            if (op.add)
                s.addIndexesInRange(op.first, op.last);
            else
                s.removeIndexesInRange(op.first, op.last);
        }
        EXPECT_EQ(s.count(), c.count) << c.name;
        // Membership alone can't show a join: 1-3 beside 4-6 holds the same indexes as 1-6, and
        // just the number of runs tells them apart.
        EXPECT_EQ(s.runCount(), c.runs.size()) << c.name;
        for (auto [f, l] : c.runs) {
            EXPECT_TRUE(s.containsIndex(f) && s.containsIndex(l)) << c.name;
            // Without the guards the neighbours would wrap: 0 - 1 is kMax and kMax + 1 is 0, both
            // of which are members in "zero and max".
            if (f > 0) EXPECT_FALSE(s.containsIndex(f - 1)) << c.name;
            if (l < kMax) EXPECT_FALSE(s.containsIndex(l + 1)) << c.name;
        }
    }
}

TEST(MFSparseMutable64IndexSet, AgreesWithStdSetOnRandomEdits) {
    MFSparseMutable64IndexSet s;
    std::set<uint64_t> ref;
    // A fixed seed repeats the same edits on each run. It must not be zero, since the shifts and
    // xors below would then give zero forever.
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 5000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // With 5000 edits over 300 values, many add an index already there or remove one that is
        // absent. A separate bit, 40, picks the edit.
        uint64_t v = x % 300;
        if (x & (1ull << 40)) {
            s.addIndex(v);
            ref.insert(v);
        } else {
            s.removeIndex(v);
            ref.erase(v);
        }
    }
    EXPECT_EQ(s.count(), ref.size());
    EXPECT_EQ(s.allIndexes(), std::vector<uint64_t>(ref.begin(), ref.end()));
    EXPECT_EQ(s.firstIndex(), ref.empty() ? std::nullopt : std::optional<uint64_t>(*ref.begin()));
    // Enumeration stops when asked.
    int seen = 0;
    // Returning false ends the enumeration: seen goes 1, 2, 3, and the third call is the last.
    s.enumerateIndexesUsingBlock([&](uint64_t) { return ++seen < 3; });
    EXPECT_EQ(seen, std::min<int>(3, int(ref.size())));
    MFSparseMutable64IndexSet copy;
    copy.addIndexes(s);
    EXPECT_EQ(copy, s);
}

TEST(MFEmailSet, AddressParts) {
    // No value means the text yields no address at all: an unclosed or empty bracket, an inner
    // space or a control byte refuses it whole. Comments nest, so "(Ann (the) Lee)" ends at its
    // second closing parenthesis.
    struct Case {
        const char* text;
        std::optional<std::string> address;
    } cases[] = {
        {"a@b.example", "a@b.example"},
        {"  Ann Lee <ann@x.example>  ", "ann@x.example"},
        {"\"Lee, Ann <boss>\" <ann@x.example>", "ann@x.example"},
        {"ann@x.example (Ann (the) Lee)", "ann@x.example"},
        {"(comment <not@this>) ann@x.example", "ann@x.example"},
        {"Ann <>", std::nullopt},
        {"Ann <ann@x.example", std::nullopt},
        {"two words@x", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"(only a comment)", std::nullopt},
        {"bad\x01@x", std::nullopt},
        // An escaped quote does not end a quoted name, so a bracket in it is
        // no address.
        {"\"Ann \\\"<x@y>\\\" Lee\" <ann@x.example>", "ann@x.example"},
        // What would read as a name or a comment cannot be inside an address.
        {"<ann\"x@y.example>", std::nullopt},
        {"<a(b)c@x.example>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mf_uncommentedAddress(c.text), c.address) << c.text;
}

TEST(MFEmailSet, SameAddressWhateverNameOrCase) {
    // Four texts leave two members: the second is the first again in other case, and the last
    // holds no address. The form added first is the one kept.
    auto s = MFEmailSet::setWithArray({"Ann <ann@x.example>", "ANN@X.example (work)", "bob@y.example", "not an address"});
    EXPECT_EQ(s.count(), 2u);
    EXPECT_EQ(s.allCommentedAddresses(), (std::vector<std::string>{"Ann <ann@x.example>", "bob@y.example"}));
    EXPECT_EQ(s.allUncommentedAddresses(), (std::vector<std::string>{"ann@x.example", "bob@y.example"}));
    EXPECT_TRUE(s.containsObject("Someone Else <Ann@X.Example>"));
    EXPECT_EQ(s.member("ann@x.example"), "Ann <ann@x.example>");
    EXPECT_TRUE(s.removeObject("ann@X.EXAMPLE"));
    EXPECT_FALSE(s.containsObject("ann@x.example"));
    EXPECT_FALSE(s.removeObject("ann@x.example"));
    MFEmailSet other;
    other.addObject("carol@z.example");
    other.addObject("Bob <bob@y.example>");
    s.unionSet(other);
    EXPECT_EQ(s.allObjects(), (std::vector<std::string>{"bob@y.example", "carol@z.example"}));
    EXPECT_EQ(s, MFEmailSet::setWithArray({"CAROL@z.example", "bob@y.example"}));
    // Both sets have two members and share one, so comparing counts alone would wrongly call them
    // equal.
    EXPECT_FALSE(s == MFEmailSet::setWithArray({"carol@z.example", "dave@w.example"}));
}

// The lengths RFC 5321 allows, the forms of local parts and domains, each
// at the edge where it stops being an address.
TEST(MFAddressValidity, AddressesUpToTheirLimitsAndForms) {
    const std::string local64(64, 'l');
    // The long domain is 63 + 1 + 63 + 1 + 61 = 189 bytes. One more "c" makes its last label 62,
    // still within 63, so that row fails by total length alone.
    const std::string label63(63, 'd');
    // 64 + 1 + 189 = 254 bytes in all, the longest address.
    const std::string domain189 = label63 + "." + label63 + "." + std::string(61, 'c');
    struct Case {
        std::string address;
        bool legal;
    } cases[] = {
        {local64 + "@example.com", true},
        {local64 + "l@example.com", false},
        {local64 + "@" + domain189, true},
        {local64 + "@" + domain189 + "c", false},
        {"ann@" + label63 + ".example", true},
        {"ann@" + label63 + "d.example", false},
        {"ann@ex-ample.com", true},
        {"ann@ex_ample.com", false},
        {"ann@example-.com", false},
        {"ann@[192.0.2.1]", true},
        {"ann@[]", false},
        {"ann@[192.0.2.1 x]", false},
        {"\"a\\\"b\"@example.com", true},
        {"\"ann\\\"@example.com", false},
        {"j\xc3\xb6rg@b\xc3\xbc" "cher.example", true},
        {"ann@exa\tmple.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MFIsLegalEmailAddress(c.address), c.legal) << c.address;
        // The same address inside a name's brackets must get the same verdict as the bare one.
        EXPECT_EQ(MFIsLegalCommentedEmailAddress("Ann <" + c.address + ">"), c.legal) << c.address;
    }
}

TEST(MFData, MapsFilesFromTheThresholdAndReadsSmallerOnes) {
    auto path = paths::resolve("data.bin");
    std::string body(4096, 'q');
    // The temporary stream closes at the end of this statement, so the whole body is written
    // before the file is read.
    std::ofstream(path, std::fstream::binary) << body;
    struct Case {
        // A file is mapped when its length is at least the threshold: the 4096-byte body is mapped
        // at 4096 and read at 4097. The contents must be the same either way.
        uint64_t threshold;
        bool mapped;
    } cases[] = {{4097, false}, {4096, true}, {UINT64_MAX, false}, {1, true}};
    for (const auto& c : cases) {
        MFData::setDefaultMappingThresholdInBytes(c.threshold);
        EXPECT_EQ(MFData::defaultMappingThresholdInBytes(), c.threshold);
        auto d = MFData::dataWithContentsOfFile(path);
        ASSERT_TRUE(d);
        EXPECT_EQ(d.value()->isMapped(), c.mapped) << c.threshold;
        EXPECT_EQ(d.value()->stringView(), body);
    }
    MFData::setDefaultMappingThresholdInBytes(MFData::kDefaultMappingThreshold);
    // An empty file is never mapped.
    std::ofstream(paths::resolve("empty.bin"));
    // At zero a length of 0 also reaches the threshold, so the empty file needs a case of its own;
    // mmap refuses a length of zero.
    MFData::setDefaultMappingThresholdInBytes(0);
    auto e = MFData::dataWithContentsOfFile(paths::resolve("empty.bin"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.value()->length(), 0u);
    EXPECT_FALSE(e.value()->isMapped());
}

TEST(MFData, MissingFileAndDirectoryAreErrors) {
    auto missing = MFData::dataWithContentsOfFile(paths::resolve("nope"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error()->domain(), kMFDataErrorDomain);
    EXPECT_EQ(missing.error()->code(), kMFDataFileNotFound);
    auto dir = MFData::dataWithContentsOfFile(paths::root());
    ASSERT_FALSE(dir);
    // The directory exists, so the error is a failed read and not a missing file.
    EXPECT_EQ(dir.error()->code(), kMFDataReadFailed);
    auto pair = MFPair<std::string, int>::pairWithFirstSecond("before", 1);
    EXPECT_EQ(pair.first, "before");
    EXPECT_EQ(pair.second, 1);
}

} // namespace
} // namespace tessel::mail
