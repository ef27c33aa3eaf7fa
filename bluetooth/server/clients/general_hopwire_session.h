// The session of one connection to the general service: radio test modes
// and radio settings of the controller for entitled clients. No check-in,
// no manager state, no events: a request is handled at once or dropped,
// and answered only by a reply to the request.
#pragma once

#include <cstdint>
#include <string>

#include "bluetooth/server/clients/hopwire_session.h"
#include "bluetooth/stack/hci/hci.h"

namespace kelp {

enum : uint16_t {
    kSHGeneralMsgIdAntennaDiversity = 5,
    kSHGeneralMsgIdReadRSSI = 6,
    kSHGeneralMsgIdReadTxPowerLevel = 10,
    kSHGeneralMsgIdCountryCode = 12,
    kSHGeneralMsgIdCellularTransmitState = 13,
    kSHGeneralMsgIdRxTest = 17,
    kSHGeneralMsgIdTxTest = 18,
    kSHGeneralMsgIdLeTestEnd = 19,
    kSHGeneralMsgIdRxEnhancedTest = 20,
    kSHGeneralMsgIdTxEnhancedTest = 21,
    kSHGeneralMsgIdReadCountrySettingsTest = 22,
    kSHGeneralMsgIdReadePAGPIOState = 23,
    kSHGeneralMsgIdSetSARState = 24,
    kSHGeneralMsgIdWiFi5GState = 25,
    kSHGeneralMsgIdReadPowerCapState = 26,
    kSHGeneralMsgIdSetCellularTransmitAntenna = 27,
    kSHGeneralMsgIdSetBTAntenna = 28,
    kSHGeneralMsgIdSetDiversityAntenna = 29,
    kSHGeneralMsgIdInvalidMax = 31,
};

// The status a completion carries when the address has no ACL link.
inline constexpr int64_t kGeneralInvalidHandle = 414;

// The controller's side of the service. The controller object sits above
// this module, so the daemon installs an adapter over it; every operation
// not overridden answers 2 (the controller family lacks the command).
// Results: 0 success, 1 refused or failed, 2 not supported.
class GeneralRadio {
public:
    virtual ~GeneralRadio() = default;

    struct AntennaDiversityArgs {
        uint8_t action = 0;
        uint16_t connectionHandle = 0;
        uint8_t enable = 0;
        int8_t diversityRssiThreshold = 0;
        int8_t rssiSwitchThreshold = 0;
        uint16_t switchDecisionDuration = 0;
        uint16_t deepFadingTimeout = 0;
        uint8_t packetOnFavorite = 0;
        uint8_t rssiFav = 0;
        uint8_t rssiBak = 0;
        uint8_t instantRssiFav = 0;
        uint8_t instantRssiBak = 0;
    };
    // On entry `length` is the capacity of `response`; it receives the count.
    virtual int32_t antennaDiversity(const AntennaDiversityArgs& args, uint16_t* length, uint8_t* response,
                                     bool internalBuild);
    // The raw RSSI of the ACL link of `address` (most significant byte first).
    virtual int32_t readRawRssi(const uint8_t address[6], int8_t* rssi);
    // At most 32 bytes of the answer.
    virtual int32_t selectCountryCode(uint8_t action, uint8_t code, uint8_t leFlag, uint16_t* length,
                                      uint8_t* response);
    virtual int32_t setCellularTransmitState(bool state, bool wait);
    virtual int32_t readEpaGpioStatus(uint8_t* enabled, uint8_t* gpio, uint8_t* state, bool wait);
    virtual int32_t setSarLocation(uint8_t first, uint8_t state);
    virtual int32_t forceWlan5G(bool state, uint8_t second, bool wait);
    // At most 32 bytes of the answer.
    virtual int32_t readWifi5GAntennaStatus(uint16_t handle, uint8_t* response, uint8_t* length, bool wait);
    virtual int32_t setCellularTransmitAntenna(uint8_t first, uint8_t antenna, bool wait);
    virtual int32_t setAntennaPreference(uint16_t handle, uint8_t mode, uint8_t first, uint8_t second, uint8_t third);
};

// The HCI commands the service sends; the stack's by default.
struct GeneralHciCommands {
    ZB_HCI_CONNECTION* (*aclConnectionFromAddress)(const uint8_t* address);
    ZB_STATUS (*readTransmitPowerLevel)(ZB_HCI_ConnValueCallback callback, ZB_HCI_CONNECTION* connection,
                                        uint8_t type);
    ZB_STATUS (*leReceiverTest)(ZB_HCI_StatusCallback callback, uint8_t channel);
    ZB_STATUS (*leTransmitterTest)(ZB_HCI_StatusCallback callback, uint8_t channel, uint8_t length, uint8_t payload);
    ZB_STATUS (*leTestEnd)(ZB_HCI_U16Callback callback);
    ZB_STATUS (*leEnhancedReceiverTest)(ZB_HCI_StatusCallback callback, uint8_t channel, uint8_t phy,
                                        uint8_t modulationIndex);
    ZB_STATUS (*leEnhancedTransmitterTest)(ZB_HCI_StatusCallback callback, uint8_t channel, uint8_t length,
                                           uint8_t payload, uint8_t phy);
};

class GeneralHopwireSession : public HopwireSession {
public:
    using Handler = void (GeneralHopwireSession::*)(const hw::Ref<hw::Dictionary>& request);

    GeneralHopwireSession(uint64_t sessionId, const hw::ConnectionPtr& connection, tessel::dispatch::QueuePtr queue);
    ~GeneralHopwireSession() override;

    // Installs this class as the general service's session class.
    static void registerWithListenerSet();
    // The controller adapter (not owned; null restores the default, which
    // supports nothing).
    static void setRadio(GeneralRadio* radio);
    static void setHciCommandsForTesting(const GeneralHciCommands* commands);
    // Requests waiting for their command's completion (tests, state dump).
    static size_t pendingRequestCount();

    void receive(const hw::Ref<hw::Dictionary>& message) override;
    void connectionInvalidated() override {}
    Handler handlerFor(uint16_t id) const;
    static const char* messageName(uint16_t id);

    bool internalBuild() const { return internalBuild_; }

private:
    void handleAntennaDiversity(const hw::Ref<hw::Dictionary>& request);
    void handleReadRSSI(const hw::Ref<hw::Dictionary>& request);
    void handleReadTxPowerLevel(const hw::Ref<hw::Dictionary>& request);
    void handleCountryCode(const hw::Ref<hw::Dictionary>& request);
    void handleCellularTransmitState(const hw::Ref<hw::Dictionary>& request);
    void handleRxTest(const hw::Ref<hw::Dictionary>& request);
    void handleTxTest(const hw::Ref<hw::Dictionary>& request);
    void handleLeTestEnd(const hw::Ref<hw::Dictionary>& request);
    void handleRxEnhancedTest(const hw::Ref<hw::Dictionary>& request);
    void handleTxEnhancedTest(const hw::Ref<hw::Dictionary>& request);
    void handleReadCountrySettingsTest(const hw::Ref<hw::Dictionary>& request);
    void handleReadePAGPIOState(const hw::Ref<hw::Dictionary>& request);
    void handleSetSARState(const hw::Ref<hw::Dictionary>& request);
    void handleWiFi5GState(const hw::Ref<hw::Dictionary>& request);
    void handleReadPowerCapState(const hw::Ref<hw::Dictionary>& request);
    void handleSetCellularTransmitAntenna(const hw::Ref<hw::Dictionary>& request);
    void handleSetBTAntenna(const hw::Ref<hw::Dictionary>& request);
    void handleSetDiversityAntenna(const hw::Ref<hw::Dictionary>& request);
    void ignoreMessage(const hw::Ref<hw::Dictionary>& request);

    const bool internalBuild_;
};

} // namespace kelp
