// The accessibility text-size switch the compose framework answers for the
// mail application: whether the user chose one of the accessibility (large)
// text sizes. Layout code asks it for every row, so it is one atomic read.
#pragma once

namespace tessel::compose {

// True while an accessibility text size is in use. Any thread.
bool MFAccessibilityLargeTextEnabled();
// The system's text-size setting changed (the settings service and tests).
void MFSetAccessibilityLargeTextEnabled(bool enabled);

} // namespace tessel::compose
