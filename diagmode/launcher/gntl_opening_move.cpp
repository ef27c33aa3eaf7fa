#include "diagmode/launcher/gntl_opening_move.h"

#include "diagmode/shell/gnt_internal_settings.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/devicetraits/devicetraits_boot.h"
#include "platform/reardeck/reardeck_alternate_system_app.h"

namespace gantry {

using namespace tessel;

namespace {
// A string's bool value: YES for a leading "Y", "y", "T", "t" or a non-zero
// digit, after blanks, a sign and leading zeros.
bool stringBoolValue(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}
} // namespace

GNTLOpeningMove::GNTLOpeningMove() : logHandle_("com.corvex.Gantry", "launcher") { launchGantry(); }

void GNTLOpeningMove::launchGantry() {
    // The platform's diagnostics-boot mark, asked under its stored key form.
    bool diagnosticsBoot = devicetraits::boolTrait(devicetraits::kDiagnosticsBootKeyHashed, false);
    logHandle_.notice("Boot Diagnostics key check result (%d)", diagnosticsBoot);
    // The first YES wins; the later signals are not asked.
    if (!diagnosticsBoot && !hasCheckedIn() && !hasDefaultsEnabled()) return;
    if (auto app = reardeck::AlternateSystemApplication::create(kGantryBundleIdentifier)) app->activate();
}

bool GNTLOpeningMove::hasCheckedIn() {
    if (!GNTInternalSettings::isInternalBuild()) return false;
    auto args = devicetraits::copyBootArgs();
    bool checkedIn = args && devicetraits::bootArgsContain(*args, kGantryBootArgument);
    logHandle_.notice("Checked into Gantry (%d)", checkedIn);
    return checkedIn;
}

bool GNTLOpeningMove::hasDefaultsEnabled() {
    if (!GNTInternalSettings::isInternalBuild()) return false;
    auto value = GNTInternalSettings::preferencesValueforKeyDomain(kGNTLaunchGantryKey, kGantryPreferenceDomain);
    bool enabled = false;
    if (auto b = prim::cast<prim::Boolean>(value)) {
        enabled = b->value();
    } else if (auto n = prim::cast<prim::Number>(value)) {
        enabled = n->doubleValue() != 0;
    } else if (auto s = prim::cast<prim::String>(value)) {
        enabled = stringBoolValue(s->view());
    }
    logHandle_.notice("Check into Gantry (%d)", enabled);
    return enabled;
}

} // namespace gantry
