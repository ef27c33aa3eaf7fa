// Sending one step of the initialisation, reset and replay chains: through
// the test hook when one is set, else through the send path. Private to HCI.
#pragma once

#include <cstdint>
#include <type_traits>

#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_send.h"

namespace zb_hci_detail {

template <typename T>
uintptr_t stepSendWord(T value) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(value);
    else
        return uintptr_t(value);
}

// One step's command, through the test hook when one is set.
template <typename... Args>
ZB_STATUS stepSendCommand(uint32_t commandId, ZB_HCI_Callback callback, Args... args) {
    if (ZB_HCI_StepSendHook hook = ZB_HCI_GetStepSendHookForTesting()) {
        const uintptr_t words[] = {stepSendWord(args)..., 0};
        return hook(commandId, callback, words, uint32_t(sizeof...(args)));
    }
    return ZB_HCI_SendCommand(commandId, callback, args...);
}

} // namespace zb_hci_detail
