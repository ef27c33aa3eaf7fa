// The speed test's transfers, server lists and viability probe against a
// real lighttpd on loopback ports.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/testing/http_test_server.h"
#include "wifi/diagd/probes/wb_speed_test_manager.h"

namespace tessel::brisance {
namespace {

using prim::Ref;
using tessel::testing::HttpTestServer;

// A list the server makes as it answers, as the service's lists are.
std::string listScript(const std::string& rows) {
    // The result is a shell script: printf turns the escapes into the header and its blank line,
    // and the quoted ROWS mark keeps the shell from expanding anything in the rows. Rows must be
    // empty or end in a newline, or the closing mark would join the last row and not end the text.
    return "printf 'Content-Type: text/xml\\r\\n\\r\\n'\ncat <<'ROWS'\n" + rows + "ROWS\n";
}

class SpeedTestServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server_ = HttpTestServer::start({.tls = true}, &why);
        if (!server_) GTEST_SKIP() << why;
        server_->writeUploadEndpoint("speedtest/upload.php");
        // The first list host is the TLS port and the second the plain one, so without the
        // certificate file only the second can be read.
        settings_.serverListHost = "localhost:" + std::to_string(server_->tlsPort());
        settings_.secondServerListHost = "127.0.0.1:" + std::to_string(server_->port());
        settings_.trustedCertificatesFile = server_->certificateFile().string();
        manager_ = WBSpeedTestManager::init(settings_);
        ASSERT_TRUE(manager_);
        // Downloads start from this URL too, with the picture's name in place of its last part:
        // /speedtest/upload.php leads to /speedtest/random1000x1000.jpg.
        here_.url = server_->url("/speedtest/upload.php");
    }

    struct Transfer {
        Ref<prim::Error> error;
        uint64_t bytes = 0;
        // Starts below zero because a null error is also what success looks like: if the
        // completion never ran, the time and byte checks would show it.
        double seconds = -1;
    };
    // The completion writes into the caller's Transfer by reference, so the Transfer has to
    // outlive it. The cases read it as soon as the call returns, which relies on the completion
    // having run by then.
    WBSpeedTestTransferCompletion into(Transfer& t) {
        return [&t](Ref<prim::Error> e, uint64_t b, double s) {
            t.error = e;
            t.bytes = b;
            t.seconds = s;
        };
    }

    // Declared first and so destroyed last: the server is still there while the manager is
    // destroyed.
    std::unique_ptr<HttpTestServer> server_;
    WBSpeedTestSettings settings_;
    std::shared_ptr<WBSpeedTestManager> manager_;
    WBSpeedTestServer here_;
};

TEST_F(SpeedTestServerTest, DownloadFetchesThePictureBesideTheUploadURL) {
    server_->writeRandomFile("speedtest/random1000x1000.jpg", 1'986'284);
    Transfer t;
    manager_->__testDownloadSpeedForSize(1000, here_, 15, into(t));
    EXPECT_FALSE(t.error) << t.error->description();
    EXPECT_EQ(t.bytes, 1'986'284u);
    EXPECT_GT(t.seconds, 0.0);

    // A picture the server does not have: its error page is what moved.
    Transfer missing;
    manager_->__testDownloadSpeedForSize(2500, here_, 15, into(missing));
    // An HTTP error status is no transfer error, so a caller can tell a missing picture only by
    // how little moved.
    EXPECT_FALSE(missing.error);
    EXPECT_LT(missing.bytes, 2000u);
}

TEST_F(SpeedTestServerTest, UploadStreamsThePayloadAndAtMostOneBufferMore) {
    for (uint64_t payload : {uint64_t(20), uint64_t(100'000), uint64_t(1'048'576)}) {
        SCOPED_TRACE(payload);
        Transfer t;
        manager_->__testUploadSpeedForSize(payload, here_, 15, into(t));
        EXPECT_FALSE(t.error) << t.error->description();
        // These three checks leave one value for each payload: 20 bytes give one buffer of 4096,
        // 100,000 give 25 buffers or 102,400 bytes, and 1,048,576 is exactly 256 buffers with
        // nothing added.
        EXPECT_GE(t.bytes, payload);
        EXPECT_LT(t.bytes, payload + 4096);
        EXPECT_EQ(t.bytes % 4096, 0u); // whole buffers
        EXPECT_EQ(server_->uploadedBytes("speedtest/upload.php"), (long long)t.bytes);
    }
    // Over HTTPS too.
    WBSpeedTestServer secure;
    secure.url = server_->tlsURL("/speedtest/upload.php");
    Transfer t;
    manager_->__testUploadSpeedForSize(50'000, secure, 15, into(t));
    EXPECT_FALSE(t.error) << t.error->description();
    EXPECT_EQ(server_->uploadedBytes("speedtest/upload.php"), (long long)t.bytes);
}

TEST_F(SpeedTestServerTest, AServerIsViableWhenBothSmallTransfersMove) {
    server_->writeRandomFile("speedtest/random350x350.jpg", 60'000);
    server_->writeRandomFile("small/random350x350.jpg", 40'000);
    server_->writeUploadEndpoint("small/upload.php");
    // This server differs from here_ in its picture's size, 40,000 bytes against 60,000, and has
    // an upload endpoint as well, so the different answers come from the byte count.
    WBSpeedTestServer small;
    small.url = server_->url("/small/upload.php");
    WBSpeedTestServer closed;
    closed.url = "http://127.0.0.1:1/speedtest/upload.php";
    EXPECT_TRUE(manager_->__isServerViable(here_));
    EXPECT_FALSE(manager_->__isServerViable(small)); // 40,000 bytes are not enough
    EXPECT_FALSE(manager_->__isServerViable(closed));
}

TEST_F(SpeedTestServerTest, ServerListsAreReadInListAndLineOrder) {
    // The row has no newline of its own. In the first list it follows the opening servers tag on
    // the same line, so the reader has to find a server after other text.
    const std::string berlin =
        R"(<server url="http://sp1.example.net:8080/speedtest/upload.php" lat="52.5167" lon="13.4000" name="Berlin" country="Germany" cc="DE" sponsor="A" id="1" host="sp1.example.net:8080" />)";
    server_->writeFile("speedtest-servers-static.php",
                       listScript("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>\n<servers>" + berlin + "\n" +
                                  R"(<server url="http://sp2.example.net/speedtest/upload.php" lat="48.1" cc="DE" />)" +
                                  "\n</servers>\n</settings>\n"));
    // The second and third lists are missing: their error pages hold no rows.
    auto servers = manager_->__serverList();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].url, "http://sp1.example.net:8080/speedtest/upload.php");
    EXPECT_EQ(servers[0].countryCode, "DE");
    EXPECT_FLOAT_EQ(servers[0].latitude, 52.5167f);
    EXPECT_FLOAT_EQ(servers[0].longitude, 13.4f);
    EXPECT_EQ(servers[1].url, "http://sp2.example.net/speedtest/upload.php");
    // A row without lon is kept, with -1 as its longitude.
    EXPECT_FLOAT_EQ(servers[1].longitude, -1.0f);

    // Now the list the second and third URLs share (both ports serve one
    // directory): each reading of it counts, duplicates and all, and its
    // row without a URL gives nothing.
    server_->writeFile("speedtest-servers.php", listScript("<settings><servers>" + berlin + "\n" +
                                                           R"(<server lat="1" lon="2" cc="XX" />)" + "\n"));
    servers = manager_->__serverList();
    // Two servers from the static list, then the Berlin row once for each of the two readings of
    // the shared list: 2 + 1 + 1.
    ASSERT_EQ(servers.size(), 4u);
    for (size_t i : {0u, 2u, 3u}) EXPECT_EQ(servers[i].url, "http://sp1.example.net:8080/speedtest/upload.php") << i;
    EXPECT_EQ(servers[1].url, "http://sp2.example.net/speedtest/upload.php");
}

TEST_F(SpeedTestServerTest, ListsThatCannotBeTrustedOrReadGiveNoServers) {
    server_->writeFile("speedtest-servers-static.php",
                       listScript(R"(<server url="http://sp1.example.net/upload.php" lat="1" lon="2" cc="DE"/>)" "\n"));
    // Not UTF-8: the whole list is dropped.
    server_->writeFile("speedtest-servers.php", "printf 'Content-Type: text/xml\\r\\n\\r\\n<server url=\"\\377\"/>\\n'\n");
    auto untrusting = settings_;
    untrusting.trustedCertificatesFile.clear();
    auto m = WBSpeedTestManager::init(untrusting);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->__serverList().empty()); // the HTTPS lists fail, the plain one is not UTF-8
    // The same files give the static list's one row to the manager that has the certificate, so
    // trust alone made the difference above.
    EXPECT_EQ(manager_->__serverList().size(), 1u);
}

// One request through the manager's queue, waited for.
WBSpeedTestResultRef measure(WBSpeedTestManager& manager, int64_t direction, int64_t size,
                             std::optional<geoposition::Location> at, Ref<prim::Error>* error) {
    struct Answer {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        Ref<prim::Error> error;
        WBSpeedTestResultRef result;
    };
    // Shared with the reply, because a reply later than the 120 second wait would otherwise write
    // into a stack frame that has gone.
    auto answer = std::make_shared<Answer>();
    WBSpeedTestRequest request;
    request.uuid = prim::UUID::random();
    request.direction = direction;
    request.size = size;
    request.location = at;
    request.reply = [answer](Ref<prim::Error> e, WBSpeedTestResultRef r) {
        std::lock_guard lock(answer->mu);
        answer->error = e;
        answer->result = r;
        answer->done = true;
        answer->cv.notify_all();
    };
    manager.addRequest(request);
    std::unique_lock lock(answer->mu);
    // The condition also covers a reply that came before the wait began. After a timeout the
    // result is still null, which the callers' ASSERT_TRUE reports.
    answer->cv.wait_for(lock, std::chrono::seconds(120), [&] { return answer->done; });
    if (error) *error = answer->error;
    return answer->result;
}

TEST_F(SpeedTestServerTest, RequestsMeasureAgainstTheNearestViableServerOfTheLists) {
    server_->writeRandomFile("speedtest/random350x350.jpg", 245'000);
    server_->writeRandomFile("speedtest/random750x750.jpg", 1'125'000);
    // Nearest to Berlin is a server that takes no connection: it is passed
    // over for the one in Munich; the one in Sydney is never tried.
    const std::string rows =
        R"(<settings><servers><server url="http://127.0.0.1:1/speedtest/upload.php" lat="52.5" lon="13.4" cc="DE" />)"
        "\n" R"(<server url="http://127.0.0.1:2/speedtest/upload.php" lat="-33.9" lon="151.2" cc="AU" />)" "\n"
        R"(<server url=")" + *here_.url + R"(" lat="48.1" lon="11.6" cc="DE" />)" "\n</servers></settings>\n";
    server_->writeFile("speedtest-servers-static.php", listScript(rows));
    // The Berlin server that takes no connection is about 2 km from this point and here_, listed
    // with Munich's position, about 500 km, so distance puts the dead one first.
    const geoposition::Location berlin(52.52, 13.40);
    Ref<prim::Error> error;
    auto down = measure(*manager_, kWBSpeedTestDirectionDownload, 1, berlin, &error);
    EXPECT_FALSE(error);
    ASSERT_TRUE(down);
    EXPECT_FALSE(down->error()) << down->error()->description();
    EXPECT_GT(down->speed().value_or(0), 0.0);
    EXPECT_EQ(down->direction(), 2);

    // The server found is kept: the next request needs no list.
    server_->writeFile("speedtest-servers-static.php", listScript(""));
    // The list is now empty, so a new search would find no server and give speed 0, as in the last
    // case; a speed above 0 shows that the kept server was used.
    auto up = measure(*manager_, kWBSpeedTestDirectionUpload, 1, berlin, &error);
    EXPECT_FALSE(error);
    ASSERT_TRUE(up);
    EXPECT_FALSE(up->error()) << up->error()->description();
    EXPECT_GT(up->speed().value_or(0), 0.0);
    EXPECT_GE(server_->uploadedBytes("speedtest/upload.php"), 1'048'576); // the last upload's size
}

TEST_F(SpeedTestServerTest, NoViableServerMeansSpeedZeroWithoutError) {
    server_->writeFile("speedtest-servers-static.php",
                       listScript(R"(<server url="http://127.0.0.1:1/speedtest/upload.php" lat="1" lon="2" />)" "\n"));
    Ref<prim::Error> error;
    auto down = measure(*manager_, kWBSpeedTestDirectionDownload, 2, std::nullopt, &error);
    // Finding no viable server is a normal answer with speed 0, so a reader of the result must not
    // take that 0 for a measured speed.
    EXPECT_FALSE(error);
    ASSERT_TRUE(down);
    EXPECT_FALSE(down->error());
    EXPECT_EQ(down->speed(), 0.0);
    EXPECT_EQ(down->size(), 2);
}

} // namespace
} // namespace tessel::brisance
