/*
 * Implements one-shot cancelation: state changes under a mutex, while blocks and other cancelables
 * run after it is released, so they may call back in without deadlock.
 */
#include "platform/mailengine/support/mf_cancelation_token.h"

namespace tessel::mail {

MFCancelablePtr MFBlockCancelable::cancelableWithBlock(std::function<void()> block) {
    return std::make_shared<MFBlockCancelable>(std::move(block));
}

void MFBlockCancelable::cancel() {
    std::function<void()> block;
    {
        std::lock_guard lock(mutex_);
        if (canceled_.exchange(true)) return;
        block.swap(block_);
    }
    if (block) block();
}

void MFCancelationToken::addCancelable(MFCancelablePtr cancelable) {
    if (!cancelable) return;
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock cancel() takes, so an item either joins the list before it is
        // swapped out or is cancelled below; none is missed.
        if (!canceled_.load()) {
            cancelables_.push_back(std::move(cancelable));
            return;
        }
    }
    cancelable->cancel();
}

void MFCancelationToken::addCancelationBlock(std::function<void()> block) {
    addCancelable(MFBlockCancelable::cancelableWithBlock(std::move(block)));
}

void MFCancelationToken::cancel() {
    std::vector<MFCancelablePtr> list;
    {
        std::lock_guard lock(mutex_);
        if (canceled_.exchange(true)) return;
        list.swap(cancelables_);
    }
    for (auto& c : list) c->cancel();
}

} // namespace tessel::mail
