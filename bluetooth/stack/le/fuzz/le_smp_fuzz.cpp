// SMP PDUs from a peer on the SMP fixed channel, on a link where this
// stack is master and on one where it is slave, with the upper layer
// answering every request: the feature exchange's checks, the legacy and
// Secure Connections stages and key distribution beside them. Each input
// starts from a fresh stack.
//
// Input: records [selector, length, bytes]; selector bit 0 picks the slave
// link; bit 1 starts pairing on the link first; bit 2 answers its display
// request with passkey 123456 first; the bytes are one SMP PDU (code, data).
#include <cstdint>

#include "bluetooth/stack/le/fuzz/le_fuzz_support.h"
#include "bluetooth/stack/security/security.h"

namespace {

void onSecurityRequest(const uint8_t* peer, uint8_t, void*) {
    const LE_SMP_KEYS none{};
    (void)LE_SMP_SecurityRequestReply(peer, 1, &none);
}
void onPairingRequest(const uint8_t* peer, void*) { (void)LE_SMP_PairingRequestReply(peer, 1, 0x05); }
void onDisplay(const uint8_t*, uint8_t, const uint32_t*, void*) {}
void onKey(const uint8_t*, uint32_t, const uint8_t*, uint16_t, void*) {}

const LE_SMP_SECURITY_CALLBACKS kKeys = {nullptr, nullptr, onKey};
const uint8_t kRoot[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (le_fuzz::bringUp() && LE_SMP_SetRootKeys(kRoot, kRoot, kRoot, kRoot) == ZB_OK &&
        LE_SMP_RegisterSecurityCallbacks(&kKeys, nullptr, 3, 32, 1, 0) == ZB_OK &&
        LE_SMP_RegisterPairingCallbacks(onSecurityRequest, onPairingRequest, onDisplay, nullptr) == ZB_OK) {
        ZB_HCI_CONNECTION* links[2] = {le_fuzz::linkUp(0x0040, 0, 0x2A), le_fuzz::linkUp(0x0041, 1, 0x2B)};
        le_fuzz::forEachRecord(
            data, size, [&] { return links[0] != nullptr && links[1] != nullptr; },
            [&](uint8_t selector, const uint8_t* pdu, uint16_t length) {
                ZB_HCI_CONNECTION* link = links[selector & 1];
                if (selector & 2) (void)ZB_SMP_StartPairing(link, 1);
                if (selector & 4) (void)LE_SMP_PasskeyReply(link->le.addr, 123456);
                LE_SMP_ReceivePdu(link, pdu, length);
                ZB_Dispatch_RunPending();
            });
    }
    (void)LE_SMP_UnregisterPairingCallbacks(onSecurityRequest, onPairingRequest, onDisplay);
    le_fuzz::tearDown();
    return 0;
}
