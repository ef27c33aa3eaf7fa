/*
 * Checks the speed-test manager from its plain values up to its request queue. The first groups
 * call conversions, row parsing and the upload stream directly, with no request involved. The
 * queue tests then add requests to a real manager that has no server to measure against, and a
 * locked record collects each reply with the name of its sender, so the order of replies can be
 * checked as well as their content. Some of them suspend the manager's queue while they add and
 * cancel, which fixes the order in which the steps run. The last test calls the transfers
 * themselves against a closed local port.
 */
#include "wifi/diagd/probes/wb_speed_test_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance {
namespace {

using prim::Ref;

// Sizes 1 to 6 are the valid ones; 0, 7 and -1 must give 0 for both the picture side and the
// payload and not read past a table. Payloads are in binary megabytes: size 3 is 4 x 1,048,576 =
// 4,194,304 bytes.
TEST(WBSpeedTestValues, SizeTableAndSpeed) {
    const struct {
        int64_t size;
        size_t side;
        uint64_t payload;
    } sizes[] = {{0, 0, 0},       {1, 750, 1048576},     {2, 1000, 2097152},   {3, 1500, 4194304},
                 {4, 2000, 8388608}, {5, 2500, 12582912}, {6, 3000, 16777216}, {7, 0, 0}, {-1, 0, 0}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(WBSpeedTestPictureSide(c.size), c.side);
        EXPECT_EQ(WBSpeedTestPayloadSize(c.size), c.payload);
    }
    // Whole units of 125,000 bytes, the rest dropped, over the seconds.
    const struct {
        // 125,000 bytes are one megabit, so the result is in megabits per second. The division by
        // it is a whole-number one and comes first: 2,097,152 bytes hold 16 units, and 16 over 2
        // seconds is 8. Anything below one unit is speed 0 whatever the time.
        uint64_t bytes;
        double seconds;
        double speed;
    } speeds[] = {{1'999'999, 1.0, 15.0}, {124'999, 1.0, 0.0}, {125'000, 0.5, 2.0}, {2'097'152, 2.0, 8.0}};
    for (const auto& c : speeds) EXPECT_DOUBLE_EQ(WBSpeedTestSpeed(c.bytes, c.seconds), c.speed) << c.bytes;
}

// A location needs both keys, and both must be numbers. An integer will do, as the longitude of 11
// shows.
TEST(WBSpeedTestValues, LocationsReadOnlyWhatTheyHold) {
    auto good = prim::Dictionary::make();
    good->set("latitude", 48.25);
    good->set("longitude", 11);
    auto location = WBSpeedTestLocationFromValue(good);
    ASSERT_TRUE(location);
    EXPECT_DOUBLE_EQ(location->coordinate().latitude, 48.25);
    EXPECT_DOUBLE_EQ(location->coordinate().longitude, 11.0);
    auto back = WBSpeedTestLocationValue(location);
    EXPECT_EQ(back->getDouble("latitude"), 48.25);

    // The refused values are a null, a dictionary without longitude, one with numbers written as
    // text, and a plain string. None is turned into a location with made-up coordinates.
    auto half = prim::Dictionary::make();
    half->set("latitude", 1.0);
    auto text = prim::Dictionary::make();
    text->set("latitude", "48");
    text->set("longitude", "11");
    for (const auto& bad : {Ref<prim::Value>(), Ref<prim::Value>(half), Ref<prim::Value>(text),
                            Ref<prim::Value>(prim::String::make("48,11"))})
        EXPECT_FALSE(WBSpeedTestLocationFromValue(bad));
    // No location gives no dictionary, so a missing position cannot be mistaken for one at 0, 0.
    EXPECT_FALSE(WBSpeedTestLocationValue(std::nullopt));
}

TEST(WBSpeedTestValues, Descriptions) {
    WBSpeedTestRequest r;
    // A fixed UUID, since the expected texts below contain it.
    r.uuid = prim::UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    r.direction = 2;
    r.size = 3;
    r.location = geoposition::Location(48.26, -11.04);
    // Coordinates are rounded to one decimal: 48.26 prints as 48.3 and -11.04 as -11.0. The size
    // prints as the payload in megabytes, so size 3 reads 4MB.
    EXPECT_EQ(r.description(),
              "UUID: 6BA7B810-9DAD-11D1-80B4-00C04FD430C8\nDirection: Download\nSize: 4MB\nLocation: lat=48.3 long=-11.0\n");
    // Unknown codes are printed with their number instead of being hidden, and a request without a
    // location prints 0.0 for both coordinates.
    WBSpeedTestRequest odd;
    odd.uuid = r.uuid;
    odd.direction = 7;
    odd.size = 9;
    EXPECT_EQ(odd.description(),
              "UUID: 6BA7B810-9DAD-11D1-80B4-00C04FD430C8\nDirection: ??? (7)\nSize: ??? (9)\nLocation: lat=0.0 long=0.0\n");
    // Equal by UUID alone.
    EXPECT_TRUE(r == odd);
    // Equal requests must hash alike, or a hashed container would treat them as different.
    EXPECT_EQ(r.hash(), odd.hash());
    odd.uuid = prim::UUID::random();
    EXPECT_FALSE(r == odd);

    WBSpeedTestServer s;
    s.url = "http://a:8080/speedtest/upload.php";
    s.countryCode = "DE";
    // The longitude is left alone to show its default: -1 stands for a coordinate that was not
    // given, and it is printed like any other.
    s.latitude = 1.5f;
    EXPECT_EQ(s.description(), "URL=http://a:8080/speedtest/upload.php CC=DE Lat/Long=1.500000/-1.000000");
    EXPECT_EQ(WBSpeedTestServer{}.description(), "URL=(null) CC=(null) Lat/Long=-1.000000/-1.000000");
}

// Rows are searched as text and not parsed as XML, so a value may be picked up from a later key.
// In the row without quoted values the first quotes after url=, lat= and lon= are those around x:
// the URL becomes "x" and both coordinates read 0, while cc= has no quotes after it and stays
// unset.
TEST(WBSpeedTestServerRows, FieldsComeFromTheirOwnQuotedKeys) {
    struct Case {
        const char* name;
        const char* line;
        bool server;
        std::optional<std::string> url, cc;
        float lat, lon;
    };
    // Whether a line is a server row depends on a url key anywhere in it, but the values are read
    // after the opening servers tag. The row with text before the list therefore still counts as a
    // server, without a URL and with the default latitude.
    const Case cases[] = {
        {"a list's first row",
         R"(<?xml version="1.0"?><settings><servers><server url="http://sp1.example.net:8080/speedtest/upload.php" lat="52.5167" lon="13.4000" name="Berlin" country="Germany" cc="DE" sponsor="X" id="1" host="sp1.example.net:8080" />)",
         true, "http://sp1.example.net:8080/speedtest/upload.php", "DE", 52.5167f, 13.4f},
        {"an ordinary row", R"(  <server url="https://s.example.org/upload.php" lat="-33.87" lon="151.21" cc="AU" />)", true,
         "https://s.example.org/upload.php", "AU", -33.87f, 151.21f},
        {"no longitude", R"(<server url="http://a/upload.php" lat="10.5" cc="FR"/>)", true, "http://a/upload.php", "FR",
         10.5f, -1.0f},
        {"no coordinates or country", R"(<server url="http://a/upload.php"/>)", true, "http://a/upload.php", std::nullopt,
         -1.0f, -1.0f},
        // A key's value is between the next two quotes, wherever they are.
        {"keys without quoted values", R"(<server url=none lat=5 lon="x" cc=)", true, "x", std::nullopt, 0.0f, 0.0f},
        {"key without any quote after it", R"(<server lat="3" url=none)", true, std::nullopt, std::nullopt, 3.0f, -1.0f},
        {"unclosed quote", R"(<server url="http://a/upload.php lat="1")", true, "http://a/upload.php lat=", std::nullopt,
         1.0f, -1.0f},
        {"text before the list is not read", R"(url="http://x/" lat="1"<servers><server lon="2"/>)", true, std::nullopt,
         std::nullopt, -1.0f, 2.0f},
        {"no url key", R"(<server lat="1" lon="2" cc="DE"/>)", false, {}, {}, 0, 0},
        {"empty", "", false, {}, {}, 0, 0},
        {"closing tags", "</servers></settings>", false, {}, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = WBSpeedTestManager::__serverModelFromLine(c.line);
        ASSERT_EQ(s.has_value(), c.server);
        // Rows that are no server have nothing to compare; the zeros in their table entries are
        // placeholders.
        if (!s) continue;
        EXPECT_EQ(s->url, c.url);
        EXPECT_EQ(s->countryCode, c.cc);
        // Compared as floats within a few units of the last place, since the value went through a
        // text conversion.
        EXPECT_FLOAT_EQ(s->latitude, c.lat);
        EXPECT_FLOAT_EQ(s->longitude, c.lon);
    }
}

// The host is what stands between the first "//" and the next "/", or the end of the text, and it
// keeps its port. "a//b//c" gives b. With "//" alone the host is empty but present, while a URL
// without "//" has none.
TEST(WBSpeedTestServerRows, HostPartAndExclusion) {
    const struct {
        const char* url;
        std::optional<std::string> host;
    } cases[] = {
        {"http://sp1.example.net:8080/speedtest/upload.php", "sp1.example.net:8080"},
        {"https://s.example.org", "s.example.org"},
        {"a//b//c", "b"},
        {"//", ""},
        {"sp1.example.net/upload.php", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WBSpeedTestManager::__subdomainAddressTrimmingPath(c.url), c.host) << c.url;

    auto m = WBSpeedTestManager::init();
    ASSERT_TRUE(m);
    WBSpeedTestServer s;
    s.url = "http://sp1.example.net:8080/speedtest/upload.php";
    EXPECT_FALSE(m->__isServerInExcludeList(s)); // nothing is ever excluded here
    EXPECT_FALSE(m->__isServerInExcludeList(WBSpeedTestServer{}));
}

// The order is the order of the fallbacks: the first host's static list, its generated list, then
// the second host, which is asked over plain http and may carry a port.
TEST(WBSpeedTestServerRows, ListURLsInTheirOrder) {
    WBSpeedTestSettings settings;
    settings.serverListHost = "lists.example";
    settings.secondServerListHost = "mirror.example:8080";
    EXPECT_EQ(WBSpeedTestManager::__serverListURLs(settings),
              (std::vector<std::string>{"https://lists.example/speedtest-servers-static.php",
                                        "https://lists.example/speedtest-servers.php",
                                        "http://mirror.example:8080/speedtest-servers.php"}));
}

// The payload is a threshold for starting another read and not a limit on its size. With a payload
// of 10, the first read of 16 is served in full because nothing has been sent yet; the next finds
// 16 sent, returns 0 and moves the stream to its end.
TEST(WBSpeedTestUploadStream, SendsAtMostOneBufferPastThePayload) {
    WBSpeedTestUploadStream small(10, 4096);
    EXPECT_EQ(small.streamStatus(), gnd::GndInputStream::NotOpen);
    small.open();
    EXPECT_EQ(small.streamStatus(), gnd::GndInputStream::Open);
    uint8_t buffer[8192];
    EXPECT_TRUE(small.hasBytesAvailable());
    EXPECT_EQ(small.read(buffer, 16), 16);
    EXPECT_EQ(small.bytesSent(), 16u);
    EXPECT_EQ(small.read(buffer, 16), 0);
    EXPECT_EQ(small.streamStatus(), gnd::GndInputStream::AtEnd);
    // Stays true at the end of the stream, so a reader must stop on a read of 0 and not on this
    // answer.
    EXPECT_TRUE(small.hasBytesAvailable());
    uint8_t* direct = nullptr;
    size_t length = 0;
    // There is no direct access to the buffer; the bytes have to be fetched with read.
    EXPECT_FALSE(small.getBuffer(&direct, &length));
    small.close();
    EXPECT_EQ(small.streamStatus(), gnd::GndInputStream::Closed);

    // Reads are cut to the buffer size, never to the payload left.
    WBSpeedTestUploadStream big(10000, 4096);
    big.open();
    size_t total = 0, reads = 0;
    // Traced: 0, 4,096 and 8,192 bytes sent are below 10,000, so three full reads follow, and at
    // 12,288 the fourth returns 0. The count has to be signed for the loop to end on an error as
    // well.
    for (ssize_t n; (n = big.read(buffer, sizeof buffer)) > 0; ++reads) {
        EXPECT_EQ(n, 4096);
        total += size_t(n);
    }
    EXPECT_EQ(reads, 3u);
    EXPECT_EQ(total, 12288u);
    WBSpeedTestUploadStream none(0, 4096);
    // With a payload of 0 even the first read gives nothing.
    EXPECT_EQ(none.read(buffer, 16), 0);

    for (size_t n : {0, 1, 5, 8, 4096}) EXPECT_EQ(WBSpeedTestUploadStream::__randomDataOfSize(n).size(), n);
    // Random, not a fixed pattern: two draws of 64 bytes differ.
    EXPECT_NE(WBSpeedTestUploadStream::__randomDataOfSize(64), WBSpeedTestUploadStream::__randomDataOfSize(64));
}

// Replies in the order they came.
struct Replies {
    struct Reply {
        std::string who;
        Ref<prim::Error> error;
        WBSpeedTestResultRef result;
    };
    // Guards the list below: the replies arrive on the manager's threads while the test's thread
    // counts and copies them.
    std::mutex mu;
    std::vector<Reply> got;

    // Makes a reply block that records under the given name. It holds a plain pointer to this
    // object, which therefore has to outlive the outstanding replies; the tests wait for those
    // they expect before they end.
    WBSpeedTestReply to(std::string who) {
        return [this, who](Ref<prim::Error> e, WBSpeedTestResultRef r) {
            std::lock_guard lock(mu);
            got.push_back({who, std::move(e), std::move(r)});
        };
    }
    // A cancel's own answer goes into the same list, with a null result, so its place among the
    // requests' replies can be checked.
    WBErrorReply cancelTo(std::string who) {
        return [this, who](Ref<prim::Error> e) {
            std::lock_guard lock(mu);
            got.push_back({who, std::move(e), nullptr});
        };
    }
    // Asks for at least n replies and gives up with false after 30 seconds. The lock is taken anew
    // for each check, so the replies can get in between.
    bool waitFor(size_t n) {
        return testing::waitFor(
            [&] {
                std::lock_guard lock(mu);
                return got.size() >= n;
            },
            std::chrono::seconds(30));
    }
    // Returns a copy, so the test can go through the replies without holding the lock.
    std::vector<Reply> all() {
        std::lock_guard lock(mu);
        return got;
    }
};

// A random UUID each time keeps requests apart, as they are compared and cancelled by it. The
// location stays unset unless the test adds one.
WBSpeedTestRequest request(int64_t direction, int64_t size, WBSpeedTestReply reply) {
    WBSpeedTestRequest r;
    r.uuid = prim::UUID::random();
    r.direction = direction;
    r.size = size;
    r.reply = std::move(reply);
    return r;
}

bool isCode(const Ref<prim::Error>& e, int64_t code) { return e && e->is(kWBErrorDomain, code); }

class SpeedTestQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(manager_); }
    std::shared_ptr<WBSpeedTestManager> manager_ = WBSpeedTestManager::init();
    Replies replies_;
};

// Having no server is not an error for the caller: the reply repeats the request's direction, size
// and location with speed 0. The replies are also expected in the order the requests were added,
// since they run one at a time.
TEST_F(SpeedTestQueueTest, WithoutAServerEveryRequestAnswersSpeedZero) {
    auto download = request(2, 2, replies_.to("download"));
    download.location = geoposition::Location(1.0, 2.0);
    manager_->addRequest(download);
    manager_->addRequest(request(1, 6, replies_.to("upload")));
    manager_->addRequest(request(3, 2, replies_.to("sideways")));
    ASSERT_TRUE(replies_.waitFor(3));
    auto got = replies_.all();
    ASSERT_EQ(got[0].who, "download");
    EXPECT_FALSE(got[0].error);
    ASSERT_TRUE(got[0].result);
    EXPECT_EQ(got[0].result->direction(), 2);
    EXPECT_EQ(got[0].result->size(), 2);
    EXPECT_EQ(got[0].result->speed(), 0.0);
    EXPECT_FALSE(got[0].result->error());
    ASSERT_TRUE(got[0].result->location());
    // The location reaches the result as a dictionary, with the second constructor argument as the
    // longitude.
    EXPECT_EQ(got[0].result->location()->getDouble("longitude"), 2.0);
    EXPECT_EQ(got[1].who, "upload");
    EXPECT_FALSE(got[1].error);
    EXPECT_EQ(got[1].result->direction(), 1);
    EXPECT_EQ(got[1].result->size(), 6);
    // A direction other than 1 or 2: an empty result and code 1.
    EXPECT_EQ(got[2].who, "sideways");
    EXPECT_TRUE(isCode(got[2].error, 1));
    ASSERT_TRUE(got[2].result);
    EXPECT_FALSE(got[2].result->direction());
    EXPECT_FALSE(got[2].result->speed());
}

TEST_F(SpeedTestQueueTest, CancelOfAPendingRequestRemovesItUnrun) {
    // Held queue: the first request becomes active, the second waits.
    manager_->queue()->suspend();
    auto first = request(2, 1, replies_.to("first"));
    auto second = request(2, 1, replies_.to("second"));
    manager_->addRequest(first);
    manager_->addRequest(second);
    std::optional<WBSpeedTestRequest> pending;
    // Queued between the adding and the cancel, so it looks the request up while it is still
    // waiting. The local is written on the queue; the wait for all three replies below makes sure
    // that has happened before it is read.
    manager_->queue()->async([&] { pending = manager_->__pendingRequestWithUUID(second.uuid); });
    manager_->cancelRequestWithUUID(second.uuid, replies_.cancelTo("cancel"));
    manager_->queue()->resume();
    ASSERT_TRUE(replies_.waitFor(3));
    auto got = replies_.all();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(*pending == second);
    // The cancelled request is answered first, then the cancel itself, and the active request runs
    // after both. There is no result because nothing was measured.
    EXPECT_EQ(got[0].who, "second");
    EXPECT_TRUE(isCode(got[0].error, kWBErrorCancelled));
    EXPECT_FALSE(got[0].result);
    EXPECT_EQ(got[1].who, "cancel");
    EXPECT_FALSE(got[1].error);
    EXPECT_EQ(got[2].who, "first");
    EXPECT_FALSE(got[2].error);
    // An empty block run in turn waits for whatever was queued before it, so a late fourth reply
    // from there would be in the list by now.
    manager_->queue()->sync([] {});
    EXPECT_EQ(replies_.all().size(), 3u); // the second never ran
}

// The failed cancel is answered with code 1 and leaves no trace: a request added afterwards runs
// without being taken for cancelled.
TEST_F(SpeedTestQueueTest, CancelWithAnUnknownUUIDChangesNothing) {
    manager_->cancelRequestWithUUID(prim::UUID::random(), replies_.cancelTo("cancel"));
    manager_->addRequest(request(2, 2, replies_.to("request")));
    ASSERT_TRUE(replies_.waitFor(2));
    auto got = replies_.all();
    EXPECT_EQ(got[0].who, "cancel");
    EXPECT_TRUE(isCode(got[0].error, 1));
    EXPECT_EQ(got[1].who, "request");
    EXPECT_FALSE(got[1].error);
}

TEST_F(SpeedTestQueueTest, ACancelledRunEndsBeforeTheNextStarts) {
    // The first is active when the cancel comes; its measurement still ends
    // and answers code 6 with its result. The request added after the
    // cancel waits for that, and then runs as its own, without code 6.
    manager_->queue()->suspend();
    auto first = request(2, 2, replies_.to("first"));
    manager_->addRequest(first);
    // For an active request the order is the reverse of the pending case: the cancel is answered
    // straight away, and the request's own reply follows when its run has ended.
    manager_->cancelRequestWithUUID(first.uuid, replies_.cancelTo("cancel"));
    manager_->addRequest(request(1, 2, replies_.to("second")));
    manager_->queue()->resume();
    ASSERT_TRUE(replies_.waitFor(3));
    auto got = replies_.all();
    EXPECT_EQ(got[0].who, "cancel");
    EXPECT_FALSE(got[0].error);
    EXPECT_EQ(got[1].who, "first");
    EXPECT_TRUE(isCode(got[1].error, kWBErrorCancelled));
    ASSERT_TRUE(got[1].result);
    EXPECT_EQ(got[1].result->direction(), 2);
    EXPECT_EQ(got[2].who, "second");
    // The message is evaluated on failure alone, so the null error is not dereferenced when the
    // check passes.
    EXPECT_FALSE(got[2].error) << got[2].error->description();
    ASSERT_TRUE(got[2].result);
    EXPECT_EQ(got[2].result->direction(), 1);
}

TEST_F(SpeedTestQueueTest, TransfersToNoServerReportTheirErrors) {
    // The transfers on their own, against a port where nobody listens.
    WBSpeedTestServer nowhere;
    // A refused connection on the loopback address comes back quickly and needs no outside
    // network.
    nowhere.url = "http://127.0.0.1:1/speedtest/upload.php";
    for (bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        Ref<prim::Error> error;
        // Starting values that the expected report cannot contain, so the checks below prove that
        // the block has overwritten them.
        uint64_t bytes = 99;
        double seconds = -1;
        // Captures locals by reference, and the error is checked right after the call without a
        // wait. This relies on both transfers calling the block before they return.
        auto done = [&](Ref<prim::Error> e, uint64_t b, double s) {
            error = e;
            bytes = b;
            seconds = s;
        };
        if (upload)
            manager_->__testUploadSpeedForSize(1000, nowhere, 5, done);
        else
            manager_->__testDownloadSpeedForSize(350, nowhere, 5, done);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->is(gnd::GndURLErrorDomain, gnd::GndURLErrorCannotConnectToHost)) << error->description();
        EXPECT_EQ(bytes, 0u);
        // The time is reported for a failed transfer too, and may be 0.
        EXPECT_GE(seconds, 0.0);
    }
    // A server that refuses the connection does not count as usable.
    EXPECT_FALSE(manager_->__isServerViable(nowhere));
}

} // namespace
} // namespace tessel::brisance
