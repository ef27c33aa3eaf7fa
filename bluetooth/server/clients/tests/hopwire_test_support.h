// A client end of a connection pair whose server end a service of the
// listener set accepts, as if it came through a listener.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/hopwire_args.h"
#include "bluetooth/server/clients/le_hopwire_session.h"

namespace kelp::testing {

struct PairedClient {
    hw::ConnectionPtr connection;
    std::mutex mu;
    std::vector<hw::Ref<hw::Dictionary>> events;

    explicit PairedClient(const std::string& service);
    ~PairedClient();
    void send(int64_t id, hw::Ref<hw::Dictionary> args = nullptr);
    // Sends a message that waits for its reply; the reply, or none on an
    // error or a timeout.
    hw::Ref<hw::Dictionary> request(int64_t id, hw::Ref<hw::Dictionary> args = nullptr);
    std::vector<hw::Ref<hw::Dictionary>> received();
    std::vector<int64_t> ids();
    // The states of the state-updated events, in order.
    std::vector<int64_t> states();
};

// Gives this test binary the signing identifier and the entitlements (true
// each) in the platform's policy file.
void entitle(const std::string& signingIdentifier, std::initializer_list<const char*> entitlements);

// An attribute-service client checked in as a central of `signingIdentifier`
// with `entitlements`, the managers' power on; `session` gets the session.
std::unique_ptr<PairedClient> checkedInClient(LeHopwireSession** session, const std::string& signingIdentifier,
                                              std::initializer_list<const char*> entitlements,
                                              bool systemEvents = false);

// Runs the main run loop (where the listener set works) until `condition`.
bool runMainUntil(const std::function<bool()>& condition,
                  std::chrono::seconds timeout = std::chrono::seconds(20));

} // namespace kelp::testing
