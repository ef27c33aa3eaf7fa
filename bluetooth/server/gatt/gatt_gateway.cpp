/*
 * Runs the GATT commands for connected devices one at a time per device, and passes incoming
 * values to the subscribed sessions. A link gets its record in gattConnected, starts flowing in
 * gattReady with the init sequence at the front, and loses the record in gattDisconnected, while
 * its database may be kept for the next connection. A finished command comes back through
 * commandFinished to completeActiveCommand, which tells the client and starts the next one. Device
 * records, databases and bond deletions belong to the Shoalkit queue: link events and stack
 * callbacks move themselves there, while client operations do not and must already run on it. The
 * mutex guards just the app hooks and the test hook.
 */
#include "bluetooth/server/gatt/gatt_gateway.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/metric_events.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/gatt/gatt_command_access.h"
#include "bluetooth/server/gatt/gatt_sequences.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/stack/gatt/att.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GATT");

// The origin a GAP name read records for the name it found.
constexpr int32_t kNameOriginGap = 2;

std::string text(const LePeerId& device) { return UUIDToString(device.data()); }

// The address type lies above the 48 address bits. Type 0 is public; type 1 is random, and static
// when the two top address bits are both set. A random address with top byte 0xC5 (binary
// 11000101) passes, one with 0x45 (01000101) does not.
bool isPublicOrStatic(uint64_t typed) {
    const unsigned type = unsigned(typed >> 48 & 0xFF);
    return type == 0 || (type == 1 && (typed >> 46 & 0x3) == 0x3);
}

int32_t clientStatus(ZB_STATUS status) {
    if (status == 0) return 0;
    // Stack codes from 1 to 255 are shifted into their own range for clients, so status 5 becomes
    // the base plus 5. Larger codes share one value, and the log line is then the place where the
    // number survives.
    if (status <= 255) return kGattCompletionStackStatusBase + int32_t(status);
    kLog.error("Unhandled stack status: %{bluetooth:ZB_STATUS}u", unsigned(status));
    return kGattCompletionUnhandledStatus;
}

} // namespace

GattGateway* GattGateway::instance() {
    // A function-local static is initialised once even when threads race to the first call. The
    // object is not deleted here, so the raw pointers given to the listeners and the dump stay
    // usable.
    static GattGateway* gateway = [] {
        auto* g = new GattGateway({});
        g->readSettings();
        StackManager::instance()->addStackEventListener(g);
        GattConnectionTracker::instance()->addListener(g);
        StateDump::addManagerDump("GattGateway", [g] { g->statedump(); });
        g->attachSecurityManager(LeSecurityManager::instance());
        // Tells the destructor that there are registrations to undo.
        g->joined_ = true;
        return g;
    }();
    return gateway;
}

std::unique_ptr<GattGateway> GattGateway::createForTesting(GattGatewayPeers peers) {
    // Not joined to the stack, the connection tracker, the dump or the security manager; events
    // reach this object by direct calls, and its destructor has nothing to unregister.
    auto gateway = std::unique_ptr<GattGateway>(new GattGateway(std::move(peers)));
    gateway->readSettings();
    return gateway;
}

GattGateway::GattGateway(GattGatewayPeers peers) : peers_(std::move(peers)) {
    // Peers left empty get the real managers, so a test replaces just those it needs. The managers
    // are looked up when a default is called, not while the gateway is being constructed.
    if (!peers_.disconnect)
        peers_.disconnect = [](const LePeerId& d) { return LeConnectionManager::instance()->disconnect(d); };
    if (!peers_.nameOrigin)
        peers_.nameOrigin = [](const LePeerId& d, int32_t* origin) {
            return LeDeviceManager::instance()->getNameOrigin(d, origin);
        };
    if (!peers_.isPaired)
        peers_.isPaired = [](const LePeerId& d) { return LeSecurityManager::instance()->isDevicePaired(d); };
    if (!peers_.identityAddress)
        peers_.identityAddress = [](const LePeerId& d) { return LeDeviceManager::instance()->getAddress(d, false); };
    if (!peers_.stillConnected)
        peers_.stillConnected = [](const LePeerId& d) { return LeConnectionManager::instance()->hasDevice(d); };
    if (!peers_.lastConnectedTime)
        peers_.lastConnectedTime = [](const LePeerId& d) { return LeDeviceManager::instance()->getLastConnectedTime(d); };
    if (!peers_.trackAddress)
        peers_.trackAddress = [](uint64_t address) { return LeDeviceManager::instance()->trackAddress(address, true, true); };
    if (!peers_.submitMetric)
        peers_.submitMetric = [](const MetricsEvent& e) { MetricsReporter::instance()->submitEvent(e); };
    if (!peers_.makeInitSequence)
        peers_.makeInitSequence = [](GattCommandOwner* owner, uint16_t mtu, bool readGapName) {
            // The new object's first reference is taken over by adopt; retaining it instead would
            // leave one count too many.
            return RefPtr<GattCommand>::adopt(new InitSequenceCommand(owner, mtu, readGapName));
        };
    if (!peers_.makeReadGapName)
        peers_.makeReadGapName = [](GattCommandOwner* owner) {
            return RefPtr<GattCommand>::adopt(new ReadGapNameCommand(owner));
        };
}

GattGateway::~GattGateway() {
    if (!joined_) return;
    StackManager::instance()->removeStackEventListener(this);
    GattConnectionTracker::instance()->removeListener(this);
}

void GattGateway::readSettings() {
    int32_t value = 0;
    if (DebugSettings::instance()->getInt("LE", "MaxUnpairedDatabasesCached", &value)) {
        // A value below 1 is refused and the built-in limit stays in force.
        if (value >= 1) {
            maxUnpairedDatabases_ = uint16_t(value);
            kLog.notice("Using override value (%d) for max number of unpaired databases to be cached", int(value));
        } else {
            kLog.error("Ignoring invalid override value (%d) for unpaired databases to be cached", int(value));
        }
    }
    value = 0;
    // Zero stands for no override, here as well as in gattReady and stackDidStart.
    if (DebugSettings::instance()->getInt("GATT", "MTU", &value) && value != 0) {
        mtuOverride_ = uint16_t(value);
        kLog.error("Using Gatt MTU override of %d", int(mtuOverride_));
    }
}

void GattGateway::onQueue(std::function<void()> work) { GetShoalkitQueue()->async(std::move(work)); }

GattGatewayDevice* GattGateway::findDevice(const LePeerId& device) {
    // The pointer leads into devices_ and ends with the entry. Code that lets a client or command
    // run in between has to look the device up again.
    auto it = devices_.find(device);
    return it == devices_.end() ? nullptr : &it->second;
}

// ---- Links ---------------------------------------------------------------------------------

bool GattGateway::deferToQueue(std::function<void()> work) {
    // False means the caller is already on the queue and should go on. True means the work was
    // posted and the caller must return at once; the posted call enters the same method again and
    // then gets false.
    if (GetShoalkitQueue()->isCurrent()) return false;
    onQueue(std::move(work));
    return true;
}

void GattGateway::gattConnected(const LePeerId& device, uint16_t linkHandle, void* bearer) {
    if (deferToQueue([this, device, linkHandle, bearer] { gattConnected(device, linkHandle, bearer); })) return;
    kLog.notice("GattGateway device \"%{public}s\" is connected with Gatt handle 0x%x", text(device).c_str(),
                unsigned(linkHandle));
    // Creates the record that enqueueCommand asks for. Commands may be queued from here on, but
    // startNextIfIdle holds them back until gattReady sets flowing.
    devices_[device].linkHandle = linkHandle;
}

void GattGateway::gattDisconnected(const LePeerId& device) {
    if (deferToQueue([this, device] { gattDisconnected(device); })) return;
    kLog.notice("GattGateway device \"%{public}s\" is disconnected", text(device).c_str());
    // Queued commands go without completion: their clients hear of the link
    // through their own sessions. An unpairing waiting for its delete-bond
    // sequence has no session and finishes now.
    devices_.erase(device);
    // The record is already gone, so a callback that tries to queue a command is refused. The
    // database is decided on last, which lets the pairing check see what these callbacks changed.
    finishBondDeletions(device, true);
    releaseDatabase(device);
}

void GattGateway::gattReady(const LePeerId& device, uint8_t isInitiator, uint16_t mtu) {
    if (deferToQueue([this, device, isInitiator, mtu] { gattReady(device, isInitiator, mtu); })) return;
    kLog.notice("GattGateway device \"%{public}s\" is ready with mtu %d", text(device).c_str(), int(mtu));
    GattGatewayDevice* record = findDevice(device);
    // Ready without a preceding connect leaves nothing to attach commands to, so the link is
    // dropped.
    if (record == nullptr) {
        if (int32_t result = peers_.disconnect(device); result != 0)
            kLog.error("LE disconnect failed with result %d", int(result));
        return;
    }
    if (record->linkHandle == 0) {
        kLog.error("Failed to create a GATT session for device \"%s\"", text(device).c_str());
        return;
    }
    // Zero is passed on unless this side initiated the link. As initiator, an MTU of 185 is
    // requested as 185, or as 100 when the override is 100; as the other side, both numbers are
    // ignored.
    uint16_t request = 0;
    if (isInitiator != 0) {
        request = mtu;
        if (mtuOverride_ != 0) {
            request = mtuOverride_;
            kLog.notice("MTU override to %d", int(request));
        }
    }
    // Must precede initDevice: the init sequence is started from inside enqueueCommand, and that
    // needs the flag.
    record->flowing = true;
    initDevice(device, request);
}

void GattGateway::initDevice(const LePeerId& device, uint16_t mtu) {
    kLog.notice("GattGateway init on device \"%s\" with mtu %d", text(device).c_str(), int(mtu));
    int32_t origin = 0;
    // A name that came from an earlier GAP read need not hold up the init sequence. It is then
    // read again later as a delayed command, when the link is less busy.
    const bool nameKnown = peers_.nameOrigin(device, &origin) && origin == kNameOriginGap;
    beginInitSequence(device, mtu, !nameKnown);
    if (nameKnown && peers_.makeReadGapName) {
        if (RefPtr<GattCommand> read = peers_.makeReadGapName(this))
            (void)enqueueDelayedCommand(device, GattCommandEntry{nullptr, nullptr, 0, std::move(read)});
    }
}

void GattGateway::beginInitSequence(const LePeerId& device, uint16_t mtu, bool readGapName) {
    kLog.notice("Beginning init sequence for device \"%s\"", text(device).c_str());
    RefPtr<GattCommand> init = peers_.makeInitSequence(this, mtu, readGapName);
    // Priority puts the sequence ahead of the commands queued since the connection came up. It has
    // no client, so its completion just moves the queue on.
    if (init) {
        (void)enqueueCommand(device, GattCommandEntry{nullptr, nullptr, 0, std::move(init)}, true);
        return;
    }
    // Nothing to run first: what waited since the connection starts now.
    if (GattGatewayDevice* record = findDevice(device)) startNextIfIdle(device, *record);
}

// ---- Stack -------------------------------------------------------------------------------

void GattGateway::stackDidStart() {
    StackLockGuard lock;
    if (!LE_IsEnabled()) return;
    if (ZB_STATUS status = GATT_ClientInit(); status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_GATT, status, "GATT Init failed with %!", unsigned(status));
    (void)LE_ATT_RegisterNotificationHandler(&GattGateway::handleStackValue, nullptr);
    (void)LE_ATT_RegisterFlowCallback(&GattGateway::stackWriteQueueDrained);
    if (mtuOverride_ != 0) LE_ATT_SetMtuOverride(mtuOverride_);
}

void GattGateway::stackWillStop() {
    {
        StackLockGuard lock;
        if (!LE_IsEnabled()) return;
        LE_ATT_UnregisterNotificationHandler(&GattGateway::handleStackValue);
        GATT_ClientTerminate();
    }
    // Without the stack lock: the queue's work may be waiting for it.
    GetShoalkitQueue()->sync([this] {
        // The call waits for this work, so no record, queued command or database reference is left
        // in the gateway when it returns.
        devices_.clear();
        databases_.clear();
    });
}

void GattGateway::stackWriteQueueDrained() {
    // The stack callback carries no context, so the singleton is fetched here. The hook itself
    // runs on the queue and not in the stack's callback.
    GattGateway* gateway = instance();
    gateway->onQueue([gateway] {
        std::function<void()> drained;
        {
            // The hook is copied under the mutex and called after its release. It can then call
            // setAppHooks, which would deadlock on a mutex still held.
            std::lock_guard<std::mutex> lock(gateway->mu_);
            drained = gateway->hooks_.writeQueueDrained;
        }
        if (drained) drained();
    });
}

void GattGateway::setAppHooks(GattGatewayAppHooks hooks) {
    std::lock_guard<std::mutex> lock(mu_);
    hooks_ = std::move(hooks);
}

// ---- The queue -----------------------------------------------------------------------------

int32_t GattGateway::enqueueCommand(const LePeerId& device, GattCommandEntry entry, bool priority) {
    GattGatewayDevice* record = findDevice(device);
    // The entry is discarded and no completion follows; the return value is the one sign the
    // client gets.
    if (record == nullptr) return kGattNoLinkRecord;
    // With a running command and one waiting, a priority entry goes between the two. With nothing
    // running it goes to the very front, and a later priority entry goes ahead of an earlier one
    // that has not started.
    if (!priority) {
        record->commands.push_back(std::move(entry));
    } else if (!record->active) {
        record->commands.push_front(std::move(entry));
    } else {
        // The running command stays at the front.
        record->commands.insert(record->commands.begin() + 1, std::move(entry));
    }
    startNextIfIdle(device, *record);
    return 0;
}

void GattGateway::startNextIfIdle(const LePeerId& device, GattGatewayDevice& record) {
    // One command per device at a time, and none before the link is ready. Calling this when
    // nothing can start does nothing, so callers need not check first.
    if (record.flowing && !record.active && !record.commands.empty()) startNextCommand(device, record);
}

void GattGateway::startNextCommand(const LePeerId& device, GattGatewayDevice& record) {
    // The command stays at the front of its queue until it completes. The extra reference keeps it
    // alive through execute even if the record and its queue go away meanwhile.
    RefPtr<GattCommand> command = record.commands.front().command;
    RefPtr<GattDatabaseCache> database = getDatabase(device, true);
    const uint16_t link = record.linkHandle;
    // Set before execute: a command answered inside it completes through
    // the queue later, and must find itself running.
    record.active = true;
    // Marks the current delay interval as busy. promoteDelayedCommand then lets its next tick
    // pass, so delayed commands wait for an interval in which no other command started.
    record.delayedTimerArmed = false;
    command->execute(device, std::move(database), link);
}

void GattGateway::commandFinished(GattCommand* command, ZB_STATUS status, GattResults results) {
    // The results hold unique_ptr and cannot be copied, but a std::function must be copyable; a
    // shared_ptr carries them across.
    auto owned = std::make_shared<GattResults>(std::move(results));
    // Keeps the command alive until the queued block has run, as its queue entry may be erased
    // before that.
    RefPtr<GattCommand> hold = RefPtr<GattCommand>::retain(command);
    // Posted even when already on the queue, so a command finishing inside its own execute does
    // not complete in the middle of startNextCommand. If the link has gone or been replaced, the
    // completion is dropped.
    runIfStillConnected(command->device(), command->linkHandle(), [this, hold, status, owned] {
        completeActiveCommand(hold.get(), status, *owned);
    });
}

void GattGateway::completeActiveCommand(GattCommand* command, ZB_STATUS status, GattResults& results) {
    const LePeerId device = command->device();
    const int32_t mapped = clientStatus(status);
    if (status == 0 && !results.empty()) {
        if (auto it = databases_.find(device); it != databases_.end()) it->second->statedump("");
    }
    GattGatewayDevice* record = findDevice(device);
    if (record == nullptr || record->commands.empty()) return;
    // The pointer comparison lets just the front command complete. A second completion would
    // otherwise remove the next command, which has not been answered.
    if (record->commands.front().command.get() != command) {
        // Not the running command (it finished twice, or it is no command
        // of this queue): the queue stays as it is.
        kLog.error("Completion of a command that is not running on device \"%s\"", text(device).c_str());
        return;
    }
    const GattCommandEntry& entry = record->commands.front();
    if (GattGatewayClient* client = entry.client) {
        // The client sees borrowed pointers; the objects belong to the results and are gone after
        // the completion, so it must copy what it wants to keep.
        std::vector<GattAttribute*> view;
        for (auto& r : results) view.push_back(r.get());
        // The command is still at the front and marked active during this call. Commands the
        // client queues from here wait behind it and start once it has been removed.
        client->commandCompleted(device, entry.session, mapped, view, entry.context);
    }
    // The client may have changed the queue: look again.
    record = findDevice(device);
    // A client that brings the link down from its callback erases the record at once, because
    // gattDisconnected does not defer when it is on the queue.
    if (record == nullptr) return;
    if (!record->commands.empty() && record->commands.front().command.get() == command) record->commands.pop_front();
    // Has to be cleared before the next line, which starts nothing while a command is active.
    record->active = false;
    startNextIfIdle(device, *record);
}

int32_t GattGateway::enqueueDelayedCommand(const LePeerId& device, GattCommandEntry entry) {
    kLog.notice("Enqueuing a delayed command for device \"%s\"", text(device).c_str());
    GattGatewayDevice* record = findDevice(device);
    if (record == nullptr) return kGattNoLinkRecord;
    record->delayedCommands.push_back(std::move(entry));
    // Just the first entry starts the timer. Later ones share it, since each tick schedules the
    // next while entries remain; starting another would double the pace.
    if (record->delayedCommands.size() == 1) {
        record->delayedTimerArmed = true;
        scheduleDelayedTick(device);
    }
    return 0;
}

void GattGateway::scheduleDelayedTick(const LePeerId& device) {
    GetShoalkitQueue()->asyncAfter(peers_.delayedTickMs, [this, device] { promoteDelayedCommand(device); });
}

void GattGateway::promoteDelayedCommand(const LePeerId& device) {
    GattGatewayDevice* record = findDevice(device);
    // Ticks are not cancelled. One that fires after a disconnect finds no record and ends the
    // chain here.
    if (record == nullptr || record->delayedCommands.empty()) return;
    // Promotes one entry if no command started since the last tick. For example, a command
    // starting during the first interval disarms the timer, the first tick merely arms it again,
    // and the second tick promotes if that interval stayed quiet.
    if (record->flowing && record->delayedTimerArmed) {
        record->commands.push_back(std::move(record->delayedCommands.front()));
        record->delayedCommands.pop_front();
        startNextIfIdle(device, *record);
        // The promoted command may have run inside the previous call, so the record is looked up
        // again before its remaining entries are read.
        record = findDevice(device);
        if (record == nullptr || record->delayedCommands.empty()) return;
    }
    // Set after the promotion, whose own start has just cleared it; the next interval would
    // otherwise count as busy because of the promoted command.
    record->delayedTimerArmed = true;
    scheduleDelayedTick(device);
}

// ---- Databases -------------------------------------------------------------------------------

RefPtr<GattDatabaseCache> GattGateway::getDatabase(const LePeerId& device, bool create) {
    RefPtr<GattDatabaseCache> database;
    if (auto it = databases_.find(device); it != databases_.end()) {
        database = it->second;
    } else if (create) {
        database = MakeRef<GattDatabaseCache>();
        databases_[device] = database;
    }
    // Without create, an unknown device gives a null reference, so mere questions do not leave
    // empty databases behind.
    if (!database) return database;
    // The database uses it only for its trace records.
    uint16_t hci = 0;
    // Refreshed at each fetch, since a database outlives links and a new link may have another
    // handle. Zero stands for no connection.
    if (!LeConnectionManager::instance()->getConnection(device, &hci)) hci = 0;
    database->setHciHandle(hci);
    return database;
}

void GattGateway::clearDatabase(const LePeerId& device) {
    auto it = databases_.find(device);
    if (it == databases_.end()) return;
    kLog.notice("Clearing database cache for device \"%s\"", text(device).c_str());
    // Drops the gateway's reference. Whoever still holds one keeps the old object, while the next
    // fetch with create starts an empty database.
    databases_.erase(it);
}

void GattGateway::releaseDatabase(const LePeerId& device) {
    const bool paired = peers_.isPaired(device);
    auto it = databases_.find(device);
    if (it == databases_.end()) {
        kLog.debug("Database not found for device \"%s\"", text(device).c_str());
        return;
    }
    GattDatabaseCache& database = *it->second;
    // 0x1801 is the Generic Attribute service and 0x2A05 its Service Changed characteristic. A
    // device that has it may alter its database, which an unpaired device could do unnoticed while
    // disconnected, so below such a database is kept for paired devices alone.
    const bool hasServiceChanged =
        database.findCharacteristic(UuidValue(uint16_t(0x1801)), UuidValue(uint16_t(0x2A05))) != nullptr;
    {
        GattResults services;
        // Reported when the full primary list is known; a partial list gives kCannotAnswer and no
        // event. The answers are clones of cached services, which is what allows the static_cast.
        if (database.findPrimaryServices(nullptr, services) == GattDatabaseCache::kAnswered) {
            std::vector<UuidValue> uuids;
            for (auto& s : services) uuids.push_back(static_cast<GattServiceDecl&>(*s).uuid);
            MetricsEvent event(kMetricsEventLeServicesDiscovered);
            event.peer = device;
            // The event points at the local vector, so it has to be submitted before this block
            // ends.
            event.services = &uuids;
            peers_.submitMetric(event);
        }
    }
    if (paired) {
        kLog.debug("Keeping database for paired device \"%s\"", text(device).c_str());
        return;
    }
    if (hasServiceChanged) {
        clearDatabase(device);
        return;
    }
    // A public or static address will identify the device next time. Another random address may be
    // different at the next connection, and a database stored for it might not be found again, so
    // it is cleared.
    if (isPublicOrStatic(peers_.identityAddress(device))) {
        kLog.debug("Keeping database for public/static device \"%s\"", text(device).c_str());
        enforceUnpairedLimit();
        return;
    }
    clearDatabase(device);
}

void GattGateway::enforceUnpairedLimit() {
    // Evicts one database per pass and then counts again, because clearDatabase changes the map
    // the inner loop walks.
    for (;;) {
        uint16_t count = 0;
        bool haveCandidate = false;
        LePeerId candidate{};
        int32_t best = 0x7FFFFFFF;
        for (const auto& [device, database] : databases_) {
            if (peers_.isPaired(device)) continue;
            ++count;
            // A connected device counts towards the limit but is not a candidate for eviction, as
            // its database is in use.
            if (peers_.stillConnected(device)) continue;
            const int32_t time = peers_.lastConnectedTime(device);
            // The flag, not the starting value of best, decides whether a first candidate exists,
            // so a device whose time equals that maximum can still be chosen.
            if (!haveCandidate || time < best) {
                haveCandidate = true;
                candidate = device;
                best = time;
            }
        }
        // With a limit of 2 and three disconnected, unpaired devices last connected at 50, 20 and
        // 90, the one at 20 goes and the second pass returns. If the devices over the limit are
        // all connected, the loop ends with the limit exceeded.
        if (count <= maxUnpairedDatabases_ || !haveCandidate) return;
        clearDatabase(candidate);
    }
}

GattResults GattGateway::copyServices(const LePeerId& device) {
    GattResults out;
    if (RefPtr<GattDatabaseCache> database = getDatabase(device, false)) database->copyServices(out);
    return out;
}

bool GattGateway::isServiceCached(const LePeerId& device, const std::vector<UuidValue>& services) {
    // Asks without creating, so a device that has no database yields false and still has none
    // afterwards.
    RefPtr<GattDatabaseCache> database = getDatabase(device, false);
    return database && database->hasAnyService(services);
}

std::vector<LePeerId> GattGateway::devicesWithCachedServices(const std::vector<UuidValue>& services) {
    std::vector<LePeerId> out;
    // Covers devices that are not connected too, since their databases can stay after the link is
    // gone.
    for (const auto& [device, database] : databases_)
        if (database->hasAnyService(services)) out.push_back(device);
    return out;
}

std::vector<LePeerId> GattGateway::devicesWithDatabases() const {
    std::vector<LePeerId> out;
    for (const auto& entry : databases_) out.push_back(entry.first);
    return out;
}

bool GattGateway::isRestrictedHandle(const LePeerId& device, uint16_t handle) {
    RefPtr<GattDatabaseCache> database = getDatabase(device, false);
    const UuidValue service = database ? database->serviceUuidForHandle(handle) : UuidValue();
    // The answer rests on the cached service around the handle. With no database, or no service
    // covering the handle, the method goes on to report the handle as restricted, so access is
    // refused until services are discovered.
    if (!service.empty()) return isRestrictedService(service);
    kLog.error("Someone is accessing handle 0x%04x on device \"%s\", but we don't have the service for it! "
               "\u0CA0_\u0CA0",
               unsigned(handle), text(device).c_str());
    return true;
}

// ---- Client operations -------------------------------------------------------------------

void GattGateway::setClientCommandHookForTesting(ClientCommandHook hook) {
    std::lock_guard<std::mutex> lock(mu_);
    clientCommandHook_ = std::move(hook);
}

int32_t GattGateway::enqueueClientCommand(GattGatewayClient* client, void* session, const LePeerId& device,
                                          RefPtr<GattCommand> command, uintptr_t context) {
    ClientCommandHook hook;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Copied under the mutex and called outside it. When a hook is set its return value is the
        // result, and the command does not enter the queue.
        hook = clientCommandHook_;
    }
    if (hook) return hook(device, *command, context);
    return enqueueCommand(device, GattCommandEntry{client, session, context, std::move(command)}, false);
}

std::string GattGateway::sessionName(void* session) const {
    std::function<std::string(void*)> name;
    {
        std::lock_guard<std::mutex> lock(mu_);
        name = hooks_.sessionName;
    }
    // Without a hook the name is empty, which the metrics and the dump accept.
    return name ? name(session) : std::string();
}

void GattGateway::submitDiscoverMetric(void* session, const LePeerId& device, const std::vector<UuidValue>& uuids) {
    MetricsEvent event(kMetricsEventLeDiscoverServices);
    event.sessionName = sessionName(session);
    event.valueA = 1;
    event.peer = device;
    // A null list stands for a search without a UUID filter. Otherwise the event borrows the
    // caller's vector, which has to be read before submitMetric returns.
    event.services = uuids.empty() ? nullptr : &uuids;
    peers_.submitMetric(event);
}

int32_t GattGateway::findAllPrimaryServices(GattGatewayClient* client, void* session, const LePeerId& device,
                                            uintptr_t context) {
    kLog.notice("Finding all primary services on device \"%s\"", text(device).c_str());
    submitDiscoverMetric(session, device, {});
    // The return value says whether the command was queued. Its outcome reaches the client later
    // through commandCompleted, with the same session and context; this holds for the other client
    // operations below as well.
    return enqueueClientCommand(client, session, device, MakeRef<DiscoverAllPrimaryServicesCommand>(this), context);
}

int32_t GattGateway::findPrimaryServicesByUuids(GattGatewayClient* client, void* session, const LePeerId& device,
                                                const std::vector<UuidValue>& uuids, uintptr_t context) {
    std::string list;
    for (const UuidValue& uuid : uuids) list += uuid.toString() + ", ";
    kLog.notice("Finding all primary services with UUID(s) %{public}s on device \"%s\"", list, text(device).c_str());
    // Submitted before the command is queued, so the request is reported even if there is no link
    // and the enqueue is refused.
    submitDiscoverMetric(session, device, uuids);
    return enqueueClientCommand(client, session, device, MakeRef<DiscoverServicesByUuidsCommand>(this, uuids), context);
}

int32_t GattGateway::findIncludedServices(GattGatewayClient* client, void* session, const LePeerId& device,
                                          uint16_t start, uint16_t end, uintptr_t context) {
    kLog.notice("Finding included services in range [0x%04x, 0x%04x] on device \"%s\"", unsigned(start),
                unsigned(end), text(device).c_str());
    return enqueueClientCommand(client, session, device, MakeRef<DiscoverIncludedServicesCommand>(this, start, end),
                                context);
}

int32_t GattGateway::findAllCharacteristics(GattGatewayClient* client, void* session, const LePeerId& device,
                                            uint16_t start, uint16_t end, uintptr_t context) {
    kLog.notice("Finding all characteristics in range [0x%04x, 0x%04x] on device \"%s\"", unsigned(start),
                unsigned(end), text(device).c_str());
    return enqueueClientCommand(client, session, device, MakeRef<DiscoverAllCharacteristicsCommand>(this, start, end),
                                context);
}

int32_t GattGateway::findAllDescriptors(GattGatewayClient* client, void* session, const LePeerId& device,
                                        uint16_t characteristicHandle, uintptr_t context) {
    kLog.notice("Finding all descriptors for characteristic handle 0x%04x on device \"%s\"",
                unsigned(characteristicHandle), text(device).c_str());
    return enqueueClientCommand(client, session, device,
                                MakeRef<DiscoverCharacteristicDescriptorsCommand>(this, characteristicHandle), context);
}

int32_t GattGateway::readCharacteristicValue(GattGatewayClient* client, void* session, const LePeerId& device,
                                             uint16_t, uint16_t valueHandle, uintptr_t context) {
    kLog.notice("Reading value for characteristic handle 0x%04x on device \"%s\"", unsigned(valueHandle),
                text(device).c_str());
    // Works by the value handle; the declaration handle in the unnamed parameter is not used.
    return enqueueClientCommand(client, session, device, MakeRef<ReadCharacteristicValueCommand>(this, valueHandle),
                                context);
}

int32_t GattGateway::readDescriptorValue(GattGatewayClient* client, void* session, const LePeerId& device,
                                         uint16_t handle, uintptr_t context) {
    kLog.notice("Reading value for descriptor handle 0x%04x on device \"%s\"", unsigned(handle), text(device).c_str());
    return enqueueClientCommand(client, session, device, MakeRef<ReadDescriptorCommand>(this, handle), context);
}

int32_t GattGateway::writeCharacteristicValue(GattGatewayClient* client, void* session, const LePeerId& device,
                                              bool withResponse, uint16_t characteristicHandle, uint16_t valueHandle,
                                              RefPtr<ByteBuffer> value, uintptr_t context) {
    kLog.notice("Writing value %s response to characteristic handle 0x%04x on device \"%s\"",
                withResponse ? "with" : "without", unsigned(valueHandle), text(device).c_str());
    // The command gets the declaration handle; the value handle passed alongside serves the log
    // line.
    return enqueueClientCommand(
        client, session, device,
        MakeRef<ValidatedWriteCommand>(this, characteristicHandle, withResponse, std::move(value)), context);
}

int32_t GattGateway::writeDescriptorValue(GattGatewayClient* client, void* session, const LePeerId& device,
                                          uint16_t handle, RefPtr<ByteBuffer> value, uintptr_t context) {
    kLog.notice("Writing value to descriptor handle 0x%04x on device \"%s\"", unsigned(handle), text(device).c_str());
    return enqueueClientCommand(client, session, device, MakeRef<WriteDescriptorCommand>(this, handle, std::move(value)),
                                context);
}

int32_t GattGateway::setSubscription(GattGatewayClient* client, void* session, const LePeerId& device,
                                     uint16_t characteristicHandle, bool enable, uintptr_t context) {
    kLog.notice("%{public}s to updates of characteristic handle 0x%04x on device \"%s\"",
                enable ? "Subscribing" : "Unsubscribing", unsigned(characteristicHandle), text(device).c_str());
    if (GattGatewayDevice* record = findDevice(device)) {
        if (enable) {
            // Inserted before the command runs, so values arriving in the meantime already reach
            // the session. A further subscriber still queues its own command and gets its own
            // completion.
            record->subscriptions[characteristicHandle].insert(session);
        } else if (auto it = record->subscriptions.find(characteristicHandle); it != record->subscriptions.end()) {
            it->second.erase(session);
            // The device is told to stop just when the last session leaves. With two sessions on
            // 0x0012, the first to unsubscribe gets kGattUnsubscriptionAbsorbed and no completion
            // will follow; the second one queues the command.
            if (!it->second.empty()) {
                kLog.notice("Swallowing unsubscription event as there are other session(s) still subscribed");
                return kGattUnsubscriptionAbsorbed;
            }
            record->subscriptions.erase(it);
        }
    }
    return enqueueClientCommand(client, session, device,
                                MakeRef<SetNotificationCommand>(this, characteristicHandle, enable), context);
}

int32_t GattGateway::setGapName(GattGatewayClient* client, void* session, const LePeerId& device,
                                const std::string& name, uintptr_t context) {
    kLog.notice("Setting GAP name on device \"%s\" to %s", text(device).c_str(), name);
    return enqueueClientCommand(client, session, device, MakeRef<SetGapNameCommand>(this, name), context);
}

int32_t GattGateway::beginGapNameUpdate(GattGatewayClient* client, const LePeerId& device) {
    kLog.notice("Beginning GAP name update sequence for device \"%s\"", text(device).c_str());
    // Goes to the delayed queue and so waits for a quiet interval on the link. A null client is
    // allowed and means that nobody is told of the completion.
    return enqueueDelayedCommand(device, GattCommandEntry{client, nullptr, 0, MakeRef<ReadGapNameCommand>(this)});
}

int32_t GattGateway::beginDeleteBond(GattGatewayClient* client, const LePeerId& device) {
    kLog.notice("Beginning delete bond sequence for device \"%s\"", text(device).c_str());
    // Takes priority over waiting commands, but a command already running is left to finish.
    return enqueueCommand(device, GattCommandEntry{client, nullptr, 0, MakeRef<DeleteBondCommand>(this)}, true);
}

LeGattSequenceHooks GattGateway::securitySequenceHooks() {
    // The security manager calls from the LE client queue; the queue state
    // is reached there in any case.
    auto onShoalkitQueue = [](const std::function<void()>& work) {
        // Runs the work before returning in both cases. The hooks below rely on that: their
        // lambdas capture the device and the result by reference.
        if (GetShoalkitQueue()->isCurrent()) work();
        else GetShoalkitQueue()->sync(work);
    };
    LeGattSequenceHooks hooks;
    hooks.beginGapNameUpdate = [this, onShoalkitQueue](const LeDeviceUuid& device) {
        onShoalkitQueue([&] { beginGapNameUpdate(nullptr, device); });
    };
    hooks.beginDeleteBond = [this, onShoalkitQueue](const LeDeviceUuid& device, std::function<void()> finished) {
        int32_t result = 0;
        onShoalkitQueue([&] {
            result = beginDeleteBond(&bondDeletionClient_, device);
            // Stored after the command is queued, which is early enough because a completion is
            // posted to the queue and cannot run inside this block. If queuing failed, the
            // callback is not kept and the caller learns of it from the result.
            if (result == 0) bondDeletions_[device].push_back(std::move(finished));
        });
        return result;
    };
    hooks.clearDatabase = [this, onShoalkitQueue](const LeDeviceUuid& device) {
        onShoalkitQueue([&] { clearDatabase(device); });
    };
    return hooks;
}

void GattGateway::attachSecurityManager(LeSecurityManager* security) {
    security->setGattSequenceHooks(securitySequenceHooks());
}

void GattGateway::BondDeletionClient::commandCompleted(const LePeerId& device, void*, int32_t,
                                                       const std::vector<GattAttribute*>&, uintptr_t) {
    // The status is ignored: a delete-bond sequence that failed finishes the unpairing just like
    // one that succeeded. One completion releases one callback.
    gateway_->finishBondDeletions(device, false);
}

void GattGateway::finishBondDeletions(const LePeerId& device, bool all) {
    auto it = bondDeletions_.find(device);
    if (it == bondDeletions_.end()) return;
    std::deque<std::function<void()>> finishing;
    if (all) {
        // The link is gone and no further completion will come, so the remaining callbacks are
        // taken together.
        finishing.swap(it->second);
    } else {
        // Callbacks are matched to commands by age, oldest first. The list cannot be empty here,
        // as an entry is created together with its first callback and erased with its last.
        finishing.push_back(std::move(it->second.front()));
        it->second.pop_front();
    }
    if (it->second.empty()) bondDeletions_.erase(it);
    // Run after the map is up to date, since a callback may begin another deletion for the same
    // device and change the map.
    for (auto& finish : finishing) finish();
}

// Asks about the UUID as such; no device or database is consulted.
bool GattGateway::hasService(const UuidValue& uuid) const { return IsRestrictedGattService(uuid); }

std::vector<uint16_t> GattGateway::getSubscribedHandles(void* session, const LePeerId& device) {
    std::vector<uint16_t> out;
    // A device without a link record gives an empty list.
    if (GattGatewayDevice* record = findDevice(device))
        for (const auto& [handle, sessions] : record->subscriptions)
            if (sessions.count(session) != 0) out.push_back(handle);
    return out;
}

void GattGateway::removeSession(void* session) {
    for (auto& [device, record] : devices_) {
        std::vector<uint16_t> emptied;
        for (auto it = record.subscriptions.begin(); it != record.subscriptions.end();) {
            it->second.erase(session);
            // Handles that other sessions still use stay subscribed; just those left without a
            // session are collected for an unsubscribe.
            if (it->second.empty()) {
                emptied.push_back(it->first);
                it = record.subscriptions.erase(it);
            } else {
                ++it;
            }
        }
        // Queued after the walk over the subscriptions, because enqueueCommand may start the
        // command at once. There is no client, as the session that would have been told is
        // leaving.
        for (uint16_t handle : emptied)
            (void)enqueueCommand(device, GattCommandEntry{nullptr, nullptr, 0, MakeRef<SetNotificationCommand>(this, handle, false)},
                                 false);
    }
}

// ---- Incoming values -----------------------------------------------------------------------

void GattGateway::handleStackValue(ZB_HCI_CONNECTION* connection, uint16_t handle, const uint8_t* value,
                                   uint16_t length, void*) {
    // The bytes are taken into a buffer up front, because the value is handled later on the queue,
    // after this callback has returned.
    RefPtr<ByteBuffer> copy = ByteBuffer::create(value, length);
    if (connection == nullptr || (connection->kind == ZB_HCI_CONN_KIND_LE && !ZB_HCI_IsLeConnection(connection))) {
        kLog.error("Indication for an invalid handle, ignoring");
        return;
    }
    uint64_t address = 0;
    // An LE connection stores the address type in its first byte and the address after it; a
    // classic link has no type and passes 0.
    if (ZB_HCI_IsLeConnection(connection))
        address = LeAddressFromBytes(connection->le.addr + 1, connection->le.addr[0]);
    else if (ZB_HCI_IsAclConnection(connection))
        address = LeAddressFromBytes(connection->acl.addr, 0);
    // Also reached by a connection that is neither LE nor ACL, for which no address was read.
    if (address == 0) {
        kLog.notice("incoming indication from a device that is no longer connected. Ignoring.");
        return;
    }
    // The address is posted instead of the connection pointer, since the connection may be gone by
    // the time the queue gets to the value.
    GattGateway* gateway = instance();
    // No latency tracing: the trace time stamp is 0.
    gateway->onQueue([gateway, address, copy, handle] { gateway->dispatchIncomingValue(address, handle, copy, 0); });
}

void GattGateway::dispatchIncomingValue(uint64_t address, uint16_t handle, RefPtr<ByteBuffer> value,
                                        uint64_t timestamp) {
    const LePeerId device = peers_.trackAddress(address);
    // A default-constructed id means the address could not be tied to a device; it is passed on as
    // null, which handleIncomingValue logs and drops.
    const bool none = device == LePeerId{};
    kLog.debug("Dispatching indication for device %s", none ? "(none)" : text(device).c_str());
    handleIncomingValue(none ? nullptr : &device, handle, value, timestamp);
}

void GattGateway::handleIncomingValue(const LePeerId* device, uint16_t handle, const RefPtr<ByteBuffer>& value,
                                      uint64_t timestamp) {
    if (device == nullptr) {
        kLog.error("LeDeviceManager wasn't tracking a device for connection handle");
        return;
    }
    // A notification does not create a database: without discovered services there would be no
    // place for the value.
    RefPtr<GattDatabaseCache> database = getDatabase(*device, false);
    if (!database) {
        kLog.error("No database exists for device \"%s\" ", text(*device).c_str());
        return;
    }
    if (GattAttribute* cached = database->attributeAt(handle)) {
        // The exact type is checked, not a base match, because services, characteristics and
        // descriptors derive from GattAttribute. Without this a notification could overwrite the
        // content of a descriptor or declaration at that handle.
        if (typeid(*cached) != typeid(GattAttribute) || !cached->isType(kGattUnpublishedValue)) {
            kLog.error("Dropping notification from device \"%s\" of non-characteristic value attribute \"%{public}s\"",
                       text(*device).c_str(), cached->toString());
            return;
        }
        cached->value = value;
    } else {
        const GattAttribute built(handle, value);
        // The cache stores its own copy. If it finds no place for the value it logs and drops it,
        // and the value still goes on to the subscribers below.
        database->addValue(built, true);
    }
    GattGatewayDevice* record = findDevice(*device);
    auto* serviceChanged = dynamic_cast<GattCharacteristicDecl*>(
        database->findCharacteristic(UuidValue(uint16_t(0x1801)), UuidValue(uint16_t(0x2A05))));
    // The value is a start and an end handle, low byte first: 10 00 1F 00 means 0x0010 to 0x001F.
    // Any other length is treated as an ordinary value and goes to the subscribers.
    if (serviceChanged != nullptr && serviceChanged->valueHandle == handle && ByteBuffer::length(value) == 4) {
        const uint8_t* b = ByteBuffer::data(value);
        const uint16_t start = uint16_t(b[0] | b[1] << 8);
        const uint16_t end = uint16_t(b[2] | b[3] << 8);
        kLog.notice("Received \"service changed\" notification for [0x%04x;0x%04x] for device \"%s\"", unsigned(start),
                    unsigned(end), text(*device).c_str());
        if (record == nullptr) {
            kLog.error("Received \"service changed\" notification for [0x%04x;0x%04x] for an unkonwn device. Ignoring.",
                       unsigned(start), unsigned(end));
            return;
        }
        // Subscriptions inside the range are forgotten without an unsubscribe command, as their
        // handles may now belong to other attributes.
        for (auto it = record->subscriptions.begin(); it != record->subscriptions.end();)
            it = it->first >= start && it->first <= end ? record->subscriptions.erase(it) : std::next(it);
        // May free the attributes that cached and serviceChanged point to, so neither may be used
        // from here on.
        database->invalidate(start, end);
        const LePeerId id = *device;
        listeners_.notify([&](GattGatewayListener* l) { l->servicesChanged(id, start, end); });
        // The change is told to the listeners; sessions subscribed to this characteristic do not
        // get the value itself.
        return;
    }
    if (record == nullptr) {
        kLog.error("Received a notification for an unknown device %s. Ignoring.", text(*device).c_str());
        return;
    }
    // Clients subscribe with the declaration handle; the value follows it.
    auto subscribed = record->subscriptions.find(uint16_t(handle - 1));
    if (subscribed == record->subscriptions.end()) {
        kLog.error("Received an indication on handle 0x%04x but no session is subscribed", unsigned(handle));
        return;
    }
    std::function<void(const LePeerId&, void*, uint16_t, const RefPtr<ByteBuffer>&, uint64_t)> dispatch;
    {
        std::lock_guard<std::mutex> lock(mu_);
        dispatch = hooks_.dispatchIndication;
    }
    if (!dispatch) return;
    // Iterates over a copy, because a session may unsubscribe from inside its dispatch and change
    // the set, or erase it altogether.
    const std::set<void*> sessions = subscribed->second;
    for (void* session : sessions) dispatch(*device, session, handle, value, timestamp);
}

// ---- What commands call -------------------------------------------------------------------

void GattGateway::notifyGapNameUpdated(const LePeerId& device) {
    // Posted even from the queue itself, so listeners run after the calling command's current step
    // and not inside it. The device is captured by value for the same reason.
    onQueue([this, device] { listeners_.notify([&](GattGatewayListener* l) { l->gapNameUpdated(device); }); });
}

void GattGateway::notifyPrimaryServices(const LePeerId& device, const std::vector<UuidValue>& serviceUuids) {
    onQueue([this, device, serviceUuids] {
        listeners_.notify([&](GattGatewayListener* l) { l->primaryServicesDiscovered(device, serviceUuids); });
    });
}

void GattGateway::notifyMtuChanged(const LePeerId& device, uint16_t mtu) {
    onQueue([this, device, mtu] { listeners_.notify([&](GattGatewayListener* l) { l->mtuChanged(device, mtu); }); });
}

void GattGateway::runIfStillConnected(const LePeerId& device, uint16_t linkHandle, std::function<void()> block) {
    onQueue([this, device, linkHandle, block = std::move(block)] {
        GattGatewayDevice* record = findDevice(device);
        // Comparing the handle also catches a reconnect: work posted for link 5 is dropped if the
        // device has since come back as link 7. A dropped block leaves no trace, so it must not be
        // the sole place where something is released.
        if (record != nullptr && record->linkHandle == linkHandle) block();
    });
}

// ---- Dump ----------------------------------------------------------------------------------

void GattGateway::statedump() {
    auto dump = [this] {
        kLog.notice("statedump: ------------------- GATT Gateway --------------------");
        kLog.notice("statedump: Active commands:");
        // Reads the queue's state without a lock, so the lambda has to run on the queue; the end
        // of the method takes care of that.
        for (const auto& [device, record] : devices_)
            if (record.active) kLog.notice("statedump:    %{public}s", text(device).c_str());
        kLog.notice("statedump: Pending commands:");
        for (const auto& [device, record] : devices_) {
            if (record.commands.empty()) continue;
            // The count includes a command that is running. Frozen means that the link is up but
            // gattReady has not yet let its commands start.
            kLog.notice("statedump:    %{public}s - %lu command%{public}s (%{public}s)", text(device).c_str(),
                        static_cast<unsigned long>(record.commands.size()), record.commands.size() == 1 ? "" : "s",
                        record.flowing ? "flowing" : "frozen");
        }
        kLog.notice("statedump: Device databases:");
        for (const auto& [device, database] : databases_) {
            kLog.notice("statedump:    %{public}s", text(device).c_str());
            // Prints attributes just with debug logging on; otherwise the device line stands
            // alone.
            database->statedump("      ");
        }
        kLog.notice("statedump: Client subscriptions:");
        for (const auto& [device, record] : devices_) {
            kLog.notice("statedump:    %{public}s", text(device).c_str());
            for (const auto& [handle, sessions] : record.subscriptions) {
                kLog.notice("statedump:       0x%04x", unsigned(handle));
                for (void* session : sessions) kLog.notice("statedump:          %{public}s", sessionName(session));
            }
        }
    };
    // Waiting on the queue from the queue itself could not end, so the dump is called directly
    // there.
    if (GetShoalkitQueue()->isCurrent())
        dump();
    else
        GetShoalkitQueue()->sync(dump);
}

bool GattGateway::deviceStateForTesting(const LePeerId& device, DeviceState* out) {
    GattGatewayDevice* record = findDevice(device);
    // On false the output is left untouched.
    if (record == nullptr) return false;
    out->linkHandle = record->linkHandle;
    out->commands = record->commands.size();
    out->delayedCommands = record->delayedCommands.size();
    out->active = record->active;
    out->flowing = record->flowing;
    out->queue.clear();
    // These pointers are borrowed and hold no reference, so they serve for comparison while the
    // commands are still queued.
    for (auto& e : record->commands) out->queue.push_back(e.command.get());
    return true;
}

} // namespace kelp
