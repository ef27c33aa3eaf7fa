/*
 * Serves stored messages to remote devices and announces new ones. Stack callbacks are forwarded
 * to a single MAPProfile, which keeps one MAPSession per connection and one store shared by them
 * all. The agent lives from the first session to the end of the last and feeds the store; new or
 * changed messages also wait in pending_ until sendNotifications reports them as one batch. The
 * next batch waits until the stack has completed the previous one. storeMutex_ guards store_,
 * pending_ and inFlight_, and pending_ holds plain pointers into store_, so an entry must leave
 * pending_ before its message is freed.
 */
#include "bluetooth/server/services/map/map_profile.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/pairing/device_database.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.MAP");

constexpr int32_t kConnectionStatusBase = 20000;
constexpr const char* kInboxPath = "telecom/msg/inbox";
// Device database flags (booleanProperties bits).
// 12: message access only with a Device ID; 15: minimal originator card;
// 19: the message type is not taken from listing filters.

// Module state: handles are never reused while the daemon runs.
std::atomic<uint64_t> gHandleCounter{1000};

// Filled by position in the member order of StackCalls. Every call to the stack's server goes
// through this table, which is what lets tests replace it.
MAPProfile::StackCalls gStackCalls = {
    ZB_MAPServer_Register,  ZB_MAPServer_Deregister,  ZB_MAPServer_AcceptConnection,   ZB_MAPServer_Disconnect,
    ZB_MAPServer_SendEvent, ZB_MAPServer_SendMessage, ZB_MAPServer_SendMessageListing, ZB_MAPServer_SendFolderListing};
// Empty unless a test sets it; connectionIndication then creates a MAPAgent.
MAPProfile::AgentFactory gAgentFactory;

// The pointer is borrowed and holds only while the string lives unchanged, which is why the
// sessions keep the texts they send.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
// OBEX bodies here are far below 64 KiB; a longer one is cut rather than
// wrapped.
uint16_t length16(const std::string& s) { return static_cast<uint16_t>(std::min<size_t>(s.size(), 0xFFFF)); }

const char* orNull(const char* s, const char* none) { return s != nullptr ? s : none; }

// `entry` may be read only when this returns true; a null device counts as having no entry.
bool databaseEntry(Device* device, DeviceDatabaseEntry* entry) {
    return device != nullptr && device->getDeviceDatabaseEntry(entry);
}

// The stack's callbacks: each forwards to the profile.
void connectInd(const uint8_t* address, bool, const uint8_t*, uint8_t, uint16_t handle) {
    MAPProfile::instance()->connectionIndication(address, handle);
}
void disconnectInd(uint16_t handle, ZB_STATUS status) {
    MAPProfile::instance()->disconnectionIndication(handle, status);
}
// Attachment, charset and fraction are only logged: the answer is the whole message as UTF-8 text
// in one piece, whatever was asked.
ZB_STATUS getMessageCb(uint16_t handle, const char* name, uint8_t attachment, uint8_t charset, uint8_t fraction) {
    kLog.debug("getMessage(connectionId=%d, attachement=%d, utf8=%d, first=%d)", int(handle), int(attachment),
               int(charset), int(fraction));
    return MAPProfile::instance()->getMessage(handle, name);
}
// Messages are not taken from the device.
ZB_STATUS pushMessageCb(uint16_t, uint8_t, uint8_t, bool, const char*, const uint8_t*, uint16_t) {
    return ZB_OBEX_SERVICE_UNAVAILABLE;
}
// The unnamed parameters are dropped here, so of the filters only the message type and the read
// status take effect.
ZB_STATUS getMessageListingCb(uint16_t handle, const char* folder, uint16_t maxListCount, uint16_t startOffset,
                              uint8_t subjectLength, uint32_t parameterMask, uint8_t filterMessageType, const char*,
                              const char*, uint8_t filterReadStatus, const char*, const char*, uint8_t) {
    kLog.debug("getMessageListing(connectionId=%d, path=%s, maxListCount=%d, startOffset=%d, subjectLength=%d, "
               "parameterMask=0x%x, filterMessageType=0x%x, ...)",
               int(handle), orNull(folder, "NULL"), int(maxListCount), int(startOffset), int(subjectLength),
               unsigned(parameterMask), unsigned(filterMessageType));
    return MAPProfile::instance()->getMessageListing(handle, folder, maxListCount, startOffset, subjectLength,
                                                     parameterMask, filterMessageType, filterReadStatus);
}
// The window is logged and not applied; the longest folder listing has three entries.
ZB_STATUS getFolderListingCb(uint16_t handle, uint16_t maxListCount, uint16_t startOffset) {
    kLog.debug("getFolderListing(connectionId=%d, maxListCount=%d, startOffset=%d)", int(handle), int(maxListCount),
               int(startOffset));
    return MAPProfile::instance()->getFolderListing(handle);
}
ZB_STATUS setFolderCb(uint16_t handle, const char* name, uint16_t length, bool upLevel, bool create) {
    kLog.debug("setFolder(connectionId=%d, path=%s, len=%d, upLevel=%d, create=%d)", int(handle),
               orNull(name, "(NULL)"), int(length), int(upLevel), int(create));
    return MAPProfile::instance()->setFolder(handle, name, length, upLevel, create);
}
// There is nothing to fetch on request, since the agent pushes messages into the store as they
// arrive.
ZB_STATUS updateInboxCb(const void*, uint16_t) {
    kLog.debug("refreshInbox()");
    return ZB_OK;
}
ZB_STATUS updateReadFlagCb(uint16_t handle, bool read, const char* name) {
    kLog.debug("updateReadFlag(connectionId=%d, readFlag=%d, name=%s)", int(handle), int(read), orNull(name, "NULL"));
    return MAPProfile::instance()->updateReadFlag(handle, read, name);
}
ZB_STATUS updateDeleteFlagCb(uint16_t handle, bool deleted, const char* name) {
    kLog.debug("updateDeleteFlag(connectionId=%d, deleteFlag=%d, name=%s)", int(handle), int(deleted),
               orNull(name, "NULL"));
    return MAPProfile::instance()->updateDeleteFlag(handle, name);
}
// The stack connects or drops the notification server itself.
ZB_STATUS notificationRegistrationCb(uint16_t, uint8_t) { return ZB_OK; }

// Also filled by position; the stack is given the address of this table, so it has static
// lifetime.
const ZB_MAP_CALLBACKS kCallbacks = {
    connectInd,  disconnectInd, getMessageCb,     pushMessageCb,      getMessageListingCb,       getFolderListingCb,
    setFolderCb, updateInboxCb, updateReadFlagCb, updateDeleteFlagCb, notificationRegistrationCb};

} // namespace

// ---- Folders and sessions ------------------------------------------------------------------------

MAPFolder* MAPFolder::addChild(const std::string& childName) {
    auto child = std::make_unique<MAPFolder>();
    // The plain back pointer is valid for the child's whole life, because the parent owns the
    // child.
    child->parent = this;
    child->name = childName;
    children.push_back(std::move(child));
    // The pointer leads to the folder itself and not to its slot in the vector, so it stays valid
    // when more children are added.
    return children.back().get();
}

// Every session gets its own tree, / > telecom > msg > inbox, sent and deleted, and so its own
// current folder. The tree does not change after construction.
MAPSession::MAPSession(int32_t id, Device* d) : connectionId(id), rootFolder(std::make_unique<MAPFolder>()), device(d) {
    rootFolder->name = "/";
    MAPFolder* msg = rootFolder->addChild("telecom")->addChild("msg");
    for (const char* name : {"inbox", "sent", "deleted"}) msg->addChild(name);
    // Must be set before setPath, which reads currentFolder. The setPath call then builds the
    // first folder listing, so the session can answer before the remote side has chosen a folder.
    currentFolder = rootFolder.get();
    setPath("/", false);
}

// The text describes currentFolder only, and getFolderListing sends it as it stands, so it has to
// be rebuilt after every move.
void MAPSession::rebuildFolderListing() {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"
                       "<folder-listing version=\"1.0\">\n";
    for (const auto& child : currentFolder->children) text += "<folder name=\"" + child->name + "\"/>\n";
    text += "</folder-listing>\n";
    folderListing = std::move(text);
}

// One request can go up and then down: from inbox, up with the name "sent" moves to msg and then
// into sent. A request that fails leaves both the current folder and its listing as they were.
ZB_STATUS MAPSession::setPath(const char* name, bool upLevel) {
    ZB_STATUS result = ZB_OBEX_NO_SUCH_FOLDER;
    if (upLevel && currentFolder->parent != nullptr) {
        currentFolder = currentFolder->parent;
        result = ZB_OK;
    }
    const std::string path = name != nullptr ? name : "";
    // An empty name without the up flag means the root. With the flag it means just the parent,
    // and at the root that keeps the position and still succeeds.
    if (path.empty()) {
        if (!upLevel) currentFolder = rootFolder.get();
    } else if (path == "/") {
        currentFolder = rootFolder.get();
    } else {
        MAPFolder* match = nullptr;
        // Names match without regard to case, so "INBOX" opens inbox. Only direct children are
        // searched; a path of several parts does not match.
        for (const auto& child : currentFolder->children)
            if (ZB_StrCmpNoCase(child->name.c_str(), path.c_str()) == 0) {
                match = child.get();
                break;
            }
        if (match != nullptr) {
            currentFolder = match;
        } else if (result != ZB_OK) {
            // Reached only when no step up was made. After a successful step up, an unknown name
            // is ignored and the parent stays current with ZB_OK.
            kLog.notice("Setpath returning %{bluetooth:ZB_STATUS}u", unsigned(ZB_OBEX_NO_SUCH_FOLDER));
            return ZB_OBEX_NO_SUCH_FOLDER;
        }
    }
    rebuildFolderListing();
    kLog.notice("Setpath returning %{bluetooth:ZB_STATUS}u", unsigned(ZB_OK));
    return ZB_OK;
}

// A set bit in the filter excludes a type, so a clear bit marks one the remote side wants. Bit 3
// is tested first: filter 0 selects MMS, 0x08 selects SMS_GSM, 0x09 selects SMS_CDMA, and 0x0B
// changes nothing. A later filter never moves a session from MMS or e-mail back to SMS.
void MAPSession::updateRegistration(int32_t filterMessageType) {
    const uint32_t filter = uint32_t(filterMessageType) & 0xFF;
    kLog.debug("Current registration for connection %d is 0x%x (new request to 0x%x)", connectionId,
               unsigned(registration), filter);
    // Once a message has been listed, fetched or announced, its type is known to the remote side,
    // so the type stays fixed for the rest of the connection.
    if (accessed) {
        kLog.debug("Device already has accessed the messages, not storing the new message type.");
    } else if ((filter & 0x08) == 0) {
        if (registration != kMAPMessageTypeEmail) registration = kMAPMessageTypeMms;
    } else if ((filter & 0x01) == 0) {
        if (registration != kMAPMessageTypeMms && registration != kMAPMessageTypeEmail)
            registration = kMAPMessageTypeSmsGsm;
    } else if ((filter & 0x02) == 0) {
        if (registration != kMAPMessageTypeMms && registration != kMAPMessageTypeEmail)
            registration = kMAPMessageTypeSmsCdma;
    }
    kLog.debug("New registration for connection %d is 0x%x", connectionId, unsigned(registration));
}

void MAPSession::buildListing(const MAPMessageListing& listing) {
    messageListing = listing.toText(registration);
    kLog.notice("LISTING = %s", messageListing);
    // An empty listing shows no type to the remote side, so the type may still change afterwards.
    if (!listing.messages.empty()) accessed = true;
}

void MAPSession::buildMessage(MAPMessageObject& object, bool minimalOriginator, bool noNotificationLine) {
    accessed = true;
    // The folder is the inbox path for every message, whichever folder is current, because the
    // store backs only the inbox.
    object.folder = kInboxPath;
    // Kept in the session, so the bytes handed to the stack stay in place until the next message
    // is built or the session ends.
    messageText = object.toBMessage(registration, minimalOriginator, noNotificationLine);
    kLog.notice("MESSAGE = %s", messageText);
}

// Puts one NewMessage event per handle into a single report, in the order given. E-mail is
// announced as MMS, and any type other than MMS, e-mail or SMS_CDMA as SMS_GSM.
std::string MAPEventReport(const std::vector<uint64_t>& handles, int32_t messageType) {
    const char* type = messageType == kMAPMessageTypeMms || messageType == kMAPMessageTypeEmail ? "msg_type=\"MMS\""
                       : messageType == kMAPMessageTypeSmsCdma ? "msg_type=\"SMS_CDMA\" "
                                                               : "msg_type=\"SMS_GSM\" ";
    std::string text = "<MAP-event-report version=\"1.0\">";
    for (uint64_t handle : handles)
        text += "<event type=\"NewMessage\" handle=\"" + std::to_string(static_cast<int64_t>(handle)) +
                "\" folder=\"telecom/msg/inbox\" " + type + "/>";
    text += "</MAP-event-report>";
    return text;
}

// ---- The profile ---------------------------------------------------------------------------------

MAPProfile::MAPProfile() : Profile(kProfileKindMessageAccess) {}

MAPProfile* MAPProfile::instance() {
    // Allocated once and never deleted, so stack callbacks and dispatched work can use the pointer
    // for as long as the process runs.
    static MAPProfile* profile = new MAPProfile();
    return profile;
}

// The table is replaced without a lock, so this belongs before the service is started.
void MAPProfile::setStackCallsForTesting(const StackCalls& calls) { gStackCalls = calls; }
void MAPProfile::setAgentFactoryForTesting(AgentFactory factory) { gAgentFactory = std::move(factory); }

int32_t MAPProfile::registerWithStack() {
    // Static because the stack is given a pointer to the attributes, which must not refer to a
    // finished stack frame.
    static const ZB_SDPDB_ATTRIBUTE kServiceName[] = {
        {0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "MAP MAS-Tessel")}};
    // SMS_GSM and MMS.
    const ZB_STATUS status = gStackCalls.registerServer(&kCallbacks, kServiceName, 1, 0x0A);
    if (status != ZB_OK) kLog.error("Could not register MAP : %{bluetooth:ZB_STATUS}u", unsigned(status));
    return int32_t(status);
}

int32_t MAPProfile::deregisterFromStack() {
    (void)gStackCalls.deregisterServer();
    return 0;
}

// The handle is the connection id stored by connectionIndication. This only asks for the
// disconnect; the session is removed when the stack reports it through disconnectionIndication.
int32_t MAPProfile::disconnectDevice(Device* device) {
    const ZB_STATUS status = gStackCalls.disconnect(uint16_t(getDeviceHandle(device)));
    if (status != ZB_OK) {
        kLog.error("Failed to disconnect from device %{private}s - result was %{bluetooth:ZB_STATUS}u",
                   DescribeDevice(device), unsigned(status));
        return 1;
    }
    return 0;
}

// The result is owned by sessions_ and is valid only until disconnectionIndication erases it. Null
// means there is no such connection.
MAPSession* MAPProfile::findSession(int32_t connectionId) {
    for (const auto& s : sessions_)
        if (s->connectionId == connectionId) return s.get();
    return nullptr;
}

size_t MAPProfile::sessionCount() { return sessions_.size(); }

// Decides whether to accept, tells the stack, and only then creates the session. The first session
// also starts the agent, so no messages are collected while nobody is connected.
void MAPProfile::connectionIndication(const uint8_t* address, uint16_t connectionId) {
    BdAddr bd{};
    // The copy takes exactly the size of a BdAddr; a null address leaves it all zero.
    if (address != nullptr) std::memcpy(bd.data(), address, bd.size());
    Device* device = DeviceManager::instance()->getDevice(bd, true);
    kLog.notice("Received incoming connection attempt from device %{private}s", DescribeDevice(device));
    bool accept = false;
    DeviceDatabaseEntry entry;
    // For entries with quirk12 the Device ID decides alone: it must be known, with a vendor and a
    // product other than 0.
    if (databaseEntry(device, &entry) && entry.quirk12) {
        uint16_t source = 0, vendor = 0, product = 0, version = 0;
        accept = device->getDeviceId(&source, &vendor, &product, &version) && vendor != 0 && product != 0;
        kLog.debug("Device has a blacklist, current BAN state is %{public}s\n", accept ? "ALLOWED (DId)" : "BANNED");
    } else if (device != nullptr) {
        ZB_Time now;
        ZB_Time_Now(&now);
        // The attempt itself shows that the device uses the service, so support is recorded even
        // if the connection is then denied.
        device->setServiceSupport(kMapServiceMask, kServiceSupportSupported, now);
        accept = canAcceptIncoming(device) && device->isMapEnabled();
        if (!accept) kLog.notice("Denying connection attempt");
    }
    // The stack is answered for a denial as well. A session is created only if the answer was
    // "accept" and the stack took it.
    const ZB_STATUS status = gStackCalls.acceptConnection(connectionId, accept);
    if (status != ZB_OK) {
        kLog.error("Failed to %{public}s connection attempt - result was %{bluetooth:ZB_STATUS}u",
                   accept ? "accept" : "deny", unsigned(status));
        return;
    }
    if (!accept) return;
    sessions_.push_back(std::make_unique<MAPSession>(connectionId, device));
    // True only for the first connection. The in-flight count is reset before the agent exists,
    // because its first message may lead straight to a send that tests the count.
    if (sessions_.size() == 1) {
        {
            std::lock_guard<std::mutex> guard(storeMutex_);
            inFlight_ = 0;
        }
        agent_ = gAgentFactory ? gAgentFactory(this) : new MAPAgent(this);
    }
    // Links the device to the connection id; disconnectDevice and the fallback in
    // disconnectionIndication depend on it.
    setDeviceHandle(device, connectionId);
    connectionStarted(device, true);
    connectionCompleted(device, 0);
}

void MAPProfile::disconnectionIndication(uint16_t connectionId, ZB_STATUS status) {
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const auto& s) { return s->connectionId == int32_t(connectionId); });
    // The session knows its device; the handle table is asked only when no session has this id.
    Device* device = it != sessions_.end() ? (*it)->device : getDeviceForHandle(connectionId);
    if (device != nullptr) disconnectionCompleted(device, false, MapStackStatus(status, kConnectionStatusBase));
    if (it != sessions_.end()) sessions_.erase(it);
    // The store is shared, so it and the agent stay as long as another device is connected.
    if (!sessions_.empty()) return;
    if (agent_ != nullptr) {
        // The agent deletes itself after shutdown, so the pointer is only dropped here and never
        // deleted.
        agent_->shutdown();
        agent_ = nullptr;
    }
    std::lock_guard<std::mutex> guard(storeMutex_);
    // pending_ points into store_, so it is emptied first, under the same lock.
    pending_.clear();
    store_.clear();
    // Completions still outstanding no longer count; one that arrives late finds 0 and is ignored
    // by the test in sendNotifications.
    inFlight_ = 0;
}

// Moves the sending onto the service's dispatch, away from the agent's or the stack's callback.
// Without a service nothing is sent, and the messages stay in pending_ for a later call.
void MAPProfile::dispatchSender(bool completed) {
    Service* service = getService();
    if (service == nullptr) return;
    service->dispatch([this, completed] { sendNotifications(completed); });
}

// Takes ownership, gives the message its handle and queues it for an event. The counter is raised
// before use and starts at 1000, so the first message gets handle 1001.
void MAPProfile::messageAdded(std::unique_ptr<MAPMessage> message) {
    if (!message) return;
    {
        std::lock_guard<std::mutex> guard(storeMutex_);
        message->handle = ++gHandleCounter;
        kLog.debug("Tagging new message with handle %ld", static_cast<long>(message->handle));
        // The plain pointer is taken before the move; moving a unique_ptr does not move the
        // message, so it stays valid. Adding at the front puts the newest message first in
        // listings and reports.
        pending_.push_front(message.get());
        store_.push_front(std::move(message));
    }
    // Called with the lock released, because sendNotifications takes storeMutex_ itself.
    dispatchSender(false);
}

// Replaces the body of a stored message and announces it again under its old handle. An unknown id
// or an unchanged body causes no event.
void MAPProfile::messageUpdated(const std::string& sourceIdentifier, const std::string& body) {
    {
        std::lock_guard<std::mutex> guard(storeMutex_);
        auto it = std::find_if(store_.begin(), store_.end(),
                               [&](const auto& m) { return m->sourceIdentifier == sourceIdentifier; });
        if (it == store_.end() || (*it)->body == body) return;
        (*it)->body = body;
        MAPMessage* changed = it->get();
        // A message already waiting needs no second entry: its event carries only the handle, and
        // the new body is read when the remote side asks for it.
        if (std::find(pending_.begin(), pending_.end(), changed) != pending_.end()) return;
        pending_.push_back(changed);
    }
    dispatchSender(false);
}

// A failed event counts as completed too, or the sender would wait forever. The count is lowered
// through the dispatcher and not here, because sendNotifications sets inFlight_ only after its
// loop and would overwrite an earlier change.
void MAPProfile::eventSent(uint16_t, ZB_STATUS) { instance()->dispatchSender(true); }

// Works in two steps: under the store lock it turns the pending messages into report texts, then
// under the stack lock it sends each device the text for its type. `completed` tells that one
// earlier event is done.
void MAPProfile::sendNotifications(bool completed) {
    std::string reports[3]; // SMS_GSM, SMS_CDMA, MMS
    {
        std::lock_guard<std::mutex> guard(storeMutex_);
        if (completed) {
            kLog.debug("Stack is ready again.");
            // Never goes below 0, since a completion can arrive after the last disconnection has
            // reset the count.
            if (inFlight_ > 0) --inFlight_;
        }
        if (pending_.empty()) {
            kLog.debug("No more MAP messages to send.");
            return;
        }
        // One batch goes out at a time. With two devices the count is 2: a message arriving then
        // waits, the first completion leaves 1 and it still waits, and the second leaves 0 and
        // sends everything collected so far.
        if (inFlight_ != 0) {
            kLog.debug("Stack is not ready, delaying message notification.");
            return;
        }
        kLog.debug("Sending %lu messages", static_cast<unsigned long>(pending_.size()));
        // The handles are copied out, so no message is touched after the lock is released, when it
        // could be deleted.
        std::vector<uint64_t> handles;
        for (const MAPMessage* m : pending_) handles.push_back(m->handle);
        // All three variants are made now, because the sessions' types are read only later, under
        // the stack lock.
        reports[0] = MAPEventReport(handles, kMAPMessageTypeSmsGsm);
        reports[1] = MAPEventReport(handles, kMAPMessageTypeSmsCdma);
        reports[2] = MAPEventReport(handles, kMAPMessageTypeMms);
        // Emptied before sending, so messages that arrive meanwhile form the next batch. A message
        // whose event could not be sent is not queued again, but it stays in the store for
        // listings.
        pending_.clear();
    }
    const std::vector<Device*> devices = getConnectedDevices();
    int32_t sent = 0;
    {
        // Held across the loop because sessions_ is read there. The store lock is taken inside it
        // further down; keep this order wherever both are needed.
        StackLockGuard stack;
        for (Device* device : devices) {
            MAPSession* session = nullptr;
            for (const auto& s : sessions_)
                if (s->device == device) session = s.get();
            if (session == nullptr) continue;
            // The event names a message type, so from here on updateRegistration must not change
            // it.
            session->accessed = true;
            // The comparison relies on the values of the type constants: MMS is 2 and e-mail 3,
            // and both get the MMS report.
            const std::string& report = session->registration >= kMAPMessageTypeMms       ? reports[2]
                                        : session->registration == kMAPMessageTypeSmsCdma ? reports[1]
                                                                                          : reports[0];
            const ZB_STATUS status =
                gStackCalls.sendEvent(uint16_t(session->connectionId), eventSent, bytes(report), length16(report));
            if (status != ZB_OK)
                kLog.error("Failed to send message %{bluetooth:ZB_STATUS}u", unsigned(status));
            else
                ++sent;
        }
        std::lock_guard<std::mutex> guard(storeMutex_);
        // Only events the stack accepted are counted, since the next batch waits for their
        // completions. If none was accepted the count is 0 and the next message is sent at once.
        inFlight_ = sent;
    }
}

// Sends the text that setPath prepared along with the number of its entries; without a session the
// answer has no body and a count of 0.
ZB_STATUS MAPProfile::getFolderListing(uint16_t connectionId) {
    MAPSession* session = findSession(connectionId);
    if (session == nullptr) {
        kLog.error("No session for connection %d", int(connectionId));
        return gStackCalls.sendFolderListing(connectionId, 0, nullptr, 0);
    }
    kLog.notice("FOLDER LISTING = %s", session->folderListing);
    return gStackCalls.sendFolderListing(connectionId, uint16_t(session->currentFolder->children.size()),
                                         bytes(session->folderListing), length16(session->folderListing));
}

// Finds out whether the request means the inbox, collects the requested window of messages and
// sends it with the total count. Other existing folders get an empty listing; an unknown name or
// connection gets no body and no time.
ZB_STATUS MAPProfile::getMessageListing(uint16_t connectionId, const char* folder, uint16_t maxListCount,
                                        uint16_t startOffset, uint8_t subjectLength, uint32_t parameterMask,
                                        uint8_t filterMessageType, uint8_t filterReadStatus) {
    MAPSession* session = findSession(connectionId);
    if (session == nullptr) {
        kLog.error("No session for connection %d", int(connectionId));
        return gStackCalls.sendMessageListing(connectionId, 0, 0, nullptr, 0, nullptr);
    }
    const std::string name = folder != nullptr ? folder : "";
    const std::string& current = session->currentFolder->name;
    bool inbox = false;
    if (!name.empty()) {
        // Unlike in setPath, names are compared exactly. "inbox" is accepted only from msg; from
        // inside inbox, which has no children, the same name is refused.
        if (current == "msg" && name == "inbox") {
            inbox = true;
        } else {
            const auto& children = session->currentFolder->children;
            if (std::none_of(children.begin(), children.end(), [&](const auto& c) { return c->name == name; })) {
                kLog.debug("No such folder %s at path %s", name, current);
                return gStackCalls.sendMessageListing(connectionId, 0, 0, nullptr, 0, nullptr);
            }
        }
    } else {
        // Without a name the request is about the current folder.
        inbox = current == "inbox";
    }

    MAPMessageListing listing;
    listing.subjectLength = subjectLength;
    listing.parameterMask = int32_t(parameterMask);
    uint8_t newMessage = 0;
    uint32_t count = 0;
    if (inbox) {
        std::lock_guard<std::mutex> guard(storeMutex_);
        for (const auto& m : store_) {
            // Set before the filter is applied, so an unread message counts as new even when the
            // filter hides it.
            if (!m->read) newMessage = 1;
            // Bit 0 leaves out read messages and bit 1 unread ones: 0 lists everything, 3 nothing.
            if (((filterReadStatus & 0x01) && m->read) || ((filterReadStatus & 0x02) && !m->read)) continue;
            // Counts every message that passes the filter, not just those in the window. With
            // offset 2, maximum 3 and 6 matches, numbers 3, 4 and 5 are copied and the count
            // reported is 6. The sum below is made in 32 bits so that it cannot wrap.
            ++count;
            if (count > startOffset && maxListCount != 0 && count <= uint32_t(startOffset) + maxListCount)
                listing.messages.push_back(*m);
        }
    }
    DeviceDatabaseEntry entry;
    // Must come before buildListing, which writes the session's type into each entry. For devices
    // with quirk19 the filter is ignored and the type stays as it was.
    if (!(databaseEntry(session->device, &entry) && entry.quirk19)) session->updateRegistration(filterMessageType);

    const std::string* body = nullptr;
    // A maximum of 0 asks for the number of messages only: the body stays null, and the session
    // does not count as having accessed messages.
    if (maxListCount != 0) {
        session->buildListing(listing);
        kLog.debug("getMessageListingEvent result = %s", session->messageListing);
        body = &session->messageListing;
    } else {
        kLog.debug("getMessageListingEvent only returning the count %d", int(count));
    }
    // Starts out as an empty text, which is what is sent when there is no agent.
    char time[16] = {};
    if (agent_ != nullptr) agent_->currentTime(time);
    // A count above 65535 is reported as 65535 instead of wrapping to a small number.
    const uint16_t listingSize = uint16_t(std::min<uint32_t>(count, 0xFFFF));
    return gStackCalls.sendMessageListing(connectionId, newMessage, listingSize, body ? bytes(*body) : nullptr,
                                          body ? length16(*body) : 0, time);
}

// Answers through sendMessage in every case; null data tells the stack that there is no such
// message. Fetching does not mark a message as read, which only updateReadFlag does.
ZB_STATUS MAPProfile::getMessage(uint16_t connectionId, const char* handleText) {
    MAPSession* session = findSession(connectionId);
    if (session == nullptr) {
        kLog.error("No session for connection %d", int(connectionId));
        return gStackCalls.sendMessage(connectionId, nullptr, 0, 1);
    }
    const int32_t handle = ZB_ParseInt(handleText != nullptr ? handleText : "");
    kLog.debug("Remote side asked for handle %{public}s", orNull(handleText, ""));
    Device* device = session->device;
    DeviceDatabaseEntry entry;
    const bool minimalOriginator = databaseEntry(device, &entry) && entry.quirk15;
    // A device with exactly this name gets the message without its notification line.
    const bool noNotificationLine = device != nullptr && device->getName() == "HandsFreeLink";
    std::lock_guard<std::mutex> guard(storeMutex_);
    for (const auto& m : store_) {
        // The sign is tested before the cast, because a negative number would turn into a huge
        // unsigned handle.
        if (handle <= 0 || m->handle != uint64_t(handle)) continue;
        MAPMessageObject object;
        // The builder owns its message, so it gets a copy and the stored one stays in place.
        object.message = std::make_unique<MAPMessage>(*m);
        session->buildMessage(object, minimalOriginator, noNotificationLine);
        return gStackCalls.sendMessage(connectionId, bytes(session->messageText), length16(session->messageText), 1);
    }
    return gStackCalls.sendMessage(connectionId, nullptr, 0, 1);
}

ZB_STATUS MAPProfile::setFolder(uint16_t connectionId, const char* name, uint16_t, bool upLevel, bool create) {
    MAPSession* session = findSession(connectionId);
    // The folder tree is fixed, so a request to create a folder is refused before the path is
    // looked at.
    if (session == nullptr || create) return ZB_OBEX_NO_SUCH_FOLDER;
    return session->setPath(name, upLevel);
}

// Sets the flag in the shared store, so every connected device sees the change. An unknown handle
// changes nothing and still gives ZB_OK.
ZB_STATUS MAPProfile::updateReadFlag(uint16_t connectionId, bool read, const char* handleText) {
    if (findSession(connectionId) == nullptr) {
        kLog.error("No session for connection %d", int(connectionId));
        return ZB_OBEX_ACCESS_DENIED;
    }
    const int32_t handle = ZB_ParseInt(handleText != nullptr ? handleText : "");
    kLog.debug("Set read status for handle %{public}s", orNull(handleText, ""));
    std::lock_guard<std::mutex> guard(storeMutex_);
    for (const auto& m : store_)
        if (handle > 0 && m->handle == uint64_t(handle)) {
            m->read = read;
            break;
        }
    return ZB_OK;
}

// Deletion is available only while the debug setting is present and on; otherwise the store is
// left alone. With it on, the message goes for all sessions, and an unknown handle still gives
// ZB_OK.
ZB_STATUS MAPProfile::updateDeleteFlag(uint16_t connectionId, const char* handleText) {
    if (findSession(connectionId) == nullptr) {
        kLog.error("No session for connection %d", int(connectionId));
        return ZB_OBEX_ACCESS_DENIED;
    }
    bool testMode = false;
    if (!DebugSettings::instance()->getBool("PTS", "MAPHack", &testMode) || !testMode) {
        kLog.error("Set delete status not supported.");
        return ZB_OBEX_NOT_IMPLEMENTED;
    }
    const int32_t handle = ZB_ParseInt(handleText != nullptr ? handleText : "");
    kLog.debug("Set delete status for handle %{public}s", orNull(handleText, ""));
    std::lock_guard<std::mutex> guard(storeMutex_);
    auto it = std::find_if(store_.begin(), store_.end(),
                           [&](const auto& m) { return handle > 0 && m->handle == uint64_t(handle); });
    if (it != store_.end()) {
        // A message waiting for its event goes with it.
        pending_.remove(it->get());
        // This frees the message, so its pointer has to be out of pending_ by now.
        store_.erase(it);
    }
    return ZB_OK;
}

// Returns a copy in store order, newest first; the store may change as soon as the lock is
// released.
std::vector<uint64_t> MAPProfile::storedHandles() {
    std::lock_guard<std::mutex> guard(storeMutex_);
    std::vector<uint64_t> handles;
    for (const auto& m : store_) handles.push_back(m->handle);
    return handles;
}

size_t MAPProfile::pendingCount() {
    std::lock_guard<std::mutex> guard(storeMutex_);
    return pending_.size();
}

int32_t MAPProfile::inFlight() {
    std::lock_guard<std::mutex> guard(storeMutex_);
    return inFlight_;
}

// ---- The service ---------------------------------------------------------------------------------

MapService::MapService() : Service("MapService", kMapServiceMask) { registerProfile(MAPProfile::instance()); }

MapService* MapService::instance() {
    // Never deleted, like the profile that it registers.
    static MapService* service = new MapService();
    return service;
}

void MapService::updateServiceSupport(Device* device) {
    if (device == nullptr) return;
    // A known answer is left untouched. For an unknown one only the time is renewed, and the
    // support value stays unknown.
    if (device->getServiceSupport(kMapServiceMask) != kServiceSupportUnknown) return;
    ZB_Time now;
    ZB_Time_Now(&now);
    device->setServiceSupport(kMapServiceMask, kServiceSupportUnknown, now);
}

// Switches message access for one device. Any value other than the enabled one switches it off,
// and that also ends a running connection; a null argument or another key changes nothing.
int32_t MapService::setServiceSetting(Device* device, const char* key, const char* value) {
    if (device == nullptr || key == nullptr || value == nullptr) return kMapSettingInvalid;
    kLog.notice("In MapService::setServiceSetting with key: %s and value: %s", key, value);
    if (std::strcmp(key, "BT_KEY_MAP_ENABLED") != 0) return kMapSettingInvalid;
    if (std::strcmp(value, "BT_VALUE_MAP_ENABLED") == 0) {
        kLog.notice("Setting mapEnabled to True");
        device->setMapEnabled(true);
    } else {
        kLog.notice("Setting mapEnabled to False");
        // Switched off before the disconnect, so a new attempt by the device is already judged by
        // the new setting.
        device->setMapEnabled(false);
        (void)MAPProfile::instance()->disconnect(device);
    }
    return 0;
}

// Writes the setting as text with its NUL: the enabled value needs 21 bytes and the disabled one
// 22. A smaller buffer is refused and left unwritten.
int32_t MapService::getServiceSetting(Device* device, const char* key, char* value, size_t size) {
    if (device == nullptr || key == nullptr || value == nullptr) return kMapSettingInvalid;
    kLog.notice("In MapService::getServiceSetting with key: %s", key);
    if (std::strcmp(key, "BT_KEY_MAP_ENABLED") != 0) return kMapSettingInvalid;
    const bool on = device->isMapEnabled();
    kLog.notice(on ? "Returning mapEnabled as True" : "Returning mapEnabled as False");
    const char* text = on ? "BT_VALUE_MAP_ENABLED" : "BT_VALUE_MAP_DISABLED";
    // The caller's buffer is checked rather than trusted to be big enough.
    if (size <= std::strlen(text)) return kMapSettingInvalid;
    std::memcpy(value, text, std::strlen(text) + 1);
    return 0;
}

int32_t MapService::setDeviceSetting(Device* device, const std::string& key, const std::string& value) {
    return setServiceSetting(device, key.c_str(), value.c_str());
}

// Gives the setting as 1 or 0. The local buffer of 32 bytes holds either text, and `value` is
// written only on success.
int32_t MapService::getDeviceSetting(Device* device, const std::string& key, uint16_t* value) {
    char text[32] = {};
    if (value == nullptr) return kMapSettingInvalid;
    const int32_t result = getServiceSetting(device, key.c_str(), text, sizeof text);
    if (result == 0) *value = std::strcmp(text, "BT_VALUE_MAP_ENABLED") == 0 ? 1 : 0;
    return result;
}

} // namespace kelp
