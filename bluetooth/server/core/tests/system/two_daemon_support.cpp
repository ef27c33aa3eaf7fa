#include "bluetooth/server/core/tests/system/two_daemon_support.h"

#include <cstdio>
#include <chrono>
#include <cstdlib>

#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace kelp::testing {

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using tessel::testing::readFile;

std::string TwoDaemonSystemTest::Side::addressText() const {
    std::string text;
    char byte[4];
    for (uint8_t b : address) {
        std::snprintf(byte, sizeof byte, "%02X", b);
        text += (text.empty() ? "" : ":") + std::string(byte);
    }
    return text;
}

std::string TwoDaemonSystemTest::Side::log() const { return readFile(root / "var/log/kelpd.log"); }

fs::path TwoDaemonSystemTest::Side::trace() const { return root / "Library/Logs/Bluetooth/kelpd-hci-latest.tscb"; }

void TwoDaemonSystemTest::Side::unlock() const {
    // A program of the side's root: this process's notification client
    // stays with the hub of the first root it reached, so an unlock posted
    // from here would not reach a later case's daemon.
    Enter in(*this);
    const auto unlocked = tessel::testing::HelperProcess::run("lockvaultctl", {"unlock"}, std::chrono::seconds(30));
    EXPECT_EQ(unlocked.status, 0) << unlocked.output;
}

TwoDaemonSystemTest::Side::Enter::Enter(const Side& side) : previous_(tessel::paths::root()) {
    tessel::paths::setRootForTesting(side.root);
    ::setenv("TESSEL_ROOT", side.root.c_str(), 1);
}

TwoDaemonSystemTest::Side::Enter::~Enter() {
    tessel::paths::setRootForTesting(previous_);
    ::setenv("TESSEL_ROOT", previous_.c_str(), 1);
}

void TwoDaemonSystemTest::SetUp() {
    // Roots and air of this case alone: a later case of the process must
    // not find the keys, logs and traces an earlier one left.
    static unsigned cases = 0;
    const fs::path base = tessel::testing::testRoot() / ("two-daemon." + std::to_string(++cases));
    air_ = base / "air";
    ::setenv("BT_HCI_TRANSPORT", "H4:POSIX", 1);
    for (Side* side : {&a_, &b_}) {
        side->root = base / ("root-" + side->name);
        fs::create_directories(side->root / "System/Library/Security");
        fs::create_directories(side->root / "Library/Preferences");
        Side::Enter in(*side);
        // A product whose controller object is the simulated chipset's, so
        // the daemon sends its vendor commands (the resolving list's IRKs).
        ASSERT_NO_FATAL_FAILURE(writeSimulatedDescription(true, "Phone9,1", 0, side->address));
        // kelp-leclient is an internal client; the HCI trace is on.
        auto policy = prim::Dictionary::make();
        policy->set(fs::canonical(tessel::paths::program("kelp-leclient")).string(),
                    prim::dict({{"SigningIdentifier", "com.corvex.kelp-leclient"},
                                {"Entitlements", prim::dict({{"com.corvex.bluetooth.internal", true}})}}));
        ASSERT_TRUE(prim::writePlistFile(side->root / "System/Library/Security/entitlements.plist", *policy,
                                         prim::PlistFormat::XML)
                        .ok());
        ASSERT_NO_FATAL_FAILURE(writeDebugSettings(*side));
        ASSERT_NO_FATAL_FAILURE(startController(*side));
    }
}

void TwoDaemonSystemTest::writeDebugSettings(const Side& side) {
    auto debug = prim::dict({{"HCITraces", prim::dict({{"StackDebugEnabled", prim::num(1)}})}});
    for (const DebugSetting& setting : debugSettings(side)) {
        auto section = debug->getDict(setting.section);
        if (!section) {
            section = prim::Dictionary::make();
            debug->set(setting.section, section);
        }
        section->set(setting.key, prim::num(setting.value));
    }
    ASSERT_TRUE(prim::writePlistFile(side.root / "Library/Preferences/com.corvex.KelpClient.debug.plist", *debug,
                                     prim::PlistFormat::XML)
                    .ok());
}

void TwoDaemonSystemTest::expectTracesDecode() {
    for (const auto* side : {&a_, &b_}) {
        SCOPED_TRACE(side->name);
        EXPECT_EQ(tshark(side->trace(), "-Y _ws.malformed -T fields -e frame.number"), "")
            << tshark(side->trace(), "-Y _ws.malformed");
    }
}

void TwoDaemonSystemTest::startController(Side& side) {
    Side::Enter in(side);
    side.controller.emplace("btcontroller",
                            simulatedChipArgs(true, {"--air-dir", air_.string(), "--address", side.addressText()}));
    ASSERT_TRUE(side.controller->waitForLine("btcontroller ready"));
}

void TwoDaemonSystemTest::stopDaemon(Side& side) {
    Side::Enter in(side);
    EXPECT_TRUE(tessel::testing::stopLauncher());
    side.controller.reset();
}

void TwoDaemonSystemTest::TearDown() {
    for (Side* side : {&a_, &b_}) stopDaemon(*side);
    ::unsetenv("BT_HCI_TRANSPORT");
}

std::unique_ptr<leclient::CommandedProgram> TwoDaemonSystemTest::checkedInClient(Side& side, const std::string& name) {
    Side::Enter in(side);
    auto client = std::make_unique<leclient::CommandedProgram>(tessel::paths::program("kelp-leclient"), name,
                                                               std::vector<std::string>{"--name", name, "--timeout", "60"});
    EXPECT_TRUE(client->valid());
    client->command("check-in");
    EXPECT_EQ(client->lineStartingWith("event 4"), "event 4 {kSHMsgArgState: 5}") << side.log();
    return client;
}

} // namespace kelp::testing

namespace kelp::testing {

std::string TwoDaemonSystemTest::discoverA(leclient::CommandedProgram& advertiser, leclient::CommandedProgram& scanner) {
    advertiser.command("send 17 {kSHAdvDataServiceUUIDs: [<FE3C>], kSHAdvDataLocalName: \"Tessel A\"}");
    EXPECT_EQ(advertiser.lineStartingWith("event 28"), "event 28 {kSHMsgArgResult: 0}") << a_.log();
    scanner.command("send 46 {kSHMsgArgUUIDs: [<FE3C>], kSHMsgArgOptions: {}}");
    const std::string discovered = scanner.lineStartingWith("event 51");
    EXPECT_NE(deviceUuidOf(discovered), "") << discovered << b_.log();
    scanner.command("send 47");
    return deviceUuidOf(discovered);
}

void TwoDaemonSystemTest::registerPairingAgents(leclient::CommandedProgram& advertiser,
                                                leclient::CommandedProgram& scanner) {
    // Each session handles its messages in order: the answer to the paired
    // devices' request follows the registration.
    for (auto* agent : {&advertiser, &scanner}) {
        agent->command("send 5 {kSHMsgArgProgrammaticPairing: 1}");
        agent->command("request 7");
        EXPECT_EQ(agent->lineStartingWith("reply 7"), "reply 7 {kSHMsgArgDevices: []}");
    }
}

std::string TwoDaemonSystemTest::pairByNumericComparison(leclient::CommandedProgram& advertiser,
                                                         leclient::CommandedProgram& scanner, const std::string& device) {
    registerPairingAgents(advertiser, scanner);
    scanner.command("send 8 {kSHMsgArgDeviceUUID: uuid(" + device + ")}");
    const std::string askedB = scanner.lineStartingWith("event 13");
    const std::string askedA = advertiser.lineStartingWith("event 13");
    // Numeric comparison (type 4): the same six digits on both sides.
    EXPECT_NE(askedB.find("kSHMsgArgPairingType: 4u"), std::string::npos) << askedB << b_.log();
    EXPECT_NE(askedA.find("kSHMsgArgPairingType: 4u"), std::string::npos) << askedA << a_.log();
    // The number shown, as the client echoes it in its confirmation.
    const auto number = [](const std::string& line) {
        const std::string key = "kSHMsgArgPairingPasskey: ";
        const size_t at = line.find(key);
        return at == std::string::npos ? std::string() : line.substr(at + key.size(), line.find('u', at) - at - key.size());
    };
    EXPECT_NE(number(askedB), "");
    EXPECT_EQ(number(askedA), number(askedB));
    EXPECT_EQ(deviceUuidOf(askedB), device);
    const std::string deviceOnA = deviceUuidOf(askedA);
    const auto confirm = [&](leclient::CommandedProgram& client, const std::string& peer, const std::string& asked) {
        client.command("send 9 {kSHMsgArgDeviceUUID: uuid(" + peer +
                       "), kSHMsgArgPairingType: 4, kSHMsgArgPairingAccept: 1, kSHMsgArgPairingPasskey: " +
                       number(asked) + "}");
    };
    confirm(scanner, device, askedB);
    confirm(advertiser, deviceOnA, askedA);
    const std::string pairedB = scanner.lineStartingWith("event 14");
    const std::string pairedA = advertiser.lineStartingWith("event 14");
    const bool paired = pairedB.find("kSHMsgArgResult: 0") != std::string::npos &&
                        pairedA.find("kSHMsgArgResult: 0") != std::string::npos;
    EXPECT_TRUE(paired) << pairedB << "\n" << pairedA << "\n" << b_.log() << a_.log();
    return paired ? deviceOnA : "";
}

} // namespace kelp::testing
