#include "wifi/daemon/tests/service_support.h"

#include <atomic>
#include <filesystem>

#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/manager/wifi_client_record.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;

namespace wsvc {

void writeSelfPolicy(bool entitled) {
    fs::path security = tessel::testing::testRoot() / "System/Library/Security";
    fs::create_directories(security);
    auto entitlements = prim::Dictionary::make();
    if (entitled) entitlements->set(kWiFiManagerAccessEntitlement, true);
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical("/proc/self/exe").string(),
                prim::dict({{"SigningIdentifier", "com.corvex.skeind.service.tests"}, {"Entitlements", entitlements}}));
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    tessel::security::reloadPolicy();
}

void ServiceTest::SetUp() {
    // The shipped skeind description owns the service name; these tests
    // serve it from their own process, so this root's description (which
    // wins) declares no names, and the launcher that serves the name is one
    // started after it was written.
    // wardend reads the launch descriptions when it starts: one an earlier
    // case started on demand (for the dynamic store, say) knows the shipped
    // skeind description, which owns the service name.
    tessel::testing::stopLauncher();
    fs::path daemons = tessel::testing::testRoot() / "System/Library/LaunchDaemons";
    fs::create_directories(daemons);
    ASSERT_TRUE(prim::writePlistFile(daemons / "com.corvex.skeind.plist",
                                     *prim::dict({{"Label", "com.corvex.skeind"}, {"Program", "skeind"}}),
                                     prim::PlistFormat::XML)
                    .ok());
    manager_ = new WiFiManager;
    server_ = WiFiServerCreate(nullptr, kWiFiManagerServiceName, manager_);
    ASSERT_NE(server_, nullptr);
}

void ServiceTest::TearDown() {
    if (server_) {
        WiFiServerUnscheduleFromRunLoop(server_, &tessel::runloop::RunLoop::current(), tessel::runloop::kDefaultMode);
        server_->release();
    }
    manager_->clients.clear();
    manager_->release();
    tessel::testing::stopLauncher();
}

void ServiceTest::publish() {
    WiFiServerScheduleWithRunLoop(server_, &tessel::runloop::RunLoop::current(), tessel::runloop::kDefaultMode);
    ASSERT_NE(WiFiServerGetServicePort(server_), 0u);
}

bool ServiceTest::runClient(const std::function<void()>& body, std::chrono::seconds timeout) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([body, done] {
        body();
        done->store(true);
        tessel::runloop::RunLoop::main().wakeUp();
    });
    bool finished = tessel::runloop::RunLoop::current().runUntil([&] { return done->load(); }, timeout);
    if (finished) t.join();
    else t.detach();
    return finished;
}

bool ServiceTest::serveUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    return tessel::runloop::RunLoop::current().runUntil(condition, timeout);
}

} // namespace wsvc
