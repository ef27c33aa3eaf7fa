#include "bluetooth/server/clients/le_l2cap_channels.h"

#include <atomic>

namespace kelp {
namespace {
// Installed once at start-up, read on the manager queue.
std::atomic<LeL2capChannels*> gChannels{nullptr};
} // namespace

void SetLeL2capChannels(LeL2capChannels* channels) { gChannels.store(channels); }
LeL2capChannels* GetLeL2capChannels() { return gChannels.load(); }

} // namespace kelp
