/*
 * Stands in for the throughput-test manager: it keeps a working pool of ports but refuses to run
 * tests. A port is either in available_ or listed in reserved_ under the requester's UUID text,
 * and it moves between them by reservation and relinquishing. Neither container has a lock, so
 * after construction they are touched only on queue_, where the replies are also called.
 */
#include "wifi/diagd/engine/wb_perf_manager.h"

#include <algorithm>

namespace tessel::brisance {

namespace {
// Requests without a UUID share one key, so relinquishing for one of them returns the ports of
// all.
std::string keyOf(const prim::Ref<prim::UUID>& uuid) { return uuid ? uuid->string() : std::string(); }
} // namespace

std::unique_ptr<WBUnavailablePerf> WBUnavailablePerf::create() {
    return std::unique_ptr<WBUnavailablePerf>(new WBUnavailablePerf());
}

WBUnavailablePerf::WBUnavailablePerf() : queue_("com.corvex.wifibrisance.performance") {
    // Fills the pool in ascending order, 5201 to 5216.
    for (int64_t i = 0; i < kPortCount; ++i) available_.push_back(kFirstPort + i);
}

void WBUnavailablePerf::setUpdatedPerfCallback(WBUpdatedPerfCallback callback) { updated_.set(std::move(callback)); }
WBUpdatedPerfCallback WBUnavailablePerf::updatedPerfCallback() const { return updated_.get(); }

std::vector<int64_t> WBUnavailablePerf::availablePorts() const {
    std::vector<int64_t> out;
    // The block writes to a local by reference, so it has to finish before this function returns.
    queue_.onQueue([&] { out.assign(available_.begin(), available_.end()); });
    return out;
}

void WBUnavailablePerf::reserveAvailablePorts(int64_t count, prim::Ref<prim::UUID> uuid,
                                          WBPortsReply reply) {
    queue_.queue()->async([this, count, uuid = std::move(uuid), reply = std::move(reply)] {
        std::vector<int64_t> taken;
        // Grants what it can: asking for 20 from a full pool yields all 16 ports without an error.
        // A count of zero or less takes nothing and gets the no-ports error, as an empty pool
        // does.
        while (count > 0 && static_cast<int64_t>(taken.size()) < count && !available_.empty()) {
            taken.push_back(available_.front());
            available_.pop_front();
        }
        if (taken.empty()) {
            if (reply) reply(WBMakeError(kWBErrorNoPorts), {});
            return;
        }
        auto& mine = reserved_[keyOf(uuid)];
        // Appends, so repeated reservations under one UUID add up and are released together.
        mine.insert(mine.end(), taken.begin(), taken.end());
        if (reply) reply(nullptr, std::move(taken));
    });
}

void WBUnavailablePerf::reserveMatchingAvailablePort(
    std::vector<int64_t> offered, prim::Ref<prim::UUID> uuid, WBPortReply reply) {
    queue_.queue()->async([this, offered = std::move(offered), uuid = std::move(uuid), reply = std::move(reply)] {
        // The last offered port that is still free.
        for (auto it = offered.rbegin(); it != offered.rend(); ++it) {
            // With 5201, 5203 and 5205 offered and 5205 already taken, the backward walk settles
            // on 5203.
            auto free = std::find(available_.begin(), available_.end(), *it);
            if (free == available_.end()) continue;
            available_.erase(free);
            reserved_[keyOf(uuid)].push_back(*it);
            if (reply) reply(nullptr, *it);
            return;
        }
        if (reply) reply(WBMakeError(kWBErrorNoPorts), std::nullopt);
    });
}

// Touches the pool without queueing, so call it only from a block on queue_.
bool WBUnavailablePerf::relinquish(const std::string& key) {
    auto it = reserved_.find(key);
    if (it == reserved_.end()) return false;
    // Ports return at the back: after 5201 is reserved and released, the next single reservation
    // gets 5202.
    for (int64_t p : it->second) available_.push_back(p);
    reserved_.erase(it);
    return true;
}

void WBUnavailablePerf::relinquishPortsWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) {
    queue_.queue()->async([this, uuid = std::move(uuid), reply = std::move(reply)] {
        // The entry is erased on release, so a second call for the same UUID replies with error 1.
        // The same happens after a client run, which has already released the ports.
        bool had = relinquish(keyOf(uuid));
        if (reply) reply(had ? nullptr : WBMakeError(1));
    });
}

void WBUnavailablePerf::runPerfClientWithConfiguration(WBPerfConfigurationRef, std::string, int64_t,
                                                   prim::Ref<prim::UUID> uuid,
                                                   WBPerfClientReply reply) {
    queue_.queue()->async([this, uuid = std::move(uuid), reply = std::move(reply)] {
        // The run ends at once; its ports go back to the pool as after any run.
        relinquish(keyOf(uuid));
        if (reply) reply(WBMakeUnsupportedError("throughput tests are not available"), nullptr);
    });
}

void WBUnavailablePerf::cancelPerfClientWithUUID(prim::Ref<prim::UUID>, WBErrorReply reply) {
    // No client ever keeps running here.
    queue_.queue()->async([reply = std::move(reply)] {
        if (reply) reply(WBMakeError(1));
    });
}

void WBUnavailablePerf::runPerfServerWithConfiguration(WBPerfConfigurationRef, int64_t, prim::Ref<prim::UUID>,
                                                   WBErrorReply reply) {
    queue_.queue()->async([reply = std::move(reply)] {
        if (reply) reply(WBMakeUnsupportedError("throughput tests are not available"));
    });
}

void WBUnavailablePerf::cancelPerfServerWithUUID(prim::Ref<prim::UUID> uuid, WBErrorReply reply) {
    // The outcome is the same for both kinds of run: error 1, with the UUID unused.
    cancelPerfClientWithUUID(std::move(uuid), std::move(reply));
}

void WBUnavailablePerf::teardownAndNotify(std::function<void()> done) {
    queue_.queue()->async([done = std::move(done)] {
        if (done) done();
    });
}

// Queued blocks hold a raw this, so the queue is drained while the pool and reservations still
// exist.
WBUnavailablePerf::~WBUnavailablePerf() { queue_.drain(); }

} // namespace tessel::brisance
