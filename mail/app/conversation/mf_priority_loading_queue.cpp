/*
 * Holds the one logger that all instantiations of the queue template share.
 */
#include "mail/app/conversation/mf_priority_loading_queue.h"

namespace tessel::quillon {

const log::Logger& priorityLoadingQueueLog() {
    static const log::Logger kLog("com.corvex.mail", "PriorityLoadingQueue");
    return kLog;
}

} // namespace tessel::quillon
