// The diagnostics-boot mark and the device tree's boot arguments.
#include <gtest/gtest.h>

#include <string>

#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits_boot.h"

namespace tessel::devicetraits {
namespace {

void describe(prim::Ref<prim::Dictionary> traits, prim::ValueArg bootArgs, bool withOptions = true) {
    auto root = prim::dict({{"name", "device-tree"}});
    if (withOptions) {
        auto props = prim::dict();
        if (!prim::cast<prim::Null>(bootArgs.get())) props->set(kBootArgsProperty, bootArgs);
        root->set("children", prim::array({prim::dict({{"name", "options"}, {"properties", props}})}));
    }
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"DeviceTree", root}, {"Traits", traits}})).ok());
}

TEST(DeviceTraitsBoot, DiagnosticsMarkIsAskedOnlyUnderItsStoredKey) {
    describe(prim::dict({{kDiagnosticsBootKeyHashed, true}}), "");
    EXPECT_TRUE(isDiagnosticsBoot());
    describe(prim::dict({{"DiagnosticsBoot", true}}), "");
    EXPECT_FALSE(isDiagnosticsBoot());
    describe(prim::dict(), "");
    EXPECT_FALSE(isDiagnosticsBoot());
}

TEST(DeviceTraitsBoot, BootArgsAsStringOrCString) {
    describe(prim::dict(), "-v boot_gantry=1 debug=0x14");
    EXPECT_EQ(copyBootArgs(), "-v boot_gantry=1 debug=0x14");
    const char raw[] = "serial=3 boot_gantry=1\0trailing garbage";
    describe(prim::dict(), prim::Data::make(raw, sizeof raw - 1));
    EXPECT_EQ(copyBootArgs(), "serial=3 boot_gantry=1");
}

TEST(DeviceTraitsBoot, MissingEntryPropertyOrWrongTypeIsNone) {
    describe(prim::dict(), nullptr, /*withOptions=*/false);
    EXPECT_FALSE(copyBootArgs());
    describe(prim::dict(), nullptr);
    EXPECT_FALSE(copyBootArgs());
    describe(prim::dict(), 42);
    EXPECT_FALSE(copyBootArgs());
}

TEST(DeviceTraitsBoot, OverlongArgumentsAreRefused) {
    EXPECT_TRUE(bootArgsFromProperty(prim::str(std::string(kMaxBootArgsLength, 'a'))));
    EXPECT_FALSE(bootArgsFromProperty(prim::str(std::string(kMaxBootArgsLength + 1, 'a'))));
    std::string big(kMaxBootArgsLength + 10, 'b');
    EXPECT_FALSE(bootArgsFromProperty(prim::Data::make(big.data(), big.size())));
    big[5] = '\0'; // only the C string counts
    EXPECT_EQ(bootArgsFromProperty(prim::Data::make(big.data(), big.size())), "bbbbb");
    EXPECT_EQ(bootArgsFromProperty(prim::Data::make(nullptr, 0)), "");
}

TEST(DeviceTraitsBoot, PlainSubstringSearch) {
    struct Case {
        const char* args;
        bool found;
    } cases[] = {
        {"boot_gantry=1", true},
        {"-v boot_gantry=1 rd=md0", true},
        {"xboot_gantry=10", true}, // a plain substring search, as the platform's readers do
        {"boot_gantry=0", false},
        {"boot_gantry", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bootArgsContain(c.args, "boot_gantry=1"), c.found) << c.args;
    EXPECT_FALSE(bootArgsContain("anything", ""));
}

} // namespace
} // namespace tessel::devicetraits
