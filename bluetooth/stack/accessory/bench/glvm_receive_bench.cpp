// A recorded accessory control set-up exchange (capabilities, batteries,
// in-ear and role states, version data, settings, session data, custom
// messages: the fuzz target's "setup_exchange" seed) received by one
// fast-connected accessory, in the same run two ways:
//
//   BM_SetupExchange_PlainReceive / BM_SetupExchange_GlvmReceive
//
// Both take the same L2CAP payloads in the same order, every one a data
// packet of the accessory control service. Ours hands each to the
// channel's receive callback, which reads the packet header, finds the
// connection, parses the message and calls the table below (each entry
// counts its call), and then completes any answer it wrote. The plain side
// reads the packet header and each message's fields by hand into plain
// structs, with the same length checks, and hands every struct to a
// counter. Before timing, both sides' values (every field of every call,
// the bytes handed over included) are recorded and compared, and ours is
// checked to have written no answer, so the plain side writes none either.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "bluetooth/stack/accessory/tests/accessory_fixture.h"

namespace {

using namespace accessory_test;

const uint8_t kDevice[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x41};

// The seed: byte 0 the fuzz target's flags (0 here: a peer of version 1.2,
// no second connection), then records [length, bytes], one L2CAP payload
// each.
std::vector<Bytes> recordedExchange() {
    const auto file =
        std::filesystem::path(TESSEL_SOURCE_DIR) / "bluetooth/stack/accessory/fuzz/corpus/glvm_receive_fuzz/setup_exchange";
    std::ifstream in(file, std::fstream::binary);
    const Bytes seed{std::istreambuf_iterator<char>(in), {}};
    std::vector<Bytes> payloads;
    for (size_t at = 1; at < seed.size();) {
        const size_t length = seed[at++];
        if (length > seed.size() - at) break;
        payloads.emplace_back(seed.begin() + long(at), seed.begin() + long(at + length));
        at += length;
    }
    return payloads;
}

size_t totalBytes(const std::vector<Bytes>& payloads) {
    size_t n = 0;
    for (const Bytes& p : payloads) n += p.size();
    return n;
}

// Every callback of the table counts the message it was handed.
uint64_t gCalls = 0;
struct Count {
    template <typename... A>
    using Fn = void (*)(A...);
    template <typename... A>
    operator Fn<A...>() const {
        return [](A...) { ++gCalls; };
    }
};
const GLVM_CALLBACKS kCounting = {Count{}, Count{}, Count{}, Count{}, Count{}, Count{}, Count{}, Count{},
                                  Count{}, Count{}, Count{}, Count{}, Count{}, Count{}, Count{}, Count{},
                                  Count{}, Count{}, Count{}, Count{}, Count{}, Count{}};

// ---- The plain side -----------------------------------------------------------------------------

namespace plain {

// Bytes of the received packet, handed over in place.
struct Span {
    const uint8_t* data;
    uint16_t length;
};
struct Capability {
    uint8_t type;
    uint32_t value;
};
struct Capabilities {
    uint8_t count;
    Capability entries[255];
};
struct Batteries {
    uint8_t count;
    Span entries; // 5 bytes each
};
struct InEarState {
    uint8_t states[2];
};
struct RoleState {
    uint8_t bytes[4];
};
struct ControlCommand {
    uint8_t identifier;
    uint32_t value;
};
struct AddressList {
    uint8_t value;
    uint8_t count;
    uint8_t addresses[255][6];
};
struct AddressState {
    uint8_t device[6];
    uint8_t first;
    uint8_t second;
};
struct StreamState {
    uint8_t device[6];
    uint8_t state;
};
struct AddressData {
    uint8_t device[6];
    Span data;
};
struct EasyPairResponse {
    uint8_t device[6];
    uint8_t result;
};
struct PairStatusRequest {
    uint8_t device[6];
};
struct PairStatus {
    uint8_t device[6];
    uint8_t status;
};
struct Custom {
    uint32_t type;
    Span data;
};
struct TapInterval {
    uint32_t interval;
};
struct VersionInfo {
    uint8_t type;
    Span data;
};
struct SessionData {
    uint8_t session;
    Span data;
};
struct KeyStatus {
    uint16_t value;
};
struct Key {
    uint16_t type;
    Span bytes;
};
struct KeyUpdate {
    uint8_t count;
    Key keys[255];
    uint8_t form;
};
struct ValueTriple {
    uint16_t first;
    uint16_t second;
    uint16_t third;
};

// The accessory the packets come from.
struct Peer {
    uint16_t serviceId;
    bool wideCustom; // peers above version 1.1 send 32-bit custom types
};

// The little-endian fields of one message; a field past its end reads 0.
struct Fields {
    const uint8_t* p;
    uint16_t length;
    uint16_t at;

    bool has(uint32_t n) const { return uint32_t(at) + n <= length; }
    uint8_t u8() { return has(1) ? p[at++] : 0; }
    uint16_t u16() {
        if (!has(2)) return 0;
        const uint16_t v = uint16_t(p[at] | p[at + 1] << 8);
        at = uint16_t(at + 2);
        return v;
    }
    uint32_t u32() {
        if (!has(4)) return 0;
        const uint32_t v = uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
                           uint32_t(p[at + 3]) << 24;
        at = uint16_t(at + 4);
        return v;
    }
    // Device addresses travel reversed. Every message with one holds it
    // whole, as its length was checked first.
    void address(uint8_t out[6]) {
        for (int i = 0; i < 6; ++i) out[i] = p[at + 5 - i];
        at = uint16_t(at + 6);
    }
    bool span(uint16_t n, Span* out) {
        if (!has(n)) return false;
        *out = {p + at, n};
        at = uint16_t(at + n);
        return true;
    }
};

// One accessory control message into its struct, handed to `sink`; a
// message shorter than its fixed fields, or whose count or length runs
// past its end, is dropped.
template <class Sink>
void message(const Peer& peer, const uint8_t* data, uint16_t length, Sink& sink) {
    if (length < 2) return;
    const uint16_t opcode = uint16_t(data[0] | data[1] << 8);
    Fields f{data, length, 2};
    switch (opcode) {
    case GLVM_MSG_CAPABILITIES_RESP: {
        Capabilities m;
        m.count = f.u8();
        for (uint8_t i = 0; i < m.count; ++i) {
            if (!f.has(1)) return;
            Capability& c = m.entries[i];
            c.type = f.u8();
            c.value = 0;
            if (c.type == 4 && f.has(4)) c.value = f.u32();
            else if ((c.type == 1 || c.type == 2) && f.has(1)) c.value = f.u8();
        }
        sink(m);
        return;
    }
    case BATT_INFO_MSG_BATT_INFO: {
        if (length < 3) return;
        Batteries m;
        m.count = f.u8();
        if (m.count == 0 || !f.span(uint16_t(m.count * 5), &m.entries)) return;
        sink(m);
        return;
    }
    case GLVM_MSG_IN_EAR_STATE: {
        if (length < 4) return;
        const InEarState m{{data[2], data[3]}};
        sink(m);
        return;
    }
    case GLVM_MSG_ROLE_STATE: {
        if (length < 6) return;
        const RoleState m{{data[2], data[3], data[4], data[5]}};
        sink(m);
        return;
    }
    case GLVM_MSG_CONTROL_COMMAND: {
        if (length < 7) return;
        ControlCommand m;
        m.identifier = f.u8();
        m.value = f.u32();
        sink(m);
        return;
    }
    case GLVM_MSG_ADDRESS_LIST: {
        if (length < 4) return;
        AddressList m;
        m.value = f.u8();
        m.count = f.u8();
        if (!f.has(uint32_t(m.count) * 6)) return;
        for (uint8_t i = 0; i < m.count; ++i) f.address(m.addresses[i]);
        sink(m);
        return;
    }
    case GLVM_MSG_ADDRESS_STATE: {
        if (length < 8) return;
        AddressState m;
        f.address(m.device);
        m.first = f.u8();
        m.second = f.u8();
        sink(m);
        return;
    }
    case GLVM_MSG_STREAM_STATE: {
        if (length < 8) return;
        StreamState m;
        f.address(m.device);
        m.state = f.u8();
        sink(m);
        return;
    }
    case GLVM_MSG_ADDRESS_DATA: {
        if (length < 10) return;
        AddressData m;
        f.address(m.device);
        const uint16_t n = f.u16();
        if (!f.span(n, &m.data)) return;
        sink(m);
        return;
    }
    case GLVM_MSG_EASY_PAIR_RESPONSE: {
        if (length < 9) return;
        EasyPairResponse m;
        f.address(m.device);
        m.result = f.u8();
        sink(m);
        return;
    }
    case GLVM_MSG_PAIR_STATUS_REQUEST: {
        if (length < 8) return;
        PairStatusRequest m;
        f.address(m.device);
        sink(m);
        return;
    }
    case GLVM_MSG_PAIR_STATUS: {
        if (length < 9) return;
        PairStatus m;
        f.address(m.device);
        m.status = f.u8();
        sink(m);
        return;
    }
    case GLVM_MSG_CUSTOM: {
        Custom m;
        m.type = peer.wideCustom ? f.u32() : f.u16();
        const uint16_t n = f.u16();
        if (!f.span(n, &m.data)) return;
        sink(m);
        return;
    }
    case GLVM_MSG_TAP_INTERVAL: {
        const TapInterval m{f.u32()};
        sink(m);
        return;
    }
    case GLVM_MSG_VERSION_INFO: {
        if (length < 3) return;
        VersionInfo m;
        m.type = f.u8();
        const uint16_t n = f.u16();
        if (!f.span(n, &m.data)) return;
        sink(m);
        return;
    }
    case GLVM_MSG_EA_SESSION_DOWNLOAD: {
        // Bit 15 marks a control message, which this side does not take.
        const uint16_t header = f.u16();
        SessionData m;
        m.session = uint8_t((header >> 10) & 0x1F);
        if ((header & 0x8000) != 0 || !f.span(uint16_t(header & 0x3FF), &m.data)) return;
        sink(m);
        return;
    }
    case GLVM_MSG_KEY_STATUS: {
        if (length < 4) return;
        const KeyStatus m{f.u16()};
        sink(m);
        return;
    }
    case GLVM_MSG_KEY_UPDATE:
    case GLVM_MSG_KEY_UPDATE_ALT: {
        if (length < 3) return;
        KeyUpdate m;
        m.count = f.u8();
        for (uint8_t i = 0; i < m.count; ++i) {
            if (!f.has(4)) return;
            m.keys[i].type = f.u16();
            if (!f.span(f.u16(), &m.keys[i].bytes)) return;
        }
        m.form = opcode == GLVM_MSG_KEY_UPDATE ? 0 : 1;
        sink(m);
        return;
    }
    case GLVM_MSG_VALUE_TRIPLE: {
        if (length < 8) return;
        ValueTriple m;
        m.first = f.u16();
        m.second = f.u16();
        m.third = f.u16();
        if (m.first != 0) sink(m);
        return;
    }
    default: return; // not a message this side receives
    }
}

// One L2CAP payload: a data packet of the accessory's service carries a
// message; anything else is not for this reader.
template <class Sink>
void packet(const Peer& peer, const uint8_t* data, uint16_t length, Sink& sink) {
    if (length < GLV_HEADER_LENGTH) return;
    const uint16_t type = uint16_t(data[0] | data[1] << 8);
    const uint16_t serviceId = uint16_t(data[2] | data[3] << 8);
    if (type != GLV_PACKET_DATA || serviceId != peer.serviceId) return;
    message(peer, data + GLV_HEADER_LENGTH, uint16_t(length - GLV_HEADER_LENGTH), sink);
}

struct CountingSink {
    uint64_t calls = 0;
    template <class M>
    void operator()(const M& m) {
        benchmark::DoNotOptimize(m);
        ++calls;
    }
};

} // namespace plain

// ---- Both sides' values, for the check before timing ----------------------------------------------

// One call: the table entry's index, then its values in order (bytes one
// by one).
using Call = std::vector<uint32_t>;
std::vector<Call> gTrace;

void addBytes(Call& call, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) call.push_back(p[i]);
}
Call withBytes(Call call, const uint8_t* p, size_t n) {
    addBytes(call, p, n);
    return call;
}

const GLVM_CALLBACKS kRecording = {
    [](const uint8_t*, uint16_t mtu, ZB_STATUS s) { gTrace.push_back({0, mtu, uint32_t(s)}); },
    [](const uint8_t*, ZB_STATUS s) { gTrace.push_back({1, uint32_t(s)}); },
    [](const uint8_t*, const uint8_t*, uint16_t n, ZB_STATUS s) { gTrace.push_back({2, n, uint32_t(s)}); },
    [](const uint8_t*, uint8_t count, const GLVM_CAPABILITY* caps) {
        Call c{3, count};
        for (uint8_t i = 0; i < count; ++i) c.insert(c.end(), {caps[i].type, caps[i].value});
        gTrace.push_back(c);
    },
    [](const uint8_t*, uint8_t count, const uint8_t* e) { gTrace.push_back(withBytes({4, count}, e, count * 5u)); },
    [](const uint8_t*, const uint8_t* s) { gTrace.push_back(withBytes({5}, s, 2)); },
    [](const uint8_t*, const uint8_t* b) { gTrace.push_back(withBytes({6}, b, 4)); },
    [](const uint8_t*, uint8_t value, uint8_t count, const uint8_t (*list)[6]) {
        gTrace.push_back(withBytes({7, value, count}, count ? list[0] : nullptr, count * 6u));
    },
    [](const uint8_t*, const uint8_t* d, uint8_t a, uint8_t b) {
        Call c = withBytes({8}, d, 6);
        c.insert(c.end(), {a, b});
        gTrace.push_back(c);
    },
    [](const uint8_t*, const uint8_t* d, uint8_t s) {
        Call c = withBytes({9}, d, 6);
        c.push_back(s);
        gTrace.push_back(c);
    },
    [](const uint8_t*, const uint8_t* d, uint16_t n, const uint8_t* data) {
        Call c = withBytes({10}, d, 6);
        c.push_back(n);
        gTrace.push_back(withBytes(c, data, n));
    },
    [](const uint8_t*, const uint8_t* d, uint8_t r) {
        Call c = withBytes({11}, d, 6);
        c.push_back(r);
        gTrace.push_back(c);
    },
    [](const uint8_t*, const uint8_t* d) { gTrace.push_back(withBytes({12}, d, 6)); },
    [](const uint8_t*, const uint8_t* d, uint8_t s) {
        Call c = withBytes({13}, d, 6);
        c.push_back(s);
        gTrace.push_back(c);
    },
    [](const uint8_t*, uint32_t type, uint16_t n, const uint8_t* d) {
        gTrace.push_back(withBytes({14, type, n}, d, n));
    },
    [](const uint8_t*, uint16_t v) { gTrace.push_back({15, v}); },
    [](const uint8_t*, uint8_t count, const GLVM_KEY* keys, uint8_t form) {
        Call c{16, count};
        for (uint8_t i = 0; i < count; ++i) {
            c.insert(c.end(), {keys[i].type, keys[i].length});
            addBytes(c, keys[i].bytes, keys[i].length);
        }
        c.push_back(form);
        gTrace.push_back(c);
    },
    [](const uint8_t*, uint16_t a, uint16_t b, uint16_t c) { gTrace.push_back({17, a, b, c}); },
    [](const uint8_t*, uint32_t interval) { gTrace.push_back({18, interval}); },
    [](const uint8_t*, uint8_t id, uint32_t v) { gTrace.push_back({19, id, v}); },
    [](const uint8_t*, uint8_t type, uint16_t n, const uint8_t* d) {
        gTrace.push_back(withBytes({20, type, n}, d, n));
    },
    [](const uint8_t*, uint8_t session, uint16_t n, const uint8_t* d) {
        gTrace.push_back(withBytes({21, session, n}, d, n));
    },
};

// The plain side's structs as the same calls.
struct RecordingSink {
    std::vector<Call> calls;
    void operator()(const plain::Capabilities& m) {
        Call c{3, m.count};
        for (uint8_t i = 0; i < m.count; ++i) c.insert(c.end(), {m.entries[i].type, m.entries[i].value});
        calls.push_back(c);
    }
    void operator()(const plain::Batteries& m) {
        calls.push_back(withBytes({4, m.count}, m.entries.data, m.entries.length));
    }
    void operator()(const plain::InEarState& m) { calls.push_back(withBytes({5}, m.states, 2)); }
    void operator()(const plain::RoleState& m) { calls.push_back(withBytes({6}, m.bytes, 4)); }
    void operator()(const plain::AddressList& m) {
        calls.push_back(withBytes({7, m.value, m.count}, m.addresses[0], m.count * 6u));
    }
    void operator()(const plain::AddressState& m) {
        Call c = withBytes({8}, m.device, 6);
        c.insert(c.end(), {m.first, m.second});
        calls.push_back(c);
    }
    void operator()(const plain::StreamState& m) {
        Call c = withBytes({9}, m.device, 6);
        c.push_back(m.state);
        calls.push_back(c);
    }
    void operator()(const plain::AddressData& m) {
        Call c = withBytes({10}, m.device, 6);
        c.push_back(m.data.length);
        calls.push_back(withBytes(c, m.data.data, m.data.length));
    }
    void operator()(const plain::EasyPairResponse& m) {
        Call c = withBytes({11}, m.device, 6);
        c.push_back(m.result);
        calls.push_back(c);
    }
    void operator()(const plain::PairStatusRequest& m) { calls.push_back(withBytes({12}, m.device, 6)); }
    void operator()(const plain::PairStatus& m) {
        Call c = withBytes({13}, m.device, 6);
        c.push_back(m.status);
        calls.push_back(c);
    }
    void operator()(const plain::Custom& m) {
        calls.push_back(withBytes({14, m.type, m.data.length}, m.data.data, m.data.length));
    }
    void operator()(const plain::KeyStatus& m) { calls.push_back({15, m.value}); }
    void operator()(const plain::KeyUpdate& m) {
        Call c{16, m.count};
        for (uint8_t i = 0; i < m.count; ++i) {
            c.insert(c.end(), {m.keys[i].type, m.keys[i].bytes.length});
            addBytes(c, m.keys[i].bytes.data, m.keys[i].bytes.length);
        }
        c.push_back(m.form);
        calls.push_back(c);
    }
    void operator()(const plain::ValueTriple& m) { calls.push_back({17, m.first, m.second, m.third}); }
    void operator()(const plain::TapInterval& m) { calls.push_back({18, m.interval}); }
    void operator()(const plain::ControlCommand& m) { calls.push_back({19, m.identifier, m.value}); }
    void operator()(const plain::VersionInfo& m) {
        calls.push_back(withBytes({20, m.type, m.data.length}, m.data.data, m.data.length));
    }
    void operator()(const plain::SessionData& m) {
        calls.push_back(withBytes({21, m.session, m.data.length}, m.data.data, m.data.length));
    }
};

// The peer of the fast connect below: version 1.2.
constexpr uint16_t kPeerMajor = 1;
constexpr uint16_t kPeerMinor = 2;
const plain::Peer kPlainPeer = {GLVM_SERVICE_ID, (uint32_t(kPeerMajor) << 16 | kPeerMinor) > 0x00010001};

// Empty when ours, fed the exchange once, made the same calls with the same
// values as the plain side and wrote no answer; else what differs.
const char* checkSameWork(const std::vector<Bytes>& payloads) {
    startModules();
    uint16_t cid = 0;
    const char* problem = "";
    if (BT_GLVM_CLIENT_fastConnectCreateChannel(kDevice, GLVM_FAST_CONNECT_PSM, &kRecording, &cid) != ZB_OK ||
        gL2cap.received == nullptr) {
        problem = "the accessory did not connect";
    } else {
        GLVM_CLIENT_SetConnectionInfo(kPeerMinor, kPeerMajor, 1013, kDevice);
        gTrace.clear();
        for (const Bytes& p : payloads) gL2cap.received(cid, p.data(), uint16_t(p.size()));
        completeAll();
        if (!gL2cap.written.empty()) problem = "ours wrote an answer, which the plain side does not";
    }
    stopModules();
    if (*problem != '\0') return problem;
    RecordingSink plainCalls;
    for (const Bytes& p : payloads) plain::packet(kPlainPeer, p.data(), uint16_t(p.size()), plainCalls);
    if (gTrace.empty()) return "no message of the exchange reached the callbacks";
    if (plainCalls.calls != gTrace) return "the plain side made other calls or read other values than ours";
    return "";
}

void BM_SetupExchange_PlainReceive(benchmark::State& state) {
    const auto payloads = recordedExchange();
    if (payloads.empty()) {
        state.SkipWithError("the recorded exchange was not found");
        return;
    }
    if (const char* problem = checkSameWork(payloads); *problem != '\0') {
        state.SkipWithError(problem);
        return;
    }
    plain::CountingSink sink;
    for (auto _ : state) {
        for (const Bytes& p : payloads) plain::packet(kPlainPeer, p.data(), uint16_t(p.size()), sink);
    }
    state.counters["callbacks_per_exchange"] = double(sink.calls) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * totalBytes(payloads)));
    state.SetItemsProcessed(int64_t(state.iterations() * payloads.size()));
}
BENCHMARK(BM_SetupExchange_PlainReceive);

void BM_SetupExchange_GlvmReceive(benchmark::State& state) {
    const auto payloads = recordedExchange();
    if (payloads.empty()) {
        state.SkipWithError("the recorded exchange was not found");
        return;
    }
    startModules();
    uint16_t cid = 0;
    if (BT_GLVM_CLIENT_fastConnectCreateChannel(kDevice, GLVM_FAST_CONNECT_PSM, &kCounting, &cid) != ZB_OK ||
        gL2cap.received == nullptr) {
        state.SkipWithError("the accessory did not connect");
        stopModules();
        return;
    }
    GLVM_CLIENT_SetConnectionInfo(kPeerMinor, kPeerMajor, 1013, kDevice);
    gCalls = 0;
    for (auto _ : state) {
        for (const Bytes& p : payloads) gL2cap.received(cid, p.data(), uint16_t(p.size()));
        completeAll();
        // The fake keeps every packet written; emptied now and then, so
        // its growth does not enter the figure.
        if (gL2cap.written.size() > 4096) gL2cap.written.clear();
    }
    if (gCalls == 0) state.SkipWithError("no message of the exchange reached the callbacks");
    state.counters["callbacks_per_exchange"] = double(gCalls) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * totalBytes(payloads)));
    state.SetItemsProcessed(int64_t(state.iterations() * payloads.size()));
    state.SetLabel("vs BM_SetupExchange_PlainReceive; goal <= 3x");
    stopModules();
}
BENCHMARK(BM_SetupExchange_GlvmReceive);

} // namespace
