// The VIP manager: records kept across a restart, every change announced,
// damaged records refused, and changes of another process taken in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/em_vip_manager.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::mail {
namespace {

using namespace std::chrono_literals;

// Runs EMVIPManager against real files and checks the records it returns, the changes it announces
// and what it leaves on disk. The fixture clears the stored state before a test, and destroying a
// manager and opening another stands for a restart. Announcements turns a notification into one
// line of identifiers, which a test takes and compares. For changes from outside, runHelper runs a
// second process to its end and returns the word it printed; the test then turns the main run loop
// until the change shows.
std::string runHelper(std::vector<std::string> args) {
    testing::HelperProcess h("vip_manager_test_helper", std::move(args));
    auto line = h.readLine();
    // Once the helper has exited its save or removal is complete, so a test that then waits is
    // waiting just for the news to arrive here.
    h.wait();
    return line;
}

// The names in each announcement, as "+id" (updated) and "-id" (removed).
class Announcements {
public:
    // The handler holds a bare pointer to this object, so the destructor has to remove it before
    // the list and mutex go.
    explicit Announcements(const EMVIPManager* manager) {
        token_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            EMVIPsDidChangeNotification, manager, nullptr, [this](const gnd::GndNotification& n) {
                std::string line;
                // Updated records come before removed ones whatever the notification's own order,
                // and an identifier is followed by a space, so saving "ann" gives "+ann " with the
                // space. Entries that do not read as a VIP are left out.
                for (const char* key : {EMVIPsUpdatedKey, EMVIPsRemovedKey})
                    if (auto list = n.userInfo ? n.userInfo->getArray(key) : nullptr)
                        for (const auto& v : *list)
                            if (auto vip = EMVIP::fromDictionary(v.get()))
                                line += std::string(key == EMVIPsUpdatedKey ? "+" : "-") + vip->identifier() + " ";
                // The line is built before the lock is taken, so the mutex covers just the append.
                std::lock_guard lock(mu_);
                lines_.push_back(line);
            });
    }
    ~Announcements() { gnd::GndNotificationCenter::defaultCenter().removeObserver(token_); }
    std::vector<std::string> take() {
        std::lock_guard lock(mu_);
        return std::exchange(lines_, {});
    }
    // Lets a wait ask whether something was heard without taking it from the later comparison.
    size_t size() {
        std::lock_guard lock(mu_);
        return lines_.size();
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
    gnd::GndObserverToken token_ = 0;
};

// Run in one process the tests share a root: each starts without VIPs.
class VIPManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The error code is there to be ignored: the files are usually absent, and the throwing
        // form of remove could end the test on another failure.
        std::error_code ec;
        // SQLite keeps its write-ahead log and shared memory beside the database under these
        // suffixes, so they go together with it.
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(EMVIPManager::databasePath().string() + suffix, ec);
        // A manager takes this file in when it opens, so one left behind would put its records
        // into the next test.
        std::filesystem::remove(EMVIPManager::plistURL(), ec);
        std::filesystem::remove(paths::resolve("Library/SyncedPreferences/com.corvex.mail.vips.plist"), ec);
    }
};

TEST_F(VIPManagerTest, RecordsSurviveARestartAndEveryChangeIsAnnounced) {
    auto manager = EMVIPManager::initWithSyncEnabled(false);
    ASSERT_TRUE(manager);
    Announcements heard(manager.get());
    // Both records go in one call, and the test expects one announcement naming both, not one for
    // each.
    ASSERT_TRUE(manager->saveVIPs({EMVIP::initWithIdentifierNameEmailAddresses("ann", "Ann", {"ann@x.org", "a@y.org"}),
                                   EMVIP::initWithIdentifierNameEmailAddresses("", "Bo", {"bo@x.org"})}));
    auto all = manager->allVIPs();
    ASSERT_EQ(all.size(), 2u);
    // An unsaved record is given an identifier of its own.
    std::string bo;
    // The new identifier can't be known beforehand, so it is looked up by name and then used to
    // build the expected lines.
    for (const auto& v : all)
        if (v->name() == "Bo") bo = v->identifier();
    EXPECT_FALSE(bo.empty());
    EXPECT_EQ(manager->allVIPEmailAddresses(), (std::set<std::string>{"a@y.org", "ann@x.org", "bo@x.org"}));
    EXPECT_EQ(heard.take(), std::vector<std::string>{"+ann +" + bo + " "});
    // Replacing by identifier.
    ASSERT_TRUE(manager->saveVIPs({EMVIP::initWithIdentifierNameEmailAddresses("ann", "Ann B", {"ann@x.org"})}));
    EXPECT_EQ(manager->vipWithIdentifier("ann")->name(), "Ann B");
    // An identifier the store doesn't hold is no failure, and the announcement names just the
    // record that was really removed.
    ASSERT_TRUE(manager->removeVIPsWithIdentifiers({bo, "nobody"}));
    EXPECT_EQ(heard.take(), (std::vector<std::string>{"+ann ", "-" + bo + " "}));
    EXPECT_FALSE(manager->vipWithIdentifier(bo));

    struct stat st {};
    ASSERT_EQ(::stat(EMVIPManager::databasePath().c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The first manager must be gone before the second opens, so that what is read back can come
    // just from disk. Ann then has one address, which shows that the second save replaced the two
    // she had.
    manager.reset();
    auto again = EMVIPManager::initWithSyncEnabled(false);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->allVIPs().size(), 1u);
    EXPECT_EQ(again->vipWithIdentifier("ann")->emailAddresses(), std::set<std::string>{"ann@x.org"});
}

TEST_F(VIPManagerTest, DamagedRecordsAreRefused) {
    // One character over the limit. The address loop likewise runs through the limit itself,
    // giving one address too many.
    const std::string longText(kEMVIPMaxTextLength + 1, 'x');
    auto manyAddresses = prim::Array::make();
    for (size_t i = 0; i <= kEMVIPMaxAddresses; ++i) manyAddresses->append("a" + std::to_string(i) + "@x.org");
    struct Case {
        const char* what;
        // Held as a plain value, not a dictionary, so that a row can hand over an array where a
        // record belongs.
        prim::Ref<prim::Value> value;
        bool accepted;
    };
    const Case cases[] = {
        {"good", prim::dict({{"identifier", "v"}, {"name", "N"}, {"emailAddresses", prim::array({"a@x.org"})}}), true},
        {"not a dictionary", prim::array({"v"}), false},
        {"no identifier", prim::dict({{"name", "N"}, {"emailAddresses", prim::array({})}}), false},
        {"empty identifier", prim::dict({{"identifier", ""}, {"name", "N"}, {"emailAddresses", prim::array({})}}), false},
        {"long identifier", prim::dict({{"identifier", longText}, {"name", "N"}, {"emailAddresses", prim::array({})}}), false},
        {"number address", prim::dict({{"identifier", "v"}, {"name", "N"}, {"emailAddresses", prim::array({3})}}), false},
        {"empty address", prim::dict({{"identifier", "v"}, {"name", "N"}, {"emailAddresses", prim::array({""})}}), false},
        {"too many", prim::dict({{"identifier", "v"}, {"name", "N"}, {"emailAddresses", manyAddresses}}), false},
        {"name of another type", prim::dict({{"identifier", "v"}, {"name", 5}, {"emailAddresses", prim::array({})}}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(EMVIP::fromDictionary(c.value.get()) != nullptr, c.accepted) << c.what;

    auto manager = EMVIPManager::initWithSyncEnabled(false);
    const size_t before = manager->allVIPs().size(); // the tests share a root
    // A record can be built with an identifier that is too long; it is the save that must refuse
    // it, leaving the store as it was.
    EXPECT_FALSE(manager->saveVIPs({EMVIP::initWithIdentifierNameEmailAddresses(longText, "N", {})}));
    EXPECT_EQ(manager->allVIPs().size(), before);
    EXPECT_FALSE(manager->vipWithIdentifier(longText));
}

TEST_F(VIPManagerTest, AnotherProcessesChangesArriveAsExternalChanges) {
    // The waits below turn the main run loop, so this thread has to be the main one.
    runloop::RunLoop::setMainThread();
    auto manager = EMVIPManager::initWithSyncEnabled(true);
    ASSERT_TRUE(manager);
    Announcements heard(manager.get());
    ASSERT_EQ(runHelper({"save", "remote", "Remy", "remy@x.org"}), "done");
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return manager->vipWithIdentifier("remote") != nullptr; }, 10s));
    EXPECT_EQ(manager->vipWithIdentifier("remote")->emailAddresses(), std::set<std::string>{"remy@x.org"});
    // Waited for apart from the record, because the store may show the change before its
    // announcement has been heard.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return heard.size() >= 1; }, 10s));
    // Taking the line also empties the list; otherwise the wait after the removal would be
    // satisfied at once by this old announcement.
    EXPECT_EQ(heard.take(), std::vector<std::string>{"+remote "});

    ASSERT_EQ(runHelper({"remove", "remote"}), "done");
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !manager->vipWithIdentifier("remote"); }, 10s));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return heard.size() >= 1; }, 10s));
    EXPECT_EQ(heard.take(), std::vector<std::string>{"-remote "});

    // Our own saves reach the other side's store.
    ASSERT_TRUE(manager->saveVIPs({EMVIP::initWithIdentifierNameEmailAddresses("local", "Lo", {"lo@x.org"})}));
    // Opened while the first manager is still alive, so the record must already be in the shared
    // store and not written just on closing.
    auto fresh = EMVIPManager::initWithSyncEnabled(true);
    EXPECT_TRUE(fresh->vipWithIdentifier("local"));
}

TEST_F(VIPManagerTest, TheVIPFileIsTakenInOnceAndRemoved) {
    const auto file = EMVIPManager::plistURL();
    // Two good records and two bad ones: a missing address list reads as no addresses, while a
    // value that is no dictionary or an empty identifier costs just that entry, not the rest of
    // the file.
    auto records = prim::dict({
        {"file-ann", prim::dict({{EMVIPFileNameKey, "Ann File"}, {EMVIPFileEmailAddressesKey, prim::array({"ann@file.example"})}})},
        {"file-bo", prim::dict({{EMVIPFileNameKey, "Bo File"}})},
        {"file-broken", "not a record"},
        {"", prim::dict({{EMVIPFileNameKey, "No identifier"}})},
    });
    // Written before a manager exists, since the file is taken in during opening.
    ASSERT_TRUE(prim::writePlistFile(file, *records, prim::PlistFormat::XML));
    {
        // The block ends this manager before the next one opens on the same store.
        auto manager = EMVIPManager::initWithSyncEnabled(false);
        ASSERT_TRUE(manager);
        auto ann = manager->vipWithIdentifier("file-ann");
        ASSERT_TRUE(ann);
        EXPECT_EQ(ann->name(), "Ann File");
        EXPECT_EQ(ann->emailAddresses(), std::set<std::string>{"ann@file.example"});
        ASSERT_TRUE(manager->vipWithIdentifier("file-bo"));
        EXPECT_TRUE(manager->vipWithIdentifier("file-bo")->emailAddresses().empty());
        EXPECT_FALSE(manager->vipWithIdentifier("file-broken"));
        EXPECT_FALSE(std::filesystem::exists(file));
        // The user takes one off: a later start must not bring it back.
        ASSERT_TRUE(manager->removeVIPsWithIdentifiers({"file-bo"}));
    }
    EXPECT_FALSE(EMVIPManager::initWithSyncEnabled(false)->vipWithIdentifier("file-bo"));

    // A record the store holds already is not replaced; an unreadable file stays.
    ASSERT_TRUE(prim::writePlistFile(file, *prim::dict({{"file-ann", prim::dict({{EMVIPFileNameKey, "Other"}})}}), prim::PlistFormat::XML));
    // The stored name wins over "Other", yet the file is still removed, as it has been dealt with.
    EXPECT_EQ(EMVIPManager::initWithSyncEnabled(false)->vipWithIdentifier("file-ann")->name(), "Ann File");
    EXPECT_FALSE(std::filesystem::exists(file));
    { std::ofstream(file) << "<plist><dict>"; }
    // The file breaks off inside a dictionary. The manager must open all the same and leave it in
    // place, so its contents aren't lost.
    EXPECT_TRUE(EMVIPManager::initWithSyncEnabled(false));
    EXPECT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);
    auto manager = EMVIPManager::initWithSyncEnabled(false);
    ASSERT_TRUE(manager->removeVIPsWithIdentifiers({"file-ann"}));
}

} // namespace
} // namespace tessel::mail
