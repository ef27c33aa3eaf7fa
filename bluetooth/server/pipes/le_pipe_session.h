// The session of one connection to the LE pipe service: a client's named
// endpoints of LE scalable pipes and its link requirements, kept by the
// scalable pipe manager, whose events come back through the session's sink.
#pragma once

#include <cstdint>
#include <string>

#include "bluetooth/server/clients/hopwire_session.h"
#include "bluetooth/server/pipes/pipes.h"

namespace kelp {

inline constexpr uint16_t kSHLePipeMsgIdCheckIn = 1;
inline constexpr uint16_t kSHLePipeMsgIdCheckOut = 2;
inline constexpr uint16_t kSHLePipeMsgIdFinalized = 3;
inline constexpr uint16_t kSHLePipeMsgIdStateUpdated = 4;
inline constexpr uint16_t kSHLePipeMsgIdAddEndpoint = 5;
inline constexpr uint16_t kSHLePipeMsgIdRemoveEndpoint = 6;
inline constexpr uint16_t kSHLePipeMsgIdSetLinkRequirements = 7;
inline constexpr uint16_t kSHLePipeMsgIdSetLinkRequirementsWithLatency = 8;
inline constexpr uint16_t kSHLePipeMsgIdEndpointAdded = 9;
inline constexpr uint16_t kSHLePipeMsgIdEndpointRemoved = 10;
inline constexpr uint16_t kSHLePipeMsgIdPipeConnected = 11;
inline constexpr uint16_t kSHLePipeMsgIdPipeDisconnected = 12;
inline constexpr uint16_t kSHLePipeMsgIdHostStateUpdated = 13;
inline constexpr uint16_t kSHLePipeMsgIdInvalidMax = 14;

// {"kSHMsgArgDeviceUUID": device, "kSHMsgArgATTMTU": its ATT MTU}.
void addDeviceUuidAndMtu(const hw::Ref<hw::Dictionary>& dictionary, const LePeerId& device);

class LePipeHopwireSession : public LeHopwireSessionBase, public ScalablePipeEventSink {
public:
    LePipeHopwireSession(uint64_t sessionId, const hw::ConnectionPtr& connection, tessel::dispatch::QueuePtr queue);

    // Installs this class as the pipe service's session class.
    static void registerWithListenerSet();

    void connectionInvalidated() override;
    Handler handlerFor(uint16_t id) const override;
    bool isAllowedWhenOff(uint16_t id) const override { return id == 5 || id == 6; }
    bool isAlwaysAllowed(uint16_t) const override { return false; }
    const char* messageName(uint16_t id) const override;

    void pipeConnectedWithSocket(const std::string& endpoint, const LePeerId& device, int64_t type, int64_t priority,
                                 int socket, uint16_t mtu, bool unreliable) override;
    void pipeConnectedWithChannel(const std::string& endpoint, const LePeerId& device, int64_t type, int64_t priority,
                                  const std::array<uint8_t, 16>& channel, uint16_t mtu, bool unreliable) override;
    void pipeDisconnected(const std::string& endpoint, const LePeerId& device) override;
    void endpointAdded(const std::string& endpoint, int32_t status) override;
    void endpointRemoved(const std::string& endpoint) override;
    void powerStateChanged(int32_t powerState) override;
    void hostStateChanged(const std::string& name, const LePeerId& device, bool active) override;

private:
    void checkIn(const hw::Ref<hw::Dictionary>& request);
    void checkOut(const hw::Ref<hw::Dictionary>& request);
    void addEndpoint(const hw::Ref<hw::Dictionary>& request);
    void removeEndpoint(const hw::Ref<hw::Dictionary>& request);
    void setLinkRequirements(const hw::Ref<hw::Dictionary>& request);
    void setLinkRequirementsWithLatency(const hw::Ref<hw::Dictionary>& request);
    void pipeConnected(const std::string& endpoint, const LePeerId& device, int64_t type, int64_t priority,
                       const hw::Ref<hw::Object>& socket, uint16_t mtu, bool unreliable);
};

} // namespace kelp
