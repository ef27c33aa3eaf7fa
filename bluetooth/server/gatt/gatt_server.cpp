/*
 * Keeps the list of GATT services this device offers over LE and mirrors it into the stack's
 * attribute database. Services stay in services_ while the stack is down; stackDidStart sends them
 * through publishLocked and addToStack, the same path later publications take. Remote requests
 * travel the other way: ATT callbacks on the stack thread post work to a queue, which reaches the
 * server through g_active. mutex_ guards the shared lists and is taken before the stack lock
 * wherever both are held. buildBuiltInServices has to run before the stack starts, because the
 * start and compaction steps measure from the end of the GATT service.
 */
#include "bluetooth/server/gatt/gatt_server.h"

#include <algorithm>
#include <atomic>

#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/stack/le/le_stack.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GATT");

// How long a remote request waits for its client's answer: debug setting
// "GATT" / "TransactionTimeout" in milliseconds (tests shorten it), else
// the ATT layer's 10 s.
uint16_t TransactionBoundTicks() { return DebugSettings::instance()->timeoutTicks("GATT", "TransactionTimeout"); }

constexpr uint16_t kGapServiceUuid = 0x1800;
constexpr uint16_t kGattServiceUuid = 0x1801;
constexpr uint16_t kDeviceNameUuid = 0x2A00;
constexpr uint16_t kAppearanceUuid = 0x2A01;
constexpr uint16_t kServiceChangedUuid = 0x2A05;

// The server whose database the stack holds; the ATT layer's callbacks
// carry no context of their own.
std::atomic<GattServer*> g_active{nullptr};

// ATT callbacks run on the stack thread under the stack lock: they only copy
// their arguments and post the work, so the mutex is never taken there.
void onServer(std::function<void(GattServer&)> work) {
    // g_active is read when the work runs, not when it is posted, so work still queued after
    // stackWillStop finds null and does nothing.
    GetShoalkitQueue()->async([work = std::move(work)] {
        if (GattServer* server = g_active.load()) work(*server);
    });
}

// Both configuration descriptors, client and server, take the config handlers; any other record
// goes to the value handlers.
bool isConfiguration(const LE_ATT_ATTRIBUTE* record) {
    const UuidValue type(record->type);
    return type.isSameUuid(UuidValue(kGattClientConfiguration)) || type.isSameUuid(UuidValue(kGattServerConfiguration));
}

uint8_t readHandler(LE_ATT_ATTRIBUTE* record, uint16_t offset, uint8_t*, uint16_t, uint16_t*, uint32_t transactionId,
                    LE_ATT_DB_LINK* session, LE_ATT_READ_COMPLETE respond) {
    // The record's kind is settled here, while the stack lock is still held, and only the
    // resulting flag travels with the work.
    const bool config = isConfiguration(record);
    onServer([=](GattServer& server) {
        if (config) server.handleConfigRead(record, offset, transactionId, session, respond);
        else server.handleValueRead(record, offset, transactionId, session, respond);
    });
    // Tells the stack that no answer is ready yet. It comes later through respond, matched to the
    // request by transactionId, so neither the offset nor the output buffer is used on this
    // thread.
    return kGattStatusAnswerFollows;
}

uint8_t writeHandler(LE_ATT_ATTRIBUTE* record, uint8_t prepare, uint16_t offset, const uint8_t* bytes, uint16_t length,
                     uint32_t transactionId, LE_ATT_DB_LINK* session, LE_ATT_WRITE_COMPLETE respond) {
    const bool config = isConfiguration(record);
    // The written bytes are copied before the callback returns, because the work runs later on
    // another queue. A null pointer becomes an empty buffer whatever length says.
    RefPtr<ByteBuffer> value = ByteBuffer::create(bytes, bytes != nullptr ? length : 0);
    onServer([=](GattServer& server) {
        if (config) server.handleConfigWrite(record, prepare != 0, offset, value, transactionId, session, respond);
        else server.handleValueWrite(record, prepare != 0, offset, value, transactionId, session, respond);
    });
    return kGattStatusAnswerFollows;
}

// Primary and secondary service declarations are the types that open a group of handles; a missing
// type counts as not grouping.
bool isGroupingType(const ZB_UUID* type) {
    if (type == nullptr) return false;
    const UuidValue t(*type);
    return t.isSameUuid(UuidValue(kGattPrimaryService)) || t.isSameUuid(UuidValue(kGattSecondaryService));
}

void transactionTimedOut(uint32_t id) {
    onServer([=](GattServer& s) { s.transactionTimedOut(id); });
}
void indicationDone(LE_ATT_DB_LINK* session) {
    onServer([=](GattServer& s) { s.indicationDone(session); });
}
void readyEvent(LE_ATT_DB_LINK* session) {
    onServer([=](GattServer& s) { s.readyEvent(session); });
}
void executeWrite(uint32_t id, LE_ATT_DB_LINK* session, uint8_t execute, LE_ATT_EXECUTE_COMPLETE respond) {
    onServer([=](GattServer& s) { s.executeWrite(id, session, execute != 0, respond); });
}
void attributeWritten(LE_ATT_ATTRIBUTE* record, LE_ATT_DB_LINK* session) {
    onServer([=](GattServer& s) { s.attributeWritten(record, session); });
}
void mtuChanged(LE_ATT_DB_LINK* session, uint16_t mtu) {
    onServer([=](GattServer& s) { s.mtuChanged(session, mtu); });
}

// The entries are positional, so their order has to match the members of LE_ATT_DB_CALLBACKS. The
// table is static because the stack is given its address.
const LE_ATT_DB_CALLBACKS kCallbacks = {isGroupingType, transactionTimedOut, indicationDone, readyEvent,
                                        executeWrite,   attributeWritten,    mtuChanged};

std::unique_ptr<GattCharacteristicDecl> characteristic(uint16_t uuid, uint8_t properties,
                                                       std::unique_ptr<GattAttribute> value) {
    auto c = std::make_unique<GattCharacteristicDecl>();
    c->valueUuid = UuidValue(uuid);
    c->properties = properties;
    c->valueAttribute = std::move(value);
    return c;
}

// Compares addresses, not UUIDs: only the two objects made by buildBuiltInServices match.
// GattServer::isBuiltInService is the wider test by UUID.
bool isBuiltIn(const GattServiceDecl* service, const GattServiceDecl* gap, const GattServiceDecl* gatt) {
    return service == gap || service == gatt;
}

} // namespace

// Created on first use and never deleted, so its address stays good until the process ends. It has
// no services until initialize() runs.
GattServer* GattServer::instance() {
    static GattServer* server = new GattServer(LE_IsEnabled, {});
    return server;
}

// Builds the GAP and GATT services directly instead of through initialize(), so no listener is
// registered and no system name is followed.
std::unique_ptr<GattServer> GattServer::createForTesting(std::function<bool()> leEnabled, GattServerPeers peers) {
    auto server = std::unique_ptr<GattServer>(new GattServer(std::move(leEnabled), std::move(peers)));
    server->buildBuiltInServices();
    return server;
}

// Each empty member of peers is filled with the real implementation, so a caller may replace just
// the ones it cares about and the rest of the class can call them without testing for empty.
GattServer::GattServer(std::function<bool()> leEnabled, GattServerPeers peers)
    : leEnabled_(std::move(leEnabled)), peers_(std::move(peers)) {
    if (!peers_.isPaired)
        peers_.isPaired = [](const LePeerId& d) { return LeSecurityManager::instance()->isDevicePaired(d); };
    if (!peers_.isConnected)
        peers_.isConnected = [](const LePeerId& d) { return LeConnectionManager::instance()->hasDevice(d); };
    if (!peers_.storedServiceChangedDevices)
        peers_.storedServiceChangedDevices = [] {
            std::vector<LePeerId> out;
            for (const LeDeviceUuid& d : LeSecurityManager::instance()->getPairedDevices())
                if (LeDeviceManager::instance()->getServiceChangedConfig(d)) out.push_back(d);
            return out;
        };
    if (!peers_.storeServiceChanged)
        peers_.storeServiceChanged = [](const LePeerId& d, bool on) {
            LeDeviceManager::instance()->setServiceChangedConfig(d, on);
        };
    if (!peers_.modelName)
        peers_.modelName = [](std::string* out) { return PlatformCapabilities::instance()->machineName(out) == 0; };
    if (!peers_.sendUpdate) peers_.sendUpdate = GATT_DB_SendUpdate;
    if (!peers_.sessionMtu) peers_.sessionMtu = [](LE_ATT_DB_LINK* l) { return LE_ATT_DB_GetLinkMtu(l); };
    // The UUIDs isBuiltInService answers for. The list is wider than what is published here: only
    // 0x1800 and 0x1801 are built by buildBuiltInServices.
    builtInServiceUuids_ = {UuidValue(uint16_t(0x1800)), UuidValue(uint16_t(0x1801)), UuidValue(uint16_t(0x1812)),
                            UuidValue(uint16_t(0x180F)), UuidValue(uint16_t(0x1805)), UuidValue(uint16_t(0x181E))};
    for (const char* text : {"7905F431-B5CE-4E99-A40F-4B1E122D00D0", "89D3502B-0F36-433A-8EF4-C502AD55F8DC",
                             "9AA4730F-B25C-4CC3-B821-C931559FC196", "8341F2B4-C013-4F04-8197-C4CDB42E26DC"}) {
        uint8_t bytes[16];
        // i counts bytes and j counts characters. A dash moves j alone; a byte takes two
        // characters, one step from the ++j in the body and one from the loop. With eight digits
        // before the first dash, four bytes are stored when j reaches 8, and the dash there is
        // skipped. Bytes are kept in the order they are written.
        for (int i = 0, j = 0; i < 16; ++j) {
            if (text[j] == '-') continue;
            bytes[i++] = uint8_t(std::stoi(std::string(text + j, 2), nullptr, 16));
            ++j;
        }
        builtInServiceUuids_.emplace_back(bytes, 16);
    }
}

GattServer::~GattServer() {
    if (nameMonitor_ != nullptr) nameMonitor_->hostnameListeners.remove(this);
    // compare_exchange_strong writes the current value into its first argument when it fails,
    // hence a local copy of this. g_active is cleared only if it still names this server, so
    // destroying one instance leaves another that has since become active in place.
    GattServer* self = this;
    g_active.compare_exchange_strong(self, nullptr);
}

// call_once makes repeated or concurrent calls harmless: listeners are registered and the built-in
// services created a single time.
void GattServer::initialize() {
    std::call_once(initialized_, [this] {
        StackManager::instance()->addStackEventListener(this);
        LeSecurityManager::instance()->addListener(this);
        GattConnectionTracker::instance()->addListener(this);
        StateDump::addManagerDump("GattServer", [this] { statedump(); });
        buildBuiltInServices();
        followSystemName(SystemSettings::instance());
    });
}

// The first monitor given is kept and later calls return early. The mutex is let go before the
// monitor is called, and taken again only to store the name.
void GattServer::followSystemName(SystemMonitor* monitor) {
    if (monitor == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (nameMonitor_ != nullptr) return;
        nameMonitor_ = monitor;
    }
    // Listening first: a change made while the name is read is posted after
    // it and wins.
    monitor->hostnameListeners.add(this);
    // If the name can't be read, deviceName_ keeps what it had.
    std::string name;
    if (monitor->getHostname(name) == 0) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        deviceName_ = name;
    }
}

// Creates the two services that need no client, without touching the stack; stackDidStart
// publishes them. The raw pointers stored here stay valid as the unique_ptrs move, since moving
// one does not move the object it owns.
void GattServer::buildBuiltInServices() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Created without a value, unlike the appearance below: the name can change while the server
    // runs and is held in deviceName_.
    auto name = std::make_unique<GattAttribute>(0, RefPtr<ByteBuffer>());
    name->setPermissions(kGattPermReadable);
    deviceNameValue_ = name.get();
    const uint16_t appearance = PlatformCapabilities::instance()->classOfDevice() == 12 ? 0x0040 : 0x0280;
    // Low byte first, as ATT carries 16-bit values: 0x0280 becomes 0x80, 0x02.
    const uint8_t appearanceBytes[2] = {uint8_t(appearance), uint8_t(appearance >> 8)};
    auto appearanceValue = std::make_unique<GattAttribute>(0, ByteBuffer::create(appearanceBytes, 2));
    appearanceValue->setPermissions(kGattPermReadable);

    auto gap = std::make_unique<GattServiceDecl>();
    gap->uuid = UuidValue(kGapServiceUuid);
    gap->characteristics.push_back(characteristic(kDeviceNameUuid, kGattPropRead, std::move(name)));
    gap->characteristics.push_back(characteristic(kAppearanceUuid, kGattPropRead, std::move(appearanceValue)));
    gapService_ = gap.get();

    auto gatt = std::make_unique<GattServiceDecl>();
    gatt->uuid = UuidValue(kGattServiceUuid);
    auto changed = characteristic(kServiceChangedUuid, kGattPropIndicate,
                                  std::make_unique<GattAttribute>(0, RefPtr<ByteBuffer>()));
    // validateCharacteristic refuses an indicating characteristic that lacks a client
    // configuration descriptor, so the service could not be published without this one.
    auto config = std::make_unique<GattConfigDescriptor>(kGattClientConfiguration);
    serviceChangedDescriptor_ = config.get();
    changed->descriptors.push_back(std::move(config));
    serviceChangedCharacteristic_ = changed.get();
    gatt->characteristics.push_back(std::move(changed));
    gattService_ = gatt.get();

    // GAP goes in first and GATT second, ahead of any application service. Code that marks
    // everything past the GATT service as changed depends on this order.
    services_.push_back(std::move(gap));
    services_.push_back(std::move(gatt));
}

// Runs at each stack start: sets up an empty database, then publishes what services_ holds, which
// includes services handed over while the stack was down and those kept from an earlier run.
void GattServer::stackDidStart() {
    if (!leEnabled_()) return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    {
        // The guard ends with this block; addToStack takes the stack lock itself for each service.
        StackLockGuard stack;
        if (GATT_DB_Init() != ZB_OK) {
            kLog.error("Failed to initialize GATT database!");
            return;
        }
        LE_ATT_DB_SetTransactionTimeout(TransactionBoundTicks());
        (void)LE_ATT_DB_SetCallbacks(&kCallbacks);
    }
    // Set before publishing, so that a callback arriving as soon as a service is in the database
    // finds its server.
    g_active.store(this);
    // services_ is emptied and refilled one accepted service at a time. Includes are looked up in
    // services_, so an included service has to stand earlier in the list than the one that
    // includes it.
    auto taken = std::move(services_);
    services_.clear();
    // Has to come before the loop: with started_ false, publishLocked returns 0 without adding
    // anything to the stack.
    started_ = true;
    for (auto& service : taken) {
        GattServiceDecl* s = service.get();
        // Published in place: a refused service is named in the log before
        // it is dropped.
        if (publishLocked(*s, false) == 0) {
            services_.push_back(std::move(service));
            continue;
        }
        if (isBuiltIn(s, gapService_, gattService_)) {
            kLog.error("Failed to publish %{public}s service!", s == gapService_ ? "GAP" : "GATT");
            started_ = false;
            return;
        }
        kLog.error("Failed to publish service %{public}s!", s->toString());
    }
    if (!services_.empty() && DebugSettings::instance()->isInternalBuild()) {
        bool sdp = false;
        if (DebugSettings::instance()->getBool("CATT", "EnableSdp", &sdp) && sdp) {
            const uint16_t first = services_.front()->handle();
            uint16_t last = first;
            // Takes the largest group end instead of the last entry's, so the range does not
            // depend on the last service in the list having the highest handles.
            for (const auto& s : services_) last = std::max(last, s->groupEnd());
            StackLockGuard stack;
            (void)BT_ATT_ClassicRegisterHandles(first, last);
        }
    }
    // Bonded peers that subscribed to Service Changed hear of everything
    // past the GATT service: what they cached may be gone.
    for (const LePeerId& device : peers_.storedServiceChangedDevices())
        serviceChangedRanges_.push_back({device, uint16_t(gattService_->groupEnd() + 1), 0xFFFF});
    dumpLocalDatabase();
}

// Forgets what belongs to the running stack and its peers. services_ is left alone so that the
// next stackDidStart can publish the same services again.
void GattServer::stackWillStop() {
    if (!leEnabled_()) return;
    {
        // The stack lock is released before mutex_ is taken. Elsewhere mutex_ comes first, and
        // holding both in the opposite order could deadlock.
        StackLockGuard stack;
        GATT_DB_Reset();
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    started_ = false;
    GattServer* self = this;
    g_active.compare_exchange_strong(self, nullptr);
    serviceChangedRanges_.clear();
    clearPeerState();
}

// Takes ownership. Before the stack has started, the service is accepted unchecked and listed with
// result 0; its validation and any refusal then happen in stackDidStart. A null service is
// reported as refused by the stack.
int32_t GattServer::publishService(std::unique_ptr<GattServiceDecl> service) {
    if (!service) return kGattPublishStackRefused;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int32_t result = publishLocked(*service, false);
    // A refused service is the caller's loss: nothing of it stays listed.
    if (result == 0) services_.push_back(std::move(service));
    return result;
}

// For a service the server already owns: it is added to the stack again but not to services_, and
// a stopped stack is an error here, not a reason to wait.
int32_t GattServer::republishService(GattServiceDecl& service) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return publishLocked(service, true);
}

// Returns 0 or the code of the first rule broken. The rules cover UUIDs reserved for declarations
// and descriptors, values cached in the attribute, and descriptors that the properties demand or
// that may appear once at most.
int32_t GattServer::validateCharacteristic(const GattCharacteristicDecl& c) const {
    static constexpr uint16_t kReserved[] = {0x2800, 0x2801, 0x2802, 0x2803, 0x2900,
                                             0x2901, 0x2902, 0x2903, 0x2904, 0x2905};
    for (uint16_t reserved : kReserved)
        if (c.valueUuid.isSameUuid(UuidValue(reserved))) {
            kLog.error("Application is trying to publish a characteristic value with reserved UUID %{public}s",
                       c.valueUuid.toString());
            return kGattPublishReservedUuid;
        }
    if (c.valueAttribute && c.valueAttribute->value) {
        // An exact comparison, not a bit test: a cached value with read and notify together is
        // refused as well.
        if (c.properties != kGattPropRead) {
            kLog.error("Cached characteristics cannot have any properties other than \"read-only\"!");
            return kGattPublishCachedNotReadOnly;
        }
        if (c.valueAttribute->permissions() & kGattPermWriteBits) {
            kLog.error("Cached characteristics cannot have any write permissions!");
            return kGattPublishCachedWriteable;
        }
    }
    auto count = [&](uint16_t type) {
        return std::count_if(c.descriptors.begin(), c.descriptors.end(), [&](const auto& d) { return d->isType(type); });
    };
    if (count(kGattUserDescription) > 1) {
        kLog.error("Duplicate User Description descriptor found!");
        return kGattPublishDuplicateDescriptor;
    }
    if (count(kGattPresentationFormat) > 1) {
        kLog.error("Duplicate Presentation Format descriptor found!");
        return kGattPublishDuplicateDescriptor;
    }
    // This check and the two below share one pattern: a property bit is set, so the descriptor
    // that gives it meaning has to be present. A characteristic with notify or indicate, for
    // example, needs at least one client configuration descriptor.
    if ((c.properties & kGattPropExtended) && count(kGattExtendedProperties) == 0) {
        kLog.error("Characteristic set for extended property without extended property descriptor!");
        return kGattPublishNoExtendedProperties;
    }
    if ((c.properties & kGattPropBroadcast) && count(kGattServerConfiguration) == 0) {
        kLog.error("Characteristic set for broadcast without server configuration descriptor!");
        return kGattPublishNoServerConfiguration;
    }
    if ((c.properties & (kGattPropNotify | kGattPropIndicate)) && count(kGattClientConfiguration) == 0) {
        kLog.error("Characteristic set for %{public}s without client configuration descriptor!",
                   (c.properties & kGattPropNotify) ? "notify" : "indicate");
        return kGattPublishNoClientConfiguration;
    }
    return 0;
}

// The caller holds mutex_. Assigned handles are written back into service, and on success its
// range is reported as changed.
int32_t GattServer::publishLocked(GattServiceDecl& service, bool republish) {
    // A first publication succeeds here because the service will be added at the next stack start.
    // A republication has no such later step to rely on, so it fails.
    if (!started_) {
        kLog.error("Stack not started during attempt to %{public}s LE service", republish ? "republish" : "publish");
        return republish ? kGattPublishStackDown : 0;
    }
    // A service is checked whole before any of it reaches the stack, so a
    // malformed one leaves nothing behind.
    for (const auto& include : service.includes)
        if (findService(include->includedServiceId) == nullptr) {
            kLog.error("Can't register an included service that references an unknown service!");
            return kGattPublishUnknownInclude;
        }
    for (const auto& c : service.characteristics) {
        // addToStack passes the value attribute's record to the stack, so a characteristic
        // declared without one gets an empty attribute.
        if (!c->valueAttribute) c->valueAttribute = std::make_unique<GattAttribute>(0, RefPtr<ByteBuffer>());
        if (const int32_t result = validateCharacteristic(*c); result != 0) return result;
    }
    const int32_t result = addToStack(service);
    if (result != 0) return result;
    // Only now does the service have its handles; marked any earlier, the range would not describe
    // where it landed.
    markServiceChanged(nullptr, service.handle(), service.groupEnd());
    return 0;
}

// Expects a service that publishLocked has checked, with mutex_ held. It adds the service first,
// then includes, then each characteristic followed by its descriptors, since each step needs the
// handle the one before it obtained.
int32_t GattServer::addToStack(GattServiceDecl& service) {
    uint32_t count = uint32_t(service.includes.size());
    // One attribute for the declaration, one for the value and one per descriptor; an include
    // counts as one. The GAP service gives 2 x 2 = 4, and the GATT service, with a single
    // characteristic and descriptor, gives 3. The service's own declaration is not counted.
    for (const auto& c : service.characteristics) count += 2 + uint32_t(c->descriptors.size());
    StackLockGuard stack;
    const ZB_UUID uuid = service.uuid.toZbUuid();
    ZB_STATUS status = GATT_DB_AddService(service.record(), service.isPrimary, &uuid, uint16_t(count));
    if (status != ZB_OK) {
        kLog.error("Failed to add service with result %{bluetooth:ZB_STATUS}u", unsigned(status));
        return kGattPublishStackRefused;
    }
    // status is captured by reference, so the log shows the failure of the latest call. Removing
    // the group also takes out the parts already added, so a service is either wholly in the
    // database or not there at all.
    auto fail = [&](const char* what) {
        kLog.error("Failed to add %{public}s with result %{bluetooth:ZB_STATUS}u", what, unsigned(status));
        GATT_DB_RemoveGroup(service.record());
        return kGattPublishStackRefused;
    };
    for (auto& include : service.includes) {
        // Not null: publishLocked looked up the same id under the same hold of mutex_. findService
        // locks mutex_ again, which is allowed because it is recursive and this thread already
        // owns it.
        GattServiceDecl* included = findService(include->includedServiceId);
        status = GATT_DB_AddInclude(include->record(), service.handle(), included->record());
        if (status != ZB_OK) return fail("included service");
        // The stack fills in these fields when the include is added; they are copied out for use
        // on this side. includedService is set only if the handles agree, and unpublishService
        // relies on it to see that a service is still in use.
        include->startHandle = include->record()->builtIn.include.handle;
        include->endHandle = include->record()->builtIn.include.endHandle;
        include->uuid = UuidValue(include->record()->builtIn.include.uuid);
        if (include->startHandle == included->handle()) include->includedService = included;
    }
    for (auto& c : service.characteristics) {
        const ZB_UUID valueUuid = c->valueUuid.toZbUuid();
        // The count passed here is the value plus the descriptors, without the declaration: 2 for
        // Service Changed with its one descriptor.
        status = GATT_DB_AddCharacteristic(service.handle(), c->record(), c->properties,
                                           uint16_t(c->descriptors.size() + 1), c->valueAttribute->record(),
                                           &valueUuid, readHandler, writeHandler);
        if (status != ZB_OK) return fail("characteristic");
        c->valueHandle = c->record()->builtIn.declaration.valueHandle;
        for (auto& d : c->descriptors) {
            d->updateRecordValue();
            const ZB_UUID type = d->type().toZbUuid();
            status = GATT_DB_AddDescriptor(d->record(), c->handle(), d->permissions(), &type, readHandler,
                                           writeHandler);
            if (status != ZB_OK) return fail("characteristic descriptor");
        }
    }
    return 0;
}

// Removes a service and everything that points into it, then destroys it. Works while the stack is
// down too; only the database call depends on started_.
int32_t GattServer::unpublishService(uint32_t serviceId) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    GattServiceDecl* service = findService(serviceId);
    if (service == nullptr) return kGattUnknownService;
    // An included service can't go first: the including one would keep a pointer to it and its
    // handle range. The including service has to be unpublished before it.
    for (const auto& s : services_)
        for (const auto& include : s->includes)
            if (include->includedService == service) {
                kLog.error("Unable to unpublish service (%{public}s) as it is included by another service!",
                           service->toString());
                return kGattPublishUnknownInclude;
            }
    dropServiceState(*service);
    // Uses the handles, so it has to come before the group is removed and the service destroyed.
    markServiceChanged(nullptr, service->handle(), service->groupEnd());
    if (started_) {
        StackLockGuard stack;
        GATT_DB_RemoveGroup(service->record());
    }
    // Its descriptors go with it: neither subscriptions nor updates may
    // point at them any longer.
    for (auto& c : service->characteristics)
        for (auto& d : c->descriptors) {
            if (!d->isType(kGattClientConfiguration)) continue;
            // The cast goes by the type UUID alone, so a client configuration descriptor has to be
            // created as a GattConfigDescriptor, as buildBuiltInServices does.
            auto* config = static_cast<GattConfigDescriptor*>(d.get());
            subscriptions_.erase(config);
            for (auto it = updateQueue_.begin(); it != updateQueue_.end(); ++it)
                if (it->descriptor == config) {
                    if (it == updateQueue_.begin()) {
                        // In progress: it ends at its next turn, its descriptor gone.
                        it->descriptor = nullptr;
                        it->characteristic = nullptr;
                    } else {
                        // erase invalidates the iterator, so the loop has to be left straight
                        // after it.
                        updateQueue_.erase(it);
                    }
                    break;
                }
        }
    // Comes last because it destroys the service, its characteristics and descriptors; service
    // must not be used after this.
    services_.erase(std::find_if(services_.begin(), services_.end(), [&](const auto& s) { return s.get() == service; }));
    return 0;
}

// Closes gaps in the handle space by taking the application services out and adding them again in
// list order. GAP and GATT stay where they are, so the handles before the changed range remain
// good.
void GattServer::compactDatabase() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Handles change here, so it runs only with no peer connected that could be using the old
    // ones.
    if (!started_ || LeConnectionManager::instance()->hasConnections()) return;
    {
        StackLockGuard stack;
        if (!LE_ATT_DB_IsFragmented()) return;
        kLog.debug("Compacting database!");
        for (const auto& s : services_)
            if (!isBuiltIn(s.get(), gapService_, gattService_)) GATT_DB_RemoveGroup(s->record());
        LE_ATT_DB_TrimHandleMap();
    }
    // If the GATT service ends at 0x0009, the range marked is 0x000A to 0xFFFF: the services may
    // land anywhere in it, and old handles beyond the new end are covered too.
    markServiceChanged(nullptr, uint16_t(gattService_->groupEnd() + 1), 0xFFFF);
    subscriptions_.clear();
    for (const auto& s : services_) {
        if (isBuiltIn(s.get(), gapService_, gattService_)) continue;
        if (const int32_t result = publishLocked(*s, true); result != 0) {
            kLog.error("Failed to re-publish service %{public}s with result %d!", s->toString(), int(result));
            return;
        }
    }
}

bool GattServer::isBuiltInService(const UuidValue& uuid) const {
    return std::any_of(builtInServiceUuids_.begin(), builtInServiceUuids_.end(),
                       [&](const UuidValue& u) { return u.isSameUuid(uuid); });
}

// The listener is not owned; it has to stay alive until another or null is set.
void GattServer::setListener(GattServerListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    listener_ = listener;
}

bool GattServer::isStarted() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return started_;
}

// A snapshot of the list, but the pointers still belong to the server: each one is good only until
// its service is unpublished.
std::vector<GattServiceDecl*> GattServer::services() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<GattServiceDecl*> out;
    for (const auto& s : services_) out.push_back(s.get());
    return out;
}

GattServiceDecl* GattServer::findService(uint32_t serviceId) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& s : services_)
        if (s->attributeId == serviceId) return s.get();
    return nullptr;
}

// Attribute ids are searched service by service, and returning true from the visitor ends the
// walk. When nothing matches, service is set to null so the caller does not keep an old value.
GattAttribute* GattServer::findAttribute(uint32_t attributeId, GattServiceDecl** service) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& s : services_) {
        GattAttribute* found = nullptr;
        forEachAttribute(*s, [&](GattAttribute& a, GattAttribute*) {
            if (a.attributeId == attributeId) found = &a;
            return found != nullptr;
        });
        if (found != nullptr) {
            if (service) *service = s.get();
            return found;
        }
    }
    if (service) *service = nullptr;
    return nullptr;
}

// Leads from the record the stack hands to a callback back to the attribute that owns it. Records
// are matched by address, not by handle or type. parent and service may be null when the caller
// does not need them; otherwise they are cleared if nothing is found.
GattAttribute* GattServer::findAttributeByRecord(const LE_ATT_ATTRIBUTE* record, GattAttribute** parent,
                                                 GattServiceDecl** service) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& s : services_) {
        GattAttribute* found = nullptr;
        GattAttribute* foundParent = nullptr;
        forEachAttribute(*s, [&](GattAttribute& a, GattAttribute* p) {
            if (a.record() == record) found = &a, foundParent = p;
            return found != nullptr;
        });
        if (found != nullptr) {
            if (parent) *parent = foundParent;
            if (service) *service = s.get();
            return found;
        }
    }
    if (parent) *parent = nullptr;
    if (service) *service = nullptr;
    return nullptr;
}

std::vector<std::string> GattServer::localDatabaseLines() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& s : services_)
        forEachAttribute(*s, [&](GattAttribute& a, GattAttribute*) {
            lines.push_back(a.toString());
            // Returning false keeps the walk going, so every attribute gets its line.
            return false;
        });
    return lines;
}

void GattServer::dumpLocalDatabase() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    kLog.notice("statedump: Local database:");
    for (const std::string& line : localDatabaseLines()) kLog.notice("statedump:    %{public}s", line);
}

// Holds mutex_ throughout so the sections describe one moment. The nested calls that lock again
// rely on the mutex being recursive.
void GattServer::statedump() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto text = [](const LePeerId& device) { return UUIDToString(device.data()); };
    // Session names come from the listener; without a listener or a session the name is left
    // empty.
    auto session = [this](void* s) { return s != nullptr && listener_ != nullptr ? listener_->sessionName(s) : ""; };
    kLog.notice("statedump: -------------------- GATT Server ---------------------");
    dumpLocalDatabase();

    kLog.notice("statedump: Client Config Descriptors:");
    kLog.notice("statedump:    GATT 'Service Changed':");
    for (const ServiceChangedRange& r : serviceChangedRanges_)
        kLog.notice("statedump:       %{public}s - [0x%04x, 0x%04x]", text(r.device), unsigned(r.start),
                    unsigned(r.end));
    kLog.notice("statedump:    User-specified:");
    for (const auto& [descriptor, devices] : subscriptions_) {
        kLog.notice("statedump:       0x%04x", unsigned(descriptor->handle()));
        for (const DeviceSubscription& d : devices)
            kLog.notice("statedump:          %s (%{public}s)", text(d.device), d.configuration == 1 ? "Notify" : "Indicate");
    }

    kLog.notice("statedump: Pending transactions:");
    for (const auto& [id, t] : pendingTransactions_) {
        kLog.notice("statedump:    Transaction #%d", int(id));
        kLog.notice("statedump:       Attribute ID: 0x%0x", unsigned(t.attributeId));
        kLog.notice("statedump:       Type: %{public}s", t.isExecuteWrite ? "Execute Write" : "Read/Write");
    }

    kLog.notice("statedump: Update Queue:");
    kLog.notice("statedump:    TX full: %{public}s", txQueueFull_ ? "yes" : "no");
    kLog.notice("statedump:    Updates:");
    for (const PendingUpdate& u : updateQueue_) {
        kLog.notice("statedump:       \"%{public}s\"", session(u.session));
        // The characteristic is null for an update that was in progress when its service was
        // unpublished; it is shown with handle 0.
        kLog.notice("statedump:          Characteristic handle: 0x%04x",
                    unsigned(u.characteristic != nullptr ? u.characteristic->valueHandle : 0));
        kLog.notice("statedump:          Value: %{public}s", ByteBuffer::toHexString(u.value));
    }
    kLog.notice("statedump:    Stalled devices:");
    for (const LePeerId& d : stalledDevices_) kLog.notice("statedump:       %{public}s", text(d));
    kLog.notice("statedump:    Outstanding App Indications:");
    for (const auto& [d, s] : appIndications_)
        kLog.notice("statedump:       \"%{public}s\" - %{public}s", session(s), text(d));
    kLog.notice("statedump:    Outstanding Server Indications:");
    for (const LePeerId& d : serverIndications_) kLog.notice("statedump:       \"%{public}s\"", text(d));

    kLog.notice("statedump: Prepared writes:");
    for (const auto& [link, writes] : preparedWrites_) {
        // Prepared writes are keyed by link, while deviceSessions_ maps device to link, so the
        // device is found by searching the map backwards. A link with no entry there stays
        // "Unknown".
        std::string device = "Unknown";
        for (const auto& [id, l] : deviceSessions_)
            if (l == link) device = text(id);
        kLog.notice("statedump:    \"%s\"", device);
        for (const GattServerListener::Write& w : writes)
            kLog.notice("statedump:       0x%0x @ %d [ %{public}s ]", unsigned(w.attributeId), int(w.offset),
                        ByteBuffer::toHexString(w.value));
    }
}

} // namespace kelp
