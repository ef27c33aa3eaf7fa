// The runtime module's public header: the operating-system services
// (zb_os.h), the stack lock, thread and wrapper with what the layers above
// install in it (zb_stack_wrapper.h), and stack initialisation with the
// layers' table the bring-up installs (zb_stack_init.h). Tests also use the
// seams of zb_os_testing.h, the module's second public header.
#pragma once

#include "bluetooth/stack/runtime/zb_os.h"
#include "bluetooth/stack/runtime/zb_stack_init.h"
#include "bluetooth/stack/runtime/zb_stack_wrapper.h"

// ---- Start-up hooks ---------------------------------------------------------------------
// What this module hands the layers below it, installed by the file that
// serves it while the program starts (ZB_StartupHook, support/zb_host.h).
// The bring-up calls them again, so that every program that starts the
// stack has them all, even from a file nothing else in it uses.
void ZB_StackWrapper_InstallHooks(void); // support: the stack dump's guard and the wrapper's section
