// ZB_Queue: a singly linked queue of elements, with optional copy and
// release callbacks (the transmit queues of the transports and of L2CAP).
// No locks: used on the stack thread or under the stack lock.
//
// A queue keeps up to ZB_QUEUE_SPARE_NODES nodes of removed elements for
// the next insertions: a transmit queue fills and drains for every packet,
// and a node taken from the allocator and given back each time cost about
// as much as the queuing itself.
#pragma once

#include <cstdint>

// Fills dst (size bytes, allocated by the queue) from src.
using ZB_QueueCopyFn = void (*)(void* dst, const void* src, uint32_t size);
// Releases an element's data.
using ZB_QueueReleaseFn = void (*)(void* data);
// 0: equal element (not inserted); positive: insert before nodeData.
using ZB_QueueCompareFn = int (*)(const void* nodeData, const void* element);

struct ZB_QueueNode {
  void* data;  // the element, or the queue's copy of it
  ZB_QueueNode* next;
};

inline constexpr uint32_t ZB_QUEUE_SPARE_NODES = 8;

struct ZB_Queue {
  ZB_QueueCopyFn copyFn;
  ZB_QueueReleaseFn releaseFn;
  ZB_QueueNode* head;
  ZB_QueueNode* tail;
  uint32_t count;
  // Nodes kept for reuse. They are listed here rather than linked through
  // their own next fields: a kept node is poisoned under the address
  // sanitizer, and the leak checker does not follow pointers held there.
  ZB_QueueNode* spare[ZB_QUEUE_SPARE_NODES];
  uint32_t spareCount;
};

ZB_Queue* ZB_Queue_Create(ZB_QueueCopyFn copyFn, ZB_QueueReleaseFn releaseFn);
void ZB_Queue_Destroy(ZB_Queue* queue);
void ZB_Queue_Clear(ZB_Queue* queue);
// Null (and nothing added) when the node or the copy cannot be allocated.
ZB_QueueNode* ZB_Queue_Enqueue(ZB_Queue* queue, const void* element, uint32_t size);
ZB_QueueNode* ZB_Queue_PushFront(ZB_Queue* queue, const void* element, uint32_t size);
ZB_QueueNode* ZB_Queue_InsertSorted(ZB_Queue* queue, const void* element, uint32_t size,
                                    ZB_QueueCompareFn compare);
// The caller owns the returned data.
void* ZB_Queue_Dequeue(ZB_Queue* queue);
// The readers are inline: the transmit scheduler asks them of every queue
// for every packet it sends.
inline void* ZB_Queue_Peek(const ZB_Queue* queue) {
  return (queue != nullptr && queue->head != nullptr) ? queue->head->data : nullptr;
}
inline uint32_t ZB_Queue_Count(const ZB_Queue* queue) { return queue != nullptr ? queue->count : 0; }
inline ZB_QueueNode* ZB_Queue_First(const ZB_Queue* queue) { return queue != nullptr ? queue->head : nullptr; }
// Moves the cursor on; false when there is no next node.
bool ZB_Queue_Next(ZB_QueueNode** cursor);
inline void* ZB_Queue_NodeData(const ZB_QueueNode* node) { return node != nullptr ? node->data : nullptr; }
// The operations below ignore a node that is not in the queue.
void ZB_Queue_MoveToFront(ZB_Queue* queue, ZB_QueueNode* node);
void ZB_Queue_RemoveNode(ZB_Queue* queue, ZB_QueueNode* node, bool release);
// Removes node and every node after it.
void ZB_Queue_TruncateFrom(ZB_Queue* queue, ZB_QueueNode* node, bool release);
