// The delivery queue's processing notifications (posted by the queue in
// services/delivery), here because background work listens for them too.
#pragma once

namespace tessel::quillon {

inline constexpr const char* kMFDeliveryQueueProcessingStartedNotification = "MFDeliveryQueueProcessingStartedNotification";
inline constexpr const char* kMFDeliveryQueueProcessingFinishedNotification = "MFDeliveryQueueProcessingFinishedNotification";

} // namespace tessel::quillon
