// Four small protocols of the endpoint broker that hand the application's
// own state to its satellites: the purgeable amount of the mail store and
// its purge (for the cache-purge extension), mailbox suggestions for a
// message, the user-event agent's fetch, push reset and body back-fill,
// and forgetting the list-unsubscribe offers the user settled.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/background/storage/mf_mail_purgeable_storage.h"
#include "mail/app/services/server/mf_hopwire_endpoint_service.h"
#include "platform/mailengine/mf_library.h"
#include "platform/postdesk/postdesk.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* kMFDReclaimSpaceSelector = postdesk::PDDStorageReclaimSpaceSelector;
inline constexpr const char* kMFDReclaimableSpaceSelector = postdesk::PDDStorageReclaimableSpaceSelector;
inline constexpr const char* kMFDSuggestMailboxesSelector = "suggestBest:mailboxesForMessageID:verbose:withCompletion:";
inline constexpr const char* kMFDFetchWithTypeSelector = postdesk::PDDUserEventAgentFetchWithTypeSelector;
inline constexpr const char* kMFDResetPushStateSelector = postdesk::PDDUserEventAgentResetPushStateSelector;
inline constexpr const char* kMFDDownloadMessageBodiesSelector = postdesk::PDDUserEventAgentDownloadMessageBodiesSelector;
inline constexpr const char* kMFDResetListUnsubscribeSelector = "resetListUnsubscribeSuggestionsWithCompletion:";

inline constexpr int64_t kMFDSuggestMailboxesErrorNoMessage = 404;

using MFDByteCountCompletion = std::function<void(std::optional<int64_t>, prim::Ref<prim::Error>)>;
using MFDSuccessCompletion = std::function<void(bool, prim::Ref<prim::Error>)>;
using MFDErrorCompletion = std::function<void(prim::Ref<prim::Error>)>;

class MFDStorage final : public MFHopwireServer {
public:
    // Over the application's accounts provider.
    explicit MFDStorage(MFHopwireClientRef client);
    static std::string protocolName() { return postdesk::PDDStorageProtocol; }
    static hopwire::InterfacePtr exportedInterface();

    const std::shared_ptr<MFMailPurgeableStorage>& purgeableStorage() const { return purgeableStorage_; }
    void setPurgeableStorage(std::shared_ptr<MFMailPurgeableStorage> storage) { purgeableStorage_ = std::move(storage); }

    // Both work and answer on the global utility queue; a missing
    // completion is a caller's fault, logged and refused.
    void reclaimSpaceOlderThanSpaceTargetIsPeriodicPurge(std::chrono::system_clock::time_point cutoff, int64_t spaceTarget,
                                                         bool isPeriodicPurge, const MFDByteCountCompletion& completion);
    void reclaimableSpaceWithCompletion(const MFDByteCountCompletion& completion);

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;

private:
    std::shared_ptr<MFMailPurgeableStorage> purgeableStorage_;
};

class MFDSuggestMailboxes final : public MFHopwireServer {
public:
    explicit MFDSuggestMailboxes(MFHopwireClientRef client) : MFHopwireServer(std::move(client)) {}
    static std::string protocolName() { return postdesk::PDDSuggestMailboxesProtocol; }
    static hopwire::InterfacePtr exportedInterface();

    // A prediction's mailbox names in order and its diagnostics text.
    struct Suggestion {
        std::vector<std::string> names;
        std::string diagnostics;
    };
    // The mailbox prediction lives in the message list, above the services:
    // the application installs it before it registers its services. For a
    // message, at most `count` mailboxes; none when nothing is predicted (and
    // always none while nothing is installed).
    using Predictor =
        std::function<std::optional<Suggestion>(const mail::MFMailMessageRef& message, uint64_t count, bool verbose)>;
    static void setPredictor(Predictor predictor);

    // Names in prediction order (none when the prediction has no list),
    // the prediction's diagnostics text, and the error.
    using Completion = std::function<void(std::optional<std::vector<std::string>>, std::optional<std::string>,
                                          prim::Ref<prim::Error>)>;
    void suggestBestMailboxesForMessageIDVerbose(uint64_t count, const std::string& messageID, bool verbose,
                                                 const Completion& completion);

    // The default message library unless set.
    void setMessageLibrary(mail::MFMailMessageLibraryRef library) { library_ = std::move(library); }

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;

private:
    mail::MFMailMessageLibraryRef library_;
};

class MFDUserEventAgent final : public MFHopwireServer {
public:
    explicit MFDUserEventAgent(MFHopwireClientRef client) : MFHopwireServer(std::move(client)) {}
    static std::string protocolName() { return postdesk::PDDUserEventAgentProtocol; }
    static hopwire::InterfacePtr exportedInterface();

    // The type goes unchanged to the automatic fetch controller (0x6000 a
    // dark-wake fetch, else one of its fetch reasons).
    void fetchWithTypeCompletion(uint32_t type, const MFDSuccessCompletion& completion);
    // Restarts the accounts' push listening through the reset the shell
    // installs at start; while none is installed, completes with NO.
    void resetPushStateWithCompletion(const MFDSuccessCompletion& completion);
    using PushStateReset = std::function<void(const MFDSuccessCompletion& completion)>;
    static void setPushStateReset(PushStateReset reset);
    // Runs the dark-wake body processor, which answers.
    void downloadMessageBodiesWithCompletion(const MFDSuccessCompletion& completion);

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;
};

class MFDResetListUnsubscribe final : public MFHopwireServer {
public:
    explicit MFDResetListUnsubscribe(MFHopwireClientRef client) : MFHopwireServer(std::move(client)) {}
    static std::string protocolName() { return postdesk::PDDResetListUnsubscribeProtocol; }
    static hopwire::InterfacePtr exportedInterface();

    void resetListUnsubscribeSuggestionsWithCompletion(const MFDErrorCompletion& completion);

    void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) override;
};

// Makes the broker serve the VIP, storage, suggestion, user-event and
// unsubscribe protocols; before its first use.
void MFRegisterSatelliteServingClasses();

} // namespace tessel::quillon
