#include "bluetooth/stack/runtime/tests/runtime_test_support.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "bluetooth/stack/support/support.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"

namespace kelp_rt_test {

namespace prim = tessel::prim;

std::atomic<int> captureCount{0};

namespace {

ZB_STATUS countCapture(uint32_t reason) {
    captureCount.fetch_add(1);
    std::fprintf(stderr, "capture %u\n", reason);
    return ZB_OK;
}

ZB_STATUS nothing(void) { return ZB_OK; }

const HciDriver_t kDriver = {
    3, "TEST", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, countCapture, nullptr, nullptr,
};

const HciTransport_t kTransport = {
    6, "TEST", nothing, nothing, nothing, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

void setInternalBuild(bool internal) { ASSERT_TRUE(ZB_SetInternalBuildForTesting(internal)); }

void mirrorLogToStderr() { tessel::log::setMirrorToStderr(true); }

void installCaptureDriver() {
    ZB_Transport_Install(&kDriver, &kTransport);
    ZB_SoftAssert_ResetDriver();
}

} // namespace kelp_rt_test
