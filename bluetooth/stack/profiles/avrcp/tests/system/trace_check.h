// Reading this process's HCI trace back with tshark after a two-stack
// session: every frame decodes, none is malformed, and the protocols the
// session used are there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace profiles_test {

inline void expectCleanTrace(const std::vector<std::string>& protocols) {
    HciTrace_Flush();
    const std::string trace = HciTrace_CurrentPath();
    ASSERT_FALSE(trace.empty());
    const std::vector<std::string> frames = l2cap_test::tshark(trace, "-T fields -e frame.protocols");
    ASSERT_FALSE(frames.empty()) << "tshark read nothing from " << trace;
    for (const std::string& protocol : protocols) {
        bool seen = false;
        for (const std::string& line : frames) seen = seen || line.find(":" + protocol) != std::string::npos;
        EXPECT_TRUE(seen) << protocol << " is not in " << trace;
    }
    for (const std::string& line : frames) EXPECT_EQ(line.find("malformed"), std::string::npos) << line;
    const std::vector<std::string> malformed = l2cap_test::tshark(trace, "-Y _ws.malformed -T fields -e frame.number -e frame.protocols -e _ws.col.Info -e btl2cap.cid -e btl2cap.payload");
    EXPECT_TRUE(malformed.empty()) << "malformed frame " << malformed.front() << " in " << trace;
}

// Ends a traced case's trace and gives the trace its default settings back,
// so that later cases of the program run untraced.
inline void endTrace() {
    HciTrace_Configure(false, false, HCITRACE_DEFAULT_FILE_SIZE, HCITRACE_DEFAULT_NUM_TRACES);
    HciTrace_Terminate();
}

} // namespace profiles_test
