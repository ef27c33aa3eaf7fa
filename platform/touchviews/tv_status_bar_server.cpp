/*
 * Keeps the last posted record, its action mask and a running count in one process-wide state that
 * each post overwrites.
 */
#include "platform/touchviews/tv_status_bar_server.h"

namespace tessel::tv {
namespace {

struct ServerState {
    std::vector<uint8_t> data;
    uint32_t actions = 0;
    uint64_t posts = 0;
};

ServerState& state() {
    static ServerState* s = new ServerState(); // lives as long as the process
    return *s;
}

} // namespace

void TVStatusBarServer::postStatusBarData(std::span<const uint8_t> data, uint32_t actions) {
    auto& s = state();
    s.data.assign(data.begin(), data.end());
    s.actions = actions;
    ++s.posts;
}

// The reference is to the stored vector itself, so its contents change with the next post; copy it
// to keep a record.
const std::vector<uint8_t>& TVStatusBarServer::currentData() { return state().data; }
uint32_t TVStatusBarServer::currentActions() { return state().actions; }
uint64_t TVStatusBarServer::postCount() { return state().posts; }

} // namespace tessel::tv
