// The simulated legacy driver's user client, called from this process: the
// entitlement, the order of the methods and the checks of method 3.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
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

// Writes the policy file afresh on each call, keyed by this executable's own path. With false the
// entry is still written but its entitlement dictionary is empty, so an earlier grant is
// overwritten rather than left in force. The ASSERT returns only from this helper; the calling
// test carries on.
void entitle(bool entitled) {
    auto granted = prim::Dictionary::make();
    if (entitled) granted->set(kUserClientEntitlement, true);
    // /proc/self/exe is a symbolic link, so it is resolved to the real path of the test binary
    // before it serves as the key.
    auto policy = prim::dict({{fs::canonical("/proc/self/exe").string(), prim::dict({{"Entitlements", granted}})}});
    const fs::path file = tessel::paths::resolve("System/Library/Security/entitlements.plist");
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(prim::writePlistFile(file, *policy, prim::PlistFormat::XML).ok());
}

// A view of the record's own bytes, not a copy: the record must outlive the span, and its
// in-memory layout is exactly what the driver receives.
std::span<const uint8_t> bytes(const auto& record) { return {reinterpret_cast<const uint8_t*>(&record), sizeof record}; }

struct Connection {
    std::shared_ptr<dp::UserClient> client;
    dp::Return open(const std::string& service) {
        return dp::UserClient::open(dp::matchingService(dp::Matching::byName(service)), kConnectionType, &client);
    }
    // Calls method 2 and reports its result through status. On failure, or when the answer has
    // another size, the returned record is all zeros, so callers check status before they trust a
    // field.
    MappingRecord prepare(const MappingRequest& request, dp::Return* status) {
        auto r = client->call(kMethodPrepareMapping, {}, bytes(request), 0, sizeof(MappingRecord));
        *status = r.status;
        MappingRecord record{};
        // The size is compared first so that a short answer can't make memcpy read past its end.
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
    // The driver is not restarted here: the grant has to take effect on the next open, so the
    // policy can't be something read once at start.
    entitle(true);
    EXPECT_EQ(c.open("CorvexBCMWLANCore"), dp::kReturnSuccess);
    // The process is entitled by now, so connection type 0 is the only thing left to refuse, and
    // the code differs from the one for a missing entitlement.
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
    // An index of -1 goes with a size of 0 for the table that isn't wanted. The 6 bytes of NVRAM
    // are those of the literal "a=1\0\0": three characters, two written NULs and the literal's own
    // terminator.
    const MappingRequest request{.firmwareSize = 8, .nvramLength = 6, .regulatorySize = 0, .txCapSize = 40,
                                 .firmwareIndex = 0, .nvramIndex = 0, .regulatoryIndex = -1, .reserved = 0};
    dp::Return status = 0;
    c.prepare(request, &status);
    EXPECT_EQ(status, dp::kReturnNotOpen) << "method 0 first";
    ASSERT_TRUE(c.client->call(kMethodOpen).ok());
    MappingRecord record = c.prepare(request, &status);
    ASSERT_EQ(status, dp::kReturnSuccess);
    EXPECT_NE(record.firmwareAddress, 0u);
    // The answer gives each buffer's capacity, not the size asked for: 8 bytes of firmware were
    // requested and 0x100000 come back. The loader must later replace these lengths with the bytes
    // it really used.
    EXPECT_EQ(record.firmwareLength, 0x100000u);
    EXPECT_EQ(record.nvramLength, 0x10000u);
    EXPECT_EQ(record.regulatoryLength, 0u) << "no regulatory table asked for";
    EXPECT_NE(record.txCapAddress, 0u);
    dp::MemoryMapping firmware, nvram;
    ASSERT_EQ(c.client->mapMemory(kFirmwareBuffer, &firmware), dp::kReturnSuccess);
    ASSERT_EQ(c.client->mapMemory(kNVRAMBuffer, &nvram), dp::kReturnSuccess);
    // A buffer that wasn't requested is reported as not found. The NVRAM copy below still writes
    // through nvram, so it relies on this failed call leaving the earlier mapping in place.
    EXPECT_EQ(c.client->mapMemory(kRegulatoryBuffer, &nvram), dp::kReturnNotFound);
    std::memcpy(firmware.address(), "FIRMWARE", 8);
    std::memcpy(nvram.address(), "a=1\0\0", 6);
    record.firmwareLength = 8;
    record.txCapLength = 0;

    MappingRecord bad = record;
    // The buffer holds more NULs after these 4 bytes, but only the stated length counts: "a=1\0"
    // ends in a single NUL and is refused.
    bad.nvramLength = 4; // "a=1" and one NUL
    EXPECT_EQ(c.client->call(kMethodCompleteMapping, {}, bytes(bad)).status, dp::kReturnBadArgument);
    bad = record;
    // 8 + 0x100000 is 0x100008, past the 0x100000-byte buffer.
    bad.firmwareLength = record.firmwareLength + 0x100000;
    // bad carries the addresses of the earlier mapping. The new one must land at the same firmware
    // address, or the refusal could be about changed addresses instead of the length.
    ASSERT_EQ(c.prepare(request, &status).firmwareAddress, record.firmwareAddress);
    EXPECT_EQ(c.client->call(kMethodCompleteMapping, {}, bytes(bad)).status, dp::kReturnBadArgument);
    // Two entries, in call order: the call made before method 0 failed too but isn't counted among
    // the refusals.
    ASSERT_EQ(driver->refusals().size(), 2u);
    EXPECT_EQ(driver->refusals()[0], "NVRAM not terminated by two NULs");
    EXPECT_EQ(driver->refusals()[1], "firmware length outside its buffer");
    EXPECT_TRUE(driver->loads().empty());

    // Each mapping completes once, with what the buffers now hold.
    record = c.prepare(request, &status);
    // The buffers are mapped and filled again for the new mapping, and the record's lengths are
    // set again because method 2 has reset them to capacities.
    ASSERT_EQ(c.client->mapMemory(kFirmwareBuffer, &firmware), dp::kReturnSuccess);
    ASSERT_EQ(c.client->mapMemory(kNVRAMBuffer, &nvram), dp::kReturnSuccess);
    std::memcpy(firmware.address(), "FIRMWARE", 8);
    std::memcpy(nvram.address(), "a=1\0\0", 6);
    record.firmwareLength = 8;
    record.nvramLength = 6;
    record.txCapLength = 0;
    ASSERT_EQ(c.client->call(kMethodCompleteMapping, {}, bytes(record)).status, dp::kReturnSuccess);
    // The same record that just succeeded is refused now, since the first completion used up the
    // mapping.
    EXPECT_EQ(c.client->call(kMethodCompleteMapping, {}, bytes(record)).status, dp::kReturnBadArgument);
    const auto loads = driver->loads();
    ASSERT_EQ(loads.size(), 1u);
    // The load holds the 8 bytes the record stated, not the whole 0x100000-byte buffer.
    EXPECT_EQ(std::string(loads[0].firmware.begin(), loads[0].firmware.end()), "FIRMWARE");
    auto loaded = prim::cast<prim::Boolean>(
        dp::matchingService(dp::Matching::byName("CorvexBCMWLANCore")).property(kFirmwareLoadedKey));
    // Stops the test if the property is missing or isn't a Boolean, before the pointer is
    // dereferenced.
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->value());
}

// one_service.plist's driver started and its user client opened, method 0
// called.
std::unique_ptr<LegacyDriver> openedOneService(Connection& c) {
    // The grant has to be on disk before the open below, which is refused without it.
    entitle(true);
    auto driver = LegacyDriver::fromFixture(legacyFixture("one_service.plist"));
    if (!driver || !driver->start()) return nullptr;
    // The || matters: the client is used only once the open has succeeded. Any failed step gives a
    // null driver, which callers assert on.
    if (c.open("CorvexBCMWLANCore") != dp::kReturnSuccess || !c.client->call(kMethodOpen).ok()) return nullptr;
    return driver;
}

// Method 2's input: an 8-byte firmware, 6 bytes of NVRAM, no regulatory table.
MappingRequest mappingRequest(uint64_t txCapSize) {
    // Only the TxCap size varies between tests: 40 asks for that buffer, 0 asks for none.
    return {.firmwareSize = 8, .nvramLength = 6, .regulatorySize = 0, .txCapSize = txCapSize,
            .firmwareIndex = 0, .nvramIndex = 0, .regulatoryIndex = -1, .reserved = 0};
}

// Each way a completed record can disagree with the buffers method 2 gave
// is refused with its reason, and nothing loads; a record at every limit
// (a firmware filling its buffer, a TxCap table filling its own) loads.
TEST(LegacyDriver, EveryRecordOutsideItsBuffersIsRefusedWithItsReason) {
    Connection c;
    auto driver = openedOneService(c);
    ASSERT_TRUE(driver);
    const MappingRequest request = mappingRequest(40);
    // A fresh mapping, filled as a loader fills it.
    const auto prepared = [&](const char* nvramText, size_t nvramLength) {
        dp::Return status = 0;
        MappingRecord record = c.prepare(request, &status);
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void and this
        // lambda returns the record. It therefore goes on after a failure, which is why the
        // addresses are tested for null before the copies.
        EXPECT_EQ(status, dp::kReturnSuccess);
        dp::MemoryMapping firmware, nvram;
        EXPECT_EQ(c.client->mapMemory(kFirmwareBuffer, &firmware), dp::kReturnSuccess);
        EXPECT_EQ(c.client->mapMemory(kNVRAMBuffer, &nvram), dp::kReturnSuccess);
        if (firmware.address()) std::memcpy(firmware.address(), "FIRMWARE", 8);
        if (nvram.address()) std::memcpy(nvram.address(), nvramText, nvramLength);
        // Used lengths replace the capacities, leaving a record that would be accepted, so each
        // case below breaks just one thing.
        record.firmwareLength = 8;
        record.nvramLength = nvramLength;
        record.txCapLength = 0;
        return record;
    };
    // One deviation from a valid record and the refusal it must give. Several sit just past a
    // limit: 0x10001 against 0x10000 bytes of NVRAM, 0x4001 against 0x4000 of TxCap, 1 for a
    // regulatory buffer that doesn't exist. The last case leaves the record alone and puts a byte
    // with its high bit set in the text, still 6 bytes ending in NULs.
    struct Case {
        const char* reason;
        std::function<void(MappingRecord&)> change;
        const char* nvram = "a=1\0\0";
    } cases[] = {
        {"buffer addresses changed", [](MappingRecord& r) { r.firmwareAddress += 0x1000; }},
        {"buffer addresses changed", [](MappingRecord& r) { r.nvramAddress += 0x1000; }},
        {"buffer addresses changed", [](MappingRecord& r) { r.regulatoryAddress = r.txCapAddress; }},
        {"buffer addresses changed", [](MappingRecord& r) { r.txCapAddress = 0; }},
        {"firmware length outside its buffer", [](MappingRecord& r) { r.firmwareLength = 0; }},
        {"NVRAM length outside its buffer", [](MappingRecord& r) { r.nvramLength = 1; }},
        {"NVRAM length outside its buffer", [](MappingRecord& r) { r.nvramLength = 0x10001; }},
        {"regulatory length outside its buffer", [](MappingRecord& r) { r.regulatoryLength = 1; }},
        {"TxCap length outside its buffer", [](MappingRecord& r) { r.txCapLength = 0x4001; }},
        {"NVRAM not 7-bit text", [](MappingRecord&) {}, "a=\x80\0\0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        // Every case needs its own mapping, as a completion is tried on each.
        MappingRecord record = prepared(k.nvram, 6);
        k.change(record);
        // Refusals pile up over the loop, so the count is compared with the one before the call;
        // the assertion also keeps back() off an empty list.
        const size_t before = driver->refusals().size();
        EXPECT_EQ(c.client->call(kMethodCompleteMapping, {}, bytes(record)).status, dp::kReturnBadArgument);
        ASSERT_EQ(driver->refusals().size(), before + 1);
        EXPECT_EQ(driver->refusals().back(), k.reason);
    }
    EXPECT_TRUE(driver->loads().empty());

    MappingRecord whole = prepared("a=1\0\0", 6);
    // Lengths equal to the capacities are still inside: 0x4000 passes here where 0x4001 was
    // refused above.
    whole.firmwareLength = 0x100000;
    whole.txCapLength = 0x4000;
    ASSERT_EQ(c.client->call(kMethodCompleteMapping, {}, bytes(whole)).status, dp::kReturnSuccess);
    ASSERT_EQ(driver->loads().size(), 1u);
    // The stated length decides how much is taken, even though the request named 8 bytes and only
    // 8 were written.
    EXPECT_EQ(driver->loads()[0].firmware.size(), 0x100000u);
    EXPECT_EQ(driver->loads()[0].txCap.size(), 0x4000u);
}

// The shared buffers exist from method 2 until the mapping completes, one
// per memory type 0 to 3, and only those the request asked for; method 2
// needs room for its whole answer.
TEST(LegacyDriver, TheBuffersAreThereWhileTheMappingIsPrepared) {
    Connection c;
    auto driver = openedOneService(c);
    ASSERT_TRUE(driver);
    dp::MemoryMapping mapping;
    EXPECT_EQ(c.client->mapMemory(kFirmwareBuffer, &mapping), dp::kReturnBadArgument) << "before method 2";
    const MappingRequest request = mappingRequest(0);
    // Called directly because prepare() always offers room for the full record; one byte less is
    // enough to be refused.
    EXPECT_EQ(c.client->call(kMethodPrepareMapping, {}, bytes(request), 0, sizeof(MappingRecord) - 1).status,
              dp::kReturnBadArgument)
        << "no room for the answer";
    dp::Return status = 0;
    MappingRecord record = c.prepare(request, &status);
    ASSERT_EQ(status, dp::kReturnSuccess);
    EXPECT_EQ(record.txCapAddress, 0u) << "no TxCap table asked for";
    EXPECT_EQ(record.txCapLength, 0u);
    // Type 3 is valid but has no buffer here, so it is not found; a type past the last one is a
    // bad argument instead.
    EXPECT_EQ(c.client->mapMemory(kTxCapBuffer, &mapping), dp::kReturnNotFound);
    EXPECT_EQ(c.client->mapMemory(kBufferCount, &mapping), dp::kReturnBadArgument) << "no fifth buffer";
    ASSERT_EQ(c.client->mapMemory(kNVRAMBuffer, &mapping), dp::kReturnSuccess);
    std::memcpy(mapping.address(), "a=1\0\0", 6);
    // The firmware buffer is never mapped or written in this test, yet the completion succeeds:
    // the record's length is checked, not whether anything was stored. The TxCap and regulatory
    // lengths stay as method 2 returned them.
    record.firmwareLength = 8;
    record.nvramLength = 6;
    ASSERT_EQ(c.client->call(kMethodCompleteMapping, {}, bytes(record)).status, dp::kReturnSuccess);
    EXPECT_EQ(c.client->mapMemory(kFirmwareBuffer, &mapping), dp::kReturnBadArgument) << "after the mapping";
}

// A fixture's service name becomes an endpoint's name: one that could leave
// its directory is refused. A service the fixture says nothing more of has
// no firmware loaded, and a negative capacity means no buffer.
TEST(LegacyDriver, FixtureNamesMustBeSafeAndNegativeCapacitiesMeanNoBuffer) {
    auto unsafe = prim::dict({{"Services", prim::array({prim::dict({{"Name", "../outside"}})})}});
    // Built straight from a dictionary rather than a fixture file; the name is refused at start,
    // which reports why through its error string.
    LegacyDriver refused(unsafe, tessel::paths::root());
    std::string error;
    EXPECT_FALSE(refused.start(&error));
    EXPECT_NE(error.find("safe"), std::string::npos) << error;

    entitle(true);
    auto description = prim::dict({{"Services", prim::array({prim::dict(
                                                    {{"Name", "NegativeTxCap"},
                                                     {"Capacities", prim::dict({{"TxCap", -16}})}})})}});
    LegacyDriver driver(description, tessel::paths::root());
    ASSERT_TRUE(driver.start(&error)) << error;
    auto loaded = prim::cast<prim::Boolean>(
        dp::matchingService(dp::Matching::byName("NegativeTxCap")).property(kFirmwareLoadedKey));
    ASSERT_TRUE(loaded);
    // The property must exist and be false, not merely be absent.
    EXPECT_FALSE(loaded->value());
    Connection c;
    ASSERT_EQ(c.open("NegativeTxCap"), dp::kReturnSuccess);
    ASSERT_TRUE(c.client->call(kMethodOpen).ok());
    dp::Return status = 0;
    // 40 bytes of TxCap are asked for against a capacity of -16. Taken as an unsigned 64-bit
    // number that would be 0xFFFFFFFFFFFFFFF0, room for anything; instead the call succeeds with a
    // zero address and length, as if no table had been requested.
    const MappingRecord record = c.prepare(mappingRequest(40), &status);
    ASSERT_EQ(status, dp::kReturnSuccess);
    EXPECT_EQ(record.txCapAddress, 0u);
    EXPECT_EQ(record.txCapLength, 0u);
}

} // namespace
