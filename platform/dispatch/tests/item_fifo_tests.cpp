// The chunked list every queue keeps, against std::deque as the model:
// long random runs of every operation cross chunk boundaries in every way.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>

#include "platform/dispatch/internal.h"

using namespace tessel::dispatch;
using namespace tessel::dispatch::detail;

namespace {

// What the model keeps of an item: its kind, barrier flag and a tag the
// block (or the referenced value) carries.
struct Tag {
    Item::Kind kind;
    bool barrier;
    int value;
    bool operator==(const Tag&) const = default;
};

int gRan = -1; // the value of the block that ran last

// A block reports its value when run and holds `alive`, so that the test
// sees every block the list fails to destroy.
Item makeItem(const Tag& t, const std::shared_ptr<int>& alive) {
    Item item;
    item.kind = t.kind;
    item.barrier = t.barrier;
    if (t.kind == Item::Kind::Block)
        item.fn = [v = t.value, alive] { gRan = v; };
    else
        item.ref = std::make_shared<int>(t.value);
    return item;
}

} // namespace

TEST(ItemFifo, BehavesAsADequeAcrossChunkBoundaries) {
    std::mt19937 rng(20);
    ItemFifo fifo, other;
    std::deque<Tag> model, otherModel;
    auto alive = std::make_shared<int>(0);
    int next = 0;
    auto fresh = [&] {
        const int r = int(rng() % 10);
        Item::Kind kind = r < 7 ? Item::Kind::Block : (r < 9 ? Item::Kind::Drain : Item::Kind::Sync);
        return Tag{kind, rng() % 13 == 0, next++};
    };
    auto check = [](Item& item, const Tag& want) {
        ASSERT_EQ(item.kind, want.kind);
        ASSERT_EQ(item.barrier, want.barrier);
        if (want.kind == Item::Kind::Block) {
            ASSERT_TRUE(item.fn);
            item.fn();
            ASSERT_EQ(gRan, want.value);
        } else {
            ASSERT_TRUE(item.ref);
            ASSERT_EQ(*static_cast<int*>(item.ref.get()), want.value);
        }
    };
    for (int step = 0; step < 30000; ++step) {
        const int op = int(rng() % 100);
        if (op < 30) {
            Tag t = fresh();
            fifo.push_back(makeItem(t, alive));
            model.push_back(t);
        } else if (op < 40) {
            Tag t = fresh();
            fifo.push_front(makeItem(t, alive));
            model.push_front(t);
        } else if (op < 65) {
            if (model.empty()) continue;
            Item item = fifo.pop_front();
            check(item, model.front());
            model.pop_front();
        } else if (op < 75) {
            if (model.empty()) continue;
            Item item = fifo.pop_back();
            check(item, model.back());
            model.pop_back();
        } else if (op < 80) {
            // Take a front run into the other list, then give it back.
            if (!otherModel.empty()) continue;
            const size_t n = model.empty() ? 0 : rng() % (model.size() + 1);
            fifo.moveFront(n, other);
            otherModel.assign(model.begin(), model.begin() + std::ptrdiff_t(n));
            model.erase(model.begin(), model.begin() + std::ptrdiff_t(n));
            ASSERT_EQ(other.size(), otherModel.size());
            // Run some from its front, as a drainer does, and give the
            // rest back, as a drainer whose block waits does.
            for (size_t k = rng() % (otherModel.size() + 1); k > 0; --k) {
                Item item = other.pop_front();
                check(item, otherModel.front());
                otherModel.pop_front();
            }
            while (!otherModel.empty()) {
                fifo.push_front(other.pop_back());
                model.push_front(otherModel.back());
                otherModel.pop_back();
            }
        } else if (op < 85) {
            fifo.swap(other);
            std::swap(model, otherModel);
            fifo.swap(other);
            std::swap(model, otherModel);
        } else if (op < 90) {
            ItemFifo surplus;
            fifo.trimSpares(size_t(rng() % 3), surplus);
        } else {
            if (model.empty()) continue;
            const size_t limit = rng() % model.size() + 1;
            size_t want = 0;
            while (want < limit && !model[want].barrier) ++want;
            ASSERT_EQ(fifo.countBeforeBarrier(limit), want);
            const size_t i = rng() % model.size();
            ASSERT_EQ(fifo.barrierAt(i), model[i].barrier);
        }
        ASSERT_EQ(fifo.size(), model.size());
        ASSERT_EQ(fifo.empty(), model.empty());
    }
    while (!model.empty()) {
        Item item = fifo.pop_front();
        check(item, model.front());
        model.pop_front();
    }
    EXPECT_TRUE(fifo.empty());
    // Every block the list held has been destroyed: only the test's own
    // reference to the counted value is left.
    EXPECT_EQ(alive.use_count(), 1);
}

TEST(ItemFifo, ItemsLeftInAListAreDestroyedWithIt) {
    auto alive = std::make_shared<int>(0);
    {
        ItemFifo fifo;
        for (int i = 0; i < 100; ++i) fifo.push_back(makeItem(Tag{Item::Kind::Block, false, i}, alive));
        ItemFifo taken;
        fifo.moveFront(70, taken);
        EXPECT_EQ(alive.use_count(), 101);
    }
    EXPECT_EQ(alive.use_count(), 1);
}
