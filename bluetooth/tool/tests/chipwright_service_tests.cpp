#include "bluetooth/tool/chipwright_service.h"

#include "bluetooth/tool/chipwright.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace chipwright {
namespace {

namespace hw = tessel::hopwire;

hw::Ref<hw::Dictionary> request(const char* id, const char* key, hw::Ref<hw::Object> value) {
    auto args = hw::Dictionary::make();
    if (value) args->set(key, value);
    auto msg = hw::Dictionary::make();
    msg->setString("kMsgId", id);
    msg->set("kMsgArgs", args);
    return msg;
}

struct Case {
    const char* name;
    const char* id;
    hw::Ref<hw::Object> script;
    int64_t result;
    std::vector<ScriptKind> ran;
};

TEST(ChipwrightServiceTest, RequestsAndTheirResults) {
    const Case cases[] = {
        {"boot", "RunBuiltinScript", hw::String::make("boot"), 0, {ScriptKind::Boot}},
        {"init", "RunBuiltinScript", hw::String::make("init"), 0, {ScriptKind::Init}},
        {"deepsleep", "RunBuiltinScript", hw::String::make("deepsleep"), 0, {ScriptKind::DeepSleep}},
        {"words match exactly", "RunBuiltinScript", hw::String::make("Boot"), 1, {}},
        {"no trailing space", "RunBuiltinScript", hw::String::make("boot "), 1, {}},
        {"missing script", "RunBuiltinScript", nullptr, 1, {}},
        {"not a string", "RunBuiltinScript", hw::Int64::make(1), 1, {}},
        {"empty string", "RunBuiltinScript", hw::String::make(""), 1, {}},
        {"a command line", "RunCommand", hw::String::make("echo a\nfalse\necho b"), 1, {}},
        {"a missing command file", "RunExternalScript", hw::String::make("/nonexistent"), 3, {}},
        {"unknown id", "Frobnicate", hw::String::make("boot"), 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScriptKind> ran;
        auto reply = hw::Dictionary::make();
        handleRequest(*request(c.id, c.id == std::string("RunCommand") ? "command" : "script", c.script), *reply,
                      [&](ScriptKind k) {
                          ran.push_back(k);
                          return 0;
                      });
        EXPECT_EQ(reply->getInt64("result"), c.result);
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(reply->contains("firmware"), c.id == std::string("RunBuiltinScript"));
    }
}

TEST(ChipwrightServiceTest, AFailingScriptPassesItsResultOn) {
    auto reply = hw::Dictionary::make();
    handleRequest(*request("RunBuiltinScript", "script", hw::String::make("init")), *reply,
                  [](ScriptKind) { return 13; });
    EXPECT_EQ(reply->getInt64("result"), 13);
    EXPECT_EQ(reply->getInt64("manufacturer"), -1);
}

// A PCIe platform whose chip power cycle answers `cycle` and counts its calls.
ServicePlatform pcie(int cycle, int* cycles) {
    return {[] { return kTransportPcie; }, [cycle, cycles] {
                ++*cycles;
                return cycle;
            }};
}

TEST(ChipwrightServiceTest, APcieBootIsTriedTwiceThenTheNextScriptPowerCyclesTheChip) {
    chip_power_cycle_pending = false;
    int cycles = 0;
    std::vector<ScriptKind> ran;
    auto failing = [&](ScriptKind k) {
        ran.push_back(k);
        return ran.size() == 1 ? 7 : 9;
    };
    auto reply = hw::Dictionary::make();
    const auto start = std::chrono::steady_clock::now();
    handleRequest(*request("RunBuiltinScript", "script", hw::String::make("boot")), *reply, failing, pcie(0, &cycles));
    // The second attempt's result, after a pause behind each attempt.
    EXPECT_EQ(reply->getInt64("result"), 9);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(ran, (std::vector<ScriptKind>{ScriptKind::Boot, ScriptKind::Boot}));
    EXPECT_TRUE(chip_power_cycle_pending);
    EXPECT_EQ(cycles, 0);

    // A power cycle that fails answers -1 without running the script and
    // stays pending.
    ran.clear();
    handleRequest(*request("RunBuiltinScript", "script", hw::String::make("init")), *reply,
                  [&](ScriptKind k) {
                      ran.push_back(k);
                      return 0;
                  },
                  pcie(-1, &cycles));
    EXPECT_EQ(reply->getInt64("result"), -1);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(cycles, 1);
    EXPECT_TRUE(chip_power_cycle_pending);

    // One that succeeds clears it; a boot that passes at once is tried once.
    handleRequest(*request("RunBuiltinScript", "script", hw::String::make("boot")), *reply,
                  [&](ScriptKind k) {
                      ran.push_back(k);
                      return 0;
                  },
                  pcie(0, &cycles));
    EXPECT_EQ(reply->getInt64("result"), 0);
    EXPECT_EQ(ran, std::vector<ScriptKind>{ScriptKind::Boot});
    EXPECT_EQ(cycles, 2);
    EXPECT_FALSE(chip_power_cycle_pending);
}

TEST(ChipwrightServiceTest, OnlyAPcieBootIsRetriedAndLeavesAPowerCyclePending) {
    struct Case {
        const char* name;
        uint16_t transport;
        const char* script;
        size_t attempts;
        bool pending;
    } cases[] = {
        {"PCIe init", kTransportPcie, "init", 1, false},
        {"PCIe deepsleep", kTransportPcie, "deepsleep", 1, false},
        {"UART boot", 8, "boot", 1, false},
        {"kernel HCI boot", kTransportKernelHci, "boot", 1, false},
        {"PCIe boot", kTransportPcie, "boot", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip_power_cycle_pending = false;
        size_t attempts = 0;
        int cycles = 0;
        ServicePlatform platform{[&] { return c.transport; }, [&] { return ++cycles, 0; }};
        auto reply = hw::Dictionary::make();
        handleRequest(*request("RunBuiltinScript", "script", hw::String::make(c.script)), *reply,
                      [&](ScriptKind) { return ++attempts, 1; }, platform);
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(chip_power_cycle_pending, c.pending);
        EXPECT_EQ(cycles, 0);
    }
    chip_power_cycle_pending = false;
}

TEST(ChipwrightServiceTest, DeepSleepThatTakesTooLongEndsTheProcess) {
    // The watchdog fires on a global queue: a forked child has none of the
    // queue threads earlier cases started, so the child is a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto reply = hw::Dictionary::make();
            handleRequest(*request("RunBuiltinScript", "script", hw::String::make("deepsleep")), *reply,
                          [](ScriptKind) {
                              std::this_thread::sleep_for(std::chrono::seconds(5));
                              return 0;
                          });
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
} // namespace chipwright

namespace chipwright {
namespace {

TEST(ChipwrightServiceTest, RunCommandCollectsOutputUntilALineFails) {
    struct Case {
        const char* name;
        const char* command;
        int64_t result;
        const char* output; // null: no "output" in the reply
    } cases[] = {
        {"stops at the failing line", "echo a\nfalse\necho b", 1, "a \n"},
        {"every line's text", "echo a b\n\necho c", 0, "a b \nc \n"},
        {"no line at all", "\n\n", 1, nullptr},
        {"quit leaves the service running", "quit", 0, nullptr},
    };
    chipwright_service_flag = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = hw::Dictionary::make();
        handleRequest(*request("RunCommand", "command", hw::String::make(c.command)), *reply,
                      [](ScriptKind) { return 0; });
        EXPECT_EQ(reply->getInt64("result"), c.result);
        if (c.output) EXPECT_STREQ(reply->getString("output"), c.output);
        else EXPECT_FALSE(reply->contains("output"));
    }
    chipwright_service_flag = false;
}

} // namespace
} // namespace chipwright
