// PostDesk's client side, as the mail extensions and plug-ins reach the
// mail application: a proxy for one of its exported protocols, obtained
// through the application's endpoint broker.
//
//   auto proxy = postdesk::PDHopwireService::remoteProxyForHopwireInterface(
//       postdesk::GndHopwireInterface::interfaceWithProtocol(postdesk::PDDStorageProtocol, declarations),
//       [](prim::Ref<prim::Error> e) { log(e); });
//   proxy->invoke("reclaimableSpaceWithCompletion:", {}, [](hopwire::Arguments reply) { ... });
//
// The proxy is there at once; calls made before the connection stands wait
// for it. When the connection cannot be made, or breaks, the error handler
// runs once with why, and calls that had no answer get none.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/interface.h"
#include "platform/postdesk/postdesk_protocols.h"

namespace tessel::postdesk {

// Errors of the client side itself (the application's own errors keep
// their domains).
inline constexpr const char* PDClientErrorDomain = "PDClientErrorDomain";
enum PDClientError : int64_t {
    PDClientErrorNotRunning = 1,         // asked not to launch, and the application is not running
    PDClientErrorNoEndpoint = 2,         // the broker gave no endpoint for the protocol
    PDClientErrorConnectionInterrupted = 3,
    PDClientErrorConnectionInvalid = 4,  // refused, or ended
};

// A protocol as a client declares it: its name, the calls it makes and,
// for a protocol that calls back, what it answers and who answers.
struct GndHopwireInterface {
    std::string protocol;
    hopwire::InterfacePtr remote;
    hopwire::InterfacePtr exported;
    hopwire::ExportedObject exportedObject;

    static GndHopwireInterface interfaceWithProtocol(std::string protocol, hopwire::InterfacePtr remote) {
        return {std::move(protocol), std::move(remote), nullptr, {}};
    }
};

class PDRemoteProxy : public std::enable_shared_from_this<PDRemoteProxy> {
public:
    using ErrorHandler = std::function<void(prim::Ref<prim::Error>)>;

    // Calls `selector`; `reply` runs with the answer (never, when the
    // connection fails: the proxy's error handler runs instead).
    void invoke(std::string selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply = {});
    // Ends the connection; the error handler does not run for it.
    void invalidate();

    const std::string& protocol() const { return interface_.protocol; }

private:
    friend class PDHopwireService;
    PDRemoteProxy(GndHopwireInterface interface, ErrorHandler handler);
    void start(bool shouldLaunch);
    void connectTo(const hopwire::Ref<hopwire::Object>& endpoint);
    void fail(prim::Ref<prim::Error> error);

    struct Call {
        std::string selector;
        hopwire::Arguments arguments;
        hopwire::ReplyBlock reply;
    };
    enum class State { Connecting, Connected, Ended };

    const GndHopwireInterface interface_;
    const dispatch::QueuePtr queue_;
    std::mutex mu_;
    State state_ = State::Connecting;
    ErrorHandler handler_;
    std::vector<Call> pending_;
    hopwire::ConnectionPtr service_;
    hopwire::InterfaceConnectionPtr object_;
};
using PDRemoteProxyRef = std::shared_ptr<PDRemoteProxy>;

class PDHopwireService {
public:
    // The handler and the calls' replies may run on any thread.
    static PDRemoteProxyRef remoteProxyForHopwireInterface(GndHopwireInterface interface,
                                                           PDRemoteProxy::ErrorHandler connectionErrorHandler);
    // With `shouldLaunchQuillon` false, a proxy fails with
    // PDClientErrorNotRunning rather than have the application started.
    static PDRemoteProxyRef remoteProxyForHopwireInterface(GndHopwireInterface interface, bool shouldLaunchQuillon,
                                                           PDRemoteProxy::ErrorHandler connectionErrorHandler);

    // One request of the application's message-based services: the reply
    // dictionary, or the error (a reply carrying an error code becomes that
    // error; a dead or absent application, a client error).
    static prim::Result<hopwire::Ref<hopwire::Dictionary>> sendRequest(const std::string& service,
                                                                 hopwire::Ref<hopwire::Dictionary> arguments,
                                                                 dispatch::Duration timeout);
};

prim::Ref<prim::Error> makePDClientError(PDClientError code, std::string message);

} // namespace tessel::postdesk
