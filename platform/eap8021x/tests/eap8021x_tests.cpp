// The supplicant stand-in against a real dynamic store.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/eap8021x/eap8021x.h"
#include "platform/netstate/netstate.h"
#include "platform/runloop/runloop.h"

using namespace tessel;

namespace {

int32_t controlState(const char* name, prim::Ref<prim::Dictionary>* status = nullptr) {
    int32_t state = -1;
    prim::Dictionary* s = nullptr;
    EXPECT_EQ(EAPOLControlCopyStateAndStatus(name, &state, &s), 0);
    auto owned = prim::Ref<prim::Dictionary>::adopt(s);
    if (status) *status = owned;
    return state;
}

TEST(EAP8021X, StartRunsOnceAndStopGoesIdle) {
    auto config = prim::dict({{"EAPClientConfiguration", prim::dict({{"UserName", "u"}})}});
    EXPECT_EQ(controlState("en0"), kEAPOLControlStateIdle);
    ASSERT_EQ(EAPOLControlStart("en0", config.get()), 0);
    prim::Ref<prim::Dictionary> status;
    EXPECT_EQ(controlState("en0", &status), kEAPOLControlStateRunning);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->getInt("SupplicantState"), eap8021x::kConnecting);
    // A second start while one runs is refused; the supplicant keeps running.
    EXPECT_EQ(EAPOLControlStart("en0", config.get()), 16);
    EXPECT_EQ(EAPOLControlStop("en0"), 0);
    EXPECT_EQ(controlState("en0", &status), kEAPOLControlStateIdle);
    EXPECT_FALSE(status);
    EXPECT_EQ(EAPOLControlStart("en0", config.get()), 0);
    EXPECT_EQ(eap8021x::copyEntry("en0")->getInt("StartCount"), 2);
}

TEST(EAP8021X, OnlyPasswordMethodsHaveAShareableForm) {
    struct Case {
        const char* name;
        prim::Ref<prim::Value> types; // "AcceptEAPTypes"; null: none
        bool shareable;
    };
    const Case cases[] = {
        {"PEAP", prim::array({25}), true},
        {"TTLS and EAP-FAST", prim::array({21, 43}), true},
        {"TLS", prim::array({13}), false},
        {"PEAP and SIM", prim::array({25, 18}), false},
        {"empty", prim::array({}), false},
        {"not numbers", prim::array({"25"}), false},
        {"not a list", prim::num(25), false},
        {"none", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = prim::dict({{"UserName", "u"}, {"UserPassword", "p"}, {"TLSSaveTrustExceptions", true}});
        if (c.types) config->set("AcceptEAPTypes", c.types);
        auto shareable = prim::Ref<prim::Dictionary>::adopt(EAPClientConfigurationCopyShareable(config.get()));
        ASSERT_EQ(bool(shareable), c.shareable);
        if (!shareable) continue;
        EXPECT_EQ(shareable->getString("UserName"), "u");
        EXPECT_FALSE(shareable->get("TLSSaveTrustExceptions"));
    }
    EXPECT_FALSE(EAPClientConfigurationCopyShareable(nullptr));
}

TEST(EAP8021X, TrustExceptionBindingsAreKeptPerDomainAndIdentifier) {
    EXPECT_FALSE(EAPTLSCopyTrustExceptionBindings("WirelessSSID", "Campus"));
    auto bindings = prim::array({prim::Data::make("\x01", 1)});
    ASSERT_TRUE(EAPTLSSetTrustExceptionBindings("WirelessSSID", "Campus", bindings.get()));
    auto copy = prim::Ref<prim::Array>::adopt(EAPTLSCopyTrustExceptionBindings("WirelessSSID", "Campus"));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(*bindings));
    EXPECT_FALSE(EAPTLSCopyTrustExceptionBindings("WirelessSSID", "Other"));
    EXPECT_FALSE(EAPTLSCopyTrustExceptionBindings("OtherDomain", "Campus"));
    EXPECT_FALSE(EAPTLSSetTrustExceptionBindings("", "Campus", bindings.get()));
    ASSERT_TRUE(EAPTLSSetTrustExceptionBindings("WirelessSSID", "Campus", nullptr));
    EXPECT_FALSE(EAPTLSCopyTrustExceptionBindings("WirelessSSID", "Campus"));
    // An empty list clears them as none does.
    ASSERT_TRUE(EAPTLSSetTrustExceptionBindings("WirelessSSID", "Campus", bindings.get()));
    ASSERT_TRUE(EAPTLSSetTrustExceptionBindings("WirelessSSID", "Campus", prim::Array::make().get()));
    EXPECT_FALSE(EAPTLSCopyTrustExceptionBindings("WirelessSSID", "Campus"));
}

TEST(EAP8021X, BadArgumentsAreRefused) {
    auto config = prim::Dictionary::make();
    struct Case {
        const char* name;
    } cases[] = {{""}, {"../en0"}, {"a/b"}, {"averyveryverylongname"}, {"sixteen-bytes-ab"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EAPOLControlStart(c.name, config.get()), 22);
        EXPECT_EQ(EAPOLControlStop(c.name), 22);
        EXPECT_TRUE(EAPOLControlKeyCreate(c.name).empty());
    }
    EXPECT_EQ(EAPOLControlStart(nullptr, config.get()), 22);
    EXPECT_EQ(EAPOLControlStart("en0", nullptr), 22);
    int32_t state = 0;
    EXPECT_EQ(EAPOLControlCopyStateAndStatus("en0", nullptr, nullptr), 22);
    EXPECT_EQ(EAPOLControlCopyStateAndStatus(nullptr, &state, nullptr), 22);
}

TEST(EAP8021X, KeyNamesTheInterface) {
    auto key = EAPOLControlKeyCreate("en0");
    EXPECT_EQ(key, "State:/Network/Interface/en0/EAPOL");
    EXPECT_EQ(EAPOLControlKeyCopyInterface(key), "en0");
    for (const char* other : {"State:/Network/Interface/en0/Link", "State:/Network/Interface//EAPOL",
                              "State:/Network/Interface/a/b/EAPOL", "Setup:/Network/Interface/en0/EAPOL", ""})
        EXPECT_TRUE(EAPOLControlKeyCopyInterface(other).empty()) << other;
}

TEST(EAP8021X, UserInputNeedsARunningSessionAndKeepsNoValues) {
    auto input = prim::dict({{"UserPassword", "secret-pw"}});
    EXPECT_EQ(EAPOLControlProvideUserInput("en3", input.get()), 22);
    ASSERT_EQ(EAPOLControlStart("en3", prim::Dictionary::make().get()), 0);
    ASSERT_TRUE(eap8021x::requestUserInput("en3", prim::array({"UserPassword"}).get()));
    prim::Ref<prim::Dictionary> status;
    controlState("en3", &status);
    EXPECT_EQ(status->getInt("ClientStatus"), eap8021x::kClientStatusUserInputRequired);
    EXPECT_EQ(status->getInt("ConfigurationGeneration"), 1);
    ASSERT_EQ(EAPOLControlProvideUserInput("en3", input.get()), 0);
    auto entry = eap8021x::copyEntry("en3");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->description().find("secret-pw"), std::string::npos);
    EXPECT_TRUE(entry->getArray("ProvidedProperties")->contains(*prim::str("UserPassword")));
    controlState("en3", &status);
    EXPECT_EQ(status->getInt("SupplicantState"), eap8021x::kAuthenticating);
    // The next request gets a new generation.
    ASSERT_TRUE(eap8021x::requestUserInput("en3", prim::array({"UserName"}).get()));
    controlState("en3", &status);
    EXPECT_EQ(status->getInt("ConfigurationGeneration"), 2);
    // A new session starts without what the last one was given.
    ASSERT_EQ(EAPOLControlStop("en3"), 0);
    ASSERT_EQ(EAPOLControlStart("en3", prim::Dictionary::make().get()), 0);
    entry = eap8021x::copyEntry("en3");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->getArray("ProvidedProperties"));
}

TEST(EAP8021X, ChangesAreAnnouncedOnTheControlKey) {
    runloop::RunLoop& loop = runloop::RunLoop::current();
    std::atomic<int> notices{0};
    auto watcher = netstate::Session::create("watcher", [&](netstate::Session&, const std::vector<std::string>& keys) {
        for (const auto& k : keys)
            if (EAPOLControlKeyCopyInterface(k) == "en4") ++notices;
    });
    ASSERT_TRUE(watcher->setNotificationKeys({EAPOLControlKeyCreate("en4")}, {}));
    watcher->scheduleWithRunLoop(loop, runloop::kDefaultMode);
    ASSERT_EQ(EAPOLControlStart("en4", prim::Dictionary::make().get()), 0);
    ASSERT_TRUE(loop.runUntil([&] { return notices >= 1; }, std::chrono::seconds(10)));
    ASSERT_TRUE(eap8021x::completeExchange("en4"));
    ASSERT_TRUE(loop.runUntil([&] { return notices >= 2; }, std::chrono::seconds(10)));
    prim::Ref<prim::Dictionary> status;
    EXPECT_EQ(controlState("en4", &status), kEAPOLControlStateRunning);
    EXPECT_EQ(status->getInt("SupplicantState"), eap8021x::kAuthenticated);
    ASSERT_TRUE(eap8021x::failExchange("en4", 20));
    controlState("en4", &status);
    EXPECT_EQ(status->getInt("ClientStatus"), 20);
    watcher->unscheduleFromRunLoop(loop, runloop::kDefaultMode);
}

} // namespace

TEST(EAP8021X, EachChangeIsALineOfTheInterfacesLogWithoutItsSecrets) {
    const auto log = paths::resolve("Library/Logs/CrashReporter/com.corvex.networking.eapol.log.en5");
    std::filesystem::remove(log);
    ASSERT_EQ(EAPOLControlStart("en5", prim::dict({{"UserPassword", "hunter2"}}).get()), 0);
    ASSERT_EQ(EAPOLControlProvideUserInput("en5", prim::dict({{"UserPassword", "hunter3"}}).get()), 0);
    ASSERT_TRUE(eap8021x::completeExchange("en5"));
    ASSERT_EQ(EAPOLControlStop("en5"), 0);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(" en5: ") + 1));
    EXPECT_EQ(lines, (std::vector<std::string>{"en5: ControlState 2 SupplicantState 1 ClientStatus 0",
                                               "en5: ControlState 2 SupplicantState 3 ClientStatus 0",
                                               "en5: ControlState 2 SupplicantState 4 ClientStatus 0",
                                               "en5: ControlState 0"}));
}
