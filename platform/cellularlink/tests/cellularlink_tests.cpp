#include "platform/cellularlink/cellularlink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tessel;

namespace {

TEST(CellularLink, NoModemDescriptionAnswersNothing) {
    std::filesystem::remove(cellularlink::mobileEquipmentInfoPath());
    auto c = cellularlink::CTServerConnection::create();
    EXPECT_FALSE(cellularlink::copyMobileEquipmentInfo(*c));
    EXPECT_FALSE(cellularlink::copyMobileEquipmentValue(*c, cellularlink::kCTMobileEquipmentInfoMEID));
}

TEST(CellularLink, ReadsStringValuesOnly) {
    ASSERT_TRUE(cellularlink::setMobileEquipmentInfoForTesting(*prim::dict({
        {cellularlink::kCTMobileEquipmentInfoMEID, "A0000012345678"},
        {cellularlink::kCTMobileEquipmentInfoIMEI, ""},
        {"Other", 5},
    })));
    auto c = cellularlink::CTServerConnection::create();
    auto info = cellularlink::copyMobileEquipmentInfo(*c);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getString(cellularlink::kCTMobileEquipmentInfoMEID), "A0000012345678");
    EXPECT_FALSE(info->contains("Other"));
    EXPECT_EQ(cellularlink::copyMobileEquipmentValue(*c, cellularlink::kCTMobileEquipmentInfoMEID), "A0000012345678");
    // An empty value counts as none.
    EXPECT_FALSE(cellularlink::copyMobileEquipmentValue(*c, cellularlink::kCTMobileEquipmentInfoIMEI));
}

TEST(CellularLink, DamagedOrWrongTypedFileIsNoModem) {
    for (const char* text : {"not a plist", "<plist><array/></plist>", ""}) {
        auto path = cellularlink::mobileEquipmentInfoPath();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ofstream::trunc) << text;
        auto c = cellularlink::CTServerConnection::create();
        EXPECT_FALSE(cellularlink::copyMobileEquipmentInfo(*c)) << text;
    }
}

} // namespace
