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
#include "bluetooth/server/clients/testclient/le_client.h"

namespace kelp::testing {

// A client of the test client library over one end of a socket pair.
struct PairedClient : leclient::ServiceClient {
    explicit PairedClient(const std::string& service);
    using ServiceClient::request;
    // Sends a message that waits for its reply, running the main run loop
    // meanwhile; the reply, or none on an error or a timeout.
    hw::Ref<hw::Dictionary> request(int64_t id, hw::Ref<hw::Dictionary> args = nullptr);
    std::vector<hw::Ref<hw::Dictionary>> received() const { return events(); }
};

// Gives this test binary the signing identifier and the entitlements (true
// each) in the platform's policy file.
void entitle(const std::string& signingIdentifier, std::initializer_list<const char*> entitlements);
// Takes the policy file away again: this binary has no entitlements.
void withdrawEntitlements();

// An attribute-service client checked in as a central of `signingIdentifier`
// with `entitlements`, the managers' power on; `session` gets the session.
std::unique_ptr<PairedClient> checkedInClient(LeHopwireSession** session, const std::string& signingIdentifier,
                                              std::initializer_list<const char*> entitlements,
                                              bool systemEvents = false);

// Runs the main run loop (where the listener set works) until `condition`.
bool runMainUntil(const std::function<bool()>& condition,
                  std::chrono::seconds timeout = std::chrono::seconds(20));

} // namespace kelp::testing
