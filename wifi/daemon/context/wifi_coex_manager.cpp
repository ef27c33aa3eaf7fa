#include "wifi/daemon/context/wifi_coex_manager.h"

#include <mutex>

#include "platform/airwavearbiter/airwavearbiter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"

namespace prim = tessel::prim;
namespace hopwire = tessel::hopwire;
namespace runloop = tessel::runloop;
namespace awa = tessel::airwavearbiter;

// What an event of one connection may reach: the manager and its run loop
// as they were at registration, while the connection is the manager's.
struct WiFiCoexRegistration {
    std::mutex mu;
    bool live = true;
    WiFiManager* manager = nullptr; // not owned
    runloop::RunLoop* runLoop = nullptr;
    runloop::Mode runLoopMode;
};

prim::TypeID WiFiCoexConnection::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiCoexConnection");
    return id;
}

WiFiCoexConnection::~WiFiCoexConnection() {
    if (registration) {
        std::lock_guard<std::mutex> g(registration->mu);
        registration->live = false;
    }
    if (connection) connection->cancel();
}

void WiFiCoexManagerRegister(WiFiManager* manager) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s\n", __func__);
    if (!awa::AWAEnabled()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: AWA is disabled \n", __func__);
        return;
    }
    auto connection = hopwire::Connection::createForService(awa::kServiceName, tessel::dispatch::Queue::global());
    if (!connection) {
        WiFiLoggingPrint(kWiFiLogError, "Error: %s: failed to create hopwire connection\n", __func__);
        return;
    }
    auto registration = std::make_shared<WiFiCoexRegistration>();
    registration->manager = manager;
    if (manager) {
        registration->runLoop = WiFiManagerCalls().runLoop(manager);
        registration->runLoopMode = WiFiManagerCalls().runLoopMode(manager);
    }
    connection->setEventHandler(
        [registration](const hopwire::Ref<hopwire::Object>& event) { __WiFiCoexManagerHandleEvent(registration, event); });
    connection->resume();
    connection->send(hopwire::dict(
        {{awa::kMessageIdKey, awa::kMessageRegisterProcess},
         {awa::kMessageArgsKey, hopwire::dict({{awa::kRegisterProcessIdKey, uint64_t{1}}})}}));

    auto held = prim::make<WiFiCoexConnection>();
    held->connection = std::move(connection);
    held->registration = std::move(registration);
    WiFiManagerCalls().setCoexConnection(manager, held.get());
}

void __WiFiCoexManagerHandleEvent(const std::shared_ptr<WiFiCoexRegistration>& registration,
                                  const hopwire::Ref<hopwire::Object>& event) {
    if (!event) {
        WiFiLoggingPrint(kWiFiLogError, "Error: %s: eventObject is null\n", __func__);
        return;
    }
    if (!prim::cast<hopwire::Error>(event)) return;
    if (hopwire::isError(event, hopwire::Error::kConnectionInterrupted)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Re-Register\n", __func__);
        std::lock_guard<std::mutex> g(registration->mu);
        if (!registration->live || !registration->runLoop) return;
        // Manager state changes on its own thread only.
        registration->runLoop->perform(
            [registration] {
                WiFiManager* manager;
                {
                    std::lock_guard<std::mutex> l(registration->mu);
                    if (!registration->live) return; // unregistered or replaced meanwhile
                    manager = registration->manager;
                }
                WiFiCoexManagerRegister(manager);
            },
            registration->runLoopMode);
        registration->runLoop->wakeUp();
    } else if (hopwire::isError(event, hopwire::Error::kConnectionInvalid)) {
        WiFiLoggingPrint(kWiFiLogNotice, " %s: Invalid Hopwire Connection\n", __func__);
    }
}

void WiFiCoexManagerUnRegister(prim::Ref<WiFiCoexConnection>* coexMgrHopwireConnection) {
    if (!awa::AWAEnabled()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: AWA is disabled \n", __func__);
        return;
    }
    if (!coexMgrHopwireConnection || !*coexMgrHopwireConnection) {
        WiFiLoggingPrint(kWiFiLogError, "Error: %s: coexMgrHopwireConnection is null\n", __func__);
        return;
    }
    coexMgrHopwireConnection->reset();
}
