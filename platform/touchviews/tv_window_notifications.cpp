/*
 * Defines the name under which a key window change is posted.
 */
#include "platform/touchviews/tv_window_notifications.h"

namespace tessel::tv {

const std::string TVWindowDidBecomeKeyNotification = "TVWindowDidBecomeKeyNotification";

} // namespace tessel::tv
