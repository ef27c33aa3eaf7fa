/*
 * Keeps, in one process-wide state, the amounts that services report as purgeable, the handlers
 * that can reclaim them and the guidance settings used by tests. Amounts are checked and stored
 * under the service's name, where a newer report replaces the older. A purge request is read from
 * a property list into a PurgeRequest, matched to a handler by service name and run on the
 * caller's thread. Guidance on cache growth is worked out afresh from the volume's free space
 * unless an answer has been fixed.
 */
#include "platform/purgebroker/purgebroker.h"

#include <sys/statvfs.h>

#include <map>
#include <mutex>

#include "platform/log/log.h"
#include "platform/primlib/plist.h"

namespace tessel::purgebroker {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.tessel.purgebroker", "Broker");
    return kLog;
}

struct Handler {
    int token = 0;
    PurgeHandler handler;
};

// mutex guards the fields above and below it and is held briefly; requestMutex is held for as long
// as a handler runs. Where both are needed, requestMutex is taken first. The std::less<> maps can
// be searched with a string_view without building a string.
struct State {
    std::mutex mutex;
    std::map<std::string, prim::Ref<prim::Dictionary>, std::less<>> purgeable;
    std::map<std::string, Handler, std::less<>> handlers;
    std::optional<std::string> guidance;
    std::optional<int64_t> lastUrgency;
    int nextToken = 1;
    // Requests are answered one after the other, as the broker sends them.
    std::mutex requestMutex;
};

State& state() {
    // The state is never destroyed, so code that runs while the process exits can still use it.
    static State* s = new State;
    return *s;
}

std::optional<int64_t> exactInt(const prim::Ref<prim::Value>& v) {
    auto n = prim::cast<prim::Number>(v);
    return n ? n->exactInt64() : std::nullopt;
}

} // namespace

bool PurgeBrokerUpdatePurgeable(const prim::Dictionary* info) {
    if (!info) return false;
    auto service = info->getString(kPurgeBrokerID);
    auto volume = info->getString(kPurgeBrokerVolume);
    auto amount = info->get<prim::Number>(kPurgeBrokerAmount);
    if (!service || service->empty() || !volume || !amount || !amount->exactUInt64()) return false;
    // A new dictionary takes just the known keys, so others in the caller's dictionary are
    // dropped. It also replaces the earlier entry whole: an urgency from the last report does not
    // survive a report without one.
    auto kept = prim::dict({{kPurgeBrokerID, *service},
                            {kPurgeBrokerVolume, *volume},
                            {kPurgeBrokerAmount, prim::Number::fromUInt(*amount->exactUInt64())}});
    if (auto urgency = info->getInt(kPurgeBrokerUrgency)) kept->set(kPurgeBrokerUrgency, *urgency);
    {
        std::lock_guard lock(state().mutex);
        state().purgeable[*service] = kept;
    }
    logger().info("purgeable amount of %{public}s: %llu bytes", service->c_str(),
                  static_cast<unsigned long long>(*amount->exactUInt64()));
    return true;
}

prim::Ref<prim::Dictionary> PurgeBrokerCopyPurgeableInfo(std::string_view service) {
    std::lock_guard lock(state().mutex);
    auto it = state().purgeable.find(service);
    return it == state().purgeable.end() ? nullptr : it->second;
}

std::optional<uint64_t> PurgeBrokerPurgeableAmount(std::string_view service) {
    // The lock is taken inside this call. Holding it here too would deadlock, as std::mutex is not
    // recursive.
    auto info = PurgeBrokerCopyPurgeableInfo(service);
    if (!info) return std::nullopt;
    auto n = info->get<prim::Number>(kPurgeBrokerAmount);
    return n ? n->exactUInt64() : std::nullopt;
}

prim::Ref<prim::Dictionary> PurgeBrokerRequestCacheableSpaceGuidance(std::string_view service,
                                                                    const std::filesystem::path& url, int64_t urgency,
                                                                    int64_t bytes) {
    std::optional<std::string> fixed;
    {
        std::lock_guard lock(state().mutex);
        fixed = state().guidance;
        // The urgency is noted even when the answer is fixed, but it has no influence on the
        // answer.
        state().lastUrgency = urgency;
    }
    // This cautious answer stands for an empty service name, a volume statvfs cannot read, or too
    // little space.
    std::string guidance = kPurgeBrokerGuidanceDoNotExpandCache;
    if (fixed) {
        guidance = *fixed;
    } else if (struct statvfs st {}; !service.empty() && ::statvfs(url.c_str(), &st) == 0) {
        // 128 bits keep the product of blocks and block size, and the sums below, from
        // overflowing.
        const unsigned __int128 free = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
        const unsigned __int128 want = bytes > 0 ? static_cast<unsigned __int128>(bytes) : 0;
        // For a growth of 1 GiB, 3 GiB free or more can expand, from 1.5 GiB up to that evicts
        // lower-priority data, and less must not grow. A growth of zero or below counts as 0.
        if (free >= want + (2ull << 30)) guidance = kPurgeBrokerGuidanceCanExpandCache;
        else if (free >= want + (512ull << 20)) guidance = kPurgeBrokerGuidanceWillEvictLowerPriority;
    }
    return prim::dict({{kPurgeBrokerGuidance, guidance}});
}

void PurgeBrokerSetGuidanceForTesting(std::optional<std::string> guidance) {
    std::lock_guard lock(state().mutex);
    state().guidance = std::move(guidance);
}

std::optional<int64_t> PurgeBrokerLastGuidanceUrgency() {
    std::lock_guard lock(state().mutex);
    return state().lastUrgency;
}

std::optional<PurgeRequest> PurgeBrokerRequestFromDictionary(const prim::Dictionary& request) {
    PurgeRequest out;
    auto service = request.getString(kPurgeBrokerID);
    if (!service || service->empty()) return std::nullopt;
    out.service = *service;
    if (auto v = request.get(kPurgeBrokerCutoffDate)) {
        if (auto date = prim::cast<prim::Date>(v)) {
            const double seconds = date->secondsSinceUnixEpoch();
            // Converting a double outside int64_t's range is undefined, so the range is checked
            // first. Written as a negation, the test also refuses NaN, which fails both
            // comparisons. The cast then drops the fraction.
            if (!(seconds > -1e15 && seconds < 1e15)) return std::nullopt;
            out.cutoffDate = static_cast<int64_t>(seconds);
        } else if (auto n = exactInt(v)) {
            out.cutoffDate = *n;
        } else {
            return std::nullopt;
        }
    }
    if (auto v = request.get(kPurgeBrokerTarget)) {
        auto n = exactInt(v);
        if (!n) return std::nullopt;
        out.target = *n;
    }
    if (auto v = request.get(kPurgeBrokerPeriodic)) {
        auto b = prim::cast<prim::Boolean>(v);
        if (!b) return std::nullopt;
        out.periodic = b->value();
    }
    return out;
}

std::optional<PurgeRequest> PurgeBrokerParseRequest(std::span<const uint8_t> bytes) {
    auto value = prim::readPlist(bytes);
    if (!value) return std::nullopt;
    auto dictionary = prim::cast<prim::Dictionary>(*value);
    if (!dictionary) return std::nullopt;
    return PurgeBrokerRequestFromDictionary(*dictionary);
}

int PurgeBrokerRegisterPurgeHandler(std::string_view service, PurgeHandler handler) {
    std::lock_guard lock(state().mutex);
    const int token = state().nextToken++;
    // A replaced handler's token goes with it, so unregistering with the old token later leaves
    // the new handler in place.
    state().handlers[std::string(service)] = Handler{token, std::move(handler)};
    return token;
}

void PurgeBrokerUnregisterPurgeHandler(int token) {
    std::lock_guard lock(state().mutex);
    for (auto it = state().handlers.begin(); it != state().handlers.end(); ++it)
        if (it->second.token == token) {
            state().handlers.erase(it);
            return;
        }
}

std::optional<int64_t> PurgeBrokerSendPurgeRequest(const PurgeRequest& request) {
    std::lock_guard serial(state().requestMutex);
    PurgeHandler handler;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().handlers.find(request.service);
        if (it == state().handlers.end()) return std::nullopt;
        // The handler is copied so that it runs without the state's mutex and may itself report a
        // new purgeable amount. A handler replaced or unregistered meanwhile still finishes this
        // request.
        handler = it->second.handler;
    }
    logger().info("%{public}s purge request to %{public}s: target %lld bytes", request.periodic ? "periodic" : "urgent",
                  request.service.c_str(), static_cast<long long>(request.target));
    return handler(request);
}

} // namespace tessel::purgebroker
