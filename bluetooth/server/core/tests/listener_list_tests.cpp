// ListenerList and MonitoredListenerList: membership, owner hooks, lists
// changed from inside a notification, and removal from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "bluetooth/server/core/listener_list.h"

namespace kelp {
namespace {

class Probe {
public:
    virtual ~Probe() = default;
    virtual void poke() = 0;
};

struct Recorder : Probe {
    explicit Recorder(std::vector<int>* log, int id) : log(log), id(id) {}
    void poke() override {
        log->push_back(id);
        if (onPoke) onPoke();
    }
    std::vector<int>* log;
    int id;
    std::function<void()> onPoke;
};

void pokeAll(ListenerList<Probe>& list) { list.notify([](Probe* p) { p->poke(); }); }

TEST(ListenerListTest, EachListenerOnceInOrderOfAdditionWithExactStorage) {
    std::vector<int> log;
    Recorder a(&log, 1), b(&log, 2), c(&log, 3);
    ListenerList<Probe> list;
    list.add(&b);
    list.add(&a);
    list.add(&b);  // already present
    list.add(&c);
    list.add(nullptr);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.capacity(), list.size());
    pokeAll(list);
    EXPECT_EQ(log, (std::vector<int>{2, 1, 3}));

    list.remove(&a);
    list.remove(&a);  // absent: no change
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.capacity(), list.size());
    log.clear();
    pokeAll(list);
    EXPECT_EQ(log, (std::vector<int>{2, 3}));

    list.remove(&b);
    list.remove(&c);
    EXPECT_TRUE(list.empty());
}

TEST(ListenerListTest, ChangesFromInsideANotification) {
    std::vector<int> log;
    ListenerList<Probe> list;
    Recorder first(&log, 1), second(&log, 2), late(&log, 3);
    auto doomed = std::make_unique<Recorder>(&log, 4);
    Recorder* doomedRaw = doomed.get();

    // The first listener removes itself, adds a newcomer, and removes and
    // destroys the last one, which must then not be called (ASan would
    // report the use of a freed listener).
    first.onPoke = [&] {
        list.remove(&first);
        list.add(&late);
        list.remove(doomedRaw);
        doomed.reset();
    };
    list.add(&first);
    list.add(&second);
    list.add(doomedRaw);

    pokeAll(list);
    EXPECT_EQ(log, (std::vector<int>{1, 2})) << "the newcomer waits for the next round";

    log.clear();
    pokeAll(list);
    EXPECT_EQ(log, (std::vector<int>{2, 3})) << "the self-removed listener is gone";
}

// Listeners are added, removed and destroyed right after their removal on
// one thread while another notifies: no call reaches a destroyed listener
// (ASan reports one), and the listener that stays hears every round.
TEST(ListenerListTest, ConcurrentAddRemoveAndNotify) {
    struct Counter : Probe {
        std::atomic<int> n{0};
        void poke() override { n.fetch_add(1); }
    } stable;
    ListenerList<Probe> list;
    list.add(&stable);
    std::vector<std::unique_ptr<Counter>> extra(8);
    for (auto& e : extra) e = std::make_unique<Counter>();
    std::thread churn([&] {
        for (int i = 0; i < 2000; ++i) {
            list.add(extra[i % 8].get());
            auto& leaving = extra[(i + 3) % 8];
            list.remove(leaving.get());
            leaving = std::make_unique<Counter>();
        }
    });
    for (int i = 0; i < 2000; ++i) pokeAll(list);
    churn.join();
    EXPECT_EQ(stable.n.load(), 2000);
    EXPECT_TRUE(list.contains(&stable));
}

// A removal on another thread returns only once the call the listener is in
// has returned; a listener removing itself from inside its call does not
// wait for itself.
TEST(ListenerListTest, RemovalFromAnotherThreadWaitsForTheRunningCall) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::atomic<bool> removed{false};
    bool removedDuringCall = true;
    struct Blocking : Probe {
        std::function<void()> body;
        void poke() override { body(); }
    } listener;
    listener.body = [&] {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        removedDuringCall = removed.load();
    };
    ListenerList<Probe> list;
    list.add(&listener);
    std::thread notifier([&] { pokeAll(list); });
    bool called = false;
    {
        std::unique_lock<std::mutex> lock(m);
        called = cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
    }
    if (!called) {
        notifier.join();
        FAIL() << "the listener was not called within 10 s";
    }
    std::thread remover([&] {
        list.remove(&listener);
        removed = true;
    });
    // Once the listener is out of the list the remover is waiting (or,
    // were it not to wait, already done).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (list.contains(&listener) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    const bool leftTheList = !list.contains(&listener);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    notifier.join();
    remover.join();
    EXPECT_TRUE(leftTheList) << "the removal did not take the listener out of the list within 10 s";
    EXPECT_FALSE(removedDuringCall) << "the removal returned while its listener was still being called";
    EXPECT_TRUE(removed.load());

    // Self-removal inside the call returns at once.
    bool selfRemoved = false;
    listener.body = [&] {
        list.remove(&listener);
        selfRemoved = true;
    };
    list.add(&listener);
    pokeAll(list);
    EXPECT_TRUE(selfRemoved);
    EXPECT_FALSE(list.contains(&listener));
}

struct HookCounter : ListenerListOwner<Probe> {
    void firstListenerAdded(MonitoredListenerList<Probe>* list) override {
        ++first;
        lastList = list;
    }
    void lastListenerRemoved(MonitoredListenerList<Probe>* list) override {
        ++last;
        lastList = list;
    }
    int first = 0, last = 0;
    MonitoredListenerList<Probe>* lastList = nullptr;
};

TEST(MonitoredListenerListTest, OwnerHearsFirstAndLastOnly) {
    std::vector<int> log;
    Recorder a(&log, 1), b(&log, 2);
    HookCounter owner;
    MonitoredListenerList<Probe> list(&owner);

    struct Step {
        const char* what;
        std::function<void()> act;
        int first, last;
        size_t size;
    };
    const Step steps[] = {
        {"remove from an empty list", [&] { list.remove(&a); }, 0, 0, 0},
        {"first add", [&] { list.add(&a); }, 1, 0, 1},
        {"second listener", [&] { list.add(&b); }, 1, 0, 2},
        {"add again", [&] { list.add(&a); }, 1, 0, 2},
        {"not the last", [&] { list.remove(&a); }, 1, 0, 1},
        {"absent", [&] { list.remove(&a); }, 1, 0, 1},
        {"the last", [&] { list.remove(&b); }, 1, 1, 0},
        {"refilled", [&] { list.add(&b); }, 2, 1, 1},
        {"emptied again", [&] { list.remove(&b); }, 2, 2, 0},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(owner.first, s.first) << s.what;
        EXPECT_EQ(owner.last, s.last) << s.what;
        EXPECT_EQ(list.size(), s.size) << s.what;
    }
    EXPECT_EQ(owner.lastList, &list);
}

} // namespace
} // namespace kelp
