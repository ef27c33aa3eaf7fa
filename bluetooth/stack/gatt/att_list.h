// The bearer and link lists: records with their own prev and next links,
// kept in creation order between a head and a tail.
#pragma once

template <typename T>
void AttList_Append(T*& head, T*& tail, T* element) {
    element->prev = tail;
    element->next = nullptr;
    if (tail != nullptr) tail->next = element;
    else head = element;
    tail = element;
}

template <typename T>
void AttList_Unlink(T*& head, T*& tail, T* element) {
    if (element->prev != nullptr) element->prev->next = element->next;
    else head = element->next;
    if (element->next != nullptr) element->next->prev = element->prev;
    else tail = element->prev;
    element->prev = element->next = nullptr;
}
