// The build kind, memory blocks and the empty hooks of support/zb_host.h.
#include "bluetooth/stack/support/zb_host.h"

#include <cstdlib>

#include "platform/devicetraits/devicetraits.h"

// ---- Build kind -------------------------------------------------------------

bool ZB_IsInternalBuild(void) { return tessel::devicetraits::isInternalBuild(); }

// ---- Memory blocks -------------------------------------------------------------

void* ZB_Malloc(size_t size) { return std::malloc(size ? size : 1); }

void* ZB_Calloc(size_t size) { return std::calloc(1, size ? size : 1); }

void ZB_Free(void* p) { std::free(p); }

// ---- Hooks ------------------------------------------------------------------------

int ZB_OS_InitHook(int arg) { return arg; }

int ZB_AbortHook(int arg) { return arg; }

int ZB_AudioHook(int arg) { return arg; }
