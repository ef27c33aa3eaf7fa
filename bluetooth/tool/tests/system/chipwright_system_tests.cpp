// Chipwright started on demand by wardend for "com.corvex.Chipwright",
// switching the power of a simulated controller as kelpd asks.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/btcontroller/controller.h"
#include "platform/deviceports/deviceports.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace chipwright {
namespace {

namespace hw = tessel::hopwire;
namespace prim = tessel::prim;
using namespace std::chrono_literals;

void describeController(const std::string& id) {
    auto bluetooth = prim::dict({{"name", "bluetooth"}, {"properties", prim::dict({{"simulated-controller", id}})}});
    auto root = prim::dict({{"name", "device-tree"}, {"children", prim::array({bluetooth})}});
    ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"DeviceTree", root}})).ok());
}

class ChipwrightSystemTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::ifstream in(tessel::paths::runDir() / "warden.pid");
        pid_t launcher = 0;
        if (in >> launcher && launcher > 0) {
            ::kill(launcher, SIGTERM);
            tessel::testing::waitFor([&] { return ::kill(launcher, 0) != 0; }, 10s);
        }
    }
    int64_t runBuiltin(const char* script) {
        if (!connection_) {
            connection_ = hw::Connection::createForService("com.corvex.Chipwright",
                                                           tessel::dispatch::Queue::create("test"));
            connection_->setEventHandler([](const hw::Ref<hw::Object>&) {});
            connection_->resume();
        }
        auto args = hw::Dictionary::make();
        args->setString("script", script);
        auto msg = hw::Dictionary::make();
        msg->setString("kMsgId", "RunBuiltinScript");
        msg->set("kMsgArgs", args);
        auto reply = prim::cast<hw::Dictionary>(connection_->sendWithReplySync(msg, 20s));
        EXPECT_TRUE(reply) << "no reply";
        return reply ? reply->getInt64("result") : -100;
    }
    hw::ConnectionPtr connection_;
};

bool endsWith(const std::optional<std::string>& s, const std::string& tail) {
    return s && s->size() >= tail.size() && s->compare(s->size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(ChipwrightSystemTest, BuiltinScriptsSwitchTheControllerPower) {
    describeController("chip1");
    tessel::testing::HelperProcess controller("btcontroller", {"--id", "chip1", "--no-air", "--powered-off"});
    ASSERT_TRUE(controller.waitForLine("btcontroller ready"));

    EXPECT_EQ(runBuiltin("boot"), 0);
    EXPECT_TRUE(endsWith(tessel::btc::controlRequest("chip1", "status"), "power on"));
    EXPECT_EQ(runBuiltin("deepsleep"), 0);
    EXPECT_TRUE(endsWith(tessel::btc::controlRequest("chip1", "status"), "power off"));
    EXPECT_EQ(runBuiltin("init"), 0);
    EXPECT_TRUE(endsWith(tessel::btc::controlRequest("chip1", "status"), "power on"));
    EXPECT_EQ(runBuiltin("Boot"), 1);

    // A controller that is not there fails the script.
    describeController("nochip");
    EXPECT_EQ(runBuiltin("init"), 1);
}

} // namespace
} // namespace chipwright
