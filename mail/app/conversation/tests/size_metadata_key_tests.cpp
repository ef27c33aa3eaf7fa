/*
 * Checks the text keys and values under which measured message heights are stored: keys are
 * written from width, text size and mode, then read back strictly, and heights make the round trip
 * through bytes. Anything the writer would not produce must read as no value, so a damaged entry
 * is ignored and not misread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mail/app/conversation/mf_size_metadata_key.h"

using namespace tessel::quillon;

TEST(MFSizeMetadataKey, FormsKeysPerWidthTextSizeAndMode) {
    // The width is rounded to one decimal, so 375.04 shares the key of 375 while 1024.46 becomes
    // 1024.5. A width that is not a number is written as 0.0.
    EXPECT_EQ(MFSizeMetadataKey(375, "L", false), "v1.0-w375.0-sL-conversation");
    EXPECT_EQ(MFSizeMetadataKey(375.04, "L", true), "v1.0-w375.0-sL-single");
    EXPECT_EQ(MFSizeMetadataKey(1024.46, "AX-XXL", false), "v1.0-w1024.5-sAX-XXL-conversation");
    // A conversation and a single message keep separate heights.
    EXPECT_NE(MFSizeMetadataKey(375, "L", false), MFSizeMetadataKey(375, "L", true));
    EXPECT_EQ(MFSizeMetadataKey(std::nan(""), "L", false), "v1.0-w0.0-sL-conversation");
}

// A size code may itself contain a hyphen, as AX-XXL does, so the mode is the part after the last
// one. The version is read and returned, not compared with the current one: 2.3 is accepted.
TEST(MFSizeMetadataKey, ReadsBackOnlyWhatTheWriterWrites) {
    struct Case {
        const char* key;
        std::optional<MFSizeMetadataKeyParts> parts;
    } cases[] = {
        {"v1.0-w375.0-sL-conversation", MFSizeMetadataKeyParts{"1.0", 375.0, "L", false}},
        {"v1.0-w1024.5-sAX-XXL-single", MFSizeMetadataKeyParts{"1.0", 1024.5, "AX-XXL", true}},
        {"v2.3-w320.0-sM-single", MFSizeMetadataKeyParts{"2.3", 320.0, "M", true}},
        {"v1.0-w375-sL-conversation", std::nullopt},     // no decimal
        {"v1.0-w375.25-sL-conversation", std::nullopt},  // two decimals
        {"v1.0-w0375.0-sL-conversation", std::nullopt},  // leading zero
        {"v1.0-w-1.0-sL-conversation", std::nullopt},    // negative
        {"v1.0-w375.0-s-conversation", std::nullopt},    // no size code
        {"v1.0-w375.0-sL-sideways", std::nullopt},       // unknown mode
        {"v1.0-w375.0-sL", std::nullopt},                // no mode
        {"vx.0-w375.0-sL-single", std::nullopt},         // bad version
        {"1.0-w375.0-sL-single", std::nullopt},          // no v
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MFParseSizeMetadataKey(c.key), c.parts) << c.key;
    // A long run without any separator must be refused as well.
    EXPECT_EQ(MFParseSizeMetadataKey(std::string(300, 'v')), std::nullopt);
}

TEST(MFSizeMetadataKey, StoredHeightsArePositiveFiniteNumbers) {
    // These heights must come back exactly equal, fractions included.
    for (double h : {1.0, 276.0, 812.5, 99999.25}) EXPECT_EQ(MFStoredHeightFromValue(MFStoredHeightValue(h)), h);
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // Being finite and positive is not enough: 2e6 is refused while 99999.25 above is accepted, so
    // there is an upper limit between them. 1e400 overflows a double, and a unit or a space on
    // either side spoils the whole value.
    for (const char* bad : {"", "0", "-5", "nan", "inf", "1e400", "2e6", "12px", " 12", "12 "})
        EXPECT_EQ(MFStoredHeightFromValue(bytes(bad)), std::nullopt) << bad;
    EXPECT_EQ(MFStoredHeightFromValue(std::vector<uint8_t>(100, '1')), std::nullopt);
}
