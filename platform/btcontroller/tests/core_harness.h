// A core in-process with its output captured, and an air of several cores
// joined through the hub's router.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/btcontroller/air_hub.h"
#include "platform/btcontroller/core.h"
#include "platform/btcontroller/hci.h"

namespace tessel::btc::testing {

inline Bytes hex(const std::string& text) {
    Bytes out;
    unsigned v = 0;
    int digits = 0;
    for (char c : text) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) continue;
        v = v * 16 + unsigned(d);
        if (++digits == 2) {
            out.push_back(uint8_t(v));
            v = 0;
            digits = 0;
        }
    }
    return out;
}

inline std::string toHex(std::span<const uint8_t> b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i) s.push_back(' ');
        s.push_back(d[b[i] >> 4]);
        s.push_back(d[b[i] & 15]);
    }
    return s;
}

struct HostPacket {
    uint8_t type;
    Bytes bytes;
};

class Harness {
public:
    explicit Harness(ControllerConfig cfg = {}, std::function<void(std::span<const uint8_t>)> air = {})
        : core(std::move(cfg),
               [this](uint8_t t, std::span<const uint8_t> p) { host.push_back({t, Bytes(p.begin(), p.end())}); },
               [this, air](std::span<const uint8_t> f) {
                   sentToAir.emplace_back(f.begin(), f.end());
                   if (air) air(f);
               }) {}

    // Sends "OOOO PP..." as a command: opcode, then parameter bytes.
    void command(uint16_t opcode, const Bytes& params = {}) {
        Bytes p{uint8_t(opcode & 0xFF), uint8_t(opcode >> 8), uint8_t(params.size())};
        p.insert(p.end(), params.begin(), params.end());
        core.fromHost(hci::kCommand, p);
    }
    void acl(uint16_t handle, const Bytes& data, uint8_t pb = 0x02) {
        Bytes p{uint8_t(handle & 0xFF), uint8_t(((handle >> 8) & 0x0F) | (pb << 4)), uint8_t(data.size() & 0xFF),
                uint8_t(data.size() >> 8)};
        p.insert(p.end(), data.begin(), data.end());
        core.fromHost(hci::kAcl, p);
    }
    // Unmasks every event, as a host does during initialisation, but LE
    // Enhanced Connection Complete, which replaces the plain LE Connection
    // Complete once unmasked.
    void unmaskAll() {
        command(hci::opcode::kSetEventMask, hex("FF FF FF FF FF FF FF 3F"));
        command(hci::opcode::kLeSetEventMask, hex("FF FD FF FF FF FF FF FF"));
        host.clear();
    }

    // Events with the given code, parameters only; taken out of `host`.
    std::vector<Bytes> take(uint8_t code, int leSubevent = -1) {
        std::vector<Bytes> out;
        for (auto it = host.begin(); it != host.end();) {
            if (it->type == hci::kEvent && it->bytes.size() >= 2 && it->bytes[0] == code &&
                (leSubevent < 0 || (it->bytes.size() > 2 && it->bytes[2] == leSubevent))) {
                out.emplace_back(it->bytes.begin() + 2, it->bytes.end());
                it = host.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    std::vector<Bytes> takeAcl() {
        std::vector<Bytes> out;
        for (auto it = host.begin(); it != host.end();) {
            if (it->type == hci::kAcl) {
                out.push_back(it->bytes);
                it = host.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }

    // The frames of one type this controller sent, in order.
    std::vector<AirFrame> sentOf(AirType type) const {
        std::vector<AirFrame> out;
        for (const Bytes& f : sentToAir)
            if (auto d = decodeAirFrame(f); d && d->type == type) out.push_back(*d);
        return out;
    }

    std::vector<HostPacket> host;
    std::vector<Bytes> sentToAir;
    Core core;
};

// Several cores on one air: frames go through the hub's router, delivered
// when pump() runs, in order.
class Air {
public:
    Air() : router_([this](int c, std::span<const uint8_t> f) { queue_.push_back({c, Bytes(f.begin(), f.end())}); }) {}

    Harness& add(ControllerConfig cfg) {
        int id = int(nodes_.size());
        nodes_.push_back(std::make_unique<Harness>(std::move(cfg), [this, id](std::span<const uint8_t> f) {
            router_.route(id, f);
        }));
        Bytes hello = nodes_.back()->core.helloFrame();
        router_.route(id, hello);
        return *nodes_.back();
    }
    void pump() {
        while (!queue_.empty()) {
            auto [c, f] = std::move(queue_.front());
            queue_.pop_front();
            if (onFrame) onFrame(f);
            nodes_[size_t(c)]->core.fromAir(f);
        }
    }
    // Moves every clock forward in steps, delivering the air between steps.
    void advanceBy(uint64_t ms, uint64_t step = 10) {
        for (uint64_t t = 0; t < ms; t += step) {
            now_ += step;
            for (auto& n : nodes_) n->core.advanceTo(now_);
            pump();
        }
    }
    void leave(size_t i) { router_.detach(int(i)); pump(); }
    // Sees each frame as it reaches a controller, and may change it on the way.
    std::function<void(Bytes&)> onFrame;

private:
    AirRouter router_;
    std::deque<std::pair<int, Bytes>> queue_;
    std::vector<std::unique_ptr<Harness>> nodes_;
    uint64_t now_ = 0;
};

// The status of the one answer to `opcode`: Command Status carries it first,
// Command Complete after the credit and the opcode.
inline uint8_t statusOfAnswer(Harness& h, uint8_t code, uint16_t opcode) {
    std::vector<Bytes> answers = h.take(code);
    std::erase_if(answers, [&](const Bytes& e) {
        const size_t at = code == hci::event::kCommandStatus ? 2 : 1;
        return e.size() < at + 2 || uint16_t(e[at] | e[at + 1] << 8) != opcode;
    });
    EXPECT_EQ(answers.size(), 1u) << "one answer to " << std::hex << opcode;
    if (answers.size() != 1) return 0xFF;
    const Bytes& e = answers[0];
    return code == hci::event::kCommandStatus ? e[0] : e.size() > 3 ? e[3] : 0xFF;
}

inline ControllerConfig configWith(const std::string& address, const std::string& name) {
    ControllerConfig c;
    c.address = *parseAddress(address);
    c.name = name;
    return c;
}

} // namespace tessel::btc::testing
