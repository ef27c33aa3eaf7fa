// The controller's end of the Three-wire UART transport (Core Specification
// Vol 4, Part D): SLIP framing, link establishment, reliable packets with a
// sliding window, acknowledgements, retransmission and the data integrity
// check. Sleep is not simulated: WAKEUP is answered with WOKEN at once.
#include <deque>

#include "platform/btcontroller/framing.h"
#include "platform/btcontroller/hci.h"
#include "platform/log/log.h"

namespace tessel::btc {

namespace {

const log::Logger kLog("com.corvex.btcontroller", "H5");

constexpr uint8_t kSlipEnd = 0xC0;
constexpr uint8_t kSlipEsc = 0xDB;
constexpr uint8_t kAckType = 0;
constexpr uint8_t kLinkType = 15;
constexpr uint8_t kOurWindow = 4;
constexpr uint8_t kOurConfig = kOurWindow | 0x10; // window, data integrity check
constexpr uint64_t kLinkPeriodMs = 250;
constexpr uint64_t kRetransmitMs = 250;
constexpr size_t kMaxPayload = 4095; // what a 12-bit length can say

uint16_t crcCcittUpdate(uint16_t crc, std::span<const uint8_t> data) {
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc;
}

uint16_t reverse16(uint16_t v) {
    uint16_t r = 0;
    for (int i = 0; i < 16; ++i)
        if (v & (1u << i)) r |= uint16_t(1u << (15 - i));
    return r;
}

class H5Framer : public Framer {
public:
    void received(std::span<const uint8_t> bytes) override {
        for (uint8_t b : bytes) slip(b);
        if (ackOwed_ && state_ == State::Active) sendPacket(kAckType, false, {});
    }

    void send(uint8_t type, std::span<const uint8_t> packet) override {
        if (state_ != State::Active) {
            kLog.debug("H5 link not active: packet of type %u dropped", type);
            return;
        }
        if (type == hci::kSco) {
            sendPacket(type, false, packet);
            return;
        }
        queue_.push_back({0, type, Bytes(packet.begin(), packet.end())});
        pump();
    }

    void advanceTo(uint64_t nowMs) override {
        now_ = nowMs;
        if (state_ != State::Active) {
            if (nowMs >= linkDue_) {
                linkDue_ = nowMs + kLinkPeriodMs;
                if (state_ == State::Uninitialized) link({0x01, 0x7E});
                else link({0x03, 0xFC, kOurConfig});
            }
            return;
        }
        if (!unacked_.empty() && nowMs >= retransmitDue_) {
            // Everything not acknowledged goes again, oldest first.
            for (auto& p : unacked_) frame(p.type, true, p.seq, p.payload);
            retransmitDue_ = nowMs + kRetransmitMs;
        }
    }

    std::optional<uint64_t> nextDeadline() const override {
        if (state_ != State::Active) return linkDue_;
        if (!unacked_.empty()) return retransmitDue_;
        return std::nullopt;
    }

    void lineReset() override { resetLink(); }

    bool addFrameFaults(unsigned drop, unsigned corrupt) override {
        dropNext_ += drop;
        corruptNext_ += corrupt;
        return true;
    }

private:
    enum class State { Uninitialized, Initialized, Active };
    enum class Slip { Idle, InFrame, Escape };
    struct Pkt {
        uint8_t seq;
        uint8_t type;
        Bytes payload;
    };

    void resetLink() {
        state_ = State::Uninitialized;
        txSeq_ = rxExpected_ = 0;
        window_ = 1;
        dic_ = false;
        ackOwed_ = false;
        unacked_.clear();
        queue_.clear();
        frame_.clear();
        slip_ = Slip::Idle;
        linkDue_ = now_;
    }

    void slip(uint8_t b) {
        switch (slip_) {
        case Slip::Idle:
            if (b == kSlipEnd) {
                slip_ = Slip::InFrame;
                frame_.clear();
            }
            return;
        case Slip::InFrame:
            if (b == kSlipEnd) {
                if (!frame_.empty()) packet();
                frame_.clear(); // a closing delimiter may also open the next frame
                return;
            }
            if (b == kSlipEsc) {
                slip_ = Slip::Escape;
                return;
            }
            store(b);
            return;
        case Slip::Escape:
            slip_ = Slip::InFrame;
            if (b == 0xDC) store(kSlipEnd);
            else if (b == 0xDD) store(kSlipEsc);
            else {
                kLog.error("H5: bad SLIP escape 0x%02x; frame dropped", b);
                slip_ = Slip::Idle;
                frame_.clear();
            }
            return;
        }
    }

    void store(uint8_t b) {
        if (frame_.size() >= 4 + kMaxPayload + 2) {
            kLog.error("H5: frame too long; dropped");
            slip_ = Slip::Idle;
            frame_.clear();
            return;
        }
        frame_.push_back(b);
    }

    void packet() {
        const Bytes& f = frame_;
        if (f.size() < 4) return;
        if (uint8_t(f[0] + f[1] + f[2] + f[3]) != 0xFF) {
            kLog.error("H5: header checksum error");
            return;
        }
        uint8_t seq = f[0] & 7, ack = (f[0] >> 3) & 7;
        bool hasDic = f[0] & 0x40, reliable = f[0] & 0x80;
        uint8_t type = f[1] & 0x0F;
        size_t len = (f[1] >> 4) | (size_t(f[2]) << 4);
        size_t overhead = 4 + (hasDic ? 2 : 0);
        if (f.size() < overhead) return;
        size_t got = f.size() - overhead;
        if (len != got) {
            kLog.error("H5: wrong length: header says %zu, frame has %zu", len, got);
            return;
        }
        if (hasDic) {
            uint16_t crc = reverse16(crcCcittUpdate(0xFFFF, std::span<const uint8_t>(f).first(4 + len)));
            if (f[4 + len] != (crc >> 8) || f[5 + len] != (crc & 0xFF)) {
                kLog.error("H5: data integrity error; packet dropped");
                return;
            }
        }
        std::span<const uint8_t> payload(f.data() + 4, len);
        if (type == kLinkType) return linkControl(payload);
        if (state_ != State::Active) return;
        acknowledged(ack);
        if (type == kAckType) return;
        if (type == hci::kSco && !reliable) {
            if (toCore_) toCore_(type, payload);
            return;
        }
        if (type != hci::kCommand && type != hci::kAcl) {
            kLog.error("H5: packet type %u from the host dropped", type);
            return;
        }
        ackOwed_ = true;
        if (seq != rxExpected_) return; // a repeat or out of order: acknowledged again, not delivered
        rxExpected_ = (rxExpected_ + 1) & 7;
        Bytes copy(payload.begin(), payload.end());
        if (toCore_) toCore_(type, copy);
    }

    void linkControl(std::span<const uint8_t> p) {
        if (p.size() < 2) return;
        uint16_t msg = uint16_t(p[0] << 8 | p[1]);
        switch (msg) {
        case 0x017E: // SYNC
            if (state_ == State::Active) {
                kLog.notice("H5: host restarted the link");
                uint64_t now = now_;
                resetLink();
                now_ = now;
            }
            link({0x02, 0x7D});
            return;
        case 0x027D: // SYNC RESPONSE
            if (state_ == State::Uninitialized) {
                state_ = State::Initialized;
                linkDue_ = now_;
            }
            return;
        case 0x03FC: { // CONFIG
            if (state_ == State::Uninitialized) return;
            uint8_t c = p.size() > 2 ? p[2] : 0x01;
            window_ = std::max<uint8_t>(1, std::min<uint8_t>(c & 7, kOurWindow));
            dic_ = (c & 0x10) != 0;
            link({0x04, 0x7B, uint8_t(window_ | (dic_ ? 0x10 : 0))});
            return;
        }
        case 0x047B: // CONFIG RESPONSE
            if (state_ == State::Initialized) {
                state_ = State::Active;
                kLog.info("H5: link active (window %u, integrity check %u)", window_, dic_ ? 1 : 0);
            }
            return;
        case 0x05FA: link({0x06, 0xF9}); return; // WAKEUP → WOKEN
        default: return;                       // WOKEN, SLEEP: nothing to do
        }
    }

    void acknowledged(uint8_t ack) {
        bool progressed = false;
        while (!unacked_.empty()) {
            uint8_t distance = (ack - unacked_.front().seq) & 7;
            if (distance == 0 || distance > window_) break;
            unacked_.pop_front();
            progressed = true;
        }
        if (progressed) {
            retransmitDue_ = now_ + kRetransmitMs;
            pump();
        }
    }

    void pump() {
        while (!queue_.empty() && unacked_.size() < window_) {
            Pkt p = std::move(queue_.front());
            queue_.pop_front();
            p.seq = txSeq_;
            txSeq_ = (txSeq_ + 1) & 7;
            if (unacked_.empty()) retransmitDue_ = now_ + kRetransmitMs;
            frame(p.type, true, p.seq, p.payload);
            unacked_.push_back(std::move(p));
        }
    }

    void link(std::initializer_list<uint8_t> msg) {
        Bytes b(msg);
        frame(kLinkType, false, 0, b, /*withAck=*/false);
    }

    void sendPacket(uint8_t type, bool reliable, std::span<const uint8_t> payload) {
        frame(type, reliable, 0, payload);
    }

    void frame(uint8_t type, bool reliable, uint8_t seq, std::span<const uint8_t> payload, bool withAck = true) {
        bool dic = dic_ && type != kAckType && type != kLinkType;
        uint8_t h[4];
        h[0] = uint8_t(seq | (withAck ? rxExpected_ << 3 : 0) | (dic ? 0x40 : 0) | (reliable ? 0x80 : 0));
        h[1] = uint8_t(type | ((payload.size() & 0x0F) << 4));
        h[2] = uint8_t(payload.size() >> 4);
        h[3] = uint8_t(0xFF - uint8_t(h[0] + h[1] + h[2]));
        if (withAck) ackOwed_ = false;
        // Faults hit frames of an active link only, so that it comes up.
        uint16_t crc = 0;
        if (dic) crc = reverse16(crcCcittUpdate(crcCcittUpdate(0xFFFF, std::span<const uint8_t>(h, 4)), payload));
        if (state_ == State::Active && dropNext_) {
            --dropNext_;
            kLog.notice("H5: frame of type %u dropped (fault)", type);
            return;
        }
        if (state_ == State::Active && corruptNext_) {
            --corruptNext_;
            kLog.notice("H5: frame of type %u corrupted (fault)", type);
            if (dic) crc ^= 0x0001;
            else h[3] ^= 0x01;
        }
        Bytes out;
        out.reserve(payload.size() * 2 + 12);
        out.push_back(kSlipEnd);
        auto put = [&](uint8_t b) {
            if (b == kSlipEnd) out.insert(out.end(), {kSlipEsc, 0xDC});
            else if (b == kSlipEsc) out.insert(out.end(), {kSlipEsc, 0xDD});
            else out.push_back(b);
        };
        for (uint8_t b : h) put(b);
        for (uint8_t b : payload) put(b);
        if (dic) {
            put(uint8_t(crc >> 8));
            put(uint8_t(crc & 0xFF));
        }
        out.push_back(kSlipEnd);
        if (toLine_) toLine_(out);
    }

    State state_ = State::Uninitialized;
    Slip slip_ = Slip::Idle;
    Bytes frame_;
    uint8_t txSeq_ = 0, rxExpected_ = 0, window_ = 1;
    bool dic_ = false, ackOwed_ = false;
    std::deque<Pkt> unacked_, queue_;
    uint64_t now_ = 0, linkDue_ = 0, retransmitDue_ = 0;
    unsigned dropNext_ = 0, corruptNext_ = 0;
};

} // namespace

// The check value of the data integrity check, for tests.
uint16_t h5Crc(std::span<const uint8_t> data) { return reverse16(crcCcittUpdate(0xFFFF, data)); }

std::unique_ptr<Framer> makeH5Framer() { return std::make_unique<H5Framer>(); }

} // namespace tessel::btc
