// Writes seeds for the Bluetooth fuzz targets from an HCI trace of a real
// session (the two-stack session of l2cap_trace_tests leaves one behind
// when run with TESSEL_KEEP_ROOT=1):
//   kelp_trace_seeds <trace.tscb> <source tree>
// Each target gets a few "trace_*" files in its corpus, in its own input
// layout: packets as the controller sent them, L2CAP signalling,
// configuration options, SDP PDUs and data elements, RFCOMM frames, and
// the same packets in the line framings of the transports. The H5 and H4DS
// lines are written by the simulated controller's own framers.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_cmd_desc.h"
#include "bluetooth/stack/hci/zb_hci_trace.h"
#include "platform/btcontroller/framing.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// One HCI packet of the trace, in the controller's wire form (HCI header
// on), with its H4 packet type.
struct Packet {
    bool received;
    uint8_t type; // 1 command, 2 ACL, 4 event
    Bytes bytes;
};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::vector<Packet> readTrace(const fs::path& path) {
    std::ifstream in(path, std::fstream::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Packet> out;
    for (size_t at = 0; at + 4 <= file.size();) {
        const uint32_t rest = be32(&file[at]);
        if (rest < 9 || rest > file.size() - at - 4) break;
        const uint8_t type = file[at + 12];
        Bytes payload(file.begin() + long(at + HCITRACE_RECORD_HEADER), file.begin() + long(at + 4 + rest));
        at += 4 + rest;
        switch (type) {
        case HCITRACE_CMD_SENT: out.push_back({false, 1, payload}); break;
        case HCITRACE_EVENT_RECEIVED: out.push_back({true, 4, payload}); break;
        case HCITRACE_ACL_SENT: out.push_back({false, 2, payload}); break;
        case HCITRACE_ACL_RECEIVED: out.push_back({true, 2, payload}); break;
        default: break;
        }
    }
    return out;
}

class Writer {
public:
    explicit Writer(fs::path root) : root_(std::move(root)) {}
    void put(const std::string& corpus, const std::string& name, const Bytes& bytes) {
        const fs::path dir = root_ / corpus;
        fs::create_directories(dir);
        std::ofstream out(dir / ("trace_" + name), std::fstream::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ++written_;
    }
    int written() const { return written_; }

private:
    fs::path root_;
    int written_ = 0;
};

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// Consecutive runs of packets, each at most `limit` bytes in `frame`'s form.
template <typename Frame>
std::vector<Bytes> windows(const std::vector<const Bytes*>& items, size_t limit, size_t count, Frame frame) {
    std::vector<Bytes> out;
    Bytes current;
    for (const Bytes* item : items) {
        Bytes framed = frame(*item);
        if (framed.size() > limit) continue;
        if (current.size() + framed.size() > limit) {
            out.push_back(current);
            current.clear();
            if (out.size() == count) return out;
        }
        append(current, framed);
    }
    if (!current.empty() && out.size() < count) out.push_back(current);
    return out;
}

// The L2CAP frames of the ACL packets, one per direction and channel, with
// the channels' PSMs learnt from the Connection Requests and Responses.
struct L2capFrame {
    bool received;
    uint16_t cid;  // the channel id on the link, as the frame carries it
    Bytes payload; // after the basic header
};

struct Session {
    std::vector<L2capFrame> frames;
    std::map<uint16_t, uint16_t> psmOfCid; // either end's CID of a channel
};

Session l2capOf(const std::vector<Packet>& packets) {
    Session s;
    std::map<bool, Bytes> partial; // per direction; one ACL link in these traces
    for (const Packet& p : packets) {
        if (p.type != 2 || p.bytes.size() < 4) continue;
        const uint8_t pb = uint8_t(p.bytes[1] >> 4 & 3);
        Bytes data(p.bytes.begin() + 4, p.bytes.end());
        Bytes& whole = partial[p.received];
        if (pb == 1) append(whole, data);
        else whole = data;
        if (whole.size() < 4 || whole.size() < size_t(4 + le16(&whole[0]))) continue;
        L2capFrame f{p.received, le16(&whole[2]), Bytes(whole.begin() + 4, whole.begin() + 4 + le16(&whole[0]))};
        whole.clear();
        if (f.cid == 0x0001) {
            // Connection Request (PSM, source CID) and Response (destination CID, source CID).
            for (size_t at = 0; at + 4 <= f.payload.size();) {
                const uint8_t code = f.payload[at];
                const uint16_t len = le16(&f.payload[at + 2]);
                const uint8_t* d = &f.payload[at + 4];
                if (at + 4 + len > f.payload.size()) break;
                if (code == 0x02 && len >= 4) s.psmOfCid[le16(d + 2)] = le16(d);
                if (code == 0x03 && len >= 4 && s.psmOfCid.count(le16(d + 2)))
                    s.psmOfCid[le16(d)] = s.psmOfCid[le16(d + 2)];
                at += 4 + len;
            }
        }
        s.frames.push_back(std::move(f));
    }
    return s;
}

std::vector<const Bytes*> payloadsOn(const Session& s, uint16_t psm, std::optional<bool> received) {
    std::vector<const Bytes*> out;
    for (const L2capFrame& f : s.frames) {
        auto it = s.psmOfCid.find(f.cid);
        if (f.cid < 0x0040 || it == s.psmOfCid.end() || it->second != psm) continue;
        if (!received || *received == f.received) out.push_back(&f.payload);
    }
    return out;
}

// The signalling commands of the session, one per entry, in order.
std::vector<std::pair<bool, Bytes>> signallingCommands(const Session& s) {
    std::vector<std::pair<bool, Bytes>> out;
    for (const L2capFrame& f : s.frames) {
        if (f.cid != 0x0001) continue;
        for (size_t at = 0; at + 4 <= f.payload.size();) {
            const size_t n = 4 + le16(&f.payload[at + 2]);
            if (at + n > f.payload.size()) break;
            out.push_back({f.received, Bytes(f.payload.begin() + long(at), f.payload.begin() + long(at + n))});
            at += n;
        }
    }
    return out;
}

// The size of the data element at `p` (header included), or 0.
size_t dataElementSize(const uint8_t* p, size_t n) {
    if (n == 0) return 0;
    const uint8_t type = p[0] >> 3, index = p[0] & 7;
    size_t header = 1, body = 0;
    if (type == 0) return 1;
    if (index <= 4) body = size_t(1) << index;
    else if (index == 5 && n >= 2) header = 2, body = p[1];
    else if (index == 6 && n >= 3) header = 3, body = size_t(p[1]) << 8 | p[2];
    else if (index == 7 && n >= 5) header = 5, body = size_t(be32(p + 1));
    else return 0;
    return header + body <= n ? header + body : 0;
}

// A host's H5 frame (link control or acknowledgement), SLIP-framed.
Bytes h5HostFrame(uint8_t type, uint8_t ack, const Bytes& payload) {
    uint8_t h[4] = {uint8_t(ack << 3), uint8_t(type | (payload.size() & 0x0F) << 4), uint8_t(payload.size() >> 4), 0};
    h[3] = uint8_t(0xFF - uint8_t(h[0] + h[1] + h[2]));
    Bytes out{0xC0};
    auto put = [&](uint8_t b) {
        if (b == 0xC0) out.insert(out.end(), {0xDB, 0xDC});
        else if (b == 0xDB) out.insert(out.end(), {0xDB, 0xDD});
        else out.push_back(b);
    };
    for (uint8_t b : h) put(b);
    for (uint8_t b : payload) put(b);
    out.push_back(0xC0);
    return out;
}

// What the simulated controller's H5 end puts on the line for `packets`
// once the link is up (the host acknowledging each packet at once).
Bytes h5Line(const std::vector<const Packet*>& packets, bool integrityCheck) {
    auto framer = tessel::btc::makeFramer(tessel::btc::LineFraming::H5);
    Bytes line;
    bool capture = false;
    framer->setSinks([](uint8_t, std::span<const uint8_t>) {},
                     [&](std::span<const uint8_t> b) {
                         if (capture) line.insert(line.end(), b.begin(), b.end());
                     });
    framer->advanceTo(0);
    framer->received(h5HostFrame(15, 0, {0x01, 0x7E}));
    framer->received(h5HostFrame(15, 0, {0x02, 0x7D}));
    framer->received(h5HostFrame(15, 0, {0x03, 0xFC, uint8_t(integrityCheck ? 0x14 : 0x04)}));
    framer->received(h5HostFrame(15, 0, {0x04, 0x7B}));
    capture = true;
    uint8_t seq = 0;
    for (const Packet* p : packets) {
        framer->send(p->type, p->bytes);
        seq = uint8_t((seq + 1) & 7);
        capture = false;
        framer->received(h5HostFrame(0, seq, {}));
        capture = true;
    }
    return line;
}

// What the simulated controller's H4DS end puts on the line for `packets`,
// its wake-up message included.
Bytes h4dsLine(const std::vector<const Packet*>& packets) {
    auto framer = tessel::btc::makeFramer(tessel::btc::LineFraming::H4DS);
    Bytes line;
    framer->setSinks([](uint8_t, std::span<const uint8_t>) {},
                     [&](std::span<const uint8_t> b) { line.insert(line.end(), b.begin(), b.end()); });
    framer->advanceTo(0);
    for (const Packet* p : packets) framer->send(p->type, p->bytes);
    // The host's "ia" wakes it, and it lets the held packets go.
    const Bytes ia = {0x40, 0x0A, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0x50, 'i', 'a', 0, 0};
    framer->received(ia);
    framer->advanceTo(1000);
    return line;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <trace.tscb> <source tree>\n", argv[0]);
        return 2;
    }
    const std::vector<Packet> packets = readTrace(argv[1]);
    if (packets.empty()) {
        std::fprintf(stderr, "%s: no HCI packets\n", argv[1]);
        return 1;
    }
    const fs::path src = argv[2];
    Writer w(src / "bluetooth/stack");
    Writer platform(src / "platform/btcontroller/fuzz/corpus");

    std::vector<const Packet*> fromController, fromHost;
    std::vector<const Bytes*> rxBytes, events, acl, hostBytes;
    for (const Packet& p : packets) {
        (p.received ? fromController : fromHost).push_back(&p);
        (p.received ? rxBytes : hostBytes).push_back(&p.bytes);
        if (p.received && p.type == 4) events.push_back(&p.bytes);
        if (p.received && p.type == 2) acl.push_back(&p.bytes);
    }
    auto typeOf = [&](const Bytes* b) {
        for (const Packet& p : packets)
            if (&p.bytes == b) return p.type;
        return uint8_t(0);
    };
    auto h4 = [&](const Bytes& b) {
        Bytes out{typeOf(&b)};
        append(out, b);
        return out;
    };

    // hci_rx: [type, length, packet]; consecutive packets from the controller.
    auto record = [&](const Bytes& b) {
        Bytes out{typeOf(&b), uint8_t(b.size())};
        append(out, b);
        return out;
    };
    int i = 0;
    for (const Bytes& s : windows(rxBytes, 250, 8, record)) w.put("hci/fuzz/corpus/hci_rx_fuzz", "rx_" + std::to_string(i++), s);

    // hci_cmd_complete: [command id, status, return parameters after it].
    std::set<uint16_t> opcodes;
    for (const Bytes* e : events) {
        if ((*e)[0] != 0x0E || e->size() < 6) continue;
        const uint16_t opcode = le16(&(*e)[3]);
        if (opcodes.size() >= 8 || !opcodes.insert(opcode).second) continue;
        for (uint32_t id = 0; id < ZB_HCI_CMD_DESC_COUNT; ++id) {
            const ZB_HCI_CMD_DESC* d = ZB_HCI_GetCmdDesc(id);
            if (d == nullptr || d->opcode != opcode) continue;
            Bytes seed{uint8_t(id), (*e)[5]};
            seed.insert(seed.end(), e->begin() + 6, e->end());
            char name[32];
            std::snprintf(name, sizeof name, "%04x", opcode);
            w.put("hci/fuzz/corpus/hci_cmd_complete_fuzz", name, seed);
            break;
        }
    }

    // hci_trace: [control, handle or opcode, packet as the path hands it].
    {
        int n = 0;
        std::set<std::pair<bool, uint8_t>> kinds;
        for (const Packet& p : packets) {
            // The first two of each direction and type.
            if (kinds.count({p.received, uint8_t(p.type | 0x80)})) continue;
            if (!kinds.insert({p.received, p.type}).second) kinds.insert({p.received, uint8_t(p.type | 0x80)});
            Bytes seed;
            if (p.received) {
                seed = {uint8_t(0x80 | p.type), 0, 0};
                append(seed, p.bytes);
            } else {
                const size_t header = p.type == 1 ? 3 : 4;
                seed = {p.type, p.bytes[0], p.bytes[1]};
                seed.insert(seed.end(), p.bytes.begin() + long(header), p.bytes.end());
            }
            w.put("hci/fuzz/corpus/hci_trace_fuzz", "packet_" + std::to_string(n++), seed);
        }
    }

    // The L2CAP session.
    const Session s = l2capOf(packets);
    const auto commands = signallingCommands(s);

    // l2cap_sig: [length, command]; what each side said, in order.
    for (bool received : {true, false}) {
        Bytes seed;
        int n = 0;
        for (const auto& [rx, c] : commands) {
            if (rx != received || c.size() > 255) continue;
            seed.push_back(uint8_t(c.size()));
            append(seed, c);
            if (++n % 4 == 0) {
                w.put("l2cap/fuzz/corpus/l2cap_sig_fuzz", std::string(received ? "peer_" : "local_") + std::to_string(n / 4), seed);
                seed.clear();
            }
        }
        if (!seed.empty()) w.put("l2cap/fuzz/corpus/l2cap_sig_fuzz", std::string(received ? "peer_" : "local_") + "rest", seed);
    }

    // l2cap_config: [0, length, request options] and [1, length, result,
    // response options]: each distinct request and response of the
    // session, and each exchange of both.
    {
        std::set<Bytes> seen;
        int n = 0;
        Bytes request;
        auto put = [&](const Bytes& seed) {
            if (seen.insert(seed).second) w.put("l2cap/fuzz/corpus/l2cap_config_fuzz", "config_" + std::to_string(n++), seed);
        };
        for (const auto& [rx, c] : commands) {
            if (c[0] == 0x04 && c.size() >= 8) {
                request = {0, uint8_t(c.size() - 8)};
                request.insert(request.end(), c.begin() + 8, c.end());
                put(request);
            } else if (c[0] == 0x05 && c.size() >= 10) {
                Bytes response{1, uint8_t(c.size() - 9), c[8]};
                response.insert(response.end(), c.begin() + 10, c.end());
                put(response);
                Bytes both = request;
                append(both, response);
                put(both);
            }
        }
    }

    // l2cap_rx: [link 0, packet boundary and broadcast flags, length, ACL data].
    auto fragment = [&](const Bytes& b) {
        Bytes out{0, uint8_t(b[1] >> 4 & 0x0F), uint8_t(b.size() - 4)};
        out.insert(out.end(), b.begin() + 4, b.end());
        return out;
    };
    i = 0;
    for (const Bytes& seed : windows(acl, 150, 6, fragment)) w.put("l2cap/fuzz/corpus/l2cap_rx_fuzz", "acl_" + std::to_string(i++), seed);

    // sdp_pdu: [selector, PDU]; the selector names the client request a
    // response answers (0 search, 1 attribute, 2 search attribute).
    const auto sdp = payloadsOn(s, 0x0001, std::nullopt);
    std::vector<const Bytes*> elementSources;
    i = 0;
    for (const Bytes* pdu : sdp) {
        if (pdu->empty()) continue;
        const uint8_t id = (*pdu)[0];
        const uint8_t kind = id == 0x05 || id == 0x04 ? 1 : id == 0x07 || id == 0x06 ? 2 : 0;
        // The largest response either roomy or small enough to need continuation.
        for (uint8_t room : {60, 0}) {
            Bytes seed{uint8_t(room + kind)};
            append(seed, *pdu);
            char name[32];
            std::snprintf(name, sizeof name, "pdu%02x_%d%s", id, i, room ? "" : "_small");
            w.put("sdp/fuzz/corpus/sdp_pdu_fuzz", name, seed);
        }
        ++i;
        elementSources.push_back(pdu);
    }

    // sdp_dataelement: the data elements the PDUs carry (search patterns,
    // attribute id lists, attribute lists) and the sequences inside those.
    {
        std::set<Bytes> seen;
        int n = 0;
        std::function<void(const uint8_t*, size_t, int)> put = [&](const uint8_t* p, size_t size, int depth) {
            if (seen.insert(Bytes(p, p + size)).second)
                w.put("sdp/fuzz/corpus/sdp_dataelement_fuzz", "element_" + std::to_string(n++), Bytes(p, p + size));
            if (depth == 0 || (p[0] >> 3) != 6) return;
            const size_t header = size_t(1) << ((p[0] & 7) - 5);
            for (size_t at = header + 1; at < size;) {
                const size_t inner = dataElementSize(p + at, size - at);
                if (inner == 0) break;
                if ((p[at] >> 3) == 6) put(p + at, inner, depth - 1);
                at += inner;
            }
        };
        for (const Bytes* pdu : elementSources) {
            std::vector<size_t> starts;
            switch ((*pdu)[0]) {
            case 0x02: starts = {5}; break;
            case 0x04: starts = {11}; break;
            case 0x05:
            case 0x07: starts = {7}; break;
            case 0x06: {
                const size_t pattern = dataElementSize(pdu->data() + 5, pdu->size() - 5);
                starts = {5, 5 + pattern + 2};
                break;
            }
            default: break;
            }
            for (size_t at : starts) {
                if (at >= pdu->size()) continue;
                const size_t size = dataElementSize(pdu->data() + at, pdu->size() - at);
                if (size) put(pdu->data() + at, size, 2);
            }
        }
    }

    // rfcomm_frame: [role, (length, frame)...]: the peer's frames as the
    // initiator hears them, the initiator's as a responder does.
    auto frames = [&](bool received) {
        const auto list = payloadsOn(s, 0x0003, received);
        return windows(list, 30, 4, [](const Bytes& f) {
            Bytes out{uint8_t(f.size())};
            append(out, f);
            return out;
        });
    };
    i = 0;
    for (const Bytes& body : frames(true)) {
        Bytes seed{1};
        append(seed, body);
        w.put("rfcomm/fuzz/corpus/rfcomm_frame_fuzz", "initiator_" + std::to_string(i++), seed);
    }
    i = 0;
    for (const Bytes& body : frames(false)) {
        Bytes seed{0};
        append(seed, body);
        w.put("rfcomm/fuzz/corpus/rfcomm_frame_fuzz", "responder_" + std::to_string(i++), seed);
    }

    // The transports: the controller's packets in each line framing.
    const std::vector<Bytes> h4Runs = windows(rxBytes, 300, 6, h4);
    const uint8_t chunks[] = {63, 0, 16, 7, 40};
    i = 0;
    for (const Bytes& run : h4Runs) {
        Bytes seed{uint8_t(i % 3), chunks[i % 5]};
        append(seed, run);
        w.put("transport/fuzz/corpus/h4_rx_fuzz", "line_" + std::to_string(i++), seed);
    }
    // usb_rx: events on the interrupt pipe, ACL on the bulk pipe, in
    // transfers of a few sizes.
    auto plain = [](const Bytes& b) { return b; };
    i = 0;
    for (const Bytes& run : windows(events, 250, 3, plain)) {
        Bytes seed{0, chunks[i % 5]};
        append(seed, run);
        w.put("transport/fuzz/corpus/usb_rx_fuzz", "events_" + std::to_string(i++), seed);
    }
    i = 0;
    for (const Bytes& run : windows(acl, 250, 3, plain)) {
        Bytes seed{1, uint8_t(chunks[i % 5] * 3)};
        append(seed, run);
        w.put("transport/fuzz/corpus/usb_rx_fuzz", "acl_" + std::to_string(i++), seed);
    }
    // corvexbt_rx: items [length, sequence, 0, packet type, packet] on the
    // first receive pipe, five items a block.
    {
        uint8_t seq = 0;
        size_t next = 0;
        for (int n = 0; n < 5 && next < fromController.size(); ++n) {
            Bytes seed{0};
            for (int block = 0; block < 2 && next < fromController.size(); ++block) {
                Bytes items;
                int count = 0;
                for (; count < 5 && next < fromController.size(); ++count, ++next) {
                    const Packet* p = fromController[next];
                    const size_t length = p->bytes.size() + 1;
                    items.insert(items.end(), {uint8_t(length), uint8_t(length >> 8), seq++, 0, p->type});
                    append(items, p->bytes);
                }
                seed.insert(seed.end(), {0, uint8_t(count), uint8_t(items.size()), uint8_t(items.size() >> 8)});
                append(seed, items);
            }
            w.put("transport/fuzz/corpus/corvexbt_rx_fuzz", "items_" + std::to_string(n), seed);
        }
    }
    // h5_rx and h4ds_rx: a few packets at a time, as the simulated
    // controller frames them.
    for (int n = 0; n < 5; ++n) {
        std::vector<const Packet*> some;
        for (size_t k = size_t(n) * 6; k < fromController.size() && some.size() < 6; ++k) {
            if (fromController[k]->bytes.size() <= 120) some.push_back(fromController[k]);
        }
        if (some.empty()) break;
        Bytes h5{uint8_t(n % 2 ? 3 : 1), chunks[n]};
        append(h5, h5Line(some, n % 2));
        w.put("transport/fuzz/corpus/h5_rx_fuzz", "line_" + std::to_string(n), h5);
        Bytes h4ds{chunks[n]};
        append(h4ds, h4dsLine(some));
        w.put("transport/fuzz/corpus/h4ds_rx_fuzz", "line_" + std::to_string(n), h4ds);
    }

    // btc_host_input: what the host sent, in H4 framing.
    i = 0;
    for (const Bytes& run : windows(hostBytes, 150, 6, h4)) platform.put("btc_host_input", "host_" + std::to_string(i++), run);

    std::printf("%d seeds from %zu packets\n", w.written() + platform.written(), packets.size());
    return 0;
}
