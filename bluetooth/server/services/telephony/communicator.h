// The daemon's one talker to the platform's telephony: the call centre
// (calls and call control) and the cellular services (subscription,
// operator, registration, signal, transmitter, equipment). It keeps the
// call list derived from the platform's calls and the registration status,
// and reports every change to its delegate on the telephony queue.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/services/telephony/call_info.h"
#include "bluetooth/server/services/telephony/bd_registration_status.h"
#include "bluetooth/server/services/telephony/telephony_delegate.h"
#include "platform/dialtools/dialtools.h"
#include "platform/telephony/cellular_client.h"
#include "platform/telephony/telephony.h"

namespace kelp {

class Communicator final : public tessel::telephony::CellularClientDelegate,
                           public std::enable_shared_from_this<Communicator> {
public:
    // Sets up the platform connections for the telephony queue.
    static std::shared_ptr<Communicator> initWithDelegate(telephony::Delegate* delegate);
    ~Communicator() override;
    Communicator(const Communicator&) = delete;
    Communicator& operator=(const Communicator&) = delete;

    // Drops every platform registration and the delegate; callbacks already
    // queued then do nothing.
    void invalidate();

    // The phone's own number without an adapter: the default voice
    // subscription's, or none.
    static std::optional<std::string> myNumber();

    // ---- Commands and queries --------------------------------------------
    bool supports3WC();
    int32_t answerIncomingCall(const std::string& uid);
    int32_t rejectIncomingCall();
    int32_t hangupActiveCall();
    int32_t releaseHeldCalls();
    int32_t releaseActiveCalls(const std::string& uid);
    int32_t holdActiveCalls(const std::string& uid);
    int32_t addHeldCall();
    int32_t releaseCall(const GndUUIDRef& identifier);
    int32_t privateConference(const GndUUIDRef& identifier);
    int32_t dialNumberUid(const PhoneNumber& number, const std::string& uid);
    int32_t redialLastNumberWithUid(const std::string& uid);
    int32_t sendDTMFTone(char key);
    int32_t enableEchoCancellationNoiseReduction(bool enable);
    int32_t addVirtualCall();
    int32_t removeVirtualCall();
    int32_t getCurrentCalls(CallList* calls);
    int32_t getOperatorStatus(OperatorStatus* status);
    BDRegistrationStatusRef getRegistrationStatus();
    int32_t getSignalStrengthMode(int32_t* strength, int32_t mode);
    int32_t getSubscriberNumber(PhoneNumber* number);
    int32_t getMobileSubscriberIdentity(std::string* imsi);
    int32_t getMobileEquipmentIdentity(std::string* imei);
    std::optional<std::string> getCountryCode();
    int32_t getTransmitState(bool* on);

    // ---- Accessors ---------------------------------------------------------
    telephony::Delegate* delegate() const { return delegate_.load(); }
    void setDelegate(telephony::Delegate* delegate) { delegate_.store(delegate); }
    const std::shared_ptr<tessel::dialtools::CallCenter>& callCenter() const { return callCenter_; }
    const std::shared_ptr<tessel::telephony::ServerConnection>& serverConnection() const { return serverConnection_; }
    const std::shared_ptr<tessel::telephony::CellularClient>& cellularClient() const { return cellularClient_; }
    BDRegistrationStatusRef registrationStatus() const;
    void setRegistrationStatus(BDRegistrationStatusRef status);
    CallList calls() const;
    void setCalls(const CallList& calls);

    // ---- Cellular client callbacks (on the telephony queue) --------------
    void subscriptionInfoDidChange() override;
    void operatorNameChanged(const tessel::telephony::SubscriptionContext& context, const std::string& name) override;
    void signalStrengthChanged(const tessel::telephony::SubscriptionContext& context,
                               const tessel::telephony::SignalStrengthInfo& info) override;
    void displayStatusChanged(const tessel::telephony::SubscriptionContext& context,
                              const tessel::telephony::RegistrationDisplayStatus* status) override;

    // The identifier of a platform call: null when its unique proxy
    // identifier is not a UUID.
    static GndUUIDRef identifierForCall(const tessel::dialtools::CallPtr& call);
    static bool appearsToBeEmailAddress(const std::string& text);

private:
    explicit Communicator(telephony::Delegate* delegate) : delegate_(delegate) {}
    void setUp();

    void updateCalls();
    tessel::dialtools::CallPtr callForIdentifier(const GndUUIDRef& identifier);
    std::optional<tessel::telephony::SubscriptionContext> getSubscriptionContext();
    std::optional<std::string> myNumberOfContext();
    void askRegistrationStatus(const std::optional<tessel::telephony::SubscriptionContext>& context);
    void updateRegistrationStatus(const tessel::telephony::RegistrationDisplayStatus* status);

    // Notification handlers.
    void handleCallStatusChangedNotification(const tessel::dialtools::CallPtr& call);
    void handleCellularTransmitStateChangedNotification(const tessel::prim::Dictionary* info);
    void handleNetworkSelectionChangedNotification();
    void handleCallCapabilitiesChangedNotification();

    int32_t answerCallUidBehavior(const tessel::dialtools::CallPtr& call, const std::string& uid, int64_t behavior);
    int32_t dialNumberUidProviderIdentifier(const std::string& number, const std::string& uid,
                                            const std::string& providerIdentifier);

    std::atomic<telephony::Delegate*> delegate_;
    std::shared_ptr<tessel::dialtools::CallCenter> callCenter_;
    std::shared_ptr<tessel::telephony::ServerConnection> serverConnection_;
    std::shared_ptr<tessel::telephony::CellularClient> cellularClient_;
    // Commands may come from other threads than the telephony queue: every
    // read of the list and every read-rebuild-store of it holds this.
    mutable std::recursive_mutex stateLock_;
    BDRegistrationStatusRef registrationStatus_;
    CallList calls_;
};

} // namespace kelp
