#include "bluetooth/server/pairing/pairing.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

struct RecordingListener : PairingListener {
    int completed = 0;
    int unpaired = 0;
    void pairingCompleted(Device*, uint32_t) override { ++completed; }
    void deviceUnpaired(Device*, uint32_t) override { ++unpaired; }
};

TEST(PairingManager, ListenersAreNotDuplicatedAndRemovable) {
    RecordingListener listener;
    PairingManager* manager = PairingManager::instance();
    manager->addListener(&listener);
    manager->addListener(&listener);
    manager->notifyPairingCompleted(nullptr, 0);
    EXPECT_EQ(listener.completed, 1);
    manager->removeListener(&listener);
    manager->notifyDeviceUnpaired(nullptr, 0);
    EXPECT_EQ(listener.unpaired, 0);
}

TEST(SecurityManager, TablesSatisfyTheStackRegistration) {
    SecurityManager* manager = SecurityManager::instance();
    const ZB_SECMGR_ESE_HANDLERS* handlers = manager->getExternalSecurityHandlers();
    ASSERT_NE(handlers, nullptr);
    for (int i = 0; i < 15; ++i) EXPECT_NE(handlers->handlers[i], nullptr) << i;
    const ZB_SECMGR_SECURITY_DB* db = manager->getSecurityDatabase();
    ASSERT_NE(db, nullptr);
    EXPECT_NE(db->deviceQuery, nullptr);
    EXPECT_NE(db->serviceQuery, nullptr);
    EXPECT_FALSE(manager->wantsConnectable());
}

TEST(KeyStore, SandboxGrantsAreKeyedByToken) {
    KeyStore* store = KeyStore::instance();
    EXPECT_FALSE(store->consumeSandboxExtension("/tmp/x", ""));
    EXPECT_TRUE(store->consumeSandboxExtension("/tmp/x", "t1"));
    EXPECT_FALSE(store->consumeSandboxExtension("/tmp/y", "t1"));
    EXPECT_TRUE(store->releaseSandboxExtension("t1"));
    EXPECT_FALSE(store->releaseSandboxExtension("t1"));
}

} // namespace
} // namespace kelp
