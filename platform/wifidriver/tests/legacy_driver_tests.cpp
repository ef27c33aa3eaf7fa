// The simulated legacy driver's user client, called from this process: the
// entitlement, the order of the methods and the checks of method 3.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/paths.h"
#include "platform/deviceports/user_client.h"
#include "platform/primlib/plist.h"
#include "platform/wifidriver/legacy_driver.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
namespace dp = tessel::deviceports;
using namespace tessel::wifidriver;
using namespace tessel::wifidriver::legacy;

namespace {

void entitle(bool entitled) {
    auto granted = prim::Dictionary::make();
    if (entitled) granted->set(kUserClientEntitlement, true);
    auto policy = prim::dict({{fs::canonical("/proc/self/exe").string(), prim::dict({{"Entitlements", granted}})}});
    const fs::path file = tessel::paths::resolve("System/Library/Security/entitlements.plist");
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(prim::writePlistFile(file, *policy, prim::PlistFormat::XML).ok());
}

std::span<const uint8_t> bytes(const auto& record) { return {reinterpret_cast<const uint8_t*>(&record), sizeof record}; }

struct Connection {
    std::shared_ptr<dp::UserClient> client;
    dp::Return open(const std::string& service) {
        return dp::UserClient::open(dp::matchingService(dp::Matching::byName(service)), kConnectionType, &client);
    }
    MappingRecord prepare(const MappingRequest& request, dp::Return* status) {
        auto r = client->call(kMethodPrepareMapping, {}, bytes(request), 0, sizeof(MappingRecord));
        *status = r.status;
        MappingRecord record{};
        if (r.ok() && r.structure.size() == sizeof record) std::memcpy(&record, r.structure.data(), sizeof record);
        return record;
    }
};

TEST(LegacyDriver, OnlyAnEntitledProcessOpensTheUserClient) {
    entitle(false);
    auto driver = LegacyDriver::fromFixture(legacyFixture("one_service.plist"));
    ASSERT_TRUE(driver && driver->start());
    Connection c;
    EXPECT_EQ(c.open("CorvexBCMWLANCore"), dp::kReturnNotPrivileged);
    EXPECT_EQ(driver->refusedOpens(), 1u);
    entitle(true);
    EXPECT_EQ(c.open("CorvexBCMWLANCore"), dp::kReturnSuccess);
    EXPECT_EQ(dp::UserClient::open(dp::matchingService(dp::Matching::byName("CorvexBCMWLANCore")), 0, &c.client),
              dp::kReturnUnsupported)
        << "only the 'WiFi' connection";
}

TEST(LegacyDriver, TheCompletedMappingIsChecked) {
    entitle(true);
    auto driver = LegacyDriver::fromFixture(legacyFixture("one_service.plist"));
    ASSERT_TRUE(driver && driver->start());
    Connection c;
    ASSERT_EQ(c.open("CorvexBCMWLANCore"), dp::kReturnSuccess);
    const MappingRequest request{.firmwareSize = 8, .nvramLength = 6, .regulatorySize = 0, .txCapSize = 40,
                                 .firmwareIndex = 0, .nvramIndex = 0, .regulatoryIndex = -1, .reserved = 0};
    dp::Return status = 0;
    c.prepare(request, &status);
    EXPECT_EQ(status, dp::kReturnNotOpen) << "method 0 first";
    ASSERT_TRUE(c.client->call(kMethodOpen).ok());
    MappingRecord record = c.prepare(request, &status);
    ASSERT_EQ(status, dp::kReturnSuccess);
    EXPECT_NE(record.firmwareAddress, 0u);
    EXPECT_EQ(record.firmwareLength, 0x100000u);
    EXPECT_EQ(record.nvramLength, 0x10000u);
    EXPECT_EQ(record.regulatoryLength, 0u) << "no regulatory table asked for";
    EXPECT_NE(record.txCapAddress, 0u);
    dp::MemoryMapping firmware, nvram;
    ASSERT_EQ(c.client->mapMemory(kFirmwareBuffer, &firmware), dp::kReturnSuccess);
    ASSERT_EQ(c.client->mapMemory(kNVRAMBuffer, &nvram), dp::kReturnSuccess);
    EXPECT_EQ(c.client->mapMemory(kRegulatoryBuffer, &nvram), dp::kReturnNotFound);
    std::memcpy(firmware.address(), "FIRMWARE", 8);
    std::memcpy(nvram.address(), "a=1\0\0", 6);
    record.firmwareLength = 8;
    record.txCapLength = 0;

    MappingRecord bad = record;
    bad.nvramLength = 4; // "a=1" and one NUL
    EXPECT_EQ(c.client->call(kMethodCompleteMapping, {}, bytes(bad)).status, dp::kReturnBadArgument);
    bad = record;
    bad.firmwareLength = record.firmwareLength + 0x100000;
    ASSERT_EQ(c.prepare(request, &status).firmwareAddress, record.firmwareAddress);
    EXPECT_EQ(c.client->call(kMethodCompleteMapping, {}, bytes(bad)).status, dp::kReturnBadArgument);
    ASSERT_EQ(driver->refusals().size(), 2u);
    EXPECT_EQ(driver->refusals()[0], "NVRAM not terminated by two NULs");
    EXPECT_EQ(driver->refusals()[1], "firmware length outside its buffer");
    EXPECT_TRUE(driver->loads().empty());

    // Each mapping completes once, with what the buffers now hold.
    record = c.prepare(request, &status);
    ASSERT_EQ(c.client->mapMemory(kFirmwareBuffer, &firmware), dp::kReturnSuccess);
    ASSERT_EQ(c.client->mapMemory(kNVRAMBuffer, &nvram), dp::kReturnSuccess);
    std::memcpy(firmware.address(), "FIRMWARE", 8);
    std::memcpy(nvram.address(), "a=1\0\0", 6);
    record.firmwareLength = 8;
    record.nvramLength = 6;
    record.txCapLength = 0;
    ASSERT_EQ(c.client->call(kMethodCompleteMapping, {}, bytes(record)).status, dp::kReturnSuccess);
    EXPECT_EQ(c.client->call(kMethodCompleteMapping, {}, bytes(record)).status, dp::kReturnBadArgument);
    const auto loads = driver->loads();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(std::string(loads[0].firmware.begin(), loads[0].firmware.end()), "FIRMWARE");
    auto loaded = prim::cast<prim::Boolean>(
        dp::matchingService(dp::Matching::byName("CorvexBCMWLANCore")).property(kFirmwareLoadedKey));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->value());
}

} // namespace
