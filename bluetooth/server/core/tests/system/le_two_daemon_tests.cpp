// Two kelpd daemons, each under its own wardend and root, on two simulated
// controllers sharing one air, with kelp-leclient clients of each root:
// A's client advertises a service UUID, a name and manufacturer data, B's
// client scans for that UUID, B's controller hears A's advertisement
// across the air and B's client discovers A; both HCI traces decode in
// tshark without a malformed packet.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "bluetooth/server/core/tests/system/two_daemon_support.h"
#include "platform/credstore/credstore.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::testing::waitFor;

// The text's hexadecimal digits in lower case, everything else dropped
// but for a blank between runs that other characters split: a key logged
// with blanks or colons between its bytes is still found.
std::string hexRunsOf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) out += char(std::tolower(static_cast<unsigned char>(c)));
        else if (c != ' ' && c != ':' && (out.empty() || out.back() != ' ')) out += ' ';
    }
    return out;
}

// The data values of 16 bytes or more in a key item's property list, as
// lower-case hexadecimal.
std::vector<std::string> keyBytesOf(const std::string& secret) {
    auto value = tessel::prim::readPlist(secret);
    if (!value.ok()) return {};
    const std::string description = (*value)->description();
    std::vector<std::string> keys;
    for (size_t at = description.find('<'); at != std::string::npos; at = description.find('<', at + 1)) {
        const size_t end = description.find('>', at);
        if (end == std::string::npos) break;
        std::string hex;
        for (char c : description.substr(at + 1, end - at - 1))
            if (c != ' ') hex += c;
        if (hex.size() >= 32) keys.push_back(hex);
    }
    return keys;
}

// The set of lines of a tshark field listing.
std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty()) out.insert(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// The bytes of a line's first data value ("<...>"), as hexadecimal.
std::string dataOf(const std::string& line) {
    const size_t at = line.find('<'), end = line.find('>', at);
    if (at == std::string::npos || end == std::string::npos) return "";
    std::string hex;
    for (char c : line.substr(at + 1, end - at - 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += char(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// The first line of each of the events `ids`, in whatever order they come;
// an event that does not come has none.
std::map<std::string, std::string> eventsOf(leclient::CommandedProgram& client, const std::vector<std::string>& ids) {
    std::map<std::string, std::string> seen;
    while (seen.size() < ids.size()) {
        const std::string line = client.lineStartingWith("event ");
        if (line.empty()) break;
        for (const std::string& id : ids)
            if (line.starts_with("event " + id + " ")) seen.emplace(id, line);
    }
    return seen;
}

using testing::deviceUuidOf;
using testing::tshark;

class LeTwoDaemonSystemTest : public testing::TwoDaemonSystemTest {
protected:
    using Client = std::unique_ptr<leclient::CommandedProgram>;
    // Both devices unlocked, a client on each; B's has discovered A: A's
    // device UUID on B (empty, with a failure, when it did not).
    std::string meet(Client& advertiser, Client& scanner) {
        a_.unlock();
        b_.unlock();
        advertiser = checkedInClient(a_, "com.test.advertiser");
        scanner = checkedInClient(b_, "com.test.scanner");
        return discoverA(*advertiser, *scanner);
    }
    // The side keeps one "BluetoothLE" item, the peer's key set, labelled by
    // the peer's device UUID; none of its keys is in the side's log.
    void expectKeysKept(const Side& side, const std::string& peer) {
        SCOPED_TRACE(side.name);
        Side::Enter in(side);
        tessel::credstore::Query query;
        query.service = "BluetoothLE";
        const auto items = tessel::credstore::copyAllItems(query);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].label, peer);
        EXPECT_EQ(items[0].accessGroup, "com.corvex.bluetooth");
        EXPECT_FALSE(items[0].synchronizable);
        query.account = items[0].account;
        const auto withSecret = tessel::credstore::copyItem(query, true);
        ASSERT_TRUE(withSecret && withSecret->secret);
        const std::vector<std::string> keys = keyBytesOf(*withSecret->secret);
        EXPECT_FALSE(keys.empty()) << "a key set with its 16-byte keys";
        const std::string log = hexRunsOf(side.log());
        for (const std::string& key : keys) EXPECT_EQ(log.find(key), std::string::npos) << "a key in the log";
    }
    // What a classic session of the side hears from the any-paired-device
    // query (0xfa310): the flag, or 0xBAD when the call fails.
    uint32_t hasPairedDevices(const Side& side) {
        Side::Enter in(side);
        auto client = SessionClient::connect();
        if (!client || client->attach("com.test.paired-devices") != 0) return 0xBADu;
        SessionRequest get(0xfa302);
        get.u64(client->session());
        SessionReply got;
        if (client->call(get, got) != tessel::mach::kSuccess || got.returnCode() != 0) return 0xBADu;
        SessionRequest ask(0xfa310);
        ask.u64(got.u64(36));
        SessionReply answer;
        if (client->call(ask, answer) != tessel::mach::kSuccess || answer.returnCode() != 0) return 0xBADu;
        const uint32_t flag = answer.u32(36);
        client->detach();
        return flag;
    }
};


TEST_F(LeTwoDaemonSystemTest, BDiscoversAsAdvertisementAcrossTheAirAndBothTracesDecode) {
    auto advertiser = checkedInClient(a_, "com.test.advertiser");
    auto scanner = checkedInClient(b_, "com.test.scanner");

    // Manufacturer data is whole AD structures: company 0xFFFF, then 01 02.
    advertiser->command("send 17 {kSHAdvDataServiceUUIDs: [<FE3C>], kSHAdvDataLocalName: \"Tessel A\", "
                        "kSHAdvDataCorvexMfgData: <05FFFFFF0102>}");
    EXPECT_EQ(advertiser->lineStartingWith("event 28"), "event 28 {kSHMsgArgResult: 0}") << a_.log();
    scanner->command("send 46 {kSHMsgArgUUIDs: [<FE3C>], kSHMsgArgOptions: {}}");

    // B's controller reports A's advertising data, as A's host set it.
    const std::string report = "-Y 'bthci_evt.le_meta_subevent == 0x02 && btcommon.eir_ad.entry.uuid_16 == 0xfe3c' "
                               "-T fields -e btcommon.eir_ad.entry.device_name -e btcommon.eir_ad.entry.data";
    std::string heard;
    ASSERT_TRUE(waitFor([&] { return !(heard = tshark(b_.trace(), report)).empty(); }, 30s))
        << tshark(b_.trace(), "") << b_.log();
    EXPECT_EQ(heard.substr(0, heard.find('\n')), "Tessel A\t0102");
    // B was not unlocked since its boot: its scan drops unpaired devices
    // until the first unlock loads the protected device cache.
    b_.unlock();
    const std::string discovered = scanner->lineStartingWith("event 51");
    EXPECT_NE(discovered.find("kSHAdvDataLocalName: \"Tessel A\""), std::string::npos) << discovered << b_.log();
    EXPECT_NE(discovered.find("kSHAdvDataServiceUUIDs: [<fe3c>]"), std::string::npos) << discovered;

    for (const auto* side : {&a_, &b_}) {
        SCOPED_TRACE(side->name);
        EXPECT_NE(tshark(side->trace(), "-Y bthci_evt -T fields -e frame.number"), "");
        EXPECT_NE(tshark(side->trace(), "-Y bthci_cmd -T fields -e frame.number"), "");
    }
    expectTracesDecode();
}

TEST_F(LeTwoDaemonSystemTest, BConnectsAndPairsWithSecureConnectionsAndBothKeepTheKeysAcrossARestart) {
    Client advertiser, scanner;
    const std::string device = meet(advertiser, scanner);
    ASSERT_NE(device, "");

    // Connection complete and link ready reach B's client.
    scanner->command("send 48 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgOptions: {}}");
    const std::string connected = scanner->lineStartingWith("event 52");
    EXPECT_NE(connected.find("kSHMsgArgResult: 0"), std::string::npos) << connected << b_.log();

    // B pairs; both clients, as pairing agents, confirm the numeric
    // comparison, and see the same number.
    // B's client marks A as an accessory to authenticate once it is paired.
    scanner->command("send 73 {kSHMsgArgDeviceUUID: uuid(" + device +
                     "), kSHMsgArgName: \"needsCertaccAuthenticationCertClass2.0c\"}");
    const std::string deviceOnA = pairByNumericComparison(*advertiser, *scanner, device);
    ASSERT_NE(deviceOnA, "");
    EXPECT_TRUE(waitFor(
        [&] { return b_.log().find("Starting CERTACC Auth 2.0c with device \"" + device + "\"") != std::string::npos; },
        20s))
        << b_.log();

    // Each daemon keeps the peer's key set in the credential store, labelled
    // by the peer's device UUID; no key bytes in its log.
    expectKeysKept(a_, deviceOnA);
    expectKeysKept(b_, device);
    // An LE pairing alone is a paired device for the classic clients too.
    for (const Side* side : {&a_, &b_}) EXPECT_EQ(hasPairedDevices(*side), 0xFFFFFFFFu) << side->name;
    // The pairing crossed the air as SMP over L2CAP, which tshark decodes
    // in both traces.
    for (const auto* side : {&a_, &b_}) {
        SCOPED_TRACE(side->name);
        EXPECT_NE(tshark(side->trace(), "-Y 'btsmp.opcode == 0x01' -T fields -e frame.number"), "") << "pairing request";
        EXPECT_NE(tshark(side->trace(), "-Y 'btsmp.opcode == 0x0c' -T fields -e frame.number"), "") << "public key";
        EXPECT_NE(tshark(side->trace(), "-Y btl2cap -T fields -e frame.number"), "");
        // One encryption change reached the security manager: the
        // controller's, for the peer; the pairing's end is not another.
        const std::string log = side->log();
        EXPECT_EQ(testing::countOf(log, "Encryption is now enabled for device"), 1u);
        EXPECT_EQ(log.find("now enabled for device \"00000000-0000-0000-0000-000000000000\""), std::string::npos);
    }
    expectTracesDecode();

    // Both restart and find their pairing again in the credential store.
    const auto pairingRequests = [&](const Side& side) {
        return testing::countOf(tshark(side.trace(), "-Y 'btsmp.opcode == 0x01' -T fields -e frame.number"), "\n");
    };
    const auto encryptionChanges = [&](const Side& side) {
        return testing::countOf(tshark(side.trace(), "-Y 'bthci_evt.code == 0x08' -T fields -e frame.number"), "\n");
    };
    const size_t pairingsA = pairingRequests(a_), pairingsB = pairingRequests(b_);
    const size_t encryptionsA = encryptionChanges(a_), encryptionsB = encryptionChanges(b_);
    // The paired peer's public address, written to the controller at the
    // pairing and again at each encryption of its link.
    const auto publicAddressWrites = [&](const Side& side) {
        return testing::countOf(tshark(side.trace(), "-Y 'bthci_cmd.opcode == 0xfd82' -T fields -e frame.number"),
                                "\n");
    };
    const size_t writesA = publicAddressWrites(a_), writesB = publicAddressWrites(b_);
    EXPECT_GE(writesA, 1u);
    EXPECT_GE(writesB, 1u);
    advertiser.reset();
    scanner.reset();
    for (Side* side : {&a_, &b_}) {
        stopDaemon(*side);
        ASSERT_NO_FATAL_FAILURE(startController(*side));
    }
    std::map<std::string, std::unique_ptr<leclient::CommandedProgram>> clients;
    for (const auto& [side, peer] : {std::pair{&a_, deviceOnA}, std::pair{&b_, device}}) {
        SCOPED_TRACE(side->name);
        auto& client = clients[side->name] = checkedInClient(*side, "com.test.after-restart-" + side->name);
        // As pairing agents, they would be asked to confirm a new pairing,
        // and they hear of encryption changes.
        client->command("send 5 {kSHMsgArgProgrammaticPairing: 1}");
        client->command("request 7");
        const std::string paired = client->lineStartingWith("reply 7");
        EXPECT_NE(paired.find("uuid(" + peer + ")"), std::string::npos) << paired << side->log();
        EXPECT_EQ(testing::countOf(side->log(), "LE stack started with 1 key set(s)"), 1u) << side->log();
    }

    // A advertises again, from a new private address; B connects to the
    // device it paired with, whose identity its controller resolves that
    // address to, and the link encrypts with the stored key: both hear of
    // the encryption, and neither trace holds a new pairing request.
    auto& again = *clients["a"];
    auto& central = *clients["b"];
    again.command("send 17 {kSHAdvDataServiceUUIDs: [<FE3C>], kSHAdvDataLocalName: \"Tessel A\"}");
    EXPECT_EQ(again.lineStartingWith("event 28"), "event 28 {kSHMsgArgResult: 0}") << a_.log();
    central.command("send 48 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgOptions: {}}");
    // The stored key encrypts the link before it is ready: the encryption
    // change may come before the connection complete.
    std::map<std::string, std::string> events = eventsOf(central, {"52", "69"});
    EXPECT_NE(events["52"].find("kSHMsgArgResult: 0"), std::string::npos) << events["52"] << b_.log();
    EXPECT_EQ(events["69"], "event 69 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgState: true}") << b_.log();
    EXPECT_EQ(again.lineStartingWith("event 69"),
              "event 69 {kSHMsgArgDeviceUUID: uuid(" + deviceOnA + "), kSHMsgArgState: true}") << a_.log();
    // Each trace goes on across the restart: one encryption change more, no
    // pairing request more.
    EXPECT_EQ(encryptionChanges(a_), encryptionsA + 1);
    EXPECT_EQ(encryptionChanges(b_), encryptionsB + 1);
    EXPECT_EQ(pairingRequests(a_), pairingsA) << "a new pairing";
    EXPECT_EQ(pairingRequests(b_), pairingsB) << "a new pairing";
    EXPECT_GT(publicAddressWrites(a_), writesA);
    EXPECT_GT(publicAddressWrites(b_), writesB);
}

// B pairs with A, then both restart: A advertises from a new private
// address each time its own rules say, and B's scans find it under the
// one device UUID it paired with, through the IRK A gave it.
class LePrivateAddressSystemTest : public LeTwoDaemonSystemTest {
protected:
    std::vector<DebugSetting> debugSettings(const Side& side) const override {
        if (side.name == "a" && rotationSeconds_ != 0) return {{"LE", "PrivateAddressTimeout", rotationSeconds_}};
        return {};
    }

    // The pairing, the restart (A with rotationSeconds_), A advertising.
    void pairAndRestart() {
        {
            Client advertiser, scanner;
            device_ = meet(advertiser, scanner);
            ASSERT_NE(device_, "");
            scanner->command("send 48 {kSHMsgArgDeviceUUID: uuid(" + device_ + "), kSHMsgArgOptions: {}}");
            const std::string connected = scanner->lineStartingWith("event 52");
            ASSERT_NE(connected.find("kSHMsgArgResult: 0"), std::string::npos) << connected << b_.log();
            deviceOnA_ = pairByNumericComparison(*advertiser, *scanner, device_);
            ASSERT_NE(deviceOnA_, "");
        }
        for (Side* side : {&a_, &b_}) {
            stopDaemon(*side);
            ASSERT_NO_FATAL_FAILURE(writeDebugSettings(*side));
            ASSERT_NO_FATAL_FAILURE(startController(*side));
        }
        advertiser_ = checkedInClient(a_, "com.test.private");
        scanner_ = checkedInClient(b_, "com.test.follower");
        advertiser_->command("send 17 {kSHAdvDataServiceUUIDs: [<FE3C>], kSHAdvDataLocalName: \"Tessel A\"}");
        EXPECT_EQ(advertiser_->lineStartingWith("event 28"), "event 28 {kSHMsgArgResult: 0}") << a_.log();
        beforeRestart_ = heard();
    }
    // The addresses A advertised from, as B's controller heard them (its
    // trace goes on across the restart).
    std::set<std::string> heard() {
        return linesOf(tshark(b_.trace(), "-Y 'bthci_evt.le_meta_subevent == 0x02 && "
                                          "btcommon.eir_ad.entry.uuid_16 == 0xfe3c' -T fields -e bthci_evt.bd_addr"));
    }
    // One scan of B's client: the device UUID it discovered A under.
    std::string discovered() {
        scanner_->command("send 46 {kSHMsgArgUUIDs: [<FE3C>], kSHMsgArgOptions: {}}");
        const std::string line = scanner_->lineStartingWith("event 51");
        scanner_->command("send 47");
        return deviceUuidOf(line);
    }
    // B scans until its controller hears A from an address not in `seen`;
    // a scan started after that is answered from it, under the same UUID.
    void expectNewAddressResolved(std::set<std::string>& seen) {
        std::set<std::string> now;
        scanner_->command("send 46 {kSHMsgArgUUIDs: [<FE3C>], kSHMsgArgOptions: {}}");
        ASSERT_TRUE(waitFor([&] { return (now = heard()).size() > seen.size(); }, 30s))
            << "no new address of A heard" << a_.log();
        scanner_->command("send 47");
        EXPECT_EQ(deviceUuidOf(scanner_->lineStartingWith("event 51")), device_);
        EXPECT_EQ(discovered(), device_) << b_.log();
        seen = now;
    }
    // A's addresses since the restart, each resolvable private (top bits 01).
    size_t freshAddresses(const std::set<std::string>& seen) {
        size_t fresh = 0;
        for (const std::string& address : seen) {
            if (beforeRestart_.count(address)) continue;
            ++fresh;
            EXPECT_TRUE(address.size() == 17 && std::string("4567").find(address[0]) != std::string::npos)
                << address;
        }
        return fresh;
    }

    int64_t rotationSeconds_ = 0;
    std::string device_, deviceOnA_;
    Client advertiser_, scanner_;
    std::set<std::string> beforeRestart_;
};

// A's private address lives two seconds ("LE"/"PrivateAddressTimeout"):
// B resolves one new address after another.
TEST_F(LePrivateAddressSystemTest, BResolvesEachNewPrivateAddressOfAToTheDeviceItPairedWith) {
    rotationSeconds_ = 2;
    ASSERT_NO_FATAL_FAILURE(pairAndRestart());
    std::set<std::string> seen = beforeRestart_;
    EXPECT_EQ(discovered(), device_) << b_.log();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(expectNewAddressResolved(seen));
    }
    EXPECT_GE(freshAddresses(seen), 3u);
    expectTracesDecode();
}

// A's client asks two seconds of private mode; its end (the stack's own
// rotation is 900 s away) gives A a new address, which B resolves to the
// same device.
TEST_F(LePrivateAddressSystemTest, TheEndOfPrivateModeGivesANewAddressThatBResolves) {
    ASSERT_NO_FATAL_FAILURE(pairAndRestart());
    EXPECT_EQ(discovered(), device_) << b_.log();
    std::set<std::string> seen = heard();
    ASSERT_EQ(freshAddresses(seen), 1u) << "one address since the restart";
    advertiser_->command("send 25 {kSHMsgArgDeviceUUID: uuid(" + deviceOnA_ + "), kSHMsgArgPrivateModeTimeout: 2}");
    ASSERT_TRUE(waitFor([&] { return a_.log().find("Disable private mode.") != std::string::npos; }, 30s)) << a_.log();
    // The controller's 2M PHY setting followed private mode both ways; this
    // chipset lacks the command, so it answered 2 with nothing sent.
    EXPECT_NE(a_.log().find("enable2MBPHYForBlacklistedDevices 1 returned 2"), std::string::npos);
    EXPECT_TRUE(waitFor(
        [&] { return a_.log().find("enable2MBPHYForBlacklistedDevices 0 returned 2") != std::string::npos; }, 30s));
    EXPECT_EQ(tshark(a_.trace(), "-Y 'bthci_cmd.opcode == 0xfd80' -T fields -e frame.number"), "");
    ASSERT_NO_FATAL_FAILURE(expectNewAddressResolved(seen));
    EXPECT_EQ(freshAddresses(seen), 2u);
    expectTracesDecode();
}

// A generates its out-of-band data; B's client is given its 34-byte form
// (as a second transport would carry it) and pairs with it: Secure
// Connections out of band, no number to compare, and both keep the keys.
TEST_F(LeTwoDaemonSystemTest, BPairsWithTheOutOfBandDataAGeneratedAndBothKeepTheKeys) {
    Client advertiser, scanner;
    const std::string device = meet(advertiser, scanner);
    ASSERT_NE(device, "");
    registerPairingAgents(*advertiser, *scanner);

    // A's data for every device (the all-zero UUID): 'r' and r, 'c' and C.
    advertiser->command("request 12 {kSHMsgArgDeviceUUID: uuid(00000000-0000-0000-0000-000000000000)}");
    const std::string generated = advertiser->lineStartingWith("reply 12");
    const std::string data = dataOf(generated);
    ASSERT_EQ(data.size(), 68u) << generated << a_.log();
    EXPECT_EQ(data.substr(0, 2), "72");
    EXPECT_EQ(data.substr(34, 2), "63");

    scanner->command("send 11 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgUseOOBPairing: 1}");
    scanner->command("send 48 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgOptions: {}}");
    const std::string connected = scanner->lineStartingWith("event 52");
    ASSERT_NE(connected.find("kSHMsgArgResult: 0"), std::string::npos) << connected << b_.log();
    scanner->command("send 8 {kSHMsgArgDeviceUUID: uuid(" + device + ")}");
    // Both agents are asked for out-of-band data as the stack's method 3;
    // the answer names out-of-band data as type 5.
    const std::string askedB = scanner->lineStartingWith("event 13");
    const std::string askedA = advertiser->lineStartingWith("event 13");
    ASSERT_NE(askedB.find("kSHMsgArgPairingType: 3u"), std::string::npos) << askedB << b_.log();
    ASSERT_NE(askedA.find("kSHMsgArgPairingType: 3u"), std::string::npos) << askedA << a_.log();
    EXPECT_EQ(deviceUuidOf(askedB), device);
    const std::string deviceOnA = deviceUuidOf(askedA);
    // B answers with A's data; A with its own, which its daemon replaces by
    // the record it generated (key pair included).
    for (const auto& [client, peer] : {std::pair{scanner.get(), device}, std::pair{advertiser.get(), deviceOnA}})
        client->command("send 9 {kSHMsgArgDeviceUUID: uuid(" + peer +
                        "), kSHMsgArgPairingType: 5, kSHMsgArgPairingAccept: 1, kSHMsgArgPairingData: <" + data + ">}");
    const std::string pairedB = scanner->lineStartingWith("event 14");
    const std::string pairedA = advertiser->lineStartingWith("event 14");
    EXPECT_NE(pairedB.find("kSHMsgArgResult: 0"), std::string::npos) << pairedB << b_.log();
    EXPECT_NE(pairedA.find("kSHMsgArgResult: 0"), std::string::npos) << pairedA << a_.log();
    expectKeysKept(a_, deviceOnA);
    expectKeysKept(b_, device);

    // On the air: B's Pairing Request says it holds out-of-band data, A's
    // Pairing Response that it holds none; no confirm value is exchanged
    // before the randoms, as out of band needs none.
    for (const auto* side : {&a_, &b_}) {
        SCOPED_TRACE(side->name);
        EXPECT_EQ(tshark(side->trace(), "-Y 'btsmp.opcode == 0x01' -T fields -e btsmp.oob_data_flags"), "0x01\n");
        EXPECT_EQ(tshark(side->trace(), "-Y 'btsmp.opcode == 0x02' -T fields -e btsmp.oob_data_flags"), "0x00\n");
        EXPECT_EQ(tshark(side->trace(), "-Y 'btsmp.opcode == 0x03' -T fields -e frame.number"), "")
            << "a confirm value";
        // The controller learns the paired peer's public address for the link.
        EXPECT_NE(tshark(side->trace(), "-Y 'bthci_cmd.opcode == 0xfd82' -T fields -e frame.number"), "");
        // Its Command Complete, as tshark's vendor dissector reads it.
        EXPECT_NE(tshark(side->trace(), "-Y 'bthci_vendor.broadcom.opcode == 0xfd82 && "
                                        "bthci_vendor.broadcom.status == 0' -T fields -e frame.number"),
                  "");
    }
    expectTracesDecode();
}

} // namespace
} // namespace kelp
