#include "bluetooth/stack/support/zb_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"

namespace {

int gReleased = 0;
void CopyBytes(void* dst, const void* src, uint32_t size) { std::memcpy(dst, src, size); }
void FreeCopy(void* data) {
  gReleased++;
  ZB_Free(data);
}
void CountRelease(void*) { gReleased++; }

std::vector<int> Contents(const ZB_Queue* q) {
  std::vector<int> out;
  for (ZB_QueueNode* n = ZB_Queue_First(q); n != nullptr; ZB_Queue_Next(&n)) {
    out.push_back(*static_cast<int*>(ZB_Queue_NodeData(n)));
  }
  return out;
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gReleased = 0;
    q_ = ZB_Queue_Create(nullptr, CountRelease);
    ASSERT_NE(q_, nullptr);
  }
  void TearDown() override { ZB_Queue_Destroy(q_); }
  // Five queued elements 1..5; returns their nodes.
  std::vector<ZB_QueueNode*> FillFive() {
    std::vector<ZB_QueueNode*> nodes;
    for (int& v : values_) nodes.push_back(ZB_Queue_Enqueue(q_, &v, sizeof v));
    return nodes;
  }
  int values_[5] = {1, 2, 3, 4, 5};
  ZB_Queue* q_ = nullptr;
};

TEST(QueueCopyTest, CopiesElementsAndReleasesEachOnDestroy) {
  gReleased = 0;
  ZB_Queue* q = ZB_Queue_Create(CopyBytes, FreeCopy);
  uint8_t element[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ZB_QueueNode* n1 = ZB_Queue_Enqueue(q, element, sizeof element);
  ASSERT_NE(n1, nullptr);
  EXPECT_NE(ZB_Queue_NodeData(n1), element);
  EXPECT_EQ(0, std::memcmp(ZB_Queue_NodeData(n1), element, 12));
  element[0] = 99;
  EXPECT_EQ(static_cast<uint8_t*>(ZB_Queue_NodeData(n1))[0], 1);
  ASSERT_NE(ZB_Queue_PushFront(q, element, sizeof element), nullptr);
  EXPECT_EQ(ZB_Queue_Count(q), 2u);
  ZB_Queue_Destroy(q);
  EXPECT_EQ(gReleased, 2);
  ZB_Queue_Destroy(nullptr);
}

TEST_F(QueueTest, EnqueueDequeuePeek) {
  EXPECT_EQ(ZB_Queue_Dequeue(q_), nullptr);
  EXPECT_EQ(ZB_Queue_Peek(q_), nullptr);
  FillFive();
  int zero = 0;
  ZB_Queue_PushFront(q_, &zero, sizeof zero);
  EXPECT_EQ(Contents(q_), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(ZB_Queue_Peek(q_), &zero);
  for (int expected = 0; expected <= 5; ++expected) {
    EXPECT_EQ(*static_cast<int*>(ZB_Queue_Dequeue(q_)), expected);
  }
  EXPECT_EQ(q_->head, nullptr);
  EXPECT_EQ(q_->tail, nullptr);
  EXPECT_EQ(ZB_Queue_Count(q_), 0u);
  EXPECT_EQ(gReleased, 0);  // dequeued data belongs to the caller
  EXPECT_EQ(ZB_Queue_Dequeue(nullptr), nullptr);
}

TEST_F(QueueTest, AnElementPushedToTheFrontOfAnEmptyQueueIsFollowedByLaterOnes) {
  int zero = 0;
  ASSERT_NE(ZB_Queue_PushFront(q_, &zero, sizeof zero), nullptr);
  FillFive();
  EXPECT_EQ(Contents(q_), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(ZB_Queue_Count(q_), 6u);
}

int CompareInts(const void* nodeData, const void* element) {
  return *static_cast<const int*>(nodeData) - *static_cast<const int*>(element);
}

TEST_F(QueueTest, InsertSorted) {
  int v[] = {5, 1, 3, 9, 3};
  for (int i = 0; i < 4; ++i) ASSERT_NE(ZB_Queue_InsertSorted(q_, &v[i], sizeof(int), CompareInts), nullptr);
  EXPECT_EQ(Contents(q_), (std::vector<int>{1, 3, 5, 9}));
  EXPECT_EQ(ZB_Queue_InsertSorted(q_, &v[4], sizeof(int), CompareInts), nullptr);  // equal to a queued one
  EXPECT_EQ(ZB_Queue_Count(q_), 4u);
  int last = 10;
  ZB_Queue_InsertSorted(q_, &last, sizeof last, CompareInts);
  EXPECT_EQ(*static_cast<int*>(q_->tail->data), 10);
}

TEST_F(QueueTest, TruncateFromTheThirdOfFive) {
  auto nodes = FillFive();
  ZB_Queue_TruncateFrom(q_, nodes[2], true);
  EXPECT_EQ(Contents(q_), (std::vector<int>{1, 2}));
  EXPECT_EQ(q_->tail, nodes[1]);
  EXPECT_EQ(q_->tail->next, nullptr);
  EXPECT_EQ(ZB_Queue_Count(q_), 2u);
  EXPECT_EQ(gReleased, 3);
  // From the head: empty.
  ZB_Queue_TruncateFrom(q_, nodes[0], false);
  EXPECT_EQ(ZB_Queue_Count(q_), 0u);
  EXPECT_EQ(q_->head, nullptr);
  EXPECT_EQ(q_->tail, nullptr);
  EXPECT_EQ(gReleased, 3);
}

TEST_F(QueueTest, RemoveAndMoveToFront) {
  auto nodes = FillFive();
  ZB_Queue_MoveToFront(q_, nodes[4]);
  EXPECT_EQ(Contents(q_), (std::vector<int>{5, 1, 2, 3, 4}));
  EXPECT_EQ(q_->tail, nodes[3]);
  ZB_Queue_RemoveNode(q_, nodes[3], true);
  EXPECT_EQ(q_->tail, nodes[2]);
  ZB_Queue_RemoveNode(q_, nodes[4], false);
  EXPECT_EQ(Contents(q_), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ZB_Queue_Count(q_), 3u);
  EXPECT_EQ(gReleased, 1);

  // Nodes of another queue are ignored.
  ZB_Queue* other = ZB_Queue_Create(nullptr, nullptr);
  int x = 42;
  ZB_QueueNode* foreign = ZB_Queue_Enqueue(other, &x, sizeof x);
  ZB_Queue_RemoveNode(q_, foreign, true);
  ZB_Queue_MoveToFront(q_, foreign);
  ZB_Queue_TruncateFrom(q_, foreign, true);
  EXPECT_EQ(Contents(q_), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ZB_Queue_Count(other), 1u);
  ZB_Queue_Destroy(other);
}

TEST_F(QueueTest, ClearReleasesAndEmpties) {
  FillFive();
  ZB_Queue_Clear(q_);
  EXPECT_EQ(gReleased, 5);
  EXPECT_EQ(ZB_Queue_Count(q_), 0u);
  EXPECT_EQ(ZB_Queue_First(q_), nullptr);
  int v = 7;
  ZB_Queue_Enqueue(q_, &v, sizeof v);
  EXPECT_EQ(Contents(q_), (std::vector<int>{7}));
}

// A queue that fills and drains again and again (a transmit queue) reuses
// the nodes of removed elements; more elements than it keeps nodes for go
// in and out in order, whichever way they left before.
TEST_F(QueueTest, RefillsAfterEveryKindOfRemovalKeepOrderAndCount) {
  std::vector<int> values(3 * ZB_QUEUE_SPARE_NODES);
  for (size_t i = 0; i < values.size(); ++i) values[i] = int(i);
  std::vector<int> all(values.begin(), values.end());
  auto fill = [&] {
    for (int& v : values) ASSERT_NE(ZB_Queue_Enqueue(q_, &v, sizeof v), nullptr);
    EXPECT_EQ(Contents(q_), all);
    EXPECT_EQ(ZB_Queue_Count(q_), values.size());
  };
  fill();
  for (int expected : all) EXPECT_EQ(*static_cast<int*>(ZB_Queue_Dequeue(q_)), expected);
  fill();
  ZB_Queue_TruncateFrom(q_, ZB_Queue_First(q_)->next, true);
  ZB_Queue_RemoveNode(q_, ZB_Queue_First(q_), true);
  EXPECT_EQ(ZB_Queue_Count(q_), 0u);
  fill();
  ZB_Queue_Clear(q_);
  EXPECT_EQ(gReleased, int(2 * values.size()));
  fill();
  int front = -1;
  ASSERT_NE(ZB_Queue_PushFront(q_, &front, sizeof front), nullptr);
  EXPECT_EQ(*static_cast<int*>(ZB_Queue_Peek(q_)), -1);
  EXPECT_EQ(ZB_Queue_Count(q_), values.size() + 1);
  // TearDown's destroy releases what is queued and frees the kept nodes.
}

}  // namespace
