#include "bluetooth/server/services/telephony/telephony_adapter.h"

#include "bluetooth/server/core/work_queue.h"

namespace kelp {

TelephonyAdapter::TelephonyAdapter(telephony::Delegate* delegate)
    : communicator_(Communicator::initWithDelegate(delegate)) {}

TelephonyAdapter::~TelephonyAdapter() {
    communicator_->invalidate();
    // A callback that read the delegate just before the invalidation may
    // still be running on the telephony queue: wait it out, so the delegate
    // may go away as soon as we return.
    WorkQueue* queue = GetTelephonyQueue();
    if (!queue->isCurrent()) queue->sync([] {});
    communicator_.reset();
}

} // namespace kelp
