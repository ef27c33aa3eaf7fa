/*
 * Speaks to the cloud pairing daemon for the Weave pairing code: requests leave by name through
 * send(), and events come back through messageReceived() or the forwarding methods near the end,
 * both ending in the same handlers. The handlers check what arrived, update the client's copies
 * and pass the result to the one registered listener. mu_ guards the listener, the notification
 * token, the master keys and the uploaded records, while connectionMu_ guards the connection and
 * its flags. Listener calls are made with neither lock held. Delayed steps and the push handler
 * hold only weak references, so they do nothing once the client is gone.
 */
#include "bluetooth/server/accessory/cloud_pairing_client.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "bluetooth/server/accessory/cloud_pairing_neighbours.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/security/security.h"

namespace kelp {
namespace hw = tessel::hopwire;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Accessory.CloudPairing");

// Weave pairing metric states.
constexpr uint32_t kMetricAccountStatusFetch = 0;
// The upload and device-info states are submitted with a device count, the other two as bare
// steps.
constexpr uint32_t kMetricUpload = 1;
constexpr uint32_t kMetricMasterKeysReceived = 2;
constexpr uint32_t kMetricDeviceInfoReceived = 3;

// Length of the master key and of its hint alike.
constexpr size_t kKeySize = 16;

// Each byte is widened before its shift, because a byte of 0x80 or more shifted left by 24 as a
// plain int would reach the sign bit. The bytes 01 02 00 00 give 0x201.
uint32_t littleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The blob under `key` of an event's arguments: present only as data.
hw::Ref<hw::Data> eventBlob(const hw::Ref<hw::Object>& arguments, const char* key) {
    auto args = tessel::prim::cast<hw::Dictionary>(arguments);
    return args ? args->get<hw::Data>(key) : nullptr;
}

// Arguments that are not a dictionary read as false, so such an event is reported as offline,
// signed out or a failed upload.
bool eventBool(const hw::Ref<hw::Object>& arguments, const char* key) {
    auto args = tessel::prim::cast<hw::Dictionary>(arguments);
    return args && args->getBool(key);
}

// Guards the slot in daemonClient(). instance() holds it while a new client connects, which takes
// connectionMu_, so it must not be taken by code that already holds connectionMu_.
std::mutex gInstanceMu;
// Never destroyed: the daemon's client may be used until the process ends,
// after the platform's own objects are gone.
std::shared_ptr<CloudPairingClient>& daemonClient() {
    static auto* client = new std::shared_ptr<CloudPairingClient>();
    return *client;
}

} // namespace

// ---- Records ------------------------------------------------------------------

bool WeaveDeviceInfoRecord::sameAddress(const WeaveDeviceInfoRecord& other) const {
    // Compares the six address bytes only; two records with different keys or names still count as
    // the same device.
    return std::equal(bytes.begin() + kAddressOffset, bytes.begin() + kAddressOffset + 6,
                      other.bytes.begin() + kAddressOffset);
}

uint32_t WeaveDeviceInfoRecord::ratchet() const { return littleEndian32(bytes.data() + kRatchetOffset); }

uint32_t WeaveDeviceInfoRecord::supportedServices() const { return littleEndian32(bytes.data() + kServicesOffset); }

std::string WeaveDeviceInfoRecord::name() const {
    const char* text = reinterpret_cast<const char*>(bytes.data() + kNameOffset);
    // The bounded length matters for a name that fills its field, which then has no terminating
    // zero.
    return std::string(text, strnlen(text, kNameSize));
}

// Lays out the upload: a two-byte count, high byte first, then the records back to back. Three
// records of 152 bytes give 00 03 followed by 456 bytes.
std::vector<uint8_t> CloudPairingClient::deviceInfoBlob(const std::vector<WeaveDeviceInfoRecord>& records) {
    std::vector<uint8_t> blob;
    // Reserving the full size keeps the vector from growing as it is filled, which would leave
    // partial copies of the records' keys in freed memory.
    blob.reserve(2 + records.size() * kWeaveDeviceInfoRecordSize);
    blob.push_back(static_cast<uint8_t>(records.size() >> 8));
    blob.push_back(static_cast<uint8_t>(records.size()));
    for (const auto& r : records) blob.insert(blob.end(), r.bytes.begin(), r.bytes.end());
    return blob;
}

// ---- Blobs from the service ------------------------------------------------------

CloudMasterKeys::~CloudMasterKeys() {
    // A plain memset just before the memory goes away may be optimised out; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(hint.data(), hint.size());
}

CloudDeviceInfo::~CloudDeviceInfo() {
    for (auto& r : records) OPENSSL_cleanse(r.bytes.data(), r.bytes.size());
}

// Reads one count byte, then 16 bytes of key and 16 of hint. The count is stored before it is
// checked so that the caller can log a wrong one; on kMissing nothing in keys is touched, and on
// kWrongKeyCount the key and hint stay unfilled.
CloudBlobStatus ParseCloudMasterKeyBlob(const uint8_t* blob, size_t length, CloudMasterKeys* keys) {
    if (!blob || length != kCloudMasterKeyBlobSize) return CloudBlobStatus::kMissing;
    keys->count = blob[0];
    if (blob[0] != 2) return CloudBlobStatus::kWrongKeyCount;
    std::memcpy(keys->key.data(), blob + 1, kKeySize);
    std::memcpy(keys->hint.data(), blob + 1 + kKeySize, kKeySize);
    return CloudBlobStatus::kOk;
}

// On kShort the count and expected length are already set, for the caller's log, but records stays
// empty. A count of zero is valid and gives an empty list.
CloudBlobStatus ParseCloudDeviceInfoBlob(const uint8_t* blob, size_t length, CloudDeviceInfo* info) {
    if (!blob || length < 2) return CloudBlobStatus::kMissing;
    // The count is read from its low byte: this system uploads at most 255.
    info->count = blob[1];
    // With 152-byte records a count of 2 expects 306 bytes: 305 is short, while 306 or more is
    // accepted and anything past the last record is ignored.
    info->expectedLength = 2 + kWeaveDeviceInfoRecordSize * info->count;
    if (length < info->expectedLength) return CloudBlobStatus::kShort;
    info->records.resize(info->count);
    for (size_t i = 0; i < info->count; ++i)
        std::memcpy(info->records[i].bytes.data(), blob + 2 + i * kWeaveDeviceInfoRecordSize,
                    kWeaveDeviceInfoRecordSize);
    return CloudBlobStatus::kOk;
}

// ---- Life -----------------------------------------------------------------------

CloudPairingClient* CloudPairingClient::instance() {
    // Held across the creation, so that two first callers get the same client. The returned
    // pointer holds no reference: it is good only until a finished cancel() releases the client.
    std::lock_guard<std::mutex> guard(gInstanceMu);
    auto& client = daemonClient();
    if (!client) client = create({});
    return client.get();
}

std::shared_ptr<CloudPairingClient> CloudPairingClient::create(Options options) {
    std::shared_ptr<CloudPairingClient> client(new CloudPairingClient(std::move(options)));
    // Connecting waits until a shared_ptr owns the object. An event may arrive as soon as the
    // connection resumes, and its handler may need weak_from_this(), which yields nothing before
    // that; a delayed step would then be dropped silently.
    client->connect();
    return client;
}

CloudPairingClient::CloudPairingClient(Options options) : options_(std::move(options)) {
    if (!options_.delayedQueue) options_.delayedQueue = tessel::dispatch::Queue::main();
    notificationQueue_ = tessel::dispatch::Queue::create("com.corvex.bluetooth.cloudpairing.fetch");
}

void CloudPairingClient::connect() {
    std::lock_guard<std::mutex> guard(connectionMu_);
    connection_ = makeConnection();
}

std::unique_ptr<HopwireServiceConnection> CloudPairingClient::makeConnection() {
    // No queue of its own: the connection's events come one at a time.
    auto connection = std::make_unique<HopwireServiceConnection>(nullptr, this, options_.serviceName);
    // Whoever holds the service's name would get the account's keys and
    // could hand us its own: only the cloud pairing daemon is spoken to.
    connection->setPeerRequirement([](const tessel::AuditToken& peer) {
        // A peer with no bundle identifier yields an empty optional, which does not equal the
        // wanted identity, so it is refused as well.
        const std::optional<std::string> identity = tessel::security::bundleIdentifier(peer);
        if (identity == std::optional<std::string>(kCloudPairingDaemonIdentity)) return true;
        kLog.error("Refusing the cloud pairing service in process %d: its identity is %{public}s, not %{public}s",
                   int(peer.pid()), identity ? identity->c_str() : "none", kCloudPairingDaemonIdentity);
        return false;
    });
    // Resumed only after the peer requirement is set, so that the check is in place before any
    // traffic.
    connection->resume();
    return connection;
}

void CloudPairingClient::connectionInvalidated() {
    std::lock_guard<std::mutex> guard(connectionMu_);
    // Only a mark: the next send() makes the new connection, so a service that stays away is not
    // retried in a loop.
    connectionInvalid_ = true;
}

CloudPairingClient::~CloudPairingClient() {
    int token = 0;
    {
        std::lock_guard<std::mutex> guard(mu_);
        // The token is picked up under the lock and cancelled outside it; 0 means there is nothing
        // to cancel.
        if (observing_) token = fetchToken_;
        observing_ = false;
    }
    if (token) tessel::notify::cancel(token);
    std::unique_ptr<HopwireServiceConnection> connection;
    {
        std::lock_guard<std::mutex> guard(connectionMu_);
        connection = std::move(connection_);
    }
    // Waits for an event being delivered to this client, which may take
    // the connection's lock: not under it.
    connection.reset();
    // Wiped only after the connection has ended, since an event still being delivered could store
    // new keys or clear the records.
    OPENSSL_cleanse(masterKey_.data(), masterKey_.size());
    OPENSSL_cleanse(masterHint_.data(), masterHint_.size());
    for (auto& r : records_) OPENSSL_cleanse(r.bytes.data(), r.bytes.size());
}

void CloudPairingClient::cancel(std::function<void()> completion) {
    std::weak_ptr<CloudPairingClient> weak = weak_from_this();
    HopwireServiceConnection* connection = nullptr;
    {
        // Once cancelled the connection is never remade, so it stays ours
        // to cancel outside the lock (the cancel waits for an event being
        // delivered, which may take the lock).
        std::lock_guard<std::mutex> guard(connectionMu_);
        // From here on send() no longer replaces an invalid connection, which keeps the pointer
        // taken below good outside the lock.
        cancelled_ = true;
        connection = connection_.get();
    }
    if (!connection) return;
    connection->cancel([weak, completion = std::move(completion)] {
        // The daemon's client goes with its connection; instance() makes a
        // new one.
        std::shared_ptr<CloudPairingClient> released;
        {
            std::lock_guard<std::mutex> guard(gInstanceMu);
            auto& client = daemonClient();
            // A client made through create() is not the one in the slot and leaves it alone. The
            // first test matters when both are gone, as two null pointers would compare equal.
            if (client && client == weak.lock()) released = std::move(client);
        }
        // Dropped outside gInstanceMu: this may be the last reference, and the destructor waits
        // for an event being delivered, whose handler could be calling instance().
        released.reset();
        if (completion) completion();
    });
}

MetricsReporterInterface& CloudPairingClient::metrics() const {
    return options_.metrics ? *options_.metrics : *MetricsReporter::instance();
}

// Hands out the pointer so that the call itself is made without mu_. A listener may answer by
// calling back, for instance uploadDeviceInfo(), which takes mu_ again and would deadlock.
CloudPairingClientListener* CloudPairingClient::currentListener() const {
    std::lock_guard<std::mutex> guard(mu_);
    return listener_;
}

// Every request goes through here. After an invalidation the first request makes one new
// connection and is sent on it; later ones reuse it.
void CloudPairingClient::send(const char* name, hw::Ref<hw::Dictionary> arguments) {
    std::unique_ptr<HopwireServiceConnection> ended;
    {
        std::lock_guard<std::mutex> guard(connectionMu_);
        if (!connection_) return;
        if (connectionInvalid_ && !cancelled_) {
            // The service was gone when an earlier request went out: this one
            // connects anew, and finds it when it is back.
            kLog.notice("Connecting to %{public}s again", options_.serviceName.c_str());
            ended = std::move(connection_);
            connection_ = makeConnection();
            connectionInvalid_ = false;
        }
        // Sent under the lock, so that another thread cannot replace the connection in the middle
        // of the call.
        connection_->sendMessage(name, arguments);
    }
    // Ending it waits for an event being delivered, which may take the lock.
    if (ended) ended->cancel();
}

// Runs one of the client's own methods on the delayed queue after options_.delay. The weak
// reference means a pending step does not keep the client alive.
void CloudPairingClient::afterDelay(void (CloudPairingClient::*step)()) {
    std::weak_ptr<CloudPairingClient> weak = weak_from_this();
    options_.delayedQueue->asyncAfter(options_.delay, [weak, step] {
        if (auto self = weak.lock()) ((*self).*step)();
    });
}

// ---- Listener -------------------------------------------------------------------

bool CloudPairingClient::registerListener(CloudPairingClientListener* listener) {
    {
        std::lock_guard<std::mutex> guard(mu_);
        if (!listener || listener_) {
            kLog.error("failed to registe fListener");
            return false;
        }
        // The slot is claimed before the notification is registered, so a second registration is
        // refused at once and cannot register another token. The current listener must be
        // unregistered before any other is accepted, itself included.
        listener_ = listener;
    }
    std::weak_ptr<CloudPairingClient> weak = weak_from_this();
    int token = 0;
    const auto status = tessel::notify::registerDispatch(kCloudPairingFetchNotification, &token, notificationQueue_,
                                                         [weak](int) {
                                                             auto self = weak.lock();
                                                             if (!self) return;
                                                             kLog.notice("Received notification for cloudpairing push\n");
                                                             // The same request as getDeviceInfoList(): a push
                                                             // makes the client ask for the device list again.
                                                             self->send("getAccessoryKey", hw::Dictionary::make());
                                                         });
    {
        std::lock_guard<std::mutex> guard(mu_);
        // Failing to observe the notification does not undo the registration. The listener stays
        // and true is returned; only the pushes are missing.
        observing_ = status == tessel::notify::kOK;
        fetchToken_ = observing_ ? token : 0;
    }
    if (status != tessel::notify::kOK) kLog.error("Cannot observe %{public}s (%d)", kCloudPairingFetchNotification, status);
    // Starts the exchange for the new listener by asking for the sign-in status after the delay.
    fetchAccountStatus();
    kLog.notice("Registered listener = %p", static_cast<void*>(listener));
    return true;
}

bool CloudPairingClient::unregisterListener(CloudPairingClientListener* listener) {
    int token = 0;
    {
        std::lock_guard<std::mutex> guard(mu_);
        // Only the current listener can remove itself; any other pointer changes nothing.
        if (!listener || listener != listener_) return false;
        listener_ = nullptr;
        if (observing_) token = fetchToken_;
        observing_ = false;
        // Cleared along with observing_, so that the destructor does not cancel the same token a
        // second time.
        fetchToken_ = 0;
    }
    if (token) tessel::notify::cancel(token);
    return true;
}

void CloudPairingClient::fetchAccountStatus() {
    kLog.notice("Fetching Account status from Cloud pairing");
    // Counted at once, although the query itself goes out only after the delay.
    metrics().submitWeavePairingStep(kMetricAccountStatusFetch);
    afterDelay(&CloudPairingClient::sendSignInStatusQuery);
}

// ---- Requests -------------------------------------------------------------------

void CloudPairingClient::sendSignInStatusQuery() { send("getSignInStatus", hw::Dictionary::make()); }

void CloudPairingClient::getMasterKey() {
    kLog.notice("Sending get master key message to arklet");
    send("getMasterKey", hw::Dictionary::make());
}

void CloudPairingClient::launch() {
    kLog.notice("launchCloudPairing");
    send("Start", nullptr);
}

void CloudPairingClient::getDeviceInfoList() {
    kLog.notice("getDeviceInfoList");
    send("getAccessoryKey", hw::Dictionary::make());
}

// The caller's status is only logged. The daemon is asked instead, and its answer reaches the
// listener through handleSignInStatus().
void CloudPairingClient::querySignInStatus(bool signedInByIdentityService) {
    kLog.notice("Account sign-in Status from PeerRelay, ignore this and send to arklet is %{public}s",
                signedInByIdentityService ? "Signed-in" : "Signed-out");
    send("getSignInStatus", hw::Dictionary::make());
}

// Replaces the client's master key and hint with fresh random ones and sends them to the daemon.
// It runs on request and, after the delay, when a received key blob is unusable. The listener is
// not told here: it gets keys only from handleMasterKeyBlob().
void CloudPairingClient::writeMasterKey() {
    std::vector<uint8_t> blob(kCloudMasterKeyBlobSize);
    {
        std::lock_guard<std::mutex> guard(mu_);
        // If either half fails both are wiped, so a new key is never left beside an old hint. The
        // previous pair is gone by then as well.
        if (ZB_RandomBytes(masterKey_.data(), kKeySize) != 0 || ZB_RandomBytes(masterHint_.data(), kKeySize) != 0) {
            // Never send keys that are not random.
            OPENSSL_cleanse(masterKey_.data(), kKeySize);
            OPENSSL_cleanse(masterHint_.data(), kKeySize);
            kLog.error("Cannot make new master keys: no random bytes");
            return;
        }
        // The count covers the key and its hint, and is the value ParseCloudMasterKeyBlob()
        // insists on.
        blob[0] = 2;
        std::memcpy(blob.data() + 1, masterKey_.data(), kKeySize);
        std::memcpy(blob.data() + 1 + kKeySize, masterHint_.data(), kKeySize);
    }
    auto args = hw::Dictionary::make();
    args->setData("kMasterKeyBlob", blob);
    // Wiping clears the bytes but not the length, so the size logged next is still right.
    OPENSSL_cleanse(blob.data(), blob.size());
    kLog.notice("Sending new master keys to arklet, length %zu", blob.size());
    send("writeMasterKey", args);
}

// Replaces the whole uploaded list; it does not add to it. True means only that the request was
// passed on: the outcome comes later as a DeviceInfoUploadStatus event.
bool CloudPairingClient::uploadDeviceInfo(const WeaveDeviceInfoRecord* records, size_t count) {
    kLog.notice("Upload Weave pairing device info to cloud for %d devices", static_cast<int>(count));
    std::vector<uint8_t> blob;
    size_t kept = 0;
    {
        std::lock_guard<std::mutex> guard(mu_);
        for (auto& r : records_) OPENSSL_cleanse(r.bytes.data(), r.bytes.size());
        records_.clear();
        // A null list counts as empty whatever the count says, and so ends in the delete request
        // below.
        for (size_t i = 0; records && i < count; ++i) {
            // One record per address, in the order of their last appearance.
            std::erase_if(records_, [&](const WeaveDeviceInfoRecord& r) { return r.sameAddress(records[i]); });
            // Given A1, B, A2, where A1 and A2 share an address, the list becomes B, A2: the later
            // record wins and takes the later place.
            records_.push_back(records[i]);
        }
        // Built under the same lock as the count below, so that both describe one list even if
        // another upload follows at once.
        blob = deviceInfoBlob(records_);
        kept = records_.size();
    }
    // Called after the lock is released, because the dump takes mu_ itself to copy the records.
    statedump();
    // Leaves out the two count bytes: three records of 152 bytes are logged as 456.
    kLog.notice("Size deviceinfo Blob is %d for %lu of devices", static_cast<int>(blob.size() - 2),
                static_cast<unsigned long>(kept));
    metrics().submitWeavePairingCount(kMetricUpload, kept);
    auto args = hw::Dictionary::make();
    args->setData("kDeviceInfoBlob", blob);
    OPENSSL_cleanse(blob.data(), blob.size());
    // An empty list has a request of its own, though the blob, then just two zero bytes, still
    // goes with it.
    send(kept == 0 ? "deleteAllAccessories" : "writeAccessoryKey", args);
    RequestCloudPairingPush();
    return true;
}

// ---- Events ---------------------------------------------------------------------

void CloudPairingClient::messageReceived(const char* name, const hw::Ref<hw::Object>& arguments) {
    kLog.notice("Received %{public}s message from Arklet", name ? name : "(null)");
    if (!name) return;
    // As a string_view the comparisons below match the text rather than the pointer. A name that
    // matches none of them is ignored.
    const std::string_view id = name;
    if (id == "MasterKeysAvailable") {
        auto blob = eventBlob(arguments, "kMasterKeyBlob");
        // A blob that is absent or not data is passed on as null with length 0, which for master
        // keys leads to new ones being made and written.
        handleMasterKeyBlob(blob ? blob->bytes().data() : nullptr, blob ? blob->size() : 0);
    } else if (id == "DeviceInfoAvailable") {
        auto blob = eventBlob(arguments, "kDeviceInfoBlob");
        handleDeviceInfoBlob(blob ? blob->bytes().data() : nullptr, blob ? blob->size() : 0);
    } else if (id == "OnlineStatusChanged") {
        handleOnlineStatus(eventBool(arguments, "kOnlineStatus"));
    } else if (id == "SignInStatusChanged") {
        handleSignInStatus(eventBool(arguments, "kSignInStatus"));
    } else if (id == "DeviceInfoUploadStatus") {
        handleUploadStatus(eventBool(arguments, "kUploadStatus"));
    }
}

// Stores a valid pair and tells the listener. Any other blob makes the client write a new pair
// after the delay; the two failure branches differ only in what they log. The step is counted
// before the blob is checked, so unusable ones count too.
void CloudPairingClient::handleMasterKeyBlob(const uint8_t* blob, size_t length) {
    metrics().submitWeavePairingStep(kMetricMasterKeysReceived);
    CloudMasterKeys keys;
    switch (ParseCloudMasterKeyBlob(blob, length, &keys)) {
    case CloudBlobStatus::kOk: break;
    case CloudBlobStatus::kWrongKeyCount:
        kLog.error("Received wrong number of keys in master key blob received %d, Expected : 2", keys.count);
        kLog.error("Received length %zu", length);
        afterDelay(&CloudPairingClient::writeMasterKey);
        return;
    default:
        kLog.error("Received invalid key blob from arklet, Generating master keys to the arklet");
        kLog.error("Received length %zu", length);
        afterDelay(&CloudPairingClient::writeMasterKey);
        return;
    }
    CloudPairingClientListener* listener = nullptr;
    {
        std::lock_guard<std::mutex> guard(mu_);
        masterKey_ = keys.key;
        masterHint_ = keys.hint;
        listener = listener_;
    }
    // The pointers lead into the local copy, which is wiped when this method returns, so a
    // listener has to copy the bytes during the call.
    if (listener) listener->masterKeysAvailable(keys.key.data(), keys.hint.data());
}

// A missing blob is dropped before anything is counted. A short one is counted with the number its
// header claims, then dropped, leaving the uploaded records as they were.
void CloudPairingClient::handleDeviceInfoBlob(const uint8_t* blob, size_t length) {
    CloudDeviceInfo info;
    const CloudBlobStatus status = ParseCloudDeviceInfoBlob(blob, length, &info);
    if (status == CloudBlobStatus::kMissing) {
        kLog.error("Received invalid device info blob  from arklet");
        return;
    }
    kLog.notice("Received Device info for %d devices", static_cast<int>(info.count));
    metrics().submitWeavePairingCount(kMetricDeviceInfoReceived, info.count);
    if (status == CloudBlobStatus::kShort) {
        kLog.error("Received wrong len for deviceinfo blob.  Received length %lu, Expected lengths: %lu",
                   static_cast<unsigned long>(length), static_cast<unsigned long>(info.expectedLength));
        return;
    }
    CloudPairingClientListener* listener = nullptr;
    {
        std::lock_guard<std::mutex> guard(mu_);
        for (auto& r : records_) OPENSSL_cleanse(r.bytes.data(), r.bytes.size());
        // A complete list from the cloud makes the last upload's copy obsolete, even with no
        // listener. The received records are not kept here; the listener alone gets them.
        records_.clear();
        listener = listener_;
    }
    if (!listener) return;
    // An empty list is reported as null with a count of 0. The records are wiped when this method
    // returns, so the pointer must not be kept.
    listener->deviceInfoReceived(info.records.empty() ? nullptr : info.records.data(), info.records.size());
}

void CloudPairingClient::handleOnlineStatus(bool online) {
    if (auto* listener = currentListener()) listener->reachabilityChanged(online);
}

void CloudPairingClient::handleSignInStatus(bool signedIn) {
    kLog.notice("Sign in status changed came from arklet, status = %d", signedIn ? 1 : 0);
    if (auto* listener = currentListener()) listener->signInStatusChanged(signedIn);
}

void CloudPairingClient::handleUploadStatus(bool success) {
    kLog.notice("Device info uploaded status from arklet with status = %{public}s", success ? "success" : "fail");
    if (auto* listener = currentListener()) listener->uploadStatus(success);
}

// ---- Forwarded events -----------------------------------------------------------

void CloudPairingClient::reachabilityChanged(bool reachable) {
    kLog.notice("reachability Status is %{public}s", reachable ? "reachable" : "not reachable");
    // Events forwarded from elsewhere join the daemon's own handlers, so the listener cannot tell
    // the two apart.
    handleOnlineStatus(reachable);
}

void CloudPairingClient::signInStatusReceived(bool signedIn) { handleSignInStatus(signedIn); }

void CloudPairingClient::masterKeyBlobReceived(const uint8_t* blob, size_t length) { handleMasterKeyBlob(blob, length); }

// A null blob fails the parse as missing, so this has new master keys written after the delay.
void CloudPairingClient::invalidKeyBlobReceived() { handleMasterKeyBlob(nullptr, 0); }

void CloudPairingClient::deviceInfoBlobReceived(const uint8_t* blob, size_t length) {
    handleDeviceInfoBlob(blob, length);
}

void CloudPairingClient::uploadStatusReceived(bool success) { handleUploadStatus(success); }

// ---- State ----------------------------------------------------------------------

std::vector<WeaveDeviceInfoRecord> CloudPairingClient::uploadedRecords() const {
    // The copy returned still holds the devices' keys, and wiping it is up to the caller, as
    // statedump() does.
    std::lock_guard<std::mutex> guard(mu_);
    return records_;
}

void CloudPairingClient::statedump() {
    // Works on a copy, so that mu_ is not held while logging.
    std::vector<WeaveDeviceInfoRecord> records = uploadedRecords();
    kLog.notice("==============Start Dump WeavePairing structure in cloud=============");
    kLog.notice("Number of devices in list %lu", static_cast<unsigned long>(records.size()));
    // Addresses and names are logged on internal builds only; other builds get just the number of
    // devices.
    if (tessel::devicetraits::isInternalBuild()) {
        for (const auto& r : records) {
            const uint8_t* a = r.bytes.data() + WeaveDeviceInfoRecord::kAddressOffset;
            kLog.notice("Device Address: %02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4],
                        a[5]);
            kLog.notice("Device Name : %s", r.name());
            kLog.notice("Device Rachet %x", r.ratchet());
            kLog.notice("Device supported services %x", r.supportedServices());
        }
    }
    kLog.notice("==============End Dump WeavePairing structure in cloud=============");
    for (auto& r : records) OPENSSL_cleanse(r.bytes.data(), r.bytes.size());
}

} // namespace kelp
