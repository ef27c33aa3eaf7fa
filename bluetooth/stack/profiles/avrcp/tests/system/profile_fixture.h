// What the profile modules' two-stack tests share: the fixture (both stacks
// up, this one connectable, services at security level 0, the modules of
// this process emptied before and after each case, the HCI trace on when
// asked, on both sides) and reading the traces back with tshark.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace profiles_test {

// tshark reads `trace`: every protocol of `protocols` is in it, and no
// frame is malformed.
inline void expectCleanTrace(const std::string& trace, const std::vector<std::string>& protocols) {
    ASSERT_FALSE(trace.empty());
    const std::vector<std::string> frames = l2cap_test::tshark(trace, "-T fields -e frame.protocols");
    struct stat st {};
    ASSERT_FALSE(frames.empty()) << "tshark read nothing from " << trace << " ("
                                 << (::stat(trace.c_str(), &st) == 0 ? std::to_string(st.st_size) + " bytes" : "absent")
                                 << ")";
    for (const std::string& protocol : protocols) {
        bool seen = false;
        for (const std::string& line : frames) seen = seen || line.find(":" + protocol) != std::string::npos;
        EXPECT_TRUE(seen) << protocol << " is not in " << trace;
    }
    for (const std::string& line : frames) EXPECT_EQ(line.find("malformed"), std::string::npos) << line;
    const std::vector<std::string> malformed = l2cap_test::tshark(trace, "-Y _ws.malformed -T fields -e frame.number -e frame.protocols -e _ws.col.Info -e btl2cap.cid -e btl2cap.payload");
    EXPECT_TRUE(malformed.empty()) << "malformed frame " << malformed.front() << " in " << trace;
}

// This side's trace so far.
inline void expectCleanTrace(const std::vector<std::string>& protocols) {
    HciTrace_Flush();
    expectCleanTrace(HciTrace_CurrentPath(), protocols);
}

// The peer program's options for a trace of its own, a new file in the
// test's temporary directory (`rawAudio`, `fullHid`: audio payloads and HID
// reports kept whole).
inline std::string tracePath(const char* side) {
    return ::testing::TempDir() + side + "-hci-" + std::to_string(::getpid()) + ".tscb";
}
inline std::vector<std::string> peerTraceOptions(bool rawAudio, bool fullHid) {
    std::vector<std::string> options = {"--trace", tracePath("peer")};
    if (rawAudio) options.push_back("--trace-raw-audio");
    if (fullHid) options.push_back("--trace-hid");
    return options;
}

// The peer's trace so far, read as this side's is.
inline void expectCleanPeerTrace(l2cap_test::PeerProcess& peer, const std::vector<std::string>& protocols) {
    const std::vector<std::string> flushed = l2cap_test::replyValues(peer.command("hci-trace-flush"));
    ASSERT_EQ(flushed.size(), 2u) << "the peer keeps no trace";
    ASSERT_EQ(flushed[0], "0");
    expectCleanTrace(flushed[1], protocols);
}

// Both sides' traces.
inline void expectCleanTraces(l2cap_test::PeerProcess& peer, const std::vector<std::string>& protocols) {
    {
        SCOPED_TRACE("this side's trace");
        expectCleanTrace(protocols);
    }
    SCOPED_TRACE("the peer's trace");
    expectCleanPeerTrace(peer, protocols);
}

// Ends a traced case's trace and gives the trace its default settings back,
// so that later cases of the program run untraced.
inline void endTrace() {
    HciTrace_Configure(false, false, HCITRACE_DEFAULT_FILE_SIZE, HCITRACE_DEFAULT_NUM_TRACES);
    HciTrace_Terminate();
    std::remove(tracePath("peer").c_str());
}

// `reset` is the command that empties this process's modules; with
// `fullHid` the trace keeps HID reports whole (it keeps only their headers
// by default).
class ProfileTwoStack : public l2cap_test::TwoStackTest {
protected:
    ProfileTwoStack(const char* local, const char* peer, const char* reset) : local(local), peer(peer), reset(reset) {}

    void SetUp() override {
        using namespace std::chrono_literals;
        if (traced && !l2cap_test::haveTshark()) GTEST_SKIP() << "tshark is not installed";
        // A trace from before the controller's reset, so that the capture
        // sees the Connection Complete naming the ACL handle.
        const std::vector<std::string> peerOptions = traced ? peerTraceOptions(false, fullHid) : std::vector<std::string>{};
        ASSERT_NO_FATAL_FAILURE(startStacks(local, peer, peerOptions, [this] {
            if (!traced) return;
            ASSERT_TRUE(HciTrace_Init(nullptr));
            if (fullHid) HciTrace_Configure(false, true, HCITRACE_DEFAULT_FILE_SIZE, HCITRACE_DEFAULT_NUM_TRACES);
            ASSERT_TRUE(HciTrace_Start());
        }));
        ASSERT_EQ(l2cap_test::replyStatus(local_.command(reset)), ZB_OK);
        ASSERT_EQ(l2cap_test::replyStatus(local_.command("sec-entity 3 yes 0")), ZB_OK);
        ASSERT_EQ(l2cap_test::replyStatus(peer_->command("sec-entity 3 yes 0")), ZB_OK);
        ASSERT_EQ(l2cap_test::replyStatus(local_.command("connectable")), ZB_OK);
        ASSERT_FALSE(local_.events().take("connectable-done 0", 10s).empty());
    }
    void TearDown() override {
        local_.command(reset);
        l2cap_test::TwoStackTest::TearDown();
        if (traced) endTrace();
    }

    const char* local;
    const char* peer;
    const char* reset;
    bool traced = false;
    bool fullHid = false;
};

} // namespace profiles_test
