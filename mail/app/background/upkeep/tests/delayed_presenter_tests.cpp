// The delayed new-mail presenter on a clock the test moves: when posts
// happen, which info they carry, and what updates and withdrawals change.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_delayed_messages_presenter.h"

namespace tessel::quillon {
namespace {

// Time moves only when the test says; due timers are handed to their queue.
class ManualClock : public MFPresenterClock {
public:
    double now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // The due time is fixed here: a delay of 2 started at 1000 is due at 1002. The returned
    // function cancels by id and does nothing once the timer has fired. It holds a plain pointer
    // to the clock, so it must not be called after the clock is gone.
    std::function<void()> startTimer(const dispatch::QueuePtr& queue, double delay, std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        const int id = next_++;
        timers_[id] = {now_ + delay, queue, std::move(handler)};
        return [this, id] {
            std::lock_guard lock(mutex_);
            timers_.erase(id);
        };
    }
    // Fires every timer due by then, in due order.
    void advance(double seconds) {
        // Handlers are gathered under the lock but queued after it is released, because they may
        // call now() or startTimer(), which take the same non-recursive mutex. They see the time
        // after the whole step, not their own due time. Timers they start wait for the next
        // advance, even with a delay of 0.
        std::vector<std::pair<dispatch::QueuePtr, std::function<void()>>> due;
        {
            std::lock_guard lock(mutex_);
            now_ += seconds;
            // A multimap, so that timers due at the same moment are all kept; these stay in the
            // order they were started.
            std::multimap<double, int> order;
            for (const auto& [id, t] : timers_)
                if (t.when <= now_) order.emplace(t.when, id);
            for (const auto& [when, id] : order) {
                due.emplace_back(timers_[id].queue, std::move(timers_[id].handler));
                timers_.erase(id);
            }
        }
        for (auto& [queue, handler] : due) queue->async(std::move(handler));
    }
    size_t armed() {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }

private:
    struct Timer {
        double when;
        dispatch::QueuePtr queue;
        std::function<void()> handler;
    };
    std::mutex mutex_;
    // Expected post times in the tests are absolute, counted from this start: 1002 is two seconds
    // in.
    double now_ = 1000;
    int next_ = 0;
    std::map<int, Timer> timers_;
};

struct Info : MFDelayedMessageInfo {
    explicit Info(std::string t) : text(std::move(t)) {}
    std::string text;
};

// Equality covers the time too, so a post with the right text at the wrong moment fails.
struct Post {
    std::string text, context;
    double at;
    bool operator==(const Post&) const = default;
};

// The presenter first asks for a request and later hands it back for posting. The title carries
// the info's text from the first call to the second, so a recorded post shows which info its
// request was built from.
class RecordingDelegate : public MFDelayedMessagesPresenterDelegate {
public:
    explicit RecordingDelegate(ManualClock& clock) : clock_(clock) {}
    noticehub::NHBulletinRequest delayedMessagesPresenterBulletinRequestForMessageInfoContext(
        MFDelayedMessagesPresenter&, const MFDelayedMessageInfoRef& info, const std::string&) override {
        // Runs before the request exists, which lets a test step in while the message is between
        // due and posted.
        if (onRequest) onRequest();
        noticehub::NHBulletinRequest request;
        request.title = std::static_pointer_cast<Info>(info)->text;
        return request;
    }
    void delayedMessagesPresenterHandleBulletinRequestNotificationMessageInfoContext(
        MFDelayedMessagesPresenter&, const noticehub::NHBulletinRequest& request, const MFDelayedMessageInfoRef&,
        const std::string& context) override {
        std::lock_guard lock(mutex);
        posts.push_back({request.title, context, clock_.now()});
    }
    // Empties the list as well, so each check sees only the posts since the one before.
    std::vector<Post> take() {
        std::lock_guard lock(mutex);
        auto out = posts;
        posts.clear();
        return out;
    }
    std::mutex mutex;
    std::vector<Post> posts;
    std::function<void()> onRequest;

private:
    ManualClock& clock_;
};

// Each helper waits for the presenter's queues after its step, so a test can check the outcome at
// once without sleeping.
class DelayedPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<ManualClock>();
        presenter = MFDelayedMessagesPresenter::create(clock);
        delegate = std::make_shared<RecordingDelegate>(*clock);
        presenter->setDelegate(delegate);
        presenter->setPostingDelay(2);
        EXPECT_DOUBLE_EQ(presenter->postingDelay(), 2);
    }
    void schedule(const std::string& id, const std::string& text, const std::string& context = "add") {
        presenter->schedulePendingMessageInfoIdentifierContext(std::make_shared<Info>(text), id, context);
        presenter->waitForQueues();
    }
    void advance(double seconds) {
        // This only hands due handlers to their queue; the wait below lets them run.
        clock->advance(seconds);
        presenter->waitForQueues();
    }
    std::shared_ptr<ManualClock> clock;
    MFDelayedMessagesPresenterRef presenter;
    std::shared_ptr<RecordingDelegate> delegate;
};

// "a" comes in at 1000, "b" at 1000.5 and "c" at 1001, so with a delay of 2 they are due at 1002,
// 1002.5 and 1003. The check at 1001.9 shows that nothing is early; a later message neither delays
// nor hurries an earlier one.
TEST_F(DelayedPresenterTest, EachMessageWaitsTheDelayFromItsOwnSubmission) {
    schedule("a", "A");
    advance(0.5);
    schedule("b", "B");
    advance(0.5);
    schedule("c", "C");
    advance(0.9);
    EXPECT_TRUE(delegate->take().empty());
    advance(0.1);
    EXPECT_EQ(delegate->take(), (std::vector<Post>{{"A", "add", 1002}}));
    advance(0.5);
    EXPECT_EQ(delegate->take(), (std::vector<Post>{{"B", "add", 1002.5}}));
    advance(0.5);
    EXPECT_EQ(delegate->take(), (std::vector<Post>{{"C", "add", 1003}}));
    EXPECT_EQ(presenter->pendingCount(), 0u);
    EXPECT_EQ(clock->armed(), 0u);
}

TEST_F(DelayedPresenterTest, TheDelegateIsAskedOnItsOwnUserInitiatedQueue) {
    std::string label;
    dispatch::QueuePtr target;
    delegate->onRequest = [&] {
        auto queue = dispatch::Queue::current();
        label = queue ? queue->label() : std::string();
        target = queue ? queue->target() : nullptr;
    };
    schedule("a", "A");
    advance(2);
    ASSERT_EQ(delegate->take().size(), 1u);
    // A search limited to position 0 is a prefix test. The part between prefix and suffix varies,
    // so only the two ends are checked.
    EXPECT_EQ(label.rfind("com.corvex.quillon.bulletindataprovider.delayedpresenter.0x", 0), 0u) << label;
    EXPECT_EQ(label.substr(label.size() - std::string(".delegate").size()), ".delegate") << label;
    EXPECT_EQ(target, dispatch::Queue::global(dispatch::QoS::UserInitiated));
}

TEST_F(DelayedPresenterTest, UpdatesAndWithdrawalsBeforeTheDelay) {
    // The same identifier again: one post, the newer info, the first time and context.
    schedule("x", "old", "add");
    advance(1);
    schedule("x", "new", "modify");
    EXPECT_EQ(presenter->pendingCount(), 1u);
    advance(1);
    EXPECT_EQ(delegate->take(), (std::vector<Post>{{"new", "add", 1002}}));

    // Withdrawn before it is due: nothing.
    schedule("gone", "G");
    schedule("kept", "K");
    // An identifier that is not pending is ignored and does not keep "gone" from being withdrawn.
    presenter->removePendingMessagesWithIdentifiers({"gone", "unknown"});
    // Without this wait the clock could reach the due time before the withdrawal has run.
    presenter->waitForQueues();
    advance(2);
    EXPECT_EQ(delegate->take(), (std::vector<Post>{{"K", "add", 1004}}));

    // Cleared: nothing, and no timer left.
    schedule("c1", "C1");
    presenter->clearPendingMessages();
    presenter->waitForQueues();
    EXPECT_EQ(clock->armed(), 0u);
    advance(5);
    EXPECT_TRUE(delegate->take().empty());
}

// At 1003 the messages are 3, 2 and 1 seconds old. Under the new delay of 2 "a" and "b" are due,
// since an age equal to the delay is enough, and "c" follows at 1004. Messages already waiting are
// thus measured against the new delay.
TEST_F(DelayedPresenterTest, LoweringTheDelayPostsWhatIsDueInOneBatchOldestFirst) {
    presenter->setPostingDelay(60);
    schedule("a", "A");
    advance(1);
    schedule("b", "B");
    advance(1);
    schedule("c", "C");
    advance(1);
    EXPECT_TRUE(delegate->take().empty());
    presenter->setPostingDelay(2);
    presenter->waitForQueues();
    // "a" and "b" are older than the new delay: due at once, together.
    advance(0);
    EXPECT_EQ(delegate->take(), (std::vector<Post>{{"A", "add", 1003}, {"B", "add", 1003}}));
    advance(1);
    EXPECT_EQ(delegate->take(), (std::vector<Post>{{"C", "add", 1004}}));
}

TEST_F(DelayedPresenterTest, ImmediateProcessingAndWithdrawalWhileBuilding) {
    schedule("a", "A");
    schedule("b", "B");
    // Only the named message skips its wait: "B" is posted at 1000, while "A" keeps its due time
    // of 1002.
    presenter->immediatelyProcessPendingMessagesWithIdentifiers({"b", "missing"});
    presenter->waitForQueues();
    EXPECT_EQ(delegate->take(), (std::vector<Post>{{"B", "add", 1000}}));
    advance(2);
    EXPECT_EQ(delegate->take(), (std::vector<Post>{{"A", "add", 1002}}));

    // Withdrawn while its request is being built: never posted.
    schedule("w", "W");
    delegate->onRequest = [this] {
        presenter->removePendingMessagesWithIdentifiers({"w"});
        presenter->pendingCount(); // the withdrawal has run
    };
    advance(2);
    delegate->onRequest = nullptr;
    EXPECT_TRUE(delegate->take().empty());
    EXPECT_EQ(presenter->pendingCount(), 0u);
}

// The fixture's pointer is the one that keeps the delegate alive, so resetting it leaves the
// presenter without one. The due message is then removed, not kept for a later delegate. Otherwise
// "A2" would count as an update and inherit the first submission's time instead of posting at
// 1004.
TEST_F(DelayedPresenterTest, WithoutDelegateMessagesAreDroppedUnposted) {
    schedule("a", "A");
    delegate.reset();
    advance(2);
    EXPECT_EQ(presenter->pendingCount(), 0u);
    // A new info for the same identifier is a new message.
    auto again = std::make_shared<RecordingDelegate>(*clock);
    presenter->setDelegate(again);
    schedule("a", "A2");
    advance(2);
    EXPECT_EQ(again->take(), (std::vector<Post>{{"A2", "add", 1004}}));
}

} // namespace
} // namespace tessel::quillon
