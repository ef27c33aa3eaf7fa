// The power and performance budget service: a client asks it whether an
// activity may run at a level, tells it when the activity stopped, and
// hears when the budget it granted is withdrawn or given back.
//
//   auto voltra = thermalbudget::VoltraClient::sharedInstanceWithClientRepresentation(
//       "com.corvex.tandem.voltra-attr.wifi");           // null: no service
//   voltra->registerForNotificationsWithHandler(queue, [](prim::Ref<prim::Dictionary> info) { ... });
//   voltra->admissionCheckWithLevel(100, queue,
//       [](thermalbudget::Admission a, prim::Ref<prim::Dictionary> info) { ... });
//   voltra->activityStoppedWithLevel(0);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"

namespace tessel::thermalbudget {

// The answer to an admission check. Deferred is no decision yet: the
// client hears of the budget later, in a notification.
enum class Admission : uint32_t { Refused = 0, Admitted = 1, Deferred = 2 };

// The keys of an availability notification: the budget of each resource
// lies in this dictionary, Wi-Fi's under kWiFiBudgetKey.
inline constexpr const char* kRetryReasonKey = "TdqResourceAvailabilityKeyRetryReason";
inline constexpr const char* kWiFiBudgetKey = "com.corvex.tandem.voltra-bgt.wifi";

class VoltraClient {
public:
    // The process's client for that attribute; null when the platform runs
    // no budget service.
    static std::shared_ptr<VoltraClient> sharedInstanceWithClientRepresentation(const std::string& attribute);

    using NotificationHandler = std::function<void(prim::Ref<prim::Dictionary> info)>;
    // `handler` runs on `queue` at each availability change; false when the
    // registration failed.
    bool registerForNotificationsWithHandler(dispatch::QueuePtr queue, NotificationHandler handler);
    // Answered once on `queue`, with the answer and what it was based on
    // ("Level" asked, "AdmitUpToLevel" of the service; null when there is
    // no service to decide). Without a level only the service's presence
    // is asked.
    using AdmissionHandler = std::function<void(Admission, prim::Ref<prim::Dictionary> info)>;
    bool admissionCheckWithLevel(std::optional<uint32_t> level, dispatch::QueuePtr queue, AdmissionHandler handler);
    bool activityStoppedWithLevel(uint32_t level);
    const std::string& attribute() const { return attribute_; }
    // Activities this process reported stopped.
    uint64_t activitiesStopped() const;

    ~VoltraClient();
    explicit VoltraClient(std::string attribute) : attribute_(std::move(attribute)) {}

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
