#include "bluetooth/stack/support/zb_queue.h"

#include "bluetooth/stack/support/zb_host.h"

namespace {

ZB_QueueNode* TakeNode(ZB_Queue* queue) {
  if (queue->spareCount == 0) return static_cast<ZB_QueueNode*>(ZB_Malloc(sizeof(ZB_QueueNode)));
  ZB_QueueNode* node = queue->spare[--queue->spareCount];
  ZB_TakeSpareBlock(node, sizeof *node);
  return node;
}

// A node no longer in the queue is kept for reuse, or freed when enough are.
void DropNode(ZB_Queue* queue, ZB_QueueNode* node) {
  if (queue->spareCount >= ZB_QUEUE_SPARE_NODES) {
    ZB_Free(node);
    return;
  }
  queue->spare[queue->spareCount++] = node;
  ZB_KeepSpareBlock(node, sizeof *node);
}

// A node holding element, or the queue's copy of it; null when memory runs
// out (nothing allocated then).
ZB_QueueNode* MakeNode(ZB_Queue* queue, const void* element, uint32_t size) {
  ZB_QueueNode* node = TakeNode(queue);
  if (node == nullptr) return nullptr;
  if (queue->copyFn != nullptr) {
    void* copy = ZB_Malloc(size);
    if (copy == nullptr) {
      DropNode(queue, node);
      return nullptr;
    }
    queue->copyFn(copy, element, size);
    node->data = copy;
  } else {
    node->data = const_cast<void*>(element);
  }
  node->next = nullptr;
  return node;
}

void ReleaseNode(ZB_Queue* queue, ZB_QueueNode* node, bool release) {
  if (release && queue->releaseFn != nullptr) queue->releaseFn(node->data);
  DropNode(queue, node);
}

// The node before `node`, null when node is the head; false when node is
// not in the queue.
bool FindPrev(const ZB_Queue* queue, const ZB_QueueNode* node, ZB_QueueNode** prev) {
  ZB_QueueNode* p = nullptr;
  for (ZB_QueueNode* n = queue->head; n != nullptr; p = n, n = n->next) {
    if (n == node) {
      *prev = p;
      return true;
    }
  }
  return false;
}

}  // namespace

ZB_Queue* ZB_Queue_Create(ZB_QueueCopyFn copyFn, ZB_QueueReleaseFn releaseFn) {
  auto* queue = static_cast<ZB_Queue*>(ZB_Calloc(sizeof(ZB_Queue)));
  if (queue == nullptr) return nullptr;
  queue->copyFn = copyFn;
  queue->releaseFn = releaseFn;
  return queue;
}

void ZB_Queue_Clear(ZB_Queue* queue) {
  if (queue == nullptr) return;
  ZB_QueueNode* node = queue->head;
  while (node != nullptr) {
    ZB_QueueNode* next = node->next;
    ReleaseNode(queue, node, true);
    node = next;
  }
  queue->head = nullptr;
  queue->tail = nullptr;
  queue->count = 0;
}

void ZB_Queue_Destroy(ZB_Queue* queue) {
  if (queue == nullptr) return;
  ZB_Queue_Clear(queue);
  while (queue->spareCount > 0) ZB_Free(TakeNode(queue));
  ZB_Free(queue);
}

ZB_QueueNode* ZB_Queue_Enqueue(ZB_Queue* queue, const void* element, uint32_t size) {
  if (queue == nullptr) return nullptr;
  ZB_QueueNode* node = MakeNode(queue, element, size);
  if (node == nullptr) return nullptr;
  if (queue->tail != nullptr) {
    queue->tail->next = node;
  } else {
    queue->head = node;
  }
  queue->tail = node;
  queue->count++;
  return node;
}

ZB_QueueNode* ZB_Queue_PushFront(ZB_Queue* queue, const void* element, uint32_t size) {
  if (queue == nullptr) return nullptr;
  ZB_QueueNode* node = MakeNode(queue, element, size);
  if (node == nullptr) return nullptr;
  node->next = queue->head;
  queue->head = node;
  if (queue->tail == nullptr) queue->tail = node;
  queue->count++;
  return node;
}

ZB_QueueNode* ZB_Queue_InsertSorted(ZB_Queue* queue, const void* element, uint32_t size,
                                    ZB_QueueCompareFn compare) {
  if (queue == nullptr) return nullptr;
  if (compare == nullptr) return ZB_Queue_Enqueue(queue, element, size);
  ZB_QueueNode* prev = nullptr;
  ZB_QueueNode* at = queue->head;
  for (; at != nullptr; prev = at, at = at->next) {
    int order = compare(at->data, element);
    if (order == 0) return nullptr;  // an equal element is already queued
    if (order > 0) break;
  }
  if (at == nullptr) return ZB_Queue_Enqueue(queue, element, size);
  ZB_QueueNode* node = MakeNode(queue, element, size);
  if (node == nullptr) return nullptr;
  node->next = at;
  if (prev != nullptr) {
    prev->next = node;
  } else {
    queue->head = node;
  }
  queue->count++;
  return node;
}

void* ZB_Queue_Dequeue(ZB_Queue* queue) {
  if (queue == nullptr || queue->head == nullptr) return nullptr;
  ZB_QueueNode* node = queue->head;
  queue->head = node->next;
  if (queue->head == nullptr) queue->tail = nullptr;
  queue->count--;
  void* data = node->data;
  DropNode(queue, node);
  return data;
}

bool ZB_Queue_Next(ZB_QueueNode** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return false;
  *cursor = (*cursor)->next;
  return *cursor != nullptr;
}

void ZB_Queue_MoveToFront(ZB_Queue* queue, ZB_QueueNode* node) {
  if (queue == nullptr || node == nullptr) return;
  ZB_QueueNode* prev = nullptr;
  if (!FindPrev(queue, node, &prev) || prev == nullptr) return;  // not queued, or already the head
  prev->next = node->next;
  if (queue->tail == node) queue->tail = prev;
  node->next = queue->head;
  queue->head = node;
}

void ZB_Queue_RemoveNode(ZB_Queue* queue, ZB_QueueNode* node, bool release) {
  if (queue == nullptr || node == nullptr) return;
  ZB_QueueNode* prev = nullptr;
  if (!FindPrev(queue, node, &prev)) return;
  if (prev != nullptr) {
    prev->next = node->next;
  } else {
    queue->head = node->next;
  }
  if (queue->tail == node) queue->tail = prev;
  queue->count--;
  ReleaseNode(queue, node, release);
}

void ZB_Queue_TruncateFrom(ZB_Queue* queue, ZB_QueueNode* node, bool release) {
  if (queue == nullptr || node == nullptr) return;
  ZB_QueueNode* prev = nullptr;
  if (!FindPrev(queue, node, &prev)) return;
  if (prev == nullptr) {
    queue->head = nullptr;
  } else {
    prev->next = nullptr;
  }
  queue->tail = prev;
  while (node != nullptr) {
    ZB_QueueNode* next = node->next;
    ReleaseNode(queue, node, release);
    queue->count--;
    node = next;
  }
}
