// The cloud pairing client against the real stand-in cloud pairing daemon
// (driftpaird), which each test starts with its account under the test's
// root: master keys fetched, generated and stored; device records uploaded,
// merged and fetched; a signed-out account, an offline cloud, malformed
// blobs from the cloud; the fetch notification; no key in the logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <thread>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/cloud_pairing_client.h"
#include "bluetooth/server/accessory/tests/system/cloud_daemon_identity.h"
#include "bluetooth/server/clients/testclient/commanded_program.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::testing::waitFor;

// The three-byte buffer holds two digits and the terminator. The digits are upper case, so text
// from here has to be lowered before it is looked for in a log that writes lower-case hex.
std::string hex(const uint8_t* bytes, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02X", bytes[i]), out += b;
    return out;
}
std::string hex(const std::vector<uint8_t>& v) { return hex(v.data(), v.size()); }

// What the Weave pairing manager would hear.
class RecordingListener : public CloudPairingClientListener {
public:
    // Copies 16 bytes of each pointer into one line of 70 characters: "keys ", 32 digits, a space,
    // 32 digits. Tests compare the whole line with storedKeys() and cut the key out at offset 5
    // and the hint at offset 38.
    void masterKeysAvailable(const uint8_t* key, const uint8_t* hint) override {
        add("keys " + hex(key, 16) + " " + hex(hint, 16));
    }
    // The list and its event are stored under one lock, so a test that has taken "devices N" from
    // next() finds that list in received(). A later list replaces the earlier one.
    void deviceInfoReceived(const WeaveDeviceInfoRecord* records, size_t count) override {
        std::lock_guard<std::mutex> lock(mu_);
        received_.assign(records, records + count);
        events_.push_back("devices " + std::to_string(count));
    }
    void signInStatusChanged(bool on) override { add(std::string("signin ") + (on ? "1" : "0")); }
    void reachabilityChanged(bool on) override { add(std::string("reachable ") + (on ? "1" : "0")); }
    void uploadStatus(bool ok) override { add(std::string("upload ") + (ok ? "1" : "0")); }

    // Waits for the next event not yet taken and returns it ("" after 10 s).
    std::string next() {
        std::string event;
        waitFor(
            [&] {
                // The predicate both checks and consumes: it moves taken_ on by one and returns
                // true at once, so one call of next() takes one event at most. Taken events stay
                // in the vector, where taken_ marks the first one not yet handed out.
                std::lock_guard<std::mutex> lock(mu_);
                if (taken_ == events_.size()) return false;
                event = events_[taken_++];
                return true;
            },
            10s);
        return event;
    }
    // A snapshot that does not wait: 0 says that nothing more has arrived so far. To show that
    // something was not sent, a test first needs a later event or a fence.
    size_t untaken() {
        std::lock_guard<std::mutex> lock(mu_);
        return events_.size() - taken_;
    }
    std::vector<WeaveDeviceInfoRecord> received() {
        std::lock_guard<std::mutex> lock(mu_);
        return received_;
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back(std::move(e));
    }
    std::mutex mu_;
    std::vector<std::string> events_;
    size_t taken_ = 0;
    std::vector<WeaveDeviceInfoRecord> received_;
};

// Records the Weave pairing steps and drops the other metrics. A plain step becomes "2", a step
// with a value "1:2". Calls may come from the client's threads, hence the lock and the copy that
// steps() returns.
class RecordingMetrics : public MetricsReporterInterface {
public:
    void start() override {}
    void stop() override {}
    void submitEvent(const MetricsEvent&) override {}
    void submitAccessoryEvent(const AccessoryMetricsRecord&) override {}
    void submitHardwareFailure(const char*, int32_t, const char*) override {}
    void submitA2dpLinkInfo(const A2dpLinkStatsRecord&) override {}
    void submitHfpLinkInfo(const HfpLinkStatsRecord&) override {}
    void submitErrorEvent(uint32_t, uint32_t, const std::string&) override {}
    void submitDriverEvent(uint32_t, uint64_t) override {}
    void submitDriverCounter(uint64_t) override {}
    void submitWeavePairingStep(uint32_t step) override { add(std::to_string(step)); }
    void submitWeavePairingCount(uint32_t step, uint64_t value) override {
        add(std::to_string(step) + ":" + std::to_string(value));
    }
    void submitControllerEvent(std::pair<uint32_t, uint32_t>) override {}
    std::vector<std::string> steps() {
        std::lock_guard<std::mutex> lock(mu_);
        return steps_;
    }

private:
    void add(std::string s) {
        std::lock_guard<std::mutex> lock(mu_);
        steps_.push_back(std::move(s));
    }
    std::mutex mu_;
    std::vector<std::string> steps_;
};

// Builds a record whose address is A0 A1 A2 A3 A4 followed by `address`, so two records with the
// same first argument count as the same device. `fill` then tells their contents apart: record(1,
// 0x11) and record(1, 0x33) are an old and a new record of one device.
WeaveDeviceInfoRecord record(uint8_t address, uint8_t fill, const char* name = "Buds") {
    WeaveDeviceInfoRecord r;
    r.bytes.fill(0);
    for (int i = 0; i < 6; ++i) r.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    r.bytes[5] = address;
    for (size_t i = 6; i < 74; ++i) r.bytes[i] = fill; // keys, hint, ratchet
    // The name field is 56 bytes from offset 74, terminator included, so a name longer than 55
    // characters is cut and cannot run into byte 130.
    std::snprintf(reinterpret_cast<char*>(r.bytes.data() + 74), 56, "%s", name);
    r.bytes[130] = 1;
    r.bytes[138] = 0x80; // supported services, little-endian
    return r;
}

// The well-formed layout is 33 bytes: the count, 16 key bytes from offset 1 and 16 hint bytes from
// offset 17. The count goes in last because the fill has already covered byte 0. The size checks
// keep the short blobs within bounds: 32 bytes give a hint of 15, and an empty blob gets no count.
std::vector<uint8_t> masterBlob(uint8_t count, uint8_t keyFill, uint8_t hintFill, size_t size = 33) {
    std::vector<uint8_t> blob(size, keyFill);
    if (size > 17) std::fill(blob.begin() + 17, blob.end(), hintFill);
    if (!blob.empty()) blob[0] = count;
    return blob;
}

// Each case calls start() itself, since the daemon's arguments and identity differ from case to
// case. The client holds plain pointers to the metrics and the listener; both are declared before
// it and so are destroyed after it.
class CloudPairingClientTest : public ::testing::Test {
protected:
    // The order matters: the policy and the removal of the old account come before the daemon
    // starts, and the client is created after the daemon has printed "ready", so its first request
    // finds the service there.
    void start(std::vector<std::string> args = {}, bool trusted = true) {
        ASSERT_NO_FATAL_FAILURE(trustCloudPairingDaemon(trusted));
        // Each case starts with an empty account: the program runs its
        // cases under one root, and the account outlives the daemon.
        std::filesystem::remove(tessel::testing::testRoot() / "Library/CloudPairing/Account.plist");
        daemon.emplace("driftpaird", "driftpaird", std::move(args));
        ASSERT_TRUE(daemon->valid());
        ASSERT_EQ(daemon->lineStartingWith("ready"), "ready");
        CloudPairingClient::Options options;
        // Delayed work runs on the test's own queue with a short delay, so the cases need not wait
        // long and TearDown can synchronise with that queue.
        options.delayedQueue = delayed;
        options.delay = 50ms;
        options.metrics = &metrics;
        client = CloudPairingClient::create(options);
    }
    // The client goes first, while its listener, metrics and queue still exist. The result of
    // unregisterListener is ignored because some cases never register the listener or have already
    // removed it. The daemon is stopped last and has to exit with 0.
    void TearDown() override {
        if (client) {
            client->unregisterListener(&listener);
            client.reset();
        }
        delayed->sync([] {});
        if (daemon) EXPECT_EQ(daemon->finish(), 0);
    }
    // The daemon's next line starting with `prefix`.
    std::string line(const std::string& prefix) { return daemon->lineStartingWith(prefix); }
    // True when the command was sent and the daemon's answer is exactly `answer`; a line that
    // merely begins with it fails. Waiting for the answer means the daemon has handled the command
    // before the test goes on.
    bool command(const std::string& c, const std::string& answer) {
        return daemon->command(c) && line(answer) == answer;
    }
    // The keys the daemon's account holds, as the listener prints them.
    static std::string storedKeys() {
        auto read = tessel::prim::readPlistFile(tessel::testing::testRoot() / "Library/CloudPairing/Account.plist");
        if (!read.ok()) return "";
        auto data = tessel::prim::cast<tessel::prim::Dictionary>(read.value())->getData("MasterKeyBlob");
        if (!data || data->size() != 33) return "";
        return "keys " + hex(data->begin() + 1, 16) + " " + hex(data->begin() + 17, 16);
    }
    // Events of one connection arrive in order: the sign-in answer fences
    // whatever the service sent before it.
    void fence() {
        // The answer reaches the listener as one more "signin" event, which the caller has to take
        // before it looks at untaken().
        client->querySignInStatus(true);
        ASSERT_EQ(line("received getSignInStatus"), "received getSignInStatus");
    }

    tessel::dispatch::QueuePtr delayed = tessel::dispatch::Queue::create("test.cloudpairing.delayed");
    RecordingMetrics metrics;
    RecordingListener listener;
    std::optional<leclient::CommandedProgram> daemon;
    std::shared_ptr<CloudPairingClient> client;
};

TEST_F(CloudPairingClientTest, AnAccountWithoutKeysGetsFreshOnesAfterTheDelay) {
    start();
    // Registering is enough to make the client ask for the account status. That is why most cases
    // take a "signin" event first: left in the list, it would be mistaken for the answer to a
    // later request.
    ASSERT_TRUE(client->registerListener(&listener));
    EXPECT_EQ(listener.next(), "signin 1") << "the account status is asked for after the delay";
    client->getMasterKey();
    ASSERT_EQ(line("received getMasterKey"), "received getMasterKey");
    // No keys in the cloud: new ones go to the service, and the listener
    // hears of them only when the service answers with them.
    ASSERT_EQ(line("received writeMasterKey"), "received writeMasterKey");
    ASSERT_EQ(line("stored master keys"), "stored master keys");
    const std::string keys = listener.next();
    EXPECT_EQ(keys, storedKeys());
    EXPECT_NE(keys, "keys " + std::string(32, '0') + " " + std::string(32, '0'));
    EXPECT_EQ(listener.untaken(), 0u);
    // The whole list is compared, so an extra, missing or reordered step fails. The check stands
    // before the second client is made, because that one reports into the same recorder.
    EXPECT_EQ(metrics.steps(), (std::vector<std::string>{"0", "2", "2"}));

    // The keys are the account's: a new client gets the same ones back.
    auto second = CloudPairingClient::create({.delayedQueue = delayed, .delay = 50ms, .metrics = &metrics});
    RecordingListener other;
    ASSERT_TRUE(second->registerListener(&other));
    ASSERT_EQ(other.next(), "signin 1");
    second->getMasterKey();
    EXPECT_EQ(other.next(), keys);
    // `other` is declared after `second` and so is destroyed before it. Without this call the
    // client would still hold a pointer to a listener that is gone.
    second->unregisterListener(&other);
}

// A process holding the service's name without the daemon's identity is
// sent nothing, not even the first request; the client is heard again once
// the daemon is the one it is.
TEST_F(CloudPairingClientTest, AServiceWithoutTheDaemonsIdentityIsSentNothing) {
    // The mark is set before start(), so the search covers what this case logs, including a
    // refusal that comes early, and not the lines of earlier cases.
    tessel::testing::FileMark log(tessel::log::logFilePath());
    start({}, false);
    // No listener is registered in this case, so the client does not ask for the account status by
    // itself and the requests are the test's own.
    client->getMasterKey();
    EXPECT_TRUE(waitFor([&] { return log.has("Refusing the cloud pairing service in process"); })) << log.text();
    EXPECT_TRUE(log.has("its identity is none, not com.corvex.driftpaird")) << log.text();

    // The same daemon process keeps running; the policy alone changes. The next connection is
    // therefore judged by the new policy without a restart.
    ASSERT_NO_FATAL_FAILURE(trustCloudPairingDaemon(true));
    // Requests made before the client heard of the refusal go nowhere; the
    // first one after it connects anew.
    ASSERT_TRUE(waitFor([&] {
        client->querySignInStatus(true);
        return log.has("Connecting to com.corvex.Kelpserv.cloudpairing again");
    }));
    // The bare prefix matches whatever request the daemon heard first. Had getMasterKey got
    // through earlier, it would be the line returned here.
    EXPECT_EQ(line("received "), "received getSignInStatus") << "the refused request never reached it";
}

TEST_F(CloudPairingClientTest, UploadKeepsTheLastRecordOfEachAddressAndFetchesThemBack) {
    start();
    ASSERT_TRUE(client->registerListener(&listener));
    ASSERT_EQ(listener.next(), "signin 1");
    const WeaveDeviceInfoRecord a = record(1, 0x11, "Left"), b = record(2, 0x22, "Right"), newerA = record(1, 0x33, "New");
    // The first and third records share an address. The later one wins and keeps its own place, so
    // {a, b, newerA} becomes {b, newerA}: three given, two stored.
    const WeaveDeviceInfoRecord given[] = {a, b, newerA};
    EXPECT_TRUE(client->uploadDeviceInfo(given, 3));
    ASSERT_EQ(line("received writeAccessoryKey"), "received writeAccessoryKey");
    EXPECT_EQ(line("stored devices"), "stored devices 2");
    EXPECT_EQ(listener.next(), "upload 1");
    auto kept = client->uploadedRecords();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].bytes, b.bytes);
    EXPECT_EQ(kept[1].bytes, newerA.bytes);

    client->getDeviceInfoList();
    EXPECT_EQ(listener.next(), "devices 2");
    auto received = listener.received();
    // The account gives the records back in the order they were uploaded, bytes unchanged.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].bytes, b.bytes);
    EXPECT_EQ(received[1].bytes, newerA.bytes);
    EXPECT_EQ(received[1].name(), "New");
    EXPECT_TRUE(client->uploadedRecords().empty()) << "a received list replaces the uploaded one";

    // No records: all of them are deleted, and the account has none.
    EXPECT_TRUE(client->uploadDeviceInfo(nullptr, 0));
    // An empty upload goes out as a request of its own, not as a write of an empty list. It brings
    // no "upload" event: the next event taken is the "devices 0" of the fetch.
    ASSERT_EQ(line("received deleteAllAccessories"), "received deleteAllAccessories");
    EXPECT_EQ(line("stored devices"), "stored devices 0");
    client->getDeviceInfoList();
    EXPECT_EQ(listener.next(), "devices 0");
    // The values follow the record counts: 2 is the merged list, not the three records given, and
    // 0 belongs to the emptied account. The steps are looked up one by one because others may lie
    // between them.
    const auto steps = metrics.steps();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "1:2"), steps.end());
    EXPECT_NE(std::find(steps.begin(), steps.end(), "3:2"), steps.end());
    EXPECT_NE(std::find(steps.begin(), steps.end(), "1:0"), steps.end());
}

TEST_F(CloudPairingClientTest, SignedOutNothingReachesTheCloudUntilTheAccountSignsIn) {
    start({"--signed-out"});
    ASSERT_TRUE(client->registerListener(&listener));
    EXPECT_EQ(listener.next(), "signin 0");
    // The refusal is seen in the daemon's output alone. The listener is told nothing about it, as
    // the next event it gets is the "upload 0" of the refused write.
    client->getMasterKey();
    EXPECT_EQ(line("refused getMasterKey"), "refused getMasterKey signed-out");
    const WeaveDeviceInfoRecord one = record(1, 0x11);
    client->uploadDeviceInfo(&one, 1);
    EXPECT_EQ(line("refused writeAccessoryKey"), "refused writeAccessoryKey signed-out");
    EXPECT_EQ(listener.next(), "upload 0");

    // The service reports the change by itself: "signin 1" arrives without a query. The test then
    // uploads the record again, and this time it is stored.
    ASSERT_TRUE(command("signin 1", "signin 1"));
    EXPECT_EQ(listener.next(), "signin 1");
    client->uploadDeviceInfo(&one, 1);
    EXPECT_EQ(line("stored devices"), "stored devices 1");
    EXPECT_EQ(listener.next(), "upload 1");
    ASSERT_TRUE(command("signin 0", "signin 0"));
    EXPECT_EQ(listener.next(), "signin 0");
    EXPECT_EQ(listener.untaken(), 0u);
}

TEST_F(CloudPairingClientTest, OfflineTheListenerHearsReachabilityBothWays) {
    start({"--offline"});
    ASSERT_TRUE(client->registerListener(&listener));
    ASSERT_EQ(listener.next(), "signin 1");
    client->launch();
    ASSERT_EQ(line("started"), "started");
    EXPECT_EQ(listener.next(), "reachable 0");
    // The refused fetch gives the listener no event, so "reachable 1" directly follows "reachable
    // 0". The same fetch after the cloud is back answers with the empty account's "devices 0".
    client->getDeviceInfoList();
    EXPECT_EQ(line("refused getAccessoryKey"), "refused getAccessoryKey offline");
    ASSERT_TRUE(command("online 1", "online 1"));
    EXPECT_EQ(listener.next(), "reachable 1");
    client->getDeviceInfoList();
    EXPECT_EQ(listener.next(), "devices 0");
}

TEST_F(CloudPairingClientTest, AMalformedMasterKeyBlobGivesNewKeys) {
    start();
    ASSERT_TRUE(client->registerListener(&listener));
    ASSERT_EQ(listener.next(), "signin 1");
    struct Case {
        const char* what;
        std::vector<uint8_t> blob;
    };
    const Case cases[] = {
        {"a count of 1", masterBlob(1, 0x44, 0x55)},
        {"32 bytes", masterBlob(2, 0x44, 0x55, 32)},
        {"34 bytes", masterBlob(2, 0x44, 0x55, 34)},
        {"no bytes", {}},
    };
    // Each round plants its blob over the good keys the previous round stored. Both daemon lines
    // are taken in each round, so a later wait cannot be met by an earlier round's output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty blob is written as "-", since its hex form would leave the command without an
        // argument.
        ASSERT_TRUE(command("plant master " + (c.blob.empty() ? std::string("-") : hex(c.blob)), "planted master"));
        client->getMasterKey();
        ASSERT_EQ(line("received writeMasterKey"), "received writeMasterKey");
        ASSERT_EQ(line("stored master keys"), "stored master keys");
        const std::string keys = listener.next();
        EXPECT_EQ(keys, storedKeys());
        EXPECT_EQ(keys.find("4444"), std::string::npos) << "the malformed keys are not used";
    }
    // A well-formed blob is used as it is.
    const auto good = masterBlob(2, 0x66, 0x77);
    ASSERT_TRUE(command("plant master " + hex(good), "planted master"));
    client->getMasterKey();
    // The expected line skips the count byte: the key starts at offset 1, the hint at 17.
    EXPECT_EQ(listener.next(), "keys " + hex(good.data() + 1, 16) + " " + hex(good.data() + 17, 16));
}

TEST_F(CloudPairingClientTest, AShortDeviceInfoBlobIsDroppedAndTheListsStay) {
    start();
    ASSERT_TRUE(client->registerListener(&listener));
    ASSERT_EQ(listener.next(), "signin 1");
    const WeaveDeviceInfoRecord one = record(1, 0x11);
    client->uploadDeviceInfo(&one, 1);
    EXPECT_EQ(listener.next(), "upload 1");
    struct Case {
        const char* what;
        std::string blob;
    };
    // Count 2 in 300 bytes (300 - 2 < 304); a single byte.
    const Case cases[] = {{"count 2 in 300 bytes", "0002" + std::string(596, 'E')}, {"one byte", "02"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(command("plant devices " + c.blob, "planted devices"));
        client->getDeviceInfoList();
        ASSERT_EQ(line("sent DeviceInfoAvailable"), "sent DeviceInfoAvailable");
        fence();
        // This is the proof that the blob was dropped: a delivered list would have come before the
        // fence's answer, and next() would return "devices 2" instead.
        EXPECT_EQ(listener.next(), "signin 1");
        EXPECT_EQ(listener.untaken(), 0u);
        EXPECT_EQ(client->uploadedRecords().size(), 1u) << "the records stay as they were";
    }
    // The count is read from its low byte, and trailing bytes are not records.
    ASSERT_TRUE(command("plant devices 0000FFFF", "planted devices"));
    client->getDeviceInfoList();
    EXPECT_EQ(listener.next(), "devices 0");
}

TEST_F(CloudPairingClientTest, ForwardedEventsBehaveAsTheServiceEvents) {
    start();
    ASSERT_TRUE(client->registerListener(&listener));
    ASSERT_EQ(listener.next(), "signin 1");
    const auto good = masterBlob(2, 0x12, 0x34);
    // The forwarded calls hand the blob straight to the client, with no request to the daemon, and
    // the listener hears the same event as for the service's own answer.
    client->masterKeyBlobReceived(good.data(), good.size());
    EXPECT_EQ(listener.next(), "keys " + hex(good.data() + 1, 16) + " " + hex(good.data() + 17, 16));
    // Of another length, or reported invalid: new keys after the delay.
    client->masterKeyBlobReceived(good.data(), 20);
    // The wait has to come before the comparison. The arguments of EXPECT_EQ may be evaluated in
    // either order, so storedKeys() could otherwise read the account before the new keys are in
    // it.
    EXPECT_EQ(line("stored master keys"), "stored master keys");
    EXPECT_EQ(listener.next(), storedKeys());
    client->invalidKeyBlobReceived();
    EXPECT_EQ(line("stored master keys"), "stored master keys");
    EXPECT_EQ(listener.next(), storedKeys());

    std::vector<uint8_t> devices = CloudPairingClient::deviceInfoBlob({record(7, 0x70), record(8, 0x80)});
    // Two records make 2 + 2 * 152 = 306 bytes. One byte less leaves 303 after the count, short of
    // the 304 needed, so the list is dropped whole and not cut to one record.
    client->deviceInfoBlobReceived(devices.data(), devices.size() - 1);
    client->deviceInfoBlobReceived(nullptr, 0);
    client->deviceInfoBlobReceived(devices.data(), devices.size());
    EXPECT_EQ(listener.next(), "devices 2") << "the short copy and the missing blob are dropped";
    EXPECT_EQ(listener.received()[1].bytes, record(8, 0x80).bytes);
    client->reachabilityChanged(false);
    client->signInStatusReceived(false);
    client->uploadStatusReceived(true);
    EXPECT_EQ(listener.next(), "reachable 0");
    EXPECT_EQ(listener.next(), "signin 0");
    EXPECT_EQ(listener.next(), "upload 1");
}

TEST_F(CloudPairingClientTest, TheFetchNotificationAsksWhileAListenerIsRegistered) {
    start();
    RecordingListener second;
    EXPECT_FALSE(client->registerListener(nullptr));
    ASSERT_TRUE(client->registerListener(&listener));
    EXPECT_FALSE(client->registerListener(&second)) << "a second listener is refused";
    ASSERT_EQ(listener.next(), "signin 1");
    const auto blob = CloudPairingClient::deviceInfoBlob({record(3, 0x30)});
    ASSERT_TRUE(command("plant devices " + hex(blob), "planted devices"));
    // No call on the client is made here: the notification alone makes it fetch the list planted
    // above.
    ASSERT_EQ(tessel::notify::post(kCloudPairingFetchNotification), tessel::notify::kOK);
    EXPECT_EQ(line("received getAccessoryKey"), "received getAccessoryKey");
    EXPECT_EQ(listener.next(), "devices 1") << "the first listener kept";
    EXPECT_EQ(second.untaken(), 0u);

    // A listener that is not the registered one cannot remove it, and removing the same listener
    // twice fails the second time.
    EXPECT_FALSE(client->unregisterListener(&second));
    EXPECT_TRUE(client->unregisterListener(&listener));
    EXPECT_FALSE(client->unregisterListener(&listener));
    ASSERT_EQ(tessel::notify::post(kCloudPairingFetchNotification), tessel::notify::kOK);
    // Nothing is asked any more: the next request the service sees is the fence.
    client->querySignInStatus(false);
    // The bare prefix would also match a getAccessoryKey set off by the second notification, so
    // getSignInStatus as the first line shows that the notification was ignored.
    EXPECT_EQ(line("received"), "received getSignInStatus");
    ASSERT_TRUE(client->registerListener(&second));
    EXPECT_EQ(second.next(), "signin 1");
}

TEST_F(CloudPairingClientTest, KeysNeverReachTheLogsAndTheDumpNamesNoKey) {
    ::setenv("TESSEL_LOG_PRIVATE", "1", 1); // even with private values shown
    tessel::log::reloadSettings();
    // The dump names addresses and devices on an internal build, so the trait is set before the
    // client is created and the dump is taken.
    ASSERT_TRUE(tessel::deviceports::writeDescription(
                    *tessel::prim::dict({{"Traits", tessel::prim::dict({{tessel::devicetraits::kInternalBuild, true}})}}))
                    .ok());
    tessel::testing::FileMark log(tessel::log::logFilePath());
    start();
    ASSERT_TRUE(client->registerListener(&listener));
    ASSERT_EQ(listener.next(), "signin 1");
    client->getMasterKey();
    const std::string keys = listener.next();
    // 5 + 32 + 1 + 32 = 70 characters. The check guards the substr calls below: had next() timed
    // out with an empty string, they would throw.
    ASSERT_EQ(keys.size(), 5u + 32 + 1 + 32);
    const WeaveDeviceInfoRecord given[] = {record(1, 0xC7, "Left buds"), record(2, 0xD9, "Right buds")};
    client->uploadDeviceInfo(given, 2);
    EXPECT_EQ(listener.next(), "upload 1");
    client->statedump();
    // The dump's closing line is awaited before the text is read, so the checks below see the
    // whole dump.
    ASSERT_TRUE(waitFor([&] { return log.has("End Dump WeavePairing structure in cloud"); }));
    const std::string text = log.text();
    EXPECT_NE(text.find("Number of devices in list 2"), std::string::npos);
    EXPECT_NE(text.find("Device Address: a0-a1-a2-a3-a4-02"), std::string::npos) << "an internal build names them";
    EXPECT_NE(text.find("Device Name : Right buds"), std::string::npos);
    // The dump may show the first four bytes of this field, eight digits. The search below is for
    // 32 digits in a row, a full 16 bytes, so this prefix does not set it off. The spelling has to
    // match the logged text.
    EXPECT_NE(text.find("Device Rachet c7c7c7c7"), std::string::npos);
    EXPECT_NE(text.find("Device supported services 80"), std::string::npos);
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), ::tolower);
        return s;
    };
    // The keys were recorded in upper case and the dump writes lower case, so both sides are
    // lowered; otherwise a leaked key could go unnoticed.
    const std::string lowered = lower(text);
    for (const std::string& secret : {keys.substr(5, 32), keys.substr(38, 32), std::string(32, 'c'),
                                      std::string("c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7c7"), std::string("d9-d9-d9-d9")}) {
        EXPECT_EQ(lowered.find(lower(secret)), std::string::npos) << secret;
    }
    ::unsetenv("TESSEL_LOG_PRIVATE");
    tessel::log::reloadSettings();
}

// Uploads come from the Weave pairing manager while the service's events
// and the forwarded ones empty the records on other threads.
TEST_F(CloudPairingClientTest, UploadsAndReceivedListsOnOtherThreadsKeepWholeRecordSets) {
    start();
    ASSERT_TRUE(client->registerListener(&listener));
    ASSERT_EQ(listener.next(), "signin 1");
    // The two sets have different sizes, 3 and 2, so a mixture or a half-written set shows up as
    // another count, such as 1 or 5.
    const std::vector<WeaveDeviceInfoRecord> first = {record(1, 0x11), record(2, 0x22), record(3, 0x33)};
    const std::vector<WeaveDeviceInfoRecord> second = {record(4, 0x44), record(5, 0x55)};
    const auto empty = CloudPairingClient::deviceInfoBlob({});
    std::atomic<bool> go{false};
    auto uploader = [&](const std::vector<WeaveDeviceInfoRecord>& records) {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 100; ++i) client->uploadDeviceInfo(records.data(), records.size());
    };
    std::thread a(uploader, std::cref(first)), b(uploader, std::cref(second));
    std::thread c([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 100; ++i) {
            // An empty received list clears the uploaded records, so this thread keeps emptying
            // what the other two fill. Sizes 0, 2 and 3 are the valid states in between.
            client->deviceInfoBlobReceived(empty.data(), empty.size());
            const auto kept = client->uploadedRecords();
            EXPECT_TRUE(kept.empty() || kept.size() == first.size() || kept.size() == second.size()) << kept.size();
        }
    });
    go = true;
    a.join();
    b.join();
    c.join();
    // With the three threads joined, nothing in the test changes the records any more, so this
    // last upload has to be found whole and in order.
    client->uploadDeviceInfo(second.data(), second.size());
    const auto kept = client->uploadedRecords();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].bytes, second[0].bytes);
    EXPECT_EQ(kept[1].bytes, second[1].bytes);
}

TEST_F(CloudPairingClientTest, AServiceBackAfterARequestWentOutUnheardIsReachedAgain) {
    start();
    ASSERT_TRUE(client->registerListener(&listener));
    ASSERT_EQ(listener.next(), "signin 1");
    // The exit status is checked here because TearDown sees only the daemon started later in this
    // case.
    ASSERT_EQ(daemon->finish(), 0);
    daemon.reset();
    // Nobody serves the name: this request is lost and the connection ends.
    client->getDeviceInfoList();
    // The policy written by start() still names this program, so the new process has the daemon's
    // identity. The account is not cleared again; it is still empty, hence "devices 0".
    daemon.emplace("driftpaird", "driftpaird");
    ASSERT_EQ(daemon->lineStartingWith("ready"), "ready");
    // The next requests connect again (the first may still meet the ended
    // connection, so each round asks once more).
    EXPECT_TRUE(waitFor(
        [&] {
            client->getDeviceInfoList();
            return listener.untaken() > 0;
        },
        10s));
    // Several rounds may have been answered, so further "devices 0" events can follow and
    // untaken() is not checked.
    EXPECT_EQ(listener.next(), "devices 0");
}

TEST_F(CloudPairingClientTest, CancelEndsTheConnectionAndTheDaemonsClientIsMadeAgain) {
    start();
    std::atomic<bool> finalized{false};
    // The finalizer runs asynchronously and writes to a local variable, so the test waits for it
    // before going on.
    client->cancel([&] { finalized = true; });
    EXPECT_TRUE(waitFor([&] { return finalized.load(); }));

    // instance() hands out one shared client until that client is cancelled. It is separate from
    // the fixture's client and gets none of the fixture's options.
    CloudPairingClient* first = CloudPairingClient::instance();
    EXPECT_EQ(CloudPairingClient::instance(), first);
    first->getDeviceInfoList();
    EXPECT_EQ(line("received getAccessoryKey"), "received getAccessoryKey");
    std::atomic<bool> released{false};
    first->cancel([&] { released = true; });
    ASSERT_TRUE(waitFor([&] { return released.load(); }));
    // `first` is not used after its release. The new client is judged by its request reaching the
    // daemon and not by its pointer, since a new object may be given an old address.
    CloudPairingClient* next = CloudPairingClient::instance();
    next->getDeviceInfoList();
    EXPECT_EQ(line("received getAccessoryKey"), "received getAccessoryKey") << "a new client, connected";
    // The shared client outlives the fixture's own, so it is cancelled here and not left connected
    // to a daemon that TearDown stops.
    next->cancel();
}

} // namespace
} // namespace kelp
