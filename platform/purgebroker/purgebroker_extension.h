// PurgeBroker's purge services of app extensions: an extension registers
// callbacks under a service name, and the broker asks them how much could
// go at an urgency, to purge now or periodically up to a target, to cancel,
// and tells them of changes.
//
// On Linux an extension is a program. The broker's host side starts it for
// one request (`PurgeBrokerHostRequest`); the program's main is
// `PurgeBrokerExtensionMain`, which makes the principal class, hands it the
// extension context (it registers its callbacks), calls the callback asked
// for and writes the reply:
//   <program> <service> purgeable|purge|periodicPurge <urgency>
//   <program> <service> cancel|notify
// with the request (or notify's) dictionary as a property list on standard
// input (empty for none) and the reply as a binary property list on
// standard output (an empty dictionary for cancel and notify). Exit status
// 0; 64 for a usage error, 65 for input that is not a dictionary, 69 when
// nothing is registered under the service, 74 when the reply cannot be
// written.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::purgebroker {

// The entitlement of the broker's clients and services, and the value a
// purge service needs in it.
inline constexpr const char* kPurgeBrokerEntitlement = "com.corvex.private.PurgeBroker";
inline constexpr const char* kPurgeBrokerServiceEntitlement = "SERVICE_ENTITLEMENT";

// Errors of the host side.
inline constexpr const char* kPurgeBrokerErrorDomain = "com.corvex.PurgeBroker";
enum PurgeBrokerError : int64_t {
    kPurgeBrokerErrorNotEntitled = 1,
    kPurgeBrokerErrorLaunch = 2,
    kPurgeBrokerErrorTimedOut = 3,
    kPurgeBrokerErrorBadAnswer = 4,
    kPurgeBrokerErrorFailed = 5,
};

// What the extension host hands the principal class.
struct PurgeBrokerExtensionContext {
    std::filesystem::path program;
};

// The broker's service information of one purge service.
struct PurgeBrokerServiceInfo {
    std::string serviceName;
    std::filesystem::path program;

    static PurgeBrokerServiceInfo fromExtensionContext(const PurgeBrokerExtensionContext& context);
};

// The urgency and the request; the reply dictionary.
using PurgeBrokerAmountCallback =
    std::function<prim::Ref<prim::Dictionary>(int32_t urgency, const prim::Ref<prim::Dictionary>& request)>;

// In the broker's order.
struct PurgeBrokerExtensionCallbacks {
    PurgeBrokerAmountCallback purgeable;
    PurgeBrokerAmountCallback purge;
    std::function<void()> cancel;
    PurgeBrokerAmountCallback periodicPurge;
    std::function<void(const prim::Ref<prim::Dictionary>&)> notify;
};

// Registers the callbacks under `serviceName` in this process: 0, or -1
// for an empty name, a missing purgeable or purge callback, or a name
// already taken.
int PurgeBrokerRegisterExtensionCallbacks(const PurgeBrokerServiceInfo& info, PurgeBrokerExtensionCallbacks callbacks);
// What is registered under a name in this process.
std::optional<PurgeBrokerExtensionCallbacks> PurgeBrokerExtensionCallbacksForService(std::string_view serviceName);
void PurgeBrokerUnregisterExtensionCallbacks(std::string_view serviceName);

// The principal class of a purge extension.
class PurgeBrokerExtensionRequestHandler {
public:
    virtual ~PurgeBrokerExtensionRequestHandler() = default;
    virtual void beginRequestWithExtensionContext(const PurgeBrokerExtensionContext& context) = 0;
};
using PurgeBrokerPrincipalClassMaker = std::function<std::unique_ptr<PurgeBrokerExtensionRequestHandler>()>;

int PurgeBrokerExtensionMain(int argc, char** argv, const PurgeBrokerPrincipalClassMaker& principalClass);

// ---- The broker's side ------------------------------------------------------

enum class PurgeBrokerOperation { Purgeable, Purge, Cancel, PeriodicPurge, Notify };
const char* PurgeBrokerOperationName(PurgeBrokerOperation operation);

struct PurgeBrokerHostOptions {
    std::chrono::milliseconds timeLimit = std::chrono::seconds(120);
};

// Starts the extension program for one request and answers its reply. Only
// a program whose "com.corvex.private.PurgeBroker" entitlement holds
// "SERVICE_ENTITLEMENT" in the root's policy is run to its answer.
prim::Result<prim::Ref<prim::Dictionary>> PurgeBrokerHostRequest(const std::filesystem::path& program,
                                                                  std::string_view serviceName,
                                                                  PurgeBrokerOperation operation, int32_t urgency,
                                                                  const prim::Ref<prim::Dictionary>& request,
                                                                  const PurgeBrokerHostOptions& options = {});

// A request as the extension reads it from the broker: no bytes are an
// empty dictionary; none for bytes that are not a property-list dictionary.
std::optional<prim::Ref<prim::Dictionary>> PurgeBrokerReadRequest(std::span<const uint8_t> bytes);

// A reply dictionary as the broker reads it: a dictionary whose
// "PURGE_BROKER_AMOUNT", when present, is a whole number from 0 and whose
// "PURGE_BROKER_VOLUME", when present, is a text; none otherwise.
std::optional<prim::Ref<prim::Dictionary>> PurgeBrokerReadReply(std::span<const uint8_t> bytes);

} // namespace tessel::purgebroker
