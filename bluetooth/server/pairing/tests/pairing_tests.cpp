/*
 * Drives the pairing, security and key-store singletons the way the stack and the device layer do,
 * then checks what listeners hear and what is stored. Keys come in through storeLinkKey, or
 * through linkKeyNotification in the handler table the stack is given, and are read back through
 * getLinkKey, isDevicePaired and the key store itself. Two cases replace the device binding and
 * collect its queued work in a vector, so that they decide when delivery happens. The singletons
 * outlive a case, so cases that store keys use addresses of their own, take their listeners off
 * and delete the keys at the end.
 */
#include "bluetooth/server/pairing/pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/server/core/pairing_hooks.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/le/credstore_keys.h"
#include "bluetooth/server/le/le_device_cache.h"
#include "platform/credstore/credstore.h"
#include "platform/lockvault/lockvault.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

// Counts calls and ignores the arguments, so a case can notify with a null device and still see
// whether the listener was reached.
struct RecordingListener : PairingListener {
    int completed = 0;
    int unpaired = 0;
    void pairingCompleted(Device*, uint32_t) override { ++completed; }
    void deviceUnpaired(Device*, uint32_t) override { ++unpaired; }
};

TEST(PairingManager, ListenersAreNotDuplicatedAndRemovable) {
    RecordingListener listener;
    PairingManager* manager = PairingManager::instance();
    // Adding the same pointer twice must leave one registration: the single notification below
    // counts 1, not 2.
    manager->addListener(&listener);
    manager->addListener(&listener);
    manager->notifyPairingCompleted(nullptr, 0);
    EXPECT_EQ(listener.completed, 1);
    // One removal has to undo both adds. If a second entry had survived, the unpaired count would
    // be 1 after the next line.
    manager->removeListener(&listener);
    manager->notifyDeviceUnpaired(nullptr, 0);
    EXPECT_EQ(listener.unpaired, 0);
}

// The core's managers reach pairing only through the hooks: without them a
// listener hears nothing and the stack gets no security tables; installed,
// the calls are the pairing, security and key-store managers' own.
TEST(CorePairingHooks, TheCoresCallsReachThePairingLayerOnlyOnceInstalled) {
    RecordingListener listener;
    Device* device = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x50, 0x00, 0x21}, true);
    ASSERT_NE(device, nullptr);
    // With only quirk21 set, the facade must report longSupervision but not noRoleSwitch; listed
    // becomes true because the device has an entry at all.
    DeviceDatabaseEntry entry;
    entry.quirk21 = true;
    // The device is shared through the device manager, so entries it already carries are dropped
    // first and the quirks read below come from this one entry.
    device->clearDeviceDatabaseEntries();
    device->addDeviceDatabaseEntry(entry);

    // An empty hook set makes addListener have no effect, which is why the listener is added again
    // after the installation. There are no ASSERTs from here to InstallCorePairingHooks, so a
    // failed check cannot end the case with the hooks still empty for later cases.
    SetCorePairingHooks({});
    CorePairing::addListener(&listener);
    PairingManager::instance()->notifyPairingCompleted(nullptr, 0);
    EXPECT_EQ(listener.completed, 0);
    EXPECT_EQ(CorePairing::stackSecurity().handlers, nullptr);
    EXPECT_EQ(CorePairing::stackSecurity().database, nullptr);
    // With no hook to do the work the call must report failure, a nonzero result, instead of
    // letting the caller believe the extension was consumed.
    EXPECT_NE(CorePairing::consumeSandboxExtension("/tmp/x", "token"), 0);
    EXPECT_FALSE(CorePairing::linkQuirks(device).listed);

    InstallCorePairingHooks();
    CorePairing::addListener(&listener);
    // The notification is sent on the pairing manager directly, so a count of 1 shows that the
    // facade's addListener registered with that same manager.
    PairingManager::instance()->notifyPairingCompleted(nullptr, 0);
    EXPECT_EQ(listener.completed, 1);
    CorePairing::removeListener(&listener);
    // Removal through the facade has to reach the manager too: a second notification leaves the
    // count at 1.
    PairingManager::instance()->notifyPairingCompleted(nullptr, 0);
    EXPECT_EQ(listener.completed, 1);
    SecurityManager* security = SecurityManager::instance();
    // Pointers are compared, not contents: the stack must be given the security manager's own
    // tables.
    EXPECT_EQ(CorePairing::stackSecurity().handlers, security->getExternalSecurityHandlers());
    EXPECT_EQ(CorePairing::stackSecurity().database, security->getSecurityDatabase());
    EXPECT_EQ(CorePairing::wantsConnectable(), security->wantsConnectable());
    const DeviceLinkQuirks quirks = CorePairing::linkQuirks(device);
    EXPECT_TRUE(quirks.listed);
    EXPECT_TRUE(quirks.longSupervision);
    EXPECT_FALSE(quirks.noRoleSwitch);
    // Clearing the entries changes the very next linkQuirks answer, so the quirks must be read
    // from the device on each call and not remembered. It also leaves the shared device without
    // quirks.
    device->clearDeviceDatabaseEntries();
    EXPECT_FALSE(CorePairing::linkQuirks(device).listed);
}

TEST(SecurityManager, SecurityListenersAreNotDuplicatedAndRemovable) {
    struct Recording : SecurityEventListener {
        int paired = 0, unpaired = 0;
        uint32_t value = 0;
        void devicePaired(Device*, uint32_t v) override {
            ++paired;
            // Keeps the last value, so that the 7 passed below can be seen to arrive unchanged and
            // not merely to cause a call.
            value = v;
        }
        void deviceUnpaired(Device*) override { ++unpaired; }
    } listener;
    SecurityManager* manager = SecurityManager::instance();
    manager->addListener(&listener);
    manager->addListener(&listener);
    manager->notifyDevicePaired(nullptr, 7);
    manager->notifyDeviceUnpaired(nullptr);
    EXPECT_EQ(listener.paired, 1);
    EXPECT_EQ(listener.value, 7u);
    EXPECT_EQ(listener.unpaired, 1);
    // The manager was handed a pointer to a local object, so it has to be taken off before the
    // case returns. The notification that follows proves it is gone: the count stays at 1.
    manager->removeListener(&listener);
    manager->notifyDeviceUnpaired(nullptr);
    EXPECT_EQ(listener.unpaired, 1);
}

// Two independent routes make an address count as paired: a stored link key, or membership of the
// extra list. The second address never gets a key, so its answers come from the list alone.
TEST(SecurityManager, PairedByALinkKeyOrTheExtraList) {
    const uint8_t keyed[6] = {0x00, 0x1B, 0xDC, 0x50, 0x00, 0x01};
    const uint8_t extra[6] = {0x00, 0x1B, 0xDC, 0x50, 0x00, 0x02};
    const uint8_t key[16] = {1, 2, 3};
    SecurityManager* manager = SecurityManager::instance();
    // Storing and asking take raw address bytes, but deleting takes a Device, so this must spell
    // the same address as keyed.
    Device* device = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x50, 0x00, 0x01}, true);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(manager->isDevicePaired(keyed));
    // The cast picks the overload: isDevicePaired also takes a Device pointer, so a bare nullptr
    // would be ambiguous. A null address answers false.
    EXPECT_FALSE(manager->isDevicePaired(static_cast<const uint8_t*>(nullptr)));
    ASSERT_EQ(manager->storeLinkKey(keyed, LinkKeyRecord(key, 5), false), 0);
    EXPECT_TRUE(manager->isDevicePaired(keyed));
    LinkKeyRecord stored;
    // Reads past the manager, so a key held only in the manager's memory would not be enough.
    ASSERT_EQ(KeyStore::instance()->readLinkKey(nullptr, keyed, &stored), 0) << "kept in the key store";
    ASSERT_EQ(manager->deleteLinkKey(device), 0);
    EXPECT_FALSE(manager->isDevicePaired(keyed));
    // Deletion has to reach the store as well; kNoUsableKey is the answer for an address without a
    // key.
    EXPECT_EQ(KeyStore::instance()->readLinkKey(nullptr, keyed, &stored), KeyStore::kNoUsableKey);
    manager->setExtraPaired(extra, true);
    EXPECT_TRUE(manager->isDevicePaired(extra));
    // Taking the address off the list ends its paired state at once, and keeps the shared manager
    // free of it for later cases.
    manager->setExtraPaired(extra, false);
    EXPECT_FALSE(manager->isDevicePaired(extra));
}

// The listener lives on the case's frame: it leaves with the case, also
// when an assertion ends the case early, and the binding in place before
// comes back.
struct ListeningWithBinding {
    // Copies the binding in force at construction, so a case must create this object before it
    // calls setDeviceBinding; otherwise its own binding would be the one put back.
    ListeningWithBinding(SecurityManager* m, SecurityEventListener* l)
        : manager(m), previous(m->binding()), listener(l) {
        manager->addListener(listener);
    }
    // Locals are destroyed in reverse order. A case therefore declares its listener before this
    // object, so that the listener still exists when it is taken off here.
    ~ListeningWithBinding() {
        manager->removeListener(listener);
        manager->setDeviceBinding(previous);
    }
    SecurityManager* manager;
    SecurityManager::DeviceBinding previous;
    SecurityEventListener* listener;
};

// A key the stack bonds reaches the device model through the binding: it
// is stored, the device is paired and listed, and the security listeners
// hear of it (from classic pairing: 0) on the binding's queue, not on the
// stack's thread. A key the stack does not bond reaches nobody.
TEST(SecurityManager, StackPairingReachesTheDeviceModelThroughTheBinding) {
    const uint8_t address[6] = {0x00, 0x1B, 0xDC, 0x50, 0x00, 0x03};
    const uint8_t key[16] = {9, 8, 7};
    Device* const device = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x50, 0x00, 0x03}, true);
    // Only this case's device: work another case queued may still reach
    // the manager's listeners while this one runs.
    struct Recording : SecurityEventListener {
        explicit Recording(Device* d) : device(d) {}
        Device* device;
        std::vector<std::pair<Device*, uint32_t>> paired;
        void devicePaired(Device* d, uint32_t v) override {
            if (d == device) paired.emplace_back(d, v);
        }
        void deviceUnpaired(Device*) override {}
    } security{device};
    std::vector<std::function<void()>> posted;
    std::string askedFor;

    SecurityManager* manager = SecurityManager::instance();
    const ListeningWithBinding cleanup(manager, &security);
    const ZB_SECMGR_ESE* entity = manager->getExternalSecurityHandlers();

    // The first entry turns an address into a Device and the second takes queued work. Storing the
    // work instead of running it lets the case look at the state between the stack's report and
    // the delivery. The last two entries are null, and the report and its work must cope with
    // that.
    manager->setDeviceBinding({[&](const uint8_t* a) {
                                   // The length is given explicitly because the address begins
                                   // with a 0x00 byte, where a plain C string would end. The bytes
                                   // are copied, so the later comparison does not depend on the
                                   // caller's buffer.
                                   askedFor.assign(reinterpret_cast<const char*>(a), 6);
                                   return device;
                               },
                               [&](std::function<void()> work) { posted.push_back(std::move(work)); },
                               nullptr, nullptr});
    // The last argument says whether the stack bonds the key. With 0 the handler still answers
    // ZB_OK, but it stores nothing and posts nothing.
    ASSERT_EQ(entity->linkKeyNotification(address, key, 4, 0), ZB_OK);
    EXPECT_TRUE(posted.empty()) << "a key not bonded is not kept";
    EXPECT_FALSE(manager->isDevicePaired(address));
    ASSERT_EQ(entity->linkKeyNotification(address, key, 5, 1), ZB_OK);
    ASSERT_FALSE(posted.empty());
    EXPECT_TRUE(security.paired.empty()) << "listeners are called on the binding's queue, not the stack's thread";
    // Plays the part of the binding's queue. Until this loop runs, the listener has heard nothing
    // although the report was already answered.
    for (auto& work : posted) work();
    EXPECT_EQ(askedFor, std::string(reinterpret_cast<const char*>(address), 6));
    ASSERT_EQ(security.paired.size(), 1u);
    EXPECT_EQ(security.paired[0], std::make_pair(device, 0u));
    std::vector<Device*> list;
    // The key came in through the security manager while the list is asked of the pairing manager,
    // so the two must agree. Other paired devices may be listed as well, hence a search and not a
    // comparison of the whole list.
    PairingManager::instance()->getPairedDevices(list);
    EXPECT_NE(std::find(list.begin(), list.end(), device), list.end());

    // The key is kept in the key store, so it would outlast the case; left there, the device would
    // still count as paired.
    ASSERT_EQ(manager->deleteLinkKey(device), 0);
}

// Work a stack report queued under one binding resolves its device through
// that binding when it runs, even after another binding came (another
// device model, or another user of the manager): the newer one is never
// asked about an address it was not given and none of its devices hears
// of a key that is not its own.
TEST(SecurityManager, QueuedWorkResolvesThroughTheBindingItWasPostedUnder) {
    const uint8_t address[6] = {0x00, 0x1B, 0xDC, 0x50, 0x00, 0x04};
    const uint8_t key[16] = {4, 5, 6};
    Device* const mine = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x50, 0x00, 0x04}, true);
    Device* const theirs = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x50, 0x00, 0x05}, true);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    struct Recording : SecurityEventListener {
        Recording(Device* a, Device* b) : mine(a), theirs(b) {}
        Device* mine;
        Device* theirs;
        std::vector<Device*> paired;
        // Both devices are recorded, so that a key delivered to the wrong one shows up as an extra
        // or different entry instead of being filtered out.
        void devicePaired(Device* d, uint32_t) override {
            if (d == mine || d == theirs) paired.push_back(d);
        }
        void deviceUnpaired(Device*) override {}
    } security{mine, theirs};
    SecurityManager* manager = SecurityManager::instance();
    const ListeningWithBinding cleanup(manager, &security);
    const ZB_SECMGR_ESE* entity = manager->getExternalSecurityHandlers();

    std::vector<std::function<void()>> queued;
    std::vector<Device*> named, namedByTheirs;
    // The first binding resolves whatever address it gets to mine, holds work in queued, and notes
    // in named the devices passed to its fourth entry.
    manager->setDeviceBinding({[&](const uint8_t*) { return mine; },
                               [&](std::function<void()> work) { queued.push_back(std::move(work)); }, nullptr,
                               [&](Device* d) { named.push_back(d); }});
    ASSERT_EQ(entity->linkKeyNotification(address, key, 5, 1), ZB_OK);
    ASSERT_FALSE(queued.empty());

    int theirsAsked = 0;
    // The second binding is a trap: its resolver would name theirs and count the question, and its
    // queue function fails the case outright if anything is posted to it.
    manager->setDeviceBinding({[&](const uint8_t*) {
                                   ++theirsAsked;
                                   return theirs;
                               },
                               [](std::function<void()>) { ADD_FAILURE() << "nothing posted under the second binding"; },
                               nullptr, [&](Device* d) { namedByTheirs.push_back(d); }});
    // The work runs only now, with the second binding current. Looking the binding up at this
    // point instead of carrying it along would raise theirsAsked to 1 and report theirs.
    for (auto& work : queued) work();
    EXPECT_EQ(theirsAsked, 0);
    EXPECT_EQ(security.paired, std::vector<Device*>{mine});
    EXPECT_TRUE(namedByTheirs.empty());
    // The fourth entry is expected to hear of the device only while it has no name. The device
    // model is shared and could already hold one, so the check is conditional.
    if (mine->getName().empty()) EXPECT_EQ(named, std::vector<Device*>{mine});

    ASSERT_EQ(manager->deleteLinkKey(mine), 0);
}

TEST(SecurityManager, TablesSatisfyTheStackRegistration) {
    SecurityManager* manager = SecurityManager::instance();
    const ZB_SECMGR_ESE* handlers = manager->getExternalSecurityHandlers();
    ASSERT_NE(handlers, nullptr);
    // The stack's own registration calls act as the judge, so a table they refuse fails the case
    // without a field-by-field check here.
    EXPECT_EQ(ZB_SECMGR_RegisterESE(handlers), ZB_OK);
    const ZB_SECMGR_SECURITY_DB* db = manager->getSecurityDatabase();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(ZB_SECMGR_RegisterSecurityDB(db), ZB_OK);
    EXPECT_FALSE(manager->wantsConnectable());
}

// The entity answers Link Key Request from the key store ("KelpClient"
// items) and keeps a new key only when bonding.
TEST(SecurityManager, TheEntityKeepsLinkKeysInTheKeyStore) {
    KeyStore* store = KeyStore::instance();
    const uint8_t address[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x09};
    uint8_t key[16];
    // Sixteen different bytes, F0 to FF, so that a swapped or dropped byte shows in the stored
    // text as well as in the reply.
    for (int i = 0; i < 16; ++i) key[i] = uint8_t(0xF0 + i);
    const ZB_SECMGR_ESE* entity = SecurityManager::instance()->getExternalSecurityHandlers();
    ZB_LINK_KEY_RECORD record{};
    EXPECT_FALSE(entity->getLinkKey(address, &record));
    ASSERT_EQ(entity->linkKeyNotification(address, key, 8, 1), ZB_OK);
    char text[64] = {};
    // Passed by address together with the buffer. The text needs 16 * 2 digits and 15 dashes, 47
    // characters, plus the terminator, which fits in 64.
    uint32_t length = sizeof text;
    // The item is found by the address written as uppercase hex with colons, and holds the key as
    // uppercase hex pairs joined by dashes, first byte first.
    ASSERT_EQ(BTCSGetData(kBTCSLinkKey, "00:1B:DC:00:00:09", text, &length), 0);
    EXPECT_STREQ(text, "F0-F1-F2-F3-F4-F5-F6-F7-F8-F9-FA-FB-FC-FD-FE-FF");
    ASSERT_TRUE(entity->getLinkKey(address, &record));
    EXPECT_EQ(std::memcmp(record.linkKey, key, 16), 0);
    EXPECT_EQ(std::memcmp(record.address, address, 6), 0);
    EXPECT_EQ(record.keyType, 8u);

    // The new key differs from the stored one in its first byte (01 instead of F0) and in its type
    // (7 instead of 8), so the replies below tell which of the two is kept.
    key[0] = 0x01;
    EXPECT_EQ(entity->linkKeyNotification(address, key, 7, 0), ZB_OK);
    ASSERT_TRUE(entity->getLinkKey(address, &record));
    EXPECT_EQ(record.keyType, 8u) << "not bondable: the old key stays";
    EXPECT_EQ(entity->linkKeyNotification(address, key, 7, 1), ZB_OK);
    ASSERT_TRUE(entity->getLinkKey(address, &record));
    EXPECT_EQ(record.linkKey[0], 0x01);
    EXPECT_EQ(record.keyType, 7u);
    Device* device = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x00, 0x00, 0x09}, true);
    EXPECT_EQ(SecurityManager::instance()->deleteLinkKey(device), 0);
    EXPECT_FALSE(entity->getLinkKey(address, &record));
    LinkKeyRecord gone;
    EXPECT_EQ(store->readLinkKey(nullptr, address, &gone), KeyStore::kNoUsableKey);
}

// A key an earlier run kept under its own service loads at Link Key Request
// and moves into the key store; a damaged one is not used.
TEST(SecurityManager, LinkKeysOfEarlierRunsMoveIntoTheKeyStore) {
    namespace cs = tessel::credstore;
    const uint8_t address[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
    const std::string account = "00:1B:DC:00:00:0A";
    // The earlier format is 32 hex digits, a colon and the key type. This text must load as bytes
    // 00 to 0F with type 5, which is what linkKey[15] and keyType are checked for.
    ASSERT_EQ(cs::setPassword("com.corvex.bluetooth.linkkey", account, "000102030405060708090a0b0c0d0e0f:5"),
              cs::Status::Ok);
    const ZB_SECMGR_ESE* entity = SecurityManager::instance()->getExternalSecurityHandlers();
    ZB_LINK_KEY_RECORD record{};
    // The request itself triggers the move: no separate migration step is called before it.
    ASSERT_TRUE(entity->getLinkKey(address, &record));
    EXPECT_EQ(record.linkKey[15], 0x0F);
    EXPECT_EQ(record.keyType, 5u);
    EXPECT_FALSE(cs::copyPassword("com.corvex.bluetooth.linkkey", account)) << "moved, not copied";
    LinkKeyRecord stored;
    ASSERT_EQ(KeyStore::instance()->readLinkKey(nullptr, address, &stored), 0);
    EXPECT_EQ(stored.getKeyType(), 5u);
    Device* device = DeviceManager::instance()->getDevice(BdAddr{0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A}, true);
    // Empties the key store for this address, so the second half again starts with nothing but the
    // item under the old service.
    EXPECT_EQ(SecurityManager::instance()->deleteLinkKey(device), 0);

    // Asked whether the device is paired, the key moves in as well.
    ASSERT_EQ(cs::setPassword("com.corvex.bluetooth.linkkey", account, "ffeeddccbbaa99887766554433221100:4"),
              cs::Status::Ok);
    EXPECT_TRUE(SecurityManager::instance()->isDevicePaired(address));
    EXPECT_FALSE(cs::copyPassword("com.corvex.bluetooth.linkkey", account));
    ASSERT_EQ(KeyStore::instance()->readLinkKey(nullptr, address, &stored), 0);
    // The first hex pair, ff, must land in byte 0; read in reverse order it would be 00.
    EXPECT_EQ(stored.getKey()[0], 0xFF);
    EXPECT_EQ(SecurityManager::instance()->deleteLinkKey(device), 0);

    // The part after the colon is a proper type, but the part before it is not 32 hex digits, so
    // the item as a whole is refused.
    ASSERT_EQ(cs::setPassword("com.corvex.bluetooth.linkkey", account, "not a key at all:5"), cs::Status::Ok);
    EXPECT_FALSE(entity->getLinkKey(address, &record));
    // Ok here also shows that the damaged item was left where it was, neither moved nor deleted by
    // the failed request.
    EXPECT_EQ(cs::removePassword("com.corvex.bluetooth.linkkey", account), cs::Status::Ok);
}

} // namespace
} // namespace kelp
