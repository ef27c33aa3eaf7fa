// skein::Client against a service that answers late: a reply that comes
// after its call gave up is never taken as a later call's, not even a later
// call of the same routine (whose reply id is the same).
#include <gtest/gtest.h>

#include <thread>

#include "platform/mach/bootstrap.h"
#include "platform/mach/port.h"
#include "wifi/client/skein_client.h"
#include "wifi/client/skein_wire.h"
#include "wifi/daemon/tests/service_support.h"

namespace mach = tessel::mach;

namespace wsvc {
namespace {

constexpr int32_t kGetPower = 69707; // no arguments, one integer result

struct Taken {
    alignas(8) uint8_t bytes[512] = {};
    mach::MessageHeader* header() { return reinterpret_cast<mach::MessageHeader*>(bytes); }
};

mach::KernReturn take(mach::PortName service, Taken& t) {
    return mach::msg(t.header(), mach::kRcvMsg | mach::kRcvTimeout, 0, sizeof t.bytes, service, 5000);
}

// Answers `t` with `value` as its integer result. The reply port forgot the
// right of a call that gave up: the answer is dropped there, or cannot be
// sent at all when the right had a socket of its own.
void answer(Taken& t, int32_t value) {
    alignas(8) uint8_t bytes[128] = {};
    auto* h = reinterpret_cast<mach::MessageHeader*>(bytes);
    skein::wire::Fields f;
    f.ints = {value};
    skein::wire::encode(h, "i", f, true, false);
    h->bits = mach::msgBits(mach::kMoveSendOnce, 0);
    h->remotePort = t.header()->remotePort;
    h->id = t.header()->id + skein::kReplyIdOffset;
    if (mach::KernReturn kr = mach::msg(h, mach::kSendMsg, h->size, 0, mach::kPortNull); kr != mach::kSuccess) {
        EXPECT_EQ(kr, mach::kSendInvalidDest);
        mach::portDeallocate(t.header()->remotePort);
    }
}

class LateReplyTest : public ServiceTest {};

TEST_F(LateReplyTest, ALateReplyNeverAnswersALaterCallOfTheSameRoutine) {
    mach::PortName service = 0;
    ASSERT_EQ(mach::bootstrapCheckIn(skein::kServiceName, &service), mach::kSuccess);
    for (int32_t late : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << late << " calls answered late");
        mach::KernReturn kr = mach::kSuccess;
        auto client = skein::Client::withoutSession(&kr);
        ASSERT_TRUE(client) << kr;
        skein::Callback out;
        for (int32_t n = 1; n <= late; ++n) {
            out = {};
            EXPECT_EQ(client->call(kGetPower, {}, {}, &out, {}, 50), mach::kRcvTimedOut)
                << "call " << n << " took a reply of " << (out.integers.empty() ? 0 : out.integers[0]);
            Taken t;
            ASSERT_EQ(take(service, t), mach::kSuccess);
            ASSERT_EQ(t.header()->id, kGetPower);
            answer(t, n);
        }
        std::thread server([&] {
            Taken t;
            ASSERT_EQ(take(service, t), mach::kSuccess);
            answer(t, late + 1);
        });
        out = {};
        EXPECT_EQ(client->call(kGetPower, {}, {}, &out, {}, 5000), mach::kSuccess);
        server.join();
        ASSERT_EQ(out.integers.size(), 1u);
        EXPECT_EQ(out.integers[0], late + 1) << "a call took the late reply of an earlier one";
        client.reset();
    }
    mach::portDestroy(service);
}

} // namespace
} // namespace wsvc
