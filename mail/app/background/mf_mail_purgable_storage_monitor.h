// The monitor of purgeable storage (the message files the system may
// reclaim).
#pragma once

#include <memory>

namespace tessel::quillon {

class MFMailPurgableStorageMonitor {
public:
    static std::shared_ptr<MFMailPurgableStorageMonitor> init();

private:
    MFMailPurgableStorageMonitor() = default;
};

} // namespace tessel::quillon
