#include "bluetooth/stack/runtime/zb_os_testing.h"

#include <chrono>
#include <future>

#include "bluetooth/stack/runtime/zb_stack_wrapper.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/primlib/values.h"

bool ZB_SetInternalBuildForTesting(bool internal) {
    namespace prim = tessel::prim;
    bool written =
        tessel::deviceports::writeDescription(*prim::dict({{"Traits", prim::dict({{"InternalBuild", internal}})}}))
            .ok();
    tessel::devicetraits::reload();
    return written;
}

bool ZB_StackLock_IsFreeWithin(uint32_t ms) {
    auto f = std::async(std::launch::async, [] {
        ZB_StackLock_Acquire();
        ZB_StackLock_Release();
    });
    bool free = f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    f.wait();
    return free;
}
