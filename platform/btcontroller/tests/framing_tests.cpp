// H4 and H5 framing between the line and the core.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/btcontroller/framing.h"
#include "platform/btcontroller/hci.h"
#include "platform/btcontroller/tests/core_harness.h"

namespace tessel::btc::testing {
namespace {

struct Captured {
    std::vector<HostPacket> toCore;
    Bytes line;
    void attach(Framer& f) {
        f.setSinks([this](uint8_t t, std::span<const uint8_t> p) { toCore.push_back({t, Bytes(p.begin(), p.end())}); },
                   [this](std::span<const uint8_t> b) { line.insert(line.end(), b.begin(), b.end()); });
    }
};

TEST(H4FramerTest, PacketsSplitAndJoinedAnyHow) {
    H4Framer f;
    Captured c;
    c.attach(f);
    Bytes stream = hex("01 03 0C 00  02 01 20 03 00 AA BB CC  03 02 00 01 55  01 01 10 00");
    // Byte by byte and all at once give the same packets.
    for (size_t i = 0; i < stream.size(); ++i) f.received(std::span<const uint8_t>(&stream[i], 1));
    f.received(stream);
    ASSERT_EQ(c.toCore.size(), 8u);
    EXPECT_EQ(c.toCore[0].type, hci::kCommand);
    EXPECT_EQ(toHex(c.toCore[0].bytes), "03 0C 00");
    EXPECT_EQ(c.toCore[1].type, hci::kAcl);
    EXPECT_EQ(toHex(c.toCore[1].bytes), "01 20 03 00 AA BB CC");
    EXPECT_EQ(c.toCore[2].type, hci::kSco);
    EXPECT_EQ(toHex(c.toCore[3].bytes), "01 10 00");
    f.send(hci::kEvent, hex("0E 04 01 03 0C 00"));
    EXPECT_EQ(toHex(c.line), "04 0E 04 01 03 0C 00");
}

// An ACL packet longer than 255 octets: its length has a high octet.
TEST(H4FramerTest, AclLengthTakesBothOctets) {
    H4Framer f;
    Captured c;
    c.attach(f);
    Bytes acl = hex("02 01 20 2C 01"); // 300 octets
    for (int i = 0; i < 300; ++i) acl.push_back(uint8_t(i));
    acl.insert(acl.end(), {0x01, 0x03, 0x0C, 0x00});
    f.received(acl);
    ASSERT_EQ(c.toCore.size(), 2u);
    EXPECT_EQ(c.toCore[0].bytes.size(), 304u);
    EXPECT_EQ(c.toCore[0].bytes.back(), uint8_t(299));
    EXPECT_EQ(toHex(c.toCore[1].bytes), "03 0C 00") << "the next packet starts after all 300";
}

TEST(LineFramingTest, NamesAreKnownInEitherCase) {
    struct Case {
        const char* name;
        std::optional<LineFraming> framing;
    } cases[] = {
        {"h4", LineFraming::H4},     {"H4", LineFraming::H4},     {"h4bc", LineFraming::H4BC},
        {"H4BC", LineFraming::H4BC}, {"h5", LineFraming::H5},     {"H5", LineFraming::H5},
        {"h4ds", LineFraming::H4DS}, {"H4DS", LineFraming::H4DS}, {"h6", std::nullopt},
        {"", std::nullopt},          {"h4 ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseLineFraming(c.name), c.framing) << "'" << c.name << "'";
}

TEST(H4FramerTest, BadIndicatorsAreSkippedAndControlPacketsConsumed) {
    for (bool h4bc : {false, true}) {
        SCOPED_TRACE(h4bc ? "H4BC" : "H4");
        H4Framer f(h4bc);
        Captured c;
        c.attach(f);
        Bytes control = h4bc ? hex("07 F0 01") : hex("07 F0 01 00");
        f.received(hex("00 05 FF"));
        f.received(control);
        f.received(hex("01 03 0C 00"));
        ASSERT_EQ(c.toCore.size(), 1u);
        EXPECT_EQ(toHex(c.toCore[0].bytes), "03 0C 00");
        EXPECT_EQ(f.skippedBytes(), 3u);
        // A packet cut off by the host going away is forgotten.
        f.received(hex("01 03 0C"));
        f.lineReset();
        f.received(hex("01 01 10 00"));
        ASSERT_EQ(c.toCore.size(), 2u);
        EXPECT_EQ(toHex(c.toCore[1].bytes), "01 10 00");
    }
}

// ---- H5 ------------------------------------------------------------------------------

uint16_t crcOf(const Bytes& b) { return h5Crc(b); }

// The host's side of the line, built by hand after the Core Specification.
Bytes h5Frame(uint8_t type, bool reliable, uint8_t seq, uint8_t ack, const Bytes& payload, bool dic) {
    Bytes h(4);
    h[0] = uint8_t(seq | (ack << 3) | (dic ? 0x40 : 0) | (reliable ? 0x80 : 0));
    h[1] = uint8_t(type | ((payload.size() & 0x0F) << 4));
    h[2] = uint8_t(payload.size() >> 4);
    h[3] = uint8_t(0xFF - uint8_t(h[0] + h[1] + h[2]));
    Bytes body = h;
    body.insert(body.end(), payload.begin(), payload.end());
    if (dic) {
        uint16_t crc = crcOf(body);
        body.push_back(uint8_t(crc >> 8));
        body.push_back(uint8_t(crc & 0xFF));
    }
    Bytes out{0xC0};
    for (uint8_t b : body) {
        if (b == 0xC0) out.insert(out.end(), {0xDB, 0xDC});
        else if (b == 0xDB) out.insert(out.end(), {0xDB, 0xDD});
        else out.push_back(b);
    }
    out.push_back(0xC0);
    return out;
}

struct H5Packet {
    uint8_t seq, ack, type;
    bool reliable, dic;
    Bytes payload;
};

// Splits what the controller wrote into packets, checking every frame.
std::vector<H5Packet> h5Parse(const Bytes& line) {
    std::vector<H5Packet> out;
    Bytes cur;
    bool in = false, esc = false;
    for (uint8_t b : line) {
        if (b == 0xC0) {
            if (in && !cur.empty()) {
                H5Packet p;
                p.seq = cur[0] & 7;
                p.ack = (cur[0] >> 3) & 7;
                p.dic = cur[0] & 0x40;
                p.reliable = cur[0] & 0x80;
                p.type = cur[1] & 0x0F;
                size_t len = (cur[1] >> 4) | (size_t(cur[2]) << 4);
                EXPECT_EQ(uint8_t(cur[0] + cur[1] + cur[2] + cur[3]), 0xFF);
                EXPECT_EQ(cur.size(), 4 + len + (p.dic ? 2 : 0));
                if (p.dic) {
                    uint16_t crc = crcOf(Bytes(cur.begin(), cur.begin() + 4 + len));
                    EXPECT_EQ(cur[4 + len], crc >> 8);
                    EXPECT_EQ(cur[5 + len], crc & 0xFF);
                }
                p.payload.assign(cur.begin() + 4, cur.begin() + 4 + len);
                out.push_back(p);
            }
            in = true;
            cur.clear();
            continue;
        }
        if (esc) {
            cur.push_back(b == 0xDC ? 0xC0 : 0xDB);
            esc = false;
        } else if (b == 0xDB) {
            esc = true;
        } else {
            cur.push_back(b);
        }
    }
    return out;
}

class H5Test : public ::testing::Test {
protected:
    void SetUp() override {
        framer = makeFramer(LineFraming::H5);
        c.attach(*framer);
    }
    std::vector<H5Packet> drain() {
        auto p = h5Parse(c.line);
        c.line.clear();
        return p;
    }
    // Link establishment as the host runs it.
    // The host's CONFIG and the controller's answer to it.
    void establish(const char* config = "03 FC 14", const char* answer = "04 7B 14") {
        framer->advanceTo(0);
        auto p = drain();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(toHex(p[0].payload), "01 7E") << "the controller sends SYNC";
        framer->advanceTo(100);
        EXPECT_TRUE(drain().empty()) << "SYNC again only after its period";
        framer->received(h5Frame(15, false, 0, 0, hex("01 7E"), false)); // host SYNC
        framer->received(h5Frame(15, false, 0, 0, hex("02 7D"), false)); // host SYNC RESPONSE
        framer->received(h5Frame(15, false, 0, 0, hex(config), false)); // host CONFIG
        p = drain();
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(toHex(p[0].payload), "02 7D");
        EXPECT_EQ(toHex(p[1].payload), answer) << "the window both take, the integrity check";
        framer->advanceTo(300);
        p = drain();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(toHex(p[0].payload), "03 FC 14");
        framer->received(h5Frame(15, false, 0, 0, hex("04 7B"), false)); // host CONFIG RESPONSE
        framer->advanceTo(600);
        EXPECT_TRUE(drain().empty()) << "no more link messages once active";
    }
    std::unique_ptr<Framer> framer;
    Captured c;
};

TEST(H5CrcTest, CheckValue) {
    Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(h5Crc(digits), 0x89F6);
}

TEST_F(H5Test, ReliableCommandsAreAcknowledgedOnceAndDeliveredOnce) {
    establish();
    framer->received(h5Frame(1, true, 0, 0, hex("03 0C 00"), true));
    ASSERT_EQ(c.toCore.size(), 1u);
    EXPECT_EQ(toHex(c.toCore[0].bytes), "03 0C 00");
    auto p = drain();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].type, 0);
    EXPECT_EQ(p[0].ack, 1);
    // A repeat is acknowledged again, not delivered again.
    framer->received(h5Frame(1, true, 0, 0, hex("03 0C 00"), true));
    EXPECT_EQ(c.toCore.size(), 1u);
    p = drain();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].ack, 1);
    // A corrupted packet is dropped; an escaped payload is restored.
    Bytes bad = h5Frame(1, true, 1, 0, hex("01 10 00"), true);
    bad[6] ^= 0x01;
    framer->received(bad);
    EXPECT_EQ(c.toCore.size(), 1u);
    framer->received(h5Frame(2, true, 1, 0, hex("01 00 02 00 C0 DB"), true));
    ASSERT_EQ(c.toCore.size(), 2u);
    EXPECT_EQ(toHex(c.toCore[1].bytes), "01 00 02 00 C0 DB");
}

TEST_F(H5Test, EventsWaitForTheWindowAndAreResentWithoutAcknowledgement) {
    establish();
    for (int i = 0; i < 5; ++i) framer->send(hci::kEvent, Bytes{0x0E, 0x01, uint8_t(i)});
    auto p = drain();
    ASSERT_EQ(p.size(), 4u) << "window 4";
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(p[i].reliable);
        EXPECT_EQ(p[i].seq, i);
        EXPECT_TRUE(p[i].dic);
    }
    framer->advanceTo(600 + 260);
    p = drain();
    ASSERT_EQ(p.size(), 4u) << "all four again, oldest first";
    EXPECT_EQ(p[0].seq, 0);
    framer->received(h5Frame(0, false, 0, 2, {}, false)); // acknowledges 0 and 1
    p = drain();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].seq, 4);
    EXPECT_EQ(p[0].payload[2], 4);
}

// The window is the smaller of both sides' and at least one; a CONFIG
// without its octet asks for window 1 without the check.
TEST_F(H5Test, TheWindowBothSidesTake) {
    struct Case {
        const char* config;
        const char* answer;
        size_t inFlight;
    } cases[] = {
        {"03 FC 17", "04 7B 14", 4}, {"03 FC 12", "04 7B 12", 2}, {"03 FC 10", "04 7B 11", 1},
        {"03 FC 04", "04 7B 04", 4}, {"03 FC", "04 7B 01", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.config);
        c = {};
        SetUp(); // a fresh link each time
        establish(k.config, k.answer);
        for (int i = 0; i < 6; ++i) framer->send(hci::kEvent, Bytes{0x0E, 0x01, uint8_t(i)});
        EXPECT_EQ(drain().size(), k.inFlight);
    }
}

// Octets the framing itself uses travel escaped and arrive as they were;
// a payload past 15 octets has the high part of its length in the header.
TEST_F(H5Test, DelimiterOctetsAndLongPayloadsCrossWhole) {
    establish();
    framer->send(hci::kEvent, hex("0E 04 C0 DB C0 DB"));
    auto p = drain();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(toHex(p[0].payload), "0E 04 C0 DB C0 DB");
    for (size_t len : {20u, 300u, 4095u}) {
        Bytes acl(len, uint8_t(len));
        framer->received(h5Frame(2, true, uint8_t(c.toCore.size()), 0, acl, true));
        ASSERT_FALSE(c.toCore.empty()) << len;
        EXPECT_EQ(c.toCore.back().bytes, acl) << len;
    }
    EXPECT_EQ(c.toCore.size(), 3u);
}

// A check value spoilt in either octet drops the packet.
TEST_F(H5Test, EitherOctetOfTheCheckValueCounts) {
    establish();
    for (size_t fromEnd : {3u, 2u}) {
        Bytes bad = h5Frame(1, true, 0, 0, hex("03 0C 00"), true);
        ASSERT_NE(bad[bad.size() - 4], 0xDB) << "no escape near the end of this frame";
        bad[bad.size() - fromEnd] ^= 0x01;
        framer->received(bad);
    }
    EXPECT_TRUE(c.toCore.empty());
}

// Acknowledgements: one ack number can take a whole window, the resend
// timer starts again with each one that takes something, and nothing is
// acknowledged twice. WAKEUP is answered with WOKEN.
TEST_F(H5Test, AcknowledgementsAndWakeup) {
    establish();
    for (int i = 0; i < 5; ++i) framer->send(hci::kEvent, Bytes{0x0E, 0x01, uint8_t(i)});
    EXPECT_EQ(drain().size(), 4u);
    framer->advanceTo(800);
    framer->received(h5Frame(0, false, 0, 1, {}, false)); // takes 0 at 800
    EXPECT_EQ(drain().size(), 1u) << "the fifth, in the window freed";
    framer->advanceTo(900); // past the first send's timer, not past the ack's
    EXPECT_TRUE(drain().empty());
    framer->advanceTo(1060);
    EXPECT_EQ(drain().size(), 4u) << "1 to 4 again";
    framer->received(h5Frame(0, false, 0, 5, {}, false)); // all four at once
    framer->advanceTo(2000);
    EXPECT_TRUE(drain().empty()) << "nothing left to resend";
    framer->received(h5Frame(1, true, 0, 5, hex("03 0C 00"), true));
    EXPECT_EQ(drain().size(), 1u);
    framer->received(h5Frame(0, false, 0, 5, {}, false));
    EXPECT_TRUE(drain().empty()) << "an ack sent is not owed again";
    framer->received(h5Frame(15, false, 0, 0, hex("05 FA"), false));
    auto woken = drain();
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ(toHex(woken[0].payload), "06 F9");
}

TEST_F(H5Test, HostRestartResetsTheLink) {
    establish();
    framer->received(h5Frame(15, false, 0, 0, hex("01 7E"), false));
    auto p = drain();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(toHex(p[0].payload), "02 7D");
    framer->send(hci::kEvent, hex("0E 01 01"));
    EXPECT_TRUE(drain().empty()) << "nothing but link messages until the link is up again";
    framer->received(h5Frame(1, true, 0, 0, hex("03 0C 00"), true));
    EXPECT_TRUE(c.toCore.empty());
}

TEST_F(H5Test, DroppedThenCorruptedFramesAreSentAgain) {
    EXPECT_FALSE(makeFramer(LineFraming::H4)->addFrameFaults(1, 0)) << "no frames on H4";
    establish();
    ASSERT_TRUE(framer->addFrameFaults(1, 1));
    framer->send(hci::kEvent, hex("0E 01 00"));
    EXPECT_TRUE(c.line.empty()) << "the first frame is dropped";
    framer->send(hci::kEvent, hex("0E 01 01"));
    // The second is on the line with a check value that does not match.
    ASSERT_FALSE(c.line.empty());
    Bytes raw(c.line.begin() + 1, c.line.end() - 1); // no 0xC0 within: nothing to escape here
    ASSERT_EQ(raw.size(), 4u + 3u + 2u);
    uint16_t crc = crcOf(Bytes(raw.begin(), raw.begin() + 7));
    EXPECT_NE(uint16_t(raw[7] << 8 | raw[8]), crc);
    c.line.clear();
    // Not acknowledged: both go again, intact, and further frames are sound.
    framer->advanceTo(600 + 260);
    auto p = drain();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].seq, 0);
    EXPECT_EQ(p[1].payload[2], 1);
}

// ---- H4DS ------------------------------------------------------------------------------

Bytes h4dsMessage(const char* text) {
    Bytes m = hex("40 0A F0 F0 F0 F0 F0 50");
    for (size_t i = 0; i < 4; ++i) m.push_back(i < std::strlen(text) ? uint8_t(text[i]) : 0);
    return m;
}

TEST(H4DSFramerTest, LinkWakeSleepAndPackets) {
    auto f = makeFramer(LineFraming::H4DS);
    ASSERT_EQ(parseLineFraming("h4ds"), LineFraming::H4DS);
    Captured c;
    c.attach(*f);
    auto line = [&c] {
        Bytes b = c.line;
        c.line.clear();
        return b;
    };
    // Asleep at start: an event waits, and the host is woken with "wu".
    f->advanceTo(0);
    f->send(hci::kEvent, hex("0E 01 01"));
    EXPECT_EQ(line(), h4dsMessage("wu"));
    EXPECT_EQ(f->nextDeadline(), 300u);
    f->advanceTo(300);
    EXPECT_EQ(line(), h4dsMessage("wu")) << "again until the host answers";
    // The host's wake-up sequence (split anyhow) is answered with "ia";
    // the held event follows.
    Bytes wake;
    for (int i = 0; i < 10; ++i) {
        Bytes t = h4dsMessage("tick");
        wake.insert(wake.end(), t.begin(), t.end());
    }
    for (const char* m : {"", "wu"}) {
        Bytes t = h4dsMessage(m);
        wake.insert(wake.end(), t.begin(), t.end());
    }
    f->received(std::span<const uint8_t>(wake).first(17));
    f->received(std::span<const uint8_t>(wake).subspan(17));
    Bytes expected = h4dsMessage("ia");
    for (uint8_t b : hex("04 0E 01 01")) expected.push_back(b);
    EXPECT_EQ(line(), expected);
    // Link establishment.
    f->received(h4dsMessage("sync"));
    EXPECT_EQ(line(), h4dsMessage("Sack"));
    f->received(h4dsMessage("conf"));
    EXPECT_EQ(line(), h4dsMessage("Cack"));
    // Packets in, with 0x40 inside one and zero bytes between.
    Bytes in = hex("00 01 03 0C 01 40 00");
    Bytes after = h4dsMessage("tick");
    in.insert(in.end(), after.begin(), after.end());
    f->received(in);
    ASSERT_EQ(c.toCore.size(), 1u);
    EXPECT_EQ(toHex(c.toCore[0].bytes), "03 0C 01 40");
    EXPECT_TRUE(line().empty());
    // "yms" is agreed with "yms"; asleep again, packets wait.
    f->received(h4dsMessage("yms"));
    EXPECT_EQ(line(), h4dsMessage("yms"));
    f->send(hci::kEvent, hex("0E 01 02"));
    EXPECT_EQ(line(), h4dsMessage("wu"));
    f->received(h4dsMessage("ia"));
    EXPECT_EQ(toHex(line()), "04 0E 01 02");
}

// An H4DS framer and what it gives; asleep at start, or woken by the host's
// "wu" with the answer taken off the line.
struct H4DSLine {
    std::unique_ptr<Framer> f = makeFramer(LineFraming::H4DS);
    Captured c;
    explicit H4DSLine(bool awake) {
        c.attach(*f);
        if (!awake) return;
        f->received(h4dsMessage("wu"));
        c.line.clear();
    }
};

TEST(H4DSFramerTest, WakeUpIsRepeatedEveryPeriodFromTheLastOne) {
    H4DSLine l(false);
    auto& f = l.f;
    auto& c = l.c;
    f->advanceTo(1000);
    f->send(hci::kEvent, hex("0E 01 01"));
    EXPECT_EQ(c.line, h4dsMessage("wu"));
    EXPECT_EQ(f->nextDeadline(), 1300u);
    c.line.clear();
    f->advanceTo(1299);
    EXPECT_TRUE(c.line.empty()) << "not before the period is over";
    f->advanceTo(1300);
    EXPECT_EQ(c.line, h4dsMessage("wu"));
    EXPECT_EQ(f->nextDeadline(), 1600u) << "the next one a period after this one";
    c.line.clear();
    f->received(h4dsMessage("ia"));
    EXPECT_EQ(f->nextDeadline(), std::nullopt) << "awake: nothing more to wake";
    f->advanceTo(5000);
    EXPECT_EQ(toHex(c.line), "04 0E 01 01");
}

TEST(H4DSFramerTest, PacketsHeldWhileAsleepWakeTheHostOnceAndLeaveInOrder) {
    H4DSLine l(false);
    auto& f = l.f;
    auto& c = l.c;
    f->advanceTo(0);
    f->send(hci::kEvent, hex("0E 01 01"));
    f->send(hci::kAcl, hex("01 20 01 00 AA"));
    f->send(hci::kEvent, hex("0E 01 03"));
    EXPECT_EQ(c.line, h4dsMessage("wu")) << "one wake-up for all three";
    c.line.clear();
    f->received(h4dsMessage("ia"));
    EXPECT_EQ(toHex(c.line), "04 0E 01 01 02 01 20 01 00 AA 04 0E 01 03");
}

TEST(H4DSFramerTest, LineResetDropsWhatWasHeldAndSleeps) {
    H4DSLine a(true);
    // Asleep by agreement, a packet waits; then the line is reset.
    a.f->received(h4dsMessage("yms"));
    a.f->send(hci::kEvent, hex("0E 01 01"));
    a.c.line.clear();
    Bytes partial = h4dsMessage("sync");
    a.f->received(std::span<const uint8_t>(partial).first(6));
    a.f->lineReset();
    EXPECT_EQ(a.f->nextDeadline(), std::nullopt);
    // The rest of the broken message is no message once the line was reset.
    a.f->received(std::span<const uint8_t>(partial).subspan(6));
    EXPECT_TRUE(a.c.line.empty());
    a.f->send(hci::kEvent, hex("0E 01 02"));
    EXPECT_EQ(a.c.line, h4dsMessage("wu")) << "asleep after a reset";
    a.c.line.clear();
    a.f->received(h4dsMessage("ia"));
    EXPECT_EQ(toHex(a.c.line), "04 0E 01 02") << "the packet held before the reset is gone";
    // Awake when the line is reset: asleep again, so the next packet waits.
    a.c.line.clear();
    a.f->lineReset();
    a.f->send(hci::kEvent, hex("0E 01 03"));
    EXPECT_EQ(a.c.line, h4dsMessage("wu"));
}

// Bytes that begin like a message and are not one are read again as H4,
// from the byte after the 0x40, so neither a packet nor a message after them
// is lost.
TEST(H4DSFramerTest, FalseStartsAreReadAgainAfterTheirFirstByte) {
    struct Case {
        const char* name;
        Bytes in;
        const char* toCore; // the one packet the core gets, or "" for none
        Bytes answer;       // on the line
    };
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {"preamble broken at its second byte", hex("40 0A 01 03 0C 00"), "03 0C 00", {}},
        {"preamble broken at its last byte", hex("40 0A F0 F0 F0 F0 F0 51 01 03 0C 00"), "03 0C 00", {}},
        {"no body begins with the byte after the preamble", hex("40 0A F0 F0 F0 F0 F0 50 01 03 0C 00"),
         "03 0C 00", {}},
        {"a message right after a lone 0x40", cat(hex("40"), h4dsMessage("sync")), "", h4dsMessage("Sack")},
        {"a message inside a broken one", cat(hex("40 0A F0"), h4dsMessage("conf")), "", h4dsMessage("Cack")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        H4DSLine a(true);
        a.f->received(k.in);
        if (*k.toCore) {
            ASSERT_EQ(a.c.toCore.size(), 1u);
            EXPECT_EQ(a.c.toCore[0].type, hci::kCommand);
            EXPECT_EQ(toHex(a.c.toCore[0].bytes), k.toCore);
        } else {
            EXPECT_TRUE(a.c.toCore.empty());
        }
        EXPECT_EQ(a.c.line, k.answer);
    }
}

} // namespace
} // namespace tessel::btc::testing
