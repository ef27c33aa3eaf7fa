// HTTP transfers against a real lighttpd on loopback ports.
#include "platform/foundation/gnd_http_transfer.h"
#include "platform/foundation/tests/gnd_http_transfer_outcome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/testing/http_test_server.h"

namespace tessel::gnd {
namespace {

using tessel::testing::HttpTestServer;

using Outcome = testing::TransferOutcome;

class HttpTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server_ = HttpTestServer::start({.tls = true}, &why);
        if (!server_) GTEST_SKIP() << why;
        trusted_.trustedCertificatesFile = server_->certificateFile().string();
        trusted_.timeoutIntervalForRequest = 15;
    }

    Outcome& download(const std::string& url, bool keepBody, const GndHTTPTransferConfiguration& c) {
        outcome_ = std::make_unique<Outcome>();
        last_ = GndHTTPTransfer::downloadTask(c, GndURL::URLWithString(url), outcome_->completion(), keepBody);
        last_->resume();
        EXPECT_TRUE(outcome_->wait());
        return *outcome_;
    }

    std::unique_ptr<HttpTestServer> server_;
    GndHTTPTransferConfiguration trusted_ = GndHTTPTransferConfiguration::ephemeral();
    std::unique_ptr<Outcome> outcome_;
    GndHTTPTransferRef last_;
};

TEST_F(HttpTransferTest, DownloadsOverHTTPAndHTTPS) {
    server_->writeFile("list/page.txt", "url=\"http://a/upload.php\"\n");
    for (const auto& url : {server_->url("/list/page.txt"), server_->tlsURL("/list/page.txt")}) {
        SCOPED_TRACE(url);
        auto& o = download(url, true, trusted_);
        EXPECT_FALSE(o.error) << o.error->description();
        ASSERT_TRUE(o.response);
        EXPECT_EQ(o.response->statusCode, 200);
        EXPECT_EQ(o.response->headers["content-type"], "text/plain");
        EXPECT_EQ(o.body, "url=\"http://a/upload.php\"\n");
        EXPECT_EQ(last_->countOfBytesReceived(), 26);
    }
}

TEST_F(HttpTransferTest, CountsABodyItDoesNotKeep) {
    server_->writeRandomFile("speedtest/random1000x1000.jpg", 2'000'000);
    auto& o = download(server_->url("/speedtest/random1000x1000.jpg"), false, trusted_);
    EXPECT_FALSE(o.error);
    EXPECT_TRUE(o.body.empty());
    EXPECT_EQ(last_->countOfBytesReceived(), 2'000'000);
}

TEST_F(HttpTransferTest, AnErrorStatusIsAResponseNotAnError) {
    auto& o = download(server_->url("/missing.jpg"), true, trusted_);
    EXPECT_FALSE(o.error);
    ASSERT_TRUE(o.response);
    EXPECT_EQ(o.response->statusCode, 404);
}

TEST_F(HttpTransferTest, RefusesWhatItCannotTrustOrHold) {
    server_->writeRandomFile("big.bin", 100'000);
    auto untrusting = trusted_;
    untrusting.trustedCertificatesFile.clear(); // the system's store does not know the test's certificate
    auto small = trusted_;
    small.maximumBodyKept = 1000;
    struct Case {
        const char* name;
        std::string url;
        bool keep;
        GndHTTPTransferConfiguration configuration;
        int64_t code;
    };
    const Case cases[] = {
        {"untrusted certificate", server_->tlsURL("/big.bin"), false, untrusting, GndURLErrorServerCertificateUntrusted},
        {"body beyond the limit", server_->url("/big.bin"), true, small, GndURLErrorDataLengthExceedsMaximum},
        {"TLS to a plain port", "https://localhost:" + std::to_string(server_->port()) + "/big.bin", false, trusted_,
         GndURLErrorSecureConnectionFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& o = download(c.url, c.keep, c.configuration);
        ASSERT_TRUE(o.error);
        EXPECT_TRUE(o.error->is(GndURLErrorDomain, c.code)) << o.error->description();
    }
    // Without a limit on what is only counted, the same body arrives whole.
    auto& counted = download(server_->url("/big.bin"), false, small);
    EXPECT_FALSE(counted.error);
    EXPECT_EQ(last_->countOfBytesReceived(), 100'000);
}

// A body of `size` bytes handed out in pieces of at most 4096.
class CountedStream final : public GndInputStream {
public:
    explicit CountedStream(size_t size) : left_(size) {}
    void open() override { status_ = Open; }
    void close() override { status_ = Closed; }
    ssize_t read(uint8_t* buffer, size_t maxLength) override {
        const size_t n = std::min({maxLength, left_, size_t(4096)});
        for (size_t i = 0; i < n; ++i) buffer[i] = uint8_t(i);
        left_ -= n;
        if (!n) status_ = AtEnd;
        return ssize_t(n);
    }
    bool hasBytesAvailable() const override { return true; }
    bool getBuffer(uint8_t**, size_t*) override { return false; }
    Status streamStatus() const override { return status_; }

private:
    size_t left_;
    Status status_ = NotOpen;
};

class Uploader final : public GndHTTPTransferDelegate {
public:
    explicit Uploader(size_t size) : stream_(std::make_shared<CountedStream>(size)) {}
    std::shared_ptr<GndInputStream> needNewBodyStream(GndHTTPTransfer&) override { return stream_; }
    bool didReceiveResponse(GndHTTPTransfer&, const GndHTTPResponse& r) override {
        status_ = r.statusCode;
        return true;
    }
    void didCompleteWithError(GndHTTPTransfer&, prim::Ref<prim::Error> e) override { outcome_.completion()(e, nullptr, {}); }
    Outcome& outcome() { return outcome_; }
    int status() const { return status_; }
    const std::shared_ptr<CountedStream>& stream() const { return stream_; }

private:
    std::shared_ptr<CountedStream> stream_;
    Outcome outcome_;
    int status_ = 0;
};

TEST_F(HttpTransferTest, UploadsAStreamedBody) {
    server_->writeUploadEndpoint("speedtest/upload.php");
    for (const auto& url : {server_->url("/speedtest/upload.php"), server_->tlsURL("/speedtest/upload.php")}) {
        SCOPED_TRACE(url);
        Uploader up(1'048'576 + 17);
        auto t = GndHTTPTransfer::uploadTask(trusted_, GndURL::URLWithString(url), "POST", &up);
        t->resume();
        ASSERT_TRUE(up.outcome().wait());
        EXPECT_FALSE(up.outcome().error) << up.outcome().error->description();
        EXPECT_EQ(up.status(), 200);
        EXPECT_EQ(t->countOfBytesSent(), 1'048'576 + 17);
        EXPECT_EQ(server_->uploadedBytes("speedtest/upload.php"), 1'048'576 + 17);
        EXPECT_EQ(up.stream()->streamStatus(), GndInputStream::Closed);
    }
}

} // namespace
} // namespace tessel::gnd
