/*
 * Makes the monitor through a factory, since its constructor is private; it holds no state.
 */
#include "mail/app/background/mf_mail_purgable_storage_monitor.h"

namespace tessel::quillon {

std::shared_ptr<MFMailPurgableStorageMonitor> MFMailPurgableStorageMonitor::init() {
    return std::shared_ptr<MFMailPurgableStorageMonitor>(new MFMailPurgableStorageMonitor());
}

} // namespace tessel::quillon
