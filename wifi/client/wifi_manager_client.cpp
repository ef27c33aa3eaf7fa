// Manager and device clients of the client framework over one skein::Client
// session each. The session's callback port is attached to the run loop the
// manager client is scheduled on; callbacks that come while it is not
// scheduled still end the requests they answer, but reach no one.
//
// skeind sends a client only the device events it asked for, per interface:
// registering a device callback sets the interface's event mask to the
// events that have a callback. When skeind dies, what it had running (a
// scan, a join) ends at once with kWiFiClientErrorCancelled, the session
// having seen its end. When skeind starts again it posts its
// availability notification; the manager client then opens a new session,
// lists the devices again (which tells the new daemon their names), sends
// the masks again, ends what the old daemon left running with
// kWiFiClientErrorCancelled and calls the restart callback.
#include <unistd.h>

#include <cerrno>

#include "platform/devicetraits/devicetraits.h"
#include "platform/notify/notify.h"
#include "wifi/client/skein_wire.h"
#include "wifi/client/wifi_client_internal.h"
#include "wifi/client/wifi_manager_client.h"

namespace skein {

namespace prim = tessel::prim;
namespace mach = tessel::mach;
namespace runloop = tessel::runloop;
using prim::Ref;

namespace {

// The framework hands values around as const pointers while Ref wants a non-const one, hence the
// cast. retain takes a reference of its own, so the caller keeps the one it had.
Ref<prim::Value> ref(const prim::Value* v) { return Ref<prim::Value>::retain(const_cast<prim::Value*>(v)); }

// What a call that changes something answers: the exchange's error, else
// the routine's own result.
int32_t resultOf(const Reply& reply) { return reply.ok() ? reply.result() : int32_t(reply.kr); }

// Null for a null client and for one without a session alike, so callers test one pointer and need
// no check of the client first.
Client* sessionOf(const WiFiManagerClient* client) { return client ? client->session.get() : nullptr; }
// A device's manager pointer is cleared when the manager is destroyed, so a device client that
// outlives it finds no session here instead of following a dangling pointer.
Client* sessionOf(const WiFiDeviceClient* device) { return device ? sessionOf(device->manager) : nullptr; }

template <class Fn>
Registration<Fn> take(Registration<Fn>& registration) {
    // Copies the registration out and empties the slot before anyone calls it. The callback may
    // then start a new request, whose registration goes into the empty slot and is not wiped
    // afterwards.
    Registration<Fn> taken = registration;
    registration = {};
    return taken;
}

uint32_t eventMaskOf(const WiFiDeviceClient* device) { return WiFiDeviceClientGetEventMask(device); }

// Does nothing without a session and ignores the daemon's answer. Nothing is lost by that: the
// mask is computed from the registrations each time, and reopenSession and the attach event send
// it again.
void sendEventMask(WiFiDeviceClient* device) {
    if (Client* session = sessionOf(device)) (void)session->setDeviceEventMask(device->interfaceName, eventMaskOf(device));
}

// Lists the daemon's interfaces; the session learns their names from it,
// which every device routine needs first.
Ref<prim::Array> listInterfaces(WiFiManagerClient* client) {
    Client* session = sessionOf(client);
    if (!session) return nullptr;
    Reply reply = session->copyDevices();
    return reply.ok() ? reply.as<prim::Array>() : nullptr;
}

// Returns 0 once the daemon has accepted the scan, which is not its outcome: the networks come
// later as callback 96961, in handleScanResult. Any other value means that no result is to be
// expected.
int32_t sendScan(WiFiDeviceClient* device, const prim::Dictionary& parameters) {
    Client* session = sessionOf(device);
    if (!session) return kWiFiClientErrorNoSession;
    return resultOf(session->deviceScanAsync(device->interfaceName, parameters));
}

// Takes the registration by value because callers have already cleared the device's slot. If the
// client is unscheduled or the manager is gone, the result is dropped for good and not kept for a
// later schedule. With a nonzero error the callback gets null results, whatever was passed in.
void deliverScan(WiFiDeviceClient* device, Registration<WiFiDeviceClientScanCallback> scan,
                 const prim::Array* results, int32_t error) {
    if (scan.function && device->manager && device->manager->runLoop)
        scan.function(device, error == 0 ? results : nullptr, error, scan.context);
}

// The result the daemon owed a cancelled scan came (or never will): a scan
// started meanwhile goes out now; one that cannot start reports why.
void sendQueuedScan(WiFiDeviceClient* device) {
    // The flag and the queue are both cleared before anything is sent or called. If the send
    // fails, the callback below can start another scan and have it go out directly instead of
    // being queued behind a result that will not come.
    device->scanCancelledOutstanding = false;
    Ref<prim::Dictionary> queued = std::move(device->queuedScan);
    if (!queued) return;
    // When the send succeeds, scanRunning stays true as WiFiDeviceClientScanAsync set it, and the
    // registration stays in place, so the next scan result is delivered to this scan's callback.
    if (int32_t error = sendScan(device, *queued)) {
        device->scanRunning = false;
        deliverScan(device, take(device->scan), nullptr, error);
    }
}

// Ends what a session that is gone left running.
void endRequests(WiFiDeviceClient* device, int32_t error) {
    // A scan that was sent has lost its daemon and ends here with the error. With a queued scan,
    // the running one was never sent, so it is not ended: sendQueuedScan below tries it on the
    // current session, and its callback hears of it only if that send fails.
    if (device->scanRunning && !device->queuedScan) {
        device->scanRunning = false;
        deliverScan(device, take(device->scan), nullptr, error);
    }
    if (device->scanCancelledOutstanding) sendQueuedScan(device);
    // The flag goes first, so that an association callback which joins again at once is not turned
    // away with kWiFiClientErrorAlreadyPending.
    if (device->associationRunning) {
        device->associationRunning = false;
        auto association = take(device->association);
        if (association.function && device->manager && device->manager->runLoop)
            association.function(device, nullptr, nullptr, error, association.context);
    }
}

void attachSession(WiFiManagerClient* client) {
    // Attaching happens once per session: sessionLoop is set below and only reopenSession clears
    // it. That lets WiFiManagerClientScheduleWithRunLoop call this unconditionally, even just
    // after reopenSession has attached the new session.
    if (!client->session || !client->runLoop || client->sessionLoop) return;
    // The session belongs to the client, and its port goes with it, so the
    // handler never outlives the client.
    WiFiManagerClient* raw = client;
    client->session->scheduleCallbacks(
        *client->runLoop, [raw](const Callback& cb) { WiFiManagerClientHandleCallback(raw, cb); }, client->mode);
    // A dead skeind reports nothing it had started: end it now rather than
    // when (if ever) the daemon starts again.
    client->session->setServiceDiedHandler([raw] {
        // The callbacks that endRequests runs may release the last reference to the client.
        // Holding one here keeps the device map alive until the loop is done.
        auto keep = Ref<WiFiManagerClient>::retain(raw);
        for (auto& [name, device] : raw->devices) endRequests(device.get(), kWiFiClientErrorCancelled);
    });
    // Remembered apart from runLoop and mode, which change on unscheduling and rescheduling while
    // the port stays where it was attached.
    client->sessionLoop = client->runLoop;
    client->sessionMode = client->mode;
}

// A new session after skeind started again (or for another run loop).
bool reopenSession(WiFiManagerClient* client) {
    // The new session is opened before the old one is replaced. If skeind cannot be reached, the
    // client keeps what it had and the caller learns it from the false result.
    auto fresh = Client::open(client->clientType);
    if (!fresh) return false;
    client->session = std::move(fresh);
    // Marks the new session as unattached; otherwise attachSession would return at once and no
    // callback would ever arrive from it.
    client->sessionLoop = nullptr;
    attachSession(client);
    (void)listInterfaces(client);
    // Must follow listInterfaces, since setting a mask is a device routine and needs the session
    // to know the interface's name. A device with no callbacks has mask 0 and is skipped, as a new
    // session has been asked for no events yet.
    for (auto& [name, device] : client->devices)
        if (eventMaskOf(device.get())) sendEventMask(device.get());
    // Comes last because it can send a queued scan, which needs the new session and its interface
    // names. For requests that the died handler has already ended the flags are clear, so their
    // callbacks do not run twice.
    for (auto& [name, device] : client->devices) endRequests(device.get(), kWiFiClientErrorCancelled);
    return true;
}

void daemonAvailable(WiFiManagerClient* client) {
    // Both the request callbacks in reopenSession and the restart callback may drop the caller's
    // last reference, and the client is still used after each step.
    auto keep = Ref<WiFiManagerClient>::retain(client);
    // If no session can be opened, the restart callback is not called. The next availability
    // notification tries again.
    if (!reopenSession(client)) return;
    if (client->serverRestart.function && client->runLoop)
        client->serverRestart.function(client, client->serverRestart.context);
}

void watchAvailability(WiFiManagerClient* client) {
    if (client->availableSource || !client->runLoop) return;
    // The descriptor and its token are registered once and survive unscheduling; only the run loop
    // source is made anew. A failed registration leaves -1, so the next schedule tries it again.
    if (client->availableFd < 0 &&
        tessel::notify::registerFileDescriptor(wire::kWiFiManagerAvailableNotification, &client->availableFd,
                                               &client->availableToken) != tessel::notify::kOK) {
        client->availableFd = -1;
        return;
    }
    WiFiManagerClient* raw = client;
    client->availableSource = runloop::FdSource::create(client->availableFd, uint32_t(runloop::FdEvent::Readable),
                                                        [raw](uint32_t) {
        // Each delivery is one 4-byte token; any number of them is one restart.
        uint8_t tokens[64];
        // 64 bytes hold 16 tokens of 4 bytes, so up to 16 notifications that piled up lead to a
        // single reopening of the session.
        const ssize_t n = ::read(raw->availableFd, tokens, sizeof tokens);
        // An interrupted read is left to the next time the descriptor is readable. At end of file
        // or on another error the source is invalidated, because a descriptor in that state can
        // stay readable and would wake the loop again and again.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) return;
            if (raw->availableSource) raw->availableSource->invalidate();
            return;
        }
        daemonAvailable(raw);
    });
    client->runLoop->addFdSource(client->availableSource, client->mode);
}

// Must run while runLoop and mode still name the loop the source was added to, so callers use it
// before clearing runLoop. The descriptor stays open for a later schedule; the destructor closes
// it.
void stopWatchingAvailability(WiFiManagerClient* client) {
    if (client->availableSource) {
        if (client->runLoop) client->runLoop->removeFdSource(client->availableSource, client->mode);
        client->availableSource->invalidate();
        client->availableSource.reset();
    }
}

// ---- Callback messages --------------------------------------------------------------

// The interface a device callback names, as its device client.
WiFiDeviceClient* deviceOf(WiFiManagerClient* client, const Callback& cb) {
    // A message without a usable name gives null and its handler drops it. Any other name gets a
    // device client, made now if the interface was not seen before.
    auto name = cb.objects.empty() ? nullptr : prim::cast<prim::String>(cb.objects[0]);
    if (!name || name->value().empty()) return nullptr;
    return WiFiManagerClientDeviceNamed(client, name->value());
}

void handleScanResult(WiFiManagerClient* client, const Callback& cb) {
    WiFiDeviceClient* device = deviceOf(client, cb);
    if (!device) return;
    // Results are matched to scans by order alone. Say scan A is cancelled and scan B is queued:
    // A's result arrives, is discarded here and sends B. B's result then finds
    // scanCancelledOutstanding false and goes on to the delivery below.
    if (device->scanCancelledOutstanding) {
        sendQueuedScan(device);
        return;
    }
    if (!device->scanRunning) return;
    // Cleared before delivery, so that the callback can start the next scan from within itself.
    device->scanRunning = false;
    const int32_t status = cb.integers[0];
    Ref<prim::Array> records = WiFiNetworkCreateArrayFromRecords(cb.objects[1].get());
    // A successful scan without usable records reaches the callback as an empty array; null is
    // kept for errors.
    if (!records) records = prim::Array::make();
    deliverScan(device, take(device->scan), records.get(), status);
}

void handleAssociationResult(WiFiManagerClient* client, const Callback& cb) {
    WiFiDeviceClient* device = deviceOf(client, cb);
    // A result with no join running is dropped, for instance one that comes after endRequests has
    // already reported the join as cancelled.
    if (!device || !device->associationRunning) return;
    // An 802.1X join waiting for the user's input is not over: its outcome
    // comes in a later result.
    if (cb.integers[0] == kWiFiAssociationEapPending) return;
    device->associationRunning = false;
    auto association = take(device->association);
    if (!association.function || !client->runLoop) return;
    // The record may be missing, as on some failures; the callback then gets a null network along
    // with the status.
    Ref<WiFiNetwork> network =
        prim::cast<prim::Dictionary>(cb.objects[1]) ? WiFiNetworkCreate(nullptr, cb.objects[1].get()) : nullptr;
    association.function(device, network.get(), cb.objects[2].get(), cb.integers[0], association.context);
}

void handleDeviceEvent(WiFiManagerClient* client, const Callback& cb) {
    const int32_t type = cb.integers[0];
    if (type == kDeviceEventAttached) {
        // The new interface's name reaches the session through the list.
        (void)listInterfaces(client);
        WiFiDeviceClient* device = deviceOf(client, cb);
        if (!device) return;
        // Callbacks can be registered on a device client before its interface exists, through the
        // name alone. The mask is sent now that the session knows the interface, and before the
        // attachment callback, which may register more and send a wider mask itself.
        if (eventMaskOf(device)) sendEventMask(device);
        if (client->deviceAttachment.function && client->runLoop)
            client->deviceAttachment.function(client, device, client->deviceAttachment.context);
        return;
    }
    WiFiDeviceClient* device = deviceOf(client, cb);
    if (!device || !client->runLoop) return;
    // Null when the event carries no dictionary. The link callback is called even so, with a null
    // event; the link-quality callback is not.
    auto payload = prim::cast<prim::Dictionary>(cb.objects[1]);
    switch (type) {
    case kDeviceEventPower:
        if (device->power.function) device->power.function(device, device->power.context);
        break;
    case kDeviceEventLink:
        if (device->link.function) device->link.function(device, payload.get(), device->link.context);
        break;
    case kDeviceEventLinkQuality:
        // A report without its dictionary says nothing.
        if (device->linkQuality.function && payload)
            device->linkQuality.function(device, payload.get(), device->linkQuality.context);
        break;
    default:
        break;
    }
}

// skeind names the peer-link interface first and the event dictionary
// second; the callback gets the dictionary and, as its further value, the
// other object.
void handlePeerServiceEvent(WiFiManagerClient* client, const Callback& cb) {
    if (!client->serviceEvent.function || !client->runLoop) return;
    // Accepts both orders. With a string and then a dictionary, the event is objects[1] and the
    // further value objects[0]. With two dictionaries the first is the event; with none the event
    // is null and the first object is passed as the further value.
    const bool dictionaryFirst = bool(prim::cast<prim::Dictionary>(cb.objects[0]));
    auto event = prim::cast<prim::Dictionary>(cb.objects[dictionaryFirst ? 0 : 1]);
    const prim::Value* extra = cb.objects[dictionaryFirst ? 1 : 0].get();
    client->serviceEvent.function(client, event.get(), extra, client->serviceEvent.context);
}

} // namespace

// ---- Types -----------------------------------------------------------------------------

prim::TypeID WiFiManagerClient::staticTypeID() {
    // Registered on first use and then fixed for the life of the process, so that comparing type
    // IDs identifies the type.
    static const prim::TypeID id = prim::registerType("WiFiManagerClient");
    return id;
}

WiFiManagerClient::~WiFiManagerClient() {
    // The source goes before its descriptor is closed: its handler holds a raw pointer to this
    // client and reads availableFd. While the client is still scheduled, this also uses runLoop,
    // which must therefore still exist.
    stopWatchingAvailability(this);
    if (availableToken) tessel::notify::cancel(availableToken);
    if (availableFd >= 0) ::close(availableFd);
    // Callers may hold references to device clients, for instance from
    // WiFiManagerClientCopyDevices. With manager null their calls find no session. Requests still
    // running end without a callback.
    for (auto& [name, device] : devices) device->manager = nullptr;
    session.reset();
}

prim::TypeID WiFiDeviceClient::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiDeviceClient");
    return id;
}

std::string WiFiDeviceClient::description() const { return "<WiFiDeviceClient " + interfaceName + ">"; }

Ref<prim::Value> WiFiDeviceClient::deepCopy() const {
    return Ref<prim::Value>::retain(const_cast<WiFiDeviceClient*>(this));
}

// ---- Radio ------------------------------------------------------------------------------

bool SkeinClientContainsRadio() { return tessel::devicetraits::boolTrait("wifi", true); }

// ---- Manager client -------------------------------------------------------------------

Ref<WiFiManagerClient> WiFiManagerClientCreateWithoutSession(int32_t clientType) {
    auto client = Ref<WiFiManagerClient>::adopt(new WiFiManagerClient);
    client->clientType = clientType;
    return client;
}

Ref<WiFiManagerClient> WiFiManagerClientCreate(const void*, int32_t clientType) {
    // Opening comes first, so a failure returns null and leaves no half-made client. The
    // clientType is stored as well, because reopenSession opens later sessions with it.
    auto session = Client::open(clientType);
    if (!session) return nullptr;
    auto client = WiFiManagerClientCreateWithoutSession(clientType);
    client->session = std::move(session);
    return client;
}

void WiFiManagerClientScheduleWithRunLoop(WiFiManagerClient* client, runloop::RunLoop* runLoop,
                                          const runloop::Mode& mode) {
    // A client has one run loop at a time: a second schedule is ignored until the first is undone.
    // The loop is not retained and must stay alive while the client is scheduled on it.
    if (!client || !runLoop || client->runLoop) return;
    // Set before any session work, since attachSession and watchAvailability read both. With
    // runLoop set, reopenSession can also deliver callbacks before this function returns: moving
    // to another loop cancels the scan or join that was running on the old session.
    client->runLoop = runLoop;
    client->mode = mode;
    // The session's port stays on the loop it was first attached to; for
    // another loop (or mode) the client takes a new session.
    if (client->sessionLoop && (client->sessionLoop != runLoop || client->sessionMode != mode))
        (void)reopenSession(client);
    attachSession(client);
    watchAvailability(client);
}

void WiFiManagerClientUnscheduleFromRunLoop(WiFiManagerClient* client, runloop::RunLoop* runLoop,
                                            const runloop::Mode&) {
    if (!client || !client->runLoop || client->runLoop != runLoop) return;
    // Only the watch for a restarted skeind ends here. The session stays attached, so results
    // still clear the running flags, and scheduling again on the same loop and mode goes on with
    // the same session.
    stopWatchingAvailability(client);
    client->runLoop = nullptr;
}

void WiFiManagerClientRegisterDeviceAttachmentCallback(WiFiManagerClient* client,
                                                       WiFiManagerClientDeviceAttachmentCallback callback,
                                                       void* context) {
    // A null callback unregisters, and its context is dropped with it. Nothing is sent to skeind:
    // attachment is not among the events in a device's mask.
    if (client) client->deviceAttachment = {callback, callback ? context : nullptr};
}

void WiFiManagerClientRegisterServerRestartCallback(WiFiManagerClient* client,
                                                    WiFiManagerClientServerRestartCallback callback, void* context) {
    if (client) client->serverRestart = {callback, callback ? context : nullptr};
}

void WiFiManagerClientRegisterServiceEventCallback(WiFiManagerClient* client,
                                                   WiFiManagerClientServiceEventCallback callback, void* context) {
    if (client) client->serviceEvent = {callback, callback ? context : nullptr};
}

WiFiDeviceClient* WiFiManagerClientDeviceNamed(WiFiManagerClient* client, const std::string& interfaceName) {
    if (!client || interfaceName.empty()) return nullptr;
    // operator[] makes an empty slot for a new name, filled just below. The returned pointer is
    // borrowed from the map, and the same name gives the same device client for as long as the
    // manager lives.
    auto& slot = client->devices[interfaceName];
    if (!slot) {
        slot = Ref<WiFiDeviceClient>::adopt(new WiFiDeviceClient);
        // A plain pointer, because the manager already holds a reference to the device; a second
        // one in the other direction would keep both alive forever.
        slot->manager = client;
        slot->interfaceName = interfaceName;
    }
    return slot.get();
}

Ref<prim::Array> WiFiManagerClientCopyDevices(WiFiManagerClient* client) {
    Ref<prim::Array> interfaces = listInterfaces(client);
    if (!interfaces) return nullptr;
    auto devices = prim::Array::make();
    for (const auto& item : *interfaces) {
        auto entry = prim::cast<prim::Dictionary>(item);
        auto name = entry ? entry->getString("VIRT_IF_NAME") : std::nullopt;
        // An entry that is no dictionary or has no name cannot be addressed by any device routine,
        // so it is left out. If nothing remains, the caller gets null, the same as for a missing
        // session or a failed listing.
        if (!name || name->empty()) continue;
        devices->append(Ref<prim::Value>::retain(WiFiManagerClientDeviceNamed(client, *name)));
    }
    return devices->empty() ? nullptr : devices;
}

Ref<prim::Value> WiFiManagerClientCopyProperty(WiFiManagerClient* client, const prim::Value* key) {
    Client* session = sessionOf(client);
    auto text = prim::cast<prim::String>(ref(key));
    if (!session || !text) return nullptr;
    Reply reply = session->copyProperty(text->value());
    return reply.ok() ? reply.object() : nullptr;
}

int32_t WiFiManagerClientSetProperty(WiFiManagerClient* client, const prim::Value* key, const prim::Value* value) {
    Client* session = sessionOf(client);
    if (!session) return kWiFiClientErrorNoSession;
    auto text = prim::cast<prim::String>(ref(key));
    if (!text) return mach::kInvalidArgument;
    // A null value means removal and goes to the daemon as a separate routine.
    if (!value) return resultOf(session->removeProperty(text->value()));
    return resultOf(session->setProperty(text->value(), *value));
}

Ref<prim::Array> WiFiManagerClientCopyNetworks(WiFiManagerClient* client) {
    Client* session = sessionOf(client);
    if (!session) return nullptr;
    Ref<prim::Array> records = session->copyNetworks(false);
    return records ? WiFiNetworkCreateArrayFromRecords(records.get()) : nullptr;
}

Ref<prim::Array> WiFiManagerClientCopyMutableNetworks(WiFiManagerClient* client) {
    return WiFiManagerClientCopyNetworks(client);
}

int32_t WiFiManagerClientUpdateNetwork(WiFiManagerClient* client, WiFiNetwork* network) {
    Client* session = sessionOf(client);
    if (!session) return kWiFiClientErrorNoSession;
    if (!network || !network->properties) return mach::kInvalidArgument;
    // The record goes first and removals follow only if it was accepted; an error here leaves
    // removedProperties untouched for the next try.
    if (int32_t error = session->updateNetwork(*network->properties)) return error;
    // skeind merges the record into its own, which keeps what the caller
    // removed: each removal goes as a property of its own.
    for (auto it = network->removedProperties.begin(); it != network->removedProperties.end();) {
        if (int32_t error = resultOf(session->setNetworkProperty(*network->properties, *it, nullptr))) return error;
        // A name is forgotten only once the daemon has taken its removal. With A and B removed and
        // B failing, the set is left holding B alone, and the next update sends the record again
        // and then just B. erase returns the next element, which keeps the loop's iterator valid.
        it = network->removedProperties.erase(it);
    }
    return 0;
}

int32_t WiFiManagerClientSetAssociationMode(WiFiManagerClient* client, int32_t mode) {
    Client* session = sessionOf(client);
    return session ? resultOf(session->setAssociationMode(mode)) : kWiFiClientErrorNoSession;
}

int32_t WiFiManagerClientSetPower(WiFiManagerClient* client, bool on) {
    Client* session = sessionOf(client);
    return session ? resultOf(session->setPower(on ? 1 : 0)) : kWiFiClientErrorNoSession;
}

int32_t WiFiManagerClientGetPower(WiFiManagerClient* client) {
    Client* session = sessionOf(client);
    if (!session) return 0;
    Reply reply = session->getPower();
    // 0 stands for power off, a missing session and a failed exchange alike; a caller cannot tell
    // them apart by this value.
    return reply.ok() ? reply.result() : 0;
}

int32_t WiFiManagerClientDumpLogs(WiFiManagerClient* client, const prim::Dictionary* options) {
    Client* session = sessionOf(client);
    return session ? session->call(69771, {ref(options)}, {}) : kWiFiClientErrorNoSession;
}

// ---- Peer services ----------------------------------------------------------------------

namespace {

using KeyValueCall = Reply (Client::*)(const prim::Value&, const prim::Value&);

// The daemon does nothing for a missing key or value, so neither is sent.
int32_t keyAndValue(WiFiManagerClient* client, KeyValueCall call, const prim::Value* key, const prim::Value* value) {
    Client* session = sessionOf(client);
    if (!session) return kWiFiClientErrorNoSession;
    if (!key || !value) return mach::kInvalidArgument;
    // The pointer to member picks the routine, so the four advertising and resolving functions
    // below share these checks and differ only in what they call.
    return resultOf((session->*call)(*key, *value));
}

} // namespace

int32_t WiFiManagerClientStartAdvertisingService(WiFiManagerClient* client, const prim::Value* key,
                                                 const prim::Value* value) {
    return keyAndValue(client, &Client::startAdvertisingService, key, value);
}

int32_t WiFiManagerClientStopAdvertisingService(WiFiManagerClient* client, const prim::Value* key,
                                                const prim::Value* value) {
    return keyAndValue(client, &Client::stopAdvertisingService, key, value);
}

int32_t WiFiManagerClientStartResolvingService(WiFiManagerClient* client, const prim::Value* key,
                                               const prim::Value* value) {
    return keyAndValue(client, &Client::startResolvingService, key, value);
}

int32_t WiFiManagerClientStopResolvingService(WiFiManagerClient* client, const prim::Value* key,
                                              const prim::Value* value) {
    return keyAndValue(client, &Client::stopResolvingService, key, value);
}

int32_t WiFiManagerClientStartBrowsingForService(WiFiManagerClient* client, const prim::Value* key) {
    Client* session = sessionOf(client);
    if (!session) return kWiFiClientErrorNoSession;
    if (!key) return mach::kInvalidArgument;
    return resultOf(session->startBrowsingForService(*key));
}

int32_t WiFiManagerClientStopBrowsingForService(WiFiManagerClient* client, const prim::Value* key) {
    Client* session = sessionOf(client);
    // Unlike the start call, this one accepts a null key and passes it on to the session as it is.
    return session ? resultOf(session->stopBrowsingForService(key)) : kWiFiClientErrorNoSession;
}

int32_t WiFiManagerClientRetainService(WiFiManagerClient* client, const void* service) {
    Client* session = sessionOf(client);
    // The pointer is sent as a 64-bit number to name the service; it is not dereferenced here.
    return session ? resultOf(session->retainService(uint64_t(uintptr_t(service)))) : kWiFiClientErrorNoSession;
}

int32_t WiFiManagerClientReleaseService(WiFiManagerClient* client, const void* service) {
    Client* session = sessionOf(client);
    return session ? resultOf(session->releaseService(uint64_t(uintptr_t(service)))) : kWiFiClientErrorNoSession;
}

// ---- Device client ---------------------------------------------------------------------

uint32_t WiFiDeviceClientGetEventMask(const WiFiDeviceClient* device) {
    // The bit number is the event type. Power and link quality together give 1 << 0 | 1 << 14 =
    // 0x4001; adding a link callback makes it 0x4003.
    uint32_t mask = 0;
    if (!device) return mask;
    if (device->power.function) mask |= 1u << kDeviceEventPower;
    if (device->link.function) mask |= 1u << kDeviceEventLink;
    if (device->linkQuality.function) mask |= 1u << kDeviceEventLinkQuality;
    return mask;
}

WiFiDeviceClient* WiFiDeviceClientFromValue(const prim::Value* value) {
    // The exact type is checked before the cast, so any other value gives null. The result is the
    // same object with no reference added.
    if (!value || value->typeID() != WiFiDeviceClient::staticTypeID()) return nullptr;
    return static_cast<WiFiDeviceClient*>(const_cast<prim::Value*>(value));
}

namespace {

template <class Fn>
void registerDeviceCallback(WiFiDeviceClient* device, Registration<Fn> WiFiDeviceClient::*slot, Fn callback,
                            void* context) {
    if (!device) return;
    const uint32_t before = eventMaskOf(device);
    device->*slot = {callback, callback ? context : nullptr};
    // The daemon hears only of a change in the set of events. With a link callback present, adding
    // a power callback moves the mask from 2 to 3 and sends it; replacing that power callback
    // leaves it at 3 and sends nothing.
    if (eventMaskOf(device) != before) sendEventMask(device);
}

} // namespace

void WiFiDeviceClientRegisterPowerCallback(WiFiDeviceClient* device, WiFiDeviceClientPowerCallback callback,
                                           void* context) {
    registerDeviceCallback(device, &WiFiDeviceClient::power, callback, context);
}

void WiFiDeviceClientRegisterLQMCallback(WiFiDeviceClient* device, WiFiDeviceClientLQMCallback callback,
                                         void* context) {
    registerDeviceCallback(device, &WiFiDeviceClient::linkQuality, callback, context);
}

void WiFiDeviceClientRegisterExtendedLinkCallback(WiFiDeviceClient* device,
                                                  WiFiDeviceClientExtendedLinkCallback callback, void* context) {
    registerDeviceCallback(device, &WiFiDeviceClient::link, callback, context);
}

Ref<WiFiNetwork> WiFiDeviceClientCopyCurrentNetwork(WiFiDeviceClient* device) {
    Client* session = sessionOf(device);
    if (!session) return nullptr;
    Reply reply = session->deviceCopyCurrentNetwork(device->interfaceName);
    auto record = reply.ok() ? reply.as<prim::Dictionary>() : nullptr;
    return record ? WiFiNetworkCreate(nullptr, record.get()) : nullptr;
}

Ref<prim::Value> WiFiDeviceClientCopyProperty(WiFiDeviceClient* device, const prim::Value* key) {
    Client* session = sessionOf(device);
    if (!session || !key) return nullptr;
    Reply reply = session->deviceCopyProperty(device->interfaceName, *key);
    return reply.ok() ? reply.object() : nullptr;
}

int32_t WiFiDeviceClientGetPower(WiFiDeviceClient* device) {
    Client* session = sessionOf(device);
    if (!session) return 0;
    Reply reply = session->deviceGetPower(device->interfaceName);
    return reply.ok() ? reply.result() : 0;
}

int32_t WiFiDeviceClientScanAsync(WiFiDeviceClient* device, const prim::Dictionary& parameters,
                                  WiFiDeviceClientScanCallback callback, void* context) {
    if (!device) return mach::kInvalidArgument;
    if (!sessionOf(device)) return kWiFiClientErrorNoSession;
    // One scan at a time per device, counting a queued one. A cancelled scan does not count, as
    // WiFiDeviceClientScanCancel clears the flag.
    if (device->scanRunning) return kWiFiClientErrorAlreadyPending;
    if (device->scanCancelledOutstanding) {
        // The daemon still runs the cancelled scan: this one follows it.
        device->queuedScan = prim::cast<prim::Dictionary>(parameters.deepCopy());
    } else if (int32_t error = sendScan(device, parameters)) {
        return error;
    }
    // Reached only when the scan was sent or queued. After an error nothing is recorded and the
    // callback is never called, so the return value is the caller's only notice.
    device->scanRunning = true;
    device->scan = {callback, context};
    return 0;
}

void WiFiDeviceClientScanCancel(WiFiDeviceClient* device) {
    if (!device || !device->scanRunning) return;
    // The cancelled scan's callback is never called, not even with an error, and the daemon is not
    // told to stop.
    device->scanRunning = false;
    device->scan = {};
    // A queued scan was never sent: the daemon owes only the first result.
    if (device->queuedScan) {
        device->queuedScan.reset();
        return;
    }
    // The scan was sent, so one result is still to come. Until then a new scan is queued, or the
    // old networks would be handed to the new scan's callback.
    device->scanCancelledOutstanding = true;
}

int32_t WiFiDeviceClientAssociateAsync(WiFiDeviceClient* device, WiFiNetwork* network,
                                       WiFiDeviceClientAssociateCallback callback, void* context) {
    if (!device || !network || !network->properties) return mach::kInvalidArgument;
    Client* session = sessionOf(device);
    if (!session) return kWiFiClientErrorNoSession;
    // The flag stays set while an 802.1X join waits for input, so a second join is refused until
    // the final result comes or the session ends.
    if (device->associationRunning) return kWiFiClientErrorAlreadyPending;
    if (int32_t error = resultOf(session->deviceAssocAsync(device->interfaceName, *network->properties)))
        return error;
    device->associationRunning = true;
    device->association = {callback, context};
    return 0;
}

// ---- Callback messages -------------------------------------------------------------

void WiFiManagerClientHandleCallback(WiFiManagerClient* client, const Callback& cb) {
    if (!client) return;
    // A callback may drop the last reference to the client.
    auto keep = Ref<WiFiManagerClient>::retain(client);
    const char* kinds = wire::callbackKinds(cb.id);
    if (!kinds) return;
    size_t objects = 0, integers = 0;
    // Each character of the kinds string stands for one argument: 'p' for an object, any other for
    // an integer. "ppi" would call for two objects and one integer.
    for (const char* k = kinds; *k; ++k) (*k == 'p' ? objects : integers)++;
    // The handlers index objects and integers directly and depend on this check of the counts. The
    // types of the objects are not checked here, so each handler casts what it uses.
    if (cb.objects.size() != objects || cb.integers.size() != integers) return;
    switch (cb.id) {
    case 96961: handleScanResult(client, cb); break;
    case 96962: handleAssociationResult(client, cb); break;
    case 96965: handleDeviceEvent(client, cb); break;
    case 96967: handlePeerServiceEvent(client, cb); break;
    default: break;
    }
}

} // namespace skein
