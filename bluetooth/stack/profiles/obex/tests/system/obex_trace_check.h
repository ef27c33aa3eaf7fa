// What the OBEX profiles' two-stack tests share: reading both sides' HCI
// traces back with tshark, OBEX decoded on the RFCOMM channels the test
// used, and the peer's hex texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace obex_test {

// The text of a hex field of the peer's events ("-" is empty).
inline std::string asciiOfHex(const std::string& hex) {
    if (hex == "-") return {};
    const std::vector<uint8_t> b = l2cap_test::fromHex(hex);
    return std::string(b.begin(), b.end());
}

// OBEX on both directed channels of each RFCOMM server channel: every frame
// decodes without a malformed one, and each of `opcodes` is among the requests.
inline void expectObexTrace(const std::string& trace, const std::vector<unsigned>& channels,
                            const std::vector<const char*>& opcodes) {
    std::string decode;
    for (unsigned c : channels)
        decode += "-d btrfcomm.dlci==" + std::to_string(2 * c) + ",obex -d btrfcomm.dlci==" + std::to_string(2 * c + 1) + ",obex ";
    const std::vector<std::string> frames = l2cap_test::tshark(trace, decode + "-T fields -e frame.protocols");
    ASSERT_FALSE(frames.empty()) << trace;
    bool obex = false;
    for (const std::string& f : frames) {
        obex = obex || f.find(":obex") != std::string::npos;
        EXPECT_EQ(f.find("malformed"), std::string::npos) << f;
    }
    EXPECT_TRUE(obex) << "no OBEX in " << trace;
    const std::vector<std::string> malformed =
        l2cap_test::tshark(trace, decode + "-Y _ws.malformed -T fields -e frame.number -e _ws.col.Info");
    EXPECT_TRUE(malformed.empty()) << malformed.front();
    std::string seen;
    for (const std::string& line : l2cap_test::tshark(trace, decode + "-Y obex -T fields -e obex.opcode")) seen += line + ";";
    for (const char* op : opcodes) EXPECT_NE(seen.find(op), std::string::npos) << op << " in " << seen;
}

// This side's trace and the peer's.
inline void expectObexTraces(l2cap_test::PeerProcess& peer, const std::vector<unsigned>& channels,
                             const std::vector<const char*>& opcodes) {
    HciTrace_Flush();
    {
        SCOPED_TRACE("this side's trace");
        expectObexTrace(HciTrace_CurrentPath(), channels, opcodes);
    }
    const std::vector<std::string> flushed = l2cap_test::replyValues(peer.command("hci-trace-flush"));
    ASSERT_EQ(flushed.size(), 2u) << "the peer keeps no trace";
    SCOPED_TRACE("the peer's trace");
    expectObexTrace(flushed[1], channels, opcodes);
}

} // namespace obex_test
