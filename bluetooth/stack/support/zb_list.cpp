#include "bluetooth/stack/support/zb_list.h"

#include "bluetooth/stack/support/zb_log.h"

void ZB_List_Init(ZB_List* head) {
  head->next = head;
  head->prev = head;
}

void ZB_List_AddTail(ZB_List* element, ZB_List* head) {
  element->next = head;
  element->prev = head->prev;
  head->prev->next = element;
  head->prev = element;
}

void ZB_List_Remove(ZB_List* element) {
  // An element never linked has null links; it is not in any list either.
  if (element == nullptr || element->next == nullptr || element->prev == nullptr ||
      element->next->prev != element || element->prev->next != element) {
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_SUPPORT, "Attempt to delete element not in list\n");
    return;
  }
  element->prev->next = element->next;
  element->next->prev = element->prev;
}

ZB_List* ZB_List_RemoveHead(ZB_List* head) {
  if (head->next == head) return nullptr;
  ZB_List* first = head->next;
  ZB_List_Remove(first);
  return first;
}
