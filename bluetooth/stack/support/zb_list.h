// ZB_List: an intrusive circular doubly linked list. Elements embed a
// ZB_List node; a list is a head node of the same type, pointing to itself
// both ways when empty.
#pragma once

struct ZB_List {
  ZB_List* next;
  ZB_List* prev;
};

void ZB_List_Init(ZB_List* head);
// Links element at the tail, just before head.
void ZB_List_AddTail(ZB_List* element, ZB_List* head);
// Unlinks element when its neighbours point back to it; otherwise logs and
// changes nothing. The element's own links are left as they were.
void ZB_List_Remove(ZB_List* element);
// The first element, unlinked; null when the list is empty.
ZB_List* ZB_List_RemoveHead(ZB_List* head);
inline bool ZB_List_IsEmpty(const ZB_List* head) { return head->next == head; }
