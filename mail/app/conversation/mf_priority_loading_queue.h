// MFPriorityLoadingQueue: hands waiting items, one at a time and the one
// that sorts first by its comparator first, to an item handler on a
// scheduler. The conversation view queues the loading contexts of its
// messages here and re-orders them whenever the pinned message moves, so
// that what the user looks at loads first.
//
// Public operations are called on the main thread; the handler runs on the
// scheduler, never under the lock. Only one item is worked at a time: the
// next one is taken after the work function of the last has ended.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "mail/app/conversation/gnd_index_path_additions.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/mailengine/support/mf_cancelation_token.h"
#include "platform/mailengine/support/mf_queue.h"
#include "platform/mailengine/support/mf_scheduler.h"
#include "platform/touchviews/tv_index_path.h"

namespace tessel::quillon {

const log::Logger& priorityLoadingQueueLog();

// The loading queue of the conversation view.
inline constexpr const char* kMFConversationLoadingQueueName = "com.corvex.quillon.loadingQueue";
inline constexpr int kMFConversationLoadingQueueQualityOfService = 25; // user-initiated

template <class T>
class MFPriorityLoadingQueue : public std::enable_shared_from_this<MFPriorityLoadingQueue<T>> {
public:
    using Item = std::shared_ptr<T>;
    using Comparator = mail::MFComparator<Item>;
    using ItemHandler = std::function<void(const Item&, const std::shared_ptr<mail::MFCancelationToken>&)>;

    static std::shared_ptr<MFPriorityLoadingQueue> initWithScheduler(mail::MFSchedulerRef scheduler) {
        return std::shared_ptr<MFPriorityLoadingQueue>(new MFPriorityLoadingQueue(std::move(scheduler)));
    }
    ~MFPriorityLoadingQueue() {
        std::lock_guard lock(lock_);
        _locked_cancelWorkItem();
    }
    MFPriorityLoadingQueue(const MFPriorityLoadingQueue&) = delete;
    MFPriorityLoadingQueue& operator=(const MFPriorityLoadingQueue&) = delete;

    // The items' own order: T::compare(const T&) when T has one, else the
    // order they came in.
    static int defaultCompare(const Item& a, const Item& b) {
        if constexpr (requires(const T& x, const T& y) { x.compare(y); }) {
            if (a && b) return a->compare(*b);
        }
        return 0;
    }

    // `identity` says whether two functions are the same one (a function
    // has no equality of its own); null restores the default order. A new
    // comparator re-orders the waiting items.
    void setComparator(Comparator comparator, const void* identity) {
        if (!comparator) identity = nullptr;
        std::lock_guard lock(lock_);
        const bool same = comparator ? identity != nullptr && identity == comparatorIdentity_ : !comparatorIsCustom_;
        if (same) return;
        comparatorIdentity_ = identity;
        comparatorIsCustom_ = static_cast<bool>(comparator);
        comparator_ = comparator ? std::move(comparator) : Comparator(defaultCompare);
        auto items = queue_->drain();
        queue_ = mail::MFQueue<Item>::priorityQueueWithComparator(comparator_);
        // The comparator may call back into this queue (and even set
        // another comparator): the queue being filled is held here.
        auto queue = queue_;
        for (auto& item : items) queue->enqueue(std::move(item));
    }
    Comparator comparator() const {
        std::lock_guard lock(lock_);
        return comparator_;
    }
    ItemHandler itemHandler() const {
        std::lock_guard lock(lock_);
        return itemHandler_;
    }
    void setItemHandler(ItemHandler handler) {
        std::lock_guard lock(lock_);
        itemHandler_ = std::move(handler);
    }

    // An item waits at most once, at the place the current comparator gives.
    void enqueue(const Item& item) {
        priorityLoadingQueueLog().info("#priorityLoadingQueue enquing work item: %@", describe(item));
        {
            std::lock_guard lock(lock_);
            auto queue = queue_;
            queue->dequeueObject(item);
            queue->enqueue(item);
        }
        _noteQueueNeedsProcessing();
    }
    Item dequeue() {
        std::lock_guard lock(lock_);
        return queue_->dequeue();
    }
    void dequeueObject(const Item& item) {
        std::lock_guard lock(lock_);
        queue_->dequeueObject(item);
    }
    std::vector<Item> allObjects() const {
        std::lock_guard lock(lock_);
        return queue_->allObjects();
    }
    // Empties the queue and cancels the item being worked.
    std::vector<Item> drain() {
        priorityLoadingQueueLog().info("#priorityLoadingQueue removing all work items");
        std::lock_guard lock(lock_);
        auto items = queue_->drain();
        _locked_cancelWorkItem();
        return items;
    }
    // Processes now instead of on the next turn of the main run loop.
    void immediatelyProcessQueue() { _processQueue(); }

    // Whether an item is being worked.
    bool isWorking() const {
        std::lock_guard lock(lock_);
        return workItemCancelable_ != nullptr;
    }

    // The conversation view's order around a pinned item: spreading out
    // from the pinned path, at each distance the item after it first.
    // `pinnedPath` is asked once, when first needed; none places the pin at
    // the first row.
    static Comparator comparatorAroundPinnedIndexPath(std::function<std::optional<tv::TVIndexPath>(const Item&)> pathOfItem,
                                                     std::function<std::optional<tv::TVIndexPath>()> pinnedPath) {
        auto pinned = std::make_shared<std::optional<tv::TVIndexPath>>();
        return [pathOfItem = std::move(pathOfItem), pinnedPath = std::move(pinnedPath), pinned](const Item& a,
                                                                                              const Item& b) {
            if (!pinned->has_value())
                *pinned = pinnedPath().value_or(tv::TVIndexPath::indexPathForItemInSection(0, 0));
            const auto pin = **pinned;
            const auto origin = tv::TVIndexPath::indexPathForItemInSection(0, 0);
            const int64_t da = mf_distanceTo(pathOfItem(a).value_or(origin), pin);
            const int64_t db = mf_distanceTo(pathOfItem(b).value_or(origin), pin);
            if (da == db) return 0;
            const uint64_t aa = magnitude(da);
            const uint64_t ab = magnitude(db);
            if (aa != ab) return aa < ab ? -1 : 1;
            return da < db ? -1 : 1;
        };
    }

private:
    explicit MFPriorityLoadingQueue(mail::MFSchedulerRef scheduler)
        : scheduler_(std::move(scheduler)), comparator_(defaultCompare),
          queue_(mail::MFQueue<Item>::priorityQueueWithComparator(comparator_)) {}

    static uint64_t magnitude(int64_t d) {
        return d < 0 ? static_cast<uint64_t>(-(d + 1)) + 1 : static_cast<uint64_t>(d);
    }
    static std::string describe(const Item& item) {
        if constexpr (requires(const T& x) { x.description(); }) {
            if (item) return item->description();
        }
        char text[32];
        std::snprintf(text, sizeof text, "%p", static_cast<const void*>(item.get()));
        return text;
    }

    // One pass on the next turn of the main run loop, however many asked.
    void _noteQueueNeedsProcessing() {
        std::weak_ptr<MFPriorityLoadingQueue> weak = this->weak_from_this();
        uint64_t generation;
        {
            std::lock_guard lock(lock_);
            generation = processGeneration_;
        }
        mail::MFScheduler::mainThreadScheduler()->performBlock([weak, generation] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->lock_);
                if (generation != self->processGeneration_) return; // cancelled by an earlier pass
            }
            self->_processQueue();
        });
    }

    void _processQueue() {
        MF_MAIN_THREAD_ASSERT();
        Item item;
        ItemHandler handler;
        auto token = std::make_shared<mail::MFCancelationToken>();
        {
            std::lock_guard lock(lock_);
            ++processGeneration_; // cancels the other scheduled passes
            if (workItemCancelable_) return;
            item = queue_->dequeue();
            if (!item) return;
            handler = itemHandler_;
            // Kept before the work is scheduled, so that it cannot end first.
            workItemCancelable_ = token;
        }
        priorityLoadingQueueLog().info("#priorityLoadingQueue scheduled work %@ with token: %p", describe(item),
                                       static_cast<const void*>(token.get()));
        std::weak_ptr<MFPriorityLoadingQueue> weak = this->weak_from_this();
        scheduler_->performBlock([weak, item, handler, token] {
            const void* t = token.get();
            if (!token->isCanceled()) {
                priorityLoadingQueueLog().info("#priorityLoadingQueue calling item handler with token: %p", t);
                if (handler) handler(item, token);
            } else {
                priorityLoadingQueueLog().info("#priorityLoadingQueue token already canceled, not calling item handler: %p", t);
            }
            auto self = weak.lock();
            if (!self) return;
            bool waiting;
            {
                std::lock_guard lock(self->lock_);
                priorityLoadingQueueLog().info("#priorityLoadingQueue finished work for token: %p", t);
                if (self->workItemCancelable_ == token) self->workItemCancelable_.reset();
                waiting = self->queue_->count() != 0;
            }
            if (waiting) self->_noteQueueNeedsProcessing();
        });
    }

    // The token stays kept until its work function ends, so the next item
    // never starts before that.
    void _locked_cancelWorkItem() {
        if (!workItemCancelable_) return;
        priorityLoadingQueueLog().info("#priorityLoadingQueue canceling token: %p",
                                       static_cast<const void*>(workItemCancelable_.get()));
        workItemCancelable_->cancel();
    }

    mutable std::recursive_mutex lock_;
    mail::MFSchedulerRef scheduler_;
    Comparator comparator_;
    const void* comparatorIdentity_ = nullptr;
    bool comparatorIsCustom_ = false;
    std::shared_ptr<mail::MFQueue<Item>> queue_;
    std::shared_ptr<mail::MFCancelationToken> workItemCancelable_;
    ItemHandler itemHandler_;
    uint64_t processGeneration_ = 0;
};

} // namespace tessel::quillon
