// Shared by the service server's tests: a server on a name of its own per
// case, clients that wait for replies, and the entitlement policy of the
// test's programs.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mail/app/services/server/mail_hopwire_services.h"
#include "mail/app/services/server/mf_hopwire_endpoint_service.h"
#include "mail/app/services/server/mf_mail_services_registration.h"
#include "platform/base/paths.h"
#include "platform/hopwire/endpoint.h"
#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/interface.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::quillon::test {

using namespace std::chrono_literals;

// A service name of its own per case: a server of an earlier case may
// still hold the last one while it ends.
inline std::string uniqueServiceName() {
    static int cases = 0;
    return "com.corvex.quillon.services.test." + std::to_string(::getpid()) + "." + std::to_string(++cases);
}

// Writes the policy: each program (absolute executable path) with its
// entitlements.
inline bool writeEntitlementPolicy(const std::vector<std::pair<std::filesystem::path, prim::Ref<prim::Dictionary>>>& entries) {
    auto policy = paths::resolve("System/Library/Security/entitlements.plist");
    if (!paths::ensureDirectory(policy.parent_path())) return false;
    auto file = prim::Dictionary::make();
    for (const auto& [program, entitlements] : entries)
        file->set(std::filesystem::canonical(program).string(), prim::dict({{"Entitlements", entitlements}}));
    return prim::writePlistFile(policy, *file, prim::PlistFormat::XML, 0644).ok();
}

inline std::filesystem::path thisProgram() { return std::filesystem::canonical("/proc/self/exe"); }

// The policy that gives this test program PostDesk's entitlement.
inline bool entitleThisProgramForPostDesk() {
    return writeEntitlementPolicy({{thisProgram(), prim::dict({{postdesk::PDMailServicesEntitlement, true}})}});
}

// A request as PostDesk's clients send it.
inline hopwire::Ref<hopwire::Dictionary> mailRequest(const char* service, hopwire::Ref<hopwire::Dictionary> arguments,
                                                     int64_t index = 1) {
    auto message = hopwire::Dictionary::make();
    if (service) message->setString(postdesk::_PDMailServiceName, service);
    if (arguments) message->set(postdesk::_PDMailServiceArguments, arguments);
    message->setInt64(postdesk::_PDMailServiceMessageIndex, index);
    return message;
}

inline int64_t errorCode(const hopwire::Ref<hopwire::Object>& reply) {
    auto d = prim::cast<hopwire::Dictionary>(reply);
    return d && d->contains(postdesk::_PDMailServiceKeyErrorCode) ? d->getInt64(postdesk::_PDMailServiceKeyErrorCode) : 0;
}

inline std::string errorDomain(const hopwire::Ref<hopwire::Object>& reply) {
    auto d = prim::cast<hopwire::Dictionary>(reply);
    auto s = d ? d->get<hopwire::String>(postdesk::_PDMailServiceKeyErrorDomain) : nullptr;
    return s ? s->value() : std::string();
}

inline hopwire::ConnectionPtr connectClient(const std::string& serviceName) {
    auto c = hopwire::Connection::createForService(serviceName, dispatch::Queue::create("test.client"));
    c->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
    c->resume();
    return c;
}

// A started server on `name` whose "hopwire-endpoint" answers from `broker`
// (a broker of the test's own), not the shared one.
inline MailHopwireServicesRef startServerForBroker(const std::string& name, MFHopwireEndpointService* broker) {
    auto server = MailHopwireServices::createWithServiceName(name);
    MFMailServiceClass c;
    c.className = "TestEndpointService";
    c.serviceName = MFHopwireEndpointService::serviceName();
    c.handleMessage = [broker](const auto& message, auto&, auto* reply, auto*) { return broker->handleRequest(message, reply); };
    server->registerServiceClass(std::move(c));
    server->start();
    return server;
}

// A started server on `name` with every mail service registered, as the
// application registers them (the shared broker among them).
inline MailHopwireServicesRef startMailServices(const std::string& name) {
    auto server = MailHopwireServices::createWithServiceName(name);
    MFRegisterMailServices(server);
    server->start();
    return server;
}

// An object connection (not resumed yet) to the endpoint that
// "hopwire-endpoint" gives for `protocol`; none when there is no endpoint.
inline hopwire::InterfaceConnectionPtr connectToProtocol(const hopwire::ConnectionPtr& client, const char* protocol,
                                                         const char* queueName = "test.object") {
    auto arguments = hopwire::Dictionary::make();
    arguments->setString("protocol", protocol);
    auto reply = prim::cast<hopwire::Dictionary>(client->sendWithReplySync(mailRequest("hopwire-endpoint", arguments), 30s));
    if (!reply || !reply->get("endpoint")) return nullptr;
    return hopwire::InterfaceConnection::make(
        hopwire::connectToEndpoint(reply->get("endpoint"), dispatch::Queue::create(queueName)));
}

// The same, calling `iface`, resumed.
inline hopwire::InterfaceConnectionPtr openExportedProtocol(const hopwire::ConnectionPtr& client, const char* protocol,
                                                           const hopwire::InterfacePtr& iface) {
    auto object = connectToProtocol(client, protocol);
    if (!object) return nullptr;
    object->setRemoteInterface(iface);
    object->resume();
    return object;
}

// Calls `selector` and waits for its reply (running the main thread's loop
// when on it, for answers made there): the reply's arguments, or none with
// the connection's error code in `code` (-1 when nothing came in time).
inline std::optional<hopwire::Arguments> callExported(const hopwire::InterfaceConnectionPtr& object, const char* selector,
                                                      hopwire::Arguments arguments, int64_t* code = nullptr,
                                                      std::chrono::seconds timeout = 120s) {
    auto state = std::make_shared<std::pair<std::mutex, std::optional<std::pair<hopwire::Arguments, int64_t>>>>();
    object->invoke(
        selector, std::move(arguments),
        [state](hopwire::Arguments a) {
            std::lock_guard lock(state->first);
            state->second.emplace(std::move(a), 0);
        },
        [state](prim::Ref<prim::Error> e) {
            std::lock_guard lock(state->first);
            state->second.emplace(hopwire::Arguments{}, e ? e->code() : -1);
        });
    auto answered = [&] {
        std::lock_guard lock(state->first);
        return state->second.has_value();
    };
    if (runloop::RunLoop::isMainThread()) runloop::RunLoop::main().runUntil(answered, timeout);
    else tessel::testing::waitFor(answered, timeout);
    std::lock_guard lock(state->first);
    if (code) *code = state->second ? state->second->second : -1;
    if (!state->second || state->second->second != 0) return std::nullopt;
    return state->second->first;
}

} // namespace tessel::quillon::test
