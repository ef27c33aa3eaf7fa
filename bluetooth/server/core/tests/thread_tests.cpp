// Thread: start order, naming, self-deletion and priorities.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "bluetooth/server/core/thread.h"

using namespace std::chrono_literals;

namespace kelp {
namespace {

class RecordingThread : public Thread {
public:
    RecordingThread(const char* name, bool deleteWhenDone, std::atomic<int>* destroyed)
        : Thread(name, deleteWhenDone), destroyed_(destroyed) {}
    ~RecordingThread() override {
        if (destroyed_) destroyed_->fetch_add(1);
    }

    std::atomic<bool> ran{false};
    std::string seenName;
    bool handleStored = false;
    bool startedSeen = false;

protected:
    void run() override {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seenName = name;
        startedSeen = started();
        handleStored = pthread_equal(handle(), pthread_self()) != 0;
        ran.store(true); // last touch of the object

    }

private:
    std::atomic<int>* destroyed_;
};

bool waitRan(const std::atomic<bool>& ran) {
    for (int i = 0; i < 2500 && !ran.load(); ++i) std::this_thread::sleep_for(2ms);
    return ran.load();
}

TEST(ThreadTest, RunsNamedAfterStartStoredTheHandle) {
    RecordingThread t("kelp.test.worker", false, nullptr);
    EXPECT_FALSE(t.started());
    EXPECT_FALSE(t.setPriority(10));
    EXPECT_FALSE(t.setTimeConstraint(1, 1, 1, false));
    t.start();
    ASSERT_TRUE(waitRan(t.ran));
    EXPECT_TRUE(t.handleStored);
    EXPECT_TRUE(t.startedSeen);
    // The kernel keeps the first 15 characters.
    EXPECT_EQ(t.seenName, std::string("kelp.test.worker").substr(0, 15));
    EXPECT_STREQ(t.name(), "kelp.test.worker");
}

TEST(ThreadTest, DeleteWhenDoneDestroysItselfAfterRun) {
    std::atomic<int> destroyed{0};
    auto* t = new RecordingThread(nullptr, true, &destroyed);
    EXPECT_EQ(t->name(), nullptr);
    t->start();
    for (int i = 0; i < 2500 && destroyed.load() == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(ThreadTest, TimeConstraintKeepsOldValuesForAZeroPeriod) {
    RecordingThread t("tc", false, nullptr);
    t.start();
    ASSERT_TRUE(waitRan(t.ran));
    ASSERT_TRUE(t.setTimeConstraint(100, 20, 50, false));
    ASSERT_TRUE(t.setTimeConstraint(0, 1, 1, true));
    auto p = t.timeConstraint();
    EXPECT_EQ(p.period, 100u);
    EXPECT_EQ(p.computation, 20u);
    EXPECT_EQ(p.constraint, 50u);
    EXPECT_TRUE(p.preemptible);
}

} // namespace
} // namespace kelp
