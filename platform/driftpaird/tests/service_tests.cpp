// The stand-in cloud pairing daemon's account and answers, without sockets:
// each message's events and what reaches the store file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <numeric>

#include "platform/driftpaird/service.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::driftpaird {
namespace {

using hopwire::Dictionary;
using hopwire::Ref;

Ref<Dictionary> message(const char* name, Ref<Dictionary> args = nullptr) {
    auto m = Dictionary::make();
    m->setString("kMsgId", name);
    if (args) m->set("kMsgArgs", args);
    return m;
}

Ref<Dictionary> withBlob(const char* key, const std::vector<uint8_t>& blob) {
    auto args = Dictionary::make();
    args->setData(key, blob);
    return args;
}

std::vector<uint8_t> masterBlob(uint8_t count = 2) {
    std::vector<uint8_t> blob(kMasterKeyBlobSize);
    std::iota(blob.begin(), blob.end(), uint8_t{0x40});
    blob[0] = count;
    return blob;
}

std::vector<uint8_t> deviceBlob(uint16_t count, size_t records) {
    std::vector<uint8_t> blob(2 + kDeviceRecordSize * records, 0x5A);
    blob[0] = static_cast<uint8_t>(count >> 8);
    blob[1] = static_cast<uint8_t>(count);
    return blob;
}

class DriftpairdService : public ::testing::Test {
protected:
    std::filesystem::path store = testing::testRoot() / ("store-" + std::to_string(++made_)) / "Account.plist";
    static inline int made_ = 0;

    // The one event of a message's outcome: its name and arguments.
    static std::pair<std::string, Ref<Dictionary>> only(const Service::Outcome& out) {
        EXPECT_EQ(out.events.size(), 1u);
        if (out.events.empty()) return {"", nullptr};
        const char* id = out.events[0]->getString("kMsgId");
        return {id ? id : "", out.events[0]->getDictionary("kMsgArgs")};
    }
    static bool saidLine(const Service::Outcome& out, const std::string& line) {
        return std::find(out.lines.begin(), out.lines.end(), line) != out.lines.end();
    }
};

TEST_F(DriftpairdService, MasterKeysAreStoredReturnedAndKeptAcrossARestart) {
    {
        Service service(store);
        // No keys yet: the answer carries no blob, so the asker makes them.
        auto [name, args] = only(service.handle(*message("getMasterKey", Dictionary::make())));
        EXPECT_EQ(name, "MasterKeysAvailable");
        ASSERT_TRUE(args);
        EXPECT_FALSE(args->contains("kMasterKeyBlob"));

        auto out = service.handle(*message("writeMasterKey", withBlob("kMasterKeyBlob", masterBlob())));
        EXPECT_TRUE(saidLine(out, "stored master keys"));
        auto [written, writtenArgs] = only(out);
        EXPECT_EQ(written, "MasterKeysAvailable") << "the service answers a stored write with the keys";
        auto data = writtenArgs->getData("kMasterKeyBlob");
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), masterBlob());
        for (const auto& line : out.lines) EXPECT_EQ(line.find("4142"), std::string::npos) << "no key bytes: " << line;
    }
    // The file is the owner's alone, in a directory of the owner's alone.
    struct stat st {};
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(store.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    Service restarted(store);
    auto [name, args] = only(restarted.handle(*message("getMasterKey", Dictionary::make())));
    auto data = args->getData("kMasterKeyBlob");
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), masterBlob());
}

TEST_F(DriftpairdService, MalformedWritesAreRefusedAndChangeNothing) {
    Service service(store);
    ASSERT_TRUE(service.plantMasterKeyBlob(masterBlob()));
    ASSERT_TRUE(service.plantDeviceInfoBlob(deviceBlob(1, 1)));
    struct Case {
        const char* what;
        Ref<Dictionary> message;
    };
    auto blob32 = masterBlob();
    blob32.pop_back();
    auto wrongType = Dictionary::make();
    wrongType->setString("kMasterKeyBlob", "keys");
    const Case cases[] = {
        {"no arguments", message("writeMasterKey")},
        {"a blob of text", message("writeMasterKey", wrongType)},
        {"32 bytes", message("writeMasterKey", withBlob("kMasterKeyBlob", blob32))},
        {"a count of 1", message("writeMasterKey", withBlob("kMasterKeyBlob", masterBlob(1)))},
        {"devices: 1 byte", message("writeAccessoryKey", withBlob("kDeviceInfoBlob", {0}))},
        {"devices: count 2, 300 bytes", message("writeAccessoryKey", withBlob("kDeviceInfoBlob", [] {
                                                    auto b = deviceBlob(2, 2);
                                                    b.resize(300);
                                                    return b;
                                                }()))},
        {"devices: count 1, two records", message("writeAccessoryKey", withBlob("kDeviceInfoBlob", deviceBlob(1, 2)))},
        {"delete with records", message("deleteAllAccessories", withBlob("kDeviceInfoBlob", deviceBlob(1, 1)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = service.handle(*c.message);
        const std::string name = c.message->getString("kMsgId");
        EXPECT_TRUE(saidLine(out, "refused " + name + " malformed"));
        if (name == "writeAccessoryKey") {
            auto [event, args] = only(out);
            EXPECT_EQ(event, "DeviceInfoUploadStatus");
            EXPECT_FALSE(args->getBool("kUploadStatus"));
        } else {
            EXPECT_TRUE(out.events.empty());
        }
        EXPECT_EQ(service.masterKeyBlob(), masterBlob());
        EXPECT_EQ(service.deviceInfoBlob(), deviceBlob(1, 1));
    }
}

TEST_F(DriftpairdService, DeviceRecordsUploadFetchAndDeleteAll) {
    Service service(store);
    auto [empty, emptyArgs] = only(service.handle(*message("getAccessoryKey", Dictionary::make())));
    EXPECT_EQ(empty, "DeviceInfoAvailable");
    auto data = emptyArgs->getData("kDeviceInfoBlob");
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), (std::vector<uint8_t>{0, 0}));

    auto out = service.handle(*message("writeAccessoryKey", withBlob("kDeviceInfoBlob", deviceBlob(2, 2))));
    EXPECT_TRUE(saidLine(out, "stored devices 2"));
    auto [status, statusArgs] = only(out);
    EXPECT_EQ(status, "DeviceInfoUploadStatus");
    EXPECT_TRUE(statusArgs->getBool("kUploadStatus"));
    auto [fetched, fetchedArgs] = only(service.handle(*message("getAccessoryKey", Dictionary::make())));
    data = fetchedArgs->getData("kDeviceInfoBlob");
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), deviceBlob(2, 2));

    out = service.handle(*message("deleteAllAccessories", withBlob("kDeviceInfoBlob", {0, 0})));
    EXPECT_TRUE(saidLine(out, "stored devices 0"));
    EXPECT_TRUE(out.events.empty());
    EXPECT_EQ(Service(store).deviceInfoBlob(), (std::vector<uint8_t>{0, 0}));
}

TEST_F(DriftpairdService, SignedOutOrOfflineTheCloudIsNotReached) {
    for (const Settings settings : {Settings{.signedIn = false}, Settings{.online = false}}) {
        const char* why = settings.signedIn ? "offline" : "signed-out";
        SCOPED_TRACE(why);
        Service service(store, settings);
        ASSERT_TRUE(service.plantMasterKeyBlob(masterBlob()));
        for (const char* name : {"getMasterKey", "getAccessoryKey"}) {
            auto out = service.handle(*message(name, Dictionary::make()));
            EXPECT_TRUE(out.events.empty()) << name;
            EXPECT_TRUE(saidLine(out, std::string("refused ") + name + " " + why));
        }
        auto other = masterBlob();
        other[5] ^= 0xFF;
        EXPECT_TRUE(service.handle(*message("writeMasterKey", withBlob("kMasterKeyBlob", other))).events.empty());
        EXPECT_EQ(service.masterKeyBlob(), masterBlob());
        auto [status, args] =
            only(service.handle(*message("writeAccessoryKey", withBlob("kDeviceInfoBlob", deviceBlob(0, 0)))));
        EXPECT_EQ(status, "DeviceInfoUploadStatus");
        EXPECT_FALSE(args->getBool("kUploadStatus"));
        EXPECT_FALSE(service.deviceInfoBlob());
        // The account's own state is always told.
        auto [signIn, signInArgs] = only(service.handle(*message("getSignInStatus", Dictionary::make())));
        EXPECT_EQ(signIn, "SignInStatusChanged");
        EXPECT_EQ(signInArgs->getBool("kSignInStatus"), settings.signedIn);
        auto [online, onlineArgs] = only(service.handle(*message("Start")));
        EXPECT_EQ(online, "OnlineStatusChanged");
        EXPECT_EQ(onlineArgs->getBool("kOnlineStatus"), settings.online);
    }
}

TEST_F(DriftpairdService, StateChangesGiveTheEventsPeersHear) {
    Service service(store);
    auto signOut = service.setSignedIn(false);
    EXPECT_STREQ(signOut->getString("kMsgId"), "SignInStatusChanged");
    EXPECT_FALSE(signOut->getDictionary("kMsgArgs")->getBool("kSignInStatus"));
    EXPECT_TRUE(service.handle(*message("getMasterKey", Dictionary::make())).events.empty());
    auto back = service.setSignedIn(true);
    EXPECT_TRUE(back->getDictionary("kMsgArgs")->getBool("kSignInStatus"));
    auto offline = service.setOnline(false);
    EXPECT_STREQ(offline->getString("kMsgId"), "OnlineStatusChanged");
    EXPECT_FALSE(offline->getDictionary("kMsgArgs")->getBool("kOnlineStatus"));
    EXPECT_FALSE(service.online());
}

// What Bluetooth cloud pairing's listener takes, and in which form: the
// accessory client's answers; an account without keys as its own message.
TEST(DriftpairdListenerForm, TheAccessoryAnswersAndNothingElse) {
    const std::vector<uint8_t> blob(kMasterKeyBlobSize, 2);
    auto with = [](const char* key, std::vector<uint8_t> bytes) {
        auto d = Dictionary::make();
        d->setData(key, bytes);
        return d;
    };
    auto flag = [](const char* key, bool value) {
        auto d = Dictionary::make();
        d->setBool(key, value);
        return d;
    };
    const struct {
        const char* what;
        Ref<Dictionary> event;
        const char* expected; // null: not the listener's
    } cases[] = {
        {"keys", Service::event("MasterKeysAvailable", with("kMasterKeyBlob", blob)), "MasterKeysAvailable"},
        {"no keys", Service::event("MasterKeysAvailable", Dictionary::make()), "MasterKeysNotAvailable"},
        {"sign-in", Service::event("SignInStatusChanged", flag("kSignInStatus", true)), "SignInStatusChanged"},
        {"devices", Service::event("DeviceInfoAvailable", with("kDeviceInfoBlob", {0, 0})), "DeviceInfoAvailable"},
        {"upload", Service::event("DeviceInfoUploadStatus", flag("kUploadStatus", false)), "DeviceInfoUploadStatus"},
        {"online", Service::event("OnlineStatusChanged", flag("kOnlineStatus", true)), nullptr},
        {"unknown", Service::event("Whatever", Dictionary::make()), nullptr},
        {"no name", Dictionary::make(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto form = Service::listenerForm(*c.event);
        if (!c.expected) {
            EXPECT_FALSE(form);
            continue;
        }
        ASSERT_TRUE(form);
        EXPECT_EQ(std::string(form->getString("kMsgId")), c.expected);
        auto args = form->getDictionary("kMsgArgs");
        ASSERT_TRUE(args);
        if (std::string(c.what) == "no keys") {
            EXPECT_TRUE(args->contains("kMasterKeyBlob"));
            EXPECT_TRUE(args->getData("kMasterKeyBlob").empty());
        } else if (std::string(c.what) == "keys") {
            EXPECT_EQ(args->getData("kMasterKeyBlob").size(), blob.size());
        } else if (std::string(c.what) == "upload") {
            EXPECT_FALSE(args->getBool("kUploadStatus"));
        }
    }
}

TEST_F(DriftpairdService, PlantedBlobsGoOutUnchecked) {
    Service service(store);
    ASSERT_TRUE(service.plantMasterKeyBlob(std::vector<uint8_t>{1, 2, 3}));
    auto [name, args] = only(service.handle(*message("getMasterKey", Dictionary::make())));
    auto data = args->getData("kMasterKeyBlob");
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(service.plantMasterKeyBlob(std::nullopt));
    EXPECT_FALSE(Service(store).masterKeyBlob());
    // Unknown and nameless messages are ignored.
    auto out = service.handle(*message("fetchEverything"));
    EXPECT_TRUE(out.events.empty());
    EXPECT_TRUE(saidLine(out, "ignored fetchEverything"));
    EXPECT_TRUE(service.handle(*Dictionary::make()).events.empty());
}

TEST_F(DriftpairdService, AnUnreadableStoreIsAnEmptyAccount) {
    std::filesystem::create_directories(store.parent_path());
    FILE* f = std::fopen(store.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("not a property list", f);
    std::fclose(f);
    Service service(store);
    EXPECT_FALSE(service.masterKeyBlob());
    EXPECT_FALSE(service.deviceInfoBlob());
}

// ---- The zone of Bluetooth cloud pairing's public key records --------------------

Ref<Dictionary> upload(const std::string& id) {
    auto record = Dictionary::make();
    record->setString("DeviceName", "Kitchen Pad");
    record->setString("PublicAddress", "0A:0B:0C:0D:0E:0F");
    record->setData("CloudPublicKey", std::vector<uint8_t>(64, 7));
    auto wrapped = Dictionary::make();
    wrapped->set("Arklet_v1", record);
    auto records = Dictionary::make();
    records->set(id, wrapped);
    auto args = Dictionary::make();
    args->set("uploadPeerRelayKeys", records);
    args->setString("uuidHash", id);
    return args;
}

TEST_F(DriftpairdService, TheZoneKeepsEachDevicesRecordForTheAccountsOthers) {
    const auto zone = store.parent_path() / "shared" / "Zone.plist";
    Service phone(store, {}, zone), pad(store.parent_path() / "pad" / "Account.plist", {}, zone);
    auto security = phone.handle(*message("checkSecurityLevel"));
    ASSERT_EQ(security.cloudPairing.size(), 1u);
    EXPECT_EQ(std::string(security.cloudPairing[0]->getString("kMsgId")), "EncryptionSupport");
    EXPECT_TRUE(security.cloudPairing[0]->getDictionary("kMsgArgs")->getBool("kEncryptionSupport"));
    // Nothing in the zone: a check-in sends nothing.
    EXPECT_TRUE(pad.handle(*message("checkIn")).cloudPairing.empty());
    auto uploaded = phone.handle(*message("uploadPeerRelayKeys", upload("phone-id")));
    ASSERT_EQ(uploaded.cloudPairing.size(), 1u);
    EXPECT_EQ(std::string(uploaded.cloudPairing[0]->getDictionary("kMsgArgs")->getString("uuidUploaded")), "phone-id");
    EXPECT_TRUE(saidLine(uploaded, "stored public keys 1"));
    struct stat st{};
    ASSERT_EQ(::stat(zone.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The other device's daemon reads the record from the shared zone.
    auto read = pad.handle(*message("readSecuredAccessoryZone"));
    ASSERT_EQ(read.cloudPairing.size(), 1u);
    auto records = read.cloudPairing[0]->getDictionary("kMsgArgs")->getDictionary("keysReceivedFromArklet");
    ASSERT_TRUE(records);
    auto record = records->getDictionary("phone-id")->getDictionary("Arklet_v1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getData("CloudPublicKey").size(), 64u);
    // No line names key bytes.
    for (const auto& line : uploaded.lines) EXPECT_EQ(line.find("0707"), std::string::npos) << line;
}

TEST_F(DriftpairdService, MalformedOrUnavailableUploadsStoreNothing) {
    const auto zone = store.parent_path() / "Zone.plist";
    Service service(store, {}, zone);
    auto noOwner = upload("id");
    noOwner->remove("uuidHash");
    auto emptyOwner = upload("id");
    emptyOwner->setString("uuidHash", "");
    auto noRecord = upload("id");
    noRecord->getDictionary("uploadPeerRelayKeys")->getDictionary("id")->remove("Arklet_v1");
    for (const auto& args : {noOwner, emptyOwner, noRecord, Dictionary::make()}) {
        auto out = service.handle(*message("uploadPeerRelayKeys", args));
        EXPECT_TRUE(out.cloudPairing.empty());
        EXPECT_TRUE(saidLine(out, "refused uploadPeerRelayKeys malformed"));
    }
    Service offline(store, Settings{true, false}, zone);
    EXPECT_TRUE(saidLine(offline.handle(*message("uploadPeerRelayKeys", upload("id"))), "refused uploadPeerRelayKeys offline"));
    auto check = offline.handle(*message("checkSecurityLevel"));
    ASSERT_EQ(check.cloudPairing.size(), 1u);
    EXPECT_FALSE(check.cloudPairing[0]->getDictionary("kMsgArgs")->getBool("kEncryptionSupport"));
    EXPECT_FALSE(std::filesystem::exists(zone));
}

} // namespace
} // namespace tessel::driftpaird
