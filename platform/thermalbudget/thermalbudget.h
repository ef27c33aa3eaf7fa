// The power and performance budget service: a client asks it whether an
// activity may run at a level, tells it when the activity stopped, and
// hears when the budget it granted is withdrawn or given back.
//
//   auto ppm = thermalbudget::PPMClient::sharedInstanceWithClientRepresentation(
//       "com.corvex.tandem.ppm-attr.wifi");           // null: no service
//   ppm->registerForNotificationsWithHandler(queue, [](prim::Ref<prim::Dictionary> info) { ... });
//   ppm->admissionCheckWithLevel(100, queue, [](thermalbudget::Admission a) { ... });
//   ppm->activityStoppedWithLevel(0);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"

namespace tessel::thermalbudget {

enum class Admission : int32_t { Admitted = 1, Refused = 2, Undecided = 3 };

// The keys of an availability notification: the budget of each resource
// lies in this dictionary, Wi-Fi's under kWiFiBudgetKey.
inline constexpr const char* kRetryReasonKey = "TEResourceAvailabilityKeyRetryReason";
inline constexpr const char* kWiFiBudgetKey = "com.corvex.tandem.ppm-bgt.wifi";

class PPMClient {
public:
    // The process's client for that attribute; null when the platform runs
    // no budget service.
    static std::shared_ptr<PPMClient> sharedInstanceWithClientRepresentation(const std::string& attribute);

    using NotificationHandler = std::function<void(prim::Ref<prim::Dictionary> info)>;
    // `handler` runs on `queue` at each availability change; false when the
    // registration failed.
    bool registerForNotificationsWithHandler(dispatch::QueuePtr queue, NotificationHandler handler);
    // Answered once on `queue`.
    bool admissionCheckWithLevel(uint32_t level, dispatch::QueuePtr queue, std::function<void(Admission)> handler);
    bool activityStoppedWithLevel(uint32_t level);
    const std::string& attribute() const { return attribute_; }
    // Activities this process reported stopped.
    uint64_t activitiesStopped() const;

    ~PPMClient();
    explicit PPMClient(std::string attribute) : attribute_(std::move(attribute)) {}

private:
    std::string attribute_;
    mutable std::mutex mutex_;
    int token_ = 0;
    uint64_t stopped_ = 0;
};

// The service side, as tests and tools drive it (shared by every process
// of one TESSEL_ROOT). `admitUpToLevel`: admission checks at this level or
// below are admitted, above it refused.
bool configureService(uint32_t admitUpToLevel);
bool removeService();
bool serviceConfigured();
// Tells every registered client the Wi-Fi budget (0: withdrawn).
bool postWiFiBudget(int64_t budget);

} // namespace tessel::thermalbudget
