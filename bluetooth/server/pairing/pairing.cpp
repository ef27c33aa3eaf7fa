#include "bluetooth/server/pairing/pairing.h"

namespace kelp {

CloudPairingManager* CloudPairingManager::instance() {
    static CloudPairingManager* object = new CloudPairingManager();
    return object;
}

} // namespace kelp
