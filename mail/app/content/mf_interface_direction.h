// Whether the application lays its interface out right to left: the first
// window asked decides, for the rest of the process. Main thread only.
#pragma once

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

bool mf_prefersRightToLeftInterfaceLayout(const tv::TVWindow& window);
// Forgets the answer, so that the next window asked decides again.
void mf_resetPrefersRightToLeftInterfaceLayoutForTesting();
// The answer for the shared application's key window; left to right while
// there is none.
bool MFListPrefersRightToLeft();

} // namespace tessel::quillon
