/*
 * Extends the platform's share sheet with one more excluded activity, added during construction.
 */
#include "mail/app/conversation/message_activity_view_controller.h"

namespace tessel::quillon {

MessageActivityViewController::MessageActivityViewController(tv::TVActivityItems items,
                                                             std::vector<tv::TVActivityPtr> applicationActivities)
    : tv::TVActivityViewController(std::move(items), std::move(applicationActivities)) {
    // Start from the list the base already holds, so that its exclusions are kept.
    auto excluded = excludedActivityTypes();
    excluded.push_back(tv::TVActivityTypeSaveToCameraRoll);
    setExcludedActivityTypes(std::move(excluded));
}

} // namespace tessel::quillon
