/*
 * Gives the client sessions a GATT side to call at any time: the installed one, or a static
 * fallback whose bodies refuse each operation. The fallback answers with an error at once and
 * queues nothing, so no completion will follow for the context. Callers go through GetSessionGatt,
 * which reads an atomic pointer that SetSessionGatt replaces.
 */
#include "bluetooth/server/clients/session_gatt.h"

#include <atomic>

namespace kelp {

namespace {
std::atomic<SessionGatt*> gInstalled{nullptr};
} // namespace

int32_t SessionGatt::findAllPrimaryServices(void*, const LePeerId&, uintptr_t) { return kGattNoLinkRecord; }
int32_t SessionGatt::findPrimaryServicesByUuids(void*, const LePeerId&, const std::vector<UuidValue>&, uintptr_t) {
    return kGattNoLinkRecord;
}
int32_t SessionGatt::findIncludedServices(void*, const LePeerId&, uint16_t, uint16_t, uintptr_t) {
    return kGattNoLinkRecord;
}
int32_t SessionGatt::findAllCharacteristics(void*, const LePeerId&, uint16_t, uint16_t, uintptr_t) {
    return kGattNoLinkRecord;
}
int32_t SessionGatt::findAllDescriptors(void*, const LePeerId&, uint16_t, uintptr_t) { return kGattNoLinkRecord; }
int32_t SessionGatt::readCharacteristicValue(void*, const LePeerId&, uint16_t, uint16_t, uintptr_t) {
    return kGattNoLinkRecord;
}
int32_t SessionGatt::readDescriptorValue(void*, const LePeerId&, uint16_t, uintptr_t) { return kGattNoLinkRecord; }
int32_t SessionGatt::writeCharacteristicValue(void*, const LePeerId&, bool, uint16_t, uint16_t, RefPtr<ByteBuffer>,
                                              uintptr_t) {
    return kGattNoLinkRecord;
}
int32_t SessionGatt::writeDescriptorValue(void*, const LePeerId&, uint16_t, RefPtr<ByteBuffer>, uintptr_t) {
    return kGattNoLinkRecord;
}
int32_t SessionGatt::setSubscription(void*, const LePeerId&, uint16_t, bool, uintptr_t) { return kGattNoLinkRecord; }
int32_t SessionGatt::setGapName(void*, const LePeerId&, const std::string&) { return kGattNoLinkRecord; }
// True is the refusing answer; false would present an unknown handle as unrestricted.
bool SessionGatt::isRestrictedHandle(const LePeerId&, uint16_t) { return true; }
bool SessionGatt::isServiceCached(const LePeerId&, const std::vector<UuidValue>&) { return false; }
uint16_t SessionGatt::mtuForDevice(const LePeerId&) { return kSessionGattDefaultMtu; }
bool SessionGatt::isBuiltInService(const UuidValue&) { return false; }

void SetSessionGatt(SessionGatt* gatt) { gInstalled = gatt; }

// The pointer is loaded once, so the null test and the dereference see the same object even if
// SetSessionGatt runs in between. The reference is not counted: an installed object must outlive
// its last use by callers.
SessionGatt& GetSessionGatt() {
    static SessionGatt idle;
    SessionGatt* installed = gInstalled.load();
    return installed ? *installed : idle;
}

} // namespace kelp
