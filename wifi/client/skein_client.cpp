/*
 * Carries routine calls to skeind and its callbacks back over Mach messages. open() trades the
 * looked-up service port for a connection port of its own; the typed calls then go through call(),
 * which turns values into memory regions, and exchange(), which sends and waits on the reply port.
 * Callbacks arrive on a second port, through a run loop or a queue, and end in
 * receivedOnCallbackPort(), which also sees the notice of skeind's death. Delivery and client
 * share one DeathWatch, locked because the two may be on different threads. close() needs the
 * reply port for its last exchange, so the ports go after it.
 */
#include "wifi/client/skein_client.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/mach/bootstrap.h"
#include "platform/mach/port.h"
#include "platform/mach/runloop_port.h"
#include "platform/mach/sources.h"
#include "platform/primlib/plist.h"

namespace mach = tessel::mach;
namespace prim = tessel::prim;

namespace skein {

namespace detail {
// What the callback port's handlers know of the session's end.
struct DeathWatch {
    // Guards the three fields below. The handler is copied out under the lock and run after it is
    // released, so it may itself call serviceDied() or setServiceDiedHandler() without blocking on
    // this non-recursive mutex.
    std::mutex mu;
    mach::PortName connection = 0; // the watched send right (0 once closed)
    bool died = false;
    std::function<void()> handler;
};
} // namespace detail

namespace {

// Largest callback message: five out-of-line arguments and their sizes.
constexpr mach::MsgSize kMaxCallbackSize = 256;

// A null value is an empty region; one that cannot be serialised (text
// that is not UTF-8) is an error, never an empty region the daemon would
// take for a missing argument.
mach::KernReturn toRegion(const prim::Value* value, wire::Region* region) {
    *region = {};
    if (!value) return mach::kSuccess;
    auto bytes = prim::writePlist(*value, prim::PlistFormat::Binary);
    // The region's size is 32 bits wide: without the upper limit, 4294967296 bytes would be
    // announced as 0.
    if (!bytes || bytes->empty() || bytes->size() > UINT32_MAX) return mach::kInvalidArgument;
    uint64_t address = 0;
    // From here the memory belongs to the caller, who must release it if the message is not sent;
    // call() does so when a later value fails, exchange() after a send error.
    if (mach::KernReturn kr = mach::vmAllocate(&address, bytes->size()); kr != mach::kSuccess) return kr;
    std::memcpy(reinterpret_cast<void*>(address), bytes->data(), bytes->size());
    *region = {address, uint32_t(bytes->size())};
    return mach::kSuccess;
}

// The value a received region holds (null for an empty one); the region is released.
prim::Ref<prim::Value> takeRegion(const wire::Region& r) {
    // Null can mean a missing value or one that did not parse; callers cannot tell the two apart.
    // An address with size 0 skips the parsing but is still deallocated below.
    if (!r.address) return nullptr;
    prim::Ref<prim::Value> value;
    if (r.size) {
        auto parsed = prim::readPlist(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(r.address), r.size));
        if (parsed) value = *parsed;
    }
    mach::vmDeallocate(r.address, r.size);
    return value;
}

void releaseRegions(const wire::Fields& f) {
    for (const auto& r : f.plists)
        if (r.address) mach::vmDeallocate(r.address, r.size);
}

// A notification the port space made itself: its trailer's sender is
// nobody, which no process's message can claim.
bool madeBySpace(const mach::MessageHeader* m) {
    const auto* trailer = reinterpret_cast<const mach::AuditTrailer*>(mach::trailerOf(m));
    // A shorter trailer has no audit field to read, so the message counts as a peer's. The
    // receives in this file ask for kRcvTrailerAudit for this reason.
    if (trailer->size < sizeof(mach::AuditTrailer)) return false;
    return mach::toAuditToken(trailer->audit) == tessel::AuditToken{};
}

} // namespace

Client::Client() : death_(std::make_shared<detail::DeathWatch>()) {}

// `status` separates two kinds of failure. If the exchange fails, kr holds the error. If skeind
// answers with result 1 and no port, kr stays kSuccess, result is 1 and null is returned.
std::unique_ptr<Client> Client::open(int32_t clientType, OpenStatus* status, mach::MsgTimeout timeoutMs) {
    OpenStatus local;
    OpenStatus& st = status ? *status : local;
    st = {};
    mach::PortName service = 0;
    st.kr = mach::bootstrapLookUp(kServiceName, &service);
    if (st.kr != mach::kSuccess) return nullptr;

    std::unique_ptr<Client> client(new Client);
    // If the second allocation fails, the client's destructor destroys the first port. The service
    // right is not yet in the client, so it is dropped by hand.
    if ((st.kr = mach::portAllocate(mach::kRightReceive, &client->reply_)) != mach::kSuccess ||
        (st.kr = mach::portAllocate(mach::kRightReceive, &client->callback_)) != mach::kSuccess) {
        mach::portDeallocate(service);
        return nullptr;
    }
    wire::Fields in, out;
    in.ints = {clientType, int32_t(::getpid())};
    in.ports = {client->callback_};
    // The message carries a send right made from our receive right: skeind can post callbacks
    // while we alone receive them.
    in.portDispositions = {mach::kMakeSend};
    st.kr = client->exchange(service, *routineNamed("_wifi_manager_open"), in, &out, timeoutMs);
    mach::portDeallocate(service);
    if (st.kr != mach::kSuccess) return nullptr;
    st.result = out.ints.empty() ? 0 : out.ints[0];
    client->connection_ = out.ports.empty() ? 0 : out.ports[0];
    // No port and a result of 0 is neither a session nor a refusal, so it is reported as a dead
    // server rather than as success.
    if (!client->connection_) {
        if (st.result == 0) st.kr = mach::kMigServerDied;
        return nullptr;
    }
    return client;
}

std::unique_ptr<Client> Client::withoutSession(mach::KernReturn* kr) {
    mach::KernReturn local;
    mach::KernReturn& result = kr ? *kr : local;
    mach::PortName service = 0;
    result = mach::bootstrapLookUp(kServiceName, &service);
    if (result != mach::kSuccess) return nullptr;
    std::unique_ptr<Client> client(new Client);
    if ((result = mach::portAllocate(mach::kRightReceive, &client->reply_)) != mach::kSuccess) {
        mach::portDeallocate(service);
        return nullptr;
    }
    // The service right stands in for a connection. With no callback port allocated,
    // scheduleCallbacks() and setCallbackQueue() return at once, and close() drops the right
    // without sending the close routine.
    client->connection_ = service;
    client->sessionless_ = true;
    return client;
}

Client::~Client() { close(); }

// Can be called twice, as happens when the destructor follows an explicit close: each handle is
// zeroed or reset once released, and its step is then skipped.
void Client::close() {
    if (connection_ && sessionless_) {
        mach::portDeallocate(connection_);
        connection_ = 0;
    }
    if (connection_) {
        {
            // Cleared before the close routine is sent, since skeind may drop its end while
            // answering. A notice that arrives then no longer matches and is not reported as a
            // death.
            std::lock_guard<std::mutex> lock(death_->mu);
            death_->connection = 0;
        }
        // Registering a null port cancels the earlier request.
        if (watching_) (void)mach::portRequestNotification(connection_, mach::kNotifyDeadName, 0, mach::kPortNull, 0,
                                                           nullptr);
        watching_ = false;
        wire::Fields in, out;
        (void)exchange(connection_, *routineNamed("_wifi_manager_close"), in, &out, 5000);
        // A death notice still unread holds a reference of the dead name too.
        mach::PortType type = 0;
        // portDeallocate() gives back a single reference, while portDestroy() removes the name
        // with all of them.
        if (mach::portGetType(connection_, &type) == mach::kSuccess && (type & mach::kPortTypeDeadName))
            mach::portDestroy(connection_);
        else
            mach::portDeallocate(connection_);
        connection_ = 0;
    }
    // The sources are taken down before the port they receive from is destroyed.
    if (callbackSource_ && callbackLoop_) callbackLoop_->removeFdSource(callbackSource_, callbackMode_);
    callbackSource_.reset();
    callbackLoop_ = nullptr;
    if (callbackPort_) callbackPort_->invalidate();
    callbackPort_.reset();
    if (callbackQueueSource_) callbackQueueSource_->cancel();
    callbackQueueSource_.reset();
    if (callback_) mach::portDestroy(callback_);
    callback_ = 0;
    if (reply_) mach::portDestroy(reply_);
    reply_ = 0;
}

// Sends one request and waits for the reply whose id is the request's plus kReplyIdOffset. On
// success the regions and ports in `out` belong to the caller.
mach::KernReturn Client::exchange(mach::PortName destination, const RoutineInfo& info, const wire::Fields& in,
                                  wire::Fields* out, mach::MsgTimeout timeoutMs) {
    if (!destination || !reply_) return mach::kSendInvalidDest;
    // The kinds string leaves out the 'A' letters; the wire fuzzer builds its request kinds the
    // same way, so the two must change together.
    std::string args;
    for (const char* c = info.arguments; *c; ++c)
        if (*c != 'A') args += *c;
    const auto request = wire::layoutOf(args, false);
    // Request and reply share one buffer, so it fits the larger of them plus a trailer. Words of
    // 64 bits keep it aligned, and the +1 covers the remainder: 100 bytes take 13 words, 104
    // bytes.
    const size_t capacity = std::max<size_t>(request.size, kMaxReplySize) + mach::kMaxTrailerSize;
    std::vector<uint64_t> buffer(capacity / 8 + 1, 0);
    auto* msg = reinterpret_cast<mach::MessageHeader*>(buffer.data());
    msg->bits = mach::msgBits(mach::kCopySend, mach::kMakeSendOnce);
    msg->remotePort = destination;
    msg->localPort = reply_;
    msg->id = info.id;
    wire::encode(msg, args, in, false, true);
    // One msg() sends and waits: a call that times out makes the reply port
    // forget its right, so the late reply (of this very routine, too) is
    // dropped instead of answering a later call.
    // The audit trailer tells the space's own notices from what a peer sends.
    constexpr mach::MsgOption kReceive = mach::kRcvMsg | mach::kRcvTimeout | mach::kRcvTrailerAudit;
    mach::KernReturn kr = mach::msg(msg, mach::kSendMsg | mach::kSendTimeout | kReceive, msg->size,
                                    mach::MsgSize(capacity), reply_, timeoutMs);
    // The message did not leave, so its regions are still ours to free.
    if (mach::isSendError(kr)) {
        releaseRegions(in);
        return kr;
    }
    // Anything else on the reply port is not ours, except the space's word
    // that our reply right went unused: skeind died holding it.
    while (kr == mach::kSuccess && msg->id != info.id + kReplyIdOffset) {
        // Decided before msgDestroy(), while the message and its trailer are still intact.
        const bool replyRightGone = msg->id == mach::kNotifySendOnce && madeBySpace(msg);
        mach::msgDestroy(msg);
        if (replyRightGone) return mach::kMigServerDied;
        // Cleared so that a shorter message is not followed by bytes of the last one. The wait
        // after it starts a fresh timeoutMs.
        std::fill(buffer.begin(), buffer.end(), 0);
        kr = mach::msg(msg, kReceive, 0, mach::MsgSize(capacity), reply_, timeoutMs);
    }
    if (kr != mach::kSuccess) return kr;
    wire::Fields decoded;
    kr = wire::decode(msg, info.results, true, &decoded);
    // Nothing has been taken out of a message that failed to decode, so the memory and rights it
    // carries are destroyed with it.
    if (kr != mach::kSuccess) {
        mach::msgDestroy(msg);
        return kr;
    }
    if (out) *out = std::move(decoded);
    else releaseRegions(decoded);
    return mach::kSuccess;
}

// Regions are made first, so a value that cannot be serialised stops the call before anything is
// sent: if the third fails, the first two are released.
mach::KernReturn Client::call(int32_t id, const std::vector<prim::Ref<prim::Value>>& objects,
                              const std::vector<int32_t>& integers, Callback* out, const std::vector<double>& doubles,
                              mach::MsgTimeout timeoutMs, const std::vector<uint64_t>& addresses) {
    const RoutineInfo* info = routineInfo(id);
    if (!info || id == kFirstRoutineId) return mach::kMigBadId; // open has its own entry
    wire::Fields in, result;
    for (const auto& o : objects) {
        wire::Region region;
        if (mach::KernReturn kr = toRegion(o.get(), &region); kr != mach::kSuccess) {
            releaseRegions(in);
            return kr;
        }
        in.plists.push_back(region);
    }
    in.ints = integers;
    in.doubles = doubles;
    in.addresses = addresses;
    mach::KernReturn kr = exchange(connection_, *info, in, &result, timeoutMs);
    if (kr != mach::kSuccess) return kr;
    Callback decoded;
    decoded.id = id;
    // Runs even when `out` is null, because takeRegion() is also what frees the reply's memory.
    for (const auto& r : result.plists) decoded.objects.push_back(takeRegion(r));
    decoded.integers = result.ints;
    // Callback has no place for ports, so their references are dropped here.
    for (auto p : result.ports)
        if (p) mach::portDeallocate(p);
    if (out) *out = std::move(decoded);
    return mach::kSuccess;
}

prim::Ref<prim::Array> Client::copyNetworks(bool enabledOnly) {
    Callback out;
    if (call(69693, {}, {enabledOnly ? 1 : 0}, &out) != mach::kSuccess || out.objects.empty()) return nullptr;
    return prim::cast<prim::Array>(out.objects[0]);
}

mach::KernReturn Client::addNetwork(const prim::Dictionary& network) {
    // The const_cast only serves the reference type: toRegion() reads the value through a const
    // pointer.
    return call(69696, {prim::Ref<prim::Value>::retain(const_cast<prim::Dictionary*>(&network))}, {});
}

mach::KernReturn Client::updateNetwork(const prim::Dictionary& network) {
    return call(69698, {prim::Ref<prim::Value>::retain(const_cast<prim::Dictionary*>(&network))}, {});
}

mach::KernReturn Client::removeNetwork(const prim::Dictionary& network, int32_t reason) {
    return call(69699, {prim::Ref<prim::Value>::retain(const_cast<prim::Dictionary*>(&network))}, {reason});
}

mach::KernReturn Client::setEnableState(bool enable) { return call(69705, {}, {enable ? 1 : 0}); }
mach::KernReturn Client::setClientType(int32_t type) { return call(69724, {}, {type}); }
// The cast keeps the bits: mask 0x80000000 travels as -2147483648.
mach::KernReturn Client::setEventMask(uint32_t mask) { return call(69725, {}, {int32_t(mask)}); }
mach::KernReturn Client::setDeviceEventMask(const std::string& interfaceName, uint32_t mask) {
    return call(69743, {prim::str(interfaceName)}, {int32_t(mask)});
}
mach::KernReturn Client::setUserAutoJoinState(bool enable) { return call(69789, {}, {enable ? 1 : 0}); }

mach::KernReturn Client::addNetworkAsync(const prim::Dictionary& network, const prim::Dictionary* options) {
    return call(69697,
                {prim::Ref<prim::Value>::retain(const_cast<prim::Dictionary*>(&network)),
                 prim::Ref<prim::Value>::retain(const_cast<prim::Dictionary*>(options))},
                {});
}

mach::KernReturn Client::dispatchNotificationResponse(int32_t identifier, int32_t response,
                                                      const prim::Dictionary* dictionary) {
    return call(69704, {prim::Ref<prim::Value>::retain(const_cast<prim::Dictionary*>(dictionary))},
                {identifier, response});
}

int32_t Client::askToJoinState() {
    Callback out;
    if (call(69709, {}, {}, &out) != mach::kSuccess || out.integers.empty()) return -1;
    return out.integers[0];
}

// Uses up the message whether it succeeds or not, so callers must not destroy it again. On failure
// `out` is left as it was.
bool Client::decodeCallback(const mach::MessageHeader* message, Callback* out) {
    const char* kinds = wire::callbackKinds(message->id);
    if (!kinds) {
        mach::msgDestroy(message);
        return false;
    }
    wire::Fields fields;
    if (wire::decode(message, kinds, false, &fields) != mach::kSuccess) {
        mach::msgDestroy(message);
        return false;
    }
    out->id = message->id;
    out->objects.clear();
    // An empty region still adds a null entry, so an object's index stays its position in the
    // message.
    for (const auto& r : fields.plists) out->objects.push_back(takeRegion(r));
    out->integers = fields.ints;
    return true;
}

void Client::watchConnection() {
    if (watching_ || !connection_ || !callback_ || sessionless_) return;
    {
        // The name is stored before the notice is requested: for a name already dead the notice
        // may be handled at once, and it would be dropped if it found 0 here.
        std::lock_guard<std::mutex> lock(death_->mu);
        death_->connection = connection_;
    }
    // The space tells the callback port, so the notice comes where the
    // callbacks do; a name already dead is told at once.
    watching_ = mach::portRequestNotification(connection_, mach::kNotifyDeadName, 0, callback_, mach::kMakeSendOnce,
                                              nullptr) == mach::kSuccess;
}

// Static, and given the watch and port by value, because a queue's handler may still run after the
// Client is gone.
void Client::receivedOnCallbackPort(const std::shared_ptr<detail::DeathWatch>& watch, mach::PortName port,
                                    mach::MessageHeader* message, const CallbackHandler& handler) {
    // The id alone proves nothing, since a peer can send it too. The sender and the size are
    // checked before the name is read; a message that fails goes to decodeCallback() like the
    // rest.
    if (message->id != mach::kNotifyDeadName || !madeBySpace(message) ||
        message->size < sizeof(mach::DeadNameNotification)) {
        Callback cb;
        if (decodeCallback(message, &cb) && handler) handler(cb);
        return;
    }
    const mach::PortName dead = reinterpret_cast<const mach::DeadNameNotification*>(message)->name;
    std::function<void()> onDeath;
    {
        std::lock_guard<std::mutex> lock(watch->mu);
        // Catches a notice that comes after close() has zeroed the connection, and a second one
        // after the death is recorded.
        if (!dead || dead != watch->connection || watch->died) {
            if (dead) mach::portDeallocate(dead); // the notice's reference of a name we no longer watch
            return;
        }
        watch->died = true;
        onDeath = watch->handler;
    }
    mach::portDeallocate(dead); // the reference the notice carried; close() drops ours
    // What skeind sent before it died may still wait behind the notice.
    std::vector<uint64_t> buffer((kMaxCallbackSize + mach::kMaxTrailerSize) / 8 + 1, 0);
    auto* m = reinterpret_cast<mach::MessageHeader*>(buffer.data());
    for (;;) {
        // A timeout of 0 takes what is already queued and never waits; the empty queue's error
        // ends the loop.
        mach::KernReturn kr = mach::msg(m, mach::kRcvMsg | mach::kRcvTimeout | mach::kRcvTrailerAudit, 0,
                                        mach::MsgSize(buffer.size() * 8), port, 0);
        if (kr == mach::kRcvTooLarge) continue; // no callback is that large: destroyed
        if (kr != mach::kSuccess) break;
        Callback cb;
        if (decodeCallback(m, &cb) && handler) handler(cb);
        std::fill(buffer.begin(), buffer.end(), 0);
    }
    // Called last, so the handler runs after the callbacks drained above.
    if (onDeath) onDeath();
}

void Client::setServiceDiedHandler(std::function<void()> handler) {
    bool callNow = false;
    {
        // Reading the flag and storing the handler under one lock means a handler is neither
        // missed nor run twice: either the notice finds it stored, or died is already set and it
        // runs below, on the caller's thread.
        std::lock_guard<std::mutex> lock(death_->mu);
        callNow = death_->died;
        death_->handler = handler;
    }
    if (callNow && handler) handler();
}

bool Client::serviceDied() const {
    std::lock_guard<std::mutex> lock(death_->mu);
    return death_->died;
}

void Client::scheduleCallbacks(tessel::runloop::RunLoop& loop, CallbackHandler handler,
                               const tessel::runloop::Mode& mode) {
    // A second call changes nothing: the first loop and handler stay until close().
    if (!callback_ || callbackPort_) return;
    callbackPort_ = mach::RunLoopPort::createWithPort(
        callback_, [watch = death_, port = callback_, handler = std::move(handler)](mach::RunLoopPort&,
                                                                                   mach::MessageHeader* m) {
            receivedOnCallbackPort(watch, port, m, handler);
        });
    if (!callbackPort_) return;
    callbackSource_ = callbackPort_->createRunLoopSource(0);
    // A plain pointer that close() uses to remove the source, so the loop must live until then.
    callbackLoop_ = &loop;
    callbackMode_ = mode;
    loop.addFdSource(callbackSource_, mode);
    watchConnection();
}

void Client::setCallbackQueue(tessel::dispatch::QueuePtr queue, CallbackHandler handler) {
    if (!callback_ || callbackQueueSource_) return;
    callbackQueueSource_ = mach::createReceiveSource(
        callback_, std::move(queue), kMaxCallbackSize,
        [watch = death_, port = callback_, handler = std::move(handler)](mach::MessageHeader* m) {
            receivedOnCallbackPort(watch, port, m, handler);
        });
    if (!callbackQueueSource_) return;
    // The source delivers nothing until it is resumed.
    callbackQueueSource_->resume();
    watchConnection();
}

} // namespace skein
