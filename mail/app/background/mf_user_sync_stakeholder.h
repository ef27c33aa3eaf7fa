// The process-wide sync stakeholder: follows the network configuration
// and lets the accounts sync when data is available.
#pragma once

#include <cstdint>
#include <memory>

namespace tessel::quillon {

class MFUserSyncStakeholder {
public:
    static std::shared_ptr<MFUserSyncStakeholder> sharedStakeholder();
    ~MFUserSyncStakeholder();

    // The last network data availability it heard of.
    bool isNetworkAvailable() const;

private:
    MFUserSyncStakeholder();
    uint64_t networkToken_ = 0;
};

} // namespace tessel::quillon
