// The sharing daemon's answers, request by request, apart from its sockets:
// what a malformed request gets (2002), what a well-formed one not granted
// gets (2004), and the state the answers keep across clients.
#include "platform/tethershare/service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/hopwire/hopwire.h"
#include "platform/tethershare/protocol.h"

namespace tessel::tethershare {
namespace {

using hopwire::Arg;
using hopwire::Dictionary;
using hopwire::Ref;

Arg u(uint64_t v) { return Arg(v); }

// Two peers' connections, as the daemon tells them apart.
const int kFirstPeer = 1, kSecondPeer = 2;
const void* const first = &kFirstPeer;
const void* const second = &kSecondPeer;

class TetherShareService : public ::testing::Test {
protected:
    // A new client of `connection`; its id.
    std::string create(const void* connection = first) {
        auto out = service_.handle(*hopwire::dict({{kKeyCode, u(kCreateClient)},
                                                   {kKeyClientCommunication, "com.corvex.TetherShare.endpoint.t"}}),
                                   connection);
        EXPECT_EQ(out.reply->getUInt64(kKeyResponse), kResponseSuccess);
        const char* id = out.reply->getString(kKeyClientId);
        return id ? id : "";
    }
    // `request` (its code and values) sent as client `id` on `connection`.
    Service::Outcome send(const std::string& id, const Ref<Dictionary>& request, const void* connection = first) {
        request->setString(kKeyClientId, id);
        return service_.handle(*request, connection);
    }
    uint64_t answer(const std::string& id, const Ref<Dictionary>& request, const void* connection = first) {
        return send(id, request, connection).reply->getUInt64(kKeyResponse);
    }
    static Ref<Dictionary> code(uint64_t c) { return hopwire::dict({{kKeyCode, u(c)}}); }
    static Ref<Dictionary> hosts(uint64_t c, uint64_t type) {
        return hopwire::dict({{kKeyCode, u(c)}, {kKeyHostType, u(type)}});
    }
    // A start as the client library sends it for an interface by name.
    static Ref<Dictionary> start() {
        return hopwire::dict({{kKeyCode, u(kStartService)},
                              {kKeyOpMode, u(201)},
                              {kKeyBridgeType, u(302)},
                              {kKeyInterfaceParam, hopwire::dict({{kKeyDeviceType, u(0)},
                                                                  {kKeyInterfaceName, "en0"},
                                                                  {kKeyNatType, u(500)}})}});
    }

    Service service_;
};

TEST_F(TetherShareService, AStartIsCheckedAsTheLibrarySendsIt) {
    struct Case {
        const char* name;
        void (*change)(Dictionary&);
        uint64_t response;
    };
    static const Case cases[] = {
        {"as sent", [](Dictionary&) {}, kResponseSuccess},
        {"highest mode and bridge", [](Dictionary& d) { d.setUInt64(kKeyOpMode, 203); d.setUInt64(kKeyBridgeType, 303); },
         kResponseSuccess},
        {"an external name", [](Dictionary& d) { d.setString(kKeyExtName, "wan0"); }, kResponseSuccess},
        {"device type 1 needs no name",
         [](Dictionary& d) { d.set(kKeyInterfaceParam, hopwire::dict({{kKeyDeviceType, u(1)}, {kKeyNatType, u(502)}})); },
         kResponseSuccess},
        {"mode below", [](Dictionary& d) { d.setUInt64(kKeyOpMode, 199); }, kResponseFailure},
        {"mode above", [](Dictionary& d) { d.setUInt64(kKeyOpMode, 204); }, kResponseFailure},
        {"signed mode", [](Dictionary& d) { d.setInt64(kKeyOpMode, 201); }, kResponseFailure},
        {"bridge below", [](Dictionary& d) { d.setUInt64(kKeyBridgeType, 299); }, kResponseFailure},
        {"bridge above", [](Dictionary& d) { d.setUInt64(kKeyBridgeType, 304); }, kResponseFailure},
        {"external name not a string", [](Dictionary& d) { d.setUInt64(kKeyExtName, 1); }, kResponseFailure},
        {"no interface", [](Dictionary& d) { d.setString(kKeyInterfaceParam, "en0"); }, kResponseFailure},
        {"device type above",
         [](Dictionary& d) {
             d.set(kKeyInterfaceParam,
                   hopwire::dict({{kKeyDeviceType, u(6)}, {kKeyInterfaceName, "en0"}, {kKeyNatType, u(500)}}));
         },
         kResponseFailure},
        {"device type 0 without a name",
         [](Dictionary& d) { d.set(kKeyInterfaceParam, hopwire::dict({{kKeyDeviceType, u(0)}, {kKeyNatType, u(500)}})); },
         kResponseFailure},
        {"NAT below",
         [](Dictionary& d) { d.set(kKeyInterfaceParam, hopwire::dict({{kKeyDeviceType, u(1)}, {kKeyNatType, u(499)}})); },
         kResponseFailure},
        {"NAT above",
         [](Dictionary& d) { d.set(kKeyInterfaceParam, hopwire::dict({{kKeyDeviceType, u(1)}, {kKeyNatType, u(503)}})); },
         kResponseFailure},
        {"no NAT", [](Dictionary& d) { d.set(kKeyInterfaceParam, hopwire::dict({{kKeyDeviceType, u(1)}})); },
         kResponseFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = create();
        auto request = start();
        c.change(*request);
        EXPECT_EQ(answer(id, request), c.response);
        EXPECT_EQ(service_.clients().at(id).started, c.response == kResponseSuccess);
    }
}

TEST_F(TetherShareService, ValuesOutOfRangeAreMalformed) {
    const std::string id = create();
    const Ref<Dictionary> cases[] = {
        hopwire::dict({{kKeyCode, u(kSetState)}, {kKeyState, u(1019)}}),
        hopwire::dict({{kKeyCode, u(kSetState)}, {kKeyState, u(1024)}}),
        hopwire::dict({{kKeyCode, u(kSetState)}, {kKeyState, int64_t(1022)}}),
        hopwire::dict({{kKeyCode, u(kSetState)}}),
        hopwire::dict({{kKeyCode, u(kSetForwardedPorts)}, {kKeyLowPort, u(2000)}, {kKeyWireHighPort, u(1000)}}),
        hopwire::dict({{kKeyCode, u(kSetForwardedPorts)}, {kKeyLowPort, u(65536)}, {kKeyWireHighPort, u(65536)}}),
        hopwire::dict({{kKeyCode, u(kSetForwardedPorts)}, {kKeyLowPort, u(1)}, {kKeyWireHighPort, u(65536)}}),
        hopwire::dict({{kKeyCode, u(kSetForwardedPorts)}, {kKeyLowPort, u(1)}}),
        hosts(kAddHost, 1),
        hosts(kAddHost, 6),
        hosts(kRemoveHost, 1),
        hosts(kRemoveHost, 6),
        code(kAddHost),
        hopwire::dict({{kKeyCode, u(kSetHostCount)}, {kKeyHostType, u(6)}, {kKeyHosts, u(1)}}),
        hopwire::dict({{kKeyCode, u(kSetHostCount)}, {kKeyHostType, u(2)}, {kKeyHosts, u(uint64_t(UINT32_MAX) + 1)}}),
        hopwire::dict({{kKeyCode, u(kSetHostCount)}, {kKeyHostType, u(2)}}),
        code(4242),
        code(999),
    };
    for (const auto& request : cases) {
        EXPECT_EQ(answer(id, request), kResponseFailure) << request->description();
    }
    // Nothing of them was kept.
    EXPECT_EQ(service_.state(), kStateAvailable);
    EXPECT_EQ(service_.currentHosts(), 0u);
    auto ports = send(id, code(kGetForwardedPorts));
    EXPECT_EQ(ports.reply->getUInt64(kKeyLowPort), 0u);
    EXPECT_EQ(ports.reply->getUInt64(kKeyWireHighPort), 0u);
    // The edges are in range.
    EXPECT_EQ(answer(id, hopwire::dict({{kKeyCode, u(kSetForwardedPorts)}, {kKeyLowPort, u(65535)},
                                        {kKeyWireHighPort, u(65535)}})),
              kResponseSuccess);
    for (uint64_t type : {2, 5}) EXPECT_EQ(answer(id, hosts(kAddHost, type)), kResponseSuccess) << type;
}

TEST_F(TetherShareService, WellFormedRequestsNotGrantedAreRefused) {
    const std::string id = create();
    EXPECT_EQ(answer(id, code(kStopService)), kResponseRefused) << "nothing to stop";
    EXPECT_EQ(answer(id, hosts(kRemoveHost, 2)), kResponseRefused) << "no host of the type";
    EXPECT_EQ(answer(id, hosts(kAddHost, 3)), kResponseSuccess);
    EXPECT_EQ(answer(id, hosts(kRemoveHost, 2)), kResponseRefused) << "the host is of another type";
    EXPECT_EQ(answer(id, hosts(kRemoveHost, 3)), kResponseSuccess);
    EXPECT_EQ(answer(id, hosts(kRemoveHost, 3)), kResponseRefused);
    EXPECT_EQ(answer(id, start()), kResponseSuccess);
    EXPECT_EQ(answer(id, start()), kResponseRefused) << "one service per client";
    EXPECT_EQ(answer(id, code(kStopService)), kResponseSuccess);
    EXPECT_EQ(answer(id, hopwire::dict({{kKeyCode, u(kSetState)}, {kKeyState, u(kStateUnavailable)}})),
              kResponseSuccess);
    EXPECT_EQ(answer(id, start()), kResponseRefused) << "sharing is not available";
    EXPECT_FALSE(service_.clients().at(id).started);
}

TEST_F(TetherShareService, TheStateIsKeptAndAChangeIsToldToAll) {
    const std::string id = create();
    auto got = send(id, code(kGetState));
    EXPECT_EQ(got.reply->getUInt64(kKeyResponse), kResponseSuccess);
    EXPECT_EQ(got.reply->getUInt64(kKeyState), kStateAvailable);
    ASSERT_TRUE(got.reply->get<hopwire::UInt64>(kKeyReason));
    EXPECT_EQ(got.reply->getUInt64(kKeyReason), 0u);
    auto set = [&](uint64_t state) {
        return send(id, hopwire::dict({{kKeyCode, u(kSetState)}, {kKeyState, u(state)}}));
    };
    EXPECT_TRUE(set(1020).notifyAll);
    EXPECT_FALSE(set(1020).notifyAll) << "the same state again changes nothing";
    EXPECT_EQ(send(id, code(kGetState)).reply->getUInt64(kKeyState), 1020u);
    EXPECT_EQ(service_.stateNotification()->getUInt64(kKeyNotification), 1020u);
    EXPECT_FALSE(send(id, code(kGetHostCount)).notifyAll);
}

// Hosts are counted over every client, against one limit; a client that is
// destroyed, or whose connection closes, takes its hosts along.
TEST_F(TetherShareService, HostsOfEveryClientShareTheLimit) {
    Service limited({.maxHosts = 3, .state = kStateAvailable, .externalName = "uplink7"});
    std::swap(service_, limited);
    const std::string a = create(first), b = create(second), c = create(second);
    EXPECT_EQ(answer(a, hosts(kAddHost, 2)), kResponseSuccess);
    EXPECT_EQ(answer(a, code(kGetHostCount), second), kResponseFailure) << "a client of another connection";
    EXPECT_EQ(answer(b, hopwire::dict({{kKeyCode, u(kSetHostCount)}, {kKeyHostType, u(4)}, {kKeyHosts, u(2)}}),
                     second),
              kResponseSuccess);
    auto count = send(c, code(kGetHostCount), second);
    EXPECT_EQ(count.reply->getUInt64(kKeyMaxHosts), 3u);
    EXPECT_EQ(count.reply->getUInt64(kKeyCurrentHosts), 3u);
    EXPECT_EQ(answer(c, code(kAllowedMoreHost), second), kResponseRefused);
    EXPECT_EQ(answer(c, hosts(kAddHost, 5), second), kResponseRefused);

    EXPECT_EQ(answer(a, code(kDestroyClient)), kResponseSuccess);
    EXPECT_EQ(service_.currentHosts(), 2u);
    EXPECT_EQ(answer(a, code(kGetHostCount)), kResponseFailure) << "a destroyed client is no one";
    EXPECT_EQ(answer(c, code(kAllowedMoreHost), second), kResponseSuccess);

    // The second peer's connection closes: both its clients and hosts go,
    // and the first peer's new client stays.
    const std::string d = create(first);
    service_.connectionClosed(second);
    EXPECT_EQ(service_.currentHosts(), 0u);
    EXPECT_EQ(service_.clients().size(), 1u);
    EXPECT_EQ(answer(b, code(kGetHostCount), second), kResponseFailure);
    EXPECT_EQ(answer(d, code(kGetHostCount)), kResponseSuccess);

    auto name = send(d, code(kGetExtName));
    EXPECT_STREQ(name.reply->getString(kKeyExtName), "uplink7");
}

} // namespace
} // namespace tessel::tethershare
