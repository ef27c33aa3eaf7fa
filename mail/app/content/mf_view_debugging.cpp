/*
 * Records a debug border for a view and its subviews in a side table when the internal setting is
 * on.
 */
#include "mail/app/content/mf_view_debugging.h"

#include "mail/app/content/mf_internal_settings_cache.h"
#include "mail/app/content/mf_side_table.h"

namespace tessel::quillon {

using namespace tessel::tv;

namespace {
MFSideTable<TVView, MFDebugBorder>& debugBorderTable() {
    static MFSideTable<TVView, MFDebugBorder> t;
    return t;
}
} // namespace

bool mf_debugModeEnabled(const TVView& view) {
    (void)view;
    return MFInternalSettingsCache::sharedCache().TVDebuggingEnabled();
}

void mf_activateDebugModeIfEnabled(TVView& view) {
    if (mf_debugModeEnabled(view)) mf_enableDebugModeInView(view);
}

// The recursion does not look at the setting again; mf_activateDebugModeIfEnabled checks it once
// for the whole tree. Running it twice overwrites the same entries.
void mf_enableDebugModeInView(TVView& view) {
    // Baseline drawing does not exist here; the border is what shows.
    debugBorderTable().obtain(mf_sharedOf(view)) = MFDebugBorder{TVColor{1, 0, 0, 0.25}, 1};
    for (const auto& sub : view.subviews()) mf_enableDebugModeInView(*sub);
}

} // namespace tessel::quillon
