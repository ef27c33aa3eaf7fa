// What the stack's support code needs of the host: the build kind, memory
// blocks and the empty customisation hooks. The runtime's operating-system
// services (runtime/zb_os.h) build on these.
#pragma once

#include <cstddef>

// ---- Build kind -------------------------------------------------------------

// True on an internal build of the operating system (device trait
// "InternalBuild"): names instead of numbers in logs, crashes where release
// builds restart.
bool ZB_IsInternalBuild(void);

// ---- Memory blocks -------------------------------------------------------------

// Allocations work with or without the runtime's memory zone; a zone only
// groups them.
void* ZB_Malloc(size_t size);
void* ZB_Calloc(size_t size);
void ZB_Free(void* p);

// A block a module keeps for reuse instead of freeing it: under the address
// sanitizer it may not be touched between the two calls, so that a use
// after its release is still reported as for a freed block.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZB_HOST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZB_HOST_ADDRESS_SANITIZER 1
#endif

#ifdef ZB_HOST_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
inline void ZB_KeepSpareBlock(void* p, size_t size) { ASAN_POISON_MEMORY_REGION(p, size); }
inline void ZB_TakeSpareBlock(void* p, size_t size) { ASAN_UNPOISON_MEMORY_REGION(p, size); }
#else
inline void ZB_KeepSpareBlock(void*, size_t) {}
inline void ZB_TakeSpareBlock(void*, size_t) {}
#endif

// Up to N blocks of one size kept for reuse, each untouchable (as above)
// while kept.
template <unsigned N>
struct ZB_SpareBlocks {
    void* blocks[N];
    unsigned count = 0;
    // A kept block as it was left, else null.
    void* take(size_t size) {
        if (count == 0) return nullptr;
        void* block = blocks[--count];
        ZB_TakeSpareBlock(block, size);
        return block;
    }
    // Keeps `block`; false when full, and the caller frees it.
    bool keep(void* block, size_t size) {
        if (count >= N) return false;
        blocks[count++] = block;
        ZB_KeepSpareBlock(block, size);
        return true;
    }
    // Frees every kept block.
    void drain(size_t size) {
        while (void* block = take(size)) ZB_Free(block);
    }
};

// ---- Hooks ----------------------------------------------------------------------------

// Do nothing and return their first argument.
int ZB_OS_InitHook(int arg);
int ZB_AbortHook(int arg);
int ZB_AudioHook(int arg);

// ---- Start-up ---------------------------------------------------------------------

// Runs `install` while the program starts, before main. A module adds its
// hooks and operations tables to the layers below it this way, so they are
// in place whenever the module is part of the program; the lower layer's
// tables are plain pointers, ready before any constructor runs.
struct ZB_StartupHook {
    explicit ZB_StartupHook(void (*install)(void)) { install(); }
};

