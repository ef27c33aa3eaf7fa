// URL-session loads against a real lighttpd on loopback ports: bodies kept
// and only counted, error statuses, trust and size limits, and streamed
// uploads reporting to the session's delegate.
#include "platform/foundation/gnd_url_session.h"
#include "platform/foundation/tests/gnd_url_session_outcome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/testing/http_test_server.h"

namespace tessel::gnd {
namespace {

using tessel::testing::HttpTestServer;

using Outcome = testing::LoadOutcome;
using testing::reloadRequest;

// Every load() runs in a session of its own, and outcome_ and last_ describe the latest one, so a
// test has to finish its checks on a load before it starts the next.
class URLSessionServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server_ = HttpTestServer::start({.tls = true}, &why);
        // GTEST_SKIP returns from SetUp, so the lines below never touch a null server_, and the
        // test body does not run either. A machine where the server cannot start reports a skip
        // with the reason, not a failure.
        if (!server_) GTEST_SKIP() << why;
        trusted_.trustedCertificatesFile = server_->certificateFile().string();
        trusted_.timeoutIntervalForRequest = 15;
    }

    // A data task (body kept) or a download task (body counted) of `url`.
    Outcome& load(const std::string& url, bool keepBody, const GndURLSessionConfiguration& c) {
        // Replacing the Outcome keeps results and the call count of an earlier load out of this
        // one. It also destroys the earlier object, so a reference that load() returned before is
        // dangling from here on.
        outcome_ = std::make_unique<Outcome>();
        auto session = GndURLSession::sessionWithConfiguration(c);
        EXPECT_TRUE(session);
        // The two kinds of task differ in their completion: a data task hands over the body, a
        // download task leaves `data` empty and the body shows up only in countOfBytesReceived().
        // The task goes into last_ so that the count can be read after the local session is gone.
        last_ = keepBody ? session->dataTaskWithRequestCompletionHandler(reloadRequest(url), outcome_->dataCompletion())
                         : session->downloadTaskWithRequestCompletionHandler(reloadRequest(url),
                                                                             outcome_->downloadCompletion());
        EXPECT_TRUE(last_);
        last_->resume();
        // The completion writes into *outcome_, so the result may be read only after this wait. A
        // timeout is recorded as a failure but does not stop the function, and the caller still
        // gets a reference.
        EXPECT_TRUE(outcome_->wait());
        session->finishTasksAndInvalidate();
        return *outcome_;
    }

    std::unique_ptr<HttpTestServer> server_;
    GndURLSessionConfiguration trusted_ = GndURLSessionConfiguration::ephemeralSessionConfiguration();
    std::unique_ptr<Outcome> outcome_;
    GndURLSessionTaskRef last_;
};

TEST_F(URLSessionServerTest, LoadsOverHTTPAndHTTPS) {
    server_->writeFile("list/page.txt", "url=\"http://a/upload.php\"\n");
    for (const auto& url : {server_->url("/list/page.txt"), server_->tlsURL("/list/page.txt")}) {
        SCOPED_TRACE(url);
        auto& o = load(url, true, trusted_);
        EXPECT_FALSE(o.error) << o.error->description();
        ASSERT_TRUE(o.response);
        EXPECT_EQ(o.response->statusCode, 200);
        EXPECT_EQ(o.response->allHeaderFields["content-type"], "text/plain");
        EXPECT_EQ(o.response->response.MIMEType, "text/plain");
        EXPECT_EQ(o.body(), "url=\"http://a/upload.php\"\n");
        // The body is 26 bytes: 4 for url=, 2 quotes, 19 for the address between them and 1 for
        // the newline. The same number is expected over TLS, so the count is of body bytes and not
        // of what encryption adds.
        EXPECT_EQ(last_->countOfBytesReceived(), 26);
        EXPECT_EQ(o.calls, 1);
    }
}

TEST_F(URLSessionServerTest, ADownloadCountsABodyItDoesNotKeep) {
    server_->writeRandomFile("speedtest/random1000x1000.jpg", 2'000'000);
    auto& o = load(server_->url("/speedtest/random1000x1000.jpg"), false, trusted_);
    EXPECT_FALSE(o.error);
    ASSERT_TRUE(o.response);
    EXPECT_EQ(o.response->statusCode, 200);
    EXPECT_FALSE(o.data);
    EXPECT_EQ(last_->countOfBytesReceived(), 2'000'000);
}

TEST_F(URLSessionServerTest, AnErrorStatusIsAResponseNotAnError) {
    // Both kinds of task are tried, since a 404 must reach the completion as a response whether or
    // not its body is kept.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "data" : "download");
        auto& o = load(server_->url("/missing.jpg"), keep, trusted_);
        EXPECT_FALSE(o.error);
        ASSERT_TRUE(o.response);
        EXPECT_EQ(o.response->statusCode, 404);
    }
}

TEST_F(URLSessionServerTest, RefusesWhatItCannotTrustOrHold) {
    server_->writeRandomFile("big.bin", 100'000);
    // A body whose length the server does not announce: the limit holds as it arrives.
    server_->writeFile("big.php", "printf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\nhead -c 100000 /dev/zero\n");
    // The configurations are copies of trusted_ with one setting changed in each, so a refusal can
    // be put down to that setting alone.
    auto untrusting = trusted_;
    untrusting.trustedCertificatesFile.clear(); // the system's store does not know the test's certificate
    auto otherTrust = trusted_;
    otherTrust.trustedCertificatesFile = "/etc/ssl/certs/ca-certificates.crt"; // only the public authorities
    auto small = trusted_;
    // Both big bodies are 100,000 bytes, a hundred times this limit, so a kept body cannot fit.
    small.maximumBodyKept = 1000;
    struct Case {
        const char* name;
        std::string url;
        bool keep;
        GndURLSessionConfiguration configuration;
        int64_t code;
    };
    // The last case speaks TLS to the port that serves plain HTTP. The handshake itself fails
    // there, before any certificate is seen, which is why its code differs from that of the two
    // trust cases.
    const Case cases[] = {
        {"untrusted certificate", server_->tlsURL("/big.bin"), false, untrusting, GndURLErrorServerCertificateUntrusted},
        {"certificate of another authority", server_->tlsURL("/big.bin"), true, otherTrust,
         GndURLErrorServerCertificateUntrusted},
        {"announced body beyond the limit", server_->url("/big.bin"), true, small, GndURLErrorDataLengthExceedsMaximum},
        {"streamed body beyond the limit", server_->url("/big.php"), true, small, GndURLErrorDataLengthExceedsMaximum},
        {"TLS to a plain port", "https://localhost:" + std::to_string(server_->port()) + "/big.bin", false, trusted_,
         GndURLErrorSecureConnectionFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& o = load(c.url, c.keep, c.configuration);
        ASSERT_TRUE(o.error);
        EXPECT_TRUE(o.error->is(GndURLErrorDomain, c.code)) << o.error->description();
        // A failed load hands over neither response nor data. This holds for the streamed body
        // too, although its headers and first bytes come in before the limit is passed.
        EXPECT_FALSE(o.response);
        EXPECT_FALSE(o.data);
    }
    // Without a limit on what is only counted, the same body arrives whole.
    auto& counted = load(server_->url("/big.bin"), false, small);
    EXPECT_FALSE(counted.error);
    EXPECT_EQ(last_->countOfBytesReceived(), 100'000);
}

// A body of `size` bytes handed out in pieces of at most 4096; -1 after
// `failAfter` bytes when that is set.
class CountedStream final : public GndInputStream {
public:
    // With the default SIZE_MAX the failure test in read() is not reached by these streams, so
    // they end normally.
    explicit CountedStream(size_t size, size_t failAfter = SIZE_MAX) : left_(size), failAfter_(failAfter) {}
    void open() override { status_ = Open; }
    void close() override { status_ = Closed; }
    ssize_t read(uint8_t* buffer, size_t maxLength) override {
        // The test comes before the read, so failure falls on piece boundaries. With failAfter
        // 8192 and a buffer of at least 4096 bytes, two reads give 4096 each and the third returns
        // -1; a failAfter of 5000 would give the same.
        if (given_ >= failAfter_) return -1;
        const size_t n = std::min({maxLength, left_, size_t(4096)});
        for (size_t i = 0; i < n; ++i) buffer[i] = uint8_t(i);
        left_ -= n;
        given_ += n;
        // The end is noted by the read that finds nothing left, not by the one that hands out the
        // last byte.
        if (!n) status_ = AtEnd;
        return ssize_t(n);
    }
    // Stays true even at the end, so a reader learns of the end from read() returning 0.
    bool hasBytesAvailable() const override { return true; }
    // Offers no direct view of a buffer, so the bytes have to be taken through read().
    bool getBuffer(uint8_t**, size_t*) override { return false; }
    Status streamStatus() const override { return status_; }

private:
    size_t left_;
    size_t failAfter_;
    size_t given_ = 0;
    Status status_ = NotOpen;
};

// Serves as the session's delegate and as the test's record of the upload. The test shares
// ownership of the stream, and can therefore look at its status once the session has finished with
// it.
class Uploader final : public GndURLSessionDelegate {
public:
    explicit Uploader(std::shared_ptr<CountedStream> stream, bool goOn = true)
        : stream_(std::move(stream)), goOn_(goOn) {}
    // Gives the same object at each call without rewinding it, so a second request for a body
    // would continue where the first stopped. A null stream_ is passed on as it is, which the "no
    // stream" case relies on.
    std::shared_ptr<GndInputStream> needNewBodyStream(GndURLSession&, GndURLSessionTask&) override { return stream_; }
    bool didReceiveResponse(GndURLSession&, GndURLSessionTask&, const GndHTTPURLResponse& r) override {
        status_ = r.statusCode;
        // False refuses the response, and the task then completes with GndURLErrorCancelled.
        return goOn_;
    }
    void didCompleteWithError(GndURLSession&, GndURLSessionTask&, const prim::Ref<prim::Error>& e) override {
        // This is what releases the test's wait(). Response and data stay empty because the
        // delegate keeps just the status, and `e` is null after a successful upload.
        outcome_.set(std::nullopt, std::nullopt, e);
    }
    Outcome& outcome() { return outcome_; }
    int64_t status() const { return status_; }
    const std::shared_ptr<CountedStream>& stream() const { return stream_; }

private:
    std::shared_ptr<CountedStream> stream_;
    bool goOn_;
    Outcome outcome_;
    int64_t status_ = 0;
};

TEST_F(URLSessionServerTest, UploadsAStreamedBody) {
    server_->writeUploadEndpoint("speedtest/upload.php");
    for (const auto& url : {server_->url("/speedtest/upload.php"), server_->tlsURL("/speedtest/upload.php")}) {
        SCOPED_TRACE(url);
        // The size is 256 full pieces of 4096 bytes and a last one of 17, so the upload has to
        // cope with a short piece before the read that returns 0.
        auto up = std::make_shared<Uploader>(std::make_shared<CountedStream>(1'048'576 + 17));
        auto session = GndURLSession::sessionWithConfiguration(trusted_, up);
        ASSERT_TRUE(session);
        auto request = reloadRequest(url);
        request.HTTPMethod = "POST";
        auto t = session->uploadTaskWithStreamedRequest(request);
        ASSERT_TRUE(t);
        t->resume();
        ASSERT_TRUE(up->outcome().wait());
        EXPECT_FALSE(up->outcome().error) << up->outcome().error->description();
        EXPECT_EQ(up->outcome().calls, 1);
        EXPECT_EQ(up->status(), 200);
        // The sent count is the body alone, without request headers, and must agree with what the
        // server stored.
        EXPECT_EQ(t->countOfBytesSent(), 1'048'576 + 17);
        EXPECT_EQ(server_->uploadedBytes("speedtest/upload.php"), 1'048'576 + 17);
        // The session closes the stream it was given; nothing in the test does.
        EXPECT_EQ(up->stream()->streamStatus(), GndInputStream::Closed);

        // The handle the upload leaves to the session loads a page with GET again.
        server_->writeFile("page.txt", "after");
        Outcome o;
        // Cutting the address before "/speedtest" keeps scheme, host and port, so the page can be
        // fetched over the connection the upload used.
        auto page = session->dataTaskWithRequestCompletionHandler(
            reloadRequest(url.substr(0, url.find("/speedtest")) + "/page.txt"), o.dataCompletion());
        page->resume();
        ASSERT_TRUE(o.wait());
        EXPECT_FALSE(o.error);
        ASSERT_TRUE(o.response);
        EXPECT_EQ(o.response->statusCode, 200);
        EXPECT_EQ(o.body(), "after");
        // One open connection after two requests shows that the second reused the first one's.
        EXPECT_EQ(session->openConnectionCount(), 1u);
        session->finishTasksAndInvalidate();
    }
}

TEST_F(URLSessionServerTest, AnUploadFailsWithoutItsStreamOrWhenRefused) {
    server_->writeUploadEndpoint("speedtest/upload.php");
    struct Case {
        const char* name;
        std::shared_ptr<CountedStream> stream;
        bool goOn;
        int64_t code;
    };
    // A missing stream and a failing one end with the same code. In the last case the 100 bytes
    // can be sent whole, and the failure comes from the delegate's answer to the response.
    const Case cases[] = {
        {"no stream", nullptr, true, GndURLErrorRequestBodyStreamExhausted},
        {"stream fails", std::make_shared<CountedStream>(100'000, 8192), true, GndURLErrorRequestBodyStreamExhausted},
        {"response refused", std::make_shared<CountedStream>(100), false, GndURLErrorCancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto up = std::make_shared<Uploader>(c.stream, c.goOn);
        auto session = GndURLSession::sessionWithConfiguration(trusted_, up);
        auto t = session->uploadTaskWithStreamedRequest(reloadRequest(server_->url("/speedtest/upload.php")));
        ASSERT_TRUE(t);
        t->resume();
        ASSERT_TRUE(up->outcome().wait());
        ASSERT_TRUE(up->outcome().error);
        EXPECT_TRUE(up->outcome().error->is(GndURLErrorDomain, c.code)) << up->outcome().error->description();
        // The stream must be closed on the failing paths as well, whether reading broke off or the
        // response was refused.
        if (c.stream) EXPECT_EQ(c.stream->streamStatus(), GndInputStream::Closed);
        session->finishTasksAndInvalidate();
    }
    // A session without a delegate makes no uploads.
    auto plain = GndURLSession::sessionWithConfiguration(trusted_);
    EXPECT_FALSE(plain->uploadTaskWithStreamedRequest(reloadRequest(server_->url("/speedtest/upload.php"))));
}

} // namespace
} // namespace tessel::gnd
