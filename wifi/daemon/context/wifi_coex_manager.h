// Coexistence registration: registers the daemon with the platform's
// wireless coexistence manager (AirwaveArbiter) over Hopwire, registers
// again when that connection is interrupted, and drops the connection.
#pragma once

#include <memory>

#include "platform/hopwire/hopwire.h"
#include "platform/primlib/object.h"

struct WiFiManager;
struct WiFiCoexRegistration;

// The manager's connection to the coexistence manager
// (WiFiManagerSetCoexMgrHopwireObj). Its end cancels the connection, and
// nothing the connection still reports reaches the manager after that.
struct WiFiCoexConnection final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiCoexConnection() override;

    tessel::hopwire::ConnectionPtr connection;
    std::shared_ptr<WiFiCoexRegistration> registration;
};

// On the manager thread.
void WiFiCoexManagerRegister(WiFiManager* manager);
// Cancels and clears the manager's connection field.
void WiFiCoexManagerUnRegister(tessel::prim::Ref<WiFiCoexConnection>* coexMgrHopwireConnection);
// The connection's event handler, on the global queue. An interruption
// registers again from the manager's run loop, while this registration is
// still the manager's.
void __WiFiCoexManagerHandleEvent(const std::shared_ptr<WiFiCoexRegistration>& registration,
                                  const tessel::hopwire::Ref<tessel::hopwire::Object>& event);
