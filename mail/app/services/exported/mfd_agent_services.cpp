#include "mail/app/services/exported/mfd_agent_services.h"

#include <limits>
#include <mutex>

#include "mail/app/background/darkwake/mf_message_body_processor.h"
#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/services/exported/mfd_vip_services.h"
#include "mail/app/services/server/mf_services_support.h"
#include "platform/composesheet/mf_list_unsubscribe.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/foundation/gnd_thread.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() { return servicesLogger(); }

// A flag as a client sends it: a boolean or a number; null is false.
bool flagValue(const prim::Ref<prim::Value>& v) {
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value();
    if (auto n = prim::cast<prim::Number>(v)) return n->isInteger() ? n->int64Value() != 0 : n->doubleValue() != 0;
    return false;
}

// An unsigned scalar: null is 0 (what a client's scalar defaults to),
// anything that is not a whole number from 0 up is none.
std::optional<uint64_t> unsignedValue(const prim::Ref<prim::Value>& v) {
    if (!v || prim::cast<prim::Null>(v)) return 0;
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value() ? 1 : 0;
    if (auto n = prim::cast<prim::Number>(v)) return n->exactUInt64();
    return std::nullopt;
}

bool missingCompletion(const char* selector, bool missing) {
    if (missing) logger().fault("#PostDesk %{public}s: Invalid parameter not satisfying: %{public}s", selector, "completion");
    return missing;
}

prim::Ref<prim::Value> successReply(bool success) { return prim::Boolean::get(success); }

gnd::GndClassList errorClasses() { return {&gnd::GndErrorClass()}; }

} // namespace

// ---- MFDStorage --------------------------------------------------------------------

MFDStorage::MFDStorage(MFHopwireClientRef client) : MFHopwireServer(std::move(client)) {
    auto services = MailAppServices::shared();
    purgeableStorage_ = std::make_shared<MFMailPurgeableStorage>(services ? services->accountsProvider() : nullptr);
}

hopwire::InterfacePtr MFDStorage::exportedInterface() { return postdesk::storageProtocolInterface(); }

void MFDStorage::reclaimSpaceOlderThanSpaceTargetIsPeriodicPurge(std::chrono::system_clock::time_point cutoff,
                                                                 int64_t spaceTarget, bool isPeriodicPurge,
                                                                 const MFDByteCountCompletion& completion) {
    if (missingCompletion(kMFDReclaimSpaceSelector, !completion)) return;
    auto storage = purgeableStorage_;
    dispatch::Queue::global(dispatch::QoS::Utility)->async([storage, cutoff, spaceTarget, isPeriodicPurge, completion] {
        const int64_t reclaimed = storage ? storage->purgeSpaceOlderThan(cutoff, spaceTarget, isPeriodicPurge) : 0;
        logger().info("#PurgeBroker reclaimed %lld bytes older than %{public}@ for a client (target %lld, periodic %d)",
                      static_cast<long long>(reclaimed), prim::Date::fromTimePoint(cutoff)->description(),
                      static_cast<long long>(spaceTarget), isPeriodicPurge ? 1 : 0);
        completion(reclaimed, nullptr);
    });
}

void MFDStorage::reclaimableSpaceWithCompletion(const MFDByteCountCompletion& completion) {
    if (missingCompletion(kMFDReclaimableSpaceSelector, !completion)) return;
    auto storage = purgeableStorage_;
    dispatch::Queue::global(dispatch::QoS::Utility)->async([storage, completion] {
        completion(storage ? storage->purgeableSpace() : 0, nullptr);
    });
}

void MFDStorage::handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) {
    MFDByteCountCompletion answer;
    if (reply)
        answer = [reply](std::optional<int64_t> bytes, prim::Ref<prim::Error> e) {
            reply({bytes ? prim::Ref<prim::Value>(prim::Number::fromInt(*bytes)) : nullptr, replyErrorValue(e)});
        };
    if (selector == kMFDReclaimSpaceSelector && arguments.size() == 3) {
        // Without a cut-off nothing is old enough to go.
        auto date = prim::cast<prim::Date>(arguments[0]);
        const auto cutoff = date ? date->timePoint() : std::chrono::system_clock::time_point{};
        int64_t target = 0;
        if (auto n = prim::cast<prim::Number>(arguments[1])) {
            auto exact = n->exactInt64();
            if (!exact) {
                // A target no whole byte count matches is not a request.
                if (answer) answer(std::nullopt, nullptr);
                return;
            }
            target = *exact;
        }
        reclaimSpaceOlderThanSpaceTargetIsPeriodicPurge(cutoff, target, flagValue(arguments[2]), answer);
    } else if (selector == kMFDReclaimableSpaceSelector) {
        reclaimableSpaceWithCompletion(answer);
    }
}

// ---- MFDSuggestMailboxes -------------------------------------------------------------

hopwire::InterfacePtr MFDSuggestMailboxes::exportedInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod(kMFDSuggestMailboxesSelector, {{&gnd::GndNumberClass()}, {&gnd::GndStringClass()}, {&gnd::GndNumberClass()}},
                 std::vector<gnd::GndClassList>{
                     {&gnd::GndArrayClass(), &gnd::GndStringClass()}, {&gnd::GndStringClass()}, errorClasses()});
    return i;
}

namespace {

std::mutex& predictorMutex() {
    static std::mutex m;
    return m;
}

MFDSuggestMailboxes::Predictor& predictorSlot() {
    static MFDSuggestMailboxes::Predictor p;
    return p;
}

// A copy, so that a call runs outside the lock.
MFDSuggestMailboxes::Predictor installedPredictor() {
    std::lock_guard lock(predictorMutex());
    return predictorSlot();
}

} // namespace

void MFDSuggestMailboxes::setPredictor(Predictor predictor) {
    std::lock_guard lock(predictorMutex());
    predictorSlot() = std::move(predictor);
}

void MFDSuggestMailboxes::suggestBestMailboxesForMessageIDVerbose(uint64_t count, const std::string& messageID, bool verbose,
                                                                  const Completion& completion) {
    auto library = library_ ? library_ : mail::MFMailMessageLibrary::defaultInstance();
    auto message = library && !messageID.empty() ? library->messageForMessageID(messageID) : nullptr;
    if (!message) {
        if (completion)
            completion(std::nullopt, std::nullopt,
                       prim::makeError(postdesk::PDDSuggestMailboxesErrorDomain, kMFDSuggestMailboxesErrorNoMessage,
                                       "No message found for messageID '" + messageID + "'"));
        return;
    }
    auto predictor = installedPredictor();
    auto suggestion = predictor ? predictor(message, count, verbose) : std::nullopt;
    std::optional<std::vector<std::string>> names;
    std::optional<std::string> diagnostics;
    if (suggestion) {
        names = std::move(suggestion->names);
        if (!suggestion->diagnostics.empty()) diagnostics = std::move(suggestion->diagnostics);
    }
    if (completion) completion(std::move(names), std::move(diagnostics), nullptr);
}

void MFDSuggestMailboxes::handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) {
    if (selector != kMFDSuggestMailboxesSelector || arguments.size() != 3 || !reply) return;
    auto messageID = prim::cast<prim::String>(arguments[1]);
    auto count = unsignedValue(arguments[0]);
    suggestBestMailboxesForMessageIDVerbose(
        count.value_or(0), messageID ? messageID->value() : std::string(), flagValue(arguments[2]),
        [&](std::optional<std::vector<std::string>> names, std::optional<std::string> diagnostics, prim::Ref<prim::Error> e) {
            prim::Ref<prim::Value> list;
            if (names) {
                auto a = prim::Array::make(names->size());
                for (auto& n : *names) a->append(prim::String::make(std::move(n)));
                list = a;
            }
            reply({list, diagnostics ? prim::Ref<prim::Value>(prim::String::make(*diagnostics)) : nullptr, replyErrorValue(e)});
        });
}

// ---- MFDUserEventAgent -----------------------------------------------------------------

hopwire::InterfacePtr MFDUserEventAgent::exportedInterface() { return postdesk::userEventAgentProtocolInterface(); }

void MFDUserEventAgent::fetchWithTypeCompletion(uint32_t type, const MFDSuccessCompletion& completion) {
    AutoFetchController::sharedController()->fetchNowWithTypeCompletion(static_cast<int32_t>(type), completion);
}

namespace {
std::mutex& pushResetMutex() {
    static std::mutex m;
    return m;
}
MFDUserEventAgent::PushStateReset& pushReset() {
    static MFDUserEventAgent::PushStateReset reset;
    return reset;
}
} // namespace

void MFDUserEventAgent::setPushStateReset(PushStateReset reset) {
    std::lock_guard lock(pushResetMutex());
    pushReset() = std::move(reset);
}

void MFDUserEventAgent::resetPushStateWithCompletion(const MFDSuccessCompletion& completion) {
    PushStateReset reset;
    {
        std::lock_guard lock(pushResetMutex());
        reset = pushReset();
    }
    if (reset) {
        reset(completion);
        return;
    }
    // Nothing here listens for push to restart.
    if (completion) completion(false, nullptr);
}

void MFDUserEventAgent::downloadMessageBodiesWithCompletion(const MFDSuccessCompletion& completion) {
    MFMessageBodyProcessor::lullwakeProcessor()->runWithCompletion(completion);
}

void MFDUserEventAgent::handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) {
    MFDSuccessCompletion answer;
    if (reply) answer = [reply](bool success, prim::Ref<prim::Error> e) { reply({successReply(success), replyErrorValue(e)}); };
    if (selector == kMFDFetchWithTypeSelector && arguments.size() == 1) {
        auto type = unsignedValue(arguments[0]);
        if (!type || *type > std::numeric_limits<uint32_t>::max()) {
            // Not one of the controller's fetch types: nothing is fetched.
            if (answer) answer(false, nullptr);
            return;
        }
        fetchWithTypeCompletion(static_cast<uint32_t>(*type), answer);
    } else if (selector == kMFDResetPushStateSelector) {
        resetPushStateWithCompletion(answer);
    } else if (selector == kMFDDownloadMessageBodiesSelector) {
        downloadMessageBodiesWithCompletion(answer);
    }
}

// ---- MFDResetListUnsubscribe ------------------------------------------------------------

hopwire::InterfacePtr MFDResetListUnsubscribe::exportedInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod(kMFDResetListUnsubscribeSelector, {}, std::vector<gnd::GndClassList>{errorClasses()});
    return i;
}

void MFDResetListUnsubscribe::resetListUnsubscribeSuggestionsWithCompletion(const MFDErrorCompletion& completion) {
    {
        compose::MFListUnsubscribeDetector detector;
        detector.removeAllPersistedSuggestions();
    }
    if (completion) completion(nullptr);
}

void MFDResetListUnsubscribe::handleCall(const std::string& selector, hopwire::Arguments, hopwire::ReplyBlock reply) {
    if (selector != kMFDResetListUnsubscribeSelector) return;
    resetListUnsubscribeSuggestionsWithCompletion(
        reply ? MFDErrorCompletion([reply](prim::Ref<prim::Error> e) { reply({replyErrorValue(e)}); }) : MFDErrorCompletion());
}

void MFRegisterSatelliteServingClasses() {
    MFHopwireEndpointService::registerServingClass<MFDVIPServices>();
    MFHopwireEndpointService::registerServingClass<MFDStorage>();
    MFHopwireEndpointService::registerServingClass<MFDSuggestMailboxes>();
    MFHopwireEndpointService::registerServingClass<MFDUserEventAgent>();
    MFHopwireEndpointService::registerServingClass<MFDResetListUnsubscribe>();
}

} // namespace tessel::quillon
