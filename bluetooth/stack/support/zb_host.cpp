// The build kind, memory blocks and the empty hooks of support/zb_host.h.
#include "bluetooth/stack/support/zb_host.h"

#include <cstdlib>
#include <cstring>

#include "platform/devicetraits/devicetraits.h"

// ---- Build kind -------------------------------------------------------------

bool ZB_IsInternalBuild(void) { return tessel::devicetraits::isInternalBuild(); }

// ---- Memory blocks -------------------------------------------------------------

void* ZB_Malloc(size_t size) { return std::malloc(size ? size : 1); }

// malloc and a clear rather than calloc: this C library's calloc never takes
// a block from the per-thread cache that free fills, so the stack's
// per-packet records (allocated and freed by the thousand) would all go
// through the slow path of the allocator. The empty asm keeps the compiler
// from folding the pair back into calloc.
void* ZB_Calloc(size_t size) {
    if (size == 0) size = 1;
    void* p = std::malloc(size);
    if (p == nullptr) return nullptr;
    asm volatile("" : : "r"(p) : "memory");
    std::memset(p, 0, size);
    return p;
}

void ZB_Free(void* p) { std::free(p); }

// ---- Hooks ------------------------------------------------------------------------

int ZB_OS_InitHook(int arg) { return arg; }

int ZB_AbortHook(int arg) { return arg; }

int ZB_AudioHook(int arg) { return arg; }
