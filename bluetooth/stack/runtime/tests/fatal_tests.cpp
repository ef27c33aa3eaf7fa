// Fatal errors, restarts and assertions: how the process ends, with which
// status, and which message it leaves.
#include <gtest/gtest.h>

#include <csignal>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/tests/runtime_test_support.h"
#include "bluetooth/stack/runtime/zb_os.h"

using namespace kelp_rt_test;

namespace {

using FatalTest = ::testing::Test;

struct FatalCase {
    const char* name;
    bool internal;
    void (*call)();
    const char* message; // regular expression
};

const FatalCase kAbortCases[] = {
    {"FatalErrorRelease", false, [] { ZB_FatalError(632); },
     "Bluetooth fatal error - crashing \\{ build: release, reason: 632 \\}"},
    {"FatalErrorInternalNamesStatus", true, [] { ZB_FatalError(ZB_STATUS_MUTEX_DESTROY_FAILED); },
     "Bluetooth fatal error - crashing \\{ build: internal, reason: 148 \\([^)]+\\) \\}"},
    {"FatalErrorWithContextRelease", false, [] { ZB_FatalErrorWithContext(105, "hci reset"); },
     "Bluetooth fatal error - crashing \\{ build: release, reason: 105, context: hci reset \\}"},
    {"FatalErrorWithContextInternal", true, [] { ZB_FatalErrorWithContext(105, "hci reset"); },
     "crashing \\{ build: internal, reason: 105 \\([^)]+\\), context: hci reset \\}"},
    // No context: the message still reads sensibly.
    {"FatalErrorWithoutContext", false, [] { ZB_FatalErrorWithContext(105, nullptr); },
     "crashing \\{ build: release, reason: 105, context:  \\}"},
    // Internal builds crash where release builds restart, with the context.
    {"ErrorRestartInternalCrashes", true, [] { ZB_ErrorRestart(635, "orphaned event"); },
     "crashing \\{ build: internal, reason: 635 \\([^)]+\\), context: orphaned event \\}"},
    {"AssertFail", false, [] { ZB_AssertFail("hci.cpp", 42, "len <= 255"); },
     "AssertFail hci.cpp:42 : len <= 255"},
    {"AssertMacro", false, [] { int n = 3; ZB_ASSERT(n == 4); },
     "AssertFail .*fatal_tests.cpp:[0-9]+ : n == 4"},
};

TEST_F(FatalTest, AbortPathsEndBySignalWithTheirMessage) {
    for (const FatalCase& c : kAbortCases) {
        SCOPED_TRACE(c.name);
        setInternalBuild(c.internal);
        EXPECT_EXIT(
            {
                mirrorLogToStderr();
                c.call();
            },
            ::testing::KilledBySignal(SIGABRT), c.message);
    }
}

TEST_F(FatalTest, RestartOnReleaseExitsWithStatusZero) {
    setInternalBuild(false);
    EXPECT_EXIT(
        {
            mirrorLogToStderr();
            ZB_ErrorRestart(631, "reset failed");
        },
        ::testing::ExitedWithCode(0),
        "Bluetooth error - restarting \\{ build: release, reason: 631, context: reset failed \\}");
    // No context: the message still reads sensibly.
    EXPECT_EXIT(
        {
            mirrorLogToStderr();
            ZB_ErrorRestart(631, nullptr);
        },
        ::testing::ExitedWithCode(0), "restarting \\{ build: release, reason: 631, context:  \\}");
}

TEST_F(FatalTest, FatalPathsCloseTheTraceAndAskForACapture) {
    setInternalBuild(false);
    // The capture driver prints "capture 0" when the soft-assertion capture
    // reaches it, after the fatal message.
    EXPECT_EXIT(
        {
            installCaptureDriver();
            mirrorLogToStderr();
            ZB_FatalError(650);
        },
        ::testing::KilledBySignal(SIGABRT), "reason: 650 \\}(.|\n)*capture 0");
    EXPECT_EXIT(
        {
            installCaptureDriver();
            ZB_ErrorRestart(5015, "switch");
        },
        ::testing::ExitedWithCode(0), "capture 0");

    installCaptureDriver();
    const uint32_t before = HciTrace_TerminateCount();
    const int captures = captureCount.load();
    ZB_CaptureDiagnostics();
    EXPECT_EQ(HciTrace_TerminateCount(), before + 1);
    EXPECT_EQ(captureCount.load(), captures + 1);
}

TEST_F(FatalTest, HooksReturnTheirArgument) {
    EXPECT_EQ(ZB_OS_InitHook(7), 7);
    EXPECT_EQ(ZB_AbortHook(-3), -3);
    EXPECT_EQ(ZB_AudioHook(0), 0);
}

} // namespace
