#include "mail/app/background/mf_library_compression_activity_manager.h"

#include <atomic>

#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {
std::atomic<bool> gScheduled{false};
}

void MFLibraryCompressionActivityManager::scheduleLibraryCompressionIfNeeded() {
    if (gnd::GndUserDefaults::standardUserDefaults().boolForKey(kMFLibraryCompressionCompleteKey)) return;
    // There is no background activity scheduler on this platform: the
    // activity is only recorded as wanted.
    if (!gScheduled.exchange(true)) {
        static const log::Logger kLog("com.corvex.mail", "LibraryCompression");
        kLog.info("library compression activity registered");
    }
}

bool MFLibraryCompressionActivityManager::isCompressionScheduled() { return gScheduled.load(); }

} // namespace tessel::quillon
