/*
 * Turns selector calls into connection messages and back. On the calling side, invoke() checks the
 * call against the remote interface, encodes the arguments and decodes the answer in a callback.
 * On the serving side, the connection's events enter handleEvent(), and handleCall() matches a
 * message to the exported interface before the exported object runs. Both directions share one
 * argument codec and one set of message keys. A mutex guards the interfaces and handlers, which
 * are copied out under it and used after it is released. A separate process-wide counter tracks
 * open transactions.
 */
#include "platform/hopwire/interface.h"

#include <utility>

#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/log/log.h"

namespace tessel::hopwire {

namespace {

// A function-local static is built on first use, under the language's thread-safe initialisation,
// so the logger does not depend on the order in which globals are constructed.
const log::Logger& interfaceLog() {
    static const log::Logger logger("com.corvex.hopwire", "interface");
    return logger;
}

// Keys of a call and of its reply.
constexpr const char* kSelectorKey = "sel";
constexpr const char* kArgumentsKey = "args";
// Holds the reason text when a call was turned down or its answer could not be encoded. Such a
// reply carries no kArgumentsKey, so the caller looks for this key first.
constexpr const char* kRefusedKey = "refused";

std::atomic<size_t> gTransactions{0};

} // namespace

// An empty reply list differs from no reply list: the first declares a reply block taking zero
// arguments, the second a one-way method. Adding a method may reallocate methods_, and redeclaring
// one overwrites it in place, so pointers from method() and classes() must not be kept across this
// call.
Interface& Interface::addMethod(std::string selector, std::vector<gnd::GndClassList> arguments,
                                std::optional<std::vector<gnd::GndClassList>> reply) {
    InterfaceMethod m;
    m.selector = std::move(selector);
    m.argumentClasses = std::move(arguments);
    m.hasReply = reply.has_value();
    if (reply) m.replyClasses = std::move(*reply);
    for (auto& existing : methods_) {
        if (existing.selector == m.selector) {
            existing = std::move(m);
            return *this;
        }
    }
    methods_.push_back(std::move(m));
    return *this;
}

// Swaps the classes of a position that addMethod() already declared and cannot add one. With two
// declared arguments, index 1 works and index 2 returns false. A one-way method has no reply
// positions, so ofReply is false for it at every index.
bool Interface::setClasses(std::string_view selector, gnd::GndClassList classes, size_t index, bool ofReply) {
    for (auto& m : methods_) {
        if (m.selector != selector) continue;
        auto& positions = ofReply ? m.replyClasses : m.argumentClasses;
        if (index >= positions.size()) return false;
        positions[index] = std::move(classes);
        return true;
    }
    return false;
}

// The pointer leads into methods_, so the caller must keep the Interface alive and unchanged while
// using it.
const InterfaceMethod* Interface::method(std::string_view selector) const {
    for (const auto& m : methods_) {
        if (m.selector == selector) return &m;
    }
    return nullptr;
}

const gnd::GndClassList* Interface::classes(std::string_view selector, size_t index, bool ofReply) const {
    const auto* m = method(selector);
    if (!m) return nullptr;
    const auto& positions = ofReply ? m->replyClasses : m->argumentClasses;
    return index < positions.size() ? &positions[index] : nullptr;
}

prim::Ref<prim::Error> makeInterfaceError(InterfaceError code, std::string message) {
    return prim::makeError(kInterfaceErrorDomain, code, std::move(message));
}

prim::TypeID ArchivedArgument::staticTypeID() {
    static const prim::TypeID id = prim::registerType("hopwire.ArchivedArgument");
    return id;
}

prim::Result<prim::Ref<ArchivedArgument>> ArchivedArgument::make(const prim::Value& value) {
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(value);
    if (!bytes) return bytes.error();
    return prim::Ref<ArchivedArgument>::adopt(new ArchivedArgument(Data::make(std::move(bytes).value())));
}

// The type check must come before the static_cast. Equality is that of the archives, not of
// decoded values, and hash() uses the same archive so that the two agree.
bool ArchivedArgument::isEqual(const prim::Object& other) const {
    if (other.typeID() != typeID()) return false;
    return archive_->isEqual(*static_cast<const ArchivedArgument&>(other).archive_);
}

size_t ArchivedArgument::hash() const { return archive_->hash(); }

std::string ArchivedArgument::description() const {
    return "<archived argument of " + std::to_string(archive_->size()) + " bytes>";
}

// The archive never changes, so a copy is this one.
prim::Ref<prim::Value> ArchivedArgument::deepCopy() const {
    return prim::Ref<prim::Value>::retain(const_cast<ArchivedArgument*>(this));
}

// Gives one entry per position, so {null, value} becomes [Null, Data]. The first argument that
// cannot be archived abandons the whole list; no partial array is returned.
prim::Result<Ref<Array>> encodeArguments(const Arguments& arguments) {
    auto out = Array::make();
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (!arguments[i]) {
            out->append(Null::get());
            continue;
        }
        // Must precede the general path, which would otherwise try to archive the wrapper itself
        // instead of passing on the archive it holds.
        if (arguments[i]->typeID() == ArchivedArgument::staticTypeID()) {
            out->append(static_cast<const ArchivedArgument&>(*arguments[i]).archive());
            continue;
        }
        auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*arguments[i]);
        if (!bytes) {
            return makeInterfaceError(kInterfaceCannotEncode,
                                      "argument " + std::to_string(i) + ": " + bytes.error()->message());
        }
        out->append(Data::make(std::move(bytes).value()));
    }
    return out;
}

// Checking the count first keeps one index valid for both lists: two classes against three items
// is refused before anything is decoded. No classes and an empty array give an empty list.
prim::Result<Arguments> decodeArguments(const Array& encoded, const std::vector<gnd::GndClassList>& classes) {
    if (encoded.count() != classes.size()) {
        return makeInterfaceError(kInterfaceCallRefused, "expected " + std::to_string(classes.size()) +
                                                             " arguments, got " + std::to_string(encoded.count()));
    }
    Arguments out;
    out.reserve(classes.size());
    for (size_t i = 0; i < classes.size(); ++i) {
        auto item = encoded.get(i);
        // Null is accepted without consulting the classes, so whoever receives the decoded
        // arguments must expect a null at any position.
        if (prim::cast<Null>(item)) {
            out.push_back(nullptr);
            continue;
        }
        auto data = prim::cast<Data>(item);
        if (!data) return makeInterfaceError(kInterfaceCallRefused, "argument " + std::to_string(i) + ": not an archive");
        auto value = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses(classes[i], data->bytes());
        if (!value) {
            return makeInterfaceError(kInterfaceCallRefused, "argument " + std::to_string(i) + " (allowed " +
                                                                 gnd::GndClassListDescription(classes[i]) +
                                                                 "): " + value.error()->message());
        }
        out.push_back(std::move(value).value());
    }
    return out;
}

std::shared_ptr<InterfaceConnection> InterfaceConnection::make(ConnectionPtr connection) {
    if (!connection) return nullptr;
    // The constructor is private, so std::make_shared cannot reach it.
    auto ic = std::shared_ptr<InterfaceConnection>(new InterfaceConnection(std::move(connection)));
    // The connection keeps its handler until its final event, so the handler
    // holds this object weakly: the owner decides how long it lives.
    std::weak_ptr<InterfaceConnection> weak = ic;
    ic->connection_->setEventHandler([weak](const Ref<Object>& event) {
        // The locked pointer keeps the object alive until handleEvent() returns, even if the owner
        // lets go meanwhile. Once it is gone, events are ignored.
        if (auto self = weak.lock()) self->handleEvent(event);
    });
    return ic;
}

void InterfaceConnection::setExportedInterface(InterfacePtr interface) {
    std::lock_guard<std::mutex> guard(mutex_);
    exported_ = std::move(interface);
}

void InterfaceConnection::setExportedObject(ExportedObject object) {
    std::lock_guard<std::mutex> guard(mutex_);
    object_ = std::move(object);
}

void InterfaceConnection::setRemoteInterface(InterfacePtr interface) {
    std::lock_guard<std::mutex> guard(mutex_);
    remote_ = std::move(interface);
}

void InterfaceConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    interruption_ = std::move(handler);
}

void InterfaceConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    invalidation_ = std::move(handler);
}

void InterfaceConnection::resume() { connection_->resume(); }

// The invalidation handler is not called here; it runs from handleEvent() when the connection
// reports its final event.
void InterfaceConnection::invalidate() { connection_->cancel(); }

// A dictionary is a call from the peer, the two known errors go to their handlers, and any other
// event is ignored.
void InterfaceConnection::handleEvent(const Ref<Object>& event) {
    if (auto message = prim::cast<Dictionary>(event)) return handleCall(message);
    if (isError(event, Error::kConnectionInterrupted)) {
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Copied, not moved, because an interruption may happen again. It runs after the lock
            // is released, since the mutex is not recursive and the handler may call a setter of
            // this object.
            handler = interruption_;
        }
        if (handler) handler();
        return;
    }
    if (isError(event, Error::kConnectionInvalid)) {
        std::function<void()> handler;
        {
            // The final event: nothing is called afterwards, so the handlers
            // (which may hold their owner) are let go here.
            std::lock_guard<std::mutex> guard(mutex_);
            handler = std::move(invalidation_);
            invalidation_ = nullptr;
            interruption_ = nullptr;
            object_ = nullptr;
        }
        if (handler) handler();
    }
}

// Works on a snapshot of the exported interface and object, so a setter running meanwhile affects
// later calls only. The local shared pointer also keeps `method` valid until the end.
void InterfaceConnection::handleCall(const Ref<Dictionary>& message) {
    InterfacePtr exported;
    ExportedObject object;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        exported = exported_;
        object = object_;
    }
    const char* selector = message->getString(kSelectorKey);
    auto arguments = message->getArray(kArgumentsKey);
    // Each way of turning a call down goes through here. The peer hears of it only if it waits for
    // a reply; a one-way call is just counted and logged.
    auto refuse = [&](const std::string& why) {
        ++refused_;
        interfaceLog().error("Dropped a call of %{public}s from pid %d: %{public}s", selector ? selector : "(none)",
                             static_cast<int>(connection_->peerPid()), why.c_str());
        if (message->wantsReply()) {
            auto reply = message->createReply();
            reply->setString(kRefusedKey, why);
            connection_->send(reply);
        }
    };
    if (!selector || !arguments) return refuse("not a call");
    const InterfaceMethod* method = exported ? exported->method(selector) : nullptr;
    // An interface without an exported object is refused with the same text as an unknown
    // selector.
    if (!method || !object) return refuse("no such method");
    auto decoded = decodeArguments(*arguments, method->argumentClasses);
    if (!decoded) return refuse(decoded.error()->message());

    ReplyBlock reply;
    // Both sides must agree: the interface declares a reply and the caller asked for one.
    if (method->hasReply && message->wantsReply()) {
        // A std::function can be copied, so the flag is shared by all copies of the block.
        // exchange() returns the old value: the first call sees false and goes on, later ones see
        // true and return.
        auto once = std::make_shared<std::atomic<bool>>(false);
        auto replyMessage = message->createReply();
        // The exported object may keep the block for long; held weakly, the connection is not kept
        // alive by it. An answer given after the connection is gone is dropped silently.
        std::weak_ptr<Connection> weakConnection = connection_;
        // A copy, because the block can outlive the message that the selector pointer came from.
        std::string name = selector;
        reply = [once, replyMessage, weakConnection, name](Arguments values) {
            if (once->exchange(true)) return;
            auto connection = weakConnection.lock();
            if (!connection) return;
            auto encoded = encodeArguments(values);
            if (!encoded) {
                // The caller still gets an answer, which arrives there as kInterfaceCallRefused.
                // Values are not compared with the reply classes on this side; the caller's
                // decoding does that.
                interfaceLog().error("Cannot answer %{public}s: %{public}s", name.c_str(),
                                     encoded.error()->message().c_str());
                replyMessage->setString(kRefusedKey, encoded.error()->message());
            } else {
                replyMessage->set(kArgumentsKey, encoded.value());
            }
            connection->send(replyMessage);
        };
    } else {
        // A block that does nothing, so the exported object can call `reply` without testing it.
        reply = [](Arguments) {};
    }
    object(selector, std::move(decoded).value(), std::move(reply));
}

// Failures found before sending reach errorHandler on the calling thread, before this returns. For
// a one-way method `reply` is never called, and a call the peer refuses is not reported back.
void InterfaceConnection::invoke(std::string_view selector, const Arguments& arguments, ReplyBlock reply,
                                 InterfaceErrorHandler errorHandler) {
    InterfacePtr remote;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        remote = remote_;
    }
    auto fail = [&](InterfaceError code, std::string why) {
        if (errorHandler) errorHandler(makeInterfaceError(code, std::move(why)));
    };
    const InterfaceMethod* method = remote ? remote->method(selector) : nullptr;
    if (!method) return fail(kInterfaceCannotEncode, "no such method: " + std::string(selector));
    // Nulls count as arguments: a method with two positions needs two entries, even if both are
    // null.
    if (arguments.size() != method->argumentClasses.size()) return fail(kInterfaceCannotEncode, "wrong argument count");
    auto encoded = encodeArguments(arguments);
    if (!encoded) return fail(kInterfaceCannotEncode, encoded.error()->message());
    auto message = Dictionary::make();
    message->setString(kSelectorKey, selector);
    message->set(kArgumentsKey, encoded.value());
    if (!method->hasReply) {
        if (!connection_->send(message)) fail(kInterfaceCannotEncode, "cannot send");
        return;
    }
    // Copied because the answer comes later, when the snapshot of the remote interface may be
    // gone.
    auto replyClasses = method->replyClasses;
    // The callback captures no `this`, so it can handle the answer after this object is gone.
    // errorHandler is moved into it, so `fail` must not be used from here on.
    connection_->sendWithReply(message, nullptr,
                               [reply = std::move(reply), errorHandler = std::move(errorHandler),
                                replyClasses = std::move(replyClasses)](const Ref<Object>& answer) {
                                   auto failWith = [&](InterfaceError code, std::string why) {
                                       if (errorHandler) errorHandler(makeInterfaceError(code, std::move(why)));
                                   };
                                   // An answer that is not a dictionary means the connection
                                   // failed: interruption is told apart, and everything else
                                   // counts as invalid.
                                   auto dict = prim::cast<Dictionary>(answer);
                                   if (!dict) {
                                       if (isError(answer, Error::kConnectionInterrupted)) {
                                           return failWith(kInterfaceConnectionInterrupted, "interrupted");
                                       }
                                       return failWith(kInterfaceConnectionInvalid, "invalid");
                                   }
                                   // Checked before the arguments, since a refusal has none and
                                   // would otherwise be reported as kInterfaceBadReply.
                                   if (const char* why = dict->getString(kRefusedKey)) {
                                       return failWith(kInterfaceCallRefused, why);
                                   }
                                   auto args = dict->getArray(kArgumentsKey);
                                   if (!args) return failWith(kInterfaceBadReply, "no reply arguments");
                                   auto decoded = decodeArguments(*args, replyClasses);
                                   if (!decoded) return failWith(kInterfaceBadReply, decoded.error()->message());
                                   if (reply) reply(std::move(decoded).value());
                               });
}

void processTransactionBegin() { gTransactions.fetch_add(1); }

void processTransactionEnd() {
    // An end without a begin is a caller's bug; the count never wraps.
    size_t current = gTransactions.load();
    // A failed exchange reloads `current`, so the zero test is repeated on the fresh count. On
    // success `current` keeps the old value: going from 1 to 0 leaves it at 1, and the fault below
    // is logged only if the count was already 0.
    while (current > 0 && !gTransactions.compare_exchange_weak(current, current - 1)) {
    }
    if (current == 0) interfaceLog().fault("Process transaction ended without a begin");
}

// A snapshot: other threads may begin or end transactions before the caller uses the number.
size_t processTransactionCount() { return gTransactions.load(); }

} // namespace tessel::hopwire
