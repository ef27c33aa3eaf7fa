// The manager's telephony server connection, which the power inputs, the
// cellular notifications and the country code read the radio's state
// through (WiFiManagerHooks::cellularServerConnection hands it out).
#pragma once

#include <memory>

#include "platform/primlib/object.h"
#include "platform/telephony/telephony.h"

struct WiFiCellularServerConnection final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    std::shared_ptr<tessel::telephony::ServerConnection> connection;
};
