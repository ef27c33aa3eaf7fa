// The controller's end of H4DS: H4 packets with 12-byte in-band messages
// (preamble 40 0A F0 F0 F0 F0 F0 50, then a 4-byte body padded with zeros)
// for link establishment and sleep. The controller answers "sync" with
// "Sack", "conf" with "Cack", a wake-up ("wu") with "ia" and agrees to every
// "yms" with "yms". Asleep (at start and after agreeing), it holds its
// packets and wakes the host with "wu" every 300 ms until it hears "ia".
#include <array>
#include <cstring>
#include <deque>

#include "platform/btcontroller/framing.h"
#include "platform/btcontroller/hci.h"
#include "platform/log/log.h"

namespace tessel::btc {

namespace {

const log::Logger kLog("com.corvex.btcontroller", "H4DS");

constexpr std::array<uint8_t, 8> kPreamble = {0x40, 0x0A, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0x50};
constexpr size_t kMessageSize = 12;
constexpr uint64_t kWakePeriodMs = 300;

using Body = std::array<uint8_t, 4>;
constexpr Body body(const char* text) {
    Body b{};
    for (size_t i = 0; i < 4 && text[i]; ++i) b[i] = uint8_t(text[i]);
    return b;
}
constexpr Body kTick = body("tick"), kZero = body(""), kWu = body("wu"), kIa = body("ia"), kYms = body("yms"),
               kSync = body("sync"), kSack = body("Sack"), kConf = body("conf"), kCack = body("Cack");
constexpr std::array<Body, 9> kBodies = {kTick, kZero, kWu, kIa, kYms, kSync, kSack, kConf, kCack};

class H4DSFramer : public Framer {
public:
    H4DSFramer() {
        h4_.setSinks([this](uint8_t t, std::span<const uint8_t> p) {
                         if (toCore_) toCore_(t, p);
                     },
                     [this](std::span<const uint8_t> b) {
                         if (toLine_) toLine_(b);
                     });
    }

    void received(std::span<const uint8_t> bytes) override {
        for (uint8_t b : bytes) byte(b);
    }

    void send(uint8_t type, std::span<const uint8_t> packet) override {
        if (awake_) {
            h4_.send(type, packet);
            return;
        }
        held_.push_back({type, Bytes(packet.begin(), packet.end())});
        if (!wakeDue_) wakeHost();
    }

    void advanceTo(uint64_t nowMs) override {
        now_ = nowMs;
        if (wakeDue_ && nowMs >= *wakeDue_ && !awake_) wakeHost();
    }

    std::optional<uint64_t> nextDeadline() const override { return awake_ ? std::nullopt : wakeDue_; }

    void lineReset() override {
        h4_.lineReset();
        msg_.clear();
        held_.clear();
        awake_ = false;
        wakeDue_.reset();
    }

private:
    struct Held {
        uint8_t type;
        Bytes packet;
    };

    void byte(uint8_t b) {
        if (msg_.empty()) {
            // 0x40 opens a message only between packets (it may be packet data).
            if (b == kPreamble[0] && h4_.idle()) msg_.push_back(b);
            else h4_.received(std::span<const uint8_t>(&b, 1));
            return;
        }
        msg_.push_back(b);
        size_t at = msg_.size() - 1;
        bool ok = at < kPreamble.size() ? b == kPreamble[at] : true;
        if (ok && at == kPreamble.size()) {
            ok = false;
            for (const Body& k : kBodies) ok = ok || k[0] == b;
        }
        if (!ok) {
            // Not a message: the bytes after its first are read again.
            Bytes rest(msg_.begin() + 1, msg_.end());
            msg_.clear();
            for (uint8_t r : rest) byte(r);
            return;
        }
        if (msg_.size() < kMessageSize) return;
        Body got;
        std::memcpy(got.data(), msg_.data() + kPreamble.size(), 4);
        msg_.clear();
        message(got);
    }

    void message(const Body& b) {
        if (b == kSync) {
            write(kSack);
        } else if (b == kConf) {
            write(kCack);
        } else if (b == kWu) {
            write(kIa);
            wokenUp();
        } else if (b == kIa) {
            wokenUp();
        } else if (b == kYms) {
            // Agreed: both sides may sleep until one wakes the other.
            write(kYms);
            awake_ = false;
            wakeDue_.reset();
        } else if (b != kTick && b != kZero && b != kSack && b != kCack) {
            kLog.error("H4DS: unknown message %02x %02x %02x %02x", b[0], b[1], b[2], b[3]);
        }
    }

    void wokenUp() {
        awake_ = true;
        wakeDue_.reset();
        while (!held_.empty()) {
            Held h = std::move(held_.front());
            held_.pop_front();
            h4_.send(h.type, h.packet);
        }
    }

    void wakeHost() {
        write(kWu);
        wakeDue_ = now_ + kWakePeriodMs;
    }

    void write(const Body& b) {
        uint8_t out[kMessageSize];
        std::memcpy(out, kPreamble.data(), kPreamble.size());
        std::memcpy(out + kPreamble.size(), b.data(), 4);
        if (toLine_) toLine_(std::span<const uint8_t>(out, kMessageSize));
    }

    H4Framer h4_;
    Bytes msg_;
    std::deque<Held> held_;
    bool awake_ = false;
    std::optional<uint64_t> wakeDue_;
    uint64_t now_ = 0;
};

} // namespace

std::unique_ptr<Framer> makeH4DSFramer() { return std::make_unique<H4DSFramer>(); }

} // namespace tessel::btc
