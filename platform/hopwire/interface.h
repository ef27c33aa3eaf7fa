// Exported and remote interfaces over a Hopwire connection: calls by
// selector whose arguments travel as secure-coded archives, each position
// decoded only as one of the classes the interface allows there, with an
// optional reply block whose arguments are checked the same way.
//
//   auto iface = std::make_shared<hopwire::Interface>();
//   iface->addMethod("queryStatusForPeer:reply:", {{&WBPeer::modelClass().coding}},
//                    std::vector<gnd::GndClassList>{{&gnd::GndErrorClass()}, {&WBStatus::modelClass().coding}});
//
//   // Service: the exported object answers each call that decodes.
//   auto ic = hopwire::InterfaceConnection::make(connection);
//   ic->setExportedInterface(iface);
//   ic->setExportedObject([](const std::string& sel, hopwire::Arguments args, hopwire::ReplyBlock reply) { ... });
//   ic->resume();
//
//   // Client
//   ic->setRemoteInterface(iface);
//   ic->invoke("queryStatusForPeer:reply:", {nullptr}, [](hopwire::Arguments reply) { ... },
//              [](prim::Ref<prim::Error> e) { ... });
//
// A call whose selector the exported interface does not have, whose
// argument count differs, or whose argument at any position does not
// decode under that position's classes is dropped and logged: the exported
// object never sees it, the caller's error handler gets
// kInterfaceCallRefused, and the connection stays usable. Null travels at
// every position.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/hopwire/hopwire.h"
#include "platform/primlib/error.h"

namespace tessel::hopwire {

inline constexpr const char* kInterfaceErrorDomain = "com.corvex.hopwire.interface";

enum InterfaceError : int64_t {
    kInterfaceConnectionInterrupted = 1, // the service went away before answering
    kInterfaceConnectionInvalid = 2,     // the connection ended
    kInterfaceCallRefused = 3,           // the peer dropped the call: unknown selector or a refused argument
    kInterfaceBadReply = 4,              // the reply did not decode under the reply's classes
    kInterfaceCannotEncode = 5,          // an argument cannot be archived, or no such selector here
};

struct InterfaceMethod {
    std::string selector;
    std::vector<gnd::GndClassList> argumentClasses; // one list per argument position
    bool hasReply = false;
    std::vector<gnd::GndClassList> replyClasses;    // one list per reply argument
};

class Interface {
public:
    // Declares a method with the classes of each argument position and, for
    // a method with a reply block, of each reply argument. A selector
    // declared again replaces the earlier declaration.
    Interface& addMethod(std::string selector, std::vector<gnd::GndClassList> arguments,
                         std::optional<std::vector<gnd::GndClassList>> reply = std::nullopt);
    // Replaces the classes of one position; false when the method or the
    // position does not exist.
    bool setClasses(std::string_view selector, gnd::GndClassList classes, size_t index, bool ofReply);
    const InterfaceMethod* method(std::string_view selector) const;
    // Null when the method or the position does not exist.
    const gnd::GndClassList* classes(std::string_view selector, size_t index, bool ofReply) const;
    const std::vector<InterfaceMethod>& methods() const { return methods_; }

private:
    std::vector<InterfaceMethod> methods_;
};
using InterfacePtr = std::shared_ptr<const Interface>;

// Call and reply arguments, in position order; null for nothing.
using Arguments = std::vector<prim::Ref<prim::Value>>;
// Called at most once; later calls are ignored.
using ReplyBlock = std::function<void(Arguments)>;
using InterfaceErrorHandler = std::function<void(prim::Ref<prim::Error>)>;
// Gets every call that decoded. `reply` is empty for a method without one.
using ExportedObject = std::function<void(const std::string& selector, Arguments arguments, ReplyBlock reply)>;

prim::Ref<prim::Error> makeInterfaceError(InterfaceError code, std::string message = {});

// An argument archived ahead of time: it travels as the archive it holds,
// as the value it was made from would. For a reply sent again and again
// unchanged, so it is packed once. Only the sending side sees it; the
// receiver decodes the value itself.
class ArchivedArgument final : public prim::Value {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    // The value's secure archive, or the error archiving gave.
    static prim::Result<prim::Ref<ArchivedArgument>> make(const prim::Value& value);
    const Ref<Data>& archive() const { return archive_; }
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;
    std::string description() const override;
    prim::Ref<prim::Value> deepCopy() const override;

private:
    explicit ArchivedArgument(Ref<Data> archive) : archive_(std::move(archive)) {}
    Ref<Data> archive_;
};

// The codec of one call's arguments: an array of Data (a secure archive of
// the value) or Null per position. Decoding checks the count and each
// position against its classes; the error names the refused position. An
// ArchivedArgument is sent as the archive it holds.
prim::Result<Ref<Array>> encodeArguments(const Arguments& arguments);
prim::Result<Arguments> decodeArguments(const Array& encoded, const std::vector<gnd::GndClassList>& classes);

class InterfaceConnection : public std::enable_shared_from_this<InterfaceConnection> {
public:
    // Takes over the connection's event handler. The connection must not be
    // resumed yet.
    static std::shared_ptr<InterfaceConnection> make(ConnectionPtr connection);

    // Set these before resume().
    void setExportedInterface(InterfacePtr interface);
    void setExportedObject(ExportedObject object);
    void setRemoteInterface(InterfacePtr interface);
    // Interruption: a client connection whose service went away (the next
    // call connects again). Invalidation: the connection's end, once.
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);

    void resume();
    // Ends the connection; the invalidation handler runs.
    void invalidate();

    // Calls `selector` of the remote interface. A method with a reply gets
    // `reply` with the decoded reply arguments, or `errorHandler` with why
    // it cannot (exactly one of the two runs, on the connection's target
    // queue). A call the interface does not have, or with arguments that
    // cannot be archived, goes to `errorHandler` at once.
    void invoke(std::string_view selector, const Arguments& arguments, ReplyBlock reply = {},
                InterfaceErrorHandler errorHandler = {});

    const ConnectionPtr& connection() const { return connection_; }

    // Calls dropped because they did not decode (for tests and logs).
    size_t refusedCalls() const { return refused_.load(); }

private:
    explicit InterfaceConnection(ConnectionPtr connection) : connection_(std::move(connection)) {}
    void handleEvent(const Ref<Object>& event);
    void handleCall(const Ref<Dictionary>& message);

    ConnectionPtr connection_;
    mutable std::mutex mutex_;
    InterfacePtr exported_;
    InterfacePtr remote_;
    ExportedObject object_;
    std::function<void()> interruption_;
    std::function<void()> invalidation_;
    std::atomic<size_t> refused_{0};
};
using InterfaceConnectionPtr = std::shared_ptr<InterfaceConnection>;

// Counted process transactions: while any is open the process has work
// it must finish; a process holding none may be stopped with SIGTERM at any
// time. Every begin is matched by one end.
void processTransactionBegin();
void processTransactionEnd();
size_t processTransactionCount();

} // namespace tessel::hopwire
