// RefCounted and the accessor pattern.
#include "bluetooth/server/core/singletons.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/deviceports/power.h"
#include "platform/hopwire/hopwire.h"
#include "platform/prefs/prefs.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace tessel;

// ---- RefCounted ----------------------------------------------------------------------------

struct Counted : RefCounted {
    explicit Counted(std::atomic<int>* destroyed, int32_t count = 1) : RefCounted(count), destroyed_(destroyed) {}
    ~Counted() override { ++*destroyed_; }
    std::atomic<int>* destroyed_;
};

TEST(RefCounted, LastReleaseDestroysOnceAcrossThreads) {
    std::atomic<int> destroyed{0};
    auto* object = new Counted(&destroyed);
    constexpr int kThreads = 8, kPerThread = 1000;
    for (int i = 0; i < kThreads * kPerThread; ++i) object->retain();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < kPerThread; ++i) object->release();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(object->retainCount(), 1);
    object->release();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefCounted, ImmortalCountNeverChangesNorDestroys) {
    std::atomic<int> destroyed{0};
    Counted object(&destroyed, kRefCountedImmortal);
    for (int i = 0; i < 5; ++i) object.release();
    for (int i = 0; i < 3; ++i) object.retain();
    EXPECT_EQ(object.retainCount(), kRefCountedImmortal);
    EXPECT_EQ(destroyed.load(), 0);
}

// ---- Accessor pattern ------------------------------------------------------------------------

// The flag and slot are the case's own, so that a repeated run starts unset.
TEST(SingletonAccessor, ConcurrentFirstCallersShareOneCreation) {
    std::once_flag once;
    int* slot = nullptr;
    std::atomic<int> creations{0};
    std::vector<std::thread> threads;
    std::vector<int*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            seen[i] = singletonInstance(once, slot, [&] {
                ++creations;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return new int(7);
            });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(creations.load(), 1);
    for (int* p : seen) EXPECT_EQ(p, seen[0]);
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(slot, seen[0]);
    delete slot;
}

TEST(SingletonAccessor, AFailedCreationLeavesItUnsetForTheNextCaller) {
    std::once_flag once;
    int* slot = nullptr;
    EXPECT_THROW(singletonInstance(once, slot, []() -> int* { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_EQ(slot, nullptr);
    int* p = singletonInstance(once, slot, [] { return new int(1); });
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 1);
    delete p;
}

} // namespace
} // namespace kelp
