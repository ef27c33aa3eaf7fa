// The VIP manager: records kept across a restart, every change announced,
// damaged records refused, and changes of another process taken in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/em_vip_manager.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::mail {
namespace {

using namespace std::chrono_literals;

std::string runHelper(std::vector<std::string> args) {
    testing::HelperProcess h("vip_manager_test_helper", std::move(args));
    auto line = h.readLine();
    h.wait();
    return line;
}

// The names in each announcement, as "+id" (updated) and "-id" (removed).
class Announcements {
public:
    explicit Announcements(const EMVIPManager* manager) {
        token_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
            EMVIPsDidChangeNotification, manager, nullptr, [this](const gnd::GndNotification& n) {
                std::string line;
                for (const char* key : {EMVIPsUpdatedKey, EMVIPsRemovedKey})
                    if (auto list = n.userInfo ? n.userInfo->getArray(key) : nullptr)
                        for (const auto& v : *list)
                            if (auto vip = EMVIP::fromDictionary(v.get()))
                                line += std::string(key == EMVIPsUpdatedKey ? "+" : "-") + vip->identifier() + " ";
                std::lock_guard lock(mu_);
                lines_.push_back(line);
            });
    }
    ~Announcements() { gnd::GndNotificationCenter::defaultCenter().removeObserver(token_); }
    std::vector<std::string> take() {
        std::lock_guard lock(mu_);
        return std::exchange(lines_, {});
    }
    size_t size() {
        std::lock_guard lock(mu_);
        return lines_.size();
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
    gnd::GndObserverToken token_ = 0;
};

TEST(VIPManagerTest, RecordsSurviveARestartAndEveryChangeIsAnnounced) {
    auto manager = EMVIPManager::initWithSyncEnabled(false);
    ASSERT_TRUE(manager);
    Announcements heard(manager.get());
    ASSERT_TRUE(manager->saveVIPs({EMVIP::initWithIdentifierNameEmailAddresses("ann", "Ann", {"ann@x.org", "a@y.org"}),
                                   EMVIP::initWithIdentifierNameEmailAddresses("", "Bo", {"bo@x.org"})}));
    auto all = manager->allVIPs();
    ASSERT_EQ(all.size(), 2u);
    // An unsaved record is given an identifier of its own.
    std::string bo;
    for (const auto& v : all)
        if (v->name() == "Bo") bo = v->identifier();
    EXPECT_FALSE(bo.empty());
    EXPECT_EQ(manager->allVIPEmailAddresses(), (std::set<std::string>{"a@y.org", "ann@x.org", "bo@x.org"}));
    EXPECT_EQ(heard.take(), std::vector<std::string>{"+ann +" + bo + " "});
    // Replacing by identifier.
    ASSERT_TRUE(manager->saveVIPs({EMVIP::initWithIdentifierNameEmailAddresses("ann", "Ann B", {"ann@x.org"})}));
    EXPECT_EQ(manager->vipWithIdentifier("ann")->name(), "Ann B");
    ASSERT_TRUE(manager->removeVIPsWithIdentifiers({bo, "nobody"}));
    EXPECT_EQ(heard.take(), (std::vector<std::string>{"+ann ", "-" + bo + " "}));
    EXPECT_FALSE(manager->vipWithIdentifier(bo));

    struct stat st {};
    ASSERT_EQ(::stat(EMVIPManager::databasePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    manager.reset();
    auto again = EMVIPManager::initWithSyncEnabled(false);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->allVIPs().size(), 1u);
    EXPECT_EQ(again->vipWithIdentifier("ann")->emailAddresses(), std::set<std::string>{"ann@x.org"});
}

TEST(VIPManagerTest, DamagedRecordsAreRefused) {
    const std::string longText(kEMVIPMaxTextLength + 1, 'x');
    auto manyAddresses = prim::Array::make();
    for (size_t i = 0; i <= kEMVIPMaxAddresses; ++i) manyAddresses->append("a" + std::to_string(i) + "@x.org");
    struct Case {
        const char* what;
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
    EXPECT_FALSE(manager->saveVIPs({EMVIP::initWithIdentifierNameEmailAddresses(longText, "N", {})}));
    EXPECT_TRUE(manager->allVIPs().empty());
}

TEST(VIPManagerTest, AnotherProcessesChangesArriveAsExternalChanges) {
    runloop::RunLoop::setMainThread();
    auto manager = EMVIPManager::initWithSyncEnabled(true);
    ASSERT_TRUE(manager);
    Announcements heard(manager.get());
    ASSERT_EQ(runHelper({"save", "remote", "Remy", "remy@x.org"}), "done");
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return manager->vipWithIdentifier("remote") != nullptr; }, 10s));
    EXPECT_EQ(manager->vipWithIdentifier("remote")->emailAddresses(), std::set<std::string>{"remy@x.org"});
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return heard.size() >= 1; }, 10s));
    EXPECT_EQ(heard.take(), std::vector<std::string>{"+remote "});

    ASSERT_EQ(runHelper({"remove", "remote"}), "done");
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !manager->vipWithIdentifier("remote"); }, 10s));
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return heard.size() >= 1; }, 10s));
    EXPECT_EQ(heard.take(), std::vector<std::string>{"-remote "});

    // Our own saves reach the other side's store.
    ASSERT_TRUE(manager->saveVIPs({EMVIP::initWithIdentifierNameEmailAddresses("local", "Lo", {"lo@x.org"})}));
    auto fresh = EMVIPManager::initWithSyncEnabled(true);
    EXPECT_TRUE(fresh->vipWithIdentifier("local"));
}

} // namespace
} // namespace tessel::mail
