#include "bluetooth/tool/chipwright_log.h"

namespace chipwright {

const tessel::log::Logger& toolLog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "Chipwright");
    return log;
}

const tessel::log::Logger& mgmtLog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "corvexbt_mgmt");
    return log;
}

const tessel::log::Logger& hciClientLog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "corvexbt_hci");
    return log;
}

} // namespace chipwright
