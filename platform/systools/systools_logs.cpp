// Logs and the keychain: syslog, log, security and the Wi-Fi test tool.
#include "platform/systools/systools.h"

namespace tessel::systools {

std::vector<Tool> logTools() { return {}; }

} // namespace tessel::systools
