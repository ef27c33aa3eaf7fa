// kelpd's client of the outside cloud pairing service
// "com.corvex.Kelpserv.cloudpairing", which keeps the account's Weave
// pairing data (two master keys and one 152-byte record per accessory) in
// the maker's cloud. Requests go one-way; the service's events go to one
// listener, the Weave pairing manager.
//
// Master key blob, 33 bytes: the number of keys (2), the master key, the
// master hint. Device information blob: a big-endian 16-bit record count,
// then 152 bytes per record.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/hopwire_service_connection.h"
#include "platform/dispatch/dispatch.h"

namespace kelp {

class MetricsReporterInterface;

inline constexpr const char* kCloudPairingServiceName = "com.corvex.Kelpserv.cloudpairing";
// The identity (from the root's entitlement policy) the cloud pairing
// daemon's process carries; the service is trusted only in its hands.
inline constexpr const char* kCloudPairingDaemonIdentity = "com.corvex.driftpaird";
// Posted by the account's other devices (through the service) to make this
// one fetch the device information again.
inline constexpr const char* kCloudPairingFetchNotification = "com.corvex.bluetooth.cloudpairing.fetch";

inline constexpr size_t kCloudMasterKeyBlobSize = 33;
inline constexpr size_t kWeaveDeviceInfoRecordSize = 152;

// One device information record as it travels to and from the cloud:
// address (bytes 0 to 5), accessory key, hint, ratchet (38, little-endian),
// resolving and encryption keys, name (74, 56 bytes, NUL-terminated),
// version, supported services (138, little-endian), Device ID, settings.
struct WeaveDeviceInfoRecord {
    std::array<uint8_t, kWeaveDeviceInfoRecordSize> bytes{};

    static constexpr size_t kAddressOffset = 0;
    static constexpr size_t kRatchetOffset = 38;
    static constexpr size_t kNameOffset = 74;
    static constexpr size_t kNameSize = 56;
    static constexpr size_t kServicesOffset = 138;

    bool sameAddress(const WeaveDeviceInfoRecord& other) const;
    uint32_t ratchet() const;
    uint32_t supportedServices() const;
    // The name up to its NUL, never past its 56 bytes.
    std::string name() const;
};
static_assert(sizeof(WeaveDeviceInfoRecord) == kWeaveDeviceInfoRecordSize);

// How a blob from the service reads. Missing: no blob, or a master key
// blob not of 33 bytes, or a device information blob under 2 bytes.
enum class CloudBlobStatus { kOk, kMissing, kWrongKeyCount, kShort };

struct CloudMasterKeys {
    uint8_t count = 0;
    std::array<uint8_t, 16> key{};
    std::array<uint8_t, 16> hint{};
    ~CloudMasterKeys();
};
// kOk with the keys; kWrongKeyCount with `count` when byte 0 is not 2.
CloudBlobStatus ParseCloudMasterKeyBlob(const uint8_t* blob, size_t length, CloudMasterKeys* keys);

struct CloudDeviceInfo {
    size_t count = 0;          // from the count's low byte
    size_t expectedLength = 0; // 2 + 152 x count
    std::vector<WeaveDeviceInfoRecord> records;
    ~CloudDeviceInfo();
};
// kOk with `count` records (bytes past them are not read); kShort, with
// the count and the length expected, when the blob holds fewer.
CloudBlobStatus ParseCloudDeviceInfoBlob(const uint8_t* blob, size_t length, CloudDeviceInfo* info);

// The Weave pairing manager's side, in slot order. Called on the
// connection's event queue (or the cloud pairing manager's queue for
// forwarded events); the arguments are valid during the call only.
class CloudPairingClientListener {
public:
    virtual ~CloudPairingClientListener() = default;
    virtual void masterKeysAvailable(const uint8_t* masterKey, const uint8_t* masterHint) = 0;
    virtual void deviceInfoReceived(const WeaveDeviceInfoRecord* records, size_t count) = 0;
    virtual void signInStatusChanged(bool signedIn) = 0;
    virtual void reachabilityChanged(bool reachable) = 0;
    virtual void uploadStatus(bool success) = 0;
};

class CloudPairingClient : public HopwireServiceConnectionDelegate,
                           public std::enable_shared_from_this<CloudPairingClient> {
public:
    struct Options {
        std::string serviceName = kCloudPairingServiceName;
        // Where the delayed master key generation and sign-in query run
        // (null: the main queue), and after how long.
        tessel::dispatch::QueuePtr delayedQueue;
        std::chrono::milliseconds delay = std::chrono::seconds(30);
        // Null: MetricsReporter::instance().
        MetricsReporterInterface* metrics = nullptr;
    };

    // The daemon's client, created and connected on first use; a new one
    // after cancel() has released the last.
    static CloudPairingClient* instance();
    // A client of its own (tests), connected at once.
    static std::shared_ptr<CloudPairingClient> create(Options options);
    ~CloudPairingClient() override;

    // One listener at a time: false, with nothing changed, for a null
    // listener or while another is registered. While one is registered the
    // fetch notification asks for the device information.
    bool registerListener(CloudPairingClientListener* listener);
    bool unregisterListener(CloudPairingClientListener* listener);

    void getMasterKey();
    // Launches cloud pairing in the service.
    void launch();
    void getDeviceInfoList();
    // Keeps one record per address (the last given), uploads them and asks
    // the account's other devices to fetch. Always true.
    bool uploadDeviceInfo(const WeaveDeviceInfoRecord* records, size_t count);
    // The identity service's view is only logged: the service is asked.
    void querySignInStatus(bool signedInByIdentityService);
    // Fresh random master keys, sent to the service; the listener hears of
    // them when the service answers with them.
    void writeMasterKey();

    // The service's events as the cloud pairing manager forwards them.
    void reachabilityChanged(bool reachable);
    void signInStatusReceived(bool signedIn);
    void masterKeyBlobReceived(const uint8_t* blob, size_t length);
    void invalidKeyBlobReceived();
    void deviceInfoBlobReceived(const uint8_t* blob, size_t length);
    void uploadStatusReceived(bool success);

    // Ends the connection; the daemon's client is released once it is
    // finalized (`completion` runs then).
    void cancel(std::function<void()> completion = nullptr);
    // Logs the last uploaded records (addresses and names on internal
    // builds only); never key material.
    void statedump();

    // HopwireServiceConnectionDelegate: the service's events. An
    // invalidated connection (the service was gone when a request went out)
    // is made again at the next request.
    void messageReceived(const char* name, const tessel::hopwire::Ref<tessel::hopwire::Object>& arguments) override;
    void connectionInvalidated() override;

    // For tests: the last uploaded records.
    std::vector<WeaveDeviceInfoRecord> uploadedRecords() const;

    // The device information blob of `records`.
    static std::vector<uint8_t> deviceInfoBlob(const std::vector<WeaveDeviceInfoRecord>& records);

private:
    explicit CloudPairingClient(Options options);
    void connect();
    std::unique_ptr<HopwireServiceConnection> makeConnection();
    void fetchAccountStatus();
    void sendSignInStatusQuery();
    void afterDelay(void (CloudPairingClient::*step)());
    void send(const char* name, tessel::hopwire::Ref<tessel::hopwire::Dictionary> arguments);
    CloudPairingClientListener* currentListener() const;
    MetricsReporterInterface& metrics() const;

    // The event steps, shared by the connection and the forwarded calls.
    void handleMasterKeyBlob(const uint8_t* blob, size_t length);
    void handleDeviceInfoBlob(const uint8_t* blob, size_t length);
    void handleOnlineStatus(bool online);
    void handleSignInStatus(bool signedIn);
    void handleUploadStatus(bool success);

    Options options_;
    // Guards the fields below: requests, events, delayed steps and the
    // notification run on different threads.
    mutable std::mutex mu_;
    CloudPairingClientListener* listener_ = nullptr;
    std::vector<WeaveDeviceInfoRecord> records_;
    std::array<uint8_t, 16> masterKey_{};
    std::array<uint8_t, 16> masterHint_{};
    int fetchToken_ = 0;
    bool observing_ = false;
    tessel::dispatch::QueuePtr notificationQueue_;
    // Guards the connection: requests on any thread, its remaking.
    std::mutex connectionMu_;
    std::unique_ptr<HopwireServiceConnection> connection_;
    bool connectionInvalid_ = false;
    bool cancelled_ = false;
};

} // namespace kelp
