// The four scan objects against a scripted stack and SDP manager: the steps
// of each kind, its stop by mode, and what it tells its listener.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/devices/scan_objects.h"
#include "bluetooth/server/devices/tests/discovery_support.h"

namespace kelp::testing {
namespace {

using Answer = RecordingScanListener::Answer;
// The device manager is one object for the whole process, so names and flags set on a device
// outlast a test. Tests therefore take device numbers of their own under this tag.
constexpr uint8_t kTag = 0x51;

class ScanObjectTest : public DeviceTest {
protected:
    // Builds the scan with the listener first, the test's arguments in between and the scripted
    // environment last. The listener owns the object; the returned pointer is good only while
    // `listener.scan` still holds it.
    template <class T, class... A>
    T* make(A&&... args) {
        auto scan = std::make_unique<T>(&listener, std::forward<A>(args)..., &env);
        T* raw = scan.get();
        listener.scan = std::move(scan);
        return raw;
    }
    Device* device(uint8_t n) { return DeviceManager::instance()->getDevice(testAddress(n, kTag), true); }
    bool waitFor(const std::function<bool()>& condition) { return tessel::testing::waitFor(condition); }

    // Declared before the listener so that it is destroyed after it: the scan inside the listener
    // keeps a pointer to this environment.
    ScriptedEnvironment env;
    RecordingScanListener listener;
};

// Device 1 needs a name and its services, device 2 only its services, so the run comes to one name
// request and two queries, the queries in the order of the results.
TEST_F(ScanObjectTest, InquiryThenNamesThenServiceQueriesOneDeviceAtATime) {
    const BdAddr a = testAddress(1, kTag), b = testAddress(2, kTag);
    listener.answers[a] = Answer{true, kScanNeedsName | kScanNeedsSdp};
    listener.answers[b] = Answer{true, kScanNeedsSdp};
    auto* scan = make<ScanObj>();
    scan->start();
    // Inquiry length counts in units of 1.28 s, so 4 gives the 5.12 s.
    ASSERT_EQ(env.inquiries, std::vector<uint8_t>{4}) << "5.12 s";
    env.deliverResult(a);
    env.deliverResult(b);
    env.deliverResult(a); // twice in one inquiry: queued once for each
    env.deliverInquiryDone();
    ASSERT_TRUE(waitFor([&] { return env.nameRequestCount() == 1; }));
    EXPECT_EQ(env.queryCount(), 0u) << "names before service queries";
    env.deliverName(a, ZB_OK, "Alpha");
    ASSERT_TRUE(waitFor([&] { return env.queryCount() == 1; }));
    EXPECT_EQ(env.queries[0], device(1));
    env.completeQuery(device(1));
    ASSERT_TRUE(waitFor([&] { return env.queryCount() == 2; }));
    EXPECT_EQ(env.queries[1], device(2));
    env.completeQuery(device(2), 1); // a failed query still counts as done
    ASSERT_TRUE(listener.waitCompleted());
    EXPECT_EQ(listener.statusValue(), 0);
    EXPECT_EQ(env.nameRequests.size(), 1u);
    // One wait for the whole scan, not one for each device or query.
    EXPECT_EQ(env.sleeps, std::vector<uint32_t>{250});
    EXPECT_EQ(device(1)->getName(), "Alpha");
    const auto events = listener.eventsCopy();
    EXPECT_NE(std::find(events.begin(), events.end(), "name Alpha@1"), events.end());
    // Device 2 is still reported found, although its query ended with status 1.
    EXPECT_EQ(events.back(), "found @2");
}

TEST_F(ScanObjectTest, AnInquiryThatFindsNothingEndsAfterTheWait) {
    make<ScanObj>()->start();
    env.deliverInquiryDone();
    ASSERT_TRUE(listener.waitCompleted());
    EXPECT_EQ(listener.statusValue(), 0);
    EXPECT_EQ(env.nameRequestCount(), 0u);
    EXPECT_EQ(env.queryCount(), 0u);
    // The wait is the same 250 as in a scan that found devices.
    EXPECT_EQ(env.sleeps, std::vector<uint32_t>{250});
}

TEST_F(ScanObjectTest, ACompleteNameInTheResponseKeepsADeviceOffTheNameList) {
    const BdAddr a = testAddress(3, kTag);
    listener.answers[a] = Answer{true, kScanNeedsName};
    // The listener still asks for a name; it is the complete name in the response that makes the
    // request needless. Completion then shows that the scan does not wait for a name that was not
    // requested.
    env.completeNames.insert(a);
    make<ScanObj>()->start();
    env.deliverResult(a);
    env.deliverInquiryDone();
    ASSERT_TRUE(listener.waitCompleted());
    EXPECT_EQ(env.nameRequestCount(), 0u);
}

// Whether a non-matching device is reported lost, by kind.
struct LostCase {
    const char* name;
    bool d2d;
    bool reportedLost;
};
class LostByKind : public ScanObjectTest, public ::testing::WithParamInterface<LostCase> {};
TEST_P(LostByKind, ANonMatchingDevice) {
    const BdAddr a = testAddress(4, kTag);
    // The listener turns the device down, so neither kind has a name or a query to wait for.
    listener.answers[a] = Answer{false, 0};
    if (GetParam().d2d) make<D2DScanObj>(false)->start();
    else make<ScanObj>()->start();
    env.deliverResult(a);
    env.deliverInquiryDone();
    ASSERT_TRUE(listener.waitCompleted());
    const auto events = listener.eventsCopy();
    // Compares presence with expectation, so the same line checks the report for one kind and the
    // silence for the other.
    EXPECT_EQ(std::find(events.begin(), events.end(), "lost @4") != events.end(), GetParam().reportedLost);
}
INSTANTIATE_TEST_SUITE_P(Kinds, LostByKind,
                         ::testing::Values(LostCase{"Inquiry", false, true}, LostCase{"DeviceToDevice", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanObjectTest, AnInquiryThatCannotStartEndsWithItsStatus) {
    // Set before the start, which is what asks for the inquiry. No end of inquiry is delivered
    // here, so the scan has to complete from the refusal itself.
    env.inquiryStatus = 1311;
    make<ScanObj>()->start();
    ASSERT_TRUE(listener.waitCompleted());
    EXPECT_EQ(listener.statusValue(), 1311);
}

TEST_F(ScanObjectTest, StopDuringAServiceQueryLetsItFinishAndReportsTheDevice) {
    const BdAddr a = testAddress(5, kTag), b = testAddress(6, kTag);
    listener.answers[a] = Answer{true, kScanNeedsSdp};
    listener.answers[b] = Answer{true, kScanNeedsSdp};
    auto* scan = make<ScanObj>();
    scan->start();
    env.deliverResult(a);
    env.deliverResult(b);
    env.deliverInquiryDone();
    ASSERT_TRUE(waitFor([&] { return env.queryCount() == 1; }));
    // Device 5 is being queried and device 6 still waits; stopping must keep the first and drop
    // the second.
    scan->stop();
    EXPECT_EQ(env.cancels, std::vector<bool>{true}) << "queries stay allowed";
    env.completeQuery(device(5));
    ASSERT_TRUE(listener.waitCompleted());
    EXPECT_EQ(env.queryCount(), 1u) << "the second device is not queried";
    EXPECT_EQ(listener.eventsCopy().back(), "found @5");
}

// stop by mode: what it asks of the stack and how the object then ends.
TEST_F(ScanObjectTest, StopDuringTheInquiryCancelsIt) {
    auto* scan = make<ScanObj>();
    scan->start();
    scan->stop();
    EXPECT_EQ(env.cancelCount(), 1u);
    // The object ends on the answer to its cancel, which the test delivers by hand.
    env.deliverCancelDone();
    ASSERT_TRUE(listener.waitCompleted());
    EXPECT_EQ(listener.statusValue(), 0);
    EXPECT_EQ(env.nameRequestCount(), 0u);
}

TEST_F(ScanObjectTest, StopDuringANameRequestCancelsThatRequest) {
    const BdAddr a = testAddress(7, kTag), b = testAddress(8, kTag);
    listener.answers[a] = Answer{true, kScanNeedsName};
    listener.answers[b] = Answer{true, kScanNeedsName};
    auto* scan = make<ScanObj>();
    scan->start();
    env.deliverResult(a);
    env.deliverResult(b);
    env.deliverInquiryDone();
    ASSERT_TRUE(waitFor([&] { return env.nameRequestCount() == 1; }));
    scan->stop();
    EXPECT_EQ(env.nameCancels, std::vector<BdAddr>{a});
    // A cancelled request is still answered, here with a failing status. The scan ends on that
    // answer and goes on to no request for the second device.
    env.deliverName(a, 1362, "");
    ASSERT_TRUE(listener.waitCompleted());
    EXPECT_EQ(env.nameRequestCount(), 1u);
}

TEST_F(ScanObjectTest, DeviceToDeviceInquiryLengthAndWaitByFirstScan) {
    struct Case {
        bool first;
        uint8_t length;
        std::vector<uint32_t> sleeps;
    };
    // A first scan inquires for 2 units (2.56 s) and waits twice, a later one for 3 units (3.84 s)
    // and waits once. Each case has its own environment and listener, since both collect what they
    // see.
    for (const Case& c : {Case{true, 2, {1000, 1000}}, Case{false, 3, {1000}}}) {
        SCOPED_TRACE(c.first);
        ScriptedEnvironment e;
        RecordingScanListener l;
        l.scan = std::make_unique<D2DScanObj>(&l, c.first, &e);
        l.scan->start();
        EXPECT_EQ(e.inquiries, std::vector<uint8_t>{c.length});
        e.deliverInquiryDone();
        ASSERT_TRUE(l.waitCompleted());
        EXPECT_EQ(e.sleeps, c.sleeps);
    }
}

TEST_F(ScanObjectTest, DeviceToDeviceCancelsTheInquiry500msAfterTheFirstDeviceNeedingSdp) {
    const BdAddr a = testAddress(9, kTag);
    listener.answers[a] = Answer{true, kScanNeedsSdp};
    make<D2DScanObj>(false)->start();
    env.deliverResult(a);
    // Nothing but time passes between the result and the cancel, so only the scheduled cancel can
    // satisfy this.
    ASSERT_TRUE(waitFor([&] { return env.cancelCount() == 1; }));
    EXPECT_EQ(device(9)->d2dFlag.load(), 1) << "only its PANU records are read";
    // Queries hold back until the stack confirms that the inquiry is cancelled.
    EXPECT_EQ(env.queryCount(), 0u);
    env.deliverCancelDone();
    ASSERT_TRUE(waitFor([&] { return env.queryCount() == 1; }));
    env.completeQuery(device(9));
    ASSERT_TRUE(listener.waitCompleted());
    EXPECT_EQ(listener.statusValue(), 0);
    // The device belongs to the manager and outlives the test, so its flag is put back by hand.
    device(9)->d2dFlag = 0;
}

TEST_F(ScanObjectTest, ADeviceJustBeforeTheInquiryEndsLeavesTheDelayedCancelNothingToDo) {
    const BdAddr a = testAddress(10, kTag);
    listener.answers[a] = Answer{true, kScanNeedsSdp};
    make<D2DScanObj>(false)->start();
    env.deliverResult(a);
    // The inquiry ends within the delay, so the scheduled cancel is still to come when the query
    // starts.
    env.deliverInquiryDone();
    ASSERT_TRUE(waitFor([&] { return env.queryCount() == 1; }));
    // Past the delayed cancel: it finds the queries running.
    std::this_thread::sleep_for(std::chrono::milliseconds(D2DScanObj::kCancelDelayMs + 200));
    EXPECT_EQ(env.cancelCount(), 0u);
    // The query is held open until here so that the object still exists, and is in its query step,
    // when the delayed cancel comes due.
    env.completeQuery(device(10));
    ASSERT_TRUE(listener.waitCompleted());
    device(10)->d2dFlag = 0;
}

TEST_F(ScanObjectTest, DeviceToDeviceDeletedWithItsCancelScheduledIsNotCalledBack) {
    const BdAddr a = testAddress(11, kTag);
    listener.answers[a] = Answer{true, kScanNeedsSdp};
    auto* scan = make<D2DScanObj>(false);
    scan->start();
    env.deliverResult(a);
    // Deleting the object before its result was handled would prove nothing, as the cancel might
    // not be scheduled yet.
    ASSERT_TRUE(waitFor([&] { return listener.eventsCopy().size() == 1; })) << "the result was handled";
    {
        std::lock_guard<std::mutex> lock(listener.mutex);
        listener.scan.reset();
    }
    // Outlasts the delay: a cancel that survived its object would run now and be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(D2DScanObj::kCancelDelayMs + 200));
    EXPECT_EQ(env.cancelCount(), 0u);
    device(11)->d2dFlag = 0;
}

TEST_F(ScanObjectTest, NameRequestSetsTheName) {
    Device* target = device(12);
    make<NameRequestScanObj>(target)->start();
    ASSERT_EQ(env.nameRequests, std::vector<BdAddr>{testAddress(12, kTag)});
    env.deliverName(testAddress(12, kTag), ZB_OK, "Named");
    ASSERT_TRUE(listener.waitCompleted());
    EXPECT_EQ(listener.statusValue(), 0);
    EXPECT_EQ(target->getName(), "Named");
    // The whole event list is compared: a name request reports the name and no "found".
    EXPECT_EQ(listener.eventsCopy(), std::vector<std::string>{"name Named@12"});
}

// The stack may answer, and the listener end the object, before the call
// that asked returns: the object is not touched after that.
TEST_F(ScanObjectTest, NameRequestAnsweredBeforeTheRequestReturns) {
    class AnsweringAtOnce : public ScriptedEnvironment {
    public:
        explicit AnsweringAtOnce(RecordingScanListener& listener) : listener_(listener) {}
        ZB_STATUS remoteNameRequest(ZB_DEVMGR_NAME_CB callback, const BdAddr& address, uint32_t userValue) override {
            // The base class records the request, then the answer is given from inside the same
            // call, with the request's own user value.
            ScriptedEnvironment::remoteNameRequest(callback, address, userValue);
            callback(ZB_OK, address.data(), reinterpret_cast<const uint8_t*>("Quick"), userValue);
            // Holds the call back until the listener has seen the end, so the scan returns from
            // its request into an object that may be gone.
            EXPECT_TRUE(listener_.waitCompleted());
            return ZB_OK;
        }

    private:
        RecordingScanListener& listener_;
    };
    AnsweringAtOnce quick(listener);
    Device* target = device(14);
    // Made by hand, since `make` would pass the fixture's environment instead of this one.
    auto scan = std::make_unique<NameRequestScanObj>(&listener, target, &quick);
    NameRequestScanObj* raw = scan.get();
    listener.scan = std::move(scan);
    // The completion was already awaited inside this call, so the results can be read at once;
    // `raw` is not used again.
    raw->start();
    EXPECT_EQ(listener.statusValue(), 0);
    EXPECT_EQ(target->getName(), "Quick");
    EXPECT_EQ(listener.eventsCopy(), std::vector<std::string>{"name Quick@14"});
}

TEST_F(ScanObjectTest, NameRequestStoppedBeforeItsStartEndsWith114) {
    auto* scan = make<NameRequestScanObj>(device(13));
    // The stop is remembered: the later start completes with 114 without asking the stack for a
    // name.
    scan->stop();
    scan->start();
    ASSERT_TRUE(listener.waitCompleted());
    EXPECT_EQ(listener.statusValue(), 114);
    EXPECT_EQ(env.nameRequestCount(), 0u);
}

TEST_F(ScanObjectTest, ASecondStartIsRefused) {
    auto* scan = make<ScanObj>();
    scan->start();
    scan->start();
    EXPECT_EQ(listener.started.load(), 1);
    EXPECT_EQ(env.inquiryCount(), 1u);
    // Ends the first scan properly, so that none is left running when the fixture goes.
    scan->stop();
    env.deliverCancelDone();
    ASSERT_TRUE(listener.waitCompleted());
}

// In-range checks: which paired devices are queried, and the page time-out writes.
struct InRangeCase {
    const char* name;
    // The service bits to check; `pageTimeouts` lists the values written, in order, and `queries`
    // how many devices get queried.
    uint32_t mask;
    bool withPaired;
    std::vector<uint16_t> pageTimeouts;
    size_t queries;
};
class InRange : public ScanObjectTest, public ::testing::WithParamInterface<InRangeCase> {};
TEST_P(InRange, QueriesAndPageTimeouts) {
    const InRangeCase& c = GetParam();
    Device* known = device(20);
    Device* unknown = device(21);
    // Both devices have an answer for bit 0x1. For bit 0x10 the known device has state 1 and the
    // unknown one state 0, so mask 0x11 queries only the unknown device and mask 0x1 queries
    // neither.
    known->setServiceSupport(0x1, 4, ZB_Time{});
    known->setServiceSupport(0x10, 1, ZB_Time{});
    unknown->setServiceSupport(0x1, 4, ZB_Time{});
    unknown->setServiceSupport(0x10, 0, ZB_Time{});
    if (c.withPaired) env.paired = {known, unknown};
    make<InRangeScanObj>(c.mask)->start();
    for (size_t i = 0; i < c.queries; ++i) {
        ASSERT_TRUE(waitFor([&] { return env.queryCount() == i + 1; }));
        EXPECT_EQ(env.queries[i], unknown);
        env.completeQuery(unknown);
    }
    ASSERT_TRUE(listener.waitCompleted());
    EXPECT_EQ(listener.statusValue(), 0);
    EXPECT_EQ(env.queryCount(), c.queries);
    // Page time-outs count in units of 0.625 ms: 2160 is 1.35 s while devices are queried, 8192 is
    // 5.12 s. The longer one is written last in each case, even when no query ran.
    EXPECT_EQ(env.pageTimeouts, c.pageTimeouts);
    if (c.queries) {
        EXPECT_EQ(unknown->getLastSeenLocalTime(), 1000000u + 120);
        EXPECT_EQ(listener.eventsCopy(), std::vector<std::string>{"found @21"});
    }
}
INSTANTIATE_TEST_SUITE_P(
    Cases, InRange,
    ::testing::Values(InRangeCase{"MaskZero", 0, true, {8192}, 0}, InRangeCase{"NoPairedDevices", 0x11, false, {8192}, 0},
                      InRangeCase{"OnlyTheUnknownOnce", 0x11, true, {2160, 8192}, 1},
                      InRangeCase{"AllKnown", 0x1, true, {8192}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelp::testing
