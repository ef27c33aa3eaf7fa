/*
 * Fills the diagnostics table with operations that turn a probe's answer or a fact about the
 * network into a pass or a failure. An operation opens its result as failed, asks the probes
 * object or the context, changes the outcome to match, and closes the result with the completion
 * time. Tests 1 to 4 and 6 share one LAN and one WAN routine, which take the kind of ping as a
 * function, while test 5 has its own loop. In tests 8 and 14 to 17 a result of 1 marks a problem
 * found, so the number means nothing without the test id.
 */
#include "wifi/diagd/probes/wb_connectivity_tests.h"

#include "wifi/diagd/status/status_manager.h"

namespace tessel::brisance {
namespace {

// Configuration values: a missing key reads 0, 0.0, NO or none.
int64_t integerOf(const prim::Ref<prim::Dictionary>& c, std::string_view key) {
    if (!c) return 0;
    // A number for which exactInt64 gives nothing goes through its double and is cut toward zero,
    // so 2.7 would become 2.
    if (auto n = c->get<prim::Number>(key)) return n->exactInt64().value_or(int64_t(n->doubleValue()));
    if (auto b = c->getBool(key)) return *b ? 1 : 0;
    return 0;
}
double doubleOf(const prim::Ref<prim::Dictionary>& c, std::string_view key) {
    if (!c) return 0;
    if (auto n = c->getDouble(key)) return *n;
    if (auto b = c->getBool(key)) return *b ? 1 : 0;
    return 0;
}
// The boolean reading is tried before the numeric one, the reverse of the two helpers above. Any
// number except 0 counts as true.
bool boolOf(const prim::Ref<prim::Dictionary>& c, std::string_view key) {
    if (!c) return false;
    if (auto b = c->getBool(key)) return *b;
    if (auto n = c->getDouble(key)) return *n != 0;
    return false;
}
// Keeps "not configured" apart from 0, which integerOf alone can't do. The pings use it for the
// traffic class, so a missing key passes none instead of class 0.
std::optional<int64_t> optionalIntegerOf(const prim::Ref<prim::Dictionary>& c, std::string_view key) {
    if (!c || !c->get<prim::Number>(key)) return std::nullopt;
    return integerOf(c, key);
}

// A fresh result: id and start time; the outcome follows.
WBDiagnosticsTestResultRef begin(int64_t id, WBDiagnosticsTestContext& context) {
    // The result starts as a failure with result 0, so a test that returns early, for example
    // because no network is joined, only has to call end.
    auto r = WBDiagnosticsTestResult::make();
    r->setTestID(id);
    r->setTestStarted(context.now());
    r->setDidPass(false);
    r->setResult(0);
    return r;
}
WBDiagnosticsTestResultRef end(const WBDiagnosticsTestResultRef& r, WBDiagnosticsTestContext& context) {
    r->setTestCompleted(context.now());
    return r;
}
// Sets the flag and the number together. Tests where 1 marks a problem must not use this; they
// call setDidPass alone and leave the result at 0.
void pass(const WBDiagnosticsTestResultRef& r) {
    r->setDidPass(true);
    r->setResult(1);
}

// IPv4 wins when both routers are known. An empty string counts as no router, so it falls through
// to IPv6 and is not pinged.
std::optional<std::string> routerOf(const WBWiFiNetworkFacts& f) {
    if (f.ipv4Router && !f.ipv4Router->empty()) return f.ipv4Router;
    if (f.ipv6Router && !f.ipv6Router->empty()) return f.ipv6Router;
    return std::nullopt;
}

// One reply is enough: with three pings sent and two lost the loss is about 67, which still counts
// as answered. A null result, or one without a loss figure, counts as unanswered.
bool answered(const WBPingResultRef& p) { return p && p->packetLoss() && *p->packetLoss() < 100; }

prim::Ref<prim::Array> asArray(const std::vector<WBPingResultRef>& list) {
    auto a = prim::Array::make();
    for (const auto& p : list) a->append(p);
    return a;
}

prim::Ref<prim::Array> addressArray(const std::optional<std::vector<std::string>>& list) {
    // A missing list becomes null, while a list that is present but empty becomes an empty array.
    if (!list) return nullptr;
    auto a = prim::Array::make();
    for (const auto& s : *list) a->append(s);
    return a;
}

using Probes = std::shared_ptr<WBConnectivityProbes>;

// The one-ping shape the LAN tests share: pick the router, ping it once.
using LANPing = std::function<WBPingResultRef(const std::string& router, const WBWiFiNetworkFacts&)>;
// Passes only if a network is joined, a router is known and that router answers. The three
// failures look the same in the result, since none of them sets any info.
WBDiagnosticsTestResultRef pingLAN(int64_t id, WBDiagnosticsTestContext& context, const Probes& probes,
                                   const LANPing& ping) {
    auto r = begin(id, context);
    const auto facts = probes->facts(context);
    if (facts.joined) {
        if (auto router = routerOf(facts)) {
            auto result = ping(*router, facts);
            if (answered(result)) {
                pass(r);
                // Only an answered ping is attached. pingWAN differs here: it reports its
                // unanswered pings too.
                r->setInfo(prim::dict({{"PingResult", result}}));
            }
        }
    }
    return end(r, context);
}

// The WAN loop: targets in order; one-shot stops after the first target
// (answered or not, with or without a result); otherwise the first answer
// stops it.
using WANPing = std::function<WBPingResultRef(const std::string& target, const WBWiFiNetworkFacts&)>;
WBDiagnosticsTestResultRef pingWAN(int64_t id, WBDiagnosticsTestContext& context, const Probes& probes,
                                   const prim::Ref<prim::Dictionary>& configuration, const WANPing& ping) {
    auto r = begin(id, context);
    // The facts are kept in a local for the whole call because the target list chosen below can
    // refer into them.
    const auto facts = probes->facts(context);
    if (!facts.joined) return end(r, context);
    // A missing key reads as false, so a caller's own configuration without PingWANOneShot tries
    // targets until one answers. The default configuration sets it to true.
    const bool oneShot = boolOf(configuration, "PingWANOneShot");
    const auto& targets = boolOf(configuration, "PingWANUseCorvexDNS") ? probes->settings().referenceServerAddresses
                                                                         : facts.dnsServerAddresses;
    std::vector<WBPingResultRef> results;
    for (const auto& target : targets) {
        auto result = ping(target, facts);
        // A null result is never stored, so one-shot with a null first result ends with an empty
        // list and a failure.
        if (!result) {
            if (oneShot) break;
            continue;
        }
        results.push_back(result);
        // Take two targets, the first silent and the second answering. One-shot stores the first
        // result and fails; otherwise both are stored, the loop stops at the second and the test
        // passes.
        if (oneShot || answered(result)) break;
    }
    for (const auto& p : results)
        if (answered(p)) pass(r);
    // The list is attached whether or not anything answered. A test that leaves early because no
    // network is joined has no PingResults at all.
    r->setInfo(prim::dict({{"PingResults", asArray(results)}}));
    return end(r, context);
}

} // namespace

prim::Ref<prim::Dictionary> WBDefaultPingLANConfiguration() {
    // These defaults replace a missing configuration as a whole and are not merged into one that
    // was given. A caller that passes a dictionary without PingCount therefore gets a count of 0,
    // not 1.
    return prim::dict({{"PingCount", 1}, {"PingTimeout", 2.0}, {"PingInterval", 0.1}, {"PingWait", 2.0},
                       {"PingDataLength", 0}});
}
prim::Ref<prim::Dictionary> WBDefaultPingWANConfiguration() {
    // Each call builds a new dictionary, so adding the WAN keys here does not change the LAN
    // defaults.
    auto c = WBDefaultPingLANConfiguration();
    c->set("PingWANUseCorvexDNS", false);
    c->set("PingWANOneShot", true);
    return c;
}
prim::Ref<prim::Dictionary> WBDefaultPlbPingLANConfiguration() {
    // PingWait is left out because this kind of ping passes no wait time on.
    return prim::dict({{"PingCount", 1}, {"PingTimeout", 2.0}, {"PingInterval", 0.1}, {"PingDataLength", 0}});
}
prim::Ref<prim::Dictionary> WBDefaultPlbPingWANConfiguration() {
    auto c = WBDefaultPlbPingLANConfiguration();
    c->set("PingWANUseCorvexDNS", false);
    c->set("PingWANOneShot", true);
    return c;
}

void WBAddConnectivityTests(WBDiagnosticsTestOperations& ops, std::shared_ptr<WBConnectivityProbes> probes) {
    using Config = const prim::Ref<prim::Dictionary>&;
    // The tool ping with the configuration's parameters.
    auto toolPing = [probes](WBDiagnosticsTestContext& context, Config c, const std::string& address,
                             const WBWiFiNetworkFacts& facts) {
        // The interface name comes from the facts, so the ping is asked for on the Wi-Fi interface
        // they describe. The argument order follows the words in the method's name, with the wait
        // ahead of the interval.
        return probes->performPingWithAddressCountTimeoutWaitIntervalTrafficClassInterfaceNameDataLength(
            context, address, integerOf(c, "PingCount"), doubleOf(c, "PingTimeout"), doubleOf(c, "PingWait"),
            doubleOf(c, "PingInterval"), optionalIntegerOf(c, "PingTrafficClass"), facts.interfaceName,
            uint64_t(integerOf(c, "PingDataLength")));
    };
    auto plbPing = [probes](WBDiagnosticsTestContext& context, Config c, const std::string& address,
                            const WBWiFiNetworkFacts& facts) {
        // The nullopt stands in the network service type's place; no configuration key feeds it.
        // The interface name comes last here, after the data length.
        return probes->performPlbPingWithAddressCountTimeoutTrafficClassNetworkServiceTypeDataLength(
            context, address, integerOf(c, "PingCount"), doubleOf(c, "PingTimeout"),
            optionalIntegerOf(c, "PingTrafficClass"), std::nullopt, uint64_t(integerOf(c, "PingDataLength")),
            facts.interfaceName);
    };
    auto chatPing = [probes](WBDiagnosticsTestContext& context, const std::string& address,
                             const WBWiFiNetworkFacts& facts) {
        // Takes no configuration: the timeout is fixed at 1, and tests 2 and 5 ignore whatever
        // configuration they are given.
        return probes->performPingUsingChatBasicsWithAddressTimeout(context, address, 1, facts.interfaceName);
    };

    // The stored operation holds the probes by shared pointer, so they live as long as the table
    // entry does.
    ops[1] = [probes, toolPing](WBDiagnosticsTestContext& context, Config given) {
        auto c = given ? given : WBDefaultPingLANConfiguration();
        // Capturing by reference works because pingLAN calls this function before it returns and
        // does not keep it. A version that pinged later would need copies.
        return pingLAN(1, context, probes, [&](const std::string& router, const WBWiFiNetworkFacts& f) {
            return toolPing(context, c, router, f);
        });
    };
    ops[2] = [probes, chatPing](WBDiagnosticsTestContext& context, Config) {
        return pingLAN(2, context, probes, [&](const std::string& router, const WBWiFiNetworkFacts& f) {
            return chatPing(context, router, f);
        });
    };
    ops[3] = [probes, plbPing](WBDiagnosticsTestContext& context, Config given) {
        auto c = given ? given : WBDefaultPlbPingLANConfiguration();
        return pingLAN(3, context, probes, [&](const std::string& router, const WBWiFiNetworkFacts& f) {
            return plbPing(context, c, router, f);
        });
    };
    ops[4] = [probes, toolPing](WBDiagnosticsTestContext& context, Config given) {
        auto c = given ? given : WBDefaultPingWANConfiguration();
        // The same configuration is used twice: pingWAN reads the target choice and the one-shot
        // flag from it, and the ping reads its own parameters.
        return pingWAN(4, context, probes, c, [&](const std::string& target, const WBWiFiNetworkFacts& f) {
            return toolPing(context, c, target, f);
        });
    };
    ops[5] = [probes, chatPing](WBDiagnosticsTestContext& context, Config) {
        auto r = begin(5, context);
        const auto facts = probes->facts(context);
        if (!facts.joined) return end(r, context);
        std::vector<WBPingResultRef> results;
        // The reference servers, then the DNS servers, each list until one answers.
        for (const auto* targets : {&probes->settings().referenceServerAddresses, &facts.dnsServerAddresses}) {
            for (const auto& target : *targets) {
                auto result = chatPing(context, target, facts);
                if (!result) continue;
                results.push_back(result);
                // This leaves only the inner loop, so the DNS servers are still tried after a
                // reference server has answered. An answer from either list passes the test.
                if (answered(result)) break;
            }
        }
        for (const auto& p : results)
            if (answered(p)) pass(r);
        r->setInfo(prim::dict({{"PingResults", asArray(results)}}));
        return end(r, context);
    };
    ops[6] = [probes, plbPing](WBDiagnosticsTestContext& context, Config given) {
        auto c = given ? given : WBDefaultPlbPingWANConfiguration();
        return pingWAN(6, context, probes, c, [&](const std::string& target, const WBWiFiNetworkFacts& f) {
            return plbPing(context, c, target, f);
        });
    };
    ops[7] = [probes](WBDiagnosticsTestContext& context, Config) {
        auto r = begin(7, context);
        // The join check comes first, so without a network no name is looked up and the test fails
        // at once.
        if (probes->facts(context).joined &&
            WBConnectivityProbes::performDNSResolution(probes->settings().connectivityCheckHost))
            pass(r);
        return end(r, context);
    };
    ops[8] = [probes](WBDiagnosticsTestContext& context, Config) {
        auto r = begin(8, context);
        const auto facts = probes->facts(context);
        if (!facts.joined) return end(r, context);
        // The numbers follow the method's name: a maximum TTL of 2, a wait time of 1 and one
        // query.
        auto output = probes->performTracerouteWithAddressMaxTTLWaittimeQueries(
            context, probes->settings().connectivityCheckHost, 2, 1, 1, facts.interfaceName);
        // A recognised double NAT gives result 1 and no pass. That differs from leaving early
        // without a network, which gives result 0 and no pass.
        if (output && WBConnectivityProbes::isDoubleNATWithTracerouteOutput(*output)) r->setResult(1);
        else r->setDidPass(true);
        return end(r, context);
    };
    ops[9] = [](WBDiagnosticsTestContext& context, Config) {
        auto r = begin(9, context);
        const auto& status = context.status();
        // Without a status object, or without a flags source in it, the flags are 0 and the test
        // fails. Flags of 3 pass, because 3 & 6 is 2; flags of 6 fail, because both bits are set.
        // The joined state is not looked at.
        const uint32_t flags =
            status && status->sources().reachabilityFlags ? status->sources().reachabilityFlags() : 0;
        // Reachable (2) without a connection required (4).
        if ((flags & 6) == 2) pass(r);
        return end(r, context);
    };
    // Tests 10 and 11 differ only in whether the load is forced onto Wi-Fi. The id and the flag
    // are copied into each lambda, since the loop's pair is gone by the time the operation runs.
    for (const auto& [id, forceWiFi] : {std::pair<int64_t, bool>{10, false}, {11, true}})
        ops[id] = [probes, id = id, forceWiFi = forceWiFi](WBDiagnosticsTestContext& context, Config) {
            auto r = begin(id, context);
            if (probes->performLoadViaGndURLSessionWithAddressAndForceWiFiInterface(probes->connectivityCheckURL(),
                                                                                    forceWiFi))
                pass(r);
            return end(r, context);
        };
    ops[54] = [probes](WBDiagnosticsTestContext& context, Config) {
        auto r = begin(54, context);
        // The facts are needed only for the interface name. Whether a network is joined is not
        // checked, so the request is made either way.
        const auto facts = probes->facts(context);
        if (probes->performCurlWithAddress(context, probes->connectivityCheckURL(), facts.interfaceName)) pass(r);
        return end(r, context);
    };
    // An address family is assigned with a router and at least one address.
    struct Family {
        int64_t id;
        // Pointers to members let one lambda serve both families: the table entry stores which
        // field to read, and the value is read from fresh facts on each run.
        std::optional<std::string> WBWiFiNetworkFacts::*router;
        std::optional<std::vector<std::string>> WBWiFiNetworkFacts::*addresses;
        const char* addressesKey;
        const char* routerKey;
    };
    for (const auto& family :
         {Family{12, &WBWiFiNetworkFacts::ipv4Router, &WBWiFiNetworkFacts::ipv4Addresses, "IPv4Addresses", "IPv4Router"},
          Family{13, &WBWiFiNetworkFacts::ipv6Router, &WBWiFiNetworkFacts::ipv6Addresses, "IPv6Addresses", "IPv6Router"}})
        ops[family.id] = [probes, family](WBDiagnosticsTestContext& context, Config) {
            auto r = begin(family.id, context);
            const auto f = probes->facts(context);
            const auto& router = f.*family.router;
            const auto& addresses = f.*family.addresses;
            // When either part is missing the test fails without info, so the result doesn't say
            // which one it was.
            if (router && addresses && !addresses->empty()) {
                pass(r);
                r->setInfo(prim::dict({{family.addressesKey, addressArray(addresses)}, {family.routerKey, *router}}));
            }
            return end(r, context);
        };
    // The configuration methods: DHCP (3) for IPv4 and automatic (1) for
    // IPv6 pass; any other is reported with its value.
    struct Method {
        int64_t id;
        int64_t expected;
        // Names the field to read, so the method is looked up when the test runs and not when the
        // table is built.
        int64_t WBWiFiNetworkFacts::*method;
        const char* key;
    };
    for (const auto& m : {Method{14, 3, &WBWiFiNetworkFacts::ipv4ConfigMethod, "IPv4ConfigMethod"},
                          Method{15, 1, &WBWiFiNetworkFacts::ipv6ConfigMethod, "IPv6ConfigMethod"}})
        ops[m.id] = [probes, m](WBDiagnosticsTestContext& context, Config) {
            auto r = begin(m.id, context);
            const auto method = probes->facts(context).*m.method;
            // A match leaves the result at 0. For test 14 a method of 2 instead of 3 gives no
            // pass, result 1 and IPv4ConfigMethod set to 2.
            if (method == m.expected) r->setDidPass(true);
            else {
                r->setResult(1);
                r->setInfo(prim::dict({{m.key, method}}));
            }
            return end(r, context);
        };
    for (const auto& [id, proxy] : {std::pair<int64_t, bool>{16, false}, {17, true}})
        ops[id] = [probes, id = id, proxy = proxy](WBDiagnosticsTestContext& context, Config) {
            auto r = begin(id, context);
            const auto f = probes->facts(context);
            // A custom setting is the finding here: result 1 and no pass. Without one the test
            // passes with result 0.
            if (proxy ? f.isUsingCustomProxySetting : f.isUsingCustomDNSSettings) r->setResult(1);
            else r->setDidPass(true);
            return end(r, context);
        };
    ops[53] = [](WBDiagnosticsTestContext& context, Config c) {
        auto r = begin(53, context);
        // Starts as passed and is lowered only by a failed sub-test, so an empty or missing
        // request list passes.
        r->setDidPass(true);
        const auto uuid = c ? c->getString("InternalUUID") : std::nullopt;
        auto requests = c ? c->getArray("ConcurrentRequests") : nullptr;
        auto queue = dispatch::Queue::create("com.corvex.wifibrisance.diagnostics.concurrent",
                                             dispatch::QueueKind::Concurrent);
        auto group = dispatch::Group::create();
        auto gatherQueue = dispatch::Queue::create("com.corvex.wifibrisance.diagnostics.concurrent.results");
        auto results = prim::Array::make();
        for (size_t i = 0; requests && queue && group && gatherQueue && i < requests->size(); ++i) {
            auto request = requests->get<WBDiagnosticsTestRequest>(i);
            if (!request) continue;
            // The block refers to the caller's context, which stays valid only because this
            // operation waits for the whole group before it returns.
            group->async(queue, [&context, request, uuid, gatherQueue, results] {
                // Each block works on its own deep copy, because requests may share one
                // configuration and the blocks would otherwise write to it at the same time.
                auto configuration = request->configuration() ? prim::deepCopy(request->configuration())
                                                              : prim::Dictionary::make();
                // The outer InternalUUID, or its absence, overrides what the request carried, so
                // the sub-tests run under the same id as their parent. It has to be in place
                // before the test is run.
                if (uuid) configuration->set("InternalUUID", *uuid);
                else configuration->remove("InternalUUID");
                request->setConfiguration(configuration);
                auto result = context.runDiagnosticsTest(request);
                if (!result) return;
                // The id is only for the run, so it is taken out before the configuration is
                // attached to the reported result.
                configuration->remove("InternalUUID");
                result->setConfiguration(configuration);
                // The appends go through one queue so that the concurrent blocks don't change the
                // array together. Results land in the order the tests finish, not in request
                // order.
                gatherQueue->sync([&] { results->append(result); });
            });
        }
        // Nothing may read the results before this wait. Each block appends synchronously, so once
        // the group is done its result is in the array.
        if (group) group->wait();
        if (gatherQueue) gatherQueue->sync([] {});
        for (size_t i = 0; i < results->size(); ++i)
            if (auto sub = results->get<WBDiagnosticsTestResult>(i); sub && !sub->didPass()) r->setDidPass(false);
        r->setInfo(prim::dict({{"ConcurrentResults", results}}));
        return end(r, context);
    };
}

} // namespace tessel::brisance
