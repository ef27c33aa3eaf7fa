// Property lists as they travel in the service's messages: read from the
// bytes a client sent, written as binary property lists out of line.
// Create/Copy results are owned by the caller (release them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/primlib/values.h"

// A property list read from `bytes` (binary or XML), or null. The caller keeps
// ownership of `bytes`.
tessel::prim::Value* _WiFiCopyUnserialized(const void* bytes, size_t length);
// The binary property list of `plist`, or null.
tessel::prim::Data* _PlbPropertyListCreateBinaryData(const void* allocator, const tessel::prim::Value* plist);
// A fresh out-of-line region holding the binary property list; both outputs 0
// when there is nothing or the copy failed. Freed by WiFiDeallocateOutOfLineMemory
// or by sending it with the deallocate flag.
void WiFiCopyToOutOfLineMemory(const tessel::prim::Value* plist, uint64_t* address, uint32_t* length);
void WiFiDeallocateOutOfLineMemory(uint64_t address, uint32_t length);
