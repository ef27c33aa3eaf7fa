// Whether rows show the To/Cc indicators (the setting, cached), and the
// back button's count badge.
#pragma once

#include <string>

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

bool MFShowToCCIndicators(bool refresh);
// A template image named "MFBackButtonBadge:<text>" whose size is the badge's.
tv::TVImagePtr MFBackButtonBadgeImage(const std::string& text);
// The accessibility bold-text setting the badge reads (TouchViews has none).
void mf_setBoldTextEnabledForTesting(bool enabled);

} // namespace tessel::quillon
