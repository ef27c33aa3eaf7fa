// What every message-based service of the application offers the service
// server: its name, the entitlement its callers must hold and the handler
// of one request. Services are stateless classes; the server keeps one
// MFMailServiceClass per name.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/hopwire/hopwire.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

// The requesting peer as a long-running handler sees it.
class MFServiceConnectionState {
public:
    virtual ~MFServiceConnectionState() = default;
    // True once the peer connection has been torn down: abandon the work.
    virtual bool shouldCancel() const = 0;
};

// Handles one request. `reply` and `error` start null; a handled request
// returns true (and may leave `reply` null: the server sends an empty one),
// an unhandled one false (with `error`, or the server reports 1500).
using MFMailServiceHandler =
    std::function<bool(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState& state,
                       hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>* error)>;

struct MFMailServiceClass {
    std::string className;
    std::string serviceName;
    std::optional<std::string> requiredEntitlement;
    MFMailServiceHandler handleMessage;
    std::function<void()> shutdown; // optional
};

// The class record of a service type with static serviceName(),
// requiredEntitlement() and handleMessage(...), and kClassName.
template <class Service>
MFMailServiceClass mailServiceClass() {
    MFMailServiceClass c;
    c.className = Service::kClassName;
    c.serviceName = Service::serviceName();
    c.requiredEntitlement = Service::requiredEntitlement();
    c.handleMessage = &Service::handleMessage;
    return c;
}

// The argument dictionary of a request, or null when it is missing or of
// another type. Services read their arguments from it alone.
hopwire::Ref<hopwire::Dictionary> mailServiceArguments(const hopwire::Ref<hopwire::Dictionary>& message);

// The boolean reading of a value: booleans, numbers and texts have one
// (texts read as true from a leading 'Y', 'y', 'T', 't' or non-zero digit);
// none for other values.
std::optional<bool> booleanReading(const hopwire::Ref<hopwire::Object>& value);

} // namespace tessel::quillon
