// User HID devices: what the system sees of a published device (properties,
// activation on scheduling, input reports) and its report requests, which
// run on the creator's queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "platform/deviceports/user_hid.h"
#include "platform/deviceports/user_hid_inspector.h"

namespace tessel::deviceports {
namespace {

struct Creator {
    uint32_t lastType = 99;
    uint32_t lastId = 99;
    std::vector<uint8_t> setData;
    std::vector<uint8_t> answer{0x01, 0x02, 0x03, 0x04};
    bool onQueue = false;
    dispatch::QueuePtr queue;

    static Return get(void* context, uint32_t type, uint32_t id, uint8_t* report, size_t* length) {
        auto* self = static_cast<Creator*>(context);
        self->onQueue = dispatch::Queue::current() == self->queue;
        self->lastType = type;
        self->lastId = id;
        const size_t n = std::min(*length, self->answer.size());
        std::memcpy(report, self->answer.data(), n);
        *length = n;
        return kReturnSuccess;
    }
    static Return set(void* context, uint32_t type, uint32_t id, const uint8_t* report, size_t length) {
        auto* self = static_cast<Creator*>(context);
        self->onQueue = dispatch::Queue::current() == self->queue;
        self->lastType = type;
        self->lastId = id;
        self->setData.assign(report, report + length);
        return type == kUserHidReportInput ? kReturnUnsupported : kReturnSuccess;
    }
};

bool listed(const std::shared_ptr<UserHidDevice>& device) {
    auto all = copyUserHidDevices();
    return std::find(all.begin(), all.end(), device) != all.end();
}

TEST(UserHidDevice, StartsWhenScheduledAndKeepsItsProperties) {
    auto props = prim::dict({{"Transport", "Bluetooth"}, {"ProductID", 615}});
    auto hid = UserHidDevice::create(*props, kUserHidStartWhenScheduled);
    ASSERT_TRUE(hid);
    props->set("Transport", "USB"); // the device holds its own copy
    EXPECT_EQ(hid->properties()->getString("Transport"), "Bluetooth");
    EXPECT_EQ(hid->properties()->getInt("ProductID"), 615);

    const uint8_t report[] = {0xA1, 0x01, 0x00, 0x04};
    EXPECT_FALSE(listed(hid));
    EXPECT_EQ(hid->handleReport(1, report, sizeof report), kReturnNotReady);

    auto queue = dispatch::Queue::create("user-hid-test");
    hid->scheduleWithQueue(queue);
    EXPECT_TRUE(listed(hid));
    EXPECT_EQ(hid->handleReport(7, report, sizeof report), kReturnSuccess);
    auto reports = hid->copyInputReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].timestamp, 7u);
    EXPECT_EQ(reports[0].data, std::vector<uint8_t>(report, report + sizeof report));

    hid->cancel();
    EXPECT_FALSE(listed(hid));
    EXPECT_EQ(hid->handleReport(8, report, sizeof report), kReturnNoDevice);
}

TEST(UserHidDevice, ImmediateDeviceIsListedAtOnceAndBadOptionsFail) {
    auto hid = UserHidDevice::create(*prim::dict({}), 0);
    ASSERT_TRUE(hid);
    EXPECT_TRUE(listed(hid));
    EXPECT_FALSE(UserHidDevice::create(*prim::dict({}), 2));
    const uint8_t big[UserHidDevice::kMaxReport + 1] = {};
    EXPECT_EQ(hid->handleReport(0, big, sizeof big), kReturnBadArgument);
    EXPECT_EQ(hid->handleReport(0, big, 0), kReturnBadArgument);
    hid.reset();
    for (const auto& d : copyUserHidDevices()) EXPECT_TRUE(d);
}

TEST(UserHidDevice, RequestsRunOnTheCreatorsQueue) {
    Creator creator;
    creator.queue = dispatch::Queue::create("user-hid-creator");
    auto hid = UserHidDevice::create(*prim::dict({}), kUserHidStartWhenScheduled);
    uint8_t buffer[8] = {};
    size_t length = sizeof buffer;
    EXPECT_EQ(hid->requestGetReport(kUserHidReportFeature, 3, buffer, &length), kReturnNotReady);

    hid->scheduleWithQueue(creator.queue);
    EXPECT_EQ(hid->requestGetReport(kUserHidReportFeature, 3, buffer, &length), kReturnUnsupported);
    hid->registerGetReportCallback(&Creator::get, &creator);
    hid->registerSetReportCallback(&Creator::set, &creator);

    length = 2; // the creator answers four octets; the caller has room for two
    EXPECT_EQ(hid->requestGetReport(kUserHidReportFeature, 3, buffer, &length), kReturnSuccess);
    EXPECT_TRUE(creator.onQueue);
    EXPECT_EQ(creator.lastType, kUserHidReportFeature);
    EXPECT_EQ(creator.lastId, 3u);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(buffer[1], 0x02);
    EXPECT_EQ(hid->requestGetReport(kUserHidReportFeature, 3, nullptr, &length), kReturnBadArgument);
    EXPECT_EQ(hid->requestGetReport(kUserHidReportFeature, 3, buffer, nullptr), kReturnBadArgument);

    const uint8_t out[] = {0x05};
    creator.onQueue = false;
    EXPECT_EQ(hid->requestSetReport(kUserHidReportOutput, 0, out, sizeof out), kReturnSuccess);
    EXPECT_TRUE(creator.onQueue);
    EXPECT_EQ(creator.setData, std::vector<uint8_t>({0x05}));
    EXPECT_EQ(hid->requestSetReport(kUserHidReportInput, 0, out, sizeof out), kReturnUnsupported);

    hid->unscheduleFromQueue(creator.queue);
    EXPECT_EQ(hid->requestSetReport(kUserHidReportOutput, 0, out, sizeof out), kReturnNotReady);
    hid->cancel();
    EXPECT_EQ(hid->requestSetReport(kUserHidReportOutput, 0, out, sizeof out), kReturnNoDevice);
}

TEST(UserHidDevice, KeepsOnlyTheNewestReports) {
    auto hid = UserHidDevice::create(*prim::dict({}), 0);
    for (uint64_t i = 0; i < UserHidDevice::kKeptReports + 5; ++i) {
        const uint8_t b = uint8_t(i);
        ASSERT_EQ(hid->handleReport(i, &b, 1), kReturnSuccess);
    }
    auto reports = hid->copyInputReports();
    ASSERT_EQ(reports.size(), UserHidDevice::kKeptReports);
    EXPECT_EQ(reports.front().timestamp, 5u);
    hid->cancel();
}

} // namespace
} // namespace tessel::deviceports

namespace tessel::deviceports {
namespace {

// The devices as another process sees them, through this process's socket.
TEST(UserHidInspector, AnswersForTheActiveDevicesOnly) {
    Creator creator;
    creator.queue = dispatch::Queue::create("user-hid-inspected");
    auto props = prim::dict({{"Product", "Folio Keys"}, {"ProductID", 615}, {"Authenticated", true}});
    props->set("ReportDescriptor", prim::Data::make(std::vector<uint8_t>{0x05, 0x01}));
    auto hid = UserHidDevice::create(*props, kUserHidStartWhenScheduled);
    const pid_t self = ::getpid();
    const std::string id = std::to_string(hid->id());
    auto ask = [&](const std::string& request) { return inspectUserHid(self, request).value_or("(no answer)"); };
    EXPECT_EQ(ask("property " + id + " Product"), "error") << "inactive devices are not listed";

    hid->registerGetReportCallback(&Creator::get, &creator);
    hid->registerSetReportCallback(&Creator::set, &creator);
    hid->scheduleWithQueue(creator.queue);
    EXPECT_NE(ask("list").find(" " + id), std::string::npos);
    const std::pair<std::string, std::string> cases[] = {
        {"property " + id + " Product", "property string 466f6c696f204b657973"},
        {"property " + id + " ProductID", "property number 615"},
        {"property " + id + " Authenticated", "property bool 1"},
        {"property " + id + " ReportDescriptor", "property data 0501"},
        {"property " + id + " VendorID", "property none"},
        {"get " + id + " 2 3 2", "get 0 0102"},
        {"set " + id + " 1 0 05ff", "set 0"},
        {"set " + id + " 1 0 0", "error"},
        {"get " + id + " 3 0 2", "error"},
        {"get 999999 2 3 2", "error"},
        {"frobnicate", "error"},
    };
    for (const auto& [request, reply] : cases) EXPECT_EQ(ask(request), reply) << request;
    EXPECT_EQ(creator.setData, std::vector<uint8_t>({0x05, 0xFF}));
    const uint8_t report[] = {0xA1, 0x04};
    ASSERT_EQ(hid->handleReport(1, report, sizeof report), kReturnSuccess);
    ASSERT_EQ(hid->handleReport(2, report, 1), kReturnSuccess);
    EXPECT_EQ(ask("reports " + id), "reports a104 a1");
    hid->cancel();
    EXPECT_EQ(ask("reports " + id), "error");
}

} // namespace
} // namespace tessel::deviceports
