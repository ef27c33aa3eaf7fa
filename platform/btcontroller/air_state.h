// The controller's side of the air outside any link: frames out, the
// inquiry it runs and the inquiries it answers, and remote name requests.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>

#include "platform/btcontroller/air.h"
#include "platform/btcontroller/core.h"
#include "platform/btcontroller/host_port.h"
#include "platform/btcontroller/settings.h"
#include "platform/btcontroller/timers.h"

namespace tessel::btc {

class Air {
public:
    Air(const ControllerConfig& cfg, Core::AirSink toAir, Timers& timers, HostPort& host, LocalSettings& settings)
        : cfg_(cfg), toAir_(std::move(toAir)), timers_(timers), host_(host), settings_(settings) {}

    // The state Reset restores.
    void reset();

    void send(AirType type, const BdAddr& dst, const Writer& payload) { send(type, dst, payload.data()); }
    void send(AirType type, const BdAddr& dst, std::span<const uint8_t> payload = {});

    // Inquiry: results reach the host until Inquiry_Length × 1.28 s or
    // Num_Responses.
    bool inquiring() const { return inquiry_.active; }
    void startInquiry(uint32_t lap, uint8_t length, uint8_t maxResponses);
    void stopInquiry();
    void inquiryHeard(const AirFrame& f);        // another controller's inquiry
    void inquiryResponseHeard(const AirFrame& f);

    // Remote Name Request, answered by the peer or by the page timeout.
    bool nameRequested(const BdAddr& a) const { return nameRequests_.count(a) != 0; }
    void requestName(const BdAddr& a);
    void nameRequestDone(const BdAddr& a, uint8_t status, std::span<const uint8_t> name);
    // A peer asks for our name; linked: it has an ACL link to us.
    void nameRequestHeard(const AirFrame& f, bool linked);

private:
    struct Inquiry {
        bool active = false;
        uint8_t maxResponses = 0;
        uint32_t lap = LocalSettings::kGiac;
        std::set<BdAddr> responded;
        uint64_t endTimer = 0, repeatTimer = 0;
    };

    void broadcastInquiry();
    void finishInquiry();

    const ControllerConfig& cfg_;
    Core::AirSink toAir_;
    Timers& timers_;
    HostPort& host_;
    LocalSettings& settings_;
    Inquiry inquiry_;
    std::map<BdAddr, uint64_t> nameRequests_; // address → timer
};

} // namespace tessel::btc
