// The launcher's decision: the diagnostics-boot mark on every build, the
// boot argument and the preference on internal builds, first YES wins.
#include "diagmode/launcher/gntl_opening_move.h"

#include <gtest/gtest.h>

#include <string>

#include "diagmode/shell/gnt_internal_settings.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits_boot.h"
#include "platform/log/log.h"
#include "platform/reardeck/reardeck_alternate_system_app.h"
#include "platform/testing/testing.h"

using namespace tessel;
using gantry::GNTInternalSettings;
using gantry::GNTLOpeningMove;

namespace {

struct Device {
    bool internal = false;
    bool diagnosticsMark = false;
    const char* bootArgs = nullptr; // null: no "boot-args" property
    int preference = -1;            // -1 absent, else the bool stored
};

void describe(const Device& d) {
    auto traits = prim::dict({{GNTInternalSettings::kInternalInstallProperty, d.internal}});
    if (d.diagnosticsMark) traits->set(devicetraits::kDiagnosticsBootKeyHashed, true);
    auto options = prim::dict();
    if (d.bootArgs) options->set(devicetraits::kBootArgsProperty, d.bootArgs);
    auto tree = prim::dict({{"name", "device-tree"},
                            {"children", prim::array({prim::dict({{"name", "options"}, {"properties", options}})})}});
    ASSERT_TRUE(deviceports::writeDescription(*prim::dict({{"DeviceTree", tree}, {"Traits", traits}})).ok());
    GNTInternalSettings::setPreferencesValueKeyDomain(
        d.preference < 0 ? prim::ValueArg(nullptr) : prim::ValueArg(d.preference == 1), gantry::kGNTLaunchGantryKey,
        gantry::kGantryPreferenceDomain);
}

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        GNTInternalSettings::resetForTesting();
        reardeck::resetAlternateSystemApplication();
    }
    // Makes the plug-in as the host does; answers whether it activated the shell.
    bool boot(const Device& d) {
        describe(d);
        GNTInternalSettings::resetForTesting();
        mark.reset();
        reardeck::resetAlternateSystemApplication();
        GNTLOpeningMove move;
        auto activated = reardeck::activatedAlternateSystemApplication();
        if (activated) EXPECT_EQ(*activated, "com.corvex.Gantry");
        return activated.has_value();
    }
    tessel::testing::FileMark mark{log::logFilePath()};
};

TEST_F(Launcher, DecisionTable) {
    struct Case {
        const char* what;
        Device device;
        bool activates;
        bool asksBootArgs; // "Checked into Gantry" logged
        bool asksPreference; // "Check into Gantry" logged
    } cases[] = {
        {"plain boot", {}, false, false, false},
        {"diagnostics mark, release build", {false, true, "", -1}, true, false, false},
        {"diagnostics mark, internal build: nothing else asked", {true, true, "boot_gantry=1", 1}, true, false, false},
        {"boot argument ignored on a release build", {false, false, "boot_gantry=1", 1}, false, false, false},
        {"boot argument among others", {true, false, "-v boot_gantry=1 debug=0x14", -1}, true, true, false},
        {"other boot arguments, preference absent", {true, false, "-v debug=0x14", -1}, false, true, true},
        {"no boot-args property, preference YES", {true, false, nullptr, 1}, true, true, true},
        {"preference NO", {true, false, "", 0}, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(boot(c.device), c.activates);
        EXPECT_TRUE(mark.has(std::string("Boot Diagnostics key check result (") + (c.device.diagnosticsMark ? "1" : "0") + ")"));
        EXPECT_EQ(mark.has("Checked into Gantry ("), c.asksBootArgs);
        EXPECT_EQ(mark.has("Check into Gantry ("), c.asksPreference);
    }
}

TEST_F(Launcher, SignalsAreLoggedInOrderWithTheirAnswers) {
    EXPECT_FALSE(boot({true, false, "-v", 0}));
    auto text = mark.text();
    auto first = text.find("Boot Diagnostics key check result (0)");
    auto second = text.find("Checked into Gantry (0)");
    auto third = text.find("Check into Gantry (0)");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_TRUE(boot({true, false, "", 1}));
    EXPECT_TRUE(mark.has("Check into Gantry (1)"));
}

TEST_F(Launcher, PreferenceIsOneShotOnceTheShellConsumedIt) {
    EXPECT_TRUE(boot({true, false, "", 1}));
    // What the shell does when it starts on an internal build.
    GNTInternalSettings::setPreferencesValueKeyDomain(false, gantry::kGNTLaunchGantryKey, gantry::kGantryPreferenceDomain);
    GNTInternalSettings::resetForTesting();
    reardeck::resetAlternateSystemApplication();
    { GNTLOpeningMove next; }
    EXPECT_FALSE(reardeck::activatedAlternateSystemApplication());
}

// The preference as a person writes it with a defaults tool: a string or a
// number counts by its bool value, as the shell reads it.
TEST_F(Launcher, PreferenceWrittenAsTextOrNumberCountsByItsBoolValue) {
    const struct {
        prim::ValueArg value;
        bool activates;
    } cases[] = {
        {"YES", true},   {"yes", true}, {"true", true}, {"1", true},    {" 7", true}, {"007", true},
        {"+0010", true}, {"NO", false}, {"0", false},   {"000", false}, {"", false},  {"-0", false},
        {"  x", false},  {1, true},     {-1, true},     {0.5, true},    {0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.get()->description());
        describe({true, false, "", -1});
        GNTInternalSettings::setPreferencesValueKeyDomain(c.value, gantry::kGNTLaunchGantryKey,
                                                          gantry::kGantryPreferenceDomain);
        GNTInternalSettings::resetForTesting();
        reardeck::resetAlternateSystemApplication();
        { GNTLOpeningMove move; }
        EXPECT_EQ(reardeck::activatedAlternateSystemApplication().has_value(), c.activates);
    }
}

TEST(InternalSettings, InternalBuildIsRememberedOnceSeen) {
    GNTInternalSettings::resetForTesting();
    describe({false, false, nullptr, -1});
    EXPECT_FALSE(GNTInternalSettings::isInternalBuild());
    describe({true, false, nullptr, -1});
    EXPECT_TRUE(GNTInternalSettings::isInternalBuild());
    describe({false, false, nullptr, -1});
    EXPECT_TRUE(GNTInternalSettings::isInternalBuild()) << "a YES once seen stays for the process";
    GNTInternalSettings::resetForTesting();
}

TEST(InternalSettings, PreferencesRoundTripAndAbsentKey) {
    const std::string domain = "com.corvex.Gantry.test";
    EXPECT_FALSE(GNTInternalSettings::preferencesValueforKeyDomain("Missing", domain));
    GNTInternalSettings::setPreferencesValueKeyDomain("text", "Key", domain);
    auto v = prim::cast<prim::String>(GNTInternalSettings::preferencesValueforKeyDomain("Key", domain));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->view(), "text");
    GNTInternalSettings::setPreferencesValueKeyDomain(nullptr, "Key", domain);
    EXPECT_FALSE(GNTInternalSettings::preferencesValueforKeyDomain("Key", domain));
}

} // namespace
