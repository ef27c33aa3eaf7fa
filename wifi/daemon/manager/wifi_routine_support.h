// What every routine handler of "com.corvex.wifi.manager" shares: the
// client looked up by the request port, the entitlement test with its
// refusal line, out-of-line arguments unserialized, and the adapter that
// turns a handler over a WiFiRoutineCall into a stub of the routine table.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/audit_token.h"
#include "platform/mach/message.h"
#include "platform/primlib/values.h"
#include "wifi/client/skein_routines.h"
#include "wifi/client/skein_wire.h"

struct WiFiClient;
struct WiFiManager;
struct WiFiNetwork;
struct WiFiDeviceManager;

// The handler signature of the routine table's stubs.
using WiFiRoutineHandler = void (*)(tessel::mach::PortName port, const skein::wire::Fields& in,
                                    const tessel::AuditToken& token, skein::wire::Fields& out);

// "kern_return_t <name>(mach_port_t, ...)" of a routine, for refusal lines.
std::string WiFiRoutineSignature(const skein::RoutineInfo& info);
// A property list from an out-of-line region; null for an empty region or
// one that does not parse.
tessel::prim::Ref<tessel::prim::Value> WiFiRoutineCopyUnserialized(uint64_t address, uint32_t size);
tessel::prim::Ref<WiFiClient> WiFiRoutineCopyClient(tessel::mach::PortName port);
// The client on `port` when it holds the access entitlement; null (after
// the refusal line) when the routine must not act.
tessel::prim::Ref<WiFiClient> WiFiRoutineEntitledClient(tessel::mach::PortName port, const char* routine);
// A network record from a dictionary argument; null for anything else.
tessel::prim::Ref<WiFiNetwork> WiFiRoutineNetworkFrom(uint64_t address, uint32_t size);

// One request as a handler sees it: the arguments by kind, the results
// already at their defaults.
struct WiFiRoutineCall {
    const skein::RoutineInfo& info;
    tessel::mach::PortName port;
    const skein::wire::Fields& in;
    skein::wire::Fields& out;

    tessel::prim::Ref<tessel::prim::Value> plist(size_t i) const;
    template <class T>
    tessel::prim::Ref<T> plistAs(size_t i) const {
        return tessel::prim::cast<T>(plist(i));
    }
    // The i-th out-of-line argument made into a network record.
    tessel::prim::Ref<WiFiNetwork> network(size_t i) const;
    bool hasPlist(size_t i) const { return i < in.plists.size() && in.plists[i].address && in.plists[i].size; }
    int32_t integer(size_t i) const { return i < in.ints.size() ? in.ints[i] : 0; }
    double real(size_t i) const { return i < in.doubles.size() ? in.doubles[i] : 0; }
    uint64_t address(size_t i) const { return i < in.addresses.size() ? in.addresses[i] : 0; }

    void setResult(int32_t value, size_t i = 0) {
        if (i < out.ints.size()) out.ints[i] = value;
    }
    int32_t result(size_t i = 0) const { return i < out.ints.size() ? out.ints[i] : 0; }
    // Serializes `value` (null: stays empty) into the i-th out-of-line result.
    void setPlist(const tessel::prim::Value* value, size_t i = 0);

    tessel::prim::Ref<WiFiClient> client() const { return WiFiRoutineCopyClient(port); }
    tessel::prim::Ref<WiFiClient> entitledClient() const { return WiFiRoutineEntitledClient(port, info.name); }
    // As entitledClient, for routines that report the refusal: `refused`
    // becomes the result without the entitlement, `noClient` (when not 0)
    // without a client record.
    tessel::prim::Ref<WiFiClient> entitledClientOr(int32_t refused, int32_t noClient = 0);
};

// The entitled client and its manager, for routines that need both.
struct WiFiRoutineCaller {
    tessel::prim::Ref<WiFiClient> client;
    WiFiManager* manager = nullptr;
    explicit operator bool() const { return client && manager; }
};
// `refused` (when not 0) becomes the result without the entitlement.
WiFiRoutineCaller WiFiRoutineCallerOf(WiFiRoutineCall& call, int32_t refused = 0);

// Fills `out` with the routine's default results.
void WiFiRoutineFillDefaults(const skein::RoutineInfo& info, skein::wire::Fields& out);

template <int32_t Id, void (*F)(WiFiRoutineCall&)>
void WiFiRoutineTrampoline(tessel::mach::PortName port, const skein::wire::Fields& in, const tessel::AuditToken&,
                           skein::wire::Fields& out) {
    const skein::RoutineInfo& info = *skein::routineInfo(Id);
    WiFiRoutineFillDefaults(info, out);
    WiFiRoutineCall call{info, port, in, out};
    F(call);
}

// Handlers served outside the manager's first routines file; null for an id
// they do not serve.
WiFiRoutineHandler WiFiManagerRoutineHandler(int32_t id); // manager-wide routines
WiFiRoutineHandler WiFiDeviceRoutineHandler(int32_t id);  // interface routines
WiFiRoutineHandler WiFiPolicyRoutineHandler(int32_t id);  // policy, location, diagnostics, maintenance
