#include "bluetooth/server/services/avrcp_profile.h"

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");
} // namespace

AVRCPProfile* AVRCPProfile::instance() {
    static AVRCPProfile* profile = new AVRCPProfile();
    return profile;
}

bool AVRCPProfile::getAbsoluteVolume(Device*, float*) { return false; }

int32_t AVRCPProfile::sendAbsoluteVolume(Device*, float) {
    kLog.notice("AVRCP is not available: absolute volume not sent");
    return kNotReady;
}

} // namespace kelp
