#include "bluetooth/stack/runtime/zb_os_testing.h"
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bluetooth/stack/support/zb_status_names.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/primlib/values.h"

namespace {

namespace prim = tessel::prim;

void setInternalBuild(bool internal) { ASSERT_TRUE(ZB_SetInternalBuildForTesting(internal)); }

TEST(StatusNamesTest, TableIsSortedUniqueAndComplete) {
    EXPECT_EQ(ZB_StatusNameTableCount, 800u);
    for (size_t i = 1; i < ZB_StatusNameTableCount; ++i)
        EXPECT_LT(ZB_StatusNameTable[i - 1].code, ZB_StatusNameTable[i].code) << "entry " << i;
    EXPECT_EQ(ZB_StatusNameTable[0].code, ZB_OK);
    EXPECT_EQ(ZB_StatusNameTable[ZB_StatusNameTableCount - 1].code, ZB_STATUS_NONE);
}

TEST(StatusNamesTest, NamesOfTellingRowsAndGaps) {
    struct Row {
        ZB_STATUS code;
        const char* name; // null: no name
    } rows[] = {
        {0, "ZB_OK"},
        {101, "ZB_STATUS_INVALID_PARAMETERS"},
        {115, "ZB_STRING_FORMAT_ERROR"},
        {743, "ZB_HCIERR_RESERVED_2B"},
        {769, "ZB_HCIERR_UNKNOWN_ERROR"},
        {1031, "ZB_BYTESTREAM_PARSE_ERROR"},
        {3701, "BT_ASSERT_FAILURE"},
        {4317, "BT_ATT_ERROR_INSUFFICIENT_RESOURCES"},
        {5101, "ZB_MAX_KQ3_STATUS_VAL"},
        {9505, "BD_PROFILE_FAILED_TO_CLEANUP_ERROR"},
        {65535, "ZB_STATUS_NONE"},
        {1, nullptr},
        {152, nullptr},
        {3702, nullptr},
        {4999, nullptr},
        {65534, nullptr},
    };
    for (const Row& row : rows) {
        const char* name = ZB_StatusName(row.code);
        if (row.name)
            EXPECT_STREQ(name, row.name) << row.code;
        else
            EXPECT_EQ(name, nullptr) << row.code;
    }
}

TEST(StatusNamesTest, ShortText) {
    EXPECT_STREQ(ZB_StatusShortText(0), "ZB_OK");
    EXPECT_STREQ(ZB_StatusShortText(0xFFFF), "ZB_STATUS_NONE");
    EXPECT_STREQ(ZB_StatusShortText(101), " STATUS 101");
    EXPECT_STREQ(ZB_StatusShortText(7), " STATUS 7");
    // Five digits fill the 14-byte buffer exactly.
    EXPECT_STREQ(ZB_StatusShortText(65534), " STATUS 65534");
}

TEST(StatusNamesTest, ShortTextSharesOneBuffer) {
    const char* first = ZB_StatusShortText(101);
    const char* second = ZB_StatusShortText(4999);
    EXPECT_STREQ(second, " STATUS 4999");
    // The first pointer now shows the second text (from its own position).
    EXPECT_NE(std::string(first).find("4999"), std::string::npos);
}

TEST(StatusNamesTest, TextOnReleaseBuild) {
    setInternalBuild(false);
    EXPECT_STREQ(ZB_StatusText(0), "ZB_OK");
    EXPECT_STREQ(ZB_StatusText(0xFFFF), "ZB_STATUS_NONE");
    EXPECT_STREQ(ZB_StatusText(101), " STATUS 101");
    EXPECT_STREQ(ZB_StatusText(3702), " STATUS 3702");
}

TEST(StatusNamesTest, TextOnInternalBuild) {
    setInternalBuild(true);
    EXPECT_STREQ(ZB_StatusText(0), "ZB_OK");
    EXPECT_STREQ(ZB_StatusText(0xFFFF), "ZB_STATUS_NONE");
    EXPECT_STREQ(ZB_StatusText(101), "ZB_STATUS_INVALID_PARAMETERS");
    for (ZB_STATUS unnamed : {ZB_STATUS(3702), ZB_STATUS(152), ZB_STATUS(4999)})
        EXPECT_EQ(std::string(ZB_StatusText(unnamed)), " STATUS " + std::to_string(unnamed));
}

} // namespace
