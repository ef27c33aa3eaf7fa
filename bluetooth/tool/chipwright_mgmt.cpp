// The management user client is not reached yet: power on the kernel HCI
// transport fails with "unsupported", which the power commands log.
#include "bluetooth/tool/chipwright_mgmt.h"

#include "platform/deviceports/deviceports.h"

namespace chipwright {

uint32_t corvexbt_power_on() { return tessel::deviceports::kReturnUnsupported; }
uint32_t corvexbt_power_off() { return tessel::deviceports::kReturnUnsupported; }

} // namespace chipwright
