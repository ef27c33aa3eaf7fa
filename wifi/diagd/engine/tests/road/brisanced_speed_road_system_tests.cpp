// brisanced's HTTP speed tests (49 download, 50 upload) from end to end: the
// daemon's default server-list host resolves, through the router's dnsmasq,
// to the far host's lighttpd, whose list names its own speed-test files, so
// the daemon's lookup finds that server and measures against it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/testing/diag_test_network.h"
#include "wifi/diagd/engine/tests/road/brisanced_road_fixture.h"
#include "wifi/diagd/engine/wb_diagnostics_test_request.h"
#include "wifi/diagd/engine/wb_diagnostics_test_result.h"

namespace tessel::brisance {
namespace {

using namespace road;
using namespace std::chrono_literals;

class BrisancedSpeedRoadTest : public BrisancedRoadTest {
protected:
    DiagTestNetwork::Options networkOptions() const override {
        DiagTestNetwork::Options o;
        // The list host is one more name of the web server (its certificate
        // covers it): the lists are fetched over HTTPS.
        o.webHostNames.push_back("speedtest-lists.corvex.com");
        o.speedTestFiles = true;
        // A server that takes no connection, nearer the client than the
        // web server: the lookup passes over it.
        o.files["speedtest-servers-static.php"] =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>\n<servers>"
            "<server url=\"http://198.51.100.2:8/speedtest/upload.php\" lat=\"52.5\" lon=\"13.4\" cc=\"DE\" />\n"
            "<server url=\"http://connectivity-check.corvex.com/speedtest/upload.php\" lat=\"48.1\" lon=\"11.6\" "
            "cc=\"DE\" />\n</servers>\n</settings>\n";
        return o;
    }
};

TEST_F(BrisancedSpeedRoadTest, DownloadAndUploadAreMeasuredAgainstTheListedServer) {
    auto configuration = prim::dict({{"SpeedTestLocation", prim::dict({{"latitude", 52.52}, {"longitude", 13.40}})},
                                     {"SpeedTestSize", int64_t(1)}});
    auto tests = prim::Array::make();
    for (int64_t id : {49, 50}) {
        auto test = WBDiagnosticsTestRequest::make();
        test->setTestID(id);
        test->setConfiguration(configuration);
        tests->append(test);
    }
    auto answer = run(tests, prim::UUID::random());
    ASSERT_FALSE(answer.error()) << answer.error()->description() << "\n" << daemonLog();
    auto list = answer.reply.size() >= 2 ? prim::cast<prim::Array>(answer.reply[1]) : nullptr;
    ASSERT_TRUE(list && list->size() == 2) << daemonLog();
    size_t i = 0;
    for (const auto& item : *list) {
        auto r = prim::cast<WBDiagnosticsTestResult>(item);
        ASSERT_TRUE(r);
        const int64_t id = r->testID().value_or(-1);
        SCOPED_TRACE(id);
        EXPECT_EQ(id, i++ == 0 ? 49 : 50);
        auto measured = r->info() ? r->info()->get<WBSpeedTestResult>("SpeedTestResult") : nullptr;
        ASSERT_TRUE(measured) << daemonLog();
        EXPECT_FALSE(measured->error()) << measured->error()->description();
        EXPECT_EQ(measured->direction(), id == 49 ? 2 : 1);
        EXPECT_EQ(measured->size(), 1);
        EXPECT_GT(measured->speed().value_or(0), 0.0) << daemonLog();
        // A link of the machine's own is well above the pass marks.
        EXPECT_TRUE(r->didPass()) << measured->speed().value_or(0);
    }
}

} // namespace
} // namespace tessel::brisance
