// PurgeBroker, the platform's purgeable-storage broker (least stand-in):
// programs push how much of their data the device may reclaim, ask whether
// a cache may grow, and receive the broker's purge requests (urgent ones
// when space runs out, periodic ones while the device is idle). In process:
// the broker's amounts live in memory, and a purge request comes from
// whoever holds the broker here (a test, a tool) as a property list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/primlib/values.h"

namespace tessel::purgebroker {

// Keys of the purgeable-amount dictionary.
inline constexpr const char* kPurgeBrokerID = "PURGE_BROKER_ID";
inline constexpr const char* kPurgeBrokerVolume = "PURGE_BROKER_VOLUME";
inline constexpr const char* kPurgeBrokerAmount = "PURGE_BROKER_AMOUNT";
inline constexpr const char* kPurgeBrokerUrgency = "PURGE_BROKER_URGENCY";
// The guidance answer's key and values.
inline constexpr const char* kPurgeBrokerGuidance = "PURGE_BROKER_GUIDANCE";
inline constexpr const char* kPurgeBrokerGuidanceCanExpandCache = "PURGE_BROKER_GUIDANCE_CAN_EXPAND_CACHE";
inline constexpr const char* kPurgeBrokerGuidanceWillEvictLowerPriority = "PURGE_BROKER_GUIDANCE_WILL_EVICT_LOWER_PRIORITY";
inline constexpr const char* kPurgeBrokerGuidanceDoNotExpandCache = "PURGE_BROKER_GUIDANCE_DO_NOT_EXPAND_CACHE";
// Keys of a purge request (with kPurgeBrokerID).
inline constexpr const char* kPurgeBrokerCutoffDate = "PURGE_BROKER_CUTOFF_DATE"; // date, or seconds since 1970
inline constexpr const char* kPurgeBrokerTarget = "PURGE_BROKER_TARGET";          // bytes; 0 or less: no limit
inline constexpr const char* kPurgeBrokerPeriodic = "PURGE_BROKER_PERIODIC";      // boolean; absent: urgent

// Records a program's purgeable amount: the dictionary needs a non-empty
// identifier, a volume and an amount (a non-negative integer); the urgency
// is kept when it is an integer. False, and nothing kept, otherwise.
bool PurgeBrokerUpdatePurgeable(const prim::Dictionary* info);
// What was last pushed for a service (tests and tools).
prim::Ref<prim::Dictionary> PurgeBrokerCopyPurgeableInfo(std::string_view service);
std::optional<uint64_t> PurgeBrokerPurgeableAmount(std::string_view service);

// Whether a cache of the service on the volume of `url` may grow by
// `bytes`: {"PURGE_BROKER_GUIDANCE": one of the three strings}. Urgency is
// 1 to 3, or -1 for none. Read from the volume's free space: room for the
// growth and 2 GiB more can expand, and room and 512 MiB more will evict
// lower-priority data first; less, or a volume that cannot be read, must
// not grow. A test may fix the answer.
prim::Ref<prim::Dictionary> PurgeBrokerRequestCacheableSpaceGuidance(std::string_view service,
                                                                    const std::filesystem::path& url, int64_t urgency,
                                                                    int64_t bytes);
void PurgeBrokerSetGuidanceForTesting(std::optional<std::string> guidance);
// The urgency of the last guidance request (tests).
std::optional<int64_t> PurgeBrokerLastGuidanceUrgency();

// A purge request of the broker.
struct PurgeRequest {
    std::string service;
    int64_t cutoffDate = 0; // seconds since 1970: what is older may go
    int64_t target = 0;     // bytes to reclaim; 0 or less: all that may go
    bool periodic = false;
};
// Reads a request from a property list (XML or binary) dictionary; none for
// anything else, a missing or empty identifier, or values of the wrong type.
std::optional<PurgeRequest> PurgeBrokerParseRequest(std::span<const uint8_t> bytes);
std::optional<PurgeRequest> PurgeBrokerRequestFromDictionary(const prim::Dictionary& request);

// The program's answer to a request: the bytes it reclaimed.
using PurgeHandler = std::function<int64_t(const PurgeRequest& request)>;
// One handler a service; a new one replaces the old. Tokens are positive.
int PurgeBrokerRegisterPurgeHandler(std::string_view service, PurgeHandler handler);
void PurgeBrokerUnregisterPurgeHandler(int token);
// Hands a request to its service's handler and waits for the answer; none
// when no handler is registered for it. Never call from inside a handler.
std::optional<int64_t> PurgeBrokerSendPurgeRequest(const PurgeRequest& request);

} // namespace tessel::purgebroker
