// The battery power-source publisher and the cloud pairing client.
#include "bluetooth/server/accessory/accessory.h"

namespace kelp {

} // namespace kelp
