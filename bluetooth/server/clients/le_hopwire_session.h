// The session of one connection to the LE attribute service: one central or
// peripheral manager of an LE client process. Check-in registers it with the
// application manager; the managers' events come back through its sink.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/clients/gatt_dictionaries.h"
#include "bluetooth/server/clients/hopwire_session.h"

namespace kelp {

inline constexpr int64_t kShoalkitProtocolVersion = 20161219;

// Ids of this Part's own messages.
inline constexpr uint16_t kSHMsgIdReadyForUpdates = 35;
inline constexpr uint16_t kSHMsgIdApplicationActivityEvent = 57;
inline constexpr uint16_t kSHMsgIdInvalidMax = 109;

class LeHopwireSession : public LeHopwireSessionBase, public LeSessionEventSink {
public:
    LeHopwireSession(uint64_t sessionId, const hw::ConnectionPtr& connection, tessel::dispatch::QueuePtr queue);
    ~LeHopwireSession() override;

    // Installs this class as the attribute service's session class.
    static void registerWithListenerSet();
    // The queue of every manager call (the Shoalkit queue in the daemon).
    static void setManagerQueue(tessel::dispatch::QueuePtr queue);

    void connectionInvalidated() override;
    Handler handlerFor(uint16_t id) const override;
    bool isAllowedWhenOff(uint16_t id) const override;
    bool isAlwaysAllowed(uint16_t id) const override;
    const char* messageName(uint16_t id) const override;

    // The device's dictionary: its identifier and name, and with `full` its
    // pairing and connection state.
    hw::Ref<hw::Dictionary> deviceDictionary(const LePeerId& device, bool full) const;

    // Sink operations this class answers itself.
    void deviceDisconnected(const LePeerId& device) override;
    void readyForUpdates() override;
    void readyForUpdatesAgain() override { readyForUpdates(); }
    void powerStateChanged(int32_t powerState) override;
    void restrictedStateChanged(bool restricted) override;
    void applicationStateChanged(const std::string& bundleId, int32_t state) override;

    bool receiveSystemEvents() const { return receiveSystemEvents_; }
    bool receiveAppActivityEvents() const { return receiveAppActivityEvents_; }
    bool needsRestrictedState() const { return needsRestrictedState_; }
    bool allowRestrictedServices() const { return allowRestrictedServices_; }
    bool consentDenied() const { return consentDenied_; }

private:
    void checkIn(const hw::Ref<hw::Dictionary>& request);
    void checkOut(const hw::Ref<hw::Dictionary>& request);
    static void onManagerQueue(const std::function<void()>& work);

    bool receiveSystemEvents_ = false;
    bool receiveAppActivityEvents_ = false;
    bool mfgDataScanner_ = false;
    bool allowQuickRSSIRead_ = false;
    bool allowRestrictedServices_ = false;
    bool mfgDataAdvertising_ = false;
    bool programmaticPairing_ = false;
    bool needsRestrictedState_ = false;
    bool screenOffScanning_ = false;
    bool consentDenied_ = false;
    std::map<LePeerId, std::set<std::unique_ptr<GattClientRequest>>> pendingGattRequests_;
};

} // namespace kelp
